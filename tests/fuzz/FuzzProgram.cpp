// Fuzzes the whole program on a fuzzed device file: the input is the file's
// text; a file the service refuses is skipped, any other is served to a
// fixed set of commands, each run as the program block runs it. Every run
// writes whole lines after the banner, and every file a SET writes back is
// one the service reads again, with no other file left beside it. Each GET
// runs again in JSON: one document on one line, listing the devices and
// groups the text lists, whatever names the file gives them.

#include "FuzzSupport.h"

#include "platform/sim/SimulatedMixer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::vector<std::vector<std::string>> Commands = {
    {"GET:ALL"},
    {"GET:0"},
    {"GET:0:0"},
    {"GET:1:1:0"},
    {"GET:0:1:-1", "MUTE:ON"},
    {"SET:0:0:-1", "VOLUME:50"},
    {"SET:0:0:0", "MUTE:ON"},
    {"SET:0:0:1", "MUTE:OFF"},
    {"SET:0:1:0", "SELECT"},
    {"SET:0:1:1", "SELECT"},
    {"SET:1:1:2", "SELECT"},
    {"SET:1:0:0", "VOLUME:0"},
    {"GET:ALL"},
};

// Destinations a device reports beyond those it has are each asked for;
// a few are worth trying, billions only take time.
constexpr std::uint32_t ExtraDestinations = 64;

// The text lines that start with Prefix once their indent is taken off:
// a name can hold anything after its line's prefix, never before it.
std::size_t LinesStartingWith(const std::string& Output, const std::string& Prefix) {
    std::size_t count = 0;
    std::istringstream lines(Output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, Prefix.size(), Prefix) == 0)
            ++count;
    }
    return count;
}

// The JSON output of a GET whose text output was Text: one line, one
// document, and where it lists, the devices and groups the text lists.
void CheckJsonListing(const std::string& Json, const std::string& Text,
                      const std::string& Context) {
    const std::string detail = Context + "\njson:\n" + Json + "\ntext:\n" + Text;
    FUZZ_CHECK(fuzzsupport::EndsWith(Json, "\r\n"), detail);
    FUZZ_CHECK(Json.find_first_of("\r\n") == Json.size() - 2, detail);
    const nlohmann::json document = nlohmann::json::parse(Json, nullptr, false);
    // Every document names the service that served the run (null where none
    // started), then either an error alone, or the listing, which also says
    // why where it was cut short.
    FUZZ_CHECK(document.is_object() && document.contains("service") &&
                   (document["service"].is_string() || document["service"].is_null()),
               detail);
    const bool saysWhy = document.contains("error");
    FUZZ_CHECK(!saysWhy || document["error"].is_string(), detail);
    if (!document.contains("mixers")) {
        FUZZ_CHECK(saysWhy && document.size() == 2, detail);
        return;
    }
    FUZZ_CHECK(document["mixers"].is_array() && document.size() == (saysWhy ? 3U : 2U), detail);
    std::size_t groups = 0;
    for (const nlohmann::json& mixer : document["mixers"]) {
        // Checked before it is read: a missing key is no fault to read past.
        FUZZ_CHECK(mixer.is_object() && mixer.contains("name") && mixer["name"].is_string() &&
                       mixer.contains("groups") && mixer["groups"].is_array(),
                   detail);
        groups += mixer["groups"].size();
    }
    FUZZ_CHECK(document["mixers"].size() == LinesStartingWith(Text, "[mixer:"), detail);
    FUZZ_CHECK(groups == LinesStartingWith(Text, "[group:"), detail);
}

bool Plausible(const sim::DeviceFile& File) {
    for (const auto& device : File.Devices())
        if (device.DestinationsReported > device.Destinations.size() + ExtraDestinations)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    try {
        if (!Plausible(sim::DeviceFile::Parse(text)))
            return 0;
    } catch (const sim::DeviceFileError&) {
        return 0;
    }
    static const std::filesystem::path devices = fuzzsupport::WorkDir() / "devices.json";
    fuzzsupport::WriteFile(devices, text);

    for (const auto& command : Commands) {
        // Each command is a run of its own: the service starts afresh on
        // the file as the runs before left it.
        try {
            sim::ServeDeviceFile(devices.string());
        } catch (const sim::DeviceFileError& error) {
            fuzzsupport::Fail("a written-back file is served again", __FILE__, __LINE__,
                              std::string(error.what()) + "\nbefore " + command[0] + "\nfrom:\n" +
                                  text + "\nto:\n" + fuzzsupport::ReadFile(devices));
        }
        const std::string output = fuzzsupport::RunProgram(command);
        fuzzsupport::CheckOutputShape(output, command[0]);
        if (command[0].rfind("GET:", 0) == 0) {
            sim::ServeDeviceFile(devices.string());
            ::setenv("GAINWRIGHT_FORMAT", "json", 1);
            const std::string json = fuzzsupport::RunProgram(command);
            ::unsetenv("GAINWRIGHT_FORMAT");
            CheckJsonListing(json, output, command[0]);
        }
    }
    sim::ResetService();
    // Write-backs leave nothing beside the file.
    for (const auto& entry : std::filesystem::directory_iterator(fuzzsupport::WorkDir()))
        FUZZ_CHECK(entry.path().filename() == "devices.json" || entry.path().filename() == "stdout",
                   entry.path().string());
    return 0;
}
