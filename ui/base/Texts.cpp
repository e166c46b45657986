/*
 * Shows stored texts, whose line breaks are carriage returns, with newlines instead, in a message
 * box with only an OK button, titled with the application's name.
 */
#include "ui/base/Texts.h"

#include <QApplication>
#include <QMessageBox>

namespace vemor {

QString DisplayText(const std::string& text) {
    QString out = QString::fromStdString(text);
    out.replace(QChar('\r'), QChar('\n'));
    return out;
}

void ShowPlainMessage(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), DisplayText(text), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("plainMessage"));
    box.exec();
}

} // namespace vemor
