/*
 * Lays out and runs the program's modal message dialog by hand. CreateMessageDialog places an
 * icon, the wrapped text, an optional check box and a centred row of buttons, sized in dialog
 * units taken from the dialog font, then picks the default and cancel buttons by preference and
 * centres the form on the primary screen. MessageDlg adds the help context, runs the form modally
 * and reads the check box back. The check box and the help context are asked for through
 * file-level globals set before the call, and MessageDlg always clears the check box request
 * afterwards.
 */
#include "ui/base/Msg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <vector>

namespace vemor {

namespace {

// `name` becomes the button's object name, looked up when the default and cancel buttons are
// chosen; `result` becomes its "modalResult" property and the value done() ends the dialog with;
// kButtons is indexed by the TMsgDlgBtn value itself.
struct ButtonInfo {
    const char* name;
    const char* caption;
    int result;
};

// In the order of TMsgDlgBtn.
const std::array<ButtonInfo, 11> kButtons = {{
    {"Yes", "&Yes", mrYes},
    {"No", "&No", mrNo},
    {"OK", "&OK", mrOk},
    {"Cancel", "&Cancel", mrCancel},
    {"Abort", "&Abort", mrAbort},
    {"Retry", "&Retry", mrRetry},
    {"Ignore", "C&ontinue", mrIgnore},
    {"All", "&All", mrAll},
    {"NoToAll", "Not for all", mrNoToAll},
    {"YesToAll", "Yes for &all", mrYesToAll},
    {"Help", "&Help", mrNone},
}};

const QString kCheckBoxCaption = QStringLiteral("Don't dispaly this message in the future.");

// The per-call requests of the next dialog, and what the last one reported. Main thread only.
bool g_checkBoxRequested = false;
// True until a dialog with a check box has run, so MessageCheckBoxUnchecked reports true before
// any such dialog.
bool g_checkBoxUnchecked = true;
int g_helpContext = 0;

// a*b/c rounded to the nearest integer in 64-bit arithmetic: MulDiv(10, 15, 8) = (300 + 8) / 16 =
// 19, where 150/8 is 18.75.
int MulDiv(int a, int b, int c) {
    return static_cast<int>((static_cast<long long>(a) * b * 2 + c) / (2 * c));
}

// Sizes in dialog units of the dialog's font.
struct Metrics {
    int hMargin, vMargin, hSpacing, vSpacing, buttonWidth, buttonHeight, buttonSpacing, charWidth;
};

// x is the average width of the 52 letters and y the line height; a horizontal unit is x/4 and a
// vertical one y/8, so with x = 7 the margin is MulDiv(8, 7, 4) = 14 and a button is MulDiv(50, 7,
// 4) = 88 wide.
Metrics MetricsOf(const QFont& font) {
    const QFontMetrics fm(font);
    const int x =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const int y = fm.height();
    return {MulDiv(8, x, 4),  MulDiv(8, y, 8),  MulDiv(24, x, 4), MulDiv(10, y, 8),
            MulDiv(50, x, 4), MulDiv(14, y, 8), MulDiv(12, x, 4), x};
}

QString CaptionOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QStringLiteral("Attention");
    case TMsgDlgType::mtError:
        return QStringLiteral("Error");
    case TMsgDlgType::mtInformation:
        return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation:
        return QStringLiteral("Warning");
    case TMsgDlgType::mtCustom:
        break;
    }
    // mtCustom breaks out of the switch and gets the application name as its caption.
    return QApplication::applicationName();
}

QStyle::StandardPixmap IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError:
        return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation:
        return QStyle::SP_MessageBoxInformation;
    default:
        return QStyle::SP_MessageBoxQuestion;
    }
}

} // namespace

TMessageForm::TMessageForm(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    // The toolkit's message-box font, so MetricsOf measures the same font the labels draw with.
    setFont(QApplication::font("QMessageBox"));
}

// Escape and the close button give the cancel button's result; without a cancel button the
// window's close still ends the dialog, as Cancel.
void TMessageForm::reject() {
    done(m_cancel ? m_cancel->property("modalResult").toInt() : int(mrCancel));
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    // Escape is swallowed when no cancel button exists, so only the window's close button ends
    // such a dialog; otherwise QDialog's own handling reaches reject().
    if (event->key() == Qt::Key_Escape && !m_cancel) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::unique_ptr<TMessageForm> CreateMessageDialog(const QString& text, TMsgDlgType type,
                                                  TMsgDlgButtons buttons) {
    auto form = std::make_unique<TMessageForm>(QApplication::activeWindow());
    const Metrics m = MetricsOf(form->font());
    const QRect screen = QApplication::primaryScreen()->geometry();

    const QRect textRect =
        QFontMetrics(form->font())
            .boundingRect(QRect(0, 0, screen.width() / 2, 0), Qt::TextWordWrap | Qt::TextExpandTabs, text);
    int textLeft = m.hMargin;
    int iconExtent = 0;
    if (type != TMsgDlgType::mtCustom) {
        auto* icon = new QLabel(form.get());
        icon->setObjectName(QStringLiteral("Image"));
        icon->setPixmap(form->style()->standardIcon(IconOf(type)).pixmap(32, 32));
        icon->setGeometry(m.hMargin, m.vMargin, 32, 32);
        iconExtent = 32 + m.hSpacing;
        textLeft += iconExtent;
    }
    const int textHeight = std::max(32, textRect.height());
    auto* label = new QLabel(text, form.get());
    label->setObjectName(QStringLiteral("Message"));
    label->setWordWrap(true);
    label->setGeometry(textLeft, m.vMargin, textRect.width(), textHeight);

    std::vector<TMsgDlgBtn> kinds;
    for (int i = 0; i < int(kButtons.size()); ++i)
        if (buttons.Contains(TMsgDlgBtn(i)))
            kinds.push_back(TMsgDlgBtn(i));
    const int buttonCount = int(kinds.size());
    // With 3 buttons of 88 and spacing MulDiv(12, 7, 4) = 21, the row is 264 + 42 = 306 wide.
    const int buttonRow = buttonCount * m.buttonWidth + std::max(0, buttonCount - 1) * m.buttonSpacing;

    int checkWidth = 0;
    if (g_checkBoxRequested) {
        form->m_checkBox = new QCheckBox(kCheckBoxCaption, form.get());
        form->m_checkBox->setObjectName(QStringLiteral("DontShow"));
        // Estimated from the caption's length plus one in average character widths, not measured.
        checkWidth = int(kCheckBoxCaption.size() + 1) * m.charWidth;
    }
    // The box starts at the horizontal spacing, not at the margin: the dialog is made wide enough
    // for the whole box to show with a margin after it.
    const int checkExtent = checkWidth > 0 ? m.hSpacing - m.hMargin + checkWidth : 0;
    const int clientWidth = std::max({iconExtent + textRect.width(), buttonRow, checkExtent}) + 2 * m.hMargin;
    int clientHeight = textHeight + m.buttonHeight + m.vSpacing + 2 * m.vMargin;
    int below = m.vMargin + textHeight + m.vSpacing;
    if (form->m_checkBox) {
        const int checkHeight = form->m_checkBox->sizeHint().height();
        form->m_checkBox->setGeometry(m.hSpacing, below, checkWidth, checkHeight);
        clientHeight += checkHeight + m.vSpacing;
        below += checkHeight + m.vSpacing;
    }

    // Buttons are centred below the text and, when present, the check box; `below` already
    // includes both.
    int x = (clientWidth - buttonRow) / 2;
    TMessageForm* dialog = form.get();
    for (TMsgDlgBtn kind : kinds) {
        const ButtonInfo& info = kButtons[std::size_t(kind)];
        auto* button = new QPushButton(QString::fromUtf8(info.caption), dialog);
        button->setObjectName(QString::fromUtf8(info.name));
        button->setProperty("modalResult", info.result);
        button->setGeometry(x, below, m.buttonWidth, m.buttonHeight);
        x += m.buttonWidth + m.buttonSpacing;
        // Help has no modal result: it leaves the dialog open.
        if (info.result != mrNone)
            QObject::connect(button, &QPushButton::clicked, dialog,
                             [dialog, result = info.result] { dialog->done(result); });
    }
    auto find = [dialog](const char* name) {
        return dialog->findChild<QPushButton*>(QString::fromUtf8(name));
    };
    // The default is the first present of OK, Yes, Retry, and the cancel button the first of
    // Cancel, No, OK: with OK alone, OK is both, and Escape yields mrOk.
    for (const char* name : {"OK", "Yes", "Retry"})
        if (!form->m_default)
            form->m_default = find(name);
    for (const char* name : {"Cancel", "No", "OK"})
        if (!form->m_cancel)
            form->m_cancel = find(name);
    if (form->m_default) {
        form->m_default->setDefault(true);
        form->m_default->setFocus();
    }

    form->setWindowTitle(CaptionOf(type));
    form->setFixedSize(clientWidth, clientHeight);
    form->move(screen.center() - QPoint(clientWidth / 2, clientHeight / 2));
    return form;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    auto form = CreateMessageDialog(text, type, buttons);
    form->SetHelpContext(g_helpContext);
    const int result = form->exec();
    // The form has its check box here because the same flag was set when CreateMessageDialog built
    // it.
    if (g_checkBoxRequested)
        g_checkBoxUnchecked = !form->CheckBox()->isChecked();
    g_checkBoxRequested = false;
    return result;
}

int ShowErrorMessage(const QString& text) {
    return MessageDlg(text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
}

void RequestMessageCheckBox() {
    g_checkBoxRequested = true;
}

bool MessageCheckBoxUnchecked() {
    return g_checkBoxUnchecked;
}

void SetMessageHelpContext(int context) {
    g_helpContext = context;
}

} // namespace vemor
