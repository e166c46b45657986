#pragma once
// What a burn needs to know about the disc in the selected drive before it writes anything: is
// there a disc the drive can use, what kind it is, and whether its last session was finished.
// Each refusal is a sentence a window or a terminal can show as it is.

#include <cstdint>
#include <string>

namespace vemor {

class TSCSIDevice;

struct TDiscState {
    int Media = 0;                     // media code
    std::uint16_t Profile = 0;         // current profile of GET CONFIGURATION
    bool Overwritable = false;         // written in place: DVD+RW, DVD-RAM, restricted-overwrite DVD-RW
    std::uint8_t Status = 0;           // 0 blank, 1 appendable, 2 complete, 3 other
    std::uint8_t LastSessionState = 0; // 0 empty, 1 incomplete, 3 complete
    bool Erasable = false;
    std::uint16_t Sessions = 0; // sessions on the disc, counting an open or empty last one
    bool DataTrack = false;     // a written CD or DVD whose table of contents lists a data track
};

// Reads the state of the disc in the selected drive. Returns "" on success, else why no burn can
// go onto it: no disc, an open tray, a drive that is not ready, a disc the drive cannot describe.
std::string ReadDiscState(TSCSIDevice& drive, TDiscState& state);

// Why a data session cannot go onto a disc in `state` ("" when it can). `eraseFirst`: the disc
// is to be erased before the write; `testWrite`: the write is a simulation.
std::string DataBurnProblem(const TDiscState& state, bool eraseFirst, bool testWrite);

// The text for a medium without simulation, shared by the burner's own refusal.
std::string NoTestWriteText(int media);

// True when the last session or track of a sequential disc was left open (an interrupted burn).
bool HasUnfinishedSession(const TDiscState& state);

} // namespace vemor
