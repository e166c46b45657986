#pragma once
// The application's message dialog: the toolkit's message box with the program's own captions and
// button texts, and an optional check box that lets the user silence a message in the future.

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class QCheckBox;
class QPushButton;

namespace vemor {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// In layout order.
enum class TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp
};

class TMsgDlgButtons {
public:
    TMsgDlgButtons() = default;
    TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
        for (TMsgDlgBtn b : buttons)
            m_bits |= Bit(b);
    }
    bool Contains(TMsgDlgBtn b) const { return (m_bits & Bit(b)) != 0; }

private:
    static std::uint16_t Bit(TMsgDlgBtn b) { return static_cast<std::uint16_t>(1u << static_cast<int>(b)); }
    std::uint16_t m_bits = 0;
};

// Modal results.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit TMessageForm(QWidget* owner);

    QPushButton* DefaultButton() const { return m_default; }
    QPushButton* CancelButton() const { return m_cancel; }
    QCheckBox* CheckBox() const { return m_checkBox; }
    int HelpContext() const { return m_helpContext; }
    void SetHelpContext(int context) { m_helpContext = context; }

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend std::unique_ptr<TMessageForm> CreateMessageDialog(const QString&, TMsgDlgType, TMsgDlgButtons);

    QPushButton* m_default = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_checkBox = nullptr;
    int m_helpContext = 0;
};

// The dialog, laid out and not yet shown.
std::unique_ptr<TMessageForm> CreateMessageDialog(const QString& text, TMsgDlgType type,
                                                  TMsgDlgButtons buttons);
// Shows the dialog modally and returns its modal result.
int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);
// An error with the OK button alone: how a failed shell execution is reported.
int ShowErrorMessage(const QString& text);

// Asks for the check box "Don't dispaly this message in the future." on the next dialog only.
void RequestMessageCheckBox();
// Whether the check box of the last dialog that had one was left unchecked.
bool MessageCheckBoxUnchecked();
// The help context the next dialogs carry (0: none).
void SetMessageHelpContext(int context);

} // namespace vemor
