#pragma once
// The capacity gauge at the bottom of the main window: a tick scale, coloured bands up to the
// compilation's size (megabytes, or minutes for an audio disc) and the empty rest. It paints from
// an off-screen pixmap that is rebuilt whenever something it shows changes.

#include "model/ValCalc.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace vemor {

enum class TTickType { ttSize, ttTime };

struct TGaugeBoundItem {
    std::int64_t Value = 0; // the band's upper end
    QColor Color;           // invalid until set
    bool Limit = false;
};

// One piece of the bar as a rebuild lays it out.
struct TGaugePiece {
    int Left = 0;
    int Right = 0; // exclusive
    QColor Color;
};

class TCDGauge : public QWidget {
    Q_OBJECT
public:
    explicit TCDGauge(QWidget* parent = nullptr);

    std::int64_t Value() const { return m_value; }
    void SetValue(std::int64_t value);
    TTickType TickType() const { return m_tickType; }
    void SetTickType(TTickType type);
    QColor EmptyColor() const { return m_emptyColor; }
    void SetEmptyColor(const QColor& color);
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);

    const std::vector<TGaugeBoundItem>& Bounds() const { return m_bounds; }
    // Changes to the bounds rebuild the gauge unless an update is in progress.
    void BeginUpdate() { ++m_updating; }
    void EndUpdate();
    void AddBound(std::int64_t value, const QColor& color = {});
    void SetBound(std::size_t index, const TGaugeBoundItem& item);
    void ClearBounds();

    // Presets 0 (650, 700, 800, 1200 MB), 1 (72, 80, 90, 120 minutes), 2 (4700, 9400 MB).
    void LoadPreset(int index);
    void LoadValues(const std::vector<std::int64_t>& values);
    // One red band at value.
    void SetCapacity(std::int64_t value);
    // The band of an inserted disc of `blocks` sectors: its megabytes, rounded down to ten, or in
    // Audio mode the minutes it plays, rounded up (an 80-minute CD-R holds 79:57).
    void LoadDiscBounds(std::int64_t blocks, bool audioMode);
    // A disc's capacity in 2048-byte blocks as the megabytes the gauge shows: rounded down to ten.
    static std::int64_t DiscMegabytes(std::int64_t blocks);
    // The same capacity as whole minutes of audio (75 blocks a second), rounded up.
    static std::int64_t DiscMinutes(std::int64_t blocks);

    // The compilation and the room the disc in the drive has for it, exactly and in the gauge's
    // units (MB, or minutes with TickType ttTime). They are written on the bar ("512.3 MB of
    // 703.1 MB", "62:10 of 79:57"), and the part of the bar past the room is red, the scale
    // reaching as far as the compilation does. A room below 0 means no disc: only the
    // compilation's figure is written and nothing counts as too much.
    void SetFigures(double used, double room);
    double Used() const { return m_used; }
    double Room() const { return m_room; }
    // Whether the compilation fits the room (always without a disc), and by how much it does not.
    bool Fits() const { return m_room < 0 || m_used <= m_room; }
    double Overflow() const { return Fits() ? 0.0 : m_used - m_room; }
    // The text written on the bar; empty before SetFigures.
    QString FiguresText() const;
    // An amount as the figures write it: "512.3 MB" with ttSize, "62:10" with ttTime.
    static QString AmountText(double amount, TTickType type);
    // A red of its own, apart from the pure red of a preset's last band.
    static QColor OverflowColor() { return QColor(224, 32, 32); }
    // The bar's height at the gauge's font: at least 16 pixels of colour and room for the figures.
    int BarHeight() const;

    static QColor PaletteColor(int position);

    // What the last rebuild laid out, for tests and for the window's hints.
    const TGaugeScale& Scale() const { return m_scale; }
    QRect FillArea() const { return m_fill; }
    const std::vector<TGaugePiece>& Bands() const { return m_pieces; }
    TGaugePiece EmptyPiece() const { return m_empty; }
    const QPixmap& Pixmap() const { return m_pixmap; }

    // The bar and the tick labels below it.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Rebuild();
    void Changed();
    void LayOut(int textHeight);
    void SplitAtRoom(int roomEdge);
    void Paint();

    std::int64_t m_value = 0;
    double m_used = -1; // below 0: no figures set
    double m_room = -1;
    TTickType m_tickType = TTickType::ttSize;
    std::vector<TGaugeBoundItem> m_bounds;
    QColor m_emptyColor;
    QColor m_color;
    int m_updating = 0;

    QPixmap m_pixmap;
    QRect m_bar;
    QRect m_fill;
    TGaugeScale m_scale;
    std::vector<TGaugePiece> m_pieces;
    TGaugePiece m_empty;
};

// A colour with its HSL lightness multiplied by factor and clamped to 0..1.
QColor ChangeLightness(const QColor& color, double factor);
// Fills rect with horizontal stripes from top to bottom (at most 255, at least 2).
void FillGradient(class QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom);

} // namespace vemor
