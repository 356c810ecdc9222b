#include "AlsaVolume.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace alsa {

namespace {

// Mixer units of 100%.
constexpr std::int64_t FullUnits = 65535;

// Up to this dB range (in hundredths of a dB) the mapped volume is linear
// in dB: loudness would squeeze most of a small range into the top.
constexpr long LinearDbRange = 2400;

// amixer -M keeps a mapped volume as a whole number of this many parts
// before it shows the percent.
constexpr double AmixerResolution = 2147483647 / 100;

double Clamped(double Fraction) {
    return std::clamp(Fraction, 0.0, 1.0);
}

bool Linear(const TScale& Scale) {
    return !Scale.Db || Scale.Max - Scale.Min <= LinearDbRange;
}

// The loudness of a dB value against the top of the range, from 0 up to 1.
double Loudness(long Db, long Max) {
    return std::pow(10.0, static_cast<double>(Db - Max) / 6000.0);
}

} // namespace

double MappedVolume(const TScale& Scale, long Value) {
    if (Scale.Max <= Scale.Min)
        return 0;
    if (Linear(Scale))
        return Clamped(static_cast<double>(Value - Scale.Min) /
                       static_cast<double>(Scale.Max - Scale.Min));
    double mapped = Loudness(Value, Scale.Max);
    if (Scale.Min != DbMute) {
        // The bottom of a range that does not mute counts as silence.
        const double bottom = Loudness(Scale.Min, Scale.Max);
        mapped = (mapped - bottom) / (1 - bottom);
    }
    return Clamped(mapped);
}

long ScaleValue(const TScale& Scale, double Fraction, int Rounding) {
    // A value that is a whole number but for the arithmetic's error stays
    // that number whichever way it is rounded.
    const auto rounded = [Rounding](double Value) {
        constexpr double Slack = 1e-6;
        if (Rounding > 0)
            return static_cast<long>(std::ceil(Value - Slack));
        if (Rounding < 0)
            return static_cast<long>(std::floor(Value + Slack));
        return std::lrint(Value);
    };
    Fraction = Clamped(Fraction);
    if (Linear(Scale))
        return rounded(Fraction * static_cast<double>(Scale.Max - Scale.Min)) + Scale.Min;
    if (Scale.Min != DbMute) {
        const double bottom = Loudness(Scale.Min, Scale.Max);
        Fraction = Fraction * (1 - bottom) + bottom;
    }
    if (Fraction <= 0)
        return Scale.Min;
    return std::max(Scale.Min,
                    std::min(Scale.Max, rounded(6000.0 * std::log10(Fraction)) + Scale.Max));
}

int ShownPercent(double Fraction) {
    const double parts = std::rint(Clamped(Fraction) * AmixerResolution);
    return static_cast<int>(std::rint(parts / AmixerResolution * 100));
}

std::uint32_t MixerUnits(double Fraction) {
    const std::int64_t percent = ShownPercent(Fraction);
    // The units that show as this percent: 200 u / 65535 within 2 percent ± 1
    // (no unit lies halfway between two percents).
    const std::int64_t lowest =
        std::max<std::int64_t>(0, ((2 * percent - 1) * FullUnits + 199) / 200);
    const std::int64_t highest =
        std::min<std::int64_t>(FullUnits, ((2 * percent + 1) * FullUnits + 199) / 200 - 1);
    const std::int64_t nearest = std::llround(Clamped(Fraction) * FullUnits);
    return static_cast<std::uint32_t>(std::clamp(nearest, lowest, highest));
}

double MappedVolumeOf(std::uint32_t Units) {
    const std::int64_t units = std::min<std::int64_t>(Units, FullUnits);
    const std::int64_t percent = (units * 200 + FullUnits) / (2 * FullUnits);
    if (std::llabs(units * 100 - percent * FullUnits) <= 50)
        return static_cast<double>(percent) / 100;
    return static_cast<double>(units) / FullUnits;
}

} // namespace alsa
