#pragma once
// The routines between the device and the windows: drive box texts, the speed list of the
// inserted disc, speed texts back to multiples, and the tray.

#include <cstdint>
#include <string>
#include <vector>

namespace vemor {

class TSCSIDevice;

// A DeviceList line without its address, cut to the letter, the vendor and the first product word.
std::string DriveDisplayText(const std::string& deviceListLine);
// The device's drive list as display texts (the list is left alone when the device has none).
void FillDriveList(const TSCSIDevice& device, std::vector<std::string>& list);
// Fills `items` and returns the index to select: the entry of the current DeviceID, else the
// given selection, else the first entry (-1 for an empty box).
int FillDriveBox(const TSCSIDevice& device, std::vector<std::string>& items, int selected);

// "Max" for 0; else the multiple (DVD units for media codes 4 and above) and the rate in KB/s.
std::string SpeedEntryText(std::uint16_t cdMultiple, int mediaCode);
// Rebuilds the speed list of the inserted disc; `selected` is kept when it still fits.
// False (and only "Max") when the drive is not ready.
bool FillSpeedBox(TSCSIDevice& device, std::vector<std::string>& items, int& selected);
// The WriteSpeed value (CD units, 0 = maximum) of an entry made by SpeedEntryText.
std::uint16_t ParseSpeedText(const std::string& text, int mediaCode);

// Opening and closing the tray, through START STOP UNIT; failures are silent.
void EjectTray(TSCSIDevice& device);
void CloseTray(TSCSIDevice& device);

} // namespace vemor
