/*
 * Gives both burners their fixed settings and cache size, and routes their debug and drive-change
 * callbacks through hooks that the main window sets later.
 */
#include "ui/base/DataModule.h"

namespace vemor {

namespace {
constexpr std::int32_t BurnerCacheSize = 4194304;
}

TdmData::TdmData() {
    zel.UnderrunProtection = true;
    zel.DoDebug = true;
    zel.PerformOPC = true;
    zel.FinalizeDisc = false;
    zel.TestWrite = false;
    zel.ReplaceFile = false;
    zel.WritePostGap = false;
    zel.ReadSpeed = 0;

    Cue.UnderrunProtection = true;
    Cue.DoDebug = true;
    Cue.PerformOPC = false;
    Cue.FinalizeDisc = false;
    Cue.TestWrite = false;
    Cue.WriteMethod = wmTAO;
    Cue.ReadSpeed = 0;

    // The casts give the list a single element type. The lambdas capture this, which is why a
    // TdmData cannot be copied.
    for (TSCSIDevice* burner : {static_cast<TSCSIDevice*>(&zel), static_cast<TSCSIDevice*>(&Cue)}) {
        burner->OnDebugMessage = [this](void* sender, const std::string& message, std::uint8_t type) {
            ZelDebugMessage(sender, message, type);
        };
        burner->OnDeviceChange = [this](void* sender) { ZelDeviceChange(sender); };
    }
    DataModuleCreate();
}

void TdmData::DataModuleCreate() {
    zel.SetCacheSize(BurnerCacheSize);
    Cue.SetCacheSize(BurnerCacheSize);
}

void TdmData::ZelDebugMessage(void* sender, const std::string& message, std::uint8_t type) {
    // An unset hook drops the message, so events that come before the main window hooks itself in
    // are lost.
    if (DebugHook)
        DebugHook(sender, message, type);
}

void TdmData::ZelDeviceChange(void* sender) {
    if (DeviceChangeHook)
        DeviceChangeHook(sender);
}

TSCSIDevice& TdmData::ModeBurner() {
    // Photo and data modes both use the data burner.
    if (Mode == dmAudio)
        return Cue;
    return zel;
}

bool TdmData::DiscIsErasable() {
    return ModeBurner().IsErasable();
}

} // namespace vemor
