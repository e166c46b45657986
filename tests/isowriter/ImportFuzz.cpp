// Fuzz entry point for the two directory readers of the multisession import: the input becomes
// the directory sectors of a one-session disc, read through ImportSession into a real image tree,
// which is then laid out.
//
// Input: byte 0 bit 0 = the disc has a Joliet descriptor (else only the primary one); bytes 1-2
// = the root directory's sector less 19 (little-endian, modulo 1024, so that a disc stays small);
// byte 3 = the root's size in sectors; the rest = the sectors from the root on.
//
// Besides crashes, a broken rule of the tree stops the run (ImportAndCheck names them).

#include "FakeSessionDisc.h"
#include "isowriter/CDBC.h"
#include "isowriter/Import.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vemor::test {

namespace {

// The disc of the input; it counts the sectors read.
class FuzzDisc : public FakeSessionDisc {
public:
    std::uint64_t reads = 0;
    bool ReadSector(std::uint32_t lba, std::uint8_t* buf) override {
        ++reads;
        return FakeSessionDisc::ReadSector(lba, buf);
    }
};

} // namespace

// Imports the input and checks the tree; the broken rule, or nullptr when every rule held.
const char* ImportAndCheck(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return nullptr;
    const bool joliet = data[0] & 1;
    const std::uint32_t root = 19 + static_cast<std::uint32_t>(data[1] | data[2] << 8) % 1024;
    const std::uint32_t rootSize = std::uint32_t{data[3]} * 2048;

    FuzzDisc disc;
    disc.tracks = {{1, 1, 0}};
    disc.Put(16, VolumeDescriptor(1, root, rootSize));
    disc.Put(17, VolumeDescriptor(joliet ? 2 : 255, root, rootSize));
    disc.Put(18, VolumeDescriptor(255, 0));
    if (size > 4)
        disc.Put(root, data + 4, size - 4);
    disc.recordedEnd = static_cast<std::uint32_t>(disc.sectors.size() / 2048);

    TZelBurner zel;
    if (!zel.ImportSession(255, nullptr, disc))
        return "no tree found on a disc with a descriptor";
    for (const TFEntry* e : TZelBurner::FileTable()) {
        if (!UsableImportedName(e->LongName))
            return "an entry named by an unusable name";
        if (!e->Directory && !e->ImportedFlag && e->SourceFile.empty() && e->Size != 0)
            return "a new file with a size and nothing to read it from";
        if (e->ImportedFlag && (e->Extent == 0 || e->Size == 0))
            return "an imported file without data on the disc";
    }
    for (const TDEntry* d : TZelBurner::DirTable())
        if (d->Path.find("\\\\") != std::string::npos)
            return "an empty path component";
    // The descriptors (at most 21 sectors), then no more folder sectors than the disc holds.
    if (disc.reads > 21 + std::uint64_t{*disc.recordedEnd})
        return "more directory sectors read than the disc holds";
    for (const TSkippedFile& s : zel.SkippedFiles()) {
        const std::string line = SkippedText(s);
        if (s.SourceFile.empty() || (s.SourceFile.size() > 1 && s.SourceFile.back() == '\\') ||
            line.find('\n') != std::string::npos || line.find('\r') != std::string::npos ||
            line.find(";1") != std::string::npos)
            return "an entry left out named by no path, a \";1\" or a line break";
    }
    zel.PrepareImage(true);
    if (zel.HeaderImage.size() % 2048 != 0)
        return "a header of partial sectors";
    return nullptr;
}

} // namespace vemor::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (vemor::test::ImportAndCheck(data, size))
        std::abort();
    return 0;
}
