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
// when the lowest value mutes. A write rewrites the file.

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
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
    std::string Db = "-";
    std::vector<std::string> Items;
    std::vector<long> Values;
};

struct Card {
    snd_ctl_ext_t Ext{};
    std::string File;
    std::string Name;
    std::vector<Element> Elements;
    int Pipe[2] = {-1, -1};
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

bool Parse(const std::string& Line, Card& Into) {
    const std::vector<std::string> fields = Split(Line, '|');
    if (fields.size() == 2 && fields[0] == "card") {
        Into.Name = fields[1];
        return true;
    }
    Element element;
    std::size_t next = 3;
    if (fields[0] == "int" && fields.size() == 8) {
        element.Type = Kind::Integer;
        element.Min = std::stol(fields[3]);
        element.Max = std::stol(fields[4]);
        element.Db = fields[5];
        next = 6;
    } else if (fields[0] == "bool" && fields.size() == 5) {
        element.Type = Kind::Boolean;
    } else if (fields[0] == "enum" && fields.size() == 6) {
        element.Type = Kind::Enumerated;
        element.Items = Split(fields[3], ';');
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
    Into.Elements.push_back(element);
    return true;
}

bool Load(Card& Into) {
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

bool Save(const Card& From) {
    std::ofstream out(From.File, std::ios::trunc);
    out << "card|" << From.Name << "\n";
    for (const Element& element : From.Elements) {
        std::vector<std::string> values;
        for (long value : element.Values)
            values.push_back(std::to_string(value));
        const std::string shape =
            std::to_string(element.Index) + "|" + std::to_string(element.Channels) + "|";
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
    return static_cast<bool>(out.flush());
}

Card& Of(snd_ctl_ext_t* Ext) {
    return *static_cast<Card*>(Ext->private_data);
}

Element* At(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key) {
    Card& card = Of(Ext);
    return Key < card.Elements.size() ? &card.Elements[Key] : nullptr;
}

void Close(snd_ctl_ext_t* Ext) {
    Card* card = &Of(Ext);
    close(card->Pipe[0]);
    close(card->Pipe[1]);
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
    *Access = SND_CTL_EXT_ACCESS_READWRITE;
    if (element->Db != "-")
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
    *Step = 0;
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

template <class T> int Read(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, T* Values) {
    const Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    for (unsigned c = 0; c < element->Channels; ++c)
        Values[c] = static_cast<T>(element->Values[c]);
    return 0;
}

// Takes the values as the card would (a value out of range is refused) and
// keeps them in the card file; 1 when anything changed.
template <class T> int Write(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, const T* Values) {
    Element* element = At(Ext, Key);
    if (element == nullptr)
        return -EINVAL;
    const long top = element->Type == Kind::Integer      ? element->Max
                     : element->Type == Kind::Enumerated ? long(element->Items.size()) - 1
                                                         : 1;
    const long bottom = element->Type == Kind::Integer ? element->Min : 0;
    bool changed = false;
    for (unsigned c = 0; c < element->Channels; ++c) {
        const long value = static_cast<long>(Values[c]);
        if (value < bottom || value > top)
            return -EINVAL;
        changed = changed || value != element->Values[c];
    }
    if (!changed)
        return 0;
    for (unsigned c = 0; c < element->Channels; ++c)
        element->Values[c] = static_cast<long>(Values[c]);
    return Save(Of(Ext)) ? 1 : -EIO;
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
    const std::vector<std::string> parts = Split(element->Db, ':');
    if (parts.size() < 3 || Size < 4 * sizeof(unsigned int))
        return -EINVAL;
    const bool mute = parts.size() > 3 && parts[3] == "mute";
    const int first = std::stoi(parts[1]);
    const int second = std::stoi(parts[2]);
    Tlv[1] = 2 * sizeof(unsigned int);
    Tlv[2] = static_cast<unsigned int>(first);
    if (parts[0] == "scale") {
        Tlv[0] = SND_CTL_TLVT_DB_SCALE;
        Tlv[3] = static_cast<unsigned int>(second) | (mute ? DbScaleMutes : 0);
    } else {
        Tlv[0] = mute ? SND_CTL_TLVT_DB_MINMAX_MUTE : SND_CTL_TLVT_DB_MINMAX;
        Tlv[3] = static_cast<unsigned int>(second);
    }
    return 0;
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
    return callbacks;
}();

} // namespace

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(gwtest) {
    (void)root;
    const char* file = nullptr;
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
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (file == nullptr) {
        SNDERR("No card file");
        return -EINVAL;
    }

    Card* card = new Card;
    card->File = file;
    if (!Load(*card) || pipe(card->Pipe) != 0) {
        delete card;
        return -ENODEV;
    }
    snd_ctl_ext_t& ext = card->Ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    std::snprintf(ext.id, sizeof ext.id, "gwtest");
    std::snprintf(ext.driver, sizeof ext.driver, "gwtest");
    std::snprintf(ext.name, sizeof ext.name, "%s", card->Name.c_str());
    std::snprintf(ext.longname, sizeof ext.longname, "%s", card->Name.c_str());
    std::snprintf(ext.mixername, sizeof ext.mixername, "%s", card->Name.c_str());
    // Never readable: the card tells of no change.
    ext.poll_fd = card->Pipe[0];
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
