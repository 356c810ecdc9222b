// The mapped volume of ALSA elements without a card: the percents amixer -M
// shows, the listing's agreement with them, and writes that land on the step
// a value was read from.

#include "platform/alsa/AlsaVolume.h"
#include "app/Unit1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using alsa::DbMute;
using alsa::TScale;

constexpr TScale Raw(long Min, long Max) {
    return {false, Min, Max};
}
constexpr TScale Db(long Min, long Max) {
    return {true, Min, Max};
}

// Every row was read off `amixer -M` on an element of the test plugin
// (tests/alsa/plugin) with that scale and value.
TEST(AlsaVolumeTest, PercentIsWhatAmixerShows) {
    struct Row {
        TScale Scale;
        long Value;
        int Percent;
        const char* Why;
    };
    const Row rows[] = {
        {Db(DbMute, 0), -525, 82, "a muting bottom: loudness from silence"},
        {Db(DbMute, 0), -2025, 46, "the same scale further down"},
        {Db(-1725, 3000), 1275, 42, "no muting bottom: the bottom is silence"},
        {Db(-5100, 0), -1100, 60, "a 51 dB range"},
        {Db(-1800, 0), -1440, 20, "18 dB: linear in dB"},
        {Raw(0, 31), 20, 65, "no dB range: linear in raw values"},
        {Raw(0, 31), 10, 32, "the same, few steps"},
        {Raw(0, 200), 1, 0, "half a percent, a hair under it in amixer's parts"},
        {Raw(0, 200), 3, 2, "one and a half percent, a hair over it"},
        {Raw(0, 200), 9, 5, "four and a half: over"},
        {Raw(0, 200), 13, 6, "six and a half: under"},
        {Raw(0, 200), 199, 100, "ninety-nine and a half"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(alsa::ShownPercent(alsa::MappedVolume(row.Scale, row.Value)), row.Percent)
            << row.Why;
}

TEST(AlsaVolumeTest, EndsOfEveryScale) {
    for (const TScale scale :
         {Raw(0, 31), Raw(-10, 10), Db(DbMute, 0), Db(-6525, 0), Db(-1800, 0), Db(-2400, 600)}) {
        EXPECT_EQ(alsa::MappedVolume(scale, scale.Min), 0.0) << scale.Min << ".." << scale.Max;
        EXPECT_EQ(alsa::MappedVolume(scale, scale.Max), 1.0) << scale.Min << ".." << scale.Max;
        EXPECT_EQ(alsa::ScaleValue(scale, 0.0), scale.Min);
        EXPECT_EQ(alsa::ScaleValue(scale, 1.0), scale.Max);
    }
    // A range of one value has nothing to map.
    EXPECT_EQ(alsa::MappedVolume(Raw(5, 5), 5), 0.0);
    // Up to 24 dB the scale is linear in dB, above it it follows loudness.
    EXPECT_DOUBLE_EQ(alsa::MappedVolume(Db(-2400, 0), -1200), 0.5);
    EXPECT_LT(alsa::MappedVolume(Db(-2401, 0), -1200), 0.5);
}

// The listing's units show exactly amixer's percent, and are the nearest
// units to the mapped volume that do.
TEST(AlsaVolumeTest, UnitsShowAmixersPercent) {
    std::vector<double> fractions;
    for (int i = 0; i <= 200000; ++i)
        fractions.push_back(i / 200000.0);
    for (int percent = 0; percent <= 100; ++percent)
        for (double near : {-1e-9, -1e-12, 0.0, 1e-12, 1e-9})
            fractions.push_back(std::clamp(percent / 100.0 + 0.005 + near, 0.0, 1.0));
    for (double fraction : fractions) {
        const std::uint32_t units = alsa::MixerUnits(fraction);
        const int shown = alsa::ShownPercent(fraction);
        ASSERT_EQ(DevicePercent(static_cast<std::int32_t>(units)), shown) << fraction;
        const auto nearest = static_cast<std::int32_t>(std::llround(fraction * 65535));
        if (DevicePercent(nearest) == shown)
            ASSERT_EQ(units, static_cast<std::uint32_t>(nearest)) << fraction;
        else
            ASSERT_LE(std::abs(static_cast<std::int32_t>(units) - nearest), 1) << fraction;
    }
}

// VOLUME:<percent> writes the step `amixer -M sset <percent>%` writes.
TEST(AlsaVolumeTest, WholePercentsAreWrittenAsThatPercent) {
    for (int percent = 0; percent <= 100; ++percent) {
        const auto units = static_cast<std::uint32_t>(PercentToDeviceValue(percent));
        EXPECT_EQ(alsa::MappedVolumeOf(units), percent / 100.0) << percent;
        for (std::uint32_t neighbour : {units - 1, units + 1})
            if (neighbour <= 65535 && std::abs(neighbour * 100.0 - percent * 65535.0) > 50) {
                EXPECT_EQ(alsa::MappedVolumeOf(neighbour), neighbour / 65535.0) << neighbour;
            }
    }
}

// What a line reads, written back, asks for the value it was read from: a
// write that keeps a channel's level keeps its step. A scale finer than the
// units keeps the value within one.
TEST(AlsaVolumeTest, ReadValuesWriteBackToTheirStep) {
    struct Grid {
        TScale Scale;
        long Step;      // between the values the element holds
        long Tolerance; // of the value written back
        const char* Why;
    };
    const Grid grids[] = {
        {Raw(0, 31), 1, 0, "few raw steps"},
        {Raw(-100, 100), 1, 0, "a range below 0"},
        {Raw(0, 65536), 1, 1, "a raw value per server unit: finer than the units"},
        {Db(-1800, 0), 120, 0, "linear in dB"},
        {Db(DbMute, 0), 75, 0, "loudness, muting bottom"},
        {Db(-6525, 0), 75, 0, "loudness"},
        {Db(-1725, 3000), 75, 0, "a range above 0 dB"},
        {Db(-5100, 0), 20, 0, "fine dB steps"},
    };
    for (const Grid& grid : grids) {
        const long first =
            grid.Scale.Min == DbMute ? grid.Scale.Max - 87 * grid.Step : grid.Scale.Min;
        for (long value = first; value <= grid.Scale.Max; value += grid.Step) {
            const double mapped = alsa::MappedVolume(grid.Scale, value);
            const long back =
                alsa::ScaleValue(grid.Scale, alsa::MappedVolumeOf(alsa::MixerUnits(mapped)));
            // alsa-lib takes the step nearest to a dB value.
            const long step = grid.Scale.Db
                                  ? std::lround(static_cast<double>(back - value) / grid.Step)
                                  : back - value;
            ASSERT_LE(std::abs(step), grid.Tolerance) << grid.Why << ": " << value;
        }
    }
}

} // namespace
