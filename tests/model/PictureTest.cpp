/*
 * Tests of the picture code behind folder entries: the Lanczos kernel and the resampler built on
 * it, the geometry that fits a picture to a 48-pixel square, and TFolder::SetPicture on real
 * files. The resampler tests check exact values where the kernel makes them exact (flat colour,
 * same size) and near ones for ramps and alternating pixels. The file tests save pictures into a
 * fresh temporary folder and inspect the 48 × 48 result pixel by pixel.
 */
#include "model/Folder.h"
#include "model/Resample.h"

#include <QColor>
#include <QImage>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace vemor;
namespace fs = std::filesystem;

namespace {

// The kernel is sinc(x)·sinc(x/3) inside |x| < 3 and 0 outside: 1 at 0, 0 at every other integer,
// and 0.5 gives 0.6366 × 0.9549 ≈ 0.6079.
TEST(Lanczos3, KernelValues) {
    struct Case {
        double x, value;
    } cases[] = {
        {0.0, 1.0},       {1.0, 0.0},        {2.0, 0.0},        {3.0, 0.0},       {-3.5, 0.0},
        {0.5, 0.6079271}, {-0.5, 0.6079271}, {1.5, -0.1350949}, {2.5, 0.0243171},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Lanczos3(c.x), c.value, 1e-6) << c.x;
}

// One colour over the whole picture, RGB32 unless told otherwise.
QImage Filled(int w, int h, QColor color, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

TEST(Lanczos3, FlatPicturesStayFlatUpToTheEdgesAtEverySize) {
    const QColor colour(200, 40, 90);
    const QSize sizes[] = {{1, 1}, {3, 7}, {48, 48}, {64, 48}, {640, 480}, {97, 13}};
    // Every output pixel, edges included, must equal the flat colour exactly, so the weights for
    // each pixel must sum to one; the sizes cover shrinking, growing and uneven ratios.
    for (const QSize to : sizes) {
        const QImage out = ResampleLanczos3(Filled(160, 120, colour), to.width(), to.height());
        ASSERT_EQ(out.size(), to);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                ASSERT_EQ(QColor(out.pixel(x, y)), colour)
                    << to.width() << "x" << to.height() << " at " << x << "," << y;
    }
}

TEST(Lanczos3, SameSizeKeepsEveryPixel) {
    QImage in(9, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            in.setPixel(x, y, qRgb(x * 25, y * 50, (x * y * 7) % 256));
    // The kernel's zeros at whole offsets let the same size give back every input pixel exactly.
    const QImage out = ResampleLanczos3(in, 9, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(out.pixel(x, y), in.pixel(x, y));
}

TEST(Lanczos3, MirrorSymmetryAndRampsSurviveScaling) {
    // A horizontal ramp, left-right symmetric around its middle.
    QImage in(101, 3, QImage::Format_RGB32);
    for (int x = 0; x < 101; ++x) {
        // v runs from 100 down to 0 at column 50 and back up to 100.
        const int v = 2 * std::abs(x - 50);
        in.setPixel(x, 0, qRgb(v, v, v));
        in.setPixel(x, 1, qRgb(v, v, v));
        in.setPixel(x, 2, qRgb(v, v, v));
    }
    const QImage out = ResampleLanczos3(in, 31, 2);
    // Rows 0 and 1 of the output hold the same ramp, so comparing x in one with 30 - x in the
    // other checks left-right mirror symmetry to within one level.
    for (int x = 0; x < 31; ++x)
        EXPECT_NEAR(qRed(out.pixel(x, 0)), qRed(out.pixel(30 - x, 1)), 1) << x;
    // Away from the fold the ramp stays linear.
    for (int x = 2; x < 12; ++x) {
        // On a straight stretch the middle of three neighbours is their average, to within 2;
        // columns 1 to 12 stay clear of the fold near column 15.
        const int a = qRed(out.pixel(x - 1, 0)), b = qRed(out.pixel(x, 0)), c = qRed(out.pixel(x + 1, 0));
        EXPECT_NEAR(a + c, 2 * b, 2) << x;
    }
}

TEST(Lanczos3, LowDepthPicturesAreConvertedBeforeScaling) {
    // A 1-bit checkerboard of black and white shrinks to grey, never to black.
    QImage mono(64, 64, QImage::Format_Mono);
    mono.setColorCount(2);
    mono.setColor(0, qRgb(0, 0, 0));
    mono.setColor(1, qRgb(255, 255, 255));
    // Neighbouring pixels alternate, so every block holds as many black as white pixels and
    // averages about 128, at the corner as in the middle.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            mono.setPixel(x, y, (x + y) % 2);
    const QImage grey = ResampleLanczos3(mono, 8, 8);
    EXPECT_NEAR(qRed(grey.pixel(4, 4)), 128, 3);
    EXPECT_NEAR(qRed(grey.pixel(0, 0)), 128, 3);

    // An 8-bit indexed picture keeps its colour; a null picture or a zero width gives a null
    // result.
    QImage indexed = Filled(20, 20, Qt::white).convertToFormat(QImage::Format_Indexed8);
    EXPECT_EQ(QColor(ResampleLanczos3(indexed, 5, 5).pixel(2, 2)), QColor(Qt::white));
    EXPECT_TRUE(ResampleLanczos3(QImage(), 5, 5).isNull());
    EXPECT_TRUE(ResampleLanczos3(indexed, 0, 5).isNull());
}

TEST(FolderPicture, CoveringGeometry) {
    // The picture covers a 48 × 48 square: when either side exceeds 48, the shorter side is scaled
    // to 48 and the picture centred with a negative offset; otherwise it keeps its size and is
    // centred. For 49 × 10, 49 × 48 / 10 = 235.2 gives 235 wide, and -(235 - 48) / 2 = -93.5 gives
    // -93.
    struct Case {
        int w, h;
        PictureGeometry g;
    } cases[] = {
        {640, 480, {64, 48, -8, 0}},                            // 8 pixels cut on each side
        {480, 640, {48, 64, 0, -8}}, {32, 20, {32, 20, 8, 14}}, // small pictures keep their size
        {48, 48, {48, 48, 0, 0}},    {100, 100, {48, 48, 0, 0}},
        {60, 50, {58, 48, -5, 0}}, // covers: 60 * 48 / 50 = 57.6 rounds to 58
        {49, 10, {235, 48, -93, 0}}, {1, 4000, {48, 192000, 0, -95976}},
    };
    for (const auto& c : cases) {
        const PictureGeometry g = FolderPictureGeometry(c.w, c.h);
        EXPECT_EQ(g.width, c.g.width) << c.w << "x" << c.h;
        EXPECT_EQ(g.height, c.g.height) << c.w << "x" << c.h;
        EXPECT_EQ(g.left, c.g.left) << c.w << "x" << c.h;
        EXPECT_EQ(g.top, c.g.top) << c.w << "x" << c.h;
    }
}

class PictureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the string itself and returns it, so each test gets its
        // own folder.
        std::string pattern = (fs::temp_directory_path() / "vemor-pic-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    // Removes the folder and everything the test saved into it.
    void TearDown() override { fs::remove_all(dir); }
    std::string Save(const QImage& image, const char* name) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }
    fs::path dir;
};

TEST_F(PictureFiles, WidePictureIsScaledCentredAndCut) {
    // 640 x 480: the outer 80 columns on each side are red and fall outside the square.
    QImage image = Filled(640, 480, Qt::blue);
    // At 48 / 480 = 0.1 the picture becomes 64 × 48 shifted 8 left, so the 80 red columns on each
    // side shrink to the 8 that are cut; the sampled columns inside must be blue.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 80; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
            image.setPixel(639 - x, y, qRgb(255, 0, 0));
        }
    TFolder f;
    f.SetPicture(Save(image, "wide.png"));
    ASSERT_NE(f.Picture, nullptr);
    EXPECT_EQ(f.Picture->size(), QSize(48, 48));
    for (int x : {4, 24, 43}) {
        const QColor c(f.Picture->pixel(x, 24));
        EXPECT_LT(c.red(), 16) << x;
        EXPECT_GT(c.blue(), 240) << x;
    }
}

TEST_F(PictureFiles, SmallPictureIsDrawnUnscaledOnWhite) {
    TFolder f;
    // 32 × 20 sits unscaled at (8, 14), covering columns 8 to 39 and rows 14 to 33; the checks
    // probe its corners and the white just outside them.
    f.SetPicture(Save(Filled(32, 20, Qt::green), "small.png"));
    const QImage& p = *f.Picture;
    EXPECT_EQ(QColor(p.pixel(8, 14)), QColor(Qt::green));
    EXPECT_EQ(QColor(p.pixel(39, 33)), QColor(Qt::green));
    EXPECT_EQ(QColor(p.pixel(7, 14)), QColor(Qt::white));
    EXPECT_EQ(QColor(p.pixel(40, 33)), QColor(Qt::white));
    EXPECT_EQ(QColor(p.pixel(8, 13)), QColor(Qt::white));
    EXPECT_EQ(QColor(p.pixel(8, 34)), QColor(Qt::white));
}

TEST_F(PictureFiles, UnreadableOrEmptyPaths) {
    TFolder f;
    f.ImageIndex = 2;
    // A file with text in it but no picture data.
    const std::string bogus = (dir / "not-a-picture.jpg").string();
    std::FILE* file = std::fopen(bogus.c_str(), "w");
    std::fputs("hello", file);
    std::fclose(file);
    f.SetPicture(bogus);
    // Unreadable content still gives a picture, plain white, keeps the path and resets ImageIndex.
    ASSERT_NE(f.Picture, nullptr);
    EXPECT_EQ(f.PicturePath, bogus);
    EXPECT_EQ(f.ImageIndex, -1);
    EXPECT_EQ(QColor(f.Picture->pixel(24, 24)), QColor(Qt::white));
    // An empty path removes both the picture and its path.
    f.SetPicture("");
    EXPECT_EQ(f.Picture, nullptr);
    EXPECT_TRUE(f.PicturePath.empty());
}

} // namespace
