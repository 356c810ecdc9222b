#include "DeviceFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t Uint32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t ListClass = 0x70000000;
constexpr std::uint32_t ClassMask = 0xF0000000;

struct NamedType {
    const char* Name;
    std::uint32_t Type;
};

constexpr NamedType ControlTypes[] = {
    {"volume", 0x50030001},       {"mute", 0x20010002},   {"onoff", 0x20010001},
    {"bass", 0x50030002},         {"treble", 0x50030003}, {"mux", 0x70010001},
    {"singleselect", 0x70010000}, {"mixer", 0x71010001},  {"multipleselect", 0x71010000},
};

[[noreturn]] void Fail(const std::string& Path, const std::string& What) {
    throw DeviceFileError(Path + ": " + What);
}

bool IsPlainKey(const std::string& Key) {
    if (Key.empty())
        return false;
    for (std::size_t i = 0; i < Key.size(); ++i) {
        const char c = Key[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

std::string Member(const std::string& Path, const std::string& Key) {
    if (IsPlainKey(Key))
        return Path + "." + Key;
    return Path + "[" + Json(Key).dump() + "]";
}

std::string Element(const std::string& Path, std::size_t Index) {
    return Path + "[" + std::to_string(Index) + "]";
}

// Walks the text of a document that is already known to be valid JSON, to
// find duplicate keys (which the parser silently merges) and the extent of
// one value given by its path.
class TextScanner {
public:
    explicit TextScanner(const std::string& Text) : FText(Text) {}

    void Scan(const std::string& WantedPath = {}) {
        FWanted = WantedPath;
        FPos = 0;
        if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0)
            FPos = 3;
        Value("$");
    }

    std::size_t Begin = std::string::npos;
    std::size_t End = std::string::npos;

private:
    const std::string& FText;
    std::string FWanted;
    std::size_t FPos = 0;

    char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }

    void SkipSpace() {
        while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' ||
                                       FText[FPos] == '\n' || FText[FPos] == '\r'))
            ++FPos;
    }

    void SkipString() {
        ++FPos; // the opening quote
        while (FPos < FText.size() && FText[FPos] != '"') {
            if (FText[FPos] == '\\')
                ++FPos;
            ++FPos;
        }
        ++FPos; // the closing quote
    }

    void Value(const std::string& Path) {
        SkipSpace();
        const std::size_t begin = FPos;
        const char c = Peek();
        if (c == '{') {
            ++FPos;
            std::set<std::string> keys;
            SkipSpace();
            while (Peek() != '}' && FPos < FText.size()) {
                SkipSpace();
                const std::size_t keyBegin = FPos;
                SkipString();
                const std::string key =
                    Json::parse(FText.substr(keyBegin, FPos - keyBegin)).get<std::string>();
                if (!keys.insert(key).second)
                    Fail(Member(Path, key), "duplicate key");
                SkipSpace();
                ++FPos; // ':'
                Value(Member(Path, key));
                SkipSpace();
                if (Peek() == ',')
                    ++FPos;
                SkipSpace();
            }
            ++FPos;
        } else if (c == '[') {
            ++FPos;
            std::size_t index = 0;
            SkipSpace();
            while (Peek() != ']' && FPos < FText.size()) {
                Value(Element(Path, index++));
                SkipSpace();
                if (Peek() == ',')
                    ++FPos;
                SkipSpace();
            }
            ++FPos;
        } else if (c == '"') {
            SkipString();
        } else {
            while (FPos < FText.size() &&
                   std::string_view(",]} \t\r\n").find(FText[FPos]) == std::string_view::npos)
                ++FPos;
        }
        if (!FWanted.empty() && Path == FWanted) {
            Begin = begin;
            End = FPos;
        }
    }
};

// Reading the checked values of one object.
class ObjectReader {
public:
    ObjectReader(const Json& Object, std::string Path) : FObject(Object), FPath(std::move(Path)) {}

    const std::string& Path() const { return FPath; }
    std::string PathOf(const std::string& Key) const { return Member(FPath, Key); }
    const Json* Find(const std::string& Key) const {
        auto it = FObject.find(Key);
        return it == FObject.end() ? nullptr : &*it;
    }
    const Json& Require(const std::string& Key) const {
        const Json* value = Find(Key);
        if (value == nullptr)
            Fail(PathOf(Key), "required key is missing");
        return *value;
    }

    std::string String(const std::string& Key, const std::string* Default) const {
        const Json* value = Default == nullptr ? &Require(Key) : Find(Key);
        if (value == nullptr)
            return *Default;
        if (!value->is_string())
            Fail(PathOf(Key), "must be a string");
        return value->get<std::string>();
    }

    bool Bool(const std::string& Key, bool Default) const {
        const Json* value = Find(Key);
        if (value == nullptr)
            return Default;
        if (!value->is_boolean())
            Fail(PathOf(Key), "must be true or false");
        return value->get<bool>();
    }

    std::uint32_t Unsigned(const std::string& Key, std::uint32_t Default,
                           std::uint64_t Max = Uint32Max) const {
        const Json* value = Find(Key);
        if (value == nullptr)
            return Default;
        return UnsignedValue(*value, PathOf(Key), Max);
    }

    const Json* Array(const std::string& Key, bool Required) const {
        const Json* value = Required ? &Require(Key) : Find(Key);
        if (value != nullptr && !value->is_array())
            Fail(PathOf(Key), "must be an array");
        return value;
    }

    static std::uint32_t UnsignedValue(const Json& Value, const std::string& Path,
                                       std::uint64_t Max = Uint32Max) {
        const std::string what = "must be an integer from 0 to " + std::to_string(Max);
        if (Value.is_number_unsigned()) {
            const auto number = Value.get<std::uint64_t>();
            if (number > Max)
                Fail(Path, what);
            return static_cast<std::uint32_t>(number);
        }
        if (Value.is_number_integer() && Value.get<std::int64_t>() == 0)
            return 0; // "-0"
        Fail(Path, what);
    }

    // Every key must be one of Known; Misplaced keys get their own message.
    void
    CheckKeys(std::initializer_list<const char*> Known,
              std::initializer_list<std::pair<const char*, const char*>> Misplaced = {}) const {
        for (const auto& [key, value] : FObject.items()) {
            (void)value;
            // A structured binding is captured through a name of its own,
            // which every supported compiler accepts.
            const bool known = std::any_of(Known.begin(), Known.end(),
                                           [&name = key](const char* k) { return name == k; });
            if (known)
                continue;
            for (const auto& [name, what] : Misplaced)
                if (key == name)
                    Fail(PathOf(key), what);
            Fail(PathOf(key), "unknown key");
        }
    }

private:
    const Json& FObject;
    std::string FPath;
};

ObjectReader ObjectAt(const Json& Value, const std::string& Path) {
    if (!Value.is_object())
        Fail(Path, "must be an object");
    return ObjectReader(Value, Path);
}

// A control of the device being read, in file order, until ids are given.
struct ControlSlot {
    ControlModel* Control;
    bool HasId;
    std::string IdPath;
};

struct LineSlot {
    LineModel* Line;
    bool HasLineId;
    std::string Path;
};

class DeviceReader {
public:
    DeviceModel Read(const Json& Value, const std::string& Path) {
        auto device = ObjectAt(Value, Path);
        device.CheckKeys({"name", "mid", "pid", "driver_version", "destinations_reported",
                          "open_results", "window_callbacks", "destinations"});
        DeviceModel model;
        model.Name = device.String("name", nullptr);
        model.Mid = static_cast<std::uint16_t>(device.Unsigned("mid", 0, 65535));
        model.Pid = static_cast<std::uint16_t>(device.Unsigned("pid", 0, 65535));
        model.DriverVersion = device.Unsigned("driver_version", 0);
        const Json* reported = device.Find("destinations_reported");
        if (reported != nullptr)
            model.DestinationsReported =
                ObjectReader::UnsignedValue(*reported, device.PathOf("destinations_reported"));
        if (const Json* results = device.Array("open_results", false)) {
            if (results->empty())
                Fail(device.PathOf("open_results"), "must not be empty");
            for (std::size_t i = 0; i < results->size(); ++i)
                model.OpenResults.push_back(ObjectReader::UnsignedValue(
                    (*results)[i], Element(device.PathOf("open_results"), i)));
        } else {
            model.OpenResults = {0};
        }
        model.WindowCallbacks = device.Bool("window_callbacks", true);

        if (const Json* destinations = device.Array("destinations", false)) {
            model.Destinations.reserve(destinations->size());
            for (std::size_t d = 0; d < destinations->size(); ++d)
                model.Destinations.push_back(
                    ReadLine((*destinations)[d], Element(device.PathOf("destinations"), d), d, -1));
        }
        if (reported == nullptr)
            model.DestinationsReported = static_cast<std::uint32_t>(model.Destinations.size());

        // Only now do the vectors stand still, so the slots are taken from
        // the finished model, in the order they were read.
        BindSlots(model);
        CheckLineIds();
        GiveControlIds();
        return model;
    }

private:
    // Per line read, in file order: the line, then its controls and
    // sources in the order the keys stand.
    struct PendingLine {
        bool HasLineId;
        std::string Path;
    };
    struct PendingControl {
        bool HasId;
        std::string IdPath;
    };
    std::vector<PendingLine> FPendingLines;
    std::vector<PendingControl> FPendingControls;
    std::vector<LineSlot> FLines;
    std::vector<ControlSlot> FControls;

    LineModel ReadLine(const Json& Value, const std::string& Path, std::size_t Destination,
                       long Source) {
        auto line = ObjectAt(Value, Path);
        const bool isSource = Source >= 0;
        if (isSource)
            line.CheckKeys({"name", "short_name", "line_id", "channels", "query_fails",
                            "controls_query_fails", "controls"},
                           {{"sources", "only a destination has sources"}});
        else
            line.CheckKeys({"name", "short_name", "line_id", "channels", "query_fails",
                            "controls_query_fails", "controls", "sources"});
        LineModel model;
        model.Name = line.String("name", nullptr);
        model.ShortName = line.String("short_name", &model.Name);
        const std::uint32_t defaultId =
            isSource ? static_cast<std::uint32_t>(Destination * 65536 + Source)
                     : static_cast<std::uint32_t>(0xFFFF0000u + Destination);
        model.LineId = line.Unsigned("line_id", defaultId);
        FPendingLines.push_back({line.Find("line_id") != nullptr,
                                 line.Find("line_id") != nullptr ? line.PathOf("line_id") : Path});
        model.Channels = line.Unsigned("channels", 2);
        model.QueryFails = line.Bool("query_fails", false);
        model.ControlsQueryFails = line.Bool("controls_query_fails", false);

        const Json* controls = line.Array("controls", false);
        const Json* sources = isSource ? nullptr : line.Array("sources", false);
        // Controls and sources are read in the order their keys stand, which
        // is the file order that default control ids follow.
        for (const auto& [key, value] : Value.items()) {
            (void)value;
            if (key == "controls" && controls != nullptr) {
                for (std::size_t c = 0; c < controls->size(); ++c)
                    model.Controls.push_back(ReadControl(
                        (*controls)[c], Element(line.PathOf("controls"), c), model.Channels));
                FOrder.push_back({Destination, Source});
            } else if (key == "sources" && sources != nullptr) {
                model.Sources.reserve(sources->size());
                for (std::size_t s = 0; s < sources->size(); ++s)
                    model.Sources.push_back(ReadLine((*sources)[s],
                                                     Element(line.PathOf("sources"), s),
                                                     Destination, static_cast<long>(s)));
            }
        }
        return model;
    }

    // Where a line's controls stand among the device's controls in file
    // order: one entry per controls array read.
    struct ControlsRead {
        std::size_t Destination;
        long Source;
    };
    std::vector<ControlsRead> FOrder;

    ControlModel ReadControl(const Json& Value, const std::string& Path, std::uint32_t Channels) {
        auto control = ObjectAt(Value, Path);
        control.CheckKeys({"type", "id", "name", "uniform", "disabled", "multiple", "items",
                           "values", "get_fails", "text_fails", "set_fails"});
        ControlModel model;
        model.ValuesPath = control.PathOf("values");

        const Json& type = control.Require("type");
        if (type.is_string()) {
            bool known = false;
            model.Type = ControlTypeByName(type.get<std::string>(), known);
            if (!known)
                Fail(control.PathOf("type"), "unknown control type " + type.dump());
        } else if (type.is_number_unsigned() && type.get<std::uint64_t>() <= Uint32Max) {
            model.Type = type.get<std::uint32_t>();
        } else {
            Fail(control.PathOf("type"),
                 "must be a control type name or an integer from 0 to 4294967295");
        }

        model.Id = control.Unsigned("id", 0);
        FPendingControls.push_back({control.Find("id") != nullptr, control.PathOf("id")});
        const std::string typeName = ControlTypeName(model.Type);
        model.Name = control.String("name", &typeName);
        model.Uniform = control.Bool("uniform", false);
        model.Disabled = control.Bool("disabled", false);
        model.Multiple = control.Bool("multiple", (model.Type & ClassMask) == ListClass);

        const Json* items = control.Array("items", false);
        if (model.Multiple && items == nullptr)
            Fail(control.PathOf("items"), "required key is missing (the control is multiple)");
        if (!model.Multiple && items != nullptr)
            Fail(control.PathOf("items"), "only a multiple control has items");
        if (items != nullptr) {
            for (std::size_t i = 0; i < items->size(); ++i) {
                auto item = ObjectAt((*items)[i], Element(control.PathOf("items"), i));
                item.CheckKeys({"line_id", "name"});
                item.Require("line_id");
                ItemModel itemModel;
                itemModel.LineId = item.Unsigned("line_id", 0);
                itemModel.Name = item.String("name", nullptr);
                model.Items.push_back(std::move(itemModel));
            }
        }

        const Json& values = *control.Array("values", true);
        for (std::size_t i = 0; i < values.size(); ++i)
            model.Values.push_back(
                ObjectReader::UnsignedValue(values[i], Element(control.PathOf("values"), i)));
        const std::uint64_t channels = model.Uniform ? 1 : Channels;
        const std::uint64_t itemCount = model.Multiple ? model.Items.size() : 1;
        const std::uint64_t expected = channels * itemCount;
        if (model.Values.size() != expected)
            Fail(control.PathOf("values"),
                 "must hold " + std::to_string(expected) + " values (" + std::to_string(channels) +
                     (channels == 1 ? " channel" : " channels") + " x " +
                     std::to_string(itemCount) + (itemCount == 1 ? " item" : " items") + "), not " +
                     std::to_string(model.Values.size()));

        model.GetFails = control.Bool("get_fails", false);
        model.TextFails = control.Bool("text_fails", false);
        model.SetFails = control.Bool("set_fails", false);
        return model;
    }

    void BindSlots(DeviceModel& Model) {
        // Lines were read destination first, then its sources.
        std::size_t line = 0;
        for (auto& destination : Model.Destinations) {
            FLines.push_back(
                {&destination, FPendingLines[line].HasLineId, FPendingLines[line].Path});
            ++line;
            for (auto& source : destination.Sources) {
                FLines.push_back(
                    {&source, FPendingLines[line].HasLineId, FPendingLines[line].Path});
                ++line;
            }
        }
        // Controls were read one controls array at a time, in FOrder.
        std::size_t control = 0;
        for (const auto& read : FOrder) {
            LineModel& owner = read.Source < 0
                                   ? Model.Destinations[read.Destination]
                                   : Model.Destinations[read.Destination]
                                         .Sources[static_cast<std::size_t>(read.Source)];
            for (auto& c : owner.Controls) {
                FControls.push_back(
                    {&c, FPendingControls[control].HasId, FPendingControls[control].IdPath});
                ++control;
            }
        }
    }

    void CheckLineIds() const {
        std::set<std::uint32_t> used;
        for (const auto& slot : FLines) {
            if (used.insert(slot.Line->LineId).second)
                continue;
            if (slot.HasLineId)
                Fail(slot.Path, "line id " + std::to_string(slot.Line->LineId) +
                                    " is already used in this device");
            Fail(slot.Path, "the default line id " + std::to_string(slot.Line->LineId) +
                                " is already used in this device");
        }
    }

    void GiveControlIds() const {
        std::set<std::uint32_t> taken;
        for (const auto& slot : FControls) {
            if (!slot.HasId)
                continue;
            if (!taken.insert(slot.Control->Id).second)
                Fail(slot.IdPath, "control id " + std::to_string(slot.Control->Id) +
                                      " is already used in this device");
        }
        std::uint32_t next = 1;
        for (const auto& slot : FControls) {
            if (slot.HasId)
                continue;
            while (taken.count(next) != 0)
                ++next;
            slot.Control->Id = next;
            taken.insert(next);
        }
    }
};

} // namespace

std::uint32_t ControlTypeByName(const std::string& Name, bool& Known) {
    for (const auto& named : ControlTypes) {
        if (Name == named.Name) {
            Known = true;
            return named.Type;
        }
    }
    Known = false;
    return 0;
}

std::string ControlTypeName(std::uint32_t Type) {
    for (const auto& named : ControlTypes)
        if (Type == named.Type)
            return named.Name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(Type));
    return text;
}

DeviceFile DeviceFile::Parse(const std::string& Text) {
    Json document;
    try {
        document = Json::parse(Text);
    } catch (const Json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 3, column 14: ..."
        std::string what = error.what();
        const std::string marker = "parse error at ";
        const auto at = what.find(marker);
        throw DeviceFileError(at == std::string::npos ? what : what.substr(at + marker.size()));
    } catch (const Json::out_of_range& error) {
        // "[json.exception.out_of_range.406] number overflow parsing '1e999'":
        // a number beyond every number type, which the parser places nowhere.
        std::string what = error.what();
        const auto end = what.find("] ");
        throw DeviceFileError(end == std::string::npos ? what : what.substr(end + 2));
    }
    TextScanner(Text).Scan();

    auto root = ObjectAt(document, "$");
    root.CheckKeys({"devices"});
    const Json& devices = *root.Array("devices", true);

    DeviceFile file;
    file.FText = Text;
    for (std::size_t d = 0; d < devices.size(); ++d)
        file.FDevices.push_back(DeviceReader().Read(devices[d], Element("$.devices", d)));
    return file;
}

std::string DeviceFile::TextWithValues(const std::string& ValuesPath,
                                       const std::vector<std::uint32_t>& Values) const {
    TextScanner scanner(FText);
    scanner.Scan(ValuesPath);
    if (scanner.Begin == std::string::npos)
        throw DeviceFileError(ValuesPath + ": not in the document");
    std::string array = "[";
    for (std::size_t i = 0; i < Values.size(); ++i) {
        if (i > 0)
            array += ", ";
        array += std::to_string(Values[i]);
    }
    array += "]";
    return FText.substr(0, scanner.Begin) + array + FText.substr(scanner.End);
}

} // namespace sim
