// The capacity gauge: the nice-number scale, the bands a rebuild lays out for the disc and
// compilation states the main window shows, and one rendered image checked by its pixels.

#include "ui/widgets/CDGauge.h"

#include "AppTestSupport.h"

#include <QImage>
#include <cstdio>
#include <cstdlib>

namespace vemor {
namespace {

struct ScaleCase {
    int width;
    std::int64_t max;
    int spacing;
    double step;
    std::size_t ticks;
};

TEST(GaugeScaleTest, NiceNumbersAndSpacing) {
    const std::vector<ScaleCase> cases = {
        {768, 1200, 64, 100, 13}, // 12 intervals of 100 fill all 768 pixels; 24 of 50 tie
        {800, 1000, 80, 100, 11}, // 1000 / 10 is exactly a power of ten
        {768, 70, 54, 5, 15},     // an audio disc: 14 steps of 5 minutes
        {768, 9400, 40, 500, 20}, // 19 intervals of 500 end at 9500, past the range
        {20, 1200, 0, 0, 0},      // narrower than the closest spacing: no ticks
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " px for " + std::to_string(c.max));
        const TGaugeScale scale = BuildScale(16, c.width, c.max);
        EXPECT_EQ(scale.Spacing, c.spacing);
        EXPECT_DOUBLE_EQ(scale.Step, c.step);
        ASSERT_EQ(scale.Ticks.size(), c.ticks);
        for (std::size_t i = 0; i < scale.Ticks.size(); ++i) {
            const auto value = static_cast<std::int64_t>(i * c.step);
            EXPECT_EQ(scale.Ticks[i].Value, value);
            EXPECT_EQ(scale.Ticks[i].Label, std::to_string(value));
            EXPECT_EQ(scale.Ticks[i].Position, 16 + int(i) * c.spacing);
            EXPECT_LE(scale.Ticks[i].Position, 16 + c.width);
        }
    }
}

TEST(GaugeScaleTest, StepsAndValuePositions) {
    EXPECT_DOUBLE_EQ(NiceStep(100), 100);
    EXPECT_DOUBLE_EQ(NiceStep(100.000000001), 100) << "a hair above a power of ten counts as it";
    EXPECT_DOUBLE_EQ(NiceStep(101), 500);
    EXPECT_DOUBLE_EQ(NiceStep(500), 500);
    EXPECT_DOUBLE_EQ(NiceStep(501), 1000);
    EXPECT_DOUBLE_EQ(NiceStep(0.3), 0.5);
    EXPECT_DOUBLE_EQ(NiceStep(7.78), 10);

    const TGaugeScale scale = BuildScale(16, 768, 1200);
    EXPECT_EQ(scale.Position(0), 16);
    EXPECT_EQ(scale.Position(650), 16 + 416);
    EXPECT_EQ(scale.Position(1201), 16 + 768) << "64 * 1201 / 100 = 768.64, truncated";
    EXPECT_EQ(scale.Position(1), 16) << "0.64 pixels truncate to the edge";
    const TGaugeScale single = BuildScale(16, 768, 0);
    EXPECT_EQ(single.Ticks.size(), 1u);
    EXPECT_EQ(single.Position(500), 16) << "with one tick every value sits at the left edge";
}

class GaugeTest : public testing::Test {
protected:
    void SetUp() override {
        gauge.setFixedSize(800, 32 + 60);
        gauge.show();
    }
    // The fill area is 800 - 30 - 2 = 768 pixels wide, so the scale of preset 0 is 64 px per 100.
    int At(std::int64_t value) const { return gauge.FillArea().left() + int(value * 64 / 100); }
    TCDGauge gauge;
};

TEST_F(GaugeTest, EmptyCompilationWithoutDiscShowsTheScaleAndNoBand) {
    ASSERT_EQ(gauge.FillArea().width(), 768);
    EXPECT_EQ(gauge.Scale().Ticks.size(), 13u);
    EXPECT_EQ(gauge.Scale().Ticks.back().Label, "1200");
    EXPECT_TRUE(gauge.Bands().empty());
    EXPECT_EQ(gauge.EmptyPiece().Left, gauge.FillArea().left());
    EXPECT_EQ(gauge.EmptyPiece().Right, gauge.FillArea().right() + 1);
}

TEST_F(GaugeTest, OversizedDataCompilationShowsThreeBands) {
    gauge.SetValue(720);
    ASSERT_EQ(gauge.Bands().size(), 3u);
    const int left = gauge.FillArea().left();
    const std::vector<TGaugePiece> expected = {
        {left, At(650), TCDGauge::PaletteColor(0)},
        {At(650), At(700), TCDGauge::PaletteColor(1)},
        {At(700), At(720), TCDGauge::PaletteColor(2)},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gauge.Bands()[i].Left, expected[i].Left);
        EXPECT_EQ(gauge.Bands()[i].Right, expected[i].Right);
        EXPECT_EQ(gauge.Bands()[i].Color, expected[i].Color);
    }
    EXPECT_EQ(gauge.Bounds().back().Color, QColor(Qt::red)) << "the last band of a preset is red";
    EXPECT_EQ(gauge.EmptyPiece().Left, At(720));
}

TEST_F(GaugeTest, AudioDiscBeyondItsMinutesFillsTheSingleBand) {
    gauge.LoadDiscBounds(TCDGauge::DiscMegabytes(359849), true); // 702 MB rounds down to 700
    ASSERT_EQ(gauge.Bounds().size(), 1u);
    EXPECT_EQ(gauge.Bounds()[0].Value, 70);
    EXPECT_EQ(gauge.Bounds()[0].Color, TCDGauge::PaletteColor(0));
    gauge.SetValue(81);
    ASSERT_EQ(gauge.Bands().size(), 1u);
    EXPECT_EQ(gauge.Bands()[0].Left, gauge.FillArea().left());
    EXPECT_EQ(gauge.Bands()[0].Right, gauge.FillArea().right() + 1);
    EXPECT_EQ(gauge.EmptyPiece().Left, gauge.EmptyPiece().Right) << "nothing is left empty";
}

TEST_F(GaugeTest, DiscBoundsFollowTheKnownDiscTable) {
    struct Case {
        std::int64_t megabytes;
        bool audio;
        std::int64_t band;
        QColor color;
    };
    const std::vector<Case> cases = {
        {210, false, 210, TCDGauge::PaletteColor(0)}, {210, true, 24, TCDGauge::PaletteColor(0)},
        {700, false, 700, TCDGauge::PaletteColor(0)}, {700, true, 70, TCDGauge::PaletteColor(0)},
        {4480, false, 4480, QColor(Qt::red)},         {640, true, 640, QColor(Qt::red)},
    };
    for (const Case& c : cases) {
        gauge.LoadDiscBounds(c.megabytes, c.audio);
        ASSERT_EQ(gauge.Bounds().size(), 1u);
        EXPECT_EQ(gauge.Bounds()[0].Value, c.band) << c.megabytes << (c.audio ? " audio" : " data");
        EXPECT_EQ(gauge.Bounds()[0].Color, c.color);
    }
    EXPECT_EQ(TCDGauge::DiscMegabytes(2295104), 4480) << "4482.6 MB";
    EXPECT_EQ(TCDGauge::DiscMegabytes(0), 0);
}

TEST_F(GaugeTest, BoundChangesInsideAnUpdateRebuildOnceAtTheEnd) {
    gauge.SetValue(100);
    gauge.BeginUpdate();
    gauge.ClearBounds();
    gauge.AddBound(200, QColor(0, 0, 255));
    EXPECT_EQ(gauge.Scale().Ticks.back().Value, 1200) << "no rebuild while updating";
    gauge.EndUpdate();
    EXPECT_EQ(gauge.Scale().Ticks.back().Value, 200);
    ASSERT_EQ(gauge.Bands().size(), 1u);
    EXPECT_EQ(gauge.Bands()[0].Color, QColor(0, 0, 255));
}

TEST_F(GaugeTest, RenderedImageShowsBandsEmptyPartAndBackground) {
    gauge.SetColor(QColor(10, 20, 30));
    gauge.SetEmptyColor(QColor(128, 128, 128));
    gauge.SetValue(720);
    const QImage image = gauge.grab().toImage();
    const int top = gauge.FillArea().top();
    const int bottom = top + gauge.FillArea().height() - 1;
    ASSERT_GE(gauge.FillArea().height(), 4);
    auto pixel = [&](int x, int y) { return QColor(image.pixel(x, y)); };
    EXPECT_EQ(pixel(5, top), QColor(10, 20, 30)) << "background left of the bar";
    EXPECT_EQ(pixel(At(300), top), TCDGauge::PaletteColor(0));
    EXPECT_EQ(pixel(At(675), top), TCDGauge::PaletteColor(1));
    EXPECT_EQ(pixel(At(710), top), TCDGauge::PaletteColor(2));
    EXPECT_EQ(pixel(At(900), top).rgb(), ChangeLightness(QColor(128, 128, 128), 1.1).rgb());
    // The bands darken towards their bottom edge.
    EXPECT_LT(pixel(At(300), bottom).lightness(), TCDGauge::PaletteColor(0).lightness());
    EXPECT_EQ(pixel(At(300), bottom).rgb(), ChangeLightness(TCDGauge::PaletteColor(0), 0.7).rgb());
    EXPECT_EQ(pixel(At(900), bottom).rgb(), ChangeLightness(QColor(128, 128, 128), 0.7).rgb());
    // The frame, the bottom line and the ticks are drawn in the shadow colour.
    const QRgb shadow = gauge.palette().color(QPalette::Dark).rgb();
    EXPECT_EQ(pixel(At(300), top - 1).rgb(), shadow);
    EXPECT_EQ(pixel(At(300), bottom + 1).rgb(), shadow);
    EXPECT_EQ(pixel(At(100), bottom + 5).rgb(), shadow) << "the tick of 100";
    EXPECT_EQ(pixel(At(100) + 3, bottom + 5).rgb(), QColor(10, 20, 30).rgb()) << "beside the tick";
}

TEST(GaugeColourTest, LightnessIsScaledAndClamped) {
    EXPECT_EQ(ChangeLightness(QColor(255, 255, 255), 1.1), QColor(255, 255, 255));
    EXPECT_EQ(ChangeLightness(QColor(0, 0, 0), 0.7), QColor(0, 0, 0));
    const QColor darker = ChangeLightness(QColor(200, 100, 50), 0.5);
    EXPECT_NEAR(darker.lightnessF(), QColor(200, 100, 50).lightnessF() * 0.5, 0.01);
    EXPECT_NEAR(darker.hslHueF(), QColor(200, 100, 50).hslHueF(), 0.01);
}

TEST(GaugeScaleTest, CommandLinePrintsTheScale) {
    const std::string command =
        std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-cli gauge-scale --width 768 --max 1200";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output.substr(0, 33), "spacing 64\nstep 100\ntick 0 0\ntick");
    EXPECT_NE(output.find("tick 768 1200\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("tick 832"), std::string::npos) << output;
}

} // namespace
} // namespace vemor
