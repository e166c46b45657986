// Sector positions and the bytes of the header: volume descriptors, path tables, directory records
// and the El Torito structures.

#include "TestFiles.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"
#include "isowriter/IsoRecords.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

using namespace vemor;

namespace {

// Builds a little-endian 32-bit value from four bytes. The top byte is widened to unsigned first,
// so a byte of 0x80 or more does not shift into the sign bit of an int.
std::uint32_t LE32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Builds a big-endian 32-bit value: bytes 00 00 00 96 give 150. The descriptors store each number
// in both byte orders, and these readers check each half.
std::uint32_t BE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
// Reads a little-endian 16-bit word. The El Torito checksum adds these words up.
std::uint16_t LE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Runs a test body in a named time zone and restores the previous one.
class ZoneGuard {
public:
    // Remembers TZ only if it is set, so that the destructor can tell "unset" apart from "set".
    // The tzset call makes the C library's local-time conversions use the new zone at once.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old, hadOld_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the previous TZ, or removes it if there was none. It then calls tzset again, so
    // later tests convert times in the restored zone.
    ~ZoneGuard() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // A copy of the old value, because the pointer that getenv returns may no longer be valid
    // after setenv.
    std::string old_;
    bool hadOld_ = false;
};

// A burner whose "drive" reports a next writable address, for multisession layouts.
class SessionBurner : public TZelBurner {
public:
    // Stays -1 unless a test sets it. ReadNextWritableAddress then sets StartAddress to 0 and
    // returns false, which is the "no drive" path that
    // WithoutADriveTheLayoutReportsAndStartsAtZero checks.
    std::int32_t next = -1;
    bool ReadNextWritableAddress() override {
        StartAddress = next < 0 ? 0 : next;
        return next >= 0;
    }
};

class LayoutTest : public ::testing::Test {
protected:
    // The sector positions below are those of the plain trees; Rock Ridge adds to the primary
    // directories, and its own layout is checked on its own.
    void SetUp() override {
        // Every test starts from a cleared image with the same arguments, and loops clear it again
        // before each case.
        burner.ClearImage(65535, 8191);
        burner.RockRidge = false;
    }
    // Runs after every test, so a fixed "now" set by one test, as IdentifiersAndDates does, cannot
    // leak into the next test's dates.
    void TearDown() override { SetFixedNow(0); }

    // The header sector holding absolute sector `s`.
    const std::uint8_t* Sector(std::int32_t s) {
        // HeaderImage begins at StartAddress. In a session starting at 20000, sector 20016 is at
        // byte 16 x 2048 = 32768. The EXPECT_LT reports any sector past the header's end.
        const std::size_t at = static_cast<std::size_t>(s - burner.StartAddress) * 2048;
        EXPECT_LT(at, burner.HeaderImage.size());
        return burner.HeaderImage.data() + at;
    }

    // A SessionBurner with next left at -1, so its layouts start at sector 0 unless a test sets
    // next.
    SessionBurner burner;
    test::TempDir tmp;
};

// The expected sector of each header structure for one combination of Joliet and boot options. A
// structure that the combination leaves out is expected to be 0.
struct EmptyCase {
    bool joliet;
    bool bootable;
    std::int32_t pvd, boot, svd, terminator, isoL, isoM, jolL, jolM, isoRoot, jolRoot, catalog;
};

TEST_F(LayoutTest, EmptyCompilationSectorPositions) {
    const std::string tiny = tmp.write("tiny.img", test::HardDiskImage(512, 1));
    // The volume descriptors come first: the boot record, when present, sits at 17, ahead of the
    // Joliet descriptor. Each path table takes one sector here. Tracing Joliet without boot: PVD
    // 16, SVD 17, terminator 18, ISO L/M 19/20, Joliet L/M 21/22, roots 23/24.
    const EmptyCase cases[] = {
        {true, false, 16, 0, 17, 18, 19, 20, 21, 22, 23, 24, 0},
        {false, false, 16, 0, 0, 17, 18, 19, 0, 0, 20, 0, 0},
        {true, true, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "joliet " << c.joliet << " bootable " << c.bootable);
        // Each case clears the image, so the previous case's layout and boot settings do not carry
        // over.
        burner.ClearImage(65535, 8191);
        burner.JolietFileSystem = c.joliet;
        burner.Bootable = c.bootable;
        burner.BootImage = tiny;
        ASSERT_TRUE(burner.PrepareImage(true));
        EXPECT_EQ(burner.PVDSector, c.pvd);
        EXPECT_EQ(burner.BootRecordSector, c.boot);
        EXPECT_EQ(burner.SVDSector, c.svd);
        EXPECT_EQ(burner.TerminatorSector, c.terminator);
        EXPECT_EQ(burner.ISOPathTableL, c.isoL);
        EXPECT_EQ(burner.ISOPathTableM, c.isoM);
        EXPECT_EQ(burner.JolietPathTableL, c.jolL);
        EXPECT_EQ(burner.JolietPathTableM, c.jolM);
        EXPECT_EQ(burner.FirstISODirSector, c.isoRoot);
        EXPECT_EQ(burner.FirstJolietDirSector, c.jolRoot);
        EXPECT_EQ(burner.BootCatalogSector, c.catalog);
        // One root record of 8 bytes plus a 1-byte identifier, padded to even, gives 10.
        EXPECT_EQ(burner.ISOPathTableSize, 10);
        // With no files the first file sector and the end both sit at 150, even though the header
        // ends far earlier.
        EXPECT_EQ(burner.FirstFileSector, 150);
        EXPECT_EQ(burner.EndSector, 150);
        // The header image runs from sector 0 to the last structure. Joliet without boot ends at
        // root 24, so it holds 25 sectors, 51200 bytes.
        const std::int32_t headerEnd = c.bootable ? c.catalog + 1 : (c.joliet ? c.jolRoot : c.isoRoot) + 1;
        EXPECT_EQ(burner.HeaderImage.size(), static_cast<std::size_t>(headerEnd) * 2048);

        const std::uint8_t* pvd = Sector(c.pvd);
        // Descriptor type 1 marks the primary volume descriptor, followed by the standard
        // identifier and version 1.
        EXPECT_EQ(pvd[0], 1);
        EXPECT_EQ(std::memcmp(pvd + 1, "CD001\x01", 6), 0);
        // The volume space size is stored little-endian at 80 and big-endian at 84. Both must
        // agree on 150.
        EXPECT_EQ(LE32(pvd + 80), 150u);
        EXPECT_EQ(BE32(pvd + 84), 150u);
        EXPECT_EQ(pvd[88], 0); // reserved in the primary descriptor
        EXPECT_EQ(LE32(pvd + 140), static_cast<std::uint32_t>(c.isoL));
        EXPECT_EQ(BE32(pvd + 148), static_cast<std::uint32_t>(c.isoM));
        // The root directory record inside the descriptor: length 34, extent at 158, data length
        // 2048 at 166, and flags at 156 + 25 = 181 set to 2 (directory).
        EXPECT_EQ(pvd[156], 34);
        EXPECT_EQ(LE32(pvd + 158), static_cast<std::uint32_t>(c.isoRoot));
        EXPECT_EQ(LE32(pvd + 166), 2048u);
        EXPECT_EQ(pvd[181], 2);
        EXPECT_EQ(pvd[881], 1);
        EXPECT_EQ(std::memcmp(pvd + 1024, "        ", 8), 0);
        // The expiration date field at 847 holds zero digits rather than being left empty.
        EXPECT_EQ(std::memcmp(pvd + 847, "0000000000000000", 16), 0);
        if (c.joliet) {
            const std::uint8_t* svd = Sector(c.svd);
            EXPECT_EQ(svd[0], 2);
            // The escape sequences at 88 mark the supplementary descriptor as Joliet. The primary
            // keeps that byte zero.
            EXPECT_EQ(std::memcmp(svd + 88, "\x25\x2F\x40", 3), 0);
            EXPECT_EQ(LE32(svd + 158), static_cast<std::uint32_t>(c.jolRoot));
            EXPECT_EQ(LE32(svd + 140), static_cast<std::uint32_t>(c.jolL));
        }
        EXPECT_EQ(Sector(c.terminator)[0], 255);
        // The root's path table record: length 1, extent, parent 1, identifier 0, pad.
        const std::uint8_t rootL[] = {1, 0, static_cast<std::uint8_t>(c.isoRoot), 0, 0, 0, 1, 0, 0, 0};
        // The L table stores the root's extent and parent number little-endian.
        EXPECT_EQ(std::memcmp(Sector(c.isoL), rootL, 10), 0);
        // The same record in the M table, with the extent and the parent number big-endian.
        const std::uint8_t rootM[] = {1, 0, 0, 0, 0, static_cast<std::uint8_t>(c.isoRoot), 0, 1, 0, 0};
        EXPECT_EQ(std::memcmp(Sector(c.isoM), rootM, 10), 0);
    }
}

// Each case sets a boot image size and emulation mode, then checks the layout, the boot record and
// the boot catalog. Image sectors are the size rounded up to 2048: 1474561 bytes take 721. The
// first file sits right after the image or at 150, whichever is later: 27 + 1 = 28 becomes 150.
TEST_F(LayoutTest, ElToritoRecordCatalogAndImagePlacement) {
    const struct {
        std::size_t size;
        bool hardDisk, noEmulation;
        std::uint16_t loadSize;
        int mediaType, systemType, sectorCount;
        std::int32_t imageSectors, firstFile;
    } cases[] = {
        {1474560, false, false, 0, 2, 0, 1, 720, 27 + 720},
        {1228800, false, false, 0, 1, 0, 1, 600, 27 + 600},
        {2949120, false, false, 0, 3, 0, 1, 1440, 27 + 1440},
        // Any other size is a hard disk, whose one partition's type the entry carries.
        {1474561, true, false, 0, 4, 0x0C, 1, 721, 27 + 721},
        {2048, true, false, 0, 4, 0x0C, 1, 1, 150},
        // Without emulation the BIOS loads the count of 512-byte sectors asked for, 4 by default,
        // never more than the image holds.
        {30000, false, true, 0, 0, 0, 4, 15, 150},
        {30000, false, true, 20, 0, 0, 20, 15, 150},
        {1000, false, true, 0, 0, 0, 2, 1, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        burner.ClearImage(65535, 8191);
        burner.Bootable = true;
        // Auto picks floppy or hard-disk emulation from the image itself.
        burner.BootEmulation = c.noEmulation ? TBootEmulation::NoEmulation : TBootEmulation::Auto;
        burner.BootLoadSectors = c.loadSize;
        // Floppy cases are a plain fill of the exact floppy size. Hard-disk cases get a
        // partitioned image, whose partition type ends up at catalog byte 36.
        burner.BootImage =
            tmp.write("boot.img", c.hardDisk ? test::HardDiskImage(c.size, 3) : std::string(c.size, '\x55'));
        EXPECT_TRUE(burner.PrepareImage(true));
        ASSERT_TRUE(burner.Bootable);
        // With Joliet on by default the bootable layout is: boot record 17, SVD 18, terminator 19,
        // tables 20 to 23, roots 24/25, catalog 26, image 27.
        EXPECT_EQ(burner.BootRecordSector, 17);
        EXPECT_EQ(burner.BootCatalogSector, 26);
        EXPECT_EQ(burner.BootImageSector, 27);
        EXPECT_EQ(burner.BootImageSize, c.imageSectors * 2048);
        EXPECT_EQ(burner.FirstFileSector, c.firstFile);
        // The gap fills the space between the image's end and the first file. For the 2048-byte
        // image that is 150 - 27 - 1 = 122 sectors; for exact floppies it is 0.
        EXPECT_EQ(burner.GapSectors, c.firstFile - 27 - c.imageSectors);

        const std::uint8_t* br = Sector(17);
        // The boot record is descriptor type 0. Its system identifier is zero-padded up to byte
        // 39, and the catalog's sector is stored at 71.
        EXPECT_EQ(br[0], 0);
        EXPECT_EQ(std::memcmp(br + 7, iso::BootSystemIdentifier, sizeof iso::BootSystemIdentifier), 0);
        EXPECT_TRUE(std::all_of(br + 7 + sizeof iso::BootSystemIdentifier, br + 39,
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(LE32(br + 71), 26u);
        const std::uint8_t* cat = Sector(26);
        std::uint16_t sum = 0;
        // The validation entry's 16 little-endian words must add up to 0 modulo 65536. The
        // uint16_t cast keeps that wrap-around.
        for (int i = 0; i < 32; i += 2)
            sum = static_cast<std::uint16_t>(sum + LE16(cat + i));
        EXPECT_EQ(sum, 0);
        EXPECT_EQ(cat[0], 1);
        EXPECT_EQ(std::memcmp(cat + 4, "Zelcraft CD/DVD Burner\0\0", 24), 0);
        // Key bytes 0x55 0xAA close the validation entry. The initial entry follows at 32,
        // starting with 0x88 (bootable), then media type, system type, sector count and load
        // sector.
        EXPECT_EQ(cat[30], 0x55);
        EXPECT_EQ(cat[31], 0xAA);
        EXPECT_EQ(cat[32], 0x88);
        EXPECT_EQ(cat[33], c.mediaType);
        EXPECT_EQ(cat[36], c.systemType);
        EXPECT_EQ(LE16(cat + 38), c.sectorCount);
        EXPECT_EQ(LE32(cat + 40), 27u);
    }
    // A missing image silently makes the disc not bootable.
    burner.ClearImage(65535, 8191);
    burner.Bootable = true;
    burner.BootImage = tmp / "missing.img";
    // The return value is not checked here. Only the cleared Bootable flag and the layout without
    // a boot record (terminator at 18) are.
    burner.PrepareImage(true);
    EXPECT_FALSE(burner.Bootable);
    EXPECT_EQ(burner.TerminatorSector, 18);
}

// Each refused image makes PrepareImage fail, clears Bootable, and reports exactly one message.
// That message is the entry's error prefixed with ">>> ", of type 4. The 1024-byte image holds
// 1024 / 512 = 2 load sectors, so asking for 3 is refused.
TEST_F(LayoutTest, BootImagesNoBootModeTakesAreRefusedAndSaySo) {
    const struct {
        const char* what;
        std::string image;
        TBootEmulation emulation;
        std::uint16_t loadSize;
        const char* error;
    } cases[] = {
        {"720 KB floppy", std::string(737280, '\xF6'), TBootEmulation::Auto, 0,
         "(737280 bytes) is neither a floppy of 1.2, 1.44 or 2.88 MB"},
        {"no partition table", test::Random(3 * 1024 * 1024, 5), TBootEmulation::Auto, 0, "nor a hard disk"},
        {"empty", "", TBootEmulation::Auto, 0, "is empty"},
        {"empty, no emulation", "", TBootEmulation::NoEmulation, 0, "is empty"},
        {"load size beyond the image", std::string(1024, 'x'), TBootEmulation::NoEmulation, 3,
         "holds 2 sectors of 512 bytes, not 3"},
    };
    std::vector<std::pair<std::string, int>> messages;
    // Collects every debug message with its type, so each case can check that exactly one was
    // sent.
    burner.OnDebugMessage = [&messages](void*, const std::string& m, std::uint8_t type) {
        messages.emplace_back(m, type);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        burner.ClearImage(65535, 8191);
        burner.Bootable = true;
        burner.BootEmulation = c.emulation;
        burner.BootLoadSectors = c.loadSize;
        burner.BootImage = tmp.write("refused.img", c.image);
        EXPECT_FALSE(burner.PrepareImage(true));
        EXPECT_FALSE(burner.Bootable);
        // A substring match, so the message may carry more than the fragment. The full error is
        // printed when the match fails.
        EXPECT_NE(burner.BootEntry.Error.find(c.error), std::string::npos) << burner.BootEntry.Error;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, ">>> " + burner.BootEntry.Error);
        EXPECT_EQ(messages[0].second, 4);
        EXPECT_EQ(burner.TerminatorSector, 18); // laid out without boot structures
    }
}

// Each case adds directories until one table is an exact multiple of 2048. Case one: ISO 10 + 101
// x 20 + (8 + 10) = 2048 in one sector, while Joliet 10 + 101 x 32 + 28 = 3270 needs two, putting
// the M tables at 20 and 23 and the first directory at 25.
TEST_F(LayoutTest, PathTablesOfWholeSectorsTakeNoExtraSector) {
    // A record takes 8 bytes + the identifier, padded to even (ISO) or 8 + 2 x characters
    // (Joliet); the root's takes 10. Names of 12 characters: 20 and 32 bytes; 13: 22 and 34.
    const struct {
        const char* what;
        int twelve, thirteen;
        const char* last; // one more directory that makes the sum come out even
        std::int32_t isoSize, jolietSize, isoL, isoM, jolL, jolM, firstDir;
        bool jolietExact;
    } cases[] = {
        {"ISO table of 2048 bytes", 101, 0, "DIRECTOR10", 2048, 3270, 19, 20, 21, 23, 25, false},
        {"ISO table of 4096 bytes", 201, 3, nullptr, 4096, 6544, 19, 21, 23, 27, 31, false},
        {"Joliet table of 2048 bytes", 63, 0, "SEVEN_7", 1286, 2048, 19, 20, 21, 22, 23, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        burner.ClearImage(65535, 8191);
        // "DIRECTORY" plus 100 to 300 gives 12 characters; plus 1000 and up gives 13.
        for (int i = 0; i < c.twelve; ++i)
            burner.CreateDirectory("\\", "DIRECTORY" + std::to_string(100 + i));
        for (int i = 0; i < c.thirteen; ++i)
            burner.CreateDirectory("\\", "DIRECTORY" + std::to_string(1000 + i));
        if (c.last)
            burner.CreateDirectory("\\", c.last);
        burner.PrepareImage(true);
        EXPECT_EQ(burner.ISOPathTableSize, c.isoSize);
        EXPECT_EQ(burner.JolietPathTableSize, c.jolietSize);
        EXPECT_EQ(burner.ISOPathTableL, c.isoL);
        EXPECT_EQ(burner.ISOPathTableM, c.isoM);
        EXPECT_EQ(burner.JolietPathTableL, c.jolL);
        EXPECT_EQ(burner.JolietPathTableM, c.jolM);
        EXPECT_EQ(burner.FirstISODirSector, c.firstDir);
        // The exact table's records run right to its last byte, and the next table follows at once.
        const std::int32_t l = c.jolietExact ? c.jolL : c.isoL;
        const std::int32_t m = c.jolietExact ? c.jolM : c.isoM;
        const std::size_t size = static_cast<std::size_t>(c.jolietExact ? c.jolietSize : c.isoSize);
        const std::uint8_t* table = Sector(l);
        std::size_t at = 0;
        int records = 0;
        // Walks the records: 8 bytes plus the identifier length, plus one pad byte when that
        // length is odd. A zero length byte would be padding, so ending exactly at `size` proves
        // the records fill the table to its last byte.
        while (at < size && table[at] != 0) {
            at += 8 + table[at] + (table[at] % 2);
            ++records;
        }
        EXPECT_EQ(at, size);
        EXPECT_EQ(records, 1 + c.twelve + c.thirteen + (c.last ? 1 : 0));
        // An exact table of 2048 bytes takes one sector, so M follows L after size / 2048 sectors
        // with no spare sector between them.
        EXPECT_EQ(m - l, static_cast<std::int32_t>(size / 2048));
        EXPECT_EQ(Sector(m)[0], 1); // the M table's root record
        // The M root record's extent is big-endian at offset 2. It points at the Joliet root for
        // the Joliet table, since `firstDir` holds the ISO root.
        EXPECT_EQ(BE32(Sector(m) + 2),
                  static_cast<std::uint32_t>(c.jolietExact ? burner.FirstJolietDirSector : c.firstDir));
    }
}

// PrepareImage(false) takes its start from ReadNextWritableAddress: 20000. Counting from 20016:
// SVD 20017, terminator 20018, tables 20019 to 20022, roots 20023/20024. The 5000-byte file takes
// ceil(5000 / 2048) = 3 sectors from 20025, ending at 20028.
TEST_F(LayoutTest, MultisessionLayoutStartsAtTheNextWritableAddress) {
    burner.next = 20000;
    burner.AddFile("\\", tmp.write("a.txt", std::string(5000, 'a')), false);
    ASSERT_TRUE(burner.PrepareImage(false));
    EXPECT_EQ(burner.StartAddress, 20000);
    EXPECT_EQ(burner.PVDSector, 20016);
    EXPECT_EQ(burner.FirstFileSector, 20025); // right after the Joliet root, no padding to 150
    EXPECT_EQ(burner.EndSector, 20028);
    // The volume space runs to the end of the session, over the earlier sessions' files too.
    EXPECT_EQ(LE32(Sector(20016) + 80), 20028u);
    EXPECT_EQ(BE32(Sector(20016) + 84), 20028u);
    EXPECT_EQ(LE32(Sector(20017) + 80), 20028u);
    // The header covers sectors 20000 to 20024: 25 sectors.
    EXPECT_EQ(burner.HeaderImage.size(), 25u * 2048);
    // The file record points at the absolute sector.
    const std::uint8_t* dir = Sector(burner.FirstISODirSector);
    // The "." and ".." records take 34 bytes each, so the first file record starts at 68. Its
    // extent is at 2, its size at 10, its identifier length at 32 and its identifier at 33.
    const std::uint8_t* rec = dir + 68;
    EXPECT_EQ(LE32(rec + 2), 20025u);
    EXPECT_EQ(LE32(rec + 10), 5000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 33), rec[32]), "A.TXT;1");
}

TEST_F(LayoutTest, WithoutADriveTheLayoutReportsAndStartsAtZero) {
    std::vector<std::string> lines;
    burner.OnDebugMessage = [&](void*, const std::string& m, std::uint8_t type) {
        lines.push_back(std::to_string(type) + m);
    };
    // A CD-R is asked for its next writable address. With next at -1 the answer fails, so the
    // layout starts at 0 and a single type-0 message is sent.
    CurrentMediaType = mtCDR;
    burner.PrepareImage(false);
    EXPECT_EQ(burner.StartAddress, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"0>>> ERROR GETTING NEXT WRITABLE ADDRESS"});
    lines.clear();
    CurrentMediaType = mtDVDPlusRW; // rewritable DVDs are written from their first sector: not asked
    burner.ClearImage(65535, 8191);
    burner.PrepareImage(false);
    EXPECT_TRUE(lines.empty());
    // CurrentMediaType is shared by all tests, so it is set back before leaving.
    CurrentMediaType = mtUnknown;
}

TEST_F(LayoutTest, IdentifiersAndDates) {
    ZoneGuard zone("Europe/Berlin");
    burner.IdVolume = "My Disc";
    burner.IdApplication = "Vemor";
    // 456 milliseconds become the hundredths "45": the digits are truncated, not rounded.
    burner.DateCreation = EncodeDateTime({2024, 1, 15, 10, 20, 30, 456});
    burner.DateModification = EncodeDateTime({2024, 7, 15, 10, 20, 30, 0});
    SetFixedNow(EncodeDateTime({2024, 7, 1, 12, 0, 0, 0}));
    const std::string winter = tmp.write("winter.txt", "w");
    const std::string summer = tmp.write("summer.txt", "s");
    burner.AddFile("\\", winter, false);
    burner.AddFile("\\", summer, false);
    // FirstEntry is the winter file, added first. The records below are sorted by name, so the
    // summer file comes first there.
    burner.FindDirectory("")->FirstEntry->Date = EncodeDateTime({2023, 12, 24, 18, 0, 0, 0});
    burner.FindDirectory("")->FirstEntry->Next->Date = EncodeDateTime({2023, 6, 24, 18, 0, 0, 0});
    burner.PrepareImage(true);

    const std::uint8_t* pvd = Sector(16);
    // The primary volume identifier is upper-cased, its space replaced by '_', and padded with
    // spaces to 32 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32), "MY_DISC" + std::string(25, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 574), 5), "VEMOR");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 813), 16), "2024011510203045");
    EXPECT_EQ(pvd[829], 4); // GMT+1 in winter, in 15-minute units
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 830), 16), "2024071510203000");
    EXPECT_EQ(pvd[846], 8); // GMT+2 in summer
    EXPECT_EQ(pvd[863], 0);
    const std::uint8_t* svd = Sector(17);
    const std::u16string label = u"My Disc         ";
    // The Joliet label is 16 big-endian UCS-2 characters. It keeps case and spaces and is padded
    // with spaces.
    for (std::size_t i = 0; i < label.size(); ++i) {
        EXPECT_EQ(svd[40 + 2 * i], 0);
        EXPECT_EQ(svd[41 + 2 * i], label[i]);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(svd + 813), 16), "2024011510203045");
    EXPECT_EQ(svd[702 + 36], 0);

    // Directory records: "." dated now (summer), then by name the summer and the winter file.
    const std::uint8_t* root = Sector(burner.FirstISODirSector);
    // A record date is 7 bytes: years since 1900, month, day, hour, minute, second, and the GMT
    // offset in quarter hours. "." gets the fixed now, 2024-07-01 12:00, at +8.
    const std::uint8_t dot[] = {124, 7, 1, 12, 0, 0, 8};
    EXPECT_EQ(std::memcmp(root + 18, dot, 7), 0);
    const std::uint8_t* s = root + 68;
    const std::uint8_t summerDate[] = {123, 6, 24, 18, 0, 0, 8};
    EXPECT_EQ(std::memcmp(s + 18, summerDate, 7), 0);
    // The next record starts at the current record plus its own length byte.
    const std::uint8_t* w = s + s[0];
    const std::uint8_t winterDate[] = {123, 12, 24, 18, 0, 0, 4};
    EXPECT_EQ(std::memcmp(w + 18, winterDate, 7), 0);
}

// Characters that the primary descriptor does not allow become '_'. Joliet keeps the space and "Ä"
// but still replaces ':', '/', '?', tab and the emoji. A multi-byte UTF-8 character yields one
// '_'. Trailing spaces end up as padding, and 40 characters are cut to 32 and 16.
TEST_F(LayoutTest, LabelsHoldOnlyTheCharactersEachDescriptorAllows) {
    const struct {
        std::string label, primary;
        std::u16string joliet;
    } cases[] = {
        {"My Disc", "MY_DISC", u"My Disc"},
        {"photos: 2024/06?", "PHOTOS__2024_06_", u"photos_ 2024_06_"},
        {"Fotos \xC3\x84rger", "FOTOS__RGER", u"Fotos \u00C4rger"},
        {"a\xF0\x9F\x98\x80"
         "b",
         "A_B", u"a_b"},
        {"tab\there  ", "TAB_HERE", u"tab_here"},
        {std::string(40, 'x'), std::string(32, 'X'), std::u16string(16, u'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        burner.ClearImage(65535, 8191);
        burner.IdVolume = c.label;
        burner.PrepareImage(true);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sector(16) + 40), 32),
                  c.primary + std::string(32 - c.primary.size(), ' '));
        std::u16string joliet;
        for (int i = 0; i < 16; ++i)
            joliet += static_cast<char16_t>(Sector(17)[40 + 2 * i] << 8 | Sector(17)[41 + 2 * i]);
        EXPECT_EQ(joliet, c.joliet + std::u16string(16 - c.joliet.size(), u' '));
    }
}

TEST_F(LayoutTest, UnsetVolumeDatesKeepTheirDigits) {
    // Without DateCreation set, the field still holds 16 digits, those shown, and the 17th byte,
    // the offset, is 0.
    burner.PrepareImage(true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sector(16) + 813), 17),
              std::string("1899123000000000") + '\0');
}

// Hundredths are truncated: 50 ms gives "05", 999 ms gives "99", 5 ms gives "00". The offset is
// the one in force on that date: New York in January is -5 h = -20, Kolkata +5:30 = 22, Lord Howe
// in January +11 h = 44.
TEST_F(LayoutTest, VolumeDatesCarryHundredthsAndTheOffsetInForceAtThatDate) {
    const struct {
        const char* zone;
        CalendarTime date;
        const char* digits;
        int offset; // quarter hours east of GMT
    } cases[] = {
        {"Europe/Berlin", {2024, 1, 15, 10, 20, 30, 456}, "2024011510203045", 4},
        {"Europe/Berlin", {2024, 7, 15, 10, 20, 30, 50}, "2024071510203005", 8},
        {"America/New_York", {2024, 1, 15, 23, 59, 59, 999}, "2024011523595999", -20},
        {"Asia/Kolkata", {2024, 3, 1, 0, 0, 0, 5}, "2024030100000000", 22},
        {"Australia/Lord_Howe", {2024, 1, 15, 12, 0, 0, 0}, "2024011512000000", 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.zone << " " << c.digits);
        ZoneGuard zone(c.zone);
        burner.ClearImage(65535, 8191);
        burner.DateCreation = burner.DateModification = EncodeDateTime(c.date);
        burner.PrepareImage(true);
        // 813 is the creation date and 830 the modification date. The byte right after each date's
        // 16 digits is its signed offset.
        for (const std::size_t at : {813u, 830u}) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sector(16) + at), 16), c.digits);
            EXPECT_EQ(static_cast<std::int8_t>(Sector(16)[at + 16]), c.offset);
            EXPECT_EQ(static_cast<std::int8_t>(Sector(17)[at + 16]), c.offset); // the Joliet descriptor
        }
    }
}

TEST_F(LayoutTest, RecordsInBothTreesAndTheirPadding) {
    burner.AddFile("\\", tmp.write("Long Name.txt", "x"), false);
    burner.AddFile("\\", tmp.write("empty", ""), false);
    burner.AddFile("\\", tmp.write("ab", "yz"), false);
    burner.CreateDirectory("\\", "Sub");
    burner.PrepareImage(true);
    struct Rec {
        std::string id;
        std::uint32_t extent, length;
        int flags, recordLength;
    };
    // Skips "." and ".." at 68 and stops at a zero length byte. For Joliet it keeps only the low
    // byte of each big-endian character, which is enough for the ASCII names here.
    auto read = [](const std::uint8_t* dir, bool joliet) {
        std::vector<Rec> out;
        for (std::size_t at = 68; dir[at] != 0; at += dir[at]) {
            const std::uint8_t* r = dir + at;
            std::string id;
            for (int i = 0; i < r[32]; i += joliet ? 2 : 1)
                id += static_cast<char>(r[33 + i + (joliet ? 1 : 0)]);
            out.push_back({id, LE32(r + 2), LE32(r + 10), r[25], r[0]});
        }
        return out;
    };
    const std::vector<Rec> iso = read(Sector(burner.FirstISODirSector), false);
    const std::vector<Rec> joliet = read(Sector(burner.FirstJolietDirSector), true);
    ASSERT_EQ(iso.size(), 4u);
    ASSERT_EQ(joliet.size(), 4u);
    // ISOSector is counted from the first directory sector, and the expectations add it to each
    // tree's first directory to get Sub's extent in both trees.
    const std::int32_t sub = burner.FindDirectory("\\SUB")->ISOSector;
    // Each tree sorted by its own identifiers; Joliet names carry no dot the primary tree needs.
    const Rec expectIso[] = {
        {"AB.;1", 151, 2, 0, 38},
        {"EMPTY.;1", 0, 0, 0, 42},
        {"LONGNA~1.TXT;1", 150, 1, 0, 48},
        {"SUB", static_cast<std::uint32_t>(burner.FirstISODirSector + sub), 2048, 2, 36}};
    // Record lengths are 33 plus the identifier bytes, padded to even. "Long Name.txt;1" is 15 x 2
    // = 30 bytes, 63 in all, padded to 64. Joliet sorts by code unit, so upper-case names come
    // before lower-case ones. The empty file has extent 0 and length 0, so "ab" takes 151 right
    // after the first file.
    const Rec expectJoliet[] = {
        {"Long Name.txt;1", 150, 1, 0, 64},
        {"Sub", static_cast<std::uint32_t>(burner.FirstJolietDirSector + sub), 2048, 2, 40},
        {"ab;1", 151, 2, 0, 42},
        {"empty;1", 0, 0, 0, 48}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(iso[i].id, expectIso[i].id);
        EXPECT_EQ(iso[i].extent, expectIso[i].extent) << iso[i].id;
        EXPECT_EQ(iso[i].length, expectIso[i].length) << iso[i].id;
        EXPECT_EQ(iso[i].flags, expectIso[i].flags) << iso[i].id;
        EXPECT_EQ(iso[i].recordLength, expectIso[i].recordLength) << iso[i].id;
        EXPECT_EQ(joliet[i].id, expectJoliet[i].id);
        EXPECT_EQ(joliet[i].extent, expectJoliet[i].extent) << joliet[i].id;
        EXPECT_EQ(joliet[i].recordLength, expectJoliet[i].recordLength) << joliet[i].id;
    }
}

TEST_F(LayoutTest, ComponentProperties) {
    const struct {
        std::int32_t set, get;
    } sizes[] = {{1000000, 2097152}, {5000000, 4999168}, {4194304, 4194304}};
    for (const auto& c : sizes) {
        burner.SetCacheSize(c.set);
        EXPECT_EQ(burner.CacheSize(), c.get);
    }
    burner.SetVersion("2.0");
    // SetVersion leaves the reported version unchanged.
    EXPECT_EQ(burner.Version(), "1.1.8");
    burner.PrepareImage(true);
    // The empty compilation ends at 150. The default post-gap adds another 150 sectors, giving
    // 300; without it the track is 150 sectors.
    EXPECT_EQ(burner.TrackSectors(), 300); // post-gap on by default
    burner.WritePostGap = false;
    EXPECT_EQ(burner.TrackSectors(), 150);
    // A second PrepareImage rebuilds the header instead of appending another one.
    const std::size_t once = burner.HeaderImage.size();
    burner.PrepareImage(true);
    EXPECT_EQ(burner.HeaderImage.size(), once);
}

} // namespace
