#pragma once
// A label that shows a figure (a time played, an elapsed or a remaining time) beside a caption. A
// screen reader reads its accessible name as the caption and its text as the value, where a plain
// label with a name would read the caption alone.

#include <QLabel>

namespace vemor {

class TValueLabel : public QLabel {
    Q_OBJECT
public:
    explicit TValueLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // Shows `text` and tells a listening screen reader that the value changed.
    void SetValueText(const QString& text);
};

} // namespace vemor
