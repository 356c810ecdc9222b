// Fuzzes the device-file loader: any text is either read or refused with a
// DeviceFileError (anything else escaping is a fault), and a file that is
// read survives the write-back of any control's values: the written text
// reads again as the same model with only those values changed.

#include "FuzzSupport.h"

#include "platform/sim/DeviceFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using sim::ControlModel;
using sim::DeviceFile;
using sim::DeviceFileError;
using sim::DeviceModel;
using sim::LineModel;

std::string Numbers(const std::vector<std::uint32_t>& Values) {
    std::string text;
    for (std::uint32_t value : Values)
        text += " " + std::to_string(value);
    return text;
}

// Every field of the model, one per line, so that two models compare as
// text and a difference shows where it is.
void DescribeControl(std::string& Out, const ControlModel& Control) {
    Out += "    control " + std::to_string(Control.Id) + " type " + std::to_string(Control.Type) +
           " [" + Control.Name + "] " + std::to_string(Control.Uniform) +
           std::to_string(Control.Disabled) + std::to_string(Control.Multiple) +
           std::to_string(Control.GetFails) + std::to_string(Control.TextFails) +
           std::to_string(Control.SetFails) + " at " + Control.ValuesPath + "\n";
    for (const auto& item : Control.Items)
        Out += "      item " + std::to_string(item.LineId) + " [" + item.Name + "]\n";
    Out += "      values" + Numbers(Control.Values) + "\n";
}

void DescribeLine(std::string& Out, const LineModel& Line) {
    Out += "  line " + std::to_string(Line.LineId) + " [" + Line.Name + "] [" + Line.ShortName +
           "] channels " + std::to_string(Line.Channels) + " " + std::to_string(Line.QueryFails) +
           std::to_string(Line.ControlsQueryFails) + "\n";
    for (const auto& control : Line.Controls)
        DescribeControl(Out, control);
    for (const auto& source : Line.Sources)
        DescribeLine(Out, source);
}

std::string Describe(const std::vector<DeviceModel>& Devices) {
    std::string out;
    for (const auto& device : Devices) {
        out += "device [" + device.Name + "] " + std::to_string(device.Mid) + " " +
               std::to_string(device.Pid) + " " + std::to_string(device.DriverVersion) + " " +
               std::to_string(device.DestinationsReported) + " " +
               std::to_string(device.WindowCallbacks) + " opens" + Numbers(device.OpenResults) +
               "\n";
        for (const auto& destination : device.Destinations)
            DescribeLine(out, destination);
    }
    return out;
}

// Every control of the model, in file order of the lines.
std::vector<ControlModel*> Controls(std::vector<DeviceModel>& Devices) {
    std::vector<ControlModel*> controls;
    auto add = [&controls](LineModel& Line) {
        for (auto& control : Line.Controls)
            controls.push_back(&control);
    };
    for (auto& device : Devices)
        for (auto& destination : device.Destinations) {
            add(destination);
            for (auto& source : destination.Sources)
                add(source);
        }
    return controls;
}

DeviceFile Reread(const std::string& Text, const std::string& Context) {
    try {
        return DeviceFile::Parse(Text);
    } catch (const DeviceFileError& error) {
        fuzzsupport::Fail("the written text reads again", __FILE__, __LINE__,
                          Context + ": " + error.what() + "\ntext:\n" + Text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    DeviceFile file;
    try {
        file = DeviceFile::Parse(text);
    } catch (const DeviceFileError& error) {
        FUZZ_CHECK(error.what()[0] != '\0', "a refusal names its problem");
        return 0;
    }
    FUZZ_CHECK(file.Text() == text, "the document keeps its text");

    const std::string model = Describe(file.Devices());
    std::vector<DeviceModel> devices = file.Devices();
    for (ControlModel* control : Controls(devices)) {
        const std::vector<std::uint32_t> original = control->Values;
        // The same values, then others of the same count.
        std::vector<std::uint32_t> changed = original;
        for (std::size_t i = 0; i < changed.size(); ++i)
            changed[i] = (changed[i] ^ 0x5A5Au) + static_cast<std::uint32_t>(i);
        for (const auto& values : {original, changed}) {
            const std::string written = file.TextWithValues(control->ValuesPath, values);
            const DeviceFile again = Reread(written, control->ValuesPath);
            control->Values = values;
            FUZZ_CHECK(Describe(again.Devices()) == Describe(devices),
                       control->ValuesPath + Numbers(values) + "\nbefore:\n" + model + "after:\n" +
                           Describe(again.Devices()));
            // A second write-back on the written document lands as well.
            DeviceFile adopted = file;
            adopted.AdoptText(written);
            const DeviceFile restored =
                Reread(adopted.TextWithValues(control->ValuesPath, original), control->ValuesPath);
            control->Values = original;
            FUZZ_CHECK(Describe(restored.Devices()) == model, control->ValuesPath);
        }
    }
    return 0;
}
