#pragma once
// The write windows against the virtual recorder: one recorder in a folder of the test's own,
// reached through the program folder's libwnaspi32.so, a data module on it, and the helpers that
// answer the windows the way a user would.

#include "AppTestSupport.h"
#include "drive/ASPI.h"
#include "model/FileSearch.h"
#include "model/Folder.h"
#include "photo/AlbumCatalog.h"
#include "photo/PhotoDisc.h"
#include "tests/OpticalDrive.h"
#include "tests/Tools.h"
#include "tests/isowriter/TestFiles.h"
#include "ui/base/DataModule.h"
#include "vdrive/Config.h"
#include "vdrive/Medium.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vemor::test {

namespace vd = vemor::vdrive;
namespace fs = std::filesystem;

// Runs `action` once `ready` holds, polled on the event loop; the poll runs inside any modal loop.
inline void When(std::function<bool()> ready, std::function<void()> action) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, action] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// Answers the question Erase asks before it destroys a disc's contents with `button` ("Yes" or
// "No"), keeping its text when `text` is given.
inline void AnswerEraseQuestion(const char* button = "Yes", QString* text = nullptr) {
    auto question = [] {
        QWidget* w = QApplication::activeModalWidget();
        QLabel* label = w ? w->findChild<QLabel*>(QStringLiteral("Message")) : nullptr;
        return label && label->text().contains(QStringLiteral("cannot be undone")) ? w : nullptr;
    };
    When([question] { return question() != nullptr; },
         [question, button, text] {
             QWidget* w = question();
             if (text)
                 *text = w->findChild<QLabel*>(QStringLiteral("Message"))->text();
             if (auto* b = w->findChild<QAbstractButton*>(QString::fromUtf8(button)))
                 b->click();
         });
}

// The modal window on top when it is the one named `name` ("" for any).
inline QWidget* ModalNamed(const QString& name) {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || (!name.isEmpty() && w->objectName() != name))
        return nullptr;
    return w;
}

// Runs `action` on the modal window `name` once it is shown.
inline void WhenModal(const QString& name, std::function<void(QWidget*)> action) {
    When([name] { return ModalNamed(name) != nullptr; }, [name, action] { action(ModalNamed(name)); });
}

// The text of the plain message box once it is shown, which is then closed with OK.
inline void AnswerPlainMessage(std::string& text) {
    WhenModal(QStringLiteral("plainMessage"), [&text](QWidget* w) {
        text = static_cast<QMessageBox*>(w)->text().toStdString();
        static_cast<QMessageBox*>(w)->accept();
    });
}

template <typename T>
T* Child(QWidget* w, const char* name) {
    T* child = w ? w->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    EXPECT_NE(child, nullptr) << name;
    return child;
}

inline void Click(QWidget* w, const char* name) {
    if (auto* b = Child<QAbstractButton>(w, name))
        b->click();
}

// The first visible top-level window named `name`.
inline QWidget* TopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The text of the plain message box, closed with OK, and whether the write window was open when
// the message came.
inline void AnswerPlainMessage(std::string& text, bool& writeWindowShown) {
    WhenModal(QStringLiteral("plainMessage"), [&text, &writeWindowShown](QWidget* w) {
        writeWindowShown = TopLevel(QStringLiteral("WriteCDForm")) != nullptr;
        text = static_cast<QMessageBox*>(w)->text().toStdString();
        static_cast<QMessageBox*>(w)->accept();
    });
}

// The operation codes the recorder received, in order, through the layer's entry point.
struct Wire {
    std::mutex lock;
    SendASPI32CommandFn send = nullptr;
    std::vector<std::uint8_t> opcodes;

    std::vector<std::uint8_t> Opcodes() {
        std::lock_guard<std::mutex> g(lock);
        return opcodes;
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
        std::lock_guard<std::mutex> g(wire.lock);
        wire.opcodes.push_back(exec->CDBByte[0]);
    }
    return wire.send(srb);
}

class WriteUiFixture : public ::testing::Test {
public:
    VirtualRecorderOnly onlyRecorder; // first in, last out
    TempDir dir;
    ScopedEnv vdriveDir{"VEMOR_VDRIVE_DIR", dir / "vd"};
    ScopedEnv dataHome{"XDG_DATA_HOME", dir / "data"};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", dir / "cache"};
    ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", dir / "run"};
    std::string bin;
    void* layer = nullptr;
    std::unique_ptr<TdmData> dm;
    TFolder root;

    void SetUp() override {
        const char* b = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(b, nullptr) << "the test runs from ctest, which names the program folder";
        bin = b;
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        SetProgramFolder(bin);
        ResetOptions();
    }
    void TearDown() override { Close(); }

    // The stored options of earlier tests are gone.
    static void ResetOptions() {
        QFile::remove(QString::fromStdString(std::getenv("XDG_CONFIG_HOME")) + "/Dravelin.ini");
    }

    void Close() {
        dm.reset();
        ShutdownASPILayer();
        if (layer)
            ::dlclose(layer);
        layer = nullptr;
    }

    // `disc` in each of `drives`, its tray closed.
    void Place(const vd::Medium& disc, const std::vector<vd::DriveConfig>& drives) {
        std::string error;
        ASSERT_TRUE(vd::SaveConfig(dir / "vd", drives, error)) << error;
        for (const vd::DriveConfig& d : drives) {
            vd::DiscStore store(dir / ("vd/" + d.name));
            fs::create_directories(store.Folder());
            store.Wipe();
            store.SetTrayOpen(false);
            ASSERT_TRUE(store.Save(disc, error)) << error;
        }
    }
    static vd::DriveConfig QuickDrive(const vd::FaultConfig& faults = {},
                                      const std::string& name = "vdrive0") {
        vd::DriveConfig drive;
        drive.name = name;
        drive.faults = faults;
        drive.blankMinimalMs = 100;
        drive.blankFullMs = 300;
        drive.formatMs = 100;
        drive.immedBusyMs = 50;
        return drive;
    }

    // A disc an earlier burn wrote and closed: one closed session holding one data track.
    static vd::Medium ClosedDisc(vd::MediumKind kind) {
        vd::Medium m = vd::Medium::Blank(kind, 0);
        vd::TrackRec track;
        track.number = 1;
        track.session = 1;
        track.recorded = 1000;
        track.closed = true;
        m.tracks.push_back(track);
        m.sessions.push_back({1, true, track.End(), 0});
        m.finalized = true;
        return m;
    }

    // A recorder holding a blank `kind` disc and a data module on it.
    void Open(vd::MediumKind kind, const vd::FaultConfig& faults = {}, std::int32_t capacity = 0) {
        Close();
        Place(vd::Medium::Blank(kind, capacity), {QuickDrive(faults)});
        Attach();
    }

    void Attach() {
        Close();
        layer = ::dlopen((bin + "/libwnaspi32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(layer, nullptr) << ::dlerror();
        auto send = reinterpret_cast<SendASPI32CommandFn>(::dlsym(layer, "SendASPI32Command"));
        auto info = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(layer, "GetASPI32SupportInfo"));
        ASSERT_TRUE(send && info);
        TheWire().send = send;
        {
            std::lock_guard<std::mutex> g(TheWire().lock);
            TheWire().opcodes.clear();
        }
        UseASPIEntryPoints(RecordingSend, info, ASPILayerName);
        dm = std::make_unique<TdmData>();
        // The drive's waits pass quickly; the recorder itself keeps nobody waiting long.
        auto quick = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); };
        dm->zel.SleepMs = quick;
        dm->Cue.SleepMs = quick;
        dm->zel.WritePostGap = false;
        dm->zel.IdVolume = "Burned";
        dm->zel.DateCreation = dm->zel.DateModification = NowDateTime();
        ASSERT_FALSE(dm->zel.DeviceList.empty());
        dm->zel.SelectDevice(dm->zel.DeviceList.front());
        dm->zel.ClearImage(65535, 8191);
        root.Clear();
    }

    // A source file under src/, added to the compilation's root.
    std::string AddFile(const std::string& rel, const std::string& content) {
        const std::string path = dir.write("src/" + rel, content);
        const auto rec = FindFile(path);
        EXPECT_TRUE(rec.has_value()) << path;
        if (rec)
            root.AddSourceFile(path, *rec);
        return path;
    }
    // A folder of sources, added with its content.
    void AddFolder(const std::string& rel) {
        const auto rec = FindFile(dir / ("src/" + rel));
        ASSERT_TRUE(rec.has_value());
        TScanCallbacks quiet;
        root.AddSourceDir(dir / ("src/" + rel), *rec, quiet);
    }

    vd::Medium Disc(const std::string& name = "vdrive0") {
        std::string error;
        auto m = vd::DiscStore(dir / ("vd/" + name)).Load(error);
        EXPECT_TRUE(m) << error;
        return m ? *m : vd::Medium{};
    }
    bool TrayOpen(const std::string& name = "vdrive0") {
        return vd::DiscStore(dir / ("vd/" + name)).TrayOpen();
    }

    // One of the build's programs run to its end on the test's recorder, with its standard
    // output, its standard error and its exit status (-1 when it did not exit).
    struct ProgramRun {
        int status = -1;
        std::string out, err;
    };
    ProgramRun RunProgram(const std::string& program, const std::string& args) {
        return RunCommand(Q(bin + "/" + program) + " " + args);
    }
    // `command` as a shell runs it; its standard error goes to ErrFile() as it runs.
    ProgramRun RunCommand(const std::string& command) {
        const std::string out = dir / "program.out";
        const Output o =
            Shell("(timeout -s KILL 300 " + command + " </dev/null >" + Q(out) + " 2>" + Q(ErrFile()) + ")");
        return {WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1, ReadFile(out), ReadFile(ErrFile())};
    }
    std::string ErrFile() { return dir / "program.err"; }
    // The first sector of `name` (a primary-tree name such as "BIG.BIN") on the disc.
    std::int32_t ExtentOnDisc(const std::string& name) {
        const Output list = Shell("isoinfo -l -i " + Q(Exported()));
        std::smatch m;
        const std::regex entry(R"(\[\s*([0-9]+)\s+[0-9]+\]\s+)" + name + ";1");
        EXPECT_TRUE(std::regex_search(list.text, m, entry)) << list.text;
        return m.empty() ? 0 : std::stoi(m[1]);
    }

    // The disc's data blocks at their LBAs, as vemor-vdisc exports them.
    std::string Exported() {
        const std::string out = dir / "export.iso";
        const Output o = Shell(Q(bin + "/vemor-vdisc") + " export-image vdrive0 " + Q(out));
        EXPECT_EQ(o.status, 0) << o.text;
        return out;
    }
    // What xorriso extracts from the disc.
    // `session` names the start of the session to read (-1: the last one).
    std::map<std::string, std::string> ReadBackWithXorriso(const std::string& as, std::int32_t session = -1) {
        const std::string iso = Exported();
        const std::string out = dir / as;
        fs::remove_all(out);
        const std::string load = session < 0 ? "" : " -load sbsector " + std::to_string(session);
        const Output o = Shell("xorriso -indev " + Q(iso) + load + " -osirrox on -extract / " + Q(out));
        EXPECT_EQ(o.status, 0) << o.text;
        return fs::exists(out) ? FilesBelow(out) : std::map<std::string, std::string>{};
    }
    // The albums listed by the database attached to the viewer that ReadBackWithXorriso(`as`)
    // extracted from a photo disc.
    std::vector<AlbumInfo> AlbumsOfTheViewer(const std::string& as) {
        auto attached = ReadAttachedDatabase(dir / (as + "/" + ViewerFileName));
        EXPECT_TRUE(attached.has_value()) << "the viewer carries its database";
        if (!attached)
            return {};
        std::string error;
        auto catalog = AlbumCatalog::OpenBytes(*attached, error);
        EXPECT_TRUE(catalog) << error;
        if (!catalog)
            return {};
        auto albums = catalog->Albums(error);
        EXPECT_TRUE(error.empty()) << error;
        return albums;
    }
};

} // namespace vemor::test
