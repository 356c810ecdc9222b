// The simulated mixer service: reading device files, and the eight mixer
// operations served from them.

#include "platform/sim/SimulatedMixer.h"
#include "platform/MixerApi.h"
#include "platform/MixerService.h"
#include "platform/Vcl.h"
#include "platform/Windowing.h"
#include "platform/sim/DeviceFile.h"
#include "support/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sim::DeviceFile;
using sim::DeviceFileError;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// GW_FIXTURES_DIR has to be a string literal defined by the build. Tests that only parse read
// these files in place; tests that serve or write one work on a copy from CopyFixture, so the
// originals keep the exact text the expectations quote.
const fs::path Fixtures = fs::path(GW_FIXTURES_DIR) / "sim";

// Splits on the newline and drops it. A newline at the very end gives no extra empty entry, so a
// trace of 17 complete lines yields 17 strings for the matcher.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Copies tests/fixtures/sim/Fixture into Dir.
fs::path CopyFixture(const TempDir& Dir, const std::string& Fixture) {
    // copy_file throws when the target exists, so a fixture can be copied into one directory only
    // once unless the earlier copy is removed first.
    fs::copy_file(Fixtures / Fixture, Dir / Fixture);
    return Dir / Fixture;
}

// The environment the service reads, cleared for a test and restored after.
class CleanEnvironment {
public:
    // Takes the variables away before a test can set its own, so values from the developer's shell
    // cannot choose the device file, start a trace or inject a failing call.
    CleanEnvironment() {
        for (const char* name : Names) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, not as an empty string, so that the destructor
            // can tell the two apart. The value is copied because the pointer from getenv need not
            // outlive the unsetenv below.
            FSaved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~CleanEnvironment() {
        for (std::size_t i = 0; i < std::size(Names); ++i) {
            if (FSaved[i])
                ::setenv(Names[i], FSaved[i]->c_str(), 1);
            else
                ::unsetenv(Names[i]);
        }
        // The service is state of the whole process, not of the fixture. Resetting it here keeps a
        // device file served by one test from answering the calls of the next.
        sim::ResetService();
    }

private:
    // FSaved is filled in this order and read back by the same index, so entry i of one belongs to
    // entry i of the other. A further variable the service reads needs only its name here.
    static constexpr const char* Names[] = {"GAINWRIGHT_DEVICES", "GAINWRIGHT_TRACE",
                                            "GAINWRIGHT_FAIL_CALL", "XDG_STATE_HOME", "HOME"};
    std::vector<std::optional<std::string>> FSaved;
};

// Gives the error text, or a marker when the text parses. A bad file that is accepted then fails
// as a plain string mismatch; an exception of another type is not caught and fails the test by
// itself.
std::string ParseError(const std::string& Text) {
    try {
        DeviceFile::Parse(Text);
    } catch (const DeviceFileError& error) {
        return error.what();
    }
    return "(accepted)";
}

// ---------------------------------------------------------------------------
// Reading device files

struct BadFile {
    const char* Text;
    const char* Message;
};

// Wraps one device's keys into a whole file.
std::string OneDevice(const std::string& DeviceKeys) {
    // DeviceKeys follows the name key directly, so it must be empty or begin with a comma: `,
    // "mid": 65536` gives `{"devices": [{"name": "Card", "mid": 65536}]}`.
    return R"({"devices": [{"name": "Card")" + DeviceKeys + "}]}";
}

// One destination whose controls are given.
std::string OneControl(const std::string& Control) {
    // The destination has two channels, so a control that is not uniform needs two values for each
    // item. Control may also hold several controls separated by commas, as the case with control
    // id 3 used twice does.
    return OneDevice(R"(, "destinations": [{"name": "Out", "channels": 2, "controls": [)" +
                     Control + "]}]");
}

// The whole message is compared, path included, since the path is what leads a user to the wrong
// value. A key that is no plain identifier is written in brackets and quotes, as in $["odd key"].
TEST(DeviceFileTest, RejectsBadContentNamingThePathOfTheValue) {
    const std::string control = "$.devices[0].destinations[0].controls[0]";
    // The count of values is channels times items, with one channel for a uniform control and one
    // item for a control that is not multiple. A mux with two items on two channels thus needs 2 x
    // 2 = 4 values, and a uniform volume needs 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "$: must be an object"},
        {"{}", "$.devices: required key is missing"},
        {R"({"devices": {}})", "$.devices: must be an array"},
        {R"({"devices": [], "volume": 1})", "$.volume: unknown key"},
        {R"({"devices": [], "odd key": 1})", R"($["odd key"]: unknown key)"},
        {R"({"devices": [], "devices": []})", "$.devices: duplicate key"},
        {R"({"devices": [7]})", "$.devices[0]: must be an object"},
        {R"({"devices": [{"mid": 1}]})", "$.devices[0].name: required key is missing"},
        {OneDevice(R"(, "name": "Again")"), "$.devices[0].name: duplicate key"},
        {R"({"devices": [{"name": 5}]})", "$.devices[0].name: must be a string"},
        {OneDevice(R"(, "mid": 65536)"), "$.devices[0].mid: must be an integer from 0 to 65535"},
        {OneDevice(R"(, "pid": -1)"), "$.devices[0].pid: must be an integer from 0 to 65535"},
        {OneDevice(R"(, "mid": 1.0)"), "$.devices[0].mid: must be an integer from 0 to 65535"},
        {OneDevice(R"(, "mid": "1")"), "$.devices[0].mid: must be an integer from 0 to 65535"},
        {OneDevice(R"(, "driver_version": 4294967296)"),
         "$.devices[0].driver_version: must be an integer from 0 to 4294967295"},
        {OneDevice(R"(, "open_results": [])"), "$.devices[0].open_results: must not be empty"},
        {OneDevice(R"(, "open_results": [0, -4])"),
         "$.devices[0].open_results[1]: must be an integer from 0 to 4294967295"},
        {OneDevice(R"(, "window_callbacks": 1)"),
         "$.devices[0].window_callbacks: must be true or false"},
        {OneDevice(
             R"(, "destinations": [{"name": "Out", "sources": [{"name": "In", "sources": []}]}])"),
         "$.devices[0].destinations[0].sources[0].sources: only a destination has sources"},
        {OneDevice(
             R"(, "destinations": [{"name": "Out", "line_id": 5}, {"name": "Out", "line_id": 5}])"),
         "$.devices[0].destinations[1].line_id: line id 5 is already used in this device"},
        // Source 1 of destination 0 takes 1 by default, which destination 0 holds.
        {OneDevice(R"(, "destinations": [{"name": "Out", "line_id": 1,)"
                   R"( "sources": [{"name": "A"}, {"name": "B"}]}])"),
         "$.devices[0].destinations[0].sources[1]: the default line id 1 is already used in this "
         "device"},
        {OneControl(R"({"values": [1, 1]})"), control + ".type: required key is missing"},
        {OneControl(R"({"type": "loudness", "values": [1, 1]})"),
         control + R"(.type: unknown control type "loudness")"},
        {OneControl(R"({"type": -3, "values": [1, 1]})"),
         control + ".type: must be a control type name or an integer from 0 to 4294967295"},
        {OneControl(R"({"type": "volume"})"), control + ".values: required key is missing"},
        {OneControl(R"({"type": "volume", "values": [1, 1], "step": 1})"),
         control + ".step: unknown key"},
        {OneControl(R"({"type": "volume", "values": [1, 65536000000]})"),
         control + ".values[1]: must be an integer from 0 to 4294967295"},
        {OneControl(R"({"type": "volume", "values": [1]})"),
         control + ".values: must hold 2 values (2 channels x 1 item), not 1"},
        {OneControl(R"({"type": "volume", "uniform": true, "values": [1, 1]})"),
         control + ".values: must hold 1 values (1 channel x 1 item), not 2"},
        {OneControl(R"({"type": "mux", "items": [{"line_id": 1, "name": "A"}, {"line_id": 2,)"
                    R"( "name": "B"}], "values": [1, 0]})"),
         control + ".values: must hold 4 values (2 channels x 2 items), not 2"},
        {OneControl(R"({"type": "mux", "uniform": true, "values": [1]})"),
         control + ".items: required key is missing (the control is multiple)"},
        {OneControl(R"({"type": "volume", "items": [], "values": [1, 1]})"),
         control + ".items: only a multiple control has items"},
        {OneControl(R"({"type": "mux", "uniform": true, "items": [{"name": "A"}], "values": [1]})"),
         control + ".items[0].line_id: required key is missing"},
        {OneControl(R"({"type": "volume", "id": 3, "values": [1, 1]}, )"
                    R"({"type": "mute", "id": 3, "values": [1, 1]})"),
         "$.devices[0].destinations[0].controls[1].id: control id 3 is already used in this "
         "device"},
        {OneControl(R"({"type": "mute", "disabled": "no", "values": [1, 1]})"),
         control + ".disabled: must be true or false"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(ParseError(text), message) << text;
}

// Only the start of each message is compared here: the place and the kind of error matter, not the
// parser's wording of what it expected.
TEST(DeviceFileTest, SyntaxErrorGivesLineAndColumn) {
    EXPECT_THAT(ParseError(ReadFile(Fixtures / "syntax-error.json")),
                testing::StartsWith("line 3, column 25: syntax error while parsing object"));
    EXPECT_THAT(ParseError("{\"devices\": [\n"),
                testing::StartsWith("line 2, column 1: syntax error"));
}

// Levels of nesting: arrays, or objects under the key "a", around a 1.
std::string Nested(std::size_t Levels, bool Objects) {
    // An opening array bracket takes one column and an opening object six, the length of `{"a": `.
    // The expected columns in the nesting test are worked out from these widths, so changing the
    // text here moves them.
    std::string text;
    for (std::size_t i = 0; i < Levels; ++i)
        text += Objects ? "{\"a\": " : "[";
    return text + "1" + std::string(Levels, Objects ? '}' : ']');
}

TEST(DeviceFileTest, NestingAndNumbersBeyondWhatIsHeldGiveTheirPlace) {
    // The columns expected below are computed for a limit of 64. With another limit the build
    // stops here, which is easier to understand than a set of columns that no longer match.
    static_assert(DeviceFile::MaxNesting == 64);
    // The text `{"devices": ` takes 12 columns, so the first bracket stands in column 13. The root
    // object is level 1, which makes the 64th bracket level 65, the first one too deep: 13 + 63 =
    // 76.
    const std::string tooDeep =
        "line 1, column 76: arrays and objects nested deeper than 64 levels";
    const struct {
        const char* Why;
        std::string Text;
        std::string Message;
    } cases[] = {
        {"the root and 63 arrays are as deep as a file may go",
         "{\"devices\": " + Nested(63, false) + "}", "$.devices[0]: must be an object"},
        {"one level more", "{\"devices\": " + Nested(64, false) + "}", tooDeep},
        {"100000 levels", "{\"devices\": " + Nested(100000, false) + "}", tooDeep},
        {"objects count as arrays do, on any line",
         "{\"devices\": [\n{\"name\": \"X\",\n \"a\": " + Nested(100000, true) + "}]}",
         "line 3, column 373: arrays and objects nested deeper than 64 levels"},
        {"brackets and escaped quotes in a string before it are no nesting",
         "{\"devices\": [{\"name\": \"" + std::string(100, '[') + "\\\"" + std::string(100, '{') +
             "\", \"a\": " + Nested(100000, false) + "}]}",
         "line 1, column 295: arrays and objects nested deeper than 64 levels"},
        {"a syntax error before the depth is reached is the one reported",
         "{\"devices\": [," + Nested(100000, false) + "]}",
         "line 1, column 14: syntax error while parsing value - unexpected ','; expected '[', "
         "'{', or a literal"},
        {"a number beyond every number type, on line 2",
         "{\"devices\": [\n  {\"name\": \"X\", \"mid\": 1e400}]}",
         "line 2, column 28: number overflow parsing '1e400'"},
        {"the same below zero", "{\"devices\": [{\"name\": \"X\", \"mid\": -1e400}]}",
         "line 1, column 40: number overflow parsing '-1e400'"},
    };
    // The cases with 100000 levels also show that the depth is refused while reading: parsing has
    // to end with the message, not by exhausting the stack.
    for (const auto& c : cases)
        EXPECT_EQ(ParseError(c.Text), c.Message) << c.Why;
}

TEST(DeviceFileTest, ResolvesDefaults) {
    const auto file = DeviceFile::Parse(ReadFile(Fixtures / "defaults.json"));
    // An assertion that ends the test, because the lines below index into the list and would read
    // past its end if it were empty.
    ASSERT_EQ(file.Devices().size(), 1u);
    const auto& device = file.Devices()[0];
    EXPECT_EQ(device.Mid, 0);
    EXPECT_EQ(device.Pid, 0);
    EXPECT_EQ(device.DriverVersion, 0u);
    EXPECT_EQ(device.DestinationsReported, 2u);
    EXPECT_THAT(device.OpenResults, ElementsAre(0u));
    EXPECT_TRUE(device.WindowCallbacks);

    const auto& out = device.Destinations[0];
    const auto& in = device.Destinations[1];
    // A destination's default line id is 0xFFFF0000 plus its index, so the second one gets
    // 0xFFFF0001.
    EXPECT_EQ(out.LineId, 0xFFFF0000u);
    EXPECT_EQ(in.LineId, 0xFFFF0001u);
    EXPECT_EQ(out.Sources[0].LineId, 0u);
    EXPECT_EQ(out.Sources[1].LineId, 1u);
    // A source's default line id is the destination's index times 65536 plus the source's own
    // index: 0 and 1 under the first destination, and 1 x 65536 + 0 = 65536 here.
    EXPECT_EQ(in.Sources[0].LineId, 65536u);
    EXPECT_EQ(out.Channels, 2u);
    EXPECT_EQ(in.Sources[0].Channels, 2u);
    EXPECT_EQ(out.ShortName, "Out");
    EXPECT_FALSE(out.QueryFails);
    EXPECT_FALSE(out.ControlsQueryFails);
    EXPECT_TRUE(in.Sources[0].Controls.empty());

    // Ids in file order (the sources of "Out" stand before its controls),
    // skipping the explicit 2 and 4.
    EXPECT_EQ(out.Sources[0].Controls[0].Id, 1u);
    EXPECT_EQ(out.Sources[1].Controls[0].Id, 3u);
    EXPECT_EQ(out.Controls[0].Id, 5u);
    // An explicit id stays where the file puts it, even when it is lower than the automatic ids
    // before it. Without 2 and 4 the automatic ones run 1, 3, 5, 6, 7, 8 through the file.
    EXPECT_EQ(out.Controls[1].Id, 2u);
    EXPECT_EQ(out.Controls[2].Id, 6u);
    EXPECT_EQ(in.Controls[0].Id, 7u);
    EXPECT_EQ(in.Controls[1].Id, 4u);
    EXPECT_EQ(in.Controls[2].Id, 8u);

    const auto& select = out.Sources[1].Controls[0];
    // The top hexadecimal digit of a control type is its class. 7 is the list class, to which
    // singleselect belongs, and that is why the control counts as multiple without the file saying
    // so.
    EXPECT_EQ(select.Type, 0x70010000u);
    EXPECT_EQ(select.Name, "singleselect");
    EXPECT_TRUE(select.Multiple); // the list class is multiple by default
    const auto& mute = out.Controls[0];
    EXPECT_EQ(mute.Type, 0x20010002u);
    EXPECT_EQ(mute.Name, "mute");
    EXPECT_FALSE(mute.Uniform || mute.Disabled || mute.Multiple || mute.GetFails ||
                 mute.TextFails || mute.SetFails);
    // One value for each of the line's two channels, as the control is neither uniform nor
    // multiple.
    EXPECT_THAT(mute.Values, ElementsAre(0u, 0u));
    const auto& onoff = out.Controls[2];
    EXPECT_TRUE(onoff.Uniform);
    EXPECT_TRUE(onoff.Disabled);
    // A type given as a number that has no type name is shown as that number in hexadecimal, so
    // the control still has a name to list.
    EXPECT_EQ(in.Controls[1].Name, "0x12345678");
    EXPECT_FALSE(in.Controls[2].Multiple);
    EXPECT_TRUE(in.Controls[0].Multiple);
    ASSERT_EQ(in.Controls[0].Items.size(), 1u);
    // An item names the line it selects by that line's id. 65536 is the default id of the first
    // source of this second destination, checked above.
    EXPECT_EQ(in.Controls[0].Items[0].LineId, 65536u);
    EXPECT_EQ(in.Controls[0].Items[0].Name, "Mic");
}

// ValuesPath is what ties a parsed control to its place in the text. TextWithValues is given that
// path and must change the one array found there.
TEST(DeviceFileTest, NewValuesReplaceOnlyTheirArray) {
    const std::string text = ReadFile(Fixtures / "service.json");
    const auto file = DeviceFile::Parse(text);
    const auto& control = file.Devices()[0].Destinations[1].Controls[1];
    ASSERT_EQ(control.ValuesPath, "$.devices[0].destinations[1].controls[1].values");

    std::string expected = text;
    const std::string old = "[1, 2, 3, 4]";
    // This replaces the first match in the text, so the test depends on the fixture holding no
    // earlier array written exactly as [1, 2, 3, 4].
    expected.replace(expected.find(old), old.size(), "[9, 8, 7, 4294967295]");
    const std::string changed = file.TextWithValues(control.ValuesPath, {9, 8, 7, 4294967295u});
    // Comparing the whole text shows that spacing, key order and every other value stay as they
    // were. 4294967295, the largest DWORD, must be written as an unsigned number to be accepted
    // when the text is parsed again.
    EXPECT_EQ(changed, expected);
    EXPECT_THAT(DeviceFile::Parse(changed).Devices()[0].Destinations[1].Controls[1].Values,
                ElementsAre(9u, 8u, 7u, 4294967295u));
}

TEST(DeviceFileTest, DemoDevicesAreARealisticCardAndHeadset) {
    const auto file = DeviceFile::Parse(sim::DemoDeviceFileText());
    ASSERT_EQ(file.Devices().size(), 2u);
    for (const auto& device : file.Devices()) {
        EXPECT_THAT(device.Name, HasSubstr("Simulated"));
        // The name field of MIXERCAPSA holds 32 bytes, so at most 31 characters leave room for the
        // terminating zero.
        EXPECT_LE(device.Name.size(), 31u);
        ASSERT_EQ(device.Destinations.size(), 2u);
        const auto& playback = device.Destinations[0];
        EXPECT_GE(playback.Sources.size(), 1u);
        // Volume and mute are looked up by position just below, so at least two controls are
        // needed before going on.
        ASSERT_GE(playback.Controls.size(), 2u);
        EXPECT_EQ(playback.Controls[0].Type, MIXERCONTROL_CONTROLTYPE_VOLUME);
        EXPECT_EQ(playback.Controls[1].Type, MIXERCONTROL_CONTROLTYPE_MUTE);
        // The recording destination selects among its own sources.
        const auto& recording = device.Destinations[1];
        ASSERT_EQ(recording.Controls.size(), 1u);
        const auto& select = recording.Controls[0];
        EXPECT_TRUE(select.Multiple);
        ASSERT_EQ(select.Items.size(), recording.Sources.size());
        // Items are matched with sources by index as well as by id and name, so the demo text must
        // list both in the same order.
        for (std::size_t i = 0; i < select.Items.size(); ++i) {
            EXPECT_EQ(select.Items[i].LineId, recording.Sources[i].LineId);
            EXPECT_EQ(select.Items[i].Name, recording.Sources[i].Name);
        }
    }
    const auto& card = file.Devices()[0];
    const auto& headset = file.Devices()[1];
    EXPECT_EQ(card.Mid, 1);
    EXPECT_NE(headset.Mid, 1);
    EXPECT_GE(card.Destinations[0].Sources.size(), 5u);
    const auto& mux = card.Destinations[1].Controls[0];
    EXPECT_EQ(mux.Type, MIXERCONTROL_CONTROLTYPE_MUX);
    // A mux selects a single source, so exactly one of its values may be 1. The headset has a
    // mixer control instead, for which no such count is checked.
    EXPECT_EQ(std::count(mux.Values.begin(), mux.Values.end(), 1u), 1);
    EXPECT_EQ(headset.Destinations[1].Controls[0].Type, MIXERCONTROL_CONTROLTYPE_MIXER);
}

// ---------------------------------------------------------------------------
// The service, serving a copy of service.json

HMIXEROBJ Obj(HMIXER Handle) {
    // The query and details functions take an HMIXEROBJ, which stands for either a handle or a
    // device id, so an open handle has to be cast to it.
    return reinterpret_cast<HMIXEROBJ>(Handle);
}
std::uintptr_t Number(HMIXER Handle) {
    // The handle as a number, in the form in which the trace prints it and a change notification
    // carries it in WParam.
    return reinterpret_cast<std::uintptr_t>(Handle);
}

MIXERCONTROLDETAILS Details(DWORD Control, DWORD Channels, DWORD Items, DWORD EntrySize,
                            void* Entries) {
    // Starts from zeros, so no field holds a stray value. Entries stays the caller's: it must last
    // until the call is over and hold Channels times the items entries of EntrySize bytes,
    // counting one item when Items is 0.
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = Control;
    details.cChannels = Channels;
    details.cMultipleItems = Items;
    details.cbDetails = EntrySize;
    details.paDetails = Entries;
    return details;
}

// Each test serves its own copy of service.json, so writes reach only that copy and no test sees
// another's values. The helpers fill in a valid request and leave the outcome to the service. The
// tests name controls by their ids in the fixture, such as 10 for a volume on two channels, 12 for
// a control that cannot be read and 13 for one that cannot be written.
class SimulatedMixerTest : public testing::Test {
protected:
    void SetUp() override {
        File = CopyFixture(Dir, "service.json");
        sim::ServeDeviceFile(File.string());
    }

    // Checks the result but does not end the test, so a failed open is reported here and the calls
    // that follow run on with a null handle. Sink goes in the callback argument and counts only
    // with CALLBACK_WINDOW.
    HMIXER Open(UINT Device, DWORD Flags = CALLBACK_NULL, HWND Sink = nullptr) {
        HMIXER handle = nullptr;
        EXPECT_EQ(mixerOpen(&handle, Device, reinterpret_cast<DWORD_PTR>(Sink), 0, Flags), 0u);
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    // The form for calls that may fail: it returns the service's result and leaves the values to
    // the caller. The shorter form below expects success.
    MMRESULT Get(HMIXER Handle, DWORD Control, DWORD Channels, DWORD Items,
                 std::vector<DWORD>& Values) {
        // A control that is not multiple is asked with 0 items but still has one entry for each
        // channel, hence the maximum with 1: 2 channels and 0 items give 2 entries, 2 channels and
        // 2 items give 4. The filler makes an entry the service did not write stand out.
        Values.assign(Channels * std::max<DWORD>(1, Items), 0xDEADBEEF);
        auto details = Details(Control, Channels, Items, 4, Values.data());
        return mixerGetControlDetailsA(Obj(Handle), &details, MIXER_GETCONTROLDETAILSF_VALUE);
    }

    std::vector<DWORD> Get(HMIXER Handle, DWORD Control, DWORD Channels, DWORD Items = 0) {
        std::vector<DWORD> values;
        EXPECT_EQ(Get(Handle, Control, Channels, Items, values), 0u);
        return values;
    }

    // Values is taken by copy because the request needs a pointer to data that is not const. Its
    // length is not compared with the channels and items: the calls that pass too few values use a
    // channel count the service refuses, such as 5 or 7 for control 10.
    MMRESULT Set(HMIXER Handle, DWORD Control, DWORD Channels, DWORD Items,
                 std::vector<DWORD> Values) {
        auto details = Details(Control, Channels, Items, 4, Values.data());
        return mixerSetControlDetails(Obj(Handle), &details, MIXER_SETCONTROLDETAILSF_VALUE);
    }

    // Source 0 is a real source, so its absence needs a value of its own: nullopt asks for the
    // destination itself, any number for that source of it. The record is cleared first, so
    // nothing remains from an earlier query.
    MMRESULT LineInfo(HMIXER Handle, DWORD Destination, std::optional<DWORD> Source,
                      MIXERLINEA& Line) {
        Line = {};
        Line.cbStruct = sizeof Line;
        Line.dwDestination = Destination;
        Line.dwSource = Source.value_or(0);
        return mixerGetLineInfoA(Obj(Handle), &Line,
                                 Source ? MIXER_GETLINEINFOF_SOURCE
                                        : MIXER_GETLINEINFOF_DESTINATION);
    }

    // Members are built in this order and destroyed in reverse. The environment is therefore
    // cleared before SetUp serves a file, and is restored, with the service reset, after the
    // directory has gone.
    CleanEnvironment Environment;
    TempDir Dir;
    fs::path File;
};

TEST_F(SimulatedMixerTest, ReportsDevicesAndCopiesAtMostTheGivenSize) {
    EXPECT_EQ(mixerGetNumDevs(), 3u);

    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), 0u);
    EXPECT_EQ(caps.wMid, 7);
    EXPECT_EQ(caps.wPid, 9);
    EXPECT_EQ(caps.vDriverVersion, 513u);
    EXPECT_STREQ(caps.szPname, "Bench Card");
    EXPECT_EQ(caps.cDestinations, 3u); // as reported, not as listed

    unsigned char bytes[sizeof(MIXERCAPSA)];
    // A pattern the caps would not leave by chance, so every byte past the requested size can be
    // checked as untouched.
    std::memset(bytes, 0xAB, sizeof bytes);
    // Three bytes cover the two of wMid, 7 and 0 in little-endian order, and the low byte of wPid,
    // 9. A size smaller than the record is no error; it only shortens the copy.
    ASSERT_EQ(mixerGetDevCapsA(0, reinterpret_cast<MIXERCAPSA*>(bytes), 3), 0u);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 9);
    for (std::size_t i = 3; i < sizeof bytes; ++i)
        ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;

    // Devices are numbered from 0, so with three of them 3 is the first id that does not exist.
    EXPECT_EQ(mixerGetDevCapsA(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixerGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

TEST_F(SimulatedMixerTest, NamesFillTheirFieldsByteForByte) {
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(2, &caps, sizeof caps), 0u);
    // The name takes all 32 bytes and leaves no terminating zero, so the string is built with an
    // explicit length. EXPECT_STREQ would read on into the next field.
    EXPECT_EQ(std::string(caps.szPname, sizeof caps.szPname), "Thirty-two bytes of device name!");

    HMIXER handle = Open(2);
    MIXERLINEA line;
    ASSERT_EQ(LineInfo(handle, 0, std::nullopt, line), 0u);
    EXPECT_EQ(std::string(line.szName, sizeof line.szName),
              "A destination name that is exactly sixty-four bytes long, padded");
    EXPECT_EQ(std::string(line.szShortName, sizeof line.szShortName), "Sixteen bytes ok");
    EXPECT_EQ(std::string(line.Target.szPname, sizeof line.Target.szPname),
              "Thirty-two bytes of device name!");
    EXPECT_EQ(line.cChannels, 0u);

    MIXERCONTROLA controls[2];
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof query;
    query.dwLineID = line.dwLineID;
    query.cControls = 2;
    query.cbmxctrl = sizeof(MIXERCONTROLA);
    query.pamxctrl = controls;
    ASSERT_EQ(mixerGetLineControlsA(Obj(handle), &query, MIXER_GETLINECONTROLSF_ALL), 0u);
    // The same 16 characters fill the short name field to its end but leave room in the longer
    // name field, where a terminating zero follows. That is why the next line can compare a C
    // string.
    EXPECT_EQ(std::string(controls[0].szShortName, 16), "Sixteen bytes ok");
    EXPECT_STREQ(controls[0].szName, "Sixteen bytes ok");

    MIXERCONTROLDETAILS_LISTTEXTA text{};
    auto details = Details(controls[1].dwControlID, 1, 1, sizeof text, &text);
    ASSERT_EQ(mixerGetControlDetailsA(Obj(handle), &details, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              0u);
    // An item name longer than its field is cut at 64 bytes, again without a terminating zero.
    EXPECT_EQ(std::string(text.szName, sizeof text.szName),
              std::string("An item name that runs past the sixty-four bytes of the item field...")
                  .substr(0, 64));
}

TEST_F(SimulatedMixerTest, OpenChecksInOrderAndGivesNewHandles) {
    // A value that is not null to begin with, so that the check after the failed opens shows they
    // cleared it.
    HMIXER handle = reinterpret_cast<HMIXER>(99);
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // Both the device and the flags are wrong here, and the device is what is reported. The next
    // call has the same flags on a good device and gets as far as the flag error.
    EXPECT_EQ(mixerOpen(&handle, 3, 0, 0, 0x20000), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixerOpen(&handle, 0, 0, 0, 0x20000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(mixerOpen(&handle, 0, 0, 0, CALLBACK_WINDOW | 0x1), MMSYSERR_INVALFLAG);
    EXPECT_EQ(handle, nullptr);

    HMIXER first = Open(0);
    HMIXER second = Open(0, CALLBACK_WINDOW);
    EXPECT_NE(first, second);
    EXPECT_EQ(mixerClose(first), 0u);
    EXPECT_EQ(mixerClose(first), MMSYSERR_INVALHANDLE);
    MIXERLINEA line;
    // A closed handle is refused by the queries too, while the second handle on the same device
    // goes on working: closing ends one handle, not the device.
    EXPECT_EQ(LineInfo(first, 0, std::nullopt, line), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(LineInfo(second, 0, std::nullopt, line), 0u);
    HMIXER third = Open(0);
    EXPECT_NE(third, first); // a closed handle's number is not given again
    EXPECT_NE(third, second);
    EXPECT_EQ(mixerClose(nullptr), MMSYSERR_INVALHANDLE);
}

TEST_F(SimulatedMixerTest, OpenResultsFollowTheCallsThatReachThem) {
    // Device 1 refuses window callbacks before its results are consulted,
    // so those calls use no entry: then 4, 0, 7, and 7 from there on.
    HMIXER handle = nullptr;
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG);
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_NULL), 4u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG);
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_NULL), 0u);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_NULL), 7u);
    // Once the list of results is used up its last entry goes on answering, so a device can be
    // made to stay unavailable.
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_NULL), 7u);
    // Each device counts its own opens, and serving the file again restarts them.
    EXPECT_EQ(mixerOpen(&handle, 0, 0, 0, CALLBACK_NULL), 0u);
    sim::ServeDeviceFile(File.string());
    EXPECT_EQ(mixerOpen(&handle, 1, 0, 0, CALLBACK_NULL), 4u);
}

TEST_F(SimulatedMixerTest, LineInfoFillsTheRecord) {
    HMIXER handle = Open(0);
    MIXERLINEA line;
    // Fills the record with a pattern, so a field the service forgot to set would not pass for a
    // zero. The size and the destination are then set again, since the service reads them as
    // input.
    std::memset(&line, 0x5A, sizeof line);
    line.cbStruct = sizeof line;
    line.dwDestination = 0;
    ASSERT_EQ(mixerGetLineInfoA(Obj(handle), &line, MIXER_GETLINEINFOF_DESTINATION), 0u);
    EXPECT_EQ(line.dwDestination, 0u);
    EXPECT_EQ(line.dwLineID, 0xFFFF0000u);
    EXPECT_EQ(line.cChannels, 2u);
    // For a destination this is its number of sources; a source has none, as the query for source
    // 0 below shows.
    EXPECT_EQ(line.cConnections, 2u);
    EXPECT_EQ(line.cControls, 4u);
    // This bit is MIXERLINE_LINEF_SOURCE. It is clear for a destination and set for a source, so a
    // caller can tell the two kinds of line apart from the record alone.
    EXPECT_EQ(line.fdwLine & 0x80000000u, 0u);
    EXPECT_STREQ(line.szName, "Main Out");
    EXPECT_STREQ(line.szShortName, "Main");
    EXPECT_EQ(line.dwUser, 0u);
    EXPECT_EQ(line.Target.wMid, 7);
    EXPECT_EQ(line.Target.wPid, 9);
    EXPECT_EQ(line.Target.vDriverVersion, 513u);
    EXPECT_STREQ(line.Target.szPname, "Bench Card");

    ASSERT_EQ(LineInfo(handle, 0, 0, line), 0u);
    EXPECT_EQ(line.dwDestination, 0u);
    EXPECT_EQ(line.dwSource, 0u);
    EXPECT_EQ(line.dwLineID, 0u);
    EXPECT_EQ(line.cConnections, 0u);
    EXPECT_EQ(line.cControls, 1u);
    EXPECT_NE(line.fdwLine & 0x80000000u, 0u);
    EXPECT_STREQ(line.szShortName, "Wave"); // short name defaults to the name

    ASSERT_EQ(LineInfo(handle, 1, 1, line), 0u);
    EXPECT_EQ(line.dwLineID, 101u);
    EXPECT_EQ(line.dwSource, 1u);
}

TEST_F(SimulatedMixerTest, LineInfoChecksInOrder) {
    HMIXER handle = Open(0);
    HMIXER closed = Open(0);
    mixerClose(closed);
    struct Case {
        const char* What;
        HMIXER Handle;
        DWORD Size;
        DWORD Flags;
        DWORD Destination;
        DWORD Source;
        MMRESULT Expected;
    };
    const DWORD size = sizeof(MIXERLINEA);
    // Most rows break two rules at once, and the expected result tells which check comes first:
    // handle, size, flags, then the line. Flag value 2 asks for a line by its id, a query this
    // service refuses. Destination 2 is within the count of three the device reports but is not
    // among those it lists.
    const Case cases[] = {
        {"closed handle before bad size", closed, 0, 0, 0, 0, MMSYSERR_INVALHANDLE},
        {"bad size before bad flags", handle, size - 1, 2, 0, 0, MMSYSERR_INVALPARAM},
        {"bad flags before a missing line", handle, size, 2, 9, 0, MMSYSERR_INVALFLAG},
        {"reported but unlisted destination", handle, size, 0, 2, 0, MIXERR_INVALLINE},
        {"source past the end", handle, size, 1, 0, 2, MIXERR_INVALLINE},
        {"source of a missing destination", handle, size, 1, 5, 0, MIXERR_INVALLINE},
        {"query_fails", handle, size, 1, 0, 1, MIXERR_INVALLINE},
        {"fine", handle, size, 1, 1, 0, MMSYSERR_NOERROR},
    };
    for (const auto& c : cases) {
        MIXERLINEA line{};
        line.cbStruct = c.Size;
        line.dwDestination = c.Destination;
        line.dwSource = c.Source;
        EXPECT_EQ(mixerGetLineInfoA(Obj(c.Handle), &line, c.Flags), c.Expected) << c.What;
    }
    EXPECT_EQ(mixerGetLineInfoA(Obj(handle), nullptr, 0), MMSYSERR_INVALPARAM);
}

TEST_F(SimulatedMixerTest, LineControlsDescribeEachControl) {
    HMIXER handle = Open(0);
    MIXERCONTROLA controls[3];
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof query;
    query.dwLineID = 4242;
    query.cControls = 3;
    query.cbmxctrl = sizeof(MIXERCONTROLA);
    query.pamxctrl = controls;
    ASSERT_EQ(mixerGetLineControlsA(Obj(handle), &query, MIXER_GETLINECONTROLSF_ALL), 0u);

    EXPECT_EQ(controls[0].cbStruct, sizeof(MIXERCONTROLA));
    EXPECT_EQ(controls[0].dwControlID, 30u);
    EXPECT_EQ(controls[0].dwControlType, MIXERCONTROL_CONTROLTYPE_MUX);
    // Uniform and multiple are separate flags: this mux has both, the next control only the
    // second. Clients use them to work out how many channels and items a details request needs.
    EXPECT_EQ(controls[0].fdwControl,
              MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE);
    EXPECT_EQ(controls[0].cMultipleItems, 2u);
    EXPECT_STREQ(controls[0].szName, "mux");
    EXPECT_STREQ(controls[0].szShortName, "mux");
    EXPECT_EQ(controls[1].dwControlID, 31u);
    EXPECT_EQ(controls[1].fdwControl, MIXERCONTROL_CONTROLF_MULTIPLE);
    EXPECT_EQ(controls[2].dwControlType, MIXERCONTROL_CONTROLTYPE_SINGLESELECT);
    EXPECT_EQ(controls[2].cMultipleItems, 1u);

    query.dwLineID = 0xFFFF0000u;
    MIXERCONTROLA main[4];
    // The count has to equal the line's number of controls, here 4, not merely be large enough for
    // it. A count of 3 for this line is refused in the test of the checks below.
    query.cControls = 4;
    query.pamxctrl = main;
    ASSERT_EQ(mixerGetLineControlsA(Obj(handle), &query, MIXER_GETLINECONTROLSF_ALL), 0u);
    EXPECT_EQ(main[0].dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(main[0].cMultipleItems, 0u);
    EXPECT_EQ(main[0].fdwControl, 0u);
    // The reserved array shares its memory with the minimum and the maximum, so the first two
    // entries read the volume's range, 0 to 65535.
    EXPECT_EQ(main[0].Bounds.dwReserved[0], 0u);
    EXPECT_EQ(main[0].Bounds.dwReserved[1], 65535u);
    EXPECT_EQ(main[1].fdwControl, MIXERCONTROL_CONTROLF_UNIFORM);
    EXPECT_EQ(main[3].dwControlID, 13u);
}

TEST_F(SimulatedMixerTest, LineControlsCheckInOrder) {
    HMIXER handle = Open(0);
    HMIXER closed = Open(0);
    mixerClose(closed);
    MIXERCONTROLA controls[4];
    struct Case {
        const char* What;
        // A case gets the valid query, the handle and the flags by reference and spoils what it
        // needs. Since each starts from a sound request, a row's result comes from its own changes
        // alone.
        std::function<void(MIXERLINECONTROLSA&, HMIXER&, DWORD&)> Change;
        MMRESULT Expected;
    };
    const Case cases[] = {
        {"fine", [](auto&, auto&, auto&) {}, MMSYSERR_NOERROR},
        {"closed handle before bad size",
         [&](auto& q, auto& h, auto&) {
             h = closed;
             q.cbStruct = 0;
         },
         MMSYSERR_INVALHANDLE},
        {"bad size before bad flags",
         [](auto& q, auto&, auto& flags) {
             q.cbStruct = 20;
             flags = 1;
         },
         MMSYSERR_INVALPARAM},
        {"bad record size", [](auto& q, auto&, auto&) { q.cbmxctrl = 4; }, MMSYSERR_INVALPARAM},
        {"wrong count before bad flags",
         [](auto& q, auto&, auto& flags) {
             q.cControls = 3;
             flags = 1;
         },
         MMSYSERR_INVALPARAM},
        {"no array", [](auto& q, auto&, auto&) { q.pamxctrl = nullptr; }, MMSYSERR_INVALPARAM},
        {"bad flags before a missing line",
         [](auto& q, auto&, auto& flags) {
             // With the line and the flags both wrong the flags are reported. The row after this
             // one has the missing line alone, and there the count of 9 does not matter, as there
             // are no controls to compare it with.
             q.dwLineID = 77;
             flags = 1;
         },
         MMSYSERR_INVALFLAG},
        {"missing line, whatever the count",
         [](auto& q, auto&, auto&) {
             q.dwLineID = 77;
             q.cControls = 9;
         },
         MIXERR_INVALLINE},
        {"controls_query_fails",
         [](auto& q, auto&, auto&) {
             // The count matches this line's one control, so the request passes the checks and
             // reaches the failure set in the fixture.
             q.dwLineID = 1;
             q.cControls = 1;
         },
         MMSYSERR_ERROR},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no change from one row carries over to the next.
        MIXERLINECONTROLSA query{};
        query.cbStruct = sizeof query;
        query.dwLineID = 0xFFFF0000u;
        query.cControls = 4;
        query.cbmxctrl = sizeof(MIXERCONTROLA);
        query.pamxctrl = controls;
        HMIXER h = handle;
        DWORD flags = MIXER_GETLINECONTROLSF_ALL;
        c.Change(query, h, flags);
        EXPECT_EQ(mixerGetLineControlsA(Obj(h), &query, flags), c.Expected) << c.What;
    }
}

// One details call on a valid request, changed by a case.
struct DetailsCase {
    const char* What;
    std::function<void(MIXERCONTROLDETAILS&, HMIXER&, DWORD&)> Change;
    MMRESULT Expected;
};

TEST_F(SimulatedMixerTest, DetailsRequestsCheckInOrder) {
    HMIXER handle = Open(0);
    HMIXER closed = Open(0);
    mixerClose(closed);
    MIXERCONTROLDETAILS_LISTTEXTA texts[4];
    const DWORD text = MIXER_GETCONTROLDETAILSF_LISTTEXT;
    // Turns the base request into a sound one for the texts of a list on one channel; the cases
    // then spoil single fields of it. Control 30 has two items and control 32 has one, so texts
    // has room for either.
    const auto list = [&](MIXERCONTROLDETAILS& d, DWORD control, DWORD items) {
        d.dwControlID = control;
        d.cChannels = 1;
        d.cMultipleItems = items;
        d.cbDetails = sizeof texts[0];
        d.paDetails = texts;
    };
    // The base request reads control 10 with 2 channels, 0 items and 4 bytes per entry. Flag 0
    // asks for values and 1 for item texts, so 2 is neither. The rows run through the checks in
    // their order: handle, size, flags, control, then channels, items, entry size and buffer.
    const std::vector<DetailsCase> reads = {
        {"fine", [](auto&, auto&, auto&) {}, MMSYSERR_NOERROR},
        {"closed handle before bad size",
         [&](auto& d, auto& h, auto&) {
             h = closed;
             d.cbStruct = 0;
         },
         MMSYSERR_INVALHANDLE},
        {"bad size before bad flags",
         [](auto& d, auto&, auto& f) {
             d.cbStruct = 20;
             f = 2;
         },
         MMSYSERR_INVALPARAM},
        {"bad flags before a missing control",
         [](auto& d, auto&, auto& f) {
             d.dwControlID = 99;
             f = 2;
         },
         MMSYSERR_INVALFLAG},
        {"missing control before bad channels",
         [](auto& d, auto&, auto&) {
             d.dwControlID = 99;
             d.cChannels = 3;
         },
         MIXERR_INVALCONTROL},
        {"channels neither 1 nor the line's", [](auto& d, auto&, auto&) { d.cChannels = 3; },
         MMSYSERR_INVALPARAM},
        {"items on a single control", [](auto& d, auto&, auto&) { d.cMultipleItems = 1; },
         MMSYSERR_INVALPARAM},
        {"too few items of a list",
         [&](auto& d, auto&, auto& f) {
             list(d, 30, 1);
             f = text;
         },
         MMSYSERR_INVALPARAM},
        {"entry size of a value", [](auto& d, auto&, auto&) { d.cbDetails = 8; },
         MMSYSERR_INVALPARAM},
        {"entry size of a text",
         [&](auto& d, auto&, auto& f) {
             list(d, 30, 2);
             d.cbDetails = 4;
             f = text;
         },
         MMSYSERR_INVALPARAM},
        {"texts of a single control",
         [&](auto& d, auto&, auto& f) {
             list(d, 10, 0);
             d.cChannels = 2;
             f = text;
         },
         MMSYSERR_INVALPARAM},
        {"no entries", [](auto& d, auto&, auto&) { d.paDetails = nullptr; }, MMSYSERR_INVALPARAM},
        {"get_fails after every check", [](auto& d, auto&, auto&) { d.dwControlID = 12; },
         MMSYSERR_ERROR},
        {"get_fails only once the request is sound",
         [](auto& d, auto&, auto&) {
             // Control 12 is set to fail its reads, yet the wrong entry size is what comes back: a
             // configured failure is given only to a request that passes all the checks.
             d.dwControlID = 12;
             d.cbDetails = 2;
         },
         MMSYSERR_INVALPARAM},
        {"texts of a list",
         [&](auto& d, auto&, auto& f) {
             list(d, 30, 2);
             f = text;
         },
         MMSYSERR_NOERROR},
        {"text_fails",
         [&](auto& d, auto&, auto& f) {
             list(d, 32, 1);
             f = text;
         },
         MMSYSERR_ERROR},
        {"text_fails does not affect values",
         [&](auto& d, auto&, auto&) {
             list(d, 32, 1);
             d.cbDetails = 4;
         },
         MMSYSERR_NOERROR},
    };
    // Writes accept values only, so flag 1 is refused, and so are entries of 72 bytes, the size of
    // an item text with its two DWORDs and 64 characters. The rows that succeed really store 1 and
    // 2, in controls 10 and 12.
    const std::vector<DetailsCase> writes = {
        {"fine", [](auto&, auto&, auto&) {}, MMSYSERR_NOERROR},
        {"closed handle", [&](auto&, auto& h, auto&) { h = closed; }, MMSYSERR_INVALHANDLE},
        {"bad size before bad flags",
         [](auto& d, auto&, auto& f) {
             d.cbStruct = 0;
             f = 1;
         },
         MMSYSERR_INVALPARAM},
        {"flags other than value", [](auto&, auto&, auto& f) { f = 1; }, MMSYSERR_INVALFLAG},
        {"missing control", [](auto& d, auto&, auto&) { d.dwControlID = 99; }, MIXERR_INVALCONTROL},
        {"bad channels", [](auto& d, auto&, auto&) { d.cChannels = 0; }, MMSYSERR_INVALPARAM},
        {"entry size", [](auto& d, auto&, auto&) { d.cbDetails = 72; }, MMSYSERR_INVALPARAM},
        {"no entries", [](auto& d, auto&, auto&) { d.paDetails = nullptr; }, MMSYSERR_INVALPARAM},
        {"set_fails", [](auto& d, auto&, auto&) { d.dwControlID = 13; }, MMSYSERR_ERROR},
        {"get_fails does not affect writes", [](auto& d, auto&, auto&) { d.dwControlID = 12; },
         MMSYSERR_NOERROR},
    };
    // Reads come first, so the writes that succeed cannot influence them. Values and details are
    // made again inside the loop because a read overwrites the buffer and a case changes the
    // request.
    for (bool write : {false, true}) {
        for (const auto& c : write ? writes : reads) {
            DWORD values[4] = {1, 2, 3, 4};
            auto details = Details(10, 2, 0, 4, values);
            HMIXER h = handle;
            DWORD flags = 0;
            c.Change(details, h, flags);
            const MMRESULT result = write ? mixerSetControlDetails(Obj(h), &details, flags)
                                          : mixerGetControlDetailsA(Obj(h), &details, flags);
            EXPECT_EQ(result, c.Expected) << (write ? "write: " : "read: ") << c.What;
        }
    }
    EXPECT_EQ(mixerGetControlDetailsA(Obj(handle), nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerSetControlDetails(Obj(handle), nullptr, 0), MMSYSERR_INVALPARAM);
}

// Covers the three ways stored values meet a request: channel by channel, one channel asked for
// out of two, and one uniform value given to every channel asked for.
TEST_F(SimulatedMixerTest, ReadsMapStoredChannelsToTheRequestedOnes) {
    HMIXER handle = Open(0);
    EXPECT_THAT(Get(handle, 10, 2), ElementsAre(100u, 200u));
    EXPECT_THAT(Get(handle, 10, 1), ElementsAre(100u)); // channel 0
    EXPECT_THAT(Get(handle, 11, 1), ElementsAre(0u));
    EXPECT_THAT(Get(handle, 30, 2, 2), ElementsAre(1u, 1u, 0u, 0u)); // uniform: every channel
    EXPECT_THAT(Get(handle, 31, 2, 2), ElementsAre(1u, 2u, 3u, 4u)); // item-major
    // Values are stored item by item, at item x channels + channel. In [1, 2, 3, 4], with two
    // items on two channels, channel 0 stands at 0 x 2 + 0 = 0 and 1 x 2 + 0 = 2, which gives 1
    // and 3.
    EXPECT_THAT(Get(handle, 31, 1, 2), ElementsAre(1u, 3u));

    MIXERCONTROLDETAILS_LISTTEXTA texts[4];
    std::memset(texts, 0x33, sizeof texts);
    auto details = Details(30, 2, 2, sizeof texts[0], texts);
    ASSERT_EQ(mixerGetControlDetailsA(Obj(handle), &details, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              0u);
    // Texts are laid out like values: each item is repeated for both channels before the next one.
    // dwParam1 holds the id of the line the item selects, and dwParam2 is expected to be written
    // as 0 over the 0x33 pattern.
    const DWORD lines[] = {100, 100, 101, 101};
    const char* names[] = {"Mic", "Mic", "Line", "Line"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(texts[i].dwParam1, lines[i]) << i;
        EXPECT_EQ(texts[i].dwParam2, 0u) << i;
        EXPECT_STREQ(texts[i].szName, names[i]) << i;
    }
}

TEST_F(SimulatedMixerTest, WritesStoreAndKeepTheRestOfTheFile) {
    const std::string original = ReadFile(File);
    HMIXER handle = Open(0);
    struct Case {
        DWORD Control, Channels, Items;
        std::vector<DWORD> Sent;
        const char* OldText;
        const char* NewText;
    };
    // The rows build on one another and cannot be reordered freely: the second looks for the [555,
    // 666] that the first wrote. For control 31 one channel with two items is sent, and each
    // item's value goes to both stored channels, so {8, 9} becomes [8, 8, 9, 9].
    const Case cases[] = {
        {10, 2, 0, {555, 666}, "[100, 200]", "[555, 666]"},
        {10, 1, 0, {777}, "[555, 666]", "[777, 777]"},              // one value to every channel
        {11, 2, 0, {1, 0}, R"("values": [0])", R"("values": [1])"}, // channel 0 kept
        {31, 1, 2, {8, 9}, "[1, 2, 3, 4]", "[8, 8, 9, 9]"},
        {20, 2, 0, {0, 4294967295u}, "[300, 400]", "[0, 4294967295]"},
    };
    std::string expected = original;
    for (const auto& c : cases) {
        ASSERT_EQ(Set(handle, c.Control, c.Channels, c.Items, c.Sent), 0u) << c.Control;
        const auto at = expected.find(c.OldText);
        ASSERT_NE(at, std::string::npos) << c.OldText;
        expected.replace(at, std::strlen(c.OldText), c.NewText);
        // The file is compared after each write, not just at the end, so a write that is late or
        // touches another place is pinned to its row.
        EXPECT_EQ(ReadFile(File), expected) << c.Control;
    }
    // Reads through the same handle must agree with the file, which shows that the values held in
    // memory were changed along with it.
    EXPECT_THAT(Get(handle, 10, 2), ElementsAre(777u, 777u));
    EXPECT_THAT(Get(handle, 11, 1), ElementsAre(1u));
    EXPECT_THAT(Get(handle, 31, 2, 2), ElementsAre(8u, 8u, 9u, 9u));

    // The file served afresh holds what was written.
    sim::ServeDeviceFile(File.string());
    EXPECT_THAT(Get(Open(0), 20, 2), ElementsAre(0u, 4294967295u));
}

TEST_F(SimulatedMixerTest, WriteBackKeepsTheFileModeAndLeavesNoTemporaryFile) {
    fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(Set(Open(0), 10, 2, 0, {1, 2}), 0u);
    // A write that replaced the file with a new one would give it default permissions unless it
    // carried the old ones over, and the group could lose or gain access.
    EXPECT_EQ(fs::status(File).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The copy of the fixture must be the one entry left in the directory, so a helper file from
    // the write would be counted here.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1);
}

TEST_F(SimulatedMixerTest, FailedWriteBackReturnsErrorAndKeepsTheValues) {
    const std::vector<std::pair<const char*, std::function<void()>>> sabotages = {
        {"read-only file",
         [&] { fs::permissions(File, fs::perms::owner_read | fs::perms::group_read); }},
        {"file removed", [&] { fs::remove(File); }},
    };
    // A write that cannot reach the file has to leave no trace: the call fails, the served values
    // and the file stay as they were, the window hears nothing and no helper file remains.
    for (const auto& [what, sabotage] : sabotages) {
        SCOPED_TRACE(what);
        // Clears away what the previous round left, be it a read-only file or none. remove does
        // not complain about a missing file, and copy_file would throw if one were still there.
        fs::remove(File);
        fs::copy_file(Fixtures / "service.json", File);
        sim::ServeDeviceFile(File.string());
        const std::string before = ReadFile(File);
        // The handler fails the test if it is called at all, so a notification for the failed
        // write cannot go unnoticed.
        HWND sink = AllocateHWnd([](TMessage&) { ADD_FAILURE() << "notified"; });
        HMIXER handle = Open(0, CALLBACK_WINDOW, sink);
        sabotage();
        EXPECT_EQ(Set(handle, 10, 2, 0, {1, 2}), MMSYSERR_ERROR);
        EXPECT_THAT(Get(handle, 10, 2), ElementsAre(100u, 200u));
        if (fs::exists(File)) {
            EXPECT_EQ(ReadFile(File), before);
        }
        // One entry remains when the file was read-only and none when it was removed, so anything
        // above one is a leftover.
        EXPECT_LE(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1);
        // Notifications are posted, not sent, so a wrong one would still be waiting in the queue.
        // It has to be delivered before the window goes, or the handler above could not report it.
        windowing::ProcessPostedMessages();
        DeallocateHWnd(sink);
    }
}

TEST_F(SimulatedMixerTest, SuccessfulWritesNotifyTheSinkOfAWindowHandle) {
    std::vector<TMessage> received;
    HWND sink = AllocateHWnd([&received](TMessage& m) { received.push_back(m); });
    HMIXER window = Open(0, CALLBACK_WINDOW, sink);
    // The sink is passed here too, but with CALLBACK_NULL. The write through this handle must not
    // notify it, which shows that the flag decides and not the window argument.
    HMIXER quiet = Open(0, CALLBACK_NULL, sink);

    EXPECT_EQ(Set(quiet, 10, 2, 0, {1, 2}), 0u);
    EXPECT_EQ(Set(window, 13, 2, 0, {1, 2}), MMSYSERR_ERROR);      // set_fails
    EXPECT_EQ(Set(window, 10, 5, 0, {1, 2}), MMSYSERR_INVALPARAM); // rejected
    EXPECT_EQ(Set(window, 20, 1, 0, {5}), 0u);
    EXPECT_EQ(Set(window, 30, 1, 2, {0, 1}), 0u);
    windowing::ProcessPostedMessages();
    DeallocateHWnd(sink);

    // Five writes are made and two notify: the quiet handle, the configured failure and the
    // refused channel count give nothing. The assertion ends the test on another count, since both
    // entries are indexed below.
    ASSERT_EQ(received.size(), 2u);
    for (const auto& m : received) {
        EXPECT_EQ(m.Msg, MM_MIXM_CONTROL_CHANGE);
        // WParam tells the receiver which handle made the change and LParam which control changed,
        // in the order of the writes. The message does not carry the new values.
        EXPECT_EQ(m.WParam, Number(window));
    }
    EXPECT_EQ(received[0].LParam, 20);
    EXPECT_EQ(received[1].LParam, 30);
}

TEST_F(SimulatedMixerTest, TraceHasOneLinePerCall) {
    const fs::path trace = Dir.Path() / "trace.log";
    ::setenv("GAINWRIGHT_TRACE", trace.c_str(), 1);
    // SetUp served the file while no trace was set, so it is served again now that the variable
    // names one.
    sim::ServeDeviceFile(File.string());

    mixerGetNumDevs();
    HMIXER handle = nullptr;
    mixerOpen(&handle, 0, 0, 0, CALLBACK_NULL);
    const std::string h = std::to_string(Number(handle));
    HMIXER refused = nullptr;
    mixerOpen(&refused, 5, 0, 0, CALLBACK_WINDOW);
    // 0x30000 is neither of the two callback kinds the trace has a word for, so its line shows the
    // plain number, 196608, followed by the flag error 10.
    mixerOpen(&refused, 1, 0, 0, 0x30000);
    MIXERCAPSA caps;
    mixerGetDevCapsA(0, &caps, sizeof caps);
    MIXERLINEA line;
    LineInfo(handle, 0, std::nullopt, line);
    LineInfo(handle, 0, 1, line);
    MIXERCONTROLA controls[4];
    // The fields are given in order: size, line id, an unused union, count of controls, record
    // size and array. The trace writes the line id 0xFFFF0000 in decimal, as 4294901760.
    MIXERLINECONTROLSA query{sizeof query, 0xFFFF0000u, {0}, 4, sizeof(MIXERCONTROLA), controls};
    mixerGetLineControlsA(Obj(handle), &query, 0);
    std::vector<DWORD> values;
    Get(handle, 10, 2, 0, values);
    Get(handle, 12, 2, 0, values);
    MIXERCONTROLDETAILS_LISTTEXTA texts[2];
    auto details = Details(30, 1, 2, sizeof texts[0], texts);
    mixerGetControlDetailsA(Obj(handle), &details, MIXER_GETCONTROLDETAILSF_LISTTEXT);
    Set(handle, 10, 2, 0, {32768, 32769});
    Set(handle, 13, 1, 0, {3});
    // One value is sent for seven channels. The request is refused on its channels, and the trace
    // line shows no values, as there is no valid count of them to read.
    Set(handle, 10, 7, 0, {1});
    sim::FailCall(1);
    mixerGetNumDevs();
    mixerClose(handle);
    mixerClose(handle);

    // One line for each of the 17 calls, in order. A read shows its values after the result and
    // only when it succeeds; a write shows them before the result, even when the write then fails.
    // The calls that were refused or made to fail have their line as well.
    EXPECT_THAT(
        Lines(ReadFile(trace)),
        ElementsAre(
            "mixerGetNumDevs -> 3", "mixerOpen device=0 callback=null -> 0 handle=" + h,
            "mixerOpen device=5 callback=window -> 2", "mixerOpen device=1 callback=196608 -> 10",
            "mixerGetDevCapsA device=0 -> 0",
            "mixerGetLineInfoA handle=" + h + " destination=0 -> 0",
            "mixerGetLineInfoA handle=" + h + " destination=0 source=1 -> 1024",
            "mixerGetLineControlsA handle=" + h + " line=4294901760 -> 0",
            "mixerGetControlDetailsA handle=" + h +
                " control=10 channels=2 items=0 value -> 0 100,200",
            "mixerGetControlDetailsA handle=" + h + " control=12 channels=2 items=0 value -> 1",
            "mixerGetControlDetailsA handle=" + h + " control=30 channels=1 items=2 text -> 0",
            "mixerSetControlDetails handle=" + h +
                " control=10 channels=2 items=0 32768,32769 -> 0",
            "mixerSetControlDetails handle=" + h + " control=13 channels=1 items=0 3 -> 1",
            "mixerSetControlDetails handle=" + h + " control=10 channels=7 items=0 -> 11",
            "mixerGetNumDevs -> 0", "mixerClose handle=" + h + " -> 0",
            "mixerClose handle=" + h + " -> 5"));
}

TEST_F(SimulatedMixerTest, FaultHookFailsExactlyTheChosenCall) {
    HMIXER handle = Open(0);
    // Serving the file is not a call, so the open alone has been counted.
    EXPECT_EQ(sim::CallCount(), 1u);

    // The number counts from here, not from the start of the run: the next two calls work and the
    // third fails, though it is the fourth in all.
    sim::FailCall(3);
    EXPECT_EQ(mixerGetNumDevs(), 3u);
    EXPECT_THAT(Get(handle, 10, 2), ElementsAre(100u, 200u));
    // The third call fails without doing anything.
    EXPECT_EQ(Set(handle, 10, 2, 0, {1, 2}), MMSYSERR_ERROR);
    EXPECT_THAT(Get(handle, 10, 2), ElementsAre(100u, 200u));
    // The open and the four calls since. The one that was made to fail counts too.
    EXPECT_EQ(sim::CallCount(), 5u);

    struct Case {
        const char* What;
        std::function<MMRESULT()> Call;
    };
    MIXERLINEA line;
    MIXERCAPSA caps;
    const Case cases[] = {
        {"mixerGetNumDevs", [] { return static_cast<MMRESULT>(mixerGetNumDevs()); }},
        {"mixerOpen",
         [] {
             HMIXER h = nullptr;
             return mixerOpen(&h, 1, 0, 0, CALLBACK_NULL);
         }},
        {"mixerGetDevCapsA", [&] { return mixerGetDevCapsA(0, &caps, sizeof caps); }},
        {"mixerGetLineInfoA", [&] { return LineInfo(handle, 0, std::nullopt, line); }},
        {"mixerGetControlDetailsA",
         [&] {
             std::vector<DWORD> values;
             return Get(handle, 10, 2, 0, values);
         }},
        {"mixerClose", [&] { return mixerClose(handle); }},
    };
    for (const auto& c : cases) {
        sim::FailCall(1);
        // mixerGetNumDevs returns a count and has no way to report an error, so its failure shows
        // as 0 devices. The others return MMSYSERR_ERROR.
        EXPECT_EQ(c.Call(), std::string(c.What) == "mixerGetNumDevs" ? 0u : MMSYSERR_ERROR)
            << c.What;
    }
    // The failed open used no entry of open_results, and the handle stays open.
    HMIXER picky = nullptr;
    EXPECT_EQ(mixerOpen(&picky, 1, 0, 0, CALLBACK_NULL), 4u);
    // The last case made this handle's close fail. That it can still be closed now shows the
    // failing call really did nothing.
    EXPECT_EQ(mixerClose(handle), 0u);

    sim::FailCall(1);
    // Passing 0 takes back a failure that has been ordered but not yet used, so the next call
    // works as usual.
    sim::FailCall(0);
    EXPECT_EQ(mixerGetNumDevs(), 3u);
}

TEST_F(SimulatedMixerTest, ServingAnUnusableFileThrowsAndKeepsTheServedOne) {
    // Opened before the two attempts, so the read at the end shows that the file served earlier,
    // its values and its open handles all survive a refused one.
    HMIXER handle = Open(0);
    const fs::path bad = Dir.Path() / "bad.json";
    WriteFile(bad, R"({"devices": [{"name": "X", "pid": 70000}]})");
    try {
        sim::ServeDeviceFile(bad.string());
        ADD_FAILURE() << "accepted";
    } catch (const DeviceFileError& error) {
        // Serving puts the path before the parser's message, as the path inside the document alone
        // would not say which file is meant.
        EXPECT_EQ(std::string(error.what()),
                  bad.string() + ": $.devices[0].pid: must be an integer from 0 to 65535");
    }
    const fs::path missing = Dir.Path() / "missing.json";
    try {
        sim::ServeDeviceFile(missing.string());
        ADD_FAILURE() << "accepted";
    } catch (const DeviceFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  missing.string() + ": cannot read the device file: No such file or directory");
    }
    EXPECT_THAT(Get(handle, 10, 2), ElementsAre(100u, 200u));
}

// ---------------------------------------------------------------------------
// Loading the file the environment chooses

class EnvironmentTest : public testing::Test {
protected:
    // The environment member has already been cleared when this runs, so the first mixer call of a
    // test loads whatever the test itself has set by then.
    void SetUp() override { sim::ResetService(); }

    CleanEnvironment Environment;
    TempDir Dir;
};

TEST_F(EnvironmentTest, FirstCallLoadsTheNamedFile) {
    const fs::path file = CopyFixture(Dir, "service.json");
    ::setenv("GAINWRIGHT_DEVICES", file.c_str(), 1);
    ::setenv("GAINWRIGHT_FAIL_CALL", "2", 1);
    // Makes the next call the first one again, so that it reads the two variables set above.
    sim::ResetService();
    EXPECT_EQ(mixerGetNumDevs(), 3u);
    EXPECT_EQ(mixerGetNumDevs(), 0u); // the second call of the process fails
    EXPECT_EQ(mixerGetNumDevs(), 3u);
    // The call that failed is counted with the two that worked.
    EXPECT_EQ(sim::CallCount(), 3u);
}

TEST_F(EnvironmentTest, PerUserFileIsMadeFromTheDemoDevicesOnce) {
    struct Case {
        const char* Variable;
        fs::path Where;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME", Dir.Path() / "state" / "gainwright" / "devices.json"},
        {"HOME", Dir.Path() / "home" / ".local" / "state" / "gainwright" / "devices.json"},
    };
    ::setenv("HOME", (Dir.Path() / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (Dir.Path() / "state").c_str(), 1);
    // Both variables are set in the first round, which shows that XDG_STATE_HOME comes before
    // HOME. It is unset at the end of that round, so the second has to fall back to HOME with
    // .local/state below it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Variable);
        sim::ResetService();
        // The demo text describes two devices and service.json three, so the count alone tells
        // which of them is being served.
        EXPECT_EQ(mixerGetNumDevs(), 2u);
        ASSERT_TRUE(fs::exists(c.Where));
        EXPECT_EQ(ReadFile(c.Where), sim::DemoDeviceFileText());

        // An existing file is served as it is, not made again.
        WriteFile(c.Where, ReadFile(Fixtures / "service.json"));
        // Without the reset the demo devices loaded a moment ago would still be served, and the
        // file would not be looked at again.
        sim::ResetService();
        EXPECT_EQ(mixerGetNumDevs(), 3u);
        ::unsetenv("XDG_STATE_HOME");
    }
}

// The run's start: the program block prints the line and ends the run with
// status 2; an operation without a started run finds no devices.
mixerservice::Start StartedFrom(const char* Why) {
    SCOPED_TRACE(Why);
    // Both the service and any earlier run are put back first, so that the start loads the file
    // from the current environment. The same is done at the end, so one failed start cannot decide
    // the outcome of the next case.
    sim::ResetService();
    mixerservice::StopRun();
    const mixerservice::Start start = mixerservice::StartRun();
    EXPECT_FALSE(start.Serving);
    // A start that failed must leave nothing behind that would answer calls: no devices at all,
    // and no demo devices in place of the unusable file.
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    mixerservice::StopRun();
    sim::ResetService();
    return start;
}

TEST_F(EnvironmentTest, AnUnusableFileFailsTheStartWithOneLine) {
    const fs::path invalid = Dir.Path() / "invalid.json";
    const std::string invalidText = R"({"devices": [{"name": "X", "mid": 65536}]})";
    WriteFile(invalid, invalidText);
    const fs::path syntax = CopyFixture(Dir, "syntax-error.json");
    const fs::path missing = Dir.Path() / "none.json";
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {invalid, "$.devices[0].mid: must be an integer from 0 to 65535"},
        {syntax, "line 3, column 25: syntax error while parsing object - unexpected string "
                 "literal; expected '}'"},
        {missing, "cannot read the device file: No such file or directory"},
        {Dir.Path(), "cannot read the device file: Is a directory"},
    };
    for (const auto& [path, problem] : cases) {
        ::setenv("GAINWRIGHT_DEVICES", path.c_str(), 1);
        // The line is the path, a colon and the problem, with no name of the failing step. The
        // problem also labels the case in a failure message.
        EXPECT_EQ(StartedFrom(problem.c_str()).Line, path.string() + ": " + problem);
    }
    ::unsetenv("GAINWRIGHT_DEVICES");
    // A file the user named is left alone: the invalid one keeps its text and the missing one is
    // not created. Making a file from the demo devices is kept for the per-user place.
    EXPECT_EQ(ReadFile(invalid), invalidText);
    EXPECT_FALSE(fs::exists(missing));
}

// The fixture has already cleared both variables. There is no directory to put into the path, so
// the line keeps $HOME as written and says which variables would have given one.
TEST_F(EnvironmentTest, NoPlaceForThePerUserFileFailsTheStart) {
    EXPECT_EQ(StartedFrom("no home").Line,
              "$HOME/.local/state/gainwright/devices.json: no place for the per-user device "
              "file: neither XDG_STATE_HOME nor HOME is set");
}

} // namespace
