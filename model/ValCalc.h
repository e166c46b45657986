#pragma once
// The tick scale of the capacity gauge: "nice" steps of 1, 5 or 10 times a power of ten, spaced
// 25 to 80 pixels apart, chosen so that the range 0..M covers as many pixels as fits.

#include <cstdint>
#include <string>
#include <vector>

namespace vemor {

struct TGaugeTick {
    std::string Label;
    int Position = 0; // pixels from the left of the gauge
    std::int64_t Value = 0;
};

struct TGaugeScale {
    int Left = 0;    // the fill area's left edge
    int Spacing = 0; // pixels between ticks; 0 when no spacing fits
    double Step = 0; // value between ticks
    std::vector<TGaugeTick> Ticks;

    // Where a value sits: the left edge plus (v * Spacing / Step) truncated; every value sits at
    // the left edge on a scale of fewer than two ticks.
    int Position(std::int64_t value) const;
    // The same for an amount between whole units (the exact size of a compilation).
    int PositionOf(double value) const;
};

// The smallest of 1, 5 and 10 times a power of ten that is not below x.
double NiceStep(double x);
// The scale for the range 0..max over width pixels starting at left.
TGaugeScale BuildScale(int left, int width, std::int64_t max);

} // namespace vemor
