/*
 * Renders the text into a grayscale image with one pixel per LED, then paints each pixel of 128 or
 * more as a ForeColor square on the back colour. ScrollOnce starts a timer whose Step advances a
 * column offset. Matrix applies that offset by reading the text image around a period of the width
 * plus a blank gap.
 */
#include "ui/widgets/SCLED.h"

#include "ui/widgets/Accessible.h"

#include <QPainter>
#include <algorithm>

namespace vemor {

namespace {

constexpr int ScrollInterval = 20; // ms per column
constexpr int ScrollGap = 50;      // blank columns after the display's width in one period

} // namespace

TSCLED::TSCLED(QWidget* parent) : QWidget(parent) {
    InstallOwnAccessibility();
    m_timer.setInterval(ScrollInterval);
    connect(&m_timer, &QTimer::timeout, this, &TSCLED::Step);
}

void TSCLED::SetText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    update();
    AnnounceTextChange(this);
}

int TSCLED::Columns() const {
    // One column per LED pitch, with at least one column; the inner max avoids dividing by zero
    // when size and distance are both 0.
    return std::max(1, width() / std::max(1, LEDSize + LEDDistance));
}

int TSCLED::Rows() const {
    return std::max(1, height() / std::max(1, LEDSize + LEDDistance));
}

QImage TSCLED::TextMatrix(int columns, int rows) const {
    QImage image(columns, rows, QImage::Format_Grayscale8);
    image.fill(0);
    QPainter p(&image);
    QFont font = this->font();
    font.setPixelSize(std::max(6, rows - 2));
    // Without antialiasing, each pixel is either fully lit or dark.
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    return image;
}

QImage TSCLED::Matrix() const {
    const int columns = Columns(), rows = Rows();
    const QImage text = TextMatrix(columns, rows);
    if (m_offset == 0)
        return text;
    // Wrap-around: the text followed by the blank gap, shifted left by the offset.
    QImage shown(columns, rows, QImage::Format_Grayscale8);
    shown.fill(0);
    const int period = columns + ScrollGap;
    for (int x = 0; x < columns; ++x) {
        // Example: with 100 columns and offset 120, x = 0 reads column 120, which is in the gap
        // and stays blank; x = 30 reads column 0, the start of the text again.
        const int source = (x + m_offset) % period;
        if (source >= columns)
            continue;
        for (int y = 0; y < rows; ++y)
            shown.scanLine(y)[x] = text.constScanLine(y)[source];
    }
    return shown;
}

void TSCLED::ScrollOnce() {
    m_offset = 0;
    m_stepsLeft = Columns() + ScrollGap;
    m_timer.start();
}

void TSCLED::Step() {
    const int period = Columns() + ScrollGap;
    m_offset = (m_offset + 1) % period;
    // Forced to 0 because the period is recomputed on each step, so a resize during the scroll
    // could otherwise leave it stopped elsewhere.
    if (--m_stepsLeft <= 0) {
        m_offset = 0;
        m_timer.stop();
    }
    update();
}

void TSCLED::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor back = BackColor.isValid() ? BackColor : palette().color(QPalette::Light);
    p.fillRect(rect(), back);
    const QImage matrix = Matrix();
    const int pitch = LEDSize + LEDDistance;
    // The matrix fills the widget's LEDs; the remainder of a pixel width is split on both sides.
    const int left = (width() - matrix.width() * pitch + LEDDistance) / 2;
    const int top = (height() - matrix.height() * pitch + LEDDistance) / 2;
    for (int y = 0; y < matrix.height(); ++y) {
        const uchar* line = matrix.constScanLine(y);
        for (int x = 0; x < matrix.width(); ++x)
            if (line[x] >= 128)
                p.fillRect(left + x * pitch, top + y * pitch, LEDSize, LEDSize, ForeColor);
    }
}

} // namespace vemor
