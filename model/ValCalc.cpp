#include "model/ValCalc.h"

#include <cmath>

namespace vemor {

double NiceStep(double x) {
    if (!(x > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double mantissa = x / power;
    // Rounding in log10 and the division may leave an exact power of ten a hair above 1.
    if (mantissa <= 1.0000000001)
        return power;
    if (mantissa <= 5)
        return 5 * power;
    return 10 * power;
}

int TGaugeScale::Position(std::int64_t value) const {
    if (Ticks.size() < 2)
        return Left;
    return Left + static_cast<int>(static_cast<double>(value) * Spacing / Step);
}

int TGaugeScale::PositionOf(double value) const {
    if (Ticks.size() < 2)
        return Left;
    return Left + static_cast<int>(value * Spacing / Step);
}

TGaugeScale BuildScale(int left, int width, std::int64_t max) {
    TGaugeScale scale;
    scale.Left = left;
    double bestPixels = -1;
    double bestEnd = 0;
    for (int n = 80; n >= 25; --n) {
        const int intervals = width / n;
        if (intervals == 0)
            continue;
        const double step = NiceStep(static_cast<double>(max) / intervals);
        const double end = std::ceil(static_cast<double>(max) / step) * step;
        if (n * (end / step) > width)
            continue;
        const double pixels = static_cast<double>(max) * n / step;
        // On a tie the wider spacing, found first, stays: 1200 over 768 pixels is ticks of 100
        // every 64 pixels rather than ticks of 50 every 32.
        if (pixels > bestPixels) {
            bestPixels = pixels;
            scale.Spacing = n;
            scale.Step = step;
            bestEnd = end;
        }
    }
    if (scale.Spacing == 0)
        return scale;
    const auto count = static_cast<std::int64_t>(std::llround(bestEnd / scale.Step)) + 1;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::int64_t>(static_cast<double>(i) * scale.Step);
        scale.Ticks.push_back({std::to_string(value), left + static_cast<int>(i) * scale.Spacing, value});
    }
    return scale;
}

} // namespace vemor
