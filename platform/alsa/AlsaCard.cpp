#include "AlsaCard.h"

#include "../Names.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>

namespace alsa {

namespace {

using TSelect = TTarget::TSelect;

bool HasAny(const TSide& Side) {
    return !Side.Volume.empty() || Side.Switch.has_value();
}

std::string ElementKey(const TCard& Card, TDirection Direction, const TElement& Element) {
    return Card.Key + (Direction == TDirection::Playback ? "/p/" : "/c/") +
           std::to_string(Element.Index) + "/" + Element.Name;
}

// A line with an element's volume, and its switch as a mute when the
// switch is not the line's selection.
tree::TLine ElementLine(const std::string& Key, const TElement& Element, const TSide& Side,
                        bool SwitchIsMute) {
    tree::TLine line;
    line.Key = Key;
    line.Name = LineName(Element);
    line.Known = Element.Known;
    line.Volume = Side.Volume;
    line.VolumeWritable = Side.VolumeWritable;
    if (SwitchIsMute && Side.Switch.has_value()) {
        line.Mute = !*Side.Switch;
        line.MuteWritable = Side.SwitchWritable;
        for (bool on : Side.Switches)
            line.ChannelMuted.push_back(!on);
    }
    return line;
}

// The first element named Name (index 0) that has anything in Direction.
std::optional<std::size_t> Named(const TCard& Card, const std::string& Name, TDirection Direction) {
    for (std::size_t e = 0; e < Card.Elements.size(); ++e) {
        const TElement& element = Card.Elements[e];
        const TSide& side = Direction == TDirection::Playback ? element.Playback : element.Capture;
        if (element.Name == Name && element.Index == 0 && HasAny(side))
            return e;
    }
    return std::nullopt;
}

std::optional<std::size_t> CaptureSource(const TCard& Card) {
    for (std::size_t e = 0; e < Card.Elements.size(); ++e) {
        const TElement& element = Card.Elements[e];
        if (element.CaptureEnum && !element.Items.empty() &&
            (element.Name == "Capture Source" || element.Name == "Input Source"))
            return e;
    }
    return std::nullopt;
}

// Whether the element is an output whose volume the user can change: a
// writable playback volume (a meter's governs nothing) of no input.
bool ChangeableOutput(const TCard& Card, const TElement& Element) {
    return !Element.Playback.Volume.empty() && Element.Playback.VolumeWritable &&
           !IsInput(Card, Element);
}

// The element that governs all the card plays, by what the user hears and
// can change: Master, else PCM, where its volume can be changed; else the
// card's only output with a volume that can; else Master or PCM as it is
// (a switch to mute with, a level to read); none where that would be a
// guess between outputs.
std::optional<std::size_t> MainPlayback(const TCard& Card) {
    for (const char* name : {"Master", "PCM"})
        if (const auto found = Named(Card, name, TDirection::Playback);
            found && ChangeableOutput(Card, Card.Elements[*found]))
            return found;
    std::optional<std::size_t> output;
    bool several = false;
    for (std::size_t e = 0; e < Card.Elements.size(); ++e) {
        if (!ChangeableOutput(Card, Card.Elements[e]))
            continue;
        several = several || output.has_value();
        output = e;
    }
    if (output && !several)
        return output;
    for (const char* name : {"Master", "PCM"})
        if (const auto found = Named(Card, name, TDirection::Playback))
            return found;
    return std::nullopt;
}

bool IsMaster(const TElement& Element) {
    return Element.Name == "Master" && Element.Index == 0;
}

class TMapper {
public:
    explicit TMapper(const TCard& Card) : Card(Card) {
        Result.Device.Key = Card.Key;
        Result.Device.Name = Card.Name;
    }

    TMapped Map() {
        Result.Device.Groups.push_back(Playback());
        tree::TGroup capture = Capture();
        if (!capture.Own.Key.empty() || !capture.Sources.empty())
            Result.Device.Groups.push_back(std::move(capture));
        return std::move(Result);
    }

private:
    tree::TLine Line(std::size_t Element, TDirection Direction, bool SwitchIsMute,
                     TSelect Select = TSelect::None) {
        const TElement& element = Card.Elements[Element];
        const std::string key = ElementKey(Card, Direction, element);
        TTarget& target = Result.Targets[key];
        target.Element = Element;
        target.Direction = Direction;
        target.Select = Select;
        return ElementLine(key, element,
                           Direction == TDirection::Playback ? element.Playback : element.Capture,
                           SwitchIsMute);
    }

    tree::TGroup Playback() {
        tree::TGroup group;
        group.Key = Card.Key + "/playback";
        const std::optional<std::size_t> main = MainPlayback(Card);
        if (main)
            group.Own = Line(*main, TDirection::Playback, true);
        group.Own.Name = "Playback";
        // The main element is listed under its own name too, but Master,
        // which the own line shows as it is.
        for (std::size_t e = 0; e < Card.Elements.size(); ++e)
            if (HasAny(Card.Elements[e].Playback) && !(e == main && IsMaster(Card.Elements[e])))
                group.Sources.push_back(Line(e, TDirection::Playback, true));
        return group;
    }

    tree::TGroup Capture() {
        tree::TGroup group;
        group.Key = Card.Key + "/capture";
        const std::optional<std::size_t> own = Named(Card, "Capture", TDirection::Capture);
        if (own)
            group.Own = Line(*own, TDirection::Capture, true);
        group.Own.Name = "Capture";
        const std::optional<std::size_t> source = CaptureSource(Card);
        // The own line's element is listed among the controls as well: the
        // listing shows no group's own line past group 0.
        if (source) {
            Items(group, *source);
        } else {
            Switches(group);
        }
        return group;
    }

    // The items of an enumerated capture source, chosen one at a time, then
    // the other capture elements with their switches as mutes.
    void Items(tree::TGroup& Group, std::size_t Source) {
        const TElement& source = Card.Elements[Source];
        std::vector<bool> taken(Card.Elements.size(), false);
        Group.Choice = tree::TChoice::One;
        for (unsigned i = 0; i < source.Items.size(); ++i) {
            const std::string key = Card.Key + "/i/" + std::to_string(i);
            TTarget target;
            target.Select = TSelect::EnumItem;
            target.Enum = Source;
            target.Item = i;
            target.Direction = TDirection::Capture;
            target.HasElement = false;
            tree::TLine line;
            line.Key = key;
            line.Name = source.Items[i];
            line.Known = source.Known;
            line.Chosen = source.Known && i == source.Item;
            line.ChoiceWritable = source.EnumWritable;
            if (source.Known)
                for (unsigned item : source.ChannelItems)
                    line.ChannelChosen.push_back(item == i);
            if (const auto named = Named(Card, source.Items[i], TDirection::Capture);
                named && !taken[*named] && !Card.Elements[*named].Capture.Volume.empty()) {
                taken[*named] = true;
                target.Element = *named;
                target.HasElement = true;
                line.Volume = Card.Elements[*named].Capture.Volume;
            }
            Result.Targets[key] = target;
            Group.Sources.push_back(std::move(line));
        }
        for (std::size_t e = 0; e < Card.Elements.size(); ++e)
            if (!taken[e] && HasAny(Card.Elements[e].Capture)) {
                tree::TLine line = Line(e, TDirection::Capture, true);
                line.InChoice = false;
                Group.Sources.push_back(std::move(line));
            }
    }

    // The capture elements, chosen by their capture switches: one at a time
    // where every switch is in the card's exclusive group, each on its own
    // otherwise.
    void Switches(tree::TGroup& Group) {
        bool switches = false;
        bool exclusive = true;
        for (std::size_t e = 0; e < Card.Elements.size(); ++e) {
            const TElement& element = Card.Elements[e];
            if (!HasAny(element.Capture))
                continue;
            // The switch of a converter's Capture element (Capture, Capture 1)
            // silences it: a mute, not a source.
            const bool converter = element.Name == "Capture";
            const bool selects = element.Capture.Switch.has_value() && !converter;
            switches = switches || selects;
            exclusive = exclusive && (!selects || element.CaptureExclusive);
            tree::TLine line = Line(e, TDirection::Capture, converter,
                                    selects ? TSelect::CaptureSwitch : TSelect::None);
            // An element without a capture switch cannot be chosen: it
            // stays out of the choice, with no select state.
            line.InChoice = selects;
            line.Chosen = selects && *element.Capture.Switch;
            if (selects) {
                line.ChannelChosen = element.Capture.Switches;
                line.ChoiceWritable = element.Capture.SwitchWritable;
            }
            Group.Sources.push_back(std::move(line));
        }
        if (switches)
            Group.Choice = exclusive ? tree::TChoice::One : tree::TChoice::Many;
    }

    const TCard& Card;
    TMapped Result;
};

// The words of a name, in lower case, without the number that tells one
// of a kind from the next ("Mic2", "IN1", "ADC0"): split at blanks, '-'
// and '_'.
std::vector<std::string> Words(const std::string& Name) {
    std::vector<std::string> words(1);
    for (char c : Name) {
        if (c == ' ' || c == '-' || c == '_') {
            if (!words.back().empty())
                words.emplace_back();
        } else {
            words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    for (std::string& word : words) {
        const std::size_t digits = word.find_last_not_of("0123456789");
        if (digits != std::string::npos)
            word.erase(digits + 1);
    }
    return words;
}

bool HasWord(const std::vector<std::string>& Words, std::initializer_list<const char*> Listed) {
    for (const std::string& word : Words)
        for (const char* listed : Listed)
            if (word == listed)
                return true;
    return false;
}

// Whether the name says the element sends sound out: Out, Output, Line
// Out, an earpiece, a headset's or a headphone's playback side.
bool OutputName(const std::vector<std::string>& Words) {
    return HasWord(Words, {"out", "output", "lineout", "headset", "headphone", "headphones",
                           "speaker", "speakers", "earpiece"});
}

// Whether the name says the element brings sound in: a word of a
// microphone, a converter, a line or disc in, a beep, a loopback, an
// input's gain (Mic Boost, Line Boost), a sidetone (the microphone fed back
// into the earpiece); but not with a word of an output after all (Aux Out).
bool InputName(const std::string& Name) {
    const std::vector<std::string> words = Words(Name);
    if (HasWord(words, {"out", "output", "lineout"}))
        return false;
    // The PC speaker is the beep, played into the outputs.
    if (words.size() == 2 && words[0] == "pc" && (words[1] == "speaker" || words[1] == "beep"))
        return true;
    return HasWord(words, {"mic", "mics",  "microphone", "dmic",  "amic",  "capture",  "adc",
                           "aux", "cd",    "video",      "phone", "beep",  "loopback", "input",
                           "in",  "synth", "tuner",      "radio", "boost", "sidetone"});
}

} // namespace

bool IsInput(const TCard& Card, const TElement& Element) {
    if (InputName(Element.Name))
        return true;
    // An element that records is an input, but one with an output's name
    // whose playback side is that output (a USB headset's Headset, whose
    // capture side is the microphone's level).
    if ((!Element.Capture.Volume.empty() || Element.Capture.Switch.has_value()) &&
        !(HasAny(Element.Playback) && OutputName(Words(Element.Name))))
        return true;
    // A loopback volume of an input that the card records through its
    // capture source (a codec's Line beside an item "Line").
    if (const std::optional<std::size_t> source = CaptureSource(Card)) {
        const std::vector<std::string>& items = Card.Elements[*source].Items;
        return std::find(items.begin(), items.end(), Element.Name) != items.end();
    }
    return false;
}

namespace {

const std::string KernelPrefix = "hw:CARD=";

bool IsKernelKey(const std::string& Key) {
    return Key.rfind(KernelPrefix, 0) == 0;
}

} // namespace

std::string CardKey(const std::string& Device, bool Kernel, const std::string& Id) {
    return Kernel && !Id.empty() ? KernelPrefix + Id : "ctl:" + Device;
}

std::string DeviceKey(const std::string& Device, const TCard& Card, bool Listed) {
    return !Listed && Device.rfind("hw:", 0) == 0 && IsKernelKey(Card.Key) ? Card.Key : Device;
}

namespace {

// The bytes of a device's name the text listing shows: its record's field
// without the ending zero.
constexpr std::size_t ShownBytes = sizeof(MIXERCAPSA::szPname) - 1;

// The name as the text listing shows it: safe, and cut to its field.
std::string TextOf(const std::string& Name) {
    return names::CutName(names::Shown(Name), ShownBytes);
}

// The name as the JSON listing gives it: whole, each broken character one
// U+FFFD (where the text shows "?"; a real U+FFFD shows as it is there).
std::string JsonOf(const std::string& Name) {
    return names::Replaced(Name);
}

// Name, cut so that " (Tell)" after it, or " (Tell Number)" where Number is
// not 0, still shows whole in the field. The name keeps at least its first
// 13 bytes (a shorter name all of them), and the tell has the rest; the
// number is never cut.
// Showing a name never makes it longer, so a cut of its own bytes is a cut
// of what shows.
std::string Told(const std::string& Name, const std::string& Tell, std::size_t Number = 0) {
    const std::string number = Number == 0 ? "" : " " + std::to_string(Number);
    const std::size_t kept = std::min(Name.size(), ShownBytes / 2 - 2);
    const std::size_t room = ShownBytes - kept - number.size() - 3; // " (" and ")"
    const std::string suffix = " (" + names::CutUtf8(Tell, room) + number + ")";
    return names::CutUtf8(Name, ShownBytes - suffix.size()) + suffix;
}

} // namespace

std::vector<std::string> ListedNames(const std::vector<TOpenedCard>& Devices) {
    // Each card once, in the order of its first device, with what tells it
    // apart from another card of its name.
    struct TNamed {
        std::string Key;
        std::string Name;
        std::string Tell;
        std::string Listed;
    };
    std::vector<TNamed> cards;
    for (const TOpenedCard& device : Devices) {
        const TCard& card = *device.Card;
        const bool known = std::any_of(cards.begin(), cards.end(),
                                       [&](const TNamed& Named) { return Named.Key == card.Key; });
        if (!known)
            cards.push_back({card.Key, card.Name,
                             IsKernelKey(card.Key) && !card.Id.empty() ? card.Id : device.Device,
                             card.Name});
    }
    // Cards that would show alike in the text (one name; names alike in
    // their first 31 bytes, or but for bytes that are no text) or in JSON
    // (a real U+FFFD where another has a byte that is no text) show what
    // tells them apart.
    std::map<std::string, std::size_t> alikeText;
    std::map<std::string, std::size_t> alikeJson;
    for (const TNamed& card : cards) {
        ++alikeText[TextOf(card.Name)];
        ++alikeJson[JsonOf(card.Name)];
    }
    for (TNamed& card : cards)
        if (alikeText[TextOf(card.Name)] > 1 || alikeJson[JsonOf(card.Name)] > 1)
            card.Listed = Told(card.Name, card.Tell);
    // A name that still shows as another's, in the text or in JSON (a card
    // really named "Foo (b)" beside two cards named "Foo"; tells cut alike)
    // is told apart again, by its own tell, then by a number. Names told by
    // different numbers differ in both forms, as the number ends them whole;
    // each card before holds at most one of them in each form, so among
    // twice as many numbers as there are cards one is free.
    std::set<std::string> shownText;
    std::set<std::string> shownJson;
    const auto taken = [&](const std::string& Listed) {
        return shownText.count(TextOf(Listed)) != 0 || shownJson.count(JsonOf(Listed)) != 0;
    };
    for (TNamed& card : cards) {
        if (taken(card.Listed))
            card.Listed = Told(card.Name, card.Tell);
        for (std::size_t n = 2; taken(card.Listed) && n <= 2 * cards.size() + 1; ++n)
            card.Listed = Told(card.Name, card.Tell, n);
        shownText.insert(TextOf(card.Listed));
        shownJson.insert(JsonOf(card.Listed));
    }
    std::vector<std::string> listed;
    for (const TOpenedCard& device : Devices)
        for (const TNamed& card : cards)
            if (card.Key == device.Card->Key)
                listed.push_back(card.Listed);
    return listed;
}

std::string LineName(const TElement& Element) {
    return Element.Index == 0 ? Element.Name : Element.Name + " " + std::to_string(Element.Index);
}

TMapped MapCard(const TCard& Card) {
    return TMapper(Card).Map();
}

} // namespace alsa
