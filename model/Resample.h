#pragma once
// Picture resampling with the Lanczos3 filter: separable, one pass across and one down, with the
// filter widened when shrinking so that every source pixel contributes. Taps that fall outside the
// picture are dropped and the remaining weights renormalised, so edges keep their colour.

#include <QImage>

namespace vemor {

// The Lanczos kernel with three lobes: sinc(x) * sinc(x / 3) inside |x| < 3, else 0.
double Lanczos3(double x);

// The picture resampled to the given size, as 32-bit ARGB (pictures of any depth, palettes and
// 1-bit pictures included, are converted first). A null or empty picture, or a size below 1,
// gives a null picture.
QImage ResampleLanczos3(const QImage& source, int width, int height);

} // namespace vemor
