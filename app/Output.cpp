#include "Output.h"

#include "JsonWriter.h"
#include "Unit1.h"

#include <cstdio>

namespace {

const char* const BannerLine = "Gainwright - Copyright (C) 2026 the Gainwright authors";
const char* const ErrorPrefix = "Error - ";

constexpr int ControlTextWidth = 40;

// The lines people read, each ended by CR LF; written together, at the end
// of the output and before a change is asked for.
class TTextOutput : public TOutput {
public:
    void Begin() override {
        WriteLine(BannerLine);
        WriteLine(std::string(60, '-'));
    }
    void Usage(const std::vector<std::string>& Lines) override {
        for (const std::string& line : Lines)
            WriteLine(line);
    }
    void Error(const std::string& Line) override { WriteLine(Line); }

    void BeginListing() override {}
    void Device(const TListedItem& Device) override {
        if (Device.Number > 0)
            WriteLine("");
        WriteLine(MixerLine(Device.Number, Device.RecordName));
    }
    void Group(const TListedItem& Group) override {
        WriteLine(GroupLine(Group.Number, Group.RecordName));
    }
    void Control(const TListedItem& Control, const TListedState& State) override {
        std::string text = ControlHead(Control.Number, Control.RecordName);
        if (static_cast<int>(text.size()) < ControlTextWidth)
            text += PadLeft("", ControlTextWidth - static_cast<int>(text.size()));
        if (State.Volume == -1)
            text += "volume:n/a";
        else
            text += "volume:" + PadLeft(std::to_string(DevicePercent(State.Volume)), 3) + "%";
        if (State.IsSelect)
            text += State.SwitchValue == 0 ? "  select:off" : "  select:on";
        else if (State.SwitchValue == -1)
            text += "  mute:n/a";
        else
            text += State.SwitchValue == 0 ? "  mute:off" : "  mute:on";
        WriteLine(text);
    }
    bool ListsEveryOwnLine() const override { return false; }
    bool ShowsDescriptions() const override { return false; }
    std::string CutShort(const std::string&) const override { return {}; }

    void BeginSet(const TSetRequest& Request) override { Set = Request; }
    void ResolveSet(const TSetRequest& Request) override { Set = Request; }
    void SetTarget(const std::string& Mixer, const std::string& Group, const std::string& Control,
                   const TListedItem&) override {
        WriteLine(MixerLine(Set.Mixer, Mixer));
        WriteLine(GroupLine(Set.Group, Group));
        WriteLine(ControlHead(Set.Control, Control));
    }
    // The step is out as soon as it is known, before the change is asked
    // for, which can take its time (a volume step is known only once it is
    // made: its result is the level the line holds then).
    void SetStep(const std::string& Line) override {
        WriteLine(Line);
        std::fflush(stdout);
    }
    void SetDone() override { WriteLine("Done!"); }

    void End() override { std::fflush(stdout); }

private:
    static std::string MixerLine(int Number, const std::string& Name) {
        return "[mixer:" + std::to_string(Number) + "] " + Name;
    }
    static std::string GroupLine(int Number, const std::string& Name) {
        return "    [group:" + std::to_string(Number) + "] " + Name;
    }
    static std::string ControlHead(int Number, const std::string& Name) {
        return "        [control:" + PadLeft(std::to_string(Number), 2) + "] " + Name;
    }

    TSetRequest Set;
};

// One JSON document, written at the end of the run: the listing
// {"service": ..., "mixers": [...]} (with "error" when the devices were cut
// short), the outcome of a SET {"service": ..., "set": {...}, "done": true}
// or {"service": ..., "set": {...}, "error": "..."}, an error
// {"service": ..., "error": "..."} or the usage
// {"service": ..., "usage": [lines]}. The service is the one that served the
// run, null where none did.
class TJsonOutput : public TOutput {
public:
    void Begin() override {}
    void Usage(const std::vector<std::string>& Lines) override {
        OpenDocument();
        Json.Key("usage");
        Json.BeginArray();
        for (const std::string& line : Lines)
            Json.String(line);
        Json.EndArray();
        Json.EndObject();
    }
    void Error(const std::string& Line) override {
        if (InSet)
            OpenSet();
        else
            OpenDocument();
        Json.Key("error");
        Json.String(ErrorText(Line));
        Json.EndObject();
        InSet = false;
    }

    void BeginListing() override {
        OpenDocument();
        Json.Key("mixers");
        Json.BeginArray();
        Open = 0;
    }
    void Device(const TListedItem& Device) override { OpenLevel(0, "mixer", Device, "groups"); }
    void Group(const TListedItem& Group) override { OpenLevel(1, "group", Group, "controls"); }
    void Control(const TListedItem& Control, const TListedState& State) override {
        Json.BeginObject();
        Json.Key("control");
        Json.Number(Control.Number);
        Described(Control);
        Json.Key("volume");
        if (State.Volume == -1)
            Json.Null();
        else
            Json.Number(DevicePercent(State.Volume));
        const char* const switchKey = State.IsSelect ? "select" : "mute";
        Json.Key(switchKey);
        // A state the sound system could not read is not known: neither
        // on nor off.
        if (State.SwitchValue == -1 || (Control.Described && !Control.Described->StateKnown))
            Json.Null();
        else
            Json.Bool(State.SwitchValue != 0);
        Json.Key("writable");
        Json.BeginObject();
        Json.Key("volume");
        Json.Bool(State.VolumeWritable);
        Json.Key(switchKey);
        Json.Bool(State.SwitchWritable);
        Json.EndObject();
        Json.EndObject();
    }
    bool ListsEveryOwnLine() const override { return true; }
    bool ShowsDescriptions() const override { return true; }

    // The SET is written with its outcome, so that it can name the target
    // it found, and the step or toggle once it knows what it sets.
    void BeginSet(const TSetRequest& Request) override {
        Set = Request;
        Target.reset();
        InSet = true;
    }
    void ResolveSet(const TSetRequest& Request) override { Set = Request; }
    void SetTarget(const std::string&, const std::string&, const std::string&,
                   const TListedItem& Listed) override {
        Target = Listed;
    }
    void SetStep(const std::string&) override {}
    void SetDone() override {
        OpenSet();
        Json.Key("done");
        Json.Bool(true);
        Json.EndObject();
        InSet = false;
    }

    void End() override {
        if (Open >= 0) {
            CloseTo(0);
            Json.EndArray();
            Open = -1;
            if (const std::string& cut = mixerservice::CutShortReason(); !cut.empty()) {
                Json.Key("error");
                Json.String(cut);
            }
            Json.EndObject();
        }
        // A SET that ended without an outcome (none is known to end so)
        // still gives a whole document.
        if (InSet) {
            OpenSet();
            Json.Key("error");
            Json.String("the change was not made");
            Json.EndObject();
            InSet = false;
        }
        std::string text = Json.Text();
        text += "\r\n";
        WriteOutput(text);
        std::fflush(stdout);
        Written = true;
    }

    std::string CutShort(const std::string& Line) const override {
        if (Written)
            return {};
        TJsonOutput rest = *this;
        if (rest.Open >= 0) {
            rest.CloseTo(0);
            rest.Json.EndArray();
            rest.Open = -1;
            rest.Json.Key("error");
            rest.Json.String(ErrorText(Line));
            rest.Json.EndObject();
        } else {
            rest.Error(Line);
        }
        return rest.Json.Text() + "\r\n";
    }

private:
    // A document's start: its object and the service that served the run.
    void OpenDocument() {
        Json.BeginObject();
        Json.Key("service");
        if (const char* service = mixerservice::ServingName())
            Json.String(service);
        else
            Json.Null();
    }
    // A SET's document up to its outcome: the request (the target, a step or
    // a toggle as asked, and the change made), and the target's name and key
    // where the target was found.
    void OpenSet() {
        OpenDocument();
        Json.Key("set");
        Json.BeginObject();
        Json.Key("mixer");
        Json.Number(Set.Mixer);
        Json.Key("group");
        Json.Number(Set.Group);
        Json.Key("control");
        Json.Number(Set.Control);
        if (Target)
            Described(*Target);
        if (Set.Step) {
            Json.Key("step");
            Json.Number(*Set.Step);
        }
        if (Set.Toggle) {
            Json.Key("toggle");
            Json.Bool(true);
        }
        if (Set.Volume) {
            Json.Key("volume");
            Json.Number(*Set.Volume);
        } else if (Set.Mute) {
            Json.Key("mute");
            Json.Bool(*Set.Mute);
        } else if (Set.Select) {
            Json.Key("select");
            Json.Bool(true);
        }
        Json.EndObject();
    }
    void Described(const TListedItem& Item) {
        Json.Key("name");
        Json.String(Item.Described ? Item.Described->Name : Item.RecordName);
        Json.Key("key");
        if (Item.Described && !Item.Described->Key.empty())
            Json.String(Item.Described->Key);
        else
            Json.Null();
    }
    // A device (Level 0) or a group (Level 1) of the listing, after closing
    // what is open at its level or below: its number under Kind, name, key,
    // and the array of its Children left open.
    void OpenLevel(int Level, const char* Kind, const TListedItem& Item, const char* Children) {
        CloseTo(Level);
        Json.BeginObject();
        Json.Key(Kind);
        Json.Number(Item.Number);
        Described(Item);
        Json.Key(Children);
        Json.BeginArray();
        Open = Level + 1;
    }
    // Closes the open groups (Level 1) or devices (Level 0) of the listing
    // down to Level.
    void CloseTo(int Level) {
        while (Open > Level) {
            Json.EndArray();
            Json.EndObject();
            --Open;
        }
    }

    TJsonWriter Json;
    TSetRequest Set;
    std::optional<TListedItem> Target;
    bool InSet = false;
    bool Written = false; // the document is out
    // The listing's depth: -1 no listing, 0 in the device array, 1 in a
    // device's groups, 2 in a group's controls.
    int Open = -1;
};

std::unique_ptr<TOutput>& RunOutput() {
    static std::unique_ptr<TOutput> output;
    return output;
}

TOutputFormat& RunFormat() {
    static TOutputFormat format = TOutputFormat::Text;
    return format;
}

TOutputCapture*& OpenCapture() {
    static TOutputCapture* capture = nullptr;
    return capture;
}

} // namespace

TFormatChoice ChooseFormat(const char* Variable) {
    const std::string name = Variable != nullptr ? Variable : "";
    if (name.empty() || name == "text")
        return {TOutputFormat::Text, {}};
    if (name == "json")
        return {TOutputFormat::Json, {}};
    return {std::nullopt, "GAINWRIGHT_FORMAT: unknown output format \"" + name +
                              "\" (this program has: text, json)"};
}

std::unique_ptr<TOutput> MakeOutput(TOutputFormat Format) {
    if (Format == TOutputFormat::Json)
        return std::make_unique<TJsonOutput>();
    return std::make_unique<TTextOutput>();
}

TOutput& Output() {
    if (RunOutput() == nullptr)
        RunOutput() = MakeOutput(TOutputFormat::Text);
    return *RunOutput();
}

void UseOutput(TOutputFormat Format) {
    RunFormat() = Format;
    RunOutput() = MakeOutput(Format);
}

void RenewOutput() {
    RunOutput() = MakeOutput(RunFormat());
}

void WriteOutput(const std::string& Bytes) {
    if (TOutputCapture* capture = OpenCapture(); capture != nullptr) {
        capture->FText += Bytes;
        return;
    }
    std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
}

TOutputCapture::TOutputCapture() : FOuter(OpenCapture()) {
    OpenCapture() = this;
}

TOutputCapture::~TOutputCapture() {
    OpenCapture() = FOuter;
}

std::string ErrorText(const std::string& Line) {
    const std::string prefix = ErrorPrefix;
    return Line.rfind(prefix, 0) == 0 ? Line.substr(prefix.size()) : Line;
}
