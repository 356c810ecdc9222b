// A sink's or source's volume as pactl -f json reports it, and the percent
// the servers print for it.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pactltest {

// The servers' own percent of a volume: the nearest whole percent of
// 65536, as pactl prints it.
inline int ServerPercent(std::uint32_t Volume) {
    return static_cast<int>((std::uint64_t{Volume} * 100 + 32768) / 65536);
}

// Channels keep the server's order.
inline std::vector<std::uint32_t> Channels(const nlohmann::ordered_json& Object) {
    std::vector<std::uint32_t> values;
    for (const auto& [channel, volume] : Object.at("volume").items())
        values.push_back(volume.at("value").get<std::uint32_t>());
    return values;
}

inline std::uint32_t Loudest(const nlohmann::ordered_json& Object) {
    std::uint32_t loudest = 0;
    for (std::uint32_t value : Channels(Object))
        loudest = std::max(loudest, value);
    return loudest;
}

} // namespace pactltest
