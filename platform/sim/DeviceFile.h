// The device file of the simulated mixer service: its text read into a model
// of devices, lines and controls with every default resolved, and the text
// written again with new control values for write-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A device file that cannot be used. The message names the problem: for a
// syntax error "line L, column C: <what>", for a bad value
// "<json path>: <what>", e.g. "$.devices[0].mid: must be an integer from 0 to
// 65535".
class DeviceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ItemModel {
    std::uint32_t LineId = 0;
    std::string Name;
};

struct ControlModel {
    std::uint32_t Id = 0;
    std::uint32_t Type = 0;
    std::string Name;
    bool Uniform = false;
    bool Disabled = false;
    bool Multiple = false;
    std::vector<ItemModel> Items;
    // C x N entries, item-major: C = 1 when uniform, else the owning line's
    // channel count; N = the item count when multiple, else 1.
    std::vector<std::uint32_t> Values;
    bool GetFails = false;
    bool TextFails = false;
    bool SetFails = false;
    // Where the values stand in the document, e.g.
    // "$.devices[0].destinations[1].controls[0].values".
    std::string ValuesPath;
};

struct LineModel {
    std::string Name;
    std::string ShortName;
    std::uint32_t LineId = 0;
    std::uint32_t Channels = 2;
    bool QueryFails = false;
    bool ControlsQueryFails = false;
    std::vector<ControlModel> Controls;
    std::vector<LineModel> Sources; // destinations only
};

struct DeviceModel {
    std::string Name;
    std::uint16_t Mid = 0;
    std::uint16_t Pid = 0;
    std::uint32_t DriverVersion = 0;
    std::uint32_t DestinationsReported = 0;
    std::vector<std::uint32_t> OpenResults;
    bool WindowCallbacks = true;
    std::vector<LineModel> Destinations;
};

// The control types known by name in a device file.
std::uint32_t ControlTypeByName(const std::string& Name, bool& Known);
std::string ControlTypeName(std::uint32_t Type);

class DeviceFile {
public:
    // Arrays and objects nested deeper than this are refused, as a syntax
    // error at the bracket that opens the first level too many.
    static constexpr std::size_t MaxNesting = 64;

    // Reads and checks a device file's text; throws DeviceFileError.
    static DeviceFile Parse(const std::string& Text);

    const std::vector<DeviceModel>& Devices() const { return FDevices; }
    std::vector<DeviceModel>& Devices() { return FDevices; }
    const std::string& Text() const { return FText; }

    // The document's text with the values array at ValuesPath replaced by
    // Values; everything else stays as it is, byte for byte.
    std::string TextWithValues(const std::string& ValuesPath,
                               const std::vector<std::uint32_t>& Values) const;
    // Takes a text made by TextWithValues as the document's text.
    void AdoptText(std::string Text) { FText = std::move(Text); }

private:
    std::vector<DeviceModel> FDevices;
    std::string FText;
};

} // namespace sim
