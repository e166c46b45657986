/*
 * Puts in-memory drives in place of the pass-through OS layer for as long as a FakePassThrough
 * lives: the constructor shuts down the ASPI layer and installs itself, and the destructor shuts
 * the layer down again and puts the earlier one back. Each FakeDrive's path opens as a descriptor
 * equal to 100 plus its index, which Ioctl maps back to the drive. Ioctl turns an SG_IO header
 * into a FakeCommand, logs it in `sent`, and writes the drive's FakeReply back into the header.
 * INQUIRY is answered from the drive's stored bytes, and every other command from its `answer`
 * function.
 */
#pragma once
// A stand-in for the kernel under the pass-through emulation: /dev/srN nodes that exist only
// here, each answering SG_IO through a function the test supplies.

#include "drive/ASPI.h"
#include "drive/PassThrough.h"
#include "drive/SPTI.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <string>
#include <vector>

namespace vemor::test {

struct FakeCommand {
    std::vector<std::uint8_t> cdb;
    int direction = SG_DXFER_NONE;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> dataOut;
    unsigned timeoutMs = 0;
};

struct FakeReply {
    std::uint8_t status = 0; // SCSI status
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;
    bool ioctlFails = false;
};

// Fixed-format sense data with the given key, ASC and ASCQ.
inline std::vector<std::uint8_t> Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    // Byte 0 of 0x70 marks fixed-format current sense, and byte 7's additional length of 10 makes
    // the 18 bytes in all.
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

inline FakeReply CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    // Status 2 is CHECK CONDITION; it carries no data, only the sense.
    return FakeReply{2, {}, Sense(key, asc, ascq)};
}

inline std::array<std::uint8_t, 96> Inquiry(std::uint8_t type, const std::string& identity) {
    std::array<std::uint8_t, 96> data{};
    data[0] = type;
    // An additional length of 91 makes the 96 bytes. The identity fills vendor, product and
    // revision from byte 8 and is cut at 28 bytes.
    data[4] = 91;
    std::memcpy(data.data() + 8, identity.data(), std::min<std::size_t>(identity.size(), 28));
    return data;
}

struct FakeDrive {
    std::string path;
    std::optional<TScsiAddress> address;
    // Peripheral type 5 is a CD/DVD device.
    std::array<std::uint8_t, 96> inquiry = Inquiry(5, "VENDOR  PRODUCT         1.00");
    // By default every command succeeds with status 0, no data and no sense.
    std::function<FakeReply(const FakeCommand&)> answer = [](const FakeCommand&) { return FakeReply{}; };
    bool openable = true;
    int openError = EACCES;      // errno of a refused open
    std::string group = "cdrom"; // the group that owns the node
};

class FakePassThrough : public TPassThroughOs {
public:
    explicit FakePassThrough(std::vector<FakeDrive> drives)
        : drives(std::move(drives)), previous(&PassThroughOs()) {
        ShutdownASPILayer();
        SetPassThroughOs(this);
    }
    ~FakePassThrough() override {
        ShutdownASPILayer();
        SetPassThroughOs(previous);
    }

    bool IsCdromDevice(const std::string& path) override { return Find(path) >= 0; }
    std::string OwnerGroup(const std::string& path) override {
        const int i = Find(path);
        return i < 0 ? std::string() : drives[i].group;
    }
    // The exclusive flag is ignored. An unknown path fails with ENOENT, and a known but unopenable
    // one fails with its `openError`.
    int Open(const std::string& path, bool) override {
        const int i = Find(path);
        if (i < 0 || !drives[i].openable) {
            errno = i < 0 ? ENOENT : drives[i].openError;
            return -1;
        }
        ++opens;
        ++openNow;
        return FirstFd + i;
    }
    // An exclusive open fails with `exclusiveError` when it is set (EBUSY: another program holds
    // the node), else it opens as Open does.
    int OpenExclusive(const std::string& path) override {
        if (exclusiveError != 0) {
            errno = exclusiveError;
            return -1;
        }
        return Open(path, false);
    }
    void Close(int) override {
        ++closes;
        --openNow;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        // A descriptor that Open did not return throws out_of_range here.
        FakeDrive& drive = drives.at(static_cast<std::size_t>(fd - FirstFd));
        if (request == SCSI_IOCTL_GET_IDLUN) {
            if (!drive.address)
                return -1;
            const auto& a = *drive.address;
            // Linux's idlun layout: the adapter in the top byte, the LUN in bits 8 to 15 and the
            // target in the low byte, with the channel bits left zero.
            const int idlun[2] = {(a.adapter << 24) | (a.lun << 8) | a.target, 0};
            std::memcpy(arg, idlun, sizeof idlun);
            return 0;
        }
        if (request != SG_IO)
            return -1;
        auto& io = *static_cast<sg_io_hdr_t*>(arg);
        FakeCommand command;
        command.cdb.assign(io.cmdp, io.cmdp + io.cmd_len);
        command.direction = io.dxfer_direction;
        command.length = io.dxfer_len;
        command.timeoutMs = io.timeout;
        // Only outbound data is copied, so `dataOut` stays empty for reads and for commands
        // without data.
        if (io.dxfer_direction == SG_DXFER_TO_DEV)
            command.dataOut.assign(static_cast<std::uint8_t*>(io.dxferp),
                                   static_cast<std::uint8_t*>(io.dxferp) + io.dxfer_len);
        sent.push_back(command);
        // INQUIRY (0x12) never reaches `answer`, so the identity a test sets in `inquiry` is the
        // one the scan sees.
        const FakeReply reply = command.cdb[0] == 0x12 ? InquiryReply(drive) : drive.answer(command);
        // The header is left untouched, as when the kernel call itself fails.
        if (reply.ioctlFails)
            return -1;
        // Reply data longer than the buffer is cut to fit. Shorter data leaves the rest of the
        // buffer as the caller filled it.
        const std::size_t dataLength = std::min<std::size_t>(reply.data.size(), io.dxfer_len);
        if (io.dxfer_direction == SG_DXFER_FROM_DEV && dataLength > 0)
            std::memcpy(io.dxferp, reply.data.data(), dataLength);
        io.status = reply.status;
        // Sense longer than the caller's buffer is truncated, and `sb_len_wr` reports how much was
        // written.
        io.sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(reply.sense.size(), io.mx_sb_len));
        if (io.sb_len_wr > 0)
            std::memcpy(io.sbp, reply.sense.data(), io.sb_len_wr);
        return 0;
    }

    // The commands sent with that operation code.
    std::vector<FakeCommand> Sent(std::uint8_t opcode) const {
        std::vector<FakeCommand> out;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(out),
                     [opcode](const FakeCommand& c) { return c.cdb[0] == opcode; });
        return out;
    }

    std::vector<FakeDrive> drives;
    std::vector<FakeCommand> sent;
    // `openNow` returns to zero only when every Open is matched by a Close.
    int opens = 0, closes = 0, openNow = 0;
    int exclusiveError = 0;

private:
    static constexpr int FirstFd = 100;
    TPassThroughOs* previous; // the layer in use before, back in place at the end
    int Find(const std::string& path) const {
        // When two drives share a path, the first one wins.
        for (std::size_t i = 0; i < drives.size(); ++i)
            if (drives[i].path == path)
                return static_cast<int>(i);
        return -1;
    }
    static FakeReply InquiryReply(const FakeDrive& drive) {
        return FakeReply{0, std::vector<std::uint8_t>(drive.inquiry.begin(), drive.inquiry.end()), {}};
    }
};

} // namespace vemor::test
