/*
 * Shows a new value and announces it only when the text differs, so repeating the same figure
 * stays silent.
 */
#include "ui/widgets/ValueLabel.h"

#include "ui/widgets/Accessible.h"

namespace vemor {

TValueLabel::TValueLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    InstallOwnAccessibility();
}

void TValueLabel::SetValueText(const QString& text) {
    if (text == this->text())
        return;
    setText(text);
    AnnounceTextChange(this);
}

} // namespace vemor
