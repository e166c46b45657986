// The drive box and the disc in the selected drive. Linux sends the window no device messages,
// so the window asks the drive every two seconds with a short TEST UNIT READY and treats a change
// of its answer as one. Reading the disc record can take seconds on an empty or spinning-up drive:
// it runs on a worker thread and its result comes back to the window with a queued call.

#include "drive/DriveLists.h"
#include "ui/main/Main.h"

#include <QAction>
#include <QComboBox>
#include <QMetaObject>

namespace vemor {

namespace {
constexpr std::uint8_t UnitAttention = 0x06;
}

void TMainForm::FillDriveBox() {
    std::vector<std::string> items;
    const int selected = vemor::FillDriveBox(m_burner, items, m_drives->currentIndex());
    QSignalBlocker block(m_drives);
    m_drives->clear();
    for (const std::string& item : items)
        m_drives->addItem(QString::fromStdString(item));
    m_drives->setCurrentIndex(selected);
    m_drivesAction->setVisible(m_drives->count() > 1);
}

void TMainForm::cbDrivesChange(int index) {
    if (m_reading) {
        m_pendingDrive = index; // the drive is the reader's until its result is in
        return;
    }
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
    ReadDiscInfo();
}

void TMainForm::DeviceMessage() {
    ReadDiscInfo();
}

void TMainForm::PollDrive() {
    if (DriveBusy() || m_reading || m_burner.HostAdapter == NoAddress)
        return;
    const bool ready = m_burner.TestUnitReady(100);
    // A medium that was swapped between two polls shows as UNIT ATTENTION once.
    const bool swapped = !ready && m_burner.LastResult().Key() == UnitAttention;
    if (ready != m_lastPollReady || swapped) {
        m_lastPollReady = ready;
        DeviceMessage();
    }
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
    ++m_readHolds;
    if (m_reader.joinable())
        m_reader.join();
}

void TMainForm::ReleaseDiscReads() {
    if (--m_readHolds == 0 && m_readWanted) {
        m_readWanted = false;
        ReadDiscInfo();
    }
}

void TMainForm::ReadDiscInfo() {
    if (m_readHolds > 0) {
        m_readWanted = true;
        return;
    }
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    if (m_reader.joinable())
        m_reader.join();
    if (DriveBusy()) {
        m_readWanted = true; // after the burn or erase
        return;
    }
    if (m_burner.HostAdapter == NoAddress) {
        DiscInfoRead(TDisc{});
        return;
    }
    m_reading = true;
    m_reader = std::thread([this] {
        TDisc disc;
        m_burner.GetDiscInfo(disc);
        QMetaObject::invokeMethod(
            this, [this, disc] { DiscInfoRead(disc); }, Qt::QueuedConnection);
    });
}

void TMainForm::DiscInfoRead(const TDisc& disc) {
    m_reading = false;
    if (m_reader.joinable())
        m_reader.join();
    if (m_pendingDrive >= 0) {
        const int index = m_pendingDrive;
        m_pendingDrive = -1;
        cbDrivesChange(index); // reads again when it selects another drive
    }
    if (m_readAgain) {
        m_readAgain = false;
        ReadDiscInfo();
        return;
    }
    m_disc = disc;
    m_lastPollReady = disc.Ready;
    RefreshShellView(true);
    UpdateGaugeScale();
    RefreshDiscStatus();
    emit DiscInfoChanged();
}

} // namespace vemor
