#pragma once
// The main window on the virtual recorder: a recorder folder, a data folder and a settings file of
// the test's own, the program folder of the build (where the recorder's layer is), and helpers to
// put discs into the recorder with vemor-vdisc as a user would.

#include "AppTestSupport.h"
#include "drive/ASPI.h"
#include "tests/OpticalDrive.h"
#include "ui/base/Registry.h"
#include "ui/main/Main.h"
#include "ui/widgets/CDGauge.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace vemor::test {

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const QString& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = QString::fromLocal8Bit(old), m_had = true;
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    }
    ~EnvVar() {
        if (m_had)
            ::setenv(m_name, m_old.toLocal8Bit().constData(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    QString m_old;
    bool m_had = false;
};

// Answers the next modal dialog: `look` sees it, then it is closed.
inline void AnswerNextDialog(std::function<void(QWidget*)> look) {
    QTimer::singleShot(0, [look] {
        QWidget* dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }, 10000))
            return;
        look(dialog);
        dialog->close();
    });
}

class MainWindowFixture : public ::testing::Test {
protected:
    VirtualRecorderOnly onlyRecorder;
    QTemporaryDir dir;
    EnvVar vdrive{"VEMOR_VDRIVE_DIR", dir.path() + "/vd"};
    EnvVar data{"XDG_DATA_HOME", dir.path() + "/data"};
    EnvVar cache{"XDG_CACHE_HOME", dir.path() + "/cache"};
    EnvVar runtime{"XDG_RUNTIME_DIR", dir.path() + "/run"};
    QString bin;
    std::unique_ptr<TdmData> module;
    std::unique_ptr<TMainForm> form;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.path() + "/run");
        const char* b = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(b, nullptr) << "the test runs from ctest, which names the program folder";
        bin = QString::fromLocal8Bit(b);
        SetProgramFolder(bin.toStdString());
        ShutdownASPILayer();
        QFile::remove(TxRegistry::FileName());
    }
    void TearDown() override {
        CloseWindow();
        ShutdownASPILayer();
        SetProgramFolder("");
    }

    // A new run of the program: the data module, then the main window, shown with `arguments`.
    void OpenWindow(const QStringList& arguments = {}) {
        module = std::make_unique<TdmData>();
        form = std::make_unique<TMainForm>(*module);
        ASSERT_TRUE(form->ASPIInitialized());
        form->SetCommandLine(arguments);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void CloseWindow() {
        if (form)
            form->close();
        form.reset();
        module.reset();
    }

    int Run(const QString& program, const QString& args) {
        const QString command = "'" + bin + "/" + program + "' " + args + " >/dev/null 2>&1";
        const int rc = std::system(command.toLocal8Bit().constData());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    void Insert(const QString& type, const QString& more = {}) {
        Run("vemor-vdisc", "eject vdrive0");
        ASSERT_EQ(Run("vemor-vdisc", "insert vdrive0 " + type + " " + more), 0);
    }
    // A small data session, left open, on the disc in the recorder.
    void BurnSomething() {
        const QString file = dir.path() + "/burned.txt";
        std::ofstream(file.toStdString()) << "on the disc\n";
        ASSERT_EQ(Run("vemor-cli", "burn '" + file + "'"), 0);
    }

    QString StatusText() const { return form->findChild<QLabel*>("lbDiscStatus")->text(); }
    std::vector<std::int64_t> GaugeBounds() const {
        std::vector<std::int64_t> values;
        for (const TGaugeBoundItem& bound : form->Gauge()->Bounds())
            values.push_back(bound.Value);
        return values;
    }
    template <typename T>
    T* Child(const char* name) const {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

} // namespace vemor::test
