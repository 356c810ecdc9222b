/*
 * Reads a JSON description of simulated mixer devices into checked models, and puts new control
 * values back into its text. Parse makes three passes, whose order matters: DocumentBuilder proves
 * the text valid and not too deep, TextScanner can then walk it without checking the syntax and
 * refuses duplicate keys, and DeviceReader checks what each device says. A fault ends the reading
 * with a DeviceFileError that gives its line and column or its path, such as $.devices[0].name.
 * TextWithValues finds an array in the kept text by the same kind of path and replaces just its
 * bytes.
 */
#include "DeviceFile.h"

#include "../MixerApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Held in 64 bits, so that a number from the document is compared with it before being narrowed.
constexpr std::uint64_t Uint32Max = std::numeric_limits<std::uint32_t>::max();

struct NamedType {
    const char* Name;
    std::uint32_t Type;
};

// Read in both directions: ControlTypeByName goes from name to type and ControlTypeName back, each
// taking the first match, so names and types must both stay unique.
constexpr NamedType ControlTypes[] = {
    {"volume", MIXERCONTROL_CONTROLTYPE_VOLUME},
    {"mute", MIXERCONTROL_CONTROLTYPE_MUTE},
    {"onoff", MIXERCONTROL_CONTROLTYPE_ONOFF},
    {"bass", MIXERCONTROL_CONTROLTYPE_BASS},
    {"treble", MIXERCONTROL_CONTROLTYPE_TREBLE},
    {"mux", MIXERCONTROL_CONTROLTYPE_MUX},
    {"singleselect", MIXERCONTROL_CONTROLTYPE_SINGLESELECT},
    {"mixer", MIXERCONTROL_CONTROLTYPE_MIXER},
    {"multipleselect", MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT},
};

// Being noreturn, it can end a function that returns a value, as in UnsignedValue, and code after
// a failed check can rely on the check.
[[noreturn]] void Fail(const std::string& Path, const std::string& What) {
    throw DeviceFileError(Path + ": " + What);
}

// Tells whether a key can follow a dot in a path unquoted. A digit may not come first, so a1 is
// plain but 1a is not.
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
    // Quoting keeps different keys apart: a key a.b under $ gives $["a.b"], while b inside a gives
    // $.a.b. TextScanner compares paths as strings, so both the readers and the scanner must build
    // them here and in Element.
    return Path + "[" + Json(Key).dump() + "]";
}

std::string Element(const std::string& Path, std::size_t Index) {
    return Path + "[" + std::to_string(Index) + "]";
}

// "line L, column C" of the byte before Position, counted as the parser
// counts the places of its own syntax errors: lines from 1, columns in bytes
// from the start of the line.
std::string PlaceBefore(const std::string& Text, std::size_t Position) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < Position && i < Text.size(); ++i) {
        if (Text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(Position - lineStart);
}

// Where the first array or object deeper than MaxNesting opens, in a text
// that is valid JSON up to there; npos when there is none.
std::size_t TooDeepAt(const std::string& Text) {
    std::size_t depth = 0;
    // Brackets inside strings do not nest, so strings have to be followed to tell them apart.
    bool inString = false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (inString) {
            // The byte after a backslash is skipped unseen, so that an escaped quote does not end
            // the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > DeviceFile::MaxNesting)
                return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for depth above 0 keeps the unsigned count from wrapping round at an
            // unmatched closing bracket.
            --depth;
        }
    }
    return std::string::npos;
}

// Builds the document from the parser's events, never deeper than
// MaxNesting arrays and objects. It stops at the first problem of the text
// and keeps it as "line L, column C: <what>".
class DocumentBuilder {
public:
    explicit DocumentBuilder(const std::string& Text) : FText(Text) {}

    Json Document;
    std::string Problem;

    // The lower-case methods are the handler interface that sax_parse calls by these names.
    // Returning false stops the parser, which then returns false itself.
    bool null() { return Add(nullptr); }
    bool boolean(bool Value) { return Add(Value); }
    bool number_integer(Json::number_integer_t Value) { return Add(Value); }
    bool number_unsigned(Json::number_unsigned_t Value) { return Add(Value); }
    bool number_float(Json::number_float_t Value, const Json::string_t&) { return Add(Value); }
    bool string(Json::string_t& Value) { return Add(std::move(Value)); }
    bool binary(Json::binary_t& Value) { return Add(std::move(Value)); }
    bool start_object(std::size_t) { return Open(Json::object()); }
    bool key(Json::string_t& Key) {
        // The key comes as an event of its own before its value, so it is kept until Place stores
        // that value.
        FKey = std::move(Key);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool end_array() { return Close(); }

    bool parse_error(std::size_t Position, const std::string&, const Json::exception& Error) {
        // "[json.exception.parse_error.101] parse error at line 3, column 14: ..."
        const std::string what = Error.what();
        const std::string marker = "parse error at ";
        if (const auto at = what.find(marker); at != std::string::npos) {
            Problem = what.substr(at + marker.size());
            return false;
        }
        // "[json.exception.out_of_range.406] number overflow parsing '1e999'"
        // comes without its place: Position is just past the number.
        const auto end = what.find("] ");
        Problem = PlaceBefore(FText, Position) + ": " +
                  (end == std::string::npos ? what : what.substr(end + 2));
        return false;
    }

private:
    const std::string& FText;
    // The pointers stay valid because values are added to the innermost open container alone: an
    // outer one does not grow, and so does not move its elements, until the inner one is closed.
    std::vector<Json*> FOpen; // the arrays and objects open now, outermost first
    Json::string_t FKey;      // the key of the next member of an open object

    // Stores a value where the events have got to and returns it in its final place, which Open
    // needs for its pointer. With nothing open the value is the document itself.
    Json& Place(Json Value) {
        if (FOpen.empty())
            return Document = std::move(Value);
        Json& parent = *FOpen.back();
        if (parent.is_array()) {
            parent.push_back(std::move(Value));
            return parent.back();
        }
        // A repeated key overwrites the earlier value without a trace here, which is why Parse
        // also runs TextScanner over the text.
        return parent[FKey] = std::move(Value);
    }

    bool Add(Json Value) {
        Place(std::move(Value));
        return true;
    }

    // The walks over the document recurse once per level: a deeper one
    // would overflow the stack.
    bool Open(Json Empty) {
        // Tested before the new container is placed, so exactly MaxNesting levels are allowed. The
        // limit also protects TextScanner, which recurses in the same way.
        if (FOpen.size() == DeviceFile::MaxNesting) {
            // The opening events carry no position, so the text is searched again for the bracket.
            // The place wanted is the bracket's own, and PlaceBefore describes the byte before its
            // argument, hence at + 1.
            const std::size_t at = TooDeepAt(FText);
            Problem = PlaceBefore(FText, at == std::string::npos ? FText.size() : at + 1) +
                      ": arrays and objects nested deeper than " +
                      std::to_string(DeviceFile::MaxNesting) + " levels";
            return false;
        }
        FOpen.push_back(&Place(std::move(Empty)));
        return true;
    }

    bool Close() {
        FOpen.pop_back();
        return true;
    }
};

// Walks the text of a document that is already known to be valid JSON, to
// find duplicate keys (which the parser silently merges) and the extent of
// one value given by its path.
class TextScanner {
public:
    explicit TextScanner(const std::string& Text) : FText(Text) {}

    // Without a path the scan just looks for duplicate keys. Either way it covers the whole text
    // and throws at the first duplicate.
    void Scan(const std::string& WantedPath = {}) {
        FWanted = WantedPath;
        FPos = 0;
        // The parser skips a UTF-8 byte order mark, so the scan must as well. Positions still
        // count from the start of the text, mark included, as the cutting in TextWithValues needs.
        if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0)
            FPos = 3;
        Value("$");
    }

    // The half-open range of the wanted value, End being one past its last byte; both stay npos
    // when the path is not met.
    std::size_t Begin = std::string::npos;
    std::size_t End = std::string::npos;

private:
    const std::string& FText;
    std::string FWanted;
    std::size_t FPos = 0;

    // The '\0' at the end of the text matches none of the characters looked for, so callers need
    // no bounds check of their own to peek.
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

    // Walks one value, calling itself for members and elements, and leaves FPos just past it. Path
    // is the value's own path, built with Member and Element as the readers build theirs.
    void Value(const std::string& Path) {
        SkipSpace();
        // Taken after the white space, so that a replaced value keeps the space in front of it.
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
            // A number, true, false or null has no closing mark and runs up to the next separator,
            // bracket or space. The validity of what lies between was settled by the parser.
            while (FPos < FText.size() &&
                   std::string_view(",]} \t\r\n").find(FText[FPos]) == std::string_view::npos)
                ++FPos;
        }
        // Compared once the value has been walked, when FPos is its end. Duplicate keys are
        // refused, so one value at most can have the wanted path.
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
    // Null means that the key is absent. A key present with the JSON value null is still found,
    // and then fails the type check of the method that reads it.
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

    // A null Default makes the key required. Otherwise the default is returned only when the key
    // is absent; a value of the wrong type is still an error.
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

    // The result can be null only when Required is false, so a caller that passes true may
    // dereference it at once.
    const Json* Array(const std::string& Key, bool Required) const {
        const Json* value = Required ? &Require(Key) : Find(Key);
        if (value != nullptr && !value->is_array())
            Fail(PathOf(Key), "must be an array");
        return value;
    }

    static std::uint32_t UnsignedValue(const Json& Value, const std::string& Path,
                                       std::uint64_t Max = Uint32Max) {
        const std::string what = "must be an integer from 0 to " + std::to_string(Max);
        // The parser stores integers without a sign as unsigned, those with a minus as signed, and
        // anything with a fraction or exponent as floating point. So 2.0 is refused although it is
        // whole, as is an integer too large for 64 bits, which becomes floating point too.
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
        // The document keeps the file's order of keys, so the first key at fault in the file is
        // the one reported.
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
    // A reference, so the document must outlive the reader; in Parse the builder holds it until
    // the end.
    const Json& FObject;
    std::string FPath;
};

ObjectReader ObjectAt(const Json& Value, const std::string& Path) {
    if (!Value.is_object())
        Fail(Path, "must be an object");
    return ObjectReader(Value, Path);
}

// Reads one device. Every line and control is read in place, into a vector
// reserved beforehand at its full size, so that what the id checks need of
// it can be kept with it as it is read: the line's id and where it stands,
// the control itself and where its explicit id stands.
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
        // An absent list stands for a single result of 0, but a list written out as empty is an
        // error, so OpenResults has at least one entry.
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
                ReadLine((*destinations)[d], Element(device.PathOf("destinations"), d), d, -1,
                         model.Destinations.emplace_back());
        }
        // A count given in the file may differ from the number of destinations described; only
        // when it is absent are they made to agree.
        if (reported == nullptr)
            model.DestinationsReported = static_cast<std::uint32_t>(model.Destinations.size());

        // The ids are checked once the whole device is read, so that any
        // other fault of the device is reported first.
        CheckLineIds();
        // Must run before the model is returned, since FControls points at the controls inside it.
        GiveControlIds();
        return model;
    }

private:
    // A line read, in file order: its id and where the id stands (the
    // line's own path when the id is a default one).
    struct LineRead {
        std::uint32_t LineId;
        bool HasLineId;
        std::string Path;
    };
    // A control read, in file order, until the ids are given.
    struct ControlRead {
        ControlModel* Control;
        bool HasId;
        std::string IdPath;
    };
    std::vector<LineRead> FLines;
    std::vector<ControlRead> FControls;

    // Reads a destination, when Source is -1, or a source of the given destination. It calls
    // itself for the sources, one level deep at most, because the key check refuses "sources" in a
    // source.
    void ReadLine(const Json& Value, const std::string& Path, std::size_t Destination, long Source,
                  LineModel& Model) {
        auto line = ObjectAt(Value, Path);
        const bool isSource = Source >= 0;
        if (isSource)
            line.CheckKeys({"name", "short_name", "line_id", "channels", "query_fails",
                            "controls_query_fails", "controls"},
                           {{"sources", "only a destination has sources"}});
        else
            line.CheckKeys({"name", "short_name", "line_id", "channels", "query_fails",
                            "controls_query_fails", "controls", "sources"});
        Model.Name = line.String("name", nullptr);
        Model.ShortName = line.String("short_name", &Model.Name);
        // Source 2 of destination 1 gets 1 * 65536 + 2 = 65538, and destination 1 itself gets
        // 0xFFFF0001. A clash with another line, whether its id is explicit or default, is left to
        // CheckLineIds.
        const std::uint32_t defaultId =
            isSource ? static_cast<std::uint32_t>(Destination * 65536 + Source)
                     : static_cast<std::uint32_t>(0xFFFF0000u + Destination);
        Model.LineId = line.Unsigned("line_id", defaultId);
        const bool hasLineId = line.Find("line_id") != nullptr;
        FLines.push_back({Model.LineId, hasLineId, hasLineId ? line.PathOf("line_id") : Path});
        // Must be read before the controls, because ReadControl works out from it how many values
        // each one needs.
        Model.Channels = line.Unsigned("channels", 2);
        Model.QueryFails = line.Bool("query_fails", false);
        Model.ControlsQueryFails = line.Bool("controls_query_fails", false);

        // Both arrays are fetched before the loop, so that a wrong type of either is reported
        // before any control or source is read.
        const Json* controls = line.Array("controls", false);
        const Json* sources = isSource ? nullptr : line.Array("sources", false);
        // Controls and sources are read in the order their keys stand, which
        // is the file order that default control ids follow.
        for (const auto& [key, value] : Value.items()) {
            (void)value;
            if (key == "controls" && controls != nullptr) {
                Model.Controls.reserve(controls->size());
                for (std::size_t c = 0; c < controls->size(); ++c)
                    ReadControl((*controls)[c], Element(line.PathOf("controls"), c), Model.Channels,
                                Model.Controls.emplace_back());
            } else if (key == "sources" && sources != nullptr) {
                Model.Sources.reserve(sources->size());
                for (std::size_t s = 0; s < sources->size(); ++s)
                    ReadLine((*sources)[s], Element(line.PathOf("sources"), s), Destination,
                             static_cast<long>(s), Model.Sources.emplace_back());
            }
        }
    }

    void ReadControl(const Json& Value, const std::string& Path, std::uint32_t Channels,
                     ControlModel& Model) {
        auto control = ObjectAt(Value, Path);
        control.CheckKeys({"type", "id", "name", "uniform", "disabled", "multiple", "items",
                           "values", "get_fails", "text_fails", "set_fails"});
        // Kept in the form that TextWithValues expects, so that the control's values can be found
        // in the text again.
        Model.ValuesPath = control.PathOf("values");

        const Json& type = control.Require("type");
        // The type is either a name from ControlTypes or any 32-bit number, which lets a file
        // describe a type that has no name here.
        if (type.is_string()) {
            bool known = false;
            Model.Type = ControlTypeByName(type.get<std::string>(), known);
            if (!known)
                Fail(control.PathOf("type"), "unknown control type " + type.dump());
        } else if (type.is_number_unsigned() && type.get<std::uint64_t>() <= Uint32Max) {
            Model.Type = type.get<std::uint32_t>();
        } else {
            Fail(control.PathOf("type"),
                 "must be a control type name or an integer from 0 to 4294967295");
        }

        Model.Id = control.Unsigned("id", 0);
        // The flag tells an absent id from an explicit 0, which counts as an id like any other. An
        // absent one stays 0 until GiveControlIds.
        FControls.push_back({&Model, control.Find("id") != nullptr, control.PathOf("id")});
        const std::string typeName = ControlTypeName(Model.Type);
        Model.Name = control.String("name", &typeName);
        Model.Uniform = control.Bool("uniform", false);
        Model.Disabled = control.Bool("disabled", false);
        // A type of the list class is multiple unless the file says otherwise. The flag then
        // decides whether items must or must not be there.
        Model.Multiple = control.Bool("multiple", (Model.Type & MIXERCONTROL_CT_CLASS_MASK) ==
                                                      MIXERCONTROL_CT_CLASS_LIST);

        const Json* items = control.Array("items", false);
        if (Model.Multiple && items == nullptr)
            Fail(control.PathOf("items"), "required key is missing (the control is multiple)");
        if (!Model.Multiple && items != nullptr)
            Fail(control.PathOf("items"), "only a multiple control has items");
        if (items != nullptr) {
            for (std::size_t i = 0; i < items->size(); ++i) {
                auto item = ObjectAt((*items)[i], Element(control.PathOf("items"), i));
                item.CheckKeys({"line_id", "name"});
                // Unsigned would quietly turn a missing line_id into 0, so its presence is checked
                // first.
                item.Require("line_id");
                ItemModel itemModel;
                itemModel.LineId = item.Unsigned("line_id", 0);
                itemModel.Name = item.String("name", nullptr);
                Model.Items.push_back(std::move(itemModel));
            }
        }

        const Json& values = *control.Array("values", true);
        for (std::size_t i = 0; i < values.size(); ++i)
            Model.Values.push_back(
                ObjectReader::UnsignedValue(values[i], Element(control.PathOf("values"), i)));
        // A control that is not uniform, with 2 channels and 3 items, needs 2 x 3 = 6 values; made
        // uniform it needs 3, and uniform without items just 1. The product is taken in 64 bits,
        // since Channels alone can fill 32.
        const std::uint64_t channels = Model.Uniform ? 1 : Channels;
        const std::uint64_t itemCount = Model.Multiple ? Model.Items.size() : 1;
        const std::uint64_t expected = channels * itemCount;
        if (Model.Values.size() != expected)
            Fail(control.PathOf("values"),
                 "must hold " + std::to_string(expected) + " values (" + std::to_string(channels) +
                     (channels == 1 ? " channel" : " channels") + " x " +
                     std::to_string(itemCount) + (itemCount == 1 ? " item" : " items") + "), not " +
                     std::to_string(Model.Values.size()));

        Model.GetFails = control.Bool("get_fails", false);
        Model.TextFails = control.Bool("text_fails", false);
        Model.SetFails = control.Bool("set_fails", false);
    }

    // Lines stand in FLines in file order, a destination before its sources, so the first user of
    // an id keeps it and the later one is reported. The two messages tell an id written in the
    // file from one worked out from the line's position.
    void CheckLineIds() const {
        std::set<std::uint32_t> used;
        for (const auto& line : FLines) {
            if (used.insert(line.LineId).second)
                continue;
            if (line.HasLineId)
                Fail(line.Path,
                     "line id " + std::to_string(line.LineId) + " is already used in this device");
            Fail(line.Path, "the default line id " + std::to_string(line.LineId) +
                                " is already used in this device");
        }
    }

    // Writes through the pointers in FControls, which const allows. Explicit ids are all collected
    // first, so that a default never takes an id that stands further down the file.
    void GiveControlIds() const {
        std::set<std::uint32_t> taken;
        for (const auto& read : FControls) {
            if (!read.HasId)
                continue;
            if (!taken.insert(read.Control->Id).second)
                Fail(read.IdPath, "control id " + std::to_string(read.Control->Id) +
                                      " is already used in this device");
        }
        // Each control without an id takes the lowest free number from 1 up. Three controls with
        // no id, id 1 and no id end up as 2, 1 and 3.
        std::uint32_t next = 1;
        for (const auto& read : FControls) {
            if (read.HasId)
                continue;
            while (taken.count(next) != 0)
                ++next;
            read.Control->Id = next;
            taken.insert(next);
        }
    }
};

} // namespace

// The match is exact, including case. Known has to be looked at, as the 0 returned for an unknown
// name is no sign by itself.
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
    // A type without a name is written as 0x and eight digits, 42 as 0x0000002A: ten characters
    // and the terminator, which fit. ControlTypeByName does not accept this form back.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(Type));
    return text;
}

DeviceFile DeviceFile::Parse(const std::string& Text) {
    DocumentBuilder builder(Text);
    // When it returns false the builder has already set Problem, either in parse_error or, for too
    // deep a text, in Open.
    if (!Json::sax_parse(Text, &builder))
        throw DeviceFileError(builder.Problem);
    const Json& document = builder.Document;
    TextScanner(Text).Scan();

    auto root = ObjectAt(document, "$");
    root.CheckKeys({"devices"});
    const Json& devices = *root.Array("devices", true);

    DeviceFile file;
    // The text is kept byte for byte, because TextWithValues cuts into it rather than writing the
    // document out anew.
    file.FText = Text;
    // Each device gets a DeviceReader of its own: the reader gathers the ids it meets, and they
    // need to be unique only within one device.
    for (std::size_t d = 0; d < devices.size(); ++d)
        file.FDevices.push_back(DeviceReader().Read(devices[d], Element("$.devices", d)));
    return file;
}

// Returns a new text and leaves FText as it is, so calls do not build on one another. The number
// of values is not checked here, though Parse would refuse the result if it did not suit the
// control.
std::string DeviceFile::TextWithValues(const std::string& ValuesPath,
                                       const std::vector<std::uint32_t>& Values) const {
    TextScanner scanner(FText);
    scanner.Scan(ValuesPath);
    if (scanner.Begin == std::string::npos)
        throw DeviceFileError(ValuesPath + ": not in the document");
    // The new array is written on one line, whatever the layout of the old one: 1 and 2 become [1,
    // 2], and no values become [].
    std::string array = "[";
    for (std::size_t i = 0; i < Values.size(); ++i) {
        if (i > 0)
            array += ", ";
        array += std::to_string(Values[i]);
    }
    array += "]";
    // Everything outside the old array, including spacing and key order, is carried over
    // unchanged.
    return FText.substr(0, scanner.Begin) + array + FText.substr(scanner.End);
}

} // namespace sim
