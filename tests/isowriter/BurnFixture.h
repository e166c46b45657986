#pragma once
// Data burns on the virtual recorder: one recorder in a folder of the test's own, reached through
// the program folder's libwnaspi32.so behind a thin wrapper that keeps every command block the
// drive received, and the tools that read back what was burned.

#include "TestFiles.h"
#include "drive/ASPI.h"
#include "drive/PassThrough.h"
#include "isowriter/CDBC.h"
#include "tests/OpticalDrive.h"
#include "vdrive/Config.h"
#include "vdrive/Medium.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vemor::test {

namespace vd = vemor::vdrive;
namespace fs = std::filesystem;

// What went to the drive through the layer.
struct Wire {
    std::mutex lock;
    SendASPI32CommandFn send = nullptr;
    std::vector<std::array<std::uint8_t, 12>> commands;

    std::vector<std::array<std::uint8_t, 12>> Commands() {
        std::lock_guard<std::mutex> g(lock);
        return commands;
    }
    // The commands with operation code `opcode`.
    std::vector<std::array<std::uint8_t, 12>> Only(std::uint8_t opcode) {
        std::vector<std::array<std::uint8_t, 12>> out;
        for (const auto& c : Commands())
            if (c[0] == opcode)
                out.push_back(c);
        return out;
    }
};

inline Wire& TheWire() {
    static Wire wire;
    return wire;
}

inline std::uint32_t RecordingSend(void* srb) {
    auto* exec = static_cast<SRB_ExecSCSICmd*>(srb);
    Wire& wire = TheWire();
    if (exec->SRB_Cmd == SC_EXEC_SCSI_CMD) {
        std::array<std::uint8_t, 12> cdb{};
        std::copy_n(exec->CDBByte, cdb.size(), cdb.begin());
        std::lock_guard<std::mutex> g(wire.lock);
        wire.commands.push_back(cdb);
    }
    return wire.send(srb);
}

class BurnFixture : public ::testing::Test {
public:
    VirtualRecorderOnly onlyRecorder; // first in, last out
    TempDir dir;
    ScopedEnv vdriveDir{"VEMOR_VDRIVE_DIR", dir / "vd"};
    std::string bin;
    void* layer = nullptr;
    std::unique_ptr<TZelBurner> zel;

    std::mutex doneLock;
    std::vector<std::string> done; // every OnWriteDone, in order
    std::vector<std::string> debug;
    int finalizing = 0;

    void SetUp() override {
        const char* b = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(b, nullptr) << "the test runs from ctest, which names the program folder";
        bin = b;
    }
    void TearDown() override { Close(); }

    void Close() {
        zel.reset();
        ShutdownASPILayer();
        if (layer)
            ::dlclose(layer);
        layer = nullptr;
    }

    // One recorder holding `disc`, reached through the recording wrapper, and a burner on it.
    void Open(const vd::Medium& disc, const vd::DriveConfig& drive = {}) {
        Close();
        Place(disc, drive);
        Attach();
    }
    void Open(vd::MediumKind kind, const vd::FaultConfig& faults = {}) {
        Close();
        Place(kind, faults);
        Attach();
    }

    // The recorder's configuration and its disc, for this process or for a program run.
    void Place(const vd::Medium& disc, const vd::DriveConfig& drive) {
        std::string error;
        ASSERT_TRUE(vd::SaveConfig(dir / "vd", {drive}, error)) << error;
        vd::DiscStore store(dir / ("vd/" + drive.name));
        fs::create_directories(store.Folder());
        store.Wipe();
        ASSERT_TRUE(store.Save(disc, error)) << error;
    }
    // A DVD+RW holding `image` (cut at `capacity` blocks when that is smaller), as a disc written
    // in place by another program.
    void PlaceOnDvdPlusRw(const std::string& image, std::int32_t capacity = 0) {
        vd::Medium m = vd::Medium::Blank(vd::MediumKind::DVDPlusRW, capacity);
        m.formatted = true;
        const std::string bytes = ReadFile(image);
        m.randomExtent = std::min(static_cast<std::int32_t>(bytes.size() / 2048), m.capacity);
        vd::DriveConfig drive;
        drive.formatMs = 100;
        Place(m, drive);
        ASSERT_TRUE(vd::DiscStore(dir / "vd/vdrive0")
                        .WriteSectors(m, 0, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<std::size_t>(m.randomExtent) * 2048));
    }

    void Place(vd::MediumKind kind, const vd::FaultConfig& faults = {}, std::int32_t capacity = 0) {
        vd::DriveConfig drive;
        drive.faults = faults;
        drive.blankMinimalMs = 100;
        drive.formatMs = 100;
        Place(vd::Medium::Blank(kind, capacity), drive);
    }

    // A burner on the recorder that is configured already (its disc stays as it is).
    void Attach() {
        Close();
        layer = ::dlopen((bin + "/libwnaspi32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(layer, nullptr) << ::dlerror();
        TheWire().send = reinterpret_cast<SendASPI32CommandFn>(::dlsym(layer, "SendASPI32Command"));
        auto info = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(layer, "GetASPI32SupportInfo"));
        ASSERT_TRUE(TheWire().send && info);
        UseASPIEntryPoints(RecordingSend, info, ASPILayerName);
        {
            std::lock_guard<std::mutex> g(TheWire().lock);
            TheWire().commands.clear();
        }

        zel = std::make_unique<TZelBurner>();
        // The drive's waits pass quickly; the recorder itself keeps nobody waiting long.
        zel->SleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); };
        zel->WritePostGap = false;
        zel->PerformOPC = true;
        zel->IdVolume = "Burned";
        zel->DateCreation = zel->DateModification = NowDateTime();
        zel->OnWriteDone = [this](void* sender, const std::string& error) {
            EXPECT_EQ(sender, zel.get());
            std::lock_guard<std::mutex> g(doneLock);
            done.push_back(error);
        };
        zel->OnFinalizingTrack = [this](void*) {
            std::lock_guard<std::mutex> g(doneLock);
            ++finalizing;
        };
        zel->OnDebugMessage = [this](void*, const std::string& msg, std::uint8_t type) {
            std::lock_guard<std::mutex> g(doneLock);
            debug.push_back(std::to_string(type) + msg);
        };
        ASSERT_FALSE(zel->DeviceList.empty());
        zel->SelectDevice(zel->DeviceList.front());
        ASSERT_NE(zel->HostAdapter, NoAddress);
        zel->ClearImage(65535, 8191);
        std::lock_guard<std::mutex> g(doneLock);
        done.clear();
        debug.clear();
        finalizing = 0;
    }

    // Puts a file under the source folder and into the image at the same relative place.
    std::string Add(const std::string& rel, const std::string& content) {
        const std::string path = dir.write("src/" + rel, content);
        const fs::path p(rel);
        std::string imageDir = "\\" + p.parent_path().string();
        std::replace(imageDir.begin(), imageDir.end(), '/', '\\');
        EXPECT_NE(zel->ForceDirectory(imageDir), nullptr) << rel;
        EXPECT_EQ(zel->AddFile(imageDir, path, false), 1) << rel;
        expected[rel] = content;
        return path;
    }

    // Prepares and burns the image; every OnWriteDone raised.
    std::vector<std::string> Burn() {
        EXPECT_TRUE(zel->PrepareImage(false));
        const bool started = zel->BurnImage();
        zel->WaitForBurn();
        std::lock_guard<std::mutex> g(doneLock);
        EXPECT_EQ(done.size(), 1u) << "exactly one OnWriteDone (started: " << started << ")";
        return done;
    }

    vd::Medium Disc(const std::string& name = "vdrive0") {
        std::string error;
        auto m = vd::DiscStore(dir / ("vd/" + name)).Load(error);
        EXPECT_TRUE(m) << error;
        return m ? *m : vd::Medium{};
    }

    // The disc's data blocks at their LBAs, as vemor-vdisc exports them.
    std::string Exported() {
        const std::string out = dir / "export.iso";
        const Output o = Shell(Q(bin + "/vemor-vdisc") + " export-image vdrive0 " + Q(out));
        EXPECT_EQ(o.status, 0) << o.text;
        return out;
    }

    // What bsdtar extracts from an image equals the files added, byte for byte.
    void ExpectBsdtarReadsBack(const std::string& iso, const std::string& as = "bsdtar") {
        const std::string out = dir.mkdir(as);
        const Output o = Shell("bsdtar -x -f " + Q(iso) + " -C " + Q(out));
        ASSERT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(FilesBelow(out), expected);
    }

    std::map<std::string, std::string> expected;
};

} // namespace vemor::test
