#pragma once
// The data module: lives as long as the program, owns the two burners with their design
// settings and the choices the option dialogs make for the next write. No widgets here; the main
// window hooks itself into the debug and drive-change events.

#include "audio/CueBurner.h"
#include "isowriter/CDBC.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vemor {

// The disc the compilation is made for.
enum TDiscMode : std::uint8_t { dmData = 0, dmPhoto = 1, dmAudio = 2 };

// The bits of Capabilities that mean the drive can write some disc.
constexpr std::uint32_t WriteCapabilities = 0x1F600;

class TdmData {
public:
    TdmData(); // runs DataModuleCreate
    TdmData(const TdmData&) = delete;
    TdmData& operator=(const TdmData&) = delete;

    TZelBurner zel; // the data burner
    TCueBurner Cue; // the audio burner

    // Set by the main window; either burner's debug lines and drive selections reach them.
    std::function<void(void* sender, const std::string& message, std::uint8_t type)> DebugHook;
    std::function<void(void* sender)> DeviceChangeHook;

    TDiscMode Mode = dmData;
    bool FormatCD = false;          // erase a rewritable disc before writing
    bool CommandLineBurn = false;   // started from the command line: the disc stays in the drive
    bool BurnImageFile = false;     // the write burns ImageFileName instead of the compilation
    bool ImportLastSession = false; // the compilation continues the disc's last session
    bool VerifyDisc = false;        // read the disc back after the write and compare it
    // Data and photo discs: Rock Ridge in the primary tree, owners and modes kept exactly, and
    // symbolic links stored as links instead of followed.
    bool RockRidge = true;
    bool KeepOwners = false;
    bool StoreLinks = false;
    bool WriteCdText = false; // audio: write the tracks' titles and performers as CD-TEXT
    std::string ImageFileName;
    // Audio discs: CD frames of silence before every track but the first, a choice of the
    // compilation (New sets it back to 2 seconds); other than 150 the disc is written session at once.
    int AudioGapFrames = PauseFrames;

    // The burner of the current mode: the audio burner in Audio mode, else the data burner.
    TSCSIDevice& ModeBurner();
    bool DiscIsErasable();

private:
    void DataModuleCreate();
    void ZelDebugMessage(void* sender, const std::string& message, std::uint8_t type);
    void ZelDeviceChange(void* sender);
};

} // namespace vemor
