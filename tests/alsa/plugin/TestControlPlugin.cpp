// An ALSA control plugin for the tests: a made-up sound card whose control
// elements, with their values, live in a text file that the ALSA
// configuration names, so that every process that opens the card (the
// program, amixer) sees the same card and every write lasts:
//
//   ctl_type.gwtest { lib "<this library>" }
//   ctl.studio { type gwtest file "<card file>" }
//
// The card file: a line "card|<name>" and then one line per element,
//   int|<index>|<channels>|<min>|<max>|<dB>|<value,value,...>|<name>
//   bool|<index>|<channels>|<value,value,...>|<name>
//   enum|<index>|<channels>|<item;item;...>|<value,value,...>|<name>
// where <dB> is "-" (no dB scale), "scale:<min>:<step>" or
// "minmax:<min>:<max>", in hundredths of a dB, with ":mute" after either
// when the lowest value mutes. A kind written "ro-int", "ro-bool" or
// "ro-enum" is an element that can be read and not written (a peak meter);
// "mis-int", "mis-bool" and "mis-enum" take a write of the first channel and
// refuse one that changes any other channel, as a card can, with the error
// number "refuse_errno" (EBUSY by default). A write rewrites the file.
//
// Or the card is one of an asound.state file (alsactl's saved state):
//
//   ctl.pch { type gwtest state "<state file>" card "PCH" }
//
// read with alsa-lib's own configuration parser. Every MIXER control of type
// INTEGER, BOOLEAN or ENUMERATED is an element, with the name, index, count,
// range, items, access and values the file gives, and its dB range as a
// scale (see StateScale). A write is refused outside the range as the
// kernel refuses it, and is kept in the state file.
//
// A card can also be slow, as one behind a server is: "open_delay",
// "write_delay" and "close_delay" (milliseconds) hold its opening, each
// write and its closing that long; and "log" names a file to which every
// opening and closing appends a line "open" or "close".
//
// A card can fail a read, as a plugin or a busy driver can: "read_fail"
// names a control ("Input Source", "Master Playback Volume") whose reads
// from the "read_fail_at"th on (1 by default; the reads are counted over
// every opening of the device in the process, so that a read that fails
// once does so once in the run) fail "read_fail_times" times (1 by
// default, -1 for every read after) with the error number "read_errno"
// (EAGAIN by default). Each failed read appends a line "read failed" to
// the log.
//
// A card can change between two openings, as a USB card replugged does:
// from the "grow_at"th opening of the device in the process on (0, the
// default: never), it has one more element, "Extra Playback Volume".
//
// The card tells of changes as a kernel card does: an opening subscribed
// to events is told of each element whose values another opening (of this
// process or another, amixer) wrote into the file, one value event for the
// element. The poll descriptor is an inotify descriptor on the file's
// folder: it is readable when the file was written.

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The mute bit of a dB scale's step word, as drivers set it.
constexpr unsigned int DbScaleMutes = 0x10000;

enum class Kind { Integer, Boolean, Enumerated };

struct Element {
    Kind Type = Kind::Integer;
    std::string Name;
    unsigned Index = 0;
    unsigned Channels = 1;
    long Min = 0;
    long Max = 1;
    long Step = 0;
    std::string Db = "-";          // as the card file writes it
    std::vector<unsigned int> Tlv; // the dB scale; empty for none
    std::vector<std::string> Items;
    std::vector<long> Values;
    bool Writable = true;
    // Only the first channel can be written: a write that changes another
    // channel fails.
    bool FirstChannelOnly = false;
    std::string Kept;   // a state file's control number (N of control.N)
    bool Grown = false; // the element a card grows (grow_at): never saved
};

struct Card {
    snd_ctl_ext_t Ext{};
    std::string File;
    std::string State;   // the state file's card block; empty for a card file
    long WriteDelay = 0; // milliseconds
    long CloseDelay = 0;
    std::string Log;
    std::string Name;
    std::vector<Element> Elements;
    // The control whose reads fail, from which read on, how many times (-1
    // for ever), and with which error; the reads of it so far.
    std::string FailName;
    long FailAt = 1;
    long FailTimes = 1;
    long FailErrno = EAGAIN;
    long RefuseErrno = EBUSY; // of a write a mis- element refuses
    long* Reads = nullptr;    // of the device, in this process
    // The file's folder watched for writes; whether events are asked for,
    // and the keys of the elements changed, not yet read as events.
    int Watch = -1;
    bool Subscribed = false;
    std::deque<snd_ctl_ext_key_t> Changed;
};

std::vector<std::string> Split(const std::string& Text, char Separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(Text);
    while (std::getline(in, part, Separator))
        parts.push_back(part);
    return parts;
}

std::string Joined(const std::vector<std::string>& Parts, char Separator) {
    std::string text;
    for (const std::string& part : Parts)
        text += (text.empty() ? "" : std::string(1, Separator)) + part;
    return text;
}

// A dB scale as a driver gives it: type, length, minimum and step (or
// maximum), in hundredths of a dB.
std::vector<unsigned int> ScaleTlv(bool MinMax, bool Mute, long First, long Second) {
    const unsigned int type = !MinMax ? SND_CTL_TLVT_DB_SCALE
                              : Mute  ? SND_CTL_TLVT_DB_MINMAX_MUTE
                                      : SND_CTL_TLVT_DB_MINMAX;
    unsigned int second = static_cast<unsigned int>(Second);
    if (!MinMax && Mute)
        second |= DbScaleMutes;
    return {type, 2 * sizeof(unsigned int), static_cast<unsigned int>(First), second};
}

std::vector<unsigned int> CardFileTlv(const std::string& Db) {
    const std::vector<std::string> parts = Split(Db, ':');
    if (parts.size() < 3)
        return {};
    const bool mute = parts.size() > 3 && parts[3] == "mute";
    return ScaleTlv(parts[0] == "minmax", mute, std::stol(parts[1]), std::stol(parts[2]));
}

bool Parse(const std::string& Line, Card& Into) {
    const std::vector<std::string> fields = Split(Line, '|');
    if (fields.size() == 2 && fields[0] == "card") {
        Into.Name = fields[1];
        return true;
    }
    Element element;
    std::string kind = fields[0];
    if (kind.rfind("ro-", 0) == 0) {
        element.Writable = false;
        kind = kind.substr(3);
    } else if (kind.rfind("mis-", 0) == 0) {
        element.FirstChannelOnly = true;
        kind = kind.substr(4);
    }
    std::size_t next = 3;
    if (kind == "int" && fields.size() == 8) {
        element.Type = Kind::Integer;
        element.Min = std::stol(fields[3]);
        element.Max = std::stol(fields[4]);
        element.Db = fields[5];
        next = 6;
    } else if (kind == "bool" && fields.size() == 5) {
        element.Type = Kind::Boolean;
    } else if (kind == "enum" && fields.size() == 6) {
        element.Type = Kind::Enumerated;
        element.Items = Split(fields[3], ';');
        element.Max = long(element.Items.size()) - 1;
        next = 4;
    } else {
        return false;
    }
    element.Index = static_cast<unsigned>(std::stoul(fields[1]));
    element.Channels = static_cast<unsigned>(std::stoul(fields[2]));
    for (const std::string& value : Split(fields[next], ','))
        element.Values.push_back(std::stol(value));
    element.Name = fields[next + 1];
    if (element.Values.size() != element.Channels)
        return false;
    element.Tlv = CardFileTlv(element.Db);
    Into.Elements.push_back(element);
    return true;
}

// A state file, as alsa-lib's configuration parser reads it; null when it
// cannot be read.
snd_config_t* ReadState(const std::string& File) {
    snd_config_t* top = nullptr;
    snd_input_t* in = nullptr;
    if (snd_config_top(&top) < 0)
        return nullptr;
    if (snd_input_stdio_open(&in, File.c_str(), "r") < 0) {
        snd_config_delete(top);
        return nullptr;
    }
    const int error = snd_config_load(top, in);
    snd_input_close(in);
    if (error < 0) {
        snd_config_delete(top);
        return nullptr;
    }
    return top;
}

// The text of a value (a string or a number); empty when there is none.
std::string TextOf(const snd_config_t* Node) {
    char* ascii = nullptr;
    if (Node == nullptr || snd_config_get_ascii(Node, &ascii) < 0)
        return {};
    std::string text = ascii;
    std::free(ascii);
    return text;
}

std::string Found(snd_config_t* Node, const char* Key) {
    snd_config_t* found = nullptr;
    return snd_config_search(Node, Key, &found) >= 0 ? TextOf(found) : std::string();
}

// The entries of a key that is a value ("value 3") or one per channel
// ("value.0 3", "value.1 4"), in the file's order.
std::vector<std::string> PerChannel(snd_config_t* Node, const char* Key) {
    snd_config_t* found = nullptr;
    if (snd_config_search(Node, Key, &found) < 0)
        return {};
    if (snd_config_get_type(found) != SND_CONFIG_TYPE_COMPOUND)
        return {TextOf(found)};
    std::vector<std::string> entries;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, found) entries.push_back(TextOf(snd_config_iterator_entry(i)));
    return entries;
}

// The dB range of a state file as a scale: alsactl keeps only the dB of the
// lowest and highest value (-9999999 for a lowest value that mutes) and of
// each channel's value. A range that divides into equal steps is a dB
// scale; a muting bottom takes its step from a channel's value above it
// (1 dB a step where no channel tells); any other range is a min-max scale.
std::vector<unsigned int> StateScale(const Element& Element, snd_config_t* Control) {
    const std::string min = Found(Control, "comment.dbmin");
    const std::string max = Found(Control, "comment.dbmax");
    const long range = Element.Max - Element.Min;
    if (min.empty() || max.empty() || range <= 0)
        return {};
    const long dbMin = std::stol(min);
    const long dbMax = std::stol(max);
    if (dbMin == SND_CTL_TLV_DB_GAIN_MUTE) {
        long step = 100;
        const std::vector<std::string> dbValues = PerChannel(Control, "comment.dbvalue");
        for (std::size_t c = 0; c < dbValues.size() && c < Element.Values.size(); ++c) {
            const long above = Element.Max - Element.Values[c];
            if (Element.Values[c] != Element.Min && above > 0 &&
                (dbMax - std::stol(dbValues[c])) % above == 0) {
                step = (dbMax - std::stol(dbValues[c])) / above;
                break;
            }
        }
        return ScaleTlv(false, true, dbMax - step * range, step);
    }
    if ((dbMax - dbMin) % range == 0)
        return ScaleTlv(false, false, dbMin, (dbMax - dbMin) / range);
    return ScaleTlv(true, false, dbMin, dbMax);
}

long StateValue(const Element& Element, const std::string& Text) {
    if (Element.Type == Kind::Boolean && (Text == "true" || Text == "false"))
        return Text == "true" ? 1 : 0;
    if (Element.Type == Kind::Enumerated) {
        const auto item = std::find(Element.Items.begin(), Element.Items.end(), Text);
        if (item != Element.Items.end())
            return item - Element.Items.begin();
    }
    return std::strtol(Text.c_str(), nullptr, 10);
}

// One control of the card's block; false for a control that is no element
// (another interface or type).
bool StateElement(snd_config_t* Control, Element& Into) {
    const std::string type = Found(Control, "comment.type");
    if (Found(Control, "iface") != "MIXER")
        return false;
    if (type == "INTEGER")
        Into.Type = Kind::Integer;
    else if (type == "BOOLEAN")
        Into.Type = Kind::Boolean;
    else if (type == "ENUMERATED")
        Into.Type = Kind::Enumerated;
    else
        return false;
    const char* id = nullptr;
    snd_config_get_id(Control, &id);
    Into.Kept = id;
    Into.Name = Found(Control, "name");
    const std::string index = Found(Control, "index");
    Into.Index = index.empty() ? 0 : static_cast<unsigned>(std::stoul(index));
    const std::string count = Found(Control, "comment.count");
    Into.Channels = count.empty() ? 1 : static_cast<unsigned>(std::stoul(count));
    const std::string access = " " + Found(Control, "comment.access") + " ";
    Into.Writable = access.find(" write ") != std::string::npos;
    Into.Items = PerChannel(Control, "comment.item");
    if (Into.Type == Kind::Integer) {
        const std::string range = Found(Control, "comment.range");
        long step = 0;
        if (std::sscanf(range.c_str(), "%ld - %ld (step %ld)", &Into.Min, &Into.Max, &step) < 2)
            return false;
        Into.Step = step > 1 ? step : 0;
    } else {
        Into.Min = 0;
        Into.Max = Into.Type == Kind::Boolean ? 1 : long(Into.Items.size()) - 1;
    }
    // The kernel holds a value in its range: a stored value outside it
    // (saved by another driver version) is not what the card shows.
    for (const std::string& value : PerChannel(Control, "value"))
        Into.Values.push_back(std::clamp(StateValue(Into, value), Into.Min, Into.Max));
    if (Into.Values.size() != Into.Channels || Into.Channels == 0)
        return false;
    Into.Tlv = StateScale(Into, Control);
    return true;
}

// The card's controls: "state.<card> { control.1 { ... } }" is, to the
// parser, the compound state, its compound <card>, its compound control.
snd_config_t* CardControls(snd_config_t* Top, const std::string& Card) {
    snd_config_t* state = nullptr;
    snd_config_t* block = nullptr;
    snd_config_t* controls = nullptr;
    if (snd_config_search(Top, "state", &state) < 0 ||
        snd_config_search(state, Card.c_str(), &block) < 0 ||
        snd_config_search(block, "control", &controls) < 0)
        return nullptr;
    return controls;
}

bool LoadState(Card& Into) {
    snd_config_t* top = ReadState(Into.File);
    if (top == nullptr)
        return false;
    snd_config_t* block = CardControls(top, Into.State);
    if (block != nullptr) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, block) {
            Element element;
            if (StateElement(snd_config_iterator_entry(i), element))
                Into.Elements.push_back(element);
        }
    }
    snd_config_delete(top);
    Into.Name = Into.State;
    return block != nullptr;
}

// The element's values as a state file keeps them.
snd_config_t* StateValues(const Element& Element) {
    const auto entry = [&Element](const char* Id, long Value) {
        snd_config_t* node = nullptr;
        if (Element.Type == Kind::Integer)
            snd_config_imake_integer(&node, Id, Value);
        else if (Element.Type == Kind::Boolean)
            snd_config_imake_string(&node, Id, Value != 0 ? "true" : "false");
        else
            snd_config_imake_string(&node, Id, Element.Items[Value].c_str());
        return node;
    };
    if (Element.Channels == 1)
        return entry("value", Element.Values[0]);
    snd_config_t* values = nullptr;
    snd_config_make_compound(&values, "value", 0);
    for (unsigned c = 0; c < Element.Channels; ++c)
        snd_config_add(values, entry(std::to_string(c).c_str(), Element.Values[c]));
    return values;
}

// Writes the element's values into the state file as it is now, so that a
// write of another process to another card of the file is kept too.
bool SaveState(const Card& From, const Element& Changed) {
    snd_config_t* top = ReadState(From.File);
    if (top == nullptr)
        return false;
    snd_config_t* block = CardControls(top, From.State);
    snd_config_t* control = nullptr;
    snd_config_t* old = nullptr;
    bool saved = false;
    if (block != nullptr && snd_config_search(block, Changed.Kept.c_str(), &control) >= 0) {
        if (snd_config_search(control, "value", &old) >= 0)
            snd_config_delete(old);
        snd_config_add(control, StateValues(Changed));
        const std::string temporary = From.File + ".new";
        snd_output_t* out = nullptr;
        if (snd_output_stdio_open(&out, temporary.c_str(), "w") >= 0) {
            saved = snd_config_save(top, out) >= 0;
            snd_output_close(out);
            saved = saved && std::rename(temporary.c_str(), From.File.c_str()) == 0;
        }
    }
    snd_config_delete(top);
    return saved;
}

bool LoadCardFile(Card& Into) {
    std::ifstream in(Into.File);
    std::string line;
    try {
        while (std::getline(in, line))
            if (!line.empty() && !Parse(line, Into))
                return false;
    } catch (const std::exception&) {
        return false;
    }
    return !Into.Name.empty();
}

bool Load(Card& Into) {
    return Into.State.empty() ? LoadCardFile(Into) : LoadState(Into);
}

// Written whole beside the file and put in its place, so that an opening
// in another process never reads it half written.
bool SaveCardFile(const Card& From) {
    const std::string temporary = From.File + ".new";
    std::ofstream out(temporary, std::ios::trunc);
    out << "card|" << From.Name << "\n";
    for (const Element& element : From.Elements) {
        if (element.Grown)
            continue;
        std::vector<std::string> values;
        for (long value : element.Values)
            values.push_back(std::to_string(value));
        const std::string shape =
            std::to_string(element.Index) + "|" + std::to_string(element.Channels) + "|";
        out << (!element.Writable ? "ro-" : element.FirstChannelOnly ? "mis-" : "");
        switch (element.Type) {
        case Kind::Integer:
            out << "int|" << shape << element.Min << "|" << element.Max << "|" << element.Db;
            break;
        case Kind::Boolean:
            out << "bool|" << shape.substr(0, shape.size() - 1);
            break;
        case Kind::Enumerated:
            out << "enum|" << shape << Joined(element.Items, ';');
            break;
        }
        out << "|" << Joined(values, ',') << "|" << element.Name << "\n";
    }
    out.close();
    return !out.fail() && std::rename(temporary.c_str(), From.File.c_str()) == 0;
}

bool Save(const Card& From, const Element& Changed) {
    return From.State.empty() ? SaveCardFile(From) : SaveState(From, Changed);
}

Card& Of(snd_ctl_ext_t* Ext) {
    return *static_cast<Card*>(Ext->private_data);
}

Element* At(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key) {
    Card& card = Of(Ext);
    return Key < card.Elements.size() ? &card.Elements[Key] : nullptr;
}

void Hold(long Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void Note(const Card& Of, const char* What) {
    if (!Of.Log.empty())
        std::ofstream(Of.Log, std::ios::app) << What << "\n";
}

void Close(snd_ctl_ext_t* Ext) {
    Card* card = &Of(Ext);
    Hold(card->CloseDelay);
    Note(*card, "close");
    close(card->Watch);
    delete card;
}

int Count(snd_ctl_ext_t* Ext) {
    return static_cast<int>(Of(Ext).Elements.size());
}

int List(snd_ctl_ext_t* Ext, unsigned int Offset, snd_ctl_elem_id_t* Id) {
    const Card& card = Of(Ext);
    if (Offset >= card.Elements.size())
        return -EINVAL;
    snd_ctl_elem_id_set_interface(Id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(Id, card.Elements[Offset].Name.c_str());
    snd_ctl_elem_id_set_index(Id, card.Elements[Offset].Index);
    return 0;
}

snd_ctl_ext_key_t Find(snd_ctl_ext_t* Ext, const snd_ctl_elem_id_t* Id) {
    const Card& card = Of(Ext);
    const unsigned numid = snd_ctl_elem_id_get_numid(Id);
    if (numid > 0)
        return numid <= card.Elements.size() ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;
    for (std::size_t i = 0; i < card.Elements.size(); ++i)
        if (card.Elements[i].Name == snd_ctl_elem_id_get_name(Id) &&
            card.Elements[i].Index == snd_ctl_elem_id_get_index(Id))
            return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int Attribute(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, int* Type, unsigned int* Access,
              unsigned int* Count) {
    const Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    static const int types[] = {SND_CTL_ELEM_TYPE_INTEGER, SND_CTL_ELEM_TYPE_BOOLEAN,
                                SND_CTL_ELEM_TYPE_ENUMERATED};
    *Type = types[static_cast<int>(element->Type)];
    *Access = element->Writable ? SND_CTL_EXT_ACCESS_READWRITE : SND_CTL_EXT_ACCESS_READ;
    if (!element->Tlv.empty())
        *Access |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
    *Count = element->Channels;
    return 0;
}

int IntegerInfo(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, long* Min, long* Max, long* Step) {
    const Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    *Min = element->Min;
    *Max = element->Max;
    *Step = element->Step;
    return 0;
}

int EnumeratedInfo(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned int* Items) {
    const Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    *Items = static_cast<unsigned int>(element->Items.size());
    return 0;
}

int EnumeratedName(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned int Item, char* Name,
                   size_t Size) {
    const Element* element = At(Ext, Key);
    if (element == nullptr || Item >= element->Items.size())
        return -EINVAL;
    std::snprintf(Name, Size, "%s", element->Items[Item].c_str());
    return 0;
}

// Whether this read of Element is one that is to fail.
bool ReadFails(Card& Card, const Element& Element) {
    if (Card.FailName.empty() || Card.FailName != Element.Name)
        return false;
    const long read = ++*Card.Reads;
    return read >= Card.FailAt && (Card.FailTimes < 0 || read < Card.FailAt + Card.FailTimes);
}

template <class T> int Read(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, T* Values) {
    const Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    if (ReadFails(Of(Ext), *element)) {
        Note(Of(Ext), "read failed");
        return static_cast<int>(-Of(Ext).FailErrno);
    }
    for (unsigned c = 0; c < element->Channels; ++c)
        Values[c] = static_cast<T>(element->Values[c]);
    return 0;
}

// Takes the values as the card would (a value out of range, or off the
// range's steps, is refused; an element that cannot be written refuses
// every write) and keeps them; 1 when anything changed.
template <class T> int Write(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, const T* Values) {
    Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    if (!element->Writable)
        return -EPERM;
    Hold(Of(Ext).WriteDelay);
    bool changed = false;
    for (unsigned c = 0; c < element->Channels; ++c) {
        const long value = static_cast<long>(Values[c]);
        if (value < element->Min || value > element->Max ||
            (element->Step > 1 && (value - element->Min) % element->Step != 0))
            return -EINVAL;
        if (value != element->Values[c] && c > 0 && element->FirstChannelOnly)
            return static_cast<int>(-Of(Ext).RefuseErrno);
        changed = changed || value != element->Values[c];
    }
    if (!changed)
        return 0;
    for (unsigned c = 0; c < element->Channels; ++c)
        element->Values[c] = static_cast<long>(Values[c]);
    return Save(Of(Ext), *element) ? 1 : -EIO;
}

int ReadInteger(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, long* Values) {
    return Read(Ext, Key, Values);
}
int ReadEnumerated(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned int* Items) {
    return Read(Ext, Key, Items);
}
int WriteInteger(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, long* Values) {
    return Write(Ext, Key, Values);
}
int WriteEnumerated(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned int* Items) {
    return Write(Ext, Key, Items);
}

// The element's dB scale, as a driver gives it.
int Tlv(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, int Operation, unsigned int, unsigned int* Tlv,
        unsigned int Size) {
    const Element* element = At(Ext, Key);
    if (element == nullptr || Operation != 0)
        return -ENXIO;
    if (element->Tlv.empty() || Size < element->Tlv.size() * sizeof(unsigned int))
        return -EINVAL;
    std::copy(element->Tlv.begin(), element->Tlv.end(), Tlv);
    return 0;
}

void Subscribe(snd_ctl_ext_t* Ext, int Subscribe) {
    Of(Ext).Subscribed = Subscribe != 0;
    if (!Of(Ext).Subscribed)
        Of(Ext).Changed.clear();
}

// Whether the file was written since the last look: the inotify events
// waiting name it.
bool Written(const Card& Card) {
    const std::string file = Card.File.substr(Card.File.rfind('/') + 1);
    alignas(inotify_event) char buffer[4096];
    bool written = false;
    ssize_t length = 0;
    while ((length = read(Card.Watch, buffer, sizeof buffer)) > 0)
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            written = written || (event->len > 0 && file == event->name);
        }
    return written;
}

// Reads the file again and takes the values it has now, noting each
// element whose values differ from the card's.
void TakeWritten(Card& Into) {
    Card now;
    now.File = Into.File;
    now.State = Into.State;
    if (!Load(now))
        return; // a file in the middle of being written: its writer's event follows
    for (snd_ctl_ext_key_t key = 0; key < Into.Elements.size(); ++key) {
        Element& element = Into.Elements[key];
        for (const Element& written : now.Elements)
            if (written.Name == element.Name && written.Index == element.Index &&
                written.Values.size() == element.Values.size() &&
                written.Values != element.Values) {
                element.Values = written.Values;
                if (std::find(Into.Changed.begin(), Into.Changed.end(), key) == Into.Changed.end())
                    Into.Changed.push_back(key);
            }
    }
}

// One event at a time, as the kernel gives them; -EAGAIN when none waits.
int ReadEvent(snd_ctl_ext_t* Ext, snd_ctl_elem_id_t* Id, unsigned int* Mask) {
    Card& card = Of(Ext);
    if (Written(card) && card.Subscribed)
        TakeWritten(card);
    if (card.Changed.empty())
        return -EAGAIN;
    const snd_ctl_ext_key_t key = card.Changed.front();
    card.Changed.pop_front();
    snd_ctl_elem_id_set_numid(Id, static_cast<unsigned>(key + 1));
    snd_ctl_elem_id_set_interface(Id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(Id, card.Elements[key].Name.c_str());
    snd_ctl_elem_id_set_index(Id, card.Elements[key].Index);
    *Mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

const snd_ctl_ext_callback_t Callbacks = [] {
    snd_ctl_ext_callback_t callbacks{};
    callbacks.close = Close;
    callbacks.elem_count = Count;
    callbacks.elem_list = List;
    callbacks.find_elem = Find;
    callbacks.get_attribute = Attribute;
    callbacks.get_integer_info = IntegerInfo;
    callbacks.get_enumerated_info = EnumeratedInfo;
    callbacks.get_enumerated_name = EnumeratedName;
    callbacks.read_integer = ReadInteger;
    callbacks.read_enumerated = ReadEnumerated;
    callbacks.write_integer = WriteInteger;
    callbacks.write_enumerated = WriteEnumerated;
    callbacks.subscribe_events = Subscribe;
    callbacks.read_event = ReadEvent;
    return callbacks;
}();

} // namespace

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(gwtest) {
    (void)root;
    const char* file = nullptr;
    const char* state = nullptr;
    const char* block = nullptr;
    const char* log = "";
    const char* failName = "";
    // open, write and close delays; the read that fails first, how many
    // times, with which error
    // error of a refused write; the opening from which the card grows
    constexpr int Numbers = 8;
    long numbers[Numbers] = {0, 0, 0, 1, 1, EAGAIN, EBUSY, 0};
    const char* const numberNames[Numbers] = {"open_delay",   "write_delay",     "close_delay",
                                              "read_fail_at", "read_fail_times", "read_errno",
                                              "refuse_errno", "grow_at"};
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0)
            continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
            std::strcmp(id, "hint") == 0)
            continue;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(entry, &file) >= 0)
            continue;
        if (std::strcmp(id, "state") == 0 && snd_config_get_string(entry, &state) >= 0)
            continue;
        if (std::strcmp(id, "card") == 0 && snd_config_get_string(entry, &block) >= 0)
            continue;
        if (std::strcmp(id, "log") == 0 && snd_config_get_string(entry, &log) >= 0)
            continue;
        if (std::strcmp(id, "read_fail") == 0 && snd_config_get_string(entry, &failName) >= 0)
            continue;
        bool number = false;
        for (int n = 0; n < Numbers; ++n)
            number = number || (std::strcmp(id, numberNames[n]) == 0 &&
                                snd_config_get_integer(entry, &numbers[n]) >= 0);
        if (number)
            continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if ((file == nullptr) == (state == nullptr) || (state != nullptr && block == nullptr)) {
        SNDERR("A card file, or a state file and its card");
        return -EINVAL;
    }

    Hold(numbers[0]);
    Card* card = new Card;
    card->File = file != nullptr ? file : state;
    card->State = block != nullptr ? block : "";
    card->WriteDelay = numbers[1];
    card->CloseDelay = numbers[2];
    card->Log = log;
    card->FailName = failName;
    card->FailAt = numbers[3];
    card->FailTimes = numbers[4];
    card->FailErrno = numbers[5];
    card->RefuseErrno = numbers[6];
    // The library stays loaded while the process has a device of it open,
    // and alsa-lib keeps it loaded after.
    static std::map<std::string, long> reads;
    static std::map<std::string, long> openings;
    card->Reads = &reads[name != nullptr ? name : ""];
    const long opening = ++openings[name != nullptr ? name : ""];
    Note(*card, "open");
    const std::string folder = card->File.substr(0, card->File.rfind('/') + 1);
    card->Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!Load(*card) || card->Watch < 0 ||
        inotify_add_watch(card->Watch, (folder.empty() ? "." : folder.c_str()),
                          IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        close(card->Watch);
        delete card;
        return -ENODEV;
    }
    if (numbers[7] > 0 && opening >= numbers[7]) {
        Element extra;
        extra.Name = "Extra Playback Volume";
        extra.Max = 10;
        extra.Values = {5};
        extra.Grown = true;
        card->Elements.push_back(extra);
    }
    snd_ctl_ext_t& ext = card->Ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    std::snprintf(ext.id, sizeof ext.id, "%s", card->State.empty() ? "gwtest" : block);
    std::snprintf(ext.driver, sizeof ext.driver, "gwtest");
    std::snprintf(ext.name, sizeof ext.name, "%s", card->Name.c_str());
    std::snprintf(ext.longname, sizeof ext.longname, "%s", card->Name.c_str());
    std::snprintf(ext.mixername, sizeof ext.mixername, "%s", card->Name.c_str());
    ext.poll_fd = card->Watch;
    ext.callback = &Callbacks;
    ext.private_data = card;
    ext.tlv.c = Tlv;
    const int error = snd_ctl_ext_create(&ext, name, mode);
    if (error < 0) {
        Close(&ext);
        return error;
    }
    *handlep = ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(gwtest);
