/*
 * Answers the MMC commands a FakeDrive passes to its answer callback, building each reply from
 * public fields that a test may change before or between commands. operator() switches on the
 * opcode in cdb[0] and hands the larger replies to the private builders. A set notReady flag turns
 * every command except INQUIRY and REQUEST SENSE into a not-ready check condition. MODE SELECT
 * payloads pile up in modeSelects for the test to inspect, and SET CD SPEED rewrites curWriteKBs,
 * so later capability reads see the new speed. Multi-byte fields go in big-endian through Put16
 * and Put32.
 */
#pragma once
// A small MMC recorder for the stand-in kernel: enough of the information commands to drive
// the queries, with every answer a field the test can set.

#include "tests/drive/FakePassThrough.h"

#include <set>

namespace vemor::test {

struct MiniDrive {
    std::uint16_t profile = 0x0009;
    // Bytes 2, 3 and 4 of mode page 0x2A, copied into the reply unchanged.
    std::uint8_t readBits = 0x3F, writeBits = 0x37, byte4 = 0x80;
    // kB/s values written into the 0x2A page. curWriteKBs also changes on every SET CD SPEED, so a
    // test that reads it after a speed request sees the drive's choice.
    std::uint16_t maxReadKBs = 7056, maxWriteKBs = 7056, curWriteKBs = 7056;
    std::set<std::uint8_t> features; // reported with their current bit
    bool configurationFails = false;
    std::optional<std::array<std::uint8_t, 3>> atipLeadOut; // M, S, F
    std::uint8_t atipDescriptor2 = 0x80;
    bool hasToc = false;
    std::uint8_t discInfo2 = 0x00; // status bits and erasable bit
    bool discInfoFails = false;
    // READ TRACK INFORMATION fields, written big-endian at reply bytes 8, 12, 16 and 24.
    std::uint32_t trackStart = 0, nextWritable = 0, freeBlocks = 359849, trackSize = 0;
    std::set<std::uint16_t> speeds; // CD multiples the drive can write at; empty: any
    bool notReady = false;
    // Each MODE SELECT payload, in arrival order. Nothing here clears the list, so tests clear it
    // before they count.
    std::vector<std::vector<std::uint8_t>> modeSelects;

    FakeReply operator()(const FakeCommand& c) {
        // INQUIRY and REQUEST SENSE still get through with notReady set, so the identity and the
        // not-ready sense stay readable with an empty tray.
        if (notReady && c.cdb[0] != 0x12 && c.cdb[0] != 0x03)
            return CheckCondition(2, 0x04, 0x04);
        switch (c.cdb[0]) {
        case 0x03: {
            std::vector<std::uint8_t> sense = Sense(notReady ? 2 : 0, notReady ? 0x04 : 0, 0);
            return FakeReply{0, sense, {}};
        }
        case 0x5A:
            return ModeSense(c.cdb[2] & 0x3F);
        case 0x55:
            modeSelects.push_back(c.dataOut);
            return {};
        case 0x46:
            return Configuration(c.cdb[3]);
        case 0x43:
            return Toc(c.cdb[2]);
        case 0x51: {
            if (discInfoFails)
                return CheckCondition(6, 0x28, 0);
            std::vector<std::uint8_t> d(56, 0);
            d[1] = 32;
            d[2] = discInfo2;
            return FakeReply{0, d, {}};
        }
        case 0x52: {
            std::vector<std::uint8_t> d(38, 0);
            Put32(d, 8, trackStart);
            Put32(d, 12, nextWritable);
            Put32(d, 16, freeBlocks);
            Put32(d, 24, trackSize);
            return FakeReply{0, d, {}};
        }
        case 0x23:
            return CheckCondition(5, 0x20, 0);
        case 0xBB:
            // The requested speed comes from cdb bytes 4 and 5 as one big-endian value.
            SetSpeed((c.cdb[4] << 8) | c.cdb[5]);
            return {};
        default:
            return {};
        }
    }

private:
    static void Put16(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
        d[at] = static_cast<std::uint8_t>(v >> 8);
        d[at + 1] = static_cast<std::uint8_t>(v);
    }
    static void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
        Put16(d, at, v >> 16);
        Put16(d, at + 2, v & 0xFFFF);
    }
    // Takes the request as it is when speeds is empty, with 0xFFFF meaning maxWriteKBs. Otherwise
    // it takes the highest multiple whose 177 kB/s steps fit the request, or the slowest multiple
    // when none fits. Asking for 4248 picks 24x and stores 24*176.46+0.5, truncated to 4235.
    // Asking for 100 still picks 4x and stores 706.
    void SetSpeed(unsigned kbs) {
        if (speeds.empty() || kbs == 0xFFFF) {
            curWriteKBs = kbs == 0xFFFF ? maxWriteKBs : static_cast<std::uint16_t>(kbs);
            return;
        }
        // The drive takes the fastest speed it has that is not above the one asked for.
        std::uint16_t best = *speeds.begin();
        for (std::uint16_t s : speeds)
            if (s * 177u <= kbs)
                best = s;
        curWriteKBs = static_cast<std::uint16_t>(best * 176.46 + 0.5);
    }
    FakeReply ModeSense(std::uint8_t page) {
        std::vector<std::uint8_t> d(8, 0);
        if (page == 0x2A) {
            std::vector<std::uint8_t> p(22, 0);
            p[0] = 0x2A;
            p[1] = 20;
            p[2] = readBits;
            p[3] = writeBits;
            p[4] = byte4;
            Put16(p, 8, maxReadKBs);
            Put16(p, 12, 2048);
            Put16(p, 14, maxReadKBs);
            Put16(p, 18, maxWriteKBs);
            Put16(p, 20, curWriteKBs);
            d.insert(d.end(), p.begin(), p.end());
        } else if (page == 0x05) {
            std::vector<std::uint8_t> p(52, 0);
            p[0] = 0x05;
            p[1] = 0x32;
            p[2] = 0x01;
            p[14] = 0x00;
            p[15] = 0x96;
            d.insert(d.end(), p.begin(), p.end());
        } else {
            return CheckCondition(5, 0x24, 0);
        }
        // The length field leaves out its own two bytes: 60-2 = 58 for page 0x05 and 30-2 = 28 for
        // page 0x2A.
        Put16(d, 0, static_cast<std::uint32_t>(d.size() - 2));
        return FakeReply{0, d, {}};
    }
    FakeReply Configuration(std::uint8_t feature) {
        if (configurationFails)
            return CheckCondition(5, 0x20, 0);
        std::vector<std::uint8_t> d(16, 0);
        Put16(d, 6, profile);
        // A request starting at feature 0 never gets a descriptor. Any other feature is listed
        // only when it is in features.
        if (feature != 0 && features.count(feature)) {
            Put16(d, 8, feature);
            d[12] = 1;
        }
        return FakeReply{0, d, {}};
    }
    FakeReply Toc(std::uint8_t format) {
        // Format 4 returns the ATIP, or is refused without a lead-out. Any other format returns a
        // one-track TOC, but only when hasToc is set.
        if (format == 4) {
            if (!atipLeadOut)
                return CheckCondition(5, 0x24, 0);
            std::vector<std::uint8_t> d(26, 0);
            d[1] = 24;
            d[6] = atipDescriptor2;
            d[12] = (*atipLeadOut)[0];
            d[13] = (*atipLeadOut)[1];
            d[14] = (*atipLeadOut)[2];
            return FakeReply{0, d, {}};
        }
        if (!hasToc)
            return CheckCondition(5, 0x24, 0);
        std::vector<std::uint8_t> d(12, 0);
        d[1] = 10;
        d[2] = 1;
        d[3] = 1;
        return FakeReply{0, d, {}};
    }
};

} // namespace vemor::test
