/*
 * Test helpers that drive a VirtualDrive with raw CDBs, using a temporary directory and a test
 * clock that the fixture advances itself. Insert or Reopen must run before any command, because
 * they create drive_. In, None and Out all pass through Execute with a data direction. Write and
 * BurnIso resend a write while the drive reports a full buffer (2/04/08), advancing the clock by
 * 10 ms each time. WaitWhileBusy does the same while TEST UNIT READY answers 2/04/07. MakeIso
 * builds images with genisoimage through Shell.
 */
#include "VDriveFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vemor::vdrive::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vdrive-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created path afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void VDriveTest::SetUp() {}

VirtualDrive& VDriveTest::Insert(MediumKind kind, std::int32_t capacity, DriveConfig config) {
    // Every Insert builds a new drive over the same vdrive0 directory, so a later Reopen finds
    // what this drive stored.
    drive_ = std::make_unique<VirtualDrive>(std::move(config), dir_.Path() / "vdrive0", false, clock_);
    std::string error;
    EXPECT_TRUE(drive_->InsertBlank(kind, capacity, error)) << error;
    // The first command after a disc change reports it; take that out of the way.
    None({0x00, 0, 0, 0, 0, 0});
    return *drive_;
}

VirtualDrive& VDriveTest::Reopen() {
    drive_.reset();
    // The old drive is destroyed before the new one is built, so two drives never share the
    // directory. The default DriveConfig is used here, not the config given to Insert.
    drive_ = std::make_unique<VirtualDrive>(DriveConfig{}, dir_.Path() / "vdrive0", false, clock_);
    return *drive_;
}

namespace {
Bytes Cdb(std::initializer_list<int> cdb) {
    Bytes b;
    // Each value keeps only its low 8 bits, e.g. 0x1FF becomes 0xFF; callers mask or shift the
    // address bytes first.
    for (int v : cdb)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}
} // namespace

CommandResult VDriveTest::In(std::initializer_list<int> cdb, Bytes& reply, std::size_t length) {
    // Bytes the drive does not send stay 0xEE, and the resize trims the reply to what was
    // transferred.
    reply.assign(length, 0xEE);
    auto r = drive_->Execute(Cdb(cdb), DataDirection::In, reply);
    reply.resize(r.transferred);
    return r;
}

CommandResult VDriveTest::None(std::initializer_list<int> cdb) {
    return drive_->Execute(Cdb(cdb), DataDirection::None, {});
}

CommandResult VDriveTest::Out(std::initializer_list<int> cdb, const Bytes& data) {
    // Execute takes a mutable buffer, so the caller's data is copied first.
    Bytes copy = data;
    return drive_->Execute(Cdb(cdb), DataDirection::Out, copy);
}

void VDriveTest::SetWriteParameters(std::uint8_t byte2, std::uint8_t byte3, std::uint8_t blockType) {
    // An 8-byte mode parameter header followed by page 05h with page length 0x32; the 60-byte
    // total goes into the CDB's parameter list length.
    Bytes page(8 + 52, 0);
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = byte2;
    page[11] = byte3;
    page[12] = blockType;
    page[8 + 15] = 150;
    auto r = Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<int>(page.size()), 0}, page);
    ASSERT_TRUE(r.Good()) << int(r.Key()) << "/" << int(r.Asc());
}

CommandResult VDriveTest::Write(std::int32_t lba, int blocks, int blockSize, std::uint8_t seed) {
    Bytes data(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(blockSize));
    for (int i = 0; i < blocks; ++i)
        std::fill_n(data.begin() + i * blockSize, blockSize, static_cast<std::uint8_t>(lba + i + seed));
    auto u = static_cast<std::uint32_t>(lba);
    // A full buffer answers 2/04/08 until the drive has written enough of it: the test's clock
    // moves on meanwhile, as a host waits before it sends the write again.
    for (;;) {
        auto r = Out({0x2A, 0, int(u >> 24), int(u >> 16 & 0xFF), int(u >> 8 & 0xFF), int(u & 0xFF), 0,
                      blocks >> 8, blocks & 0xFF, 0},
                     data);
        // Only 2/04/08 is retried; any other answer, good or not, goes back to the caller.
        if (!(r.status == ScsiCheckCondition && r.Key() == 2 && r.Asc() == 0x04 && r.Ascq() == 0x08))
            return r;
        clock_->Advance(std::chrono::milliseconds(10));
    }
}

Bytes VDriveTest::TrackInfo(int track) {
    Bytes reply;
    auto r = In({0x52, 0x01, 0, 0, 0, track, 0, 0, 48, 0}, reply);
    EXPECT_TRUE(r.Good()) << "track " << track << ": " << int(r.Key()) << "/" << int(r.Asc());
    return reply;
}

std::int32_t VDriveTest::NextWritable(int track) {
    Bytes t = TrackInfo(track);
    // The next writable address is the big-endian word at offset 12. A reply shorter than 16
    // bytes, such as from a failed command, gives -1.
    return t.size() >= 16 ? static_cast<std::int32_t>(Be32(t, 12)) : -1;
}

void VDriveTest::BurnIso(const std::filesystem::path& iso, bool closeDisc) {
    std::ifstream in(iso, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size() % 2048, 0u);
    // A CD track holds at least 300 blocks: a smaller image is padded with zeros, as writers do.
    if (drive_->CurrentMedium() && drive_->CurrentMedium()->IsCD() && data.size() < 300 * 2048)
        data.resize(300 * 2048, 0);
    SetWriteParameters(0x01, closeDisc ? 0x04 : 0xC4, 0x08);
    std::int32_t lba = NextWritable();
    std::size_t blocks = data.size() / 2048;
    for (std::size_t done = 0; done < blocks;) {
        // Chunks of at most 31 blocks, so the length fits in CDB byte 8 alone; 700 blocks go out
        // as 22 writes of 31 and one of 18.
        int n = static_cast<int>(std::min<std::size_t>(31, blocks - done));
        Bytes chunk(data.begin() + static_cast<long>(done * 2048),
                    data.begin() + static_cast<long>((done + n) * 2048));
        auto u = static_cast<std::uint32_t>(lba + static_cast<std::int32_t>(done));
        CommandResult r;
        while (HasSense(r = Out({0x2A, 0, int(u >> 24), int(u >> 16 & 0xFF), int(u >> 8 & 0xFF),
                                 int(u & 0xFF), 0, 0, n, 0},
                                chunk),
                        {2, 0x04, 0x08}))
            clock_->Advance(std::chrono::milliseconds(10));
        ASSERT_TRUE(r.Good()) << "write at " << u << ": " << int(r.Key()) << "/" << int(r.Asc()) << "/"
                              << int(r.Ascq());
        done += static_cast<std::size_t>(n);
    }
    // The cache is flushed without Immed before the session is closed with Immed.
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(None({0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}).Good());
    // The close ran with Immed: the drive stays busy until it has finished.
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x04, 0x07}));
    WaitWhileBusy();
}

void VDriveTest::WaitWhileBusy() {
    // At most 100000 polls of 10 ms, 1000 s of test clock, before the helper reports failure.
    for (int polls = 0; polls < 100000; ++polls) {
        if (!HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x04, 0x07}))
            return;
        clock_->Advance(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the drive stays busy";
}

::testing::AssertionResult HasSense(const CommandResult& r, Sense e) {
    // A Sense with key 0 and ASC 0 means Good is expected, and its ASCQ is then ignored.
    bool good = e.key == 0 && e.asc == 0;
    if (good ? r.Good()
             : (r.status == ScsiCheckCondition && r.Key() == e.key && r.Asc() == e.asc && r.Ascq() == e.ascq))
        return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "expected %X/%02X/%02X, got status %02X host %02X sense %X/%02X/%02X",
                  e.key, e.asc, e.ascq, r.status, r.hostStatus, r.Key(), r.Asc(), r.Ascq());
    return ::testing::AssertionFailure() << text;
}

std::uint32_t Be32(const Bytes& b, std::size_t at) {
    // at() throws std::out_of_range when the buffer is shorter than at + 4.
    return static_cast<std::uint32_t>(b.at(at)) << 24 | static_cast<std::uint32_t>(b.at(at + 1)) << 16 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}
void Put32Test(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint16_t Be16(const Bytes& b, std::size_t at) {
    // Big-endian: bytes 0x08 0x00 give 0x0800, which is 2048.
    return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // If popen fails, the output is empty and *status is left unchanged.
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = ::pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::filesystem::path MakeIso(const std::filesystem::path& root, const std::filesystem::path& out,
                              std::int32_t lba, const std::filesystem::path& previous) {
    std::string cmd = "genisoimage -quiet -J -r -V VDRIVE";
    // With a previous image, genisoimage gets lba as the next session start and merges the
    // previous image through -M.
    if (!previous.empty())
        cmd += " -C 0," + std::to_string(lba) + " -M '" + previous.string() + "'";
    // Paths are wrapped in single quotes, and stderr is merged into the log that a failing status
    // prints.
    cmd += " -o '" + out.string() + "' '" + root.string() + "' 2>&1";
    int status = 0;
    std::string log = Shell(cmd, &status);
    EXPECT_EQ(status, 0) << cmd << "\n" << log;
    return out;
}

} // namespace vemor::vdrive::test
