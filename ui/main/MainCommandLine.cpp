// The command line, taken by the first show of the main window: switches, then the files and
// folders to burn.

#include "model/Transfer.h"
#include "ui/main/CommandLine.h"
#include "ui/main/Main.h"

#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>

namespace vemor {

namespace {

// Scans of command-line folders run before the window has anything to show.
class TCommandLineScan : public TScanCallbacks {
public:
    explicit TCommandLineScan(TMainForm& form) : m_form(form) {}
    bool Cancelled() override { return m_form.Cancelled; }

private:
    TMainForm& m_form;
};

void Complain(const char* what, const QString& argument) {
    std::fprintf(stderr, "vemor: %s: %s\n", what, argument.toLocal8Bit().constData());
}

void AddArgumentPath(TFolder& root, const QString& argument, TScanCallbacks& scan, const TScanRules& rules) {
    const std::string path = QFileInfo(argument).absoluteFilePath().toStdString();
    // A name given twice, or a pipe, is listed with what the burn leaves out.
    std::vector<std::string> special;
    if (!AddNamedPaths(root, {path}, false, special, scan, rules).empty())
        Complain("cannot be read", argument);
    for (const std::string& file : special)
        root.LeftOut.push_back({file, TLeftOutKind::SpecialFile, {}});
}

} // namespace

bool TMainForm::SelectDriveLetter(const QString& letter) {
    HoldDiscReads();
    const bool selected = m_burner.SelectDeviceByLetter(letter.at(0).toLatin1());
    if (!selected)
        Complain("no drive with this letter", letter);
    ReleaseDiscReads();
    return selected;
}

void TMainForm::ShowUsage() {
    QMessageBox box(QMessageBox::Information, windowTitle(), UsageLines().join(QLatin1Char('\n')),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("UsageBox"));
    box.exec();
}

void TMainForm::ProcessCommandLine(bool& burnStarted) {
    burnStarted = false;
    bool driveRefused = false;
    TCommandLineScan scan(*this);
    // Links from one folder into another one given count as inside the folders added.
    TScanRules rules;
    bool badDrive = false, paths = false;
    for (const QString& argument : m_arguments) {
        const TArgument arg = ClassifyArgument(argument);
        if (arg.kind == TArgumentKind::Folder)
            rules.Roots.push_back(QFileInfo(arg.value).absoluteFilePath().toStdString());
        if (arg.kind == TArgumentKind::BadDrive)
            Complain("a drive switch names one drive letter, joined to it as in -dV", argument);
        badDrive = badDrive || arg.kind == TArgumentKind::BadDrive;
        paths = paths || arg.kind == TArgumentKind::Folder || arg.kind == TArgumentKind::File ||
                arg.kind == TArgumentKind::Missing;
    }
    // Files meant for a drive the switch does not name clearly: nothing is read, no drive touched.
    if (badDrive && paths) {
        std::fprintf(stderr, "vemor: nothing was burned\n");
        burnStarted = true;
        m_exitCode = 1;
        close();
        return;
    }
    for (const QString& argument : m_arguments) {
        const TArgument arg = ClassifyArgument(argument);
        switch (arg.kind) {
        case TArgumentKind::Usage:
            ShowUsage();
            m_root.Clear();
            return;
        case TArgumentKind::VolumeLabel:
            m_burner.IdVolume = arg.value.toStdString();
            break;
        case TArgumentKind::Drive:
            driveRefused = !SelectDriveLetter(arg.value) || driveRefused;
            break;
        case TArgumentKind::Folder:
        case TArgumentKind::File:
            AddArgumentPath(m_root, arg.value, scan, rules);
            break;
        case TArgumentKind::Missing:
            Complain("no such file or folder", argument);
            break;
        case TArgumentKind::Unknown:
            Complain("unknown switch", argument);
            break;
        case TArgumentKind::BadDrive:
            break;
        }
    }
    if (m_root.Count() == 0)
        return;
    // The files were meant for another drive: the selected one, perhaps with a rewritable disc
    // that the burn would erase, is not touched.
    if (driveRefused) {
        std::fprintf(stderr, "vemor: nothing was burned\n");
        burnStarted = true;
        m_exitCode = 1;
        close();
        return;
    }
    m_data.FormatCD = true;
    m_data.CommandLineBurn = true;
    TransferToBurner(m_burner, "\\", m_root, scan);
    if (m_burner.FileCount() > 0 && !Cancelled && CommandLineWrite) {
        burnStarted = true;
        m_exitCode = CommandLineWrite(*this);
        close();
        return;
    }
    // Nothing was burned: a write the user starts later is an ordinary one.
    m_data.FormatCD = false;
    m_data.CommandLineBurn = false;
}

} // namespace vemor
