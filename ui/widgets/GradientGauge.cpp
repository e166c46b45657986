/*
 * Paints a framed bar whose part from the left edge up to the value is filled with a StartColor to
 * EndColor gradient. With ShowThumb it also draws a triangle at the end of the fill, which the
 * left mouse button moves. Presses and drags map the x position to a value through ValueAt and
 * pass it to SetValue, which clamps it, repaints, announces the change and emits Change.
 */
#include "ui/widgets/GradientGauge.h"

#include "ui/widgets/Accessible.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace vemor {

namespace {

constexpr int ThumbHalfWidth = 4;

} // namespace

TGradientGauge::TGradientGauge(QWidget* parent) : QWidget(parent) {
    InstallOwnAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TGradientGauge::SetValue(int value) {
    value = std::clamp(value, m_min, m_max);
    if (value == m_value)
        return;
    m_value = value;
    update();
    AnnounceValueChange(this, m_value);
    emit Change(m_value);
}

void TGradientGauge::SetRange(int min, int max) {
    m_min = min;
    m_max = std::max(min, max);
    // Re-clamps the current value into the new range, emitting Change if it moves; the explicit
    // update repaints when it does not.
    SetValue(m_value);
    update();
}

QRect TGradientGauge::BarRect() const {
    // The thumb's half width stays free on both sides, so that it can reach both ends.
    const int inset = ShowThumb ? ThumbHalfWidth : 0;
    // The extra pixel taken off the right and bottom keeps the one-pixel outline that drawRect
    // adds inside the widget.
    return rect().adjusted(inset, 0, -inset - 1, -1);
}

int TGradientGauge::ValueAt(int x) const {
    const QRect bar = BarRect();
    if (bar.width() <= 0 || m_max == m_min)
        return m_min;
    const double share = std::clamp(double(x - bar.left()) / bar.width(), 0.0, 1.0);
    // Example: a bar starting at 4 with width 142, a range of 0 to 100 and x = 75 give share
    // 71/142 = 0.5 and value 50.
    return m_min + static_cast<int>(std::lround(share * (m_max - m_min)));
}

void TGradientGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect bar = BarRect();
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(isEnabled() ? palette().color(QPalette::Base) : palette().color(QPalette::Window));
    p.drawRect(bar);
    const int span = m_max - m_min;
    const int fill =
        span > 0 ? static_cast<int>(std::lround(double(m_value - m_min) / span * bar.width())) : 0;
    if (fill > 0) {
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        gradient.setColorAt(0, StartColor);
        gradient.setColorAt(1, EndColor);
        // Inset by one pixel at the left and top so the outline stays visible.
        p.fillRect(QRect(bar.left() + 1, bar.top() + 1, fill - 1, bar.height() - 1), gradient);
    }
    if (ShowThumb && isEnabled()) {
        const int x = bar.left() + fill;
        const QPolygon thumb({QPoint(x - ThumbHalfWidth, bar.bottom()),
                              QPoint(x + ThumbHalfWidth, bar.bottom()),
                              QPoint(x, bar.top() + bar.height() / 3)});
        p.setPen(palette().color(QPalette::Dark));
        p.setBrush(palette().color(QPalette::Button));
        p.drawPolygon(thumb);
    }
}

void TGradientGauge::mousePressEvent(QMouseEvent* event) {
    if (ShowThumb && event->button() == Qt::LeftButton)
        SetValue(ValueAt(event->position().toPoint().x()));
}

void TGradientGauge::mouseMoveEvent(QMouseEvent* event) {
    if (ShowThumb && (event->buttons() & Qt::LeftButton))
        SetValue(ValueAt(event->position().toPoint().x()));
}

} // namespace vemor
