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
    EXPECT_EQ(gauge.Scale().Ticks.back().Label, "1200 MB") << "the last tick names the unit";
    EXPECT_EQ(gauge.Scale().Ticks.front().Label, "0");
    gauge.SetTickType(TTickType::ttTime);
    gauge.LoadPreset(1);
    EXPECT_EQ(gauge.Scale().Ticks.back().Label, "120 min");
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

// An 80-minute CD-R (79:57) in Audio mode: the scale ends at 80 minutes. Without figures the
// gauge knows no room and fills the band; with the disc's room the part past it is red and the
// scale reaches as far as the compilation.
TEST_F(GaugeTest, AudioScaleComesFromTheDiscAndItsOverflowIsRed) {
    gauge.SetTickType(TTickType::ttTime);
    gauge.LoadDiscBounds(359849, true);
    ASSERT_EQ(gauge.Bounds().size(), 1u);
    EXPECT_EQ(gauge.Bounds()[0].Value, 80);
    EXPECT_EQ(gauge.Bounds()[0].Color, TCDGauge::PaletteColor(0));
    gauge.SetValue(81);
    ASSERT_EQ(gauge.Bands().size(), 1u);
    EXPECT_EQ(gauge.Bands()[0].Right, gauge.FillArea().right() + 1);

    const double room = 359849 / 75.0 / 60.0;
    gauge.SetFigures(85.5, room);
    gauge.SetValue(86);
    EXPECT_FALSE(gauge.Fits());
    EXPECT_NEAR(gauge.Overflow(), 85.5 - room, 1e-9);
    EXPECT_EQ(gauge.FiguresText(), "85:30 of 79:57");
    EXPECT_EQ(gauge.Scale().Ticks.back().Value, 90) << "the scale reaches past the compilation";
    const int roomEdge = gauge.Scale().PositionOf(room);
    ASSERT_EQ(gauge.Bands().size(), 2u);
    EXPECT_EQ(gauge.Bands()[0].Left, gauge.FillArea().left());
    EXPECT_EQ(gauge.Bands()[0].Right, roomEdge);
    EXPECT_EQ(gauge.Bands()[0].Color, TCDGauge::PaletteColor(0));
    EXPECT_EQ(gauge.Bands()[1].Left, roomEdge);
    EXPECT_EQ(gauge.Bands()[1].Right, gauge.Scale().Position(86));
    EXPECT_EQ(gauge.Bands()[1].Color, TCDGauge::OverflowColor());

    gauge.SetFigures(79.5, room);
    gauge.SetValue(80);
    EXPECT_TRUE(gauge.Fits());
    EXPECT_EQ(gauge.Overflow(), 0);
    for (const TGaugePiece& piece : gauge.Bands())
        EXPECT_NE(piece.Color, TCDGauge::OverflowColor()) << "a compilation that fits shows no red";
}

// A disc with a session leaves less room than its band: the part of the compilation past the
// room is red although the band goes on.
TEST_F(GaugeTest, OverflowIsRedWhereTheRoomEnds) {
    struct Case {
        double used, room;
        std::int64_t scaleEnd; // the last tick
        bool fits;
    } cases[] = {
        {750.0, 702.6, 750, false}, // a blank 80-minute CD-R, 47.4 MB too much: the scale grows
        {200.4, 100.0, 700, false}, // a disc with sessions and 100 MB free: the band stays
        {512.3, 702.6, 700, true},
        {900.0, -1, 1200, true}, // no disc: nothing counts as too much
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        if (c.room < 0)
            gauge.LoadPreset(0);
        else
            gauge.LoadDiscBounds(359849, false);
        gauge.SetFigures(c.used, c.room);
        gauge.SetValue(static_cast<std::int64_t>(c.used));
        EXPECT_EQ(gauge.Fits(), c.fits);
        EXPECT_EQ(gauge.Scale().Ticks.back().Value, c.scaleEnd);
        ASSERT_FALSE(gauge.Bands().empty());
        const TGaugePiece& lastPiece = gauge.Bands().back();
        if (c.fits) {
            EXPECT_EQ(gauge.Overflow(), 0);
            EXPECT_NE(lastPiece.Color, TCDGauge::OverflowColor());
            continue;
        }
        EXPECT_NEAR(gauge.Overflow(), c.used - c.room, 1e-9);
        EXPECT_EQ(lastPiece.Color, TCDGauge::OverflowColor());
        EXPECT_EQ(lastPiece.Left, gauge.Scale().PositionOf(c.room));
        EXPECT_EQ(lastPiece.Right, gauge.EmptyPiece().Left) << "red up to the compilation's end";
        EXPECT_EQ(gauge.Bands().front().Color, TCDGauge::PaletteColor(0));

        const QImage image = gauge.grab().toImage();
        const int y = gauge.FillArea().top();
        EXPECT_EQ(QColor(image.pixel(lastPiece.Right - 1, y)), TCDGauge::OverflowColor());
        EXPECT_EQ(QColor(image.pixel(lastPiece.Left - 1, y)), TCDGauge::PaletteColor(0));
    }
}

TEST(GaugeFiguresTest, UsedOfRoomInWords) {
    struct Case {
        double used, room;
        TTickType type;
        QString text;
    } cases[] = {
        {512.34, 703.14, TTickType::ttSize, "512.3 MB of 703.1 MB"},
        {0, 702.6, TTickType::ttSize, "0.0 MB of 702.6 MB"},
        {12.0, -1, TTickType::ttSize, "12.0 MB"}, // no disc: no room to name
        {62 + 10 / 60.0, 359849 / 4500.0, TTickType::ttTime, "62:10 of 79:57"},
        {4 / 60.0, -1, TTickType::ttTime, "0:04"},
    };
    for (const Case& c : cases) {
        TCDGauge gauge;
        EXPECT_EQ(gauge.FiguresText(), "") << "nothing before the window gives figures";
        gauge.SetTickType(c.type);
        gauge.SetFigures(c.used, c.room);
        EXPECT_EQ(gauge.FiguresText(), c.text);
        EXPECT_EQ(gauge.toolTip(), c.text);
    }
}

// At the height it asks for, the bar holds at least 16 pixels of colour and its figures, written
// over the bands in the text colour.
TEST(GaugeFiguresTest, TheBarIsReadableAtItsOwnHeight) {
    TCDGauge gauge;
    gauge.resize(600, gauge.sizeHint().height());
    gauge.show();
    gauge.SetFigures(350, 702.6);
    gauge.SetValue(350);
    EXPECT_GE(gauge.FillArea().height(), 16);
    EXPECT_GE(gauge.FillArea().height(), QFontMetrics(gauge.font()).height());
    const QImage image = gauge.grab().toImage();
    const QRgb ink = gauge.palette().color(QPalette::WindowText).rgb();
    int inked = 0;
    const QRect fill = gauge.FillArea();
    for (int y = fill.top(); y <= fill.bottom(); ++y)
        for (int x = fill.left(); x <= fill.right(); ++x)
            inked += image.pixel(x, y) == ink;
    EXPECT_GT(inked, 20) << "the figures are written on the bar";
}

TEST_F(GaugeTest, DiscBoundsFollowTheKnownDiscTable) {
    struct Case {
        std::int64_t blocks;
        bool audio;
        std::int64_t band;
        QColor color;
    };
    const std::vector<Case> cases = {
        {107520, false, 210, TCDGauge::PaletteColor(0)},
        {107520, true, 24, TCDGauge::PaletteColor(0)}, // 23:53
        {359849, false, 700, TCDGauge::PaletteColor(0)},
        {359849, true, 80, TCDGauge::PaletteColor(0)}, // an 80-minute CD-R: 79:57
        {2295104, false, 4480, QColor(Qt::red)},
        {333000, true, 74, QColor(Qt::red)}, // a 74-minute disc (650 MB) in minutes, not megabytes
        {4173824, false, 8150, TCDGauge::PaletteColor(0)},   // DVD+R DL
        {4171712, false, 8140, TCDGauge::PaletteColor(0)},   // DVD-R DL
        {12219392, false, 23860, TCDGauge::PaletteColor(0)}, // BD 25 GB
        {11826176, false, 23090, TCDGauge::PaletteColor(0)}, // BD 25 GB with default spares
        {24438784, false, 47730, TCDGauge::PaletteColor(0)}, // BD 50 GB
        {48878592, false, 95460, TCDGauge::PaletteColor(0)}, // BD 100 GB
        {47305728, false, 92390, TCDGauge::PaletteColor(0)}, // BD 100 GB with default spares
        {12000000, false, 23430, QColor(Qt::red)},
    };
    for (const Case& c : cases) {
        gauge.LoadDiscBounds(c.blocks, c.audio);
        ASSERT_EQ(gauge.Bounds().size(), 1u);
        EXPECT_EQ(gauge.Bounds()[0].Value, c.band) << c.blocks << (c.audio ? " audio" : " data");
        EXPECT_EQ(gauge.Bounds()[0].Color, c.color);
    }
    EXPECT_EQ(TCDGauge::DiscMegabytes(2295104), 4480) << "4482.6 MB";
    // A BD's scale counts gigabytes, up to its band.
    gauge.SetTickType(TTickType::ttSize);
    gauge.LoadDiscBounds(48878592, false);
    const auto& ticks = gauge.Scale().Ticks;
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks.front().Label, "0 GB");
    EXPECT_GE(ticks.back().Value, 95460);
    for (const auto& tick : ticks)
        EXPECT_EQ(tick.Label.substr(tick.Label.size() - 3), " GB") << tick.Label;
    EXPECT_EQ(TCDGauge::DiscMegabytes(0), 0);
    EXPECT_EQ(TCDGauge::DiscMinutes(4500), 1);
    EXPECT_EQ(TCDGauge::DiscMinutes(4501), 2);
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
