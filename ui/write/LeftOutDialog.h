#pragma once
// The list of what a write leaves out of the disc or shows under another name, put to the user
// before anything is written: "Write anyway" or "Cancel".

#include <QDialog>

class QLabel;
class QListWidget;

namespace vemor {

struct TLeftOutSummary;

class TLeftOutForm : public QDialog {
    Q_OBJECT
public:
    TLeftOutForm(const TLeftOutSummary& leftOut, QWidget* parent);

private:
    QLabel* lbInfo_;
    QListWidget* lbEntries_;
};

// The dialog's question, about what the list holds: entries left out, renamed, or both.
QString LeftOutQuestion(const TLeftOutSummary& leftOut);

// True when the user chose "Write anyway".
bool ConfirmLeftOut(const TLeftOutSummary& leftOut, QWidget* parent);

} // namespace vemor
