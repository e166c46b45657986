#pragma once
// A horizontal bar that fills the part up to its value with a colour gradient and may show a
// triangular thumb the user drags. The music player's position bar; also suited to a buffer bar.

#include <QColor>
#include <QWidget>

namespace vemor {

class TGradientGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGradientGauge(QWidget* parent = nullptr);

    int Min() const { return m_min; }
    int Max() const { return m_max; }
    int Value() const { return m_value; }
    // Clamped to the range; emits Change when the value differs.
    void SetValue(int value);
    void SetRange(int min, int max);

    QColor StartColor{0x87, 0xCE, 0xEB}; // sky blue
    QColor EndColor{0x1E, 0x5A, 0xA0};
    bool ShowThumb = false;

    // The value a press or drag at horizontal position `x` gives.
    int ValueAt(int x) const;
    QSize sizeHint() const override { return {150, 12}; }

signals:
    // Every change of the value: by SetValue and by the user's drag.
    void Change(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRect BarRect() const;

    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
};

} // namespace vemor
