/*
 * Draws a fixed-size disc with a centre hole whose fill colour is animated by Tick. Each call
 * moves the colour a sixteenth of the way toward the target shade, lands it on the target at the
 * sixteenth step and then turns toward the other shade.
 */
#include "ui/widgets/DiscShape.h"

#include <QPainter>
#include <cmath>

namespace vemor {

namespace {
constexpr int Steps = 16;
const QColor Shades[2] = {QColor(255, 238, 223), QColor(255, 205, 72)};
} // namespace

TDiscShape::TDiscShape(QWidget* parent) : QWidget(parent) {
    setFixedSize(77, 73);
    // Starts on the first shade, and NextTarget then aims at the second.
    current_ = {Shades[0].redF() * 255, Shades[0].greenF() * 255, Shades[0].blueF() * 255};
    targetIndex_ = 0;
    NextTarget();
}

void TDiscShape::NextTarget() {
    targetIndex_ = (targetIndex_ + 1) % 2;
    stepCounter_ = 0;
    const QColor& t = Shades[targetIndex_];
    target_ = {static_cast<double>(t.red()), static_cast<double>(t.green()), static_cast<double>(t.blue())};
    step_ = {(target_.r - current_.r) / Steps, (target_.g - current_.g) / Steps,
             (target_.b - current_.b) / Steps};
}

void TDiscShape::Tick() {
    ++stepCounter_;
    if (stepCounter_ > Steps) {
        current_ = target_;
        NextTarget();
    }
    // Landing exactly on the target keeps floating-point drift from piling up across the swings.
    if (stepCounter_ == Steps) {
        current_ = target_;
    } else {
        current_.r += step_.r;
        current_.g += step_.g;
        current_.b += step_.b;
    }
    update();
}

QColor TDiscShape::Fill() const {
    return QColor(static_cast<int>(std::lround(current_.r)), static_cast<int>(std::lround(current_.g)),
                  static_cast<int>(std::lround(current_.b)));
}

void TDiscShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 65-pixel disc is centred in the 77 by 73 widget, and an 11-pixel hole is painted over it
    // in the window colour.
    const QRect disc((width() - 65) / 2, (height() - 65) / 2, 65, 65);
    p.setBrush(Fill());
    p.drawEllipse(disc);
    p.setBrush(palette().window());
    p.drawEllipse(QRect(disc.center().x() - 5, disc.center().y() - 5, 11, 11));
}

} // namespace vemor
