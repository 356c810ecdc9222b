// A device file served in-process from a private directory, with the trace
// of the requests sent to it. Fixtures are copied first: writes change the
// served file.
#pragma once

#include "Files.h"
#include "platform/sim/SimulatedMixer.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class TDeviceSandbox {
public:
    TDeviceSandbox()
        : Dir("gainwright-sandbox"), Devices(Dir / "devices.json"), TraceFile(Dir / "trace.log") {}
    ~TDeviceSandbox() {
        sim::ResetService();
        unsetenv("GAINWRIGHT_TRACE");
    }
    TDeviceSandbox(const TDeviceSandbox&) = delete;
    TDeviceSandbox& operator=(const TDeviceSandbox&) = delete;

    // Serves a copy of tests/fixtures/model/Name.
    void ServeFixture(const std::string& Name) {
        std::filesystem::copy_file(std::filesystem::path(GW_FIXTURES_DIR) / "model" / Name, Devices,
                                   std::filesystem::copy_options::overwrite_existing);
        Serve();
    }
    // Serves the given device file text.
    void ServeText(const std::string& Text) {
        WriteFile(Devices, Text);
        Serve();
    }

    // The trace lines from line From on, without the handle numbers.
    std::vector<std::string> Trace(std::size_t From = 0) const {
        static const std::regex handle(" handle=[0-9]+");
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(TraceFile));
        std::string line;
        for (std::size_t n = 0; std::getline(in, line); ++n)
            if (n >= From)
                lines.push_back(std::regex_replace(line, handle, ""));
        return lines;
    }
    std::size_t Mark() const { return Trace().size(); }

    // The trace lines from From on that begin with Operation.
    std::vector<std::string> Calls(const std::string& Operation, std::size_t From = 0) const {
        std::vector<std::string> calls;
        for (const std::string& line : Trace(From))
            if (line.rfind(Operation, 0) == 0)
                calls.push_back(line);
        return calls;
    }

    // The writes from line From on, as "control=… channels=… items=… values -> result".
    std::vector<std::string> Writes(std::size_t From) const {
        const std::string operation = "mixerSetControlDetails ";
        std::vector<std::string> writes;
        for (const std::string& line : Calls(operation, From))
            writes.push_back(line.substr(operation.size()));
        return writes;
    }

private:
    void Serve() {
        setenv("GAINWRIGHT_TRACE", TraceFile.c_str(), 1);
        sim::ServeDeviceFile(Devices.string());
    }

    TempDir Dir;
    std::filesystem::path Devices, TraceFile;
};

} // namespace testsupport
