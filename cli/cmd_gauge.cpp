/*
 * Registers gauge-scale, which builds the capacity gauge's scale with BuildScale from 0 up to
 * --max over --width pixels. It prints the spacing, the step, and one line per tick with the
 * tick's position and label. Without options, the width is 768 pixels and the upper end is 1200.
 */
#include "Command.h"
#include "model/ValCalc.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace vemor::cli {
namespace {

// The capacity gauge's scale for a range over a width, as the main window would draw it.
CommandRegistration gaugeScale("gauge-scale",
                               "print the capacity gauge's tick scale for a range over a width",
                               [](CLI::App& sub) {
                                   auto width = std::make_shared<int>(768);
                                   auto max = std::make_shared<std::int64_t>(1200);
                                   sub.add_option("--width", *width, "width of the bar's fill area in pixels")
                                       ->check(CLI::NonNegativeNumber);
                                   sub.add_option("--max", *max, "upper end of the range (MB or minutes)")
                                       ->check(CLI::NonNegativeNumber);
                                   return [width, max]() -> int {
                                       // The lower end is fixed at 0. Only the width and the upper
                                       // end come from the options, and CLI11 refuses either one
                                       // when it is negative.
                                       const TGaugeScale scale = BuildScale(0, *width, *max);
                                       // %g prints the step without trailing zeros, for example
                                       // 100 as "100" and 0.5 as "0.5".
                                       std::printf("spacing %d\nstep %g\n", scale.Spacing, scale.Step);
                                       for (const TGaugeTick& tick : scale.Ticks)
                                           std::printf("tick %d %s\n", tick.Position, tick.Label.c_str());
                                       return 0;
                                   };
                               });

} // namespace
} // namespace vemor::cli
