#pragma once
// The boot image dialog of the "Bootable Disc" command: names the floppy or hard-disk image the
// next data disc boots from.

#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QPushButton;

namespace vemor {

class TZelBurner;

// Asks for a file to open; an empty text when none was chosen. Tests put their own in place;
// an empty chooser brings back the file dialog.
using TOpenFileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
void SetOpenFileChooser(TOpenFileChooser chooser);
// Asks the chooser in place for a file that matches `filter` (Qt's filter form).
QString ChooseOpenFile(QWidget* parent, const QString& filter);

class TBootSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit TBootSetupDlg(QWidget* parent);

    QString FileName() const;
    void SetFileName(const QString& name);
    void bnBrowseClick();

private:
    QLineEdit* edFile_;
    QPushButton* bnBrowse_;
};

// Runs the dialog for the data burner: Bootable := closed with OK, BootImage := the field's text
// (also when cancelled). Returns whether it closed with OK.
bool RunBootSetup(TZelBurner& burner, QWidget* parent);

} // namespace vemor
