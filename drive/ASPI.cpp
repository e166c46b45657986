#include "drive/ASPI.h"

#include "drive/PassThrough.h"
#include "drive/SPTI.h"

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>

namespace vemor {

namespace {

// The loaded flag is read by every command on any thread; the rest changes only while no
// command runs (start-up, the end of an erase, program end).
std::atomic<bool> loaded{false};
void* library = nullptr;
SendASPI32CommandFn sendCommand = nullptr;
GetASPI32SupportInfoFn supportInfo = nullptr;
std::string layerName;
bool rememberedSPTIFirst = true;
std::string programFolder;

void InstallEmulation() {
    sendCommand = &SPTISendASPI32Command;
    supportInfo = &SPTIGetASPI32SupportInfo;
    layerName = SPTILayerName;
    loaded = true;
}

void* OpenLayerLibrary() {
    const std::string file = HelperFile(ASPILibraryFile);
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        handle = ::dlopen(ASPILibraryFile, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

void LoadLayerLibrary() {
    void* handle = OpenLayerLibrary();
    if (!handle)
        return;
    auto* info = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(handle, "GetASPI32SupportInfo"));
    auto* send = reinterpret_cast<SendASPI32CommandFn>(::dlsym(handle, "SendASPI32Command"));
    if (!info || !send) {
        // A layer without its entry points must not stay half installed: every later command
        // would call through a null pointer.
        ::dlclose(handle);
        throw std::runtime_error(std::string(ASPILibraryFile) + " lacks an ASPI entry point");
    }
    library = handle;
    supportInfo = info;
    sendCommand = send;
    layerName = ASPILayerName;
    loaded = true;
}

} // namespace

bool LoadASPILayer(bool useSPTIFirst) {
    if (!loaded && useSPTIFirst && SPTIScanDrives() > 0)
        InstallEmulation();
    // A drive the machine has but this user may not open: the virtual recorder in its place would
    // take a burn meant for that drive, write it to a file and call it done. No layer is loaded, and
    // the front ends name the drive with what to do (LockedDriveNodes).
    if (!loaded && !LockedDriveNodes().empty()) {
        rememberedSPTIFirst = useSPTIFirst;
        return false;
    }
    if (!loaded)
        LoadLayerLibrary();
    if (!loaded && SPTIScanDrives() > 0)
        InstallEmulation();
    if (loaded)
        (void)supportInfo();
    rememberedSPTIFirst = useSPTIFirst;
    return loaded;
}

void ReloadASPILayer() {
    if (layerName == SPTILayerName) {
        loaded = false;
        SPTICloseDrives();
    } else {
        UnloadASPIDll();
    }
    LoadASPILayer(rememberedSPTIFirst);
}

void UnloadASPIDll() {
    if (layerName == ASPILayerName) {
        if (library)
            ::dlclose(library);
        library = nullptr;
        sendCommand = nullptr;
        supportInfo = nullptr;
        layerName.clear();
    }
    loaded = false;
}

void ShutdownASPILayer() {
    UnloadASPIDll();
    SPTICloseDrives();
    sendCommand = nullptr;
    supportInfo = nullptr;
    layerName.clear();
}

bool GetASPIInitialized() {
    return loaded;
}

std::string ActiveLayerName() {
    return layerName;
}

std::uint32_t SendASPI32Command(void* srb) {
    if (!loaded || !sendCommand)
        return SS_ILLEGAL_MODE;
    return sendCommand(srb);
}

std::uint32_t GetASPI32SupportInfo() {
    if (!loaded || !supportInfo)
        return static_cast<std::uint32_t>(SS_NO_ADAPTERS) << 8;
    return supportInfo();
}

void SetProgramFolder(const std::string& folder) {
    programFolder = folder;
}

std::string ProgramFolder() {
    if (!programFolder.empty())
        return programFolder;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string HelperFile(const std::string& name) {
    const std::filesystem::path folder(ProgramFolder());
    std::error_code ec;
    const std::filesystem::path beside = folder / name;
    if (std::filesystem::exists(beside, ec))
        return beside.string();
    const std::filesystem::path installed = (folder / VEMOR_HELPER_FOLDER / name).lexically_normal();
    if (std::filesystem::exists(installed, ec))
        return installed.string();
    return beside.string();
}

void UseASPIEntryPoints(SendASPI32CommandFn send, GetASPI32SupportInfoFn info, const std::string& name) {
    ShutdownASPILayer();
    sendCommand = send;
    supportInfo = info;
    layerName = name;
    loaded = true;
}

} // namespace vemor
