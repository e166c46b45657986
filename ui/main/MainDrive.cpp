// The drive box and the disc in the selected drive. The drive watcher (ui/base/DriveWatcher.h)
// polls the selected drive and reads its disc on a worker thread of its own; the window tells it
// which drive the burner has selected, asks it for reads on device messages, keeps it off the
// drive while a burn or an erase uses it, and shows what it reports.

#include "drive/DriveLists.h"
#include "drive/PassThrough.h"
#include "ui/base/DriveWatcher.h"
#include "ui/main/Main.h"

#include <QAction>
#include <QComboBox>
#include <QStandardItemModel>

namespace vemor {

void TMainForm::FillDriveBox() {
    std::vector<std::string> items;
    const int selected = vemor::FillDriveBox(m_burner, items, m_drives->currentIndex());
    QSignalBlocker block(m_drives);
    m_drives->clear();
    for (const std::string& item : items)
        m_drives->addItem(QString::fromStdString(item));
    // A drive this user may not open is listed after the others, greyed, with what to do.
    for (const TLockedDrive& locked : LockedDriveNodes()) {
        m_drives->addItem(QString::fromStdString(locked.Path + ": cannot be opened"));
        const int at = m_drives->count() - 1;
        m_drives->setItemData(at, QString::fromStdString(locked.Reason), Qt::ToolTipRole);
        if (auto* model = qobject_cast<QStandardItemModel*>(m_drives->model()))
            model->item(at)->setEnabled(false);
    }
    m_drives->setCurrentIndex(selected);
    m_drivesAction->setVisible(m_drives->count() > 1);
}

void TMainForm::cbDrivesChange(int index) {
    // The selection sends the new drive its identification commands through the burner; the
    // watcher has a device object of its own, so a read it is making of the old drive is no
    // obstacle. CDDeviceChange then points the watcher at the new drive.
    if (index >= 0 && static_cast<std::size_t>(index) < m_burner.DeviceList.size() &&
        m_burner.DeviceList[static_cast<std::size_t>(index)] != m_burner.DeviceID && !DriveBusy())
        m_burner.SelectDevice(m_burner.DeviceList[static_cast<std::size_t>(index)]);
    UpdateWriteState();
}

void TMainForm::CDDeviceChange(void* /*sender*/) {
    const std::string text = DriveDisplayText(m_burner.DeviceID);
    const int at = m_drives->findText(QString::fromStdString(text));
    if (at >= 0) {
        QSignalBlocker block(m_drives);
        m_drives->setCurrentIndex(at);
    }
    m_driveCapabilities = m_burner.Capabilities;
    AwaitDiscRead(m_watcher->Select(m_burner));
}

void TMainForm::DeviceMessage() {
    AwaitDiscRead(m_watcher->RequestRead());
}

void TMainForm::AwaitDiscRead(std::uint64_t request) {
    m_awaitedRead = request;
    m_reading = true;
}

void TMainForm::SetDriveInUse(bool inUse) {
    if (inUse == m_driveInUse)
        return;
    m_driveInUse = inUse;
    if (inUse)
        HoldDiscReads();
    else
        ReleaseDiscReads();
}

void TMainForm::HoldDiscReads() {
    m_watcher->Hold();
}

void TMainForm::ReleaseDiscReads() {
    // An erase that goes on after its dialog keeps the watcher off the drive through DriveBusy
    // until it ends; the reads asked for meanwhile follow then.
    m_watcher->Release();
}

void TMainForm::DiscInfoRead(const TDiscReport& report) {
    // Every read the watcher reports is news of the disc, also one it made for a poll; the window
    // stops waiting once the read it asked for last has been answered.
    if (report.Answers >= m_awaitedRead)
        m_reading = false;
    m_disc = report.Disc;
    m_discCapacity = report.Capacity;
    RefreshShellView(true);
    UpdateGaugeScale();
    RefreshDiscStatus();
    emit DiscInfoChanged();
}

} // namespace vemor
