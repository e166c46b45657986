#pragma once
// A virtual recorder in a fresh temporary folder, and the command blocks the tests send.

#include "vdrive/VirtualDrive.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vemor::vdrive::test {

// A folder under the system temp dir, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Bytes = std::vector<std::uint8_t>;

// Expected outcome of a command: good, or a sense key with its ASC and ASCQ.
struct Sense {
    std::uint8_t key = 0, asc = 0, ascq = 0;
};
constexpr Sense Good{};

class VDriveTest : public ::testing::Test {
protected:
    void SetUp() override;
    // A drive of `kind` (blank) in the temp folder; capacity 0 = the kind's usual size.
    VirtualDrive& Insert(MediumKind kind, std::int32_t capacity = 0, DriveConfig config = {});
    // Reopens the drive from its folder, as the next program run does.
    VirtualDrive& Reopen();

    CommandResult In(std::initializer_list<int> cdb, Bytes& reply, std::size_t length = 4096);
    CommandResult None(std::initializer_list<int> cdb);
    CommandResult Out(std::initializer_list<int> cdb, const Bytes& data);

    // Sets page 05h fields: write type (byte 2), track mode and multi-session (byte 3), data block type.
    void SetWriteParameters(std::uint8_t byte2, std::uint8_t byte3, std::uint8_t blockType);
    // WRITE (10) of `blocks` blocks of `blockSize` bytes, each filled with its own LBA's low byte plus
    // `seed`.
    CommandResult Write(std::int32_t lba, int blocks, int blockSize = 2048, std::uint8_t seed = 0);
    Bytes TrackInfo(int track);
    // Polls TEST UNIT READY while the drive finishes an operation started with Immed, moving
    // the test's clock on between polls as a host waits.
    void WaitWhileBusy();
    std::int32_t NextWritable(int track = 0xFF);
    // Writes an ISO image made by genisoimage/xorriso from `files` at `lba` as one track and closes the
    // session.
    void BurnIso(const std::filesystem::path& iso, bool closeDisc);

    TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<VirtualDrive> drive_;
};

::testing::AssertionResult HasSense(const CommandResult& r, Sense expected);
std::uint32_t Be32(const Bytes& b, std::size_t at);
std::uint16_t Be16(const Bytes& b, std::size_t at);
void Put32Test(Bytes& b, std::size_t at, std::uint32_t v);
// Runs a shell command; returns its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr);
// An ISO 9660 image (xorriso, Joliet) of the files under `root`, with the session starting at `lba`.
std::filesystem::path MakeIso(const std::filesystem::path& root, const std::filesystem::path& out,
                              std::int32_t lba = 0, const std::filesystem::path& previous = {});

} // namespace vemor::vdrive::test
