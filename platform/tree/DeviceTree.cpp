/*
 * Volume arithmetic and the default tests for whether a line already holds a requested state. The
 * tests answer false for a line whose state is not known, so a write to it is not taken as already
 * held.
 */
#include "DeviceTree.h"

#include <algorithm>

namespace tree {

std::uint64_t RoundedRatio(std::uint64_t Value, std::uint64_t Numerator,
                           std::uint64_t Denominator) {
    // Doubling both parts adds the half without a fraction. Denominator must not be 0, and the
    // doubled product must fit 64 bits.
    return (2 * Value * Numerator + Denominator) / (2 * Denominator);
}

std::uint32_t Loudest(const std::vector<std::uint32_t>& Volume) {
    return Volume.empty() ? 0 : *std::max_element(Volume.begin(), Volume.end());
}

std::vector<std::uint32_t> ScaledTo(const std::vector<std::uint32_t>& Volume,
                                    std::uint32_t Target) {
    const std::uint32_t loudest = Loudest(Volume);
    std::vector<std::uint32_t> scaled(Volume.size(), Target);
    // All-zero channels have no balance to keep, and 0 cannot be the divisor. Otherwise {200, 100}
    // with Target 51 gives {51, 26}.
    if (loudest == 0)
        return scaled;
    for (std::size_t c = 0; c < Volume.size(); ++c)
        scaled[c] = static_cast<std::uint32_t>(RoundedRatio(Volume[c], Target, loudest));
    return scaled;
}

namespace {

// True for an empty list, so a line without channel states is judged by its whole state alone.
bool AllAre(const std::vector<bool>& Channels, bool Value) {
    return std::all_of(Channels.begin(), Channels.end(), [Value](bool c) { return c == Value; });
}

} // namespace

bool TSource::HoldsLevel(const TLine& Line, std::uint32_t Level) {
    return Line.Known && Loudest(Line.Volume) == Level;
}

bool HoldsMute(const TLine& Line, bool Muted) {
    return Line.Known && Line.Mute == Muted && AllAre(Line.ChannelMuted, Muted);
}

bool HoldsChoice(const TLine& Line, bool Chosen) {
    return Line.Known && Line.Chosen == Chosen && AllAre(Line.ChannelChosen, Chosen);
}

} // namespace tree
