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
    // The bands for an inserted disc of the given size in megabytes (already a multiple of ten).
    void LoadDiscBounds(std::int64_t megabytes, bool audioMode);
    // A disc's capacity in 2048-byte blocks as the megabytes the gauge shows: rounded down to ten.
    static std::int64_t DiscMegabytes(std::int64_t blocks);

    static QColor PaletteColor(int position);

    // What the last rebuild laid out, for tests and for the window's hints.
    const TGaugeScale& Scale() const { return m_scale; }
    QRect FillArea() const { return m_fill; }
    const std::vector<TGaugePiece>& Bands() const { return m_pieces; }
    TGaugePiece EmptyPiece() const { return m_empty; }
    const QPixmap& Pixmap() const { return m_pixmap; }

    QSize sizeHint() const override { return {400, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Rebuild();
    void Changed();
    void LayOut(int textHeight);
    void Paint();

    std::int64_t m_value = 0;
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
