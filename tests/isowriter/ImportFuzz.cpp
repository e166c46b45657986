// Fuzz entry point for the two directory readers of the multisession import: the input becomes
// the directory sectors of a one-session disc, read through ImportSession into a real image tree,
// which is then laid out.
//
// Input: byte 0 bit 0 = the disc has a Joliet descriptor (else only the primary one); bit 1 = the
// primary tree uses Rock Ridge: the harness writes the root's "." record with the indicator (its
// skip length from bits 2-4), the identification and a PX entry over the first 128 bytes of the
// root, so that every record's entries reach the Rock Ridge reader; bytes 1-2 = the root
// directory's sector less 19 (little-endian, modulo 1024, so that a disc stays small); byte 3 =
// the root's size in sectors; the rest = the sectors from the root on. The seeds in
// corpus/import are inputs of this form (corpus/make-import-seeds writes them).
//
// Besides crashes, a broken rule of the tree stops the run (ImportAndCheck names them).

#include "ImportFuzz.h"

#include "FakeSessionDisc.h"
#include "isowriter/CDBC.h"
#include "isowriter/Import.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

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

void ModesBelow(const TDEntry* dir, const std::string& prefix, std::map<std::string, std::uint32_t>& out) {
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        out[prefix + e->LongName] = e->Mode;
        if (e->Directory)
            ModesBelow(e->Directory, prefix + e->LongName + "/", out);
    }
}

} // namespace

const char* ImportAndCheck(const std::uint8_t* data, std::size_t size, TImportSeen* seen) {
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
    const bool rockRidge = (data[0] & 2) != 0;
    if (rockRidge)
        disc.Put(root, std::vector<std::uint8_t>(2048, 0)); // a disc at least as long as its root
    if (size > 4)
        disc.Put(root, data + 4, size - 4);
    if (rockRidge) {
        constexpr std::size_t DotLength = 128;
        std::vector<std::uint8_t> su = SuCat({SuSP((data[0] >> 2) & 7), SuER(), SuPX(040755, 2, 0, 0)});
        su.resize(DotLength - 34, 0);
        std::vector<std::uint8_t> dot(2048, 0);
        std::size_t at = 0;
        AppendRecord(dot, at, {{0}, root, rootSize, 2, 0, su});
        dot.resize(DotLength);
        disc.Put(root, dot);
    }
    disc.recordedEnd = static_cast<std::uint32_t>(disc.sectors.size() / 2048);

    TZelBurner zel;
    // Half the inputs keep the modes as the entries give them (what the seeds' checks compare),
    // the others are held to the rules of new entries.
    zel.KeepOwners = (data[0] & 0x80) == 0;
    if (!zel.ImportSession(255, nullptr, disc))
        return "no tree found on a disc with a descriptor";
    for (const TFEntry* e : TZelBurner::FileTable()) {
        if (!UsableImportedName(e->LongName))
            return "an entry named by an unusable name";
        if (e->LongName.size() > MaxRRName + 1)
            return "a name longer than Rock Ridge names are";
        if (e->Mode != 0 && S_ISDIR(e->Mode) != (e->Directory != nullptr))
            return "a mode of another kind than the entry";
        if (!e->LinkTarget.empty() && (!S_ISLNK(e->Mode) || e->LinkTarget.size() > MaxRRLinkTarget))
            return "a link target on no link, or longer than a link target is";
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
    // The ";1" of primary and Joliet identifiers never shows; a Rock Ridge name may hold one.
    for (const TSkippedFile& s : zel.SkippedFiles()) {
        const std::string line = SkippedText(s);
        if (s.SourceFile.empty() || (s.SourceFile.size() > 1 && s.SourceFile.back() == '/') ||
            line.find('\n') != std::string::npos || line.find('\r') != std::string::npos ||
            (!zel.ImportReport.RockRidge && line.find(";1") != std::string::npos))
            return "an entry left out named by no path, a \";1\" or a line break";
    }
    if (seen) {
        seen->skipped = zel.SkippedFiles();
        ModesBelow(TZelBurner::DirTable()[0], "", seen->modes);
    }
    zel.PrepareImage(true);
    if (zel.HeaderImage.size() % 2048 != 0)
        return "a header of partial sectors";
    return nullptr;
}

} // namespace vemor::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* broken = vemor::test::ImportAndCheck(data, size)) {
        std::fprintf(stderr, "broken rule: %s\n", broken);
        std::abort();
    }
    return 0;
}
