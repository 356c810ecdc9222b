// The mapped volume of an ALSA mixer element: the scale of alsamixer's
// sliders and of `amixer -M`, which people know a card's volume by.
//
// Where the element has a dB range of more than 24 dB, the mapped volume
// follows loudness, 10^((dB - max) / 60) with the bottom of the range at 0;
// where the range is smaller it is linear in dB; where the element has no dB
// range it is linear in the element's raw values. A mapped volume is a
// fraction from 0 to 1; the tree carries it in mixer units.
#pragma once

#include <cstdint>

namespace alsa {

// alsa-lib's dB value of a muting bottom step, in hundredths of a dB.
constexpr long DbMute = -9999999;

// The values of one direction of an element: its dB range in hundredths of
// a dB, or, where it has none, its range of raw values.
struct TScale {
    bool Db = false;
    long Min = 0;
    long Max = 0;
};

// The mapped volume of Value (a dB value or a raw value, as the scale
// says), from 0 to 1.
double MappedVolume(const TScale& Scale, long Value);

// The dB value or raw value that a write of the mapped volume Fraction
// asks for: the nearest, as amixer writes it (Rounding 0), or for a step
// up (Rounding 1) the next at or above it and for a step down (-1) the
// next at or below it, as amixer's relative writes take. alsa-lib then
// takes the element's step nearest to a dB value, or the next in the
// step's direction.
long ScaleValue(const TScale& Scale, double Fraction, int Rounding = 0);

// The percent that amixer -M shows for a mapped volume.
int ShownPercent(double Fraction);

// Mixer units for a mapped volume: the nearest unit whose percent is the
// one amixer -M shows, so that a listing agrees with amixer to the percent.
std::uint32_t MixerUnits(double Fraction);

// The mapped volume a write of Units asks for. Units that stand for a whole
// percent (the program's VOLUME:<percent>) give exactly that percent, so
// that the write takes the same step as `amixer -M sset <percent>%`.
double MappedVolumeOf(std::uint32_t Units);

} // namespace alsa
