#pragma once
// The LED display: one line of text drawn as a dot matrix in two colours, centred, with a one-off
// horizontal wrap-around scroll.

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace vemor {

class TSCLED : public QWidget {
    Q_OBJECT
public:
    explicit TSCLED(QWidget* parent = nullptr);

    QString Text() const { return m_text; }
    void SetText(const QString& text);

    QColor ForeColor{0x00, 0x80, 0x80}; // teal
    QColor BackColor;                   // the desktop's button highlight unless set
    int LEDSize = 1;                    // pixels per LED
    int LEDDistance = 0;                // pixels between LEDs

    int Columns() const;
    int Rows() const;
    // The lit LEDs of the display as it stands (scroll included): white pixels of a columns x rows image.
    QImage Matrix() const;

    // Scrolls the line once to the left, one column every 20 ms, around a period of the display's
    // width plus 50 blank columns, and stops where it started.
    void ScrollOnce();
    bool Scrolling() const { return m_timer.isActive(); }
    int ScrollOffset() const { return m_offset; }

    QSize sizeHint() const override { return {393, 13}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Step();
    QImage TextMatrix(int columns, int rows) const;

    QString m_text;
    QTimer m_timer;
    int m_offset = 0;
    int m_stepsLeft = 0;
};

} // namespace vemor
