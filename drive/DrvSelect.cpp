// Drive discovery and selection, and the wait for a drive to become ready.

#include "drive/ASPI.h"
#include "drive/Const.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/PassThrough.h"
#include "drive/SPTI.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fmt/format.h>

namespace vemor {

namespace {

constexpr std::uint8_t AscNotReady = 0x04;
constexpr std::int32_t ScanBusyMs = 3000;

std::string Field(const std::uint8_t* data, int from, int count) {
    return std::string(reinterpret_cast<const char*>(data) + from, static_cast<std::size_t>(count));
}

// Delphi-style trim: every character up to the space goes at both ends.
std::string Trim(const std::string& s) {
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    const auto first = std::find_if(s.begin(), s.end(), keep);
    const auto last = std::find_if(s.rbegin(), s.rend(), keep).base();
    return first < last ? std::string(first, last) : std::string();
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void TSCSIDevice::RescanDevices() {
    DeviceList.clear();
    BusyDevices.clear();
    const std::uint8_t keepAdapter = HostAdapter, keepTarget = Target, keepLun = Lun;
    Lun = 0;
    if (DoDebug)
        DebugMessage(">>> " + ActiveLayerName(), 1);
    for (int adapter = 0; adapter < AdapterCount; ++adapter) {
        QueryHostAdapter(static_cast<std::uint8_t>(adapter));
        if (DoDebug)
            DebugMessage(">>> " + std::string(HAInquiryBlock.HA_ManagerId, 16) + " (" +
                             Trim(std::string(HAInquiryBlock.HA_Identifier, 16)) + ")",
                         1);
        for (int target = 0; target < 8; ++target)
            for (int lun = 0; lun < 8; ++lun) {
                HostAdapter = static_cast<std::uint8_t>(adapter);
                Target = static_cast<std::uint8_t>(target);
                Lun = static_cast<std::uint8_t>(lun);
                std::memset(InquiryData, 0, sizeof InquiryData);
                // A drive busy for a moment (a tray closing, another program's command) is
                // still a drive: it is asked again for a while before the scan moves on.
                if (!RetryWhileBusy([this] { return Inquiry(); }, ScanBusyMs)) {
                    if (LastResult().Busy())
                        BusyDevices.push_back(fmt::format("{}:{}:{}", adapter, target, lun));
                    continue;
                }
                const std::uint8_t type = InquiryData[0];
                if (type != 5 && type != 4)
                    continue;
                const char letter = GetDriveLetter();
                std::string line = fmt::format("{}:{}:{},", adapter, target, lun);
                line += letter ? std::string(1, letter) + ":" : std::string("?:");
                line += " " + Field(InquiryData, 8, 28);
                if (type == 4)
                    line += " (not supported)";
                DeviceList.push_back(line);
            }
    }
    HostAdapter = keepAdapter;
    Target = keepTarget;
    Lun = keepLun;
    Publish(TCommandResult{});
}

void TSCSIDevice::ClearSelection() {
    HostAdapter = Target = Lun = NoAddress;
    DeviceID.clear();
    DeviceDescription.clear();
    DeviceType = NoDeviceType;
}

void TSCSIDevice::SelectDevice(const std::string& deviceId) {
    const std::string invalid = LoadStr(StrId::InvalidDeviceId);
    if (deviceId.size() < 5) {
        if (!deviceId.empty())
            DebugMessage(invalid, 0);
        ClearSelection();
        return;
    }
    // The identifier is a single digit each for adapter, target and LUN, separated by colons.
    // Anything else (an adapter of two digits, a LUN that goes on) names some other drive than
    // the digits would, so it is refused rather than read in part.
    const bool parsable = IsDigit(deviceId[0]) && deviceId[1] == ':' && IsDigit(deviceId[2]) &&
                          deviceId[3] == ':' && IsDigit(deviceId[4]) &&
                          (deviceId.size() == 5 || !IsDigit(deviceId[5]));
    if (!parsable) {
        DebugMessage(invalid, 0);
        ClearSelection();
        return;
    }
    HostAdapter = static_cast<std::uint8_t>(deviceId[0] - '0');
    Target = static_cast<std::uint8_t>(deviceId[2] - '0');
    Lun = static_cast<std::uint8_t>(deviceId[4] - '0');
    DeviceID = deviceId;
    ReadDeviceInfo();
    if (DeviceType == 5 || DeviceType == 4) {
        SetQuirks();
        if (OnDeviceChange)
            OnDeviceChange(this);
        // No probing MODE SELECT here: the write parameters are the drive's, and a program that
        // merely selects a drive another program is writing a disc at once in would change the
        // write type under that burn (ILLEGAL MODE FOR THIS TRACK at its next write). Nothing
        // reads what the probe found; each burn sets the page it writes with once it holds the drive.
        return;
    }
    DebugMessage(invalid, 0);
    ClearSelection();
}

void TSCSIDevice::SetQuirks() {
    const std::string product16 = Field(InquiryData, 16, 16);
    const std::string product = Trim(product16);
    std::string vendor = Trim(Field(InquiryData, 8, 8));
    if (vendor.size() < 3)
        vendor = "     ";
    UnderrunQuirk = product == "CD-W512EB";
    LinkSizeQuirk = product == "CRX175E" || product == "CD-RW  CRX800E";
    SessionQuirk = product == "CD-RW  CRX100E";
    DVDQuirk = product16 == "DVD-RW  DVR-103 " || product16 == "DVD-RW  DVR-104 ";
    SlowReadyQuirk = product.rfind("UJDA", 0) == 0 || vendor.rfind("TDK", 0) == 0;
    CloseImmediate = product != "CDRW321040X";
}

void TSCSIDevice::ReadDeviceInfo() {
    ReadCapabilities();
    if (!Inquiry()) {
        // Nothing answered at this address: the type of a drive selected before must not
        // make it look like a drive.
        DeviceType = NoDeviceType;
        DeviceDescription = LastResult().error;
        return;
    }
    DeviceType = InquiryData[0];
    for (int i = 8; i <= 55; ++i)
        if (InquiryData[i] < 0x20)
            InquiryData[i] = ' ';
    DeviceDescription =
        Field(InquiryData, 8, 8) + " " + Field(InquiryData, 16, 16) + " " + Field(InquiryData, 32, 4);
}

bool TSCSIDevice::SelectDeviceByLetter(char letter) {
    const auto path = DevicePathOfLetter(std::toupper(static_cast<unsigned char>(letter)) - 'A');
    const int fd = path ? OpenDriveNode(*path) : -1;
    bool selected = false;
    if (fd < 0) {
        for (int adapter = 0; adapter < AdapterCount && !selected; ++adapter)
            for (int target = 0; target < 8 && !selected; ++target)
                for (int lun = 0; lun < 8 && !selected; ++lun) {
                    SRB_GetDiskInfo srb{};
                    srb.SRB_Cmd = SC_GET_DISK_INFO;
                    srb.SRB_HaId = static_cast<std::uint8_t>(adapter);
                    srb.SRB_Target = static_cast<std::uint8_t>(target);
                    srb.SRB_Lun = static_cast<std::uint8_t>(lun);
                    SendASPI32Command(&srb);
                    if (srb.SRB_Status == SS_COMP && srb.SRB_Int13HDriveInfo + 'A' == std::toupper(letter)) {
                        SelectDevice(fmt::format("{}:{}:{} {}:", adapter, target, lun, letter));
                        selected = true;
                    }
                }
    } else {
        auto address = SPTIAddressOfLetter(std::toupper(static_cast<unsigned char>(letter)) - 'A');
        if (!address)
            address = QueryScsiAddress(fd);
        if (address) {
            SelectDevice(
                fmt::format("{}:{}:{} {}:", address->adapter, address->target, address->lun, letter));
            selected = true;
        }
        PassThroughOs().Close(fd);
    }
    return selected && HostAdapter != NoAddress;
}

char TSCSIDevice::GetDriveLetter() {
    for (char letter = 'B'; letter <= 'Z'; ++letter) {
        const auto path = DevicePathOfLetter(letter - 'A');
        if (!path)
            continue;
        const int fd = OpenDriveNode(*path);
        if (fd < 0)
            continue;
        auto address = SPTIAddressOfLetter(letter - 'A');
        if (!address)
            address = QueryScsiAddress(fd);
        PassThroughOs().Close(fd);
        if (address && address->adapter == HostAdapter && address->target == Target)
            return letter;
    }
    SRB_GetDiskInfo srb{};
    srb.SRB_Cmd = SC_GET_DISK_INFO;
    srb.SRB_HaId = HostAdapter;
    srb.SRB_Target = Target;
    srb.SRB_Lun = Lun;
    SendASPI32Command(&srb);
    if (srb.SRB_Status == SS_COMP)
        return static_cast<char>('A' + srb.SRB_Int13HDriveInfo);
    return '\0';
}

bool TSCSIDevice::WaitUntilReady(std::int32_t totalMs, std::int32_t stepMs) {
    std::int64_t budget = totalMs;
    std::uint8_t sense[40] = {};
    std::uint8_t discInfo[56];
    if (DVDQuirk || SlowReadyQuirk) {
        do {
            Sleep(1500);
            budget -= 1500;
            if (budget < 0)
                break;
            TestUnitReady(5000);
        } while (LastResult().Asc() == AscNotReady);
    }
    if (CurrentMediaType == mtDVDRAM) {
        sense[12] = AscNotReady;
    } else {
        do {
            Sleep(stepMs);
            ReadDiscInformation(discInfo, sizeof discInfo);
            budget -= stepMs;
            if (budget < 0)
                return false;
        } while (LastResult().Asc() == AscNotReady);
    }
    if (TestUnitReady(5000) && sense[12] == 0)
        return true;
    do {
        Sleep(stepMs);
        budget -= stepMs;
        if (budget < 0)
            return false;
        TestUnitReady(5000);
    } while (LastResult().Asc() == AscNotReady);
    for (;;) {
        std::memset(sense, 0, sizeof sense);
        RequestSense(sense, sizeof sense);
        budget -= stepMs;
        if (budget < 0)
            return false;
        if (sense[0] == 0xF0)
            sense[12] = AscNotReady;
        if (sense[12] == AscNotReady)
            Sleep(stepMs);
        if (sense[12] == 0)
            return true;
    }
}

} // namespace vemor
