/*
 * Turns drive and speed state into the texts of the drive and speed boxes, and turns a chosen
 * speed text back into a value for the drive. A drive line is cut to three words, and its box
 * index is matched against the device's current DeviceID. A speed entry shows a CD multiple as the
 * disc's own multiple plus its rate in KB/s, and ParseSpeedText reads that multiple back into CD
 * units. For BD, FillSpeedBox takes the speeds the drive reports through GET PERFORMANCE;
 * otherwise it probes every multiple from the maximum down, which leaves the drive at the last
 * speed tried.
 */
#include "drive/DriveLists.h"

#include "drive/DrvLib.h"
#include "drive/Media.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <fmt/format.h>
#include <sstream>

namespace vemor {

namespace {

constexpr const char* MaxSpeedText = "Max";

// Falls back to a comma when localeconv gives no separator or an empty one.
std::string ThousandsSeparator() {
    const std::lconv* conv = std::localeconv();
    return conv && conv->thousands_sep && *conv->thousands_sep ? conv->thousands_sep : ",";
}

// Inserts from the right so earlier positions stay valid: 1234567 has 7 digits, so a separator
// goes in at 4 and then at 1, giving 1,234,567.
std::string GroupThousands(unsigned value) {
    std::string digits = std::to_string(value);
    const std::string separator = ThousandsSeparator();
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), separator);
    return digits;
}

// Codes below 4 count in CD units; higher codes are divided by 7 CD multiples per DVD 1x.
int SpeedDivisor(int mediaCode) {
    return mediaCode < 4 ? 1 : 7;
}

// A speed in multiples of CD's 1x (176.4 kB/s) as the disc's own multiples: DVD's 1x is about 7 of
// them, BD's (4495.5 kB/s) 25.5.
unsigned ShownMultiple(unsigned cdMultiple, int mediaCode) {
    // 2/51 is 1/25.5: 102 CD multiples show as 204/51 = 4.
    return IsBDMedia(mediaCode) ? cdMultiple * 2 / 51
                                : cdMultiple / static_cast<unsigned>(SpeedDivisor(mediaCode));
}
// Adds one before halving so the round trip holds: 1 shown gives 52/2 = 26, and ShownMultiple(26)
// gives 52/51 = 1.
unsigned CdMultiple(unsigned shown, int mediaCode) {
    return IsBDMedia(mediaCode) ? (shown * 51 + 1) / 2
                                : shown * static_cast<unsigned>(SpeedDivisor(mediaCode));
}

} // namespace

// Drops everything up to and including the first comma (or nothing if there is none), then keeps
// at most three whitespace-separated words joined by single spaces.
std::string DriveDisplayText(const std::string& line) {
    const std::size_t comma = line.find(',');
    std::istringstream rest(comma == std::string::npos ? line : line.substr(comma + 1));
    std::string word, text;
    for (int i = 0; i < 3 && rest >> word; ++i)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// With an empty device list the caller's entries stay, and each one is run through
// DriveDisplayText again in place.
void FillDriveList(const TSCSIDevice& device, std::vector<std::string>& list) {
    if (!device.DeviceList.empty())
        list = device.DeviceList;
    for (std::string& line : list)
        line = DriveDisplayText(line);
}

int FillDriveBox(const TSCSIDevice& device, std::vector<std::string>& items, int selected) {
    FillDriveList(device, items);
    const std::string current = DriveDisplayText(device.DeviceID);
    const auto it = std::find(items.begin(), items.end(), current);
    if (it != items.end())
        return static_cast<int>(it - items.begin());
    // An out-of-range selection falls back to the first entry; a box with no entries always gets
    // -1.
    if (!items.empty() && (selected < 0 || selected >= static_cast<int>(items.size())))
        return 0;
    return items.empty() ? -1 : selected;
}

std::string SpeedEntryText(std::uint16_t cdMultiple, int mediaCode) {
    if (cdMultiple == 0)
        return MaxSpeedText;
    const unsigned shown = ShownMultiple(cdMultiple, mediaCode);
    // Pads single digits to two places: 48 CD multiples on DVD media (code 4) give 48/7 = 6, so
    // the entry is "06X (7,200 KB/s)", since one CD multiple is 150 KB/s here.
    const std::string multiple = shown < 10 ? fmt::format("{:02}X ", shown) : fmt::format("{}X ", shown);
    return multiple + "(" + GroupThousands(cdMultiple * 150u) + " KB/s)";
}

bool FillSpeedBox(TSCSIDevice& device, std::vector<std::string>& items, int& selected) {
    if (!device.TestUnitReady(100)) {
        items.assign(1, MaxSpeedText);
        selected = 0;
        return false;
    }
    const int media = device.GetMediaType();
    const int remembered = selected;
    items.assign(1, MaxSpeedText);
    // A BD drive lists its write speeds for the disc with GET PERFORMANCE.
    if (IsBDMedia(media))
        for (const std::uint32_t kbs : device.WriteSpeedsKBs()) {
            // Converts each reported rate to CD multiples: 8990 kB/s gives 50.95, rounded to 51,
            // which shows as 102/51 = 2, or "02X".
            const auto multiple = static_cast<unsigned>(std::lround(static_cast<double>(kbs) / 176.46));
            const std::string text = SpeedEntryText(static_cast<std::uint16_t>(multiple), media);
            // Rates that round to the same text are listed once.
            if (multiple > 0 && std::find(items.begin(), items.end(), text) == items.end())
                items.push_back(text);
        }
    if (items.size() > 1) {
        selected = remembered >= 0 && remembered < static_cast<int>(items.size()) ? remembered : 0;
        return true;
    }
    // Each speed is set and then read back from the drive, so several requests that the drive maps
    // to one speed give a single entry, and a read-back of 0 is skipped.
    for (int speed = device.MaxWriteSpeedX(); speed >= 1; --speed) {
        device.SetWriteSpeed(static_cast<std::uint16_t>(speed));
        const std::uint16_t accepted = device.CurrentWriteSpeedX();
        if (accepted == 0)
            continue;
        const std::string text = SpeedEntryText(accepted, media);
        if (std::find(items.begin(), items.end(), text) == items.end())
            items.push_back(text);
    }
    selected = remembered >= 0 && remembered < static_cast<int>(items.size()) ? remembered : 0;
    return true;
}

// Only the digits before the first 'X' count; "Max", a leading 'X', any non-digit, or a value
// above 0xFFFF all give 0, the maximum. On DVD media "06X" reads back as 6*7 = 42.
std::uint16_t ParseSpeedText(const std::string& text, int mediaCode) {
    if (text == MaxSpeedText)
        return 0;
    const std::size_t x = text.find('X');
    if (x == std::string::npos || x == 0)
        return 0;
    unsigned value = 0;
    for (std::size_t i = 0; i < x; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xFFFF)
            return 0;
    }
    return static_cast<std::uint16_t>(std::min<unsigned>(CdMultiple(value, mediaCode), 0xFFFF));
}

// The result of START STOP UNIT is dropped.
void EjectTray(TSCSIDevice& device) {
    device.StartStopUnit(true);
}

void CloseTray(TSCSIDevice& device) {
    device.StartStopUnit(false);
}

} // namespace vemor
