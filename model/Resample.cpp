/*
 * Resamples a picture with a separable Lanczos3 filter in two passes. Each row is first resampled
 * across into a float plane, then each column of that plane is resampled down into the output.
 * ComputeContributions is built once per pass; it gives, for each destination pixel, the source
 * pixels it reads and their normalised weights. Both passes work on premultiplied pixels, so
 * transparent pixels lend no colour to their neighbours.
 */
#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vemor {

namespace {

constexpr double Support = 3.0;

double Sinc(double x) {
    // sin(px)/px tends to 1 at 0, where the division itself would be 0/0.
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// For each destination index: the first source index it reads and the normalised weights.
struct Contributions {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // `stride` weights per destination index
    int stride = 0;
};

// Example: 96 source pixels to 48 gives scale 2, filterScale 2, radius 6 and stride 13.
// Destination 0 is centred at source 1.0 and reads pixels 0 to 6, because the taps below 0 are
// clipped away. Enlarging keeps filterScale at 1, so the radius stays 3.
Contributions ComputeContributions(int sourceSize, int destSize) {
    const double scale = static_cast<double>(sourceSize) / destSize;
    const double filterScale = std::max(scale, 1.0);
    const double radius = Support * filterScale;
    Contributions c;
    c.stride = static_cast<int>(std::ceil(radius)) * 2 + 1;
    c.first.resize(destSize);
    c.count.resize(destSize);
    c.weights.assign(static_cast<size_t>(destSize) * c.stride, 0.0f);
    std::vector<double> w(c.stride);
    for (int i = 0; i < destSize; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(center - radius)));
        const int hi = std::min(sourceSize, static_cast<int>(std::ceil(center + radius)));
        double sum = 0;
        int n = 0;
        // The n < stride test keeps the taps within the weights reserved for each destination
        // index.
        for (int j = lo; j < hi && n < c.stride; ++j, ++n) {
            w[n] = Lanczos3((j + 0.5 - center) / filterScale);
            sum += w[n];
        }
        c.first[i] = lo;
        c.count[i] = n;
        // Dividing by the sum makes the kept weights add up to 1, so edges whose taps were clipped
        // keep their colour. A zero sum leaves every weight at 0.
        for (int k = 0; k < n; ++k)
            c.weights[static_cast<size_t>(i) * c.stride + k] = static_cast<float>(sum != 0 ? w[k] / sum : 0);
    }
    return c;
}

// Pixels as premultiplied floats, four channels (B, G, R, A as QImage stores ARGB32 in memory).
using Plane = std::vector<float>;
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ARGB32 pixels are read as B, G, R, A bytes");

} // namespace

double Lanczos3(double x) {
    if (x <= -Support || x >= Support)
        return 0.0;
    return Sinc(x) * Sinc(x / Support);
}

QImage ResampleLanczos3(const QImage& source, int width, int height) {
    if (source.isNull() || source.width() < 1 || source.height() < 1 || width < 1 || height < 1)
        return {};
    // Premultiplied, so each colour channel is weighted by its pixel's alpha as it is summed.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sw = src.width(), sh = src.height();

    // Across: sw x sh -> width x sh.
    const Contributions across = ComputeContributions(sw, width);
    // The result of the first pass stays in unrounded floats until the second pass rounds once.
    Plane middle(static_cast<size_t>(width) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const uchar* line = src.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &across.weights[static_cast<size_t>(x) * across.stride];
            for (int k = 0; k < across.count[x]; ++k) {
                const uchar* p = line + (across.first[x] + k) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += w[k] * p[ch];
            }
            std::copy(acc, acc + 4, &middle[(static_cast<size_t>(y) * width + x) * 4]);
        }
    }

    // Down: width x sh -> width x height.
    const Contributions down = ComputeContributions(sh, height);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        uchar* line = out.scanLine(y);
        const float* w = &down.weights[static_cast<size_t>(y) * down.stride];
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < down.count[y]; ++k) {
                const float* p = &middle[(static_cast<size_t>(down.first[y] + k) * width + x) * 4];
                for (int ch = 0; ch < 4; ++ch)
                    acc[ch] += w[k] * p[ch];
            }
            // Lanczos overshoots near sharp edges; keep channels in range and colour within alpha.
            const float alpha = std::clamp(std::round(acc[3]), 0.0f, 255.0f);
            // A premultiplied colour channel cannot exceed its alpha, so colours are clamped to
            // the clamped alpha, not to 255.
            for (int ch = 0; ch < 3; ++ch)
                line[x * 4 + ch] = static_cast<uchar>(std::clamp(std::round(acc[ch]), 0.0f, alpha));
            line[x * 4 + 3] = static_cast<uchar>(alpha);
        }
    }
    // The result is returned unpremultiplied.
    return out.convertToFormat(QImage::Format_ARGB32);
}

} // namespace vemor
