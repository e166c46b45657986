#include "ui/widgets/CDGauge.h"

#include "ui/widgets/Accessible.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vemor {

namespace {

// a * b / c rounded to nearest, halves away from zero, for either sign.
int MulDiv(int a, int b, int c) {
    return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}

int Mix(int from, int to, int i, int last) {
    return from + MulDiv(to - from, i, last);
}

} // namespace

QColor ChangeLightness(const QColor& color, double factor) {
    const QColor hsl = color.toHsl();
    const double lightness = std::clamp(hsl.lightnessF() * factor, 0.0, 1.0);
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness).toRgb();
}

void FillGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom) {
    const int count = std::max(2, std::min(255, rect.height()));
    const int stripe = rect.height() / count;
    for (int i = 0; i < count && stripe > 0; ++i) {
        const QColor c(Mix(top.red(), bottom.red(), i, count - 1),
                       Mix(top.green(), bottom.green(), i, count - 1),
                       Mix(top.blue(), bottom.blue(), i, count - 1));
        painter.fillRect(QRect(rect.left(), rect.top() + i * stripe, rect.width(), stripe), c);
    }
}

TCDGauge::TCDGauge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CDGauge"));
    InstallOwnAccessibility();
    setAccessibleName(QStringLiteral("Disc space"));
    m_emptyColor = palette().color(QPalette::Light);
    m_color = palette().color(QPalette::Base);
    LoadPreset(0);
}

QColor TCDGauge::PaletteColor(int position) {
    switch (position) {
    case 0:
        return QColor(185, 253, 208);
    case 1:
        return QColor(216, 252, 148);
    case 2:
        return QColor(254, 175, 248);
    default:
        return QColor(Qt::red);
    }
}

std::int64_t TCDGauge::DiscMegabytes(std::int64_t blocks) {
    return blocks * 2048 / 1024 / 1024 / 10 * 10;
}

void TCDGauge::SetValue(std::int64_t value) {
    m_value = value;
    Rebuild();
}

void TCDGauge::SetTickType(TTickType type) {
    m_tickType = type;
    Rebuild();
}

void TCDGauge::SetEmptyColor(const QColor& color) {
    m_emptyColor = color;
    Rebuild();
}

void TCDGauge::SetColor(const QColor& color) {
    m_color = color;
    Rebuild();
}

void TCDGauge::EndUpdate() {
    if (m_updating > 0 && --m_updating == 0)
        Rebuild();
}

void TCDGauge::Changed() {
    if (m_updating == 0)
        Rebuild();
}

void TCDGauge::AddBound(std::int64_t value, const QColor& color) {
    m_bounds.push_back({value, color, false});
    Changed();
}

void TCDGauge::SetBound(std::size_t index, const TGaugeBoundItem& item) {
    m_bounds.at(index) = item;
    Changed();
}

void TCDGauge::ClearBounds() {
    m_bounds.clear();
    Changed();
}

void TCDGauge::LoadValues(const std::vector<std::int64_t>& values) {
    BeginUpdate();
    m_bounds.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool lastOfMany = values.size() > 1 && i + 1 == values.size();
        m_bounds.push_back({values[i], lastOfMany ? QColor(Qt::red) : PaletteColor(int(i)), false});
    }
    EndUpdate();
}

void TCDGauge::LoadPreset(int index) {
    switch (index) {
    case 1:
        LoadValues({72, 80, 90, 120});
        break;
    case 2:
        LoadValues({4700, 9400});
        break;
    default:
        LoadValues({650, 700, 800, 1200});
        break;
    }
}

void TCDGauge::SetCapacity(std::int64_t value) {
    BeginUpdate();
    m_bounds.clear();
    m_bounds.push_back({value, QColor(Qt::red), false});
    EndUpdate();
}

void TCDGauge::LoadDiscBounds(std::int64_t blocks, bool audioMode) {
    // The two common CDs, the double-layer DVDs and the BDs of 25, 50 and 100 GB (with or without
    // spare areas) get one green band, any other disc one red band; an audio disc counts the
    // minutes it plays, so that an 80-minute CD-R shows a scale of 80 minutes.
    const std::int64_t megabytes = DiscMegabytes(blocks);
    static constexpr std::int64_t Known[] = {210, 700, 8150, 8140, 23860, 23090, 47730, 46190, 95460, 92390};
    const bool known = std::find(std::begin(Known), std::end(Known), megabytes) != std::end(Known);
    BeginUpdate();
    m_bounds.clear();
    m_bounds.push_back(
        {audioMode ? DiscMinutes(blocks) : megabytes, known ? PaletteColor(0) : QColor(Qt::red), false});
    EndUpdate();
}

std::int64_t TCDGauge::DiscMinutes(std::int64_t blocks) {
    constexpr std::int64_t blocksPerMinute = 75 * 60;
    return (blocks + blocksPerMinute - 1) / blocksPerMinute;
}

void TCDGauge::SetFigures(double used, double room) {
    m_used = used;
    m_room = room;
    setToolTip(FiguresText());
    Rebuild();
    AnnounceValueChange(this, std::max(0.0, used));
}

QString TCDGauge::AmountText(double amount, TTickType type) {
    if (type == TTickType::ttTime) {
        // Whole seconds, cut rather than rounded: the room is never shown larger than it is.
        const auto seconds = static_cast<std::int64_t>(std::floor(std::max(0.0, amount) * 60 + 1e-9));
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QString::number(amount, 'f', 1) + QStringLiteral(" MB");
}

QString TCDGauge::FiguresText() const {
    if (m_used < 0)
        return {};
    const QString used = AmountText(m_used, m_tickType);
    return m_room < 0 ? used : used + QStringLiteral(" of ") + AmountText(m_room, m_tickType);
}

int TCDGauge::BarHeight() const {
    return std::max(18, QFontMetrics(font()).height() + 6);
}

QSize TCDGauge::sizeHint() const {
    return {400, BarHeight() + QFontMetrics(font()).height() + 10};
}

void TCDGauge::LayOut(int textHeight) {
    const QRect client = rect();
    m_bar = QRect(client.left() + 15, client.top(), client.width() - 30, client.height() - (textHeight + 10));
    m_fill = m_bar.adjusted(1, 1, -1, -1);
    m_pieces.clear();
    m_empty = {};
    m_scale = {};
    if (m_bounds.empty())
        return;
    // A compilation the disc has no room for stretches the scale to its end, so that the part
    // that does not fit can be seen; without a disc the bar ends at the last band as before.
    const bool over = !Fits();
    std::int64_t last = m_bounds.back().Value;
    if (over)
        last = std::max({last, m_value, static_cast<std::int64_t>(std::ceil(m_used))});
    m_scale = BuildScale(m_fill.left(), m_fill.width(), last);
    // A scale of ten thousand megabytes and more (a double-layer DVD, a BD) is labelled in GB.
    if (m_tickType == TTickType::ttSize && last >= 10000)
        for (TGaugeTick& tick : m_scale.Ticks)
            tick.Label =
                tick.Value % 1000 == 0
                    ? std::to_string(tick.Value / 1000) + " GB"
                    : QString::number(static_cast<double>(tick.Value) / 1000, 'f', 1).toStdString() + " GB";
    // The last tick names the unit, so that a scale in megabytes is not read as minutes.
    if (!m_scale.Ticks.empty() && m_tickType == TTickType::ttTime)
        m_scale.Ticks.back().Label += " min";
    else if (!m_scale.Ticks.empty() && last < 10000)
        m_scale.Ticks.back().Label += " MB";
    const int fillEnd = m_fill.left() + m_fill.width();
    // The last band fills the bar to its end; a stretched scale ends on a tick past the
    // compilation, which ends where its value sits.
    auto edge = [&](std::int64_t v) { return v >= last && !over ? fillEnd : m_scale.Position(v); };
    int left = m_fill.left();
    std::int64_t previous = 0;
    QColor color;
    for (std::size_t i = 0; i < m_bounds.size(); ++i) {
        const int right = edge(std::min(m_value, m_bounds[i].Value));
        color = m_bounds[i].Color.isValid() ? m_bounds[i].Color : PaletteColor(int(i));
        if (previous < m_value)
            m_pieces.push_back({left, right, color});
        left = right;
        previous = m_bounds[i].Value;
    }
    // Past the last band: the room left by rounding the band down, then the overflow.
    if (over && previous < m_value)
        m_pieces.push_back({left, edge(m_value), color});
    if (over)
        SplitAtRoom(m_scale.PositionOf(m_room));
    m_empty = {edge(m_value), fillEnd, m_emptyColor};
}

void TCDGauge::SplitAtRoom(int roomEdge) {
    // Pieces of one colour that meet become one: the room and the overflow each read as one band.
    std::vector<TGaugePiece> pieces;
    auto add = [&pieces](int left, int right, const QColor& color) {
        if (left >= right)
            return;
        if (!pieces.empty() && pieces.back().Right == left && pieces.back().Color == color)
            pieces.back().Right = right;
        else
            pieces.push_back({left, right, color});
    };
    for (const TGaugePiece& p : m_pieces) {
        add(p.Left, std::min(p.Right, roomEdge), p.Color);
        add(std::max(p.Left, roomEdge), p.Right, OverflowColor());
    }
    m_pieces = std::move(pieces);
}

void TCDGauge::Paint() {
    const QFontMetrics fm(font());
    if (width() <= 0 || height() <= 0) {
        m_pixmap = QPixmap();
        LayOut(fm.height());
        return;
    }
    m_pixmap = QPixmap(size());
    QPainter painter(&m_pixmap);
    painter.fillRect(rect(), m_color);
    painter.setFont(font());
    LayOut(fm.height());
    const QColor shadow = palette().color(QPalette::Dark);
    painter.setPen(shadow);
    painter.drawRect(m_bar.adjusted(0, 0, -1, -1));
    if (m_bounds.empty())
        return;
    for (const TGaugePiece& piece : m_pieces)
        FillGradient(painter, QRect(piece.Left, m_fill.top(), piece.Right - piece.Left, m_fill.height()),
                     piece.Color, ChangeLightness(piece.Color, 0.7));
    const int below = m_fill.bottom() + 1;
    for (const TGaugeTick& tick : m_scale.Ticks) {
        painter.drawLine(tick.Position, below, tick.Position, below + 8);
        const QString label = QString::fromStdString(tick.Label);
        const int w = fm.horizontalAdvance(label);
        // Centred under its tick, but never past the gauge's edges (the last label is the longest).
        const int x = std::clamp(tick.Position - w / 2, 0, std::max(0, width() - w));
        painter.drawText(QRect(x, below + 11, w, fm.height()), Qt::AlignLeft | Qt::AlignTop, label);
    }
    FillGradient(painter, QRect(m_empty.Left, m_fill.top(), m_empty.Right - m_empty.Left, m_fill.height()),
                 ChangeLightness(m_emptyColor, 1.1), ChangeLightness(m_emptyColor, 0.7));
    painter.drawLine(m_bar.left(), m_bar.bottom(), m_bar.right(), m_bar.bottom());
    const QString figures = FiguresText();
    if (!figures.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(m_fill, Qt::AlignCenter, figures);
    }
}

void TCDGauge::Rebuild() {
    Paint();
    update();
}

void TCDGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

void TCDGauge::resizeEvent(QResizeEvent*) {
    if (m_pixmap.size() != size())
        Rebuild();
}

void TCDGauge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        Rebuild();
    QWidget::changeEvent(event);
}

} // namespace vemor
