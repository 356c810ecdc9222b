// What the alsa tests share: a private home whose ALSA configuration makes
// the tests' control plugin (tests/alsa/plugin) present made-up cards, and
// amixer as the observer of those cards.
#pragma once

#include "support/Files.h"
#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace alsatest {

// The card files of the plugin's cards, one line per control element.

// A desktop card: Master, every kind of playback element, a capture
// source that alsa-lib turns into exclusive capture switches.
const std::vector<std::string> StudioCard = {
    "card|Studio Card",
    "int|0|2|0|87|scale:-6525:75:mute|80,60|Master Playback Volume",
    "bool|0|2|1,1|Master Playback Switch",
    "int|0|2|0|31|-|20,20|Headphone Playback Volume",
    "bool|0|1|1|Headphone Playback Switch",
    "bool|0|1|0|Speaker Playback Switch",
    "int|0|2|0|255|scale:-5100:20|200,200|PCM Playback Volume",
    "int|0|1|0|15|minmax:-1800:0|3|Beep Playback Volume",
    "int|0|2|0|31|-|10,10|Mic Playback Volume",
    "bool|0|2|0,0|Mic Playback Switch",
    "int|1|1|0|200|-|9|Mic Playback Volume",
    "enum|0|2|Mic;Line;CD|0,0|Capture Source",
    "int|0|2|0|31|-|12,12|Line Capture Volume",
    "int|0|2|0|63|scale:-1725:75|40,40|Capture Volume",
    "bool|0|2|1,1|Capture Switch",
};

// A USB interface: no Master, capture switches of their own, a control
// character in a name.
const std::vector<std::string> DeskCard = {
    "card|Desk",
    "int|0|1|0|100|-|50|PCM Playback Volume",
    "bool|0|1|1|PCM Playback Switch",
    "int|0|1|0|255|-|128|Aux\tIn Playback Volume",
    "int|0|2|0|16|minmax:-2400:600|8,16|Mic Capture Volume",
    "bool|0|2|1,1|Mic Capture Switch",
    "bool|0|1|0|Line Capture Switch",
};

// An item name beyond ASCII.
const std::string RearItem = "R\u00fcckseite";

// A laptop: neither Master nor PCM, an enumerated input source, a volume
// of no direction.
const std::vector<std::string> LaptopCard = {
    "card|Laptop",
    "int|0|2|0|87|scale:-6525:75:mute|87,87|Headphone Playback Volume",
    "bool|0|2|1,1|Headphone Playback Switch",
    "int|0|2|0|87|scale:-6525:75:mute|60,60|Speaker Playback Volume",
    "bool|0|2|0,0|Speaker Playback Switch",
    "int|0|2|0|63|scale:-1725:75|40,40|Capture Volume",
    "bool|0|2|0,0|Capture Switch",
    "enum|0|1|Internal Mic;Mic;" + RearItem + "|0|Input Source",
    "int|0|1|0|3|scale:0:1000|1|Mic Capture Volume",
    "int|0|2|0|3|scale:0:1000|2,2|Mic Boost Volume",
};

// A real card: a card block of an asound.state file of
// tests/fixtures/alsa-cards, presented as the control device Device.
struct TRealCard {
    std::string Device;
    std::string File;
    std::string Block;
};

// Every card block of the state files.
const std::vector<TRealCard> RealCards = {
    {"pch", "desktop-pch-dgx.state", "PCH"},
    {"dgx", "desktop-pch-dgx.state", "DGX"},
    {"ich4", "ac97-ich4.state", "I82801DBICH4"},
    {"modem", "ac97-ich4.state", "Modem"},
    {"intel", "chromebook-max98090.state", "Intel"},
    {"byt", "chromebook-max98090.state", "bytmax98090"},
    {"hdmi", "chromebook-max98090.state", "PCH"},
    {"alsa", "usb-s3.state", "ALSA"},
    {"loop0", "usb-s3.state", "Loopback0"},
    {"loop1", "usb-s3.state", "Loopback1"},
    {"loop2", "usb-s3.state", "Loopback2"},
    {"loop3", "usb-s3.state", "Loopback3"},
    {"s3", "usb-s3.state", "S3"},
};

// Switches and items whose channels differ, as alsamixer or
// `amixer sset Master on,off` leave them, and elements the card shows but
// does not let change (a peak meter, a clip indicator).
const std::vector<std::string> QuirksCard = {
    "card|Quirks",
    "int|0|2|0|31|-|20,20|Master Playback Volume",
    "bool|0|2|1,0|Master Playback Switch",
    "ro-int|0|2|0|100|-|40,30|Peak Playback Volume",
    "ro-bool|0|1|1|Clip Playback Switch",
    "int|0|2|0|31|-|10,10|Mic Capture Volume",
    "bool|0|2|0,1|Mic Capture Switch",
    "ro-bool|0|1|0|Aux Capture Switch",
    "int|0|2|0|31|-|10,10|Capture Volume",
    "bool|0|2|1,0|Capture Switch",
};

// An AC'97 codec's two-channel input source, its channels on different
// items (as QEMU's and VirtualBox's guests have it).
const std::vector<std::string> CodecCard = {
    "card|Codec",
    "int|0|2|0|31|-|20,20|Master Playback Volume",
    "enum|0|2|Internal Mic;Mic|0,1|Input Source",
};

// The same source on a card that takes a write of its first channel and
// refuses one of the second.
const std::vector<std::string> FaultyCard = {
    "card|Faulty",
    "int|0|2|0|31|-|20,20|Master Playback Volume",
    "mis-enum|0|2|Internal Mic;Mic|0,1|Input Source",
};

// A USB headset as the kernel's usb-audio driver names its feature units:
// Headset Playback and Capture, which alsa-lib joins into one element
// Headset, and the Sidetone, the microphone fed back into the earpiece.
const std::vector<std::string> HeadsetCard = {
    "card|USB Headset",
    "int|0|2|0|100|scale:-5000:50|60,60|Headset Playback Volume",
    "bool|0|2|1,1|Headset Playback Switch",
    "int|0|1|0|32|-|16|Headset Capture Volume",
    "bool|0|1|1|Headset Capture Switch",
    "int|0|1|0|32|-|8|Sidetone Playback Volume",
    "bool|0|1|0|Sidetone Playback Switch",
};

// One direction of a simple control as amixer -M shows it, per channel.
struct TAmixerSide {
    std::vector<long> Raw;
    std::vector<int> Percent;
    std::vector<bool> On;
    std::vector<double> Db; // where the element has a dB scale
};

struct TAmixerControl {
    TAmixerSide Playback;
    TAmixerSide Capture;
    std::string Item;         // an enumerated control's item (of its first channel)
    std::string Capabilities; // as amixer says them: "pvolume pswitch", "enum", ...
};

// A home of its own with the cards studio, desk, laptop, quirks, codec,
// faulty and headset, the real cards
// (their state files copied into the home, where writes go), and, when
// DefaultCard is not empty, ALSA's default control device showing that
// card); the runtime directory holds no sound server, and no PulseAudio
// client run there starts one.
class TAlsaHome {
public:
    explicit TAlsaHome(const std::string& DefaultCard = "");

    // The environment of a run of the program or of amixer.
    std::map<std::string, std::string> Environment() const;

    // The control device's simple control Name (with its index) as amixer -M
    // shows it.
    TAmixerControl Amixer(const std::string& Device, const std::string& Name,
                          unsigned Index = 0) const;
    // Every simple control of the device as amixer -M shows it, by the name
    // the listing gives it (its name, and its index when not 0); a name
    // amixer shows twice fails the test.
    std::map<std::string, TAmixerControl> AmixerAll(const std::string& Device) const;
    // amixer -D Device -M sset Name Values...
    void AmixerSet(const std::string& Device, const std::string& Name,
                   const std::vector<std::string>& Values, unsigned Index = 0) const;
    // The whole control device as `amixer -D Device contents` shows it: per
    // control (its numid line), its values.
    std::map<std::string, std::string> AmixerContents(const std::string& Device) const;

    const testsupport::TempDir& Dir() const { return FDir; }

private:
    testsupport::TempDir FDir;
};

// The lines of ALSA configuration that define the plugin's cards, their
// card files written into Dir.
std::string CardConfiguration(const std::filesystem::path& Dir);

// The listing's banner.
std::string Banner();

// A control line of the listing: the percent, or "n/a" for Percent -1, and
// the state ("mute:on", "select:off", "mute:n/a", ...).
std::string ControlLine(int Control, const std::string& Name, int Percent,
                        const std::string& State);

// A control line of the listing, with the device and group it is in.
struct TListed {
    int Mixer = -1;
    int Group = 0;
    int Control = -1;
    std::string Name;
    int Percent = -1; // -1 for n/a
    std::string State;
};

// The control lines of a listing, in order.
std::vector<TListed> Listed(const std::string& Output);

// Checks each of a device's listed Lines against amixer -M's view of the
// same control device (Controls, by AmixerAll): a control's percent and
// state are its element's, an own line's those of the element the group
// stands for (MainPlayback, MainCapture; none where empty: n/a), an item of
// an enumerated capture source is chosen when amixer shows it chosen.
void ExpectListingMatches(const std::vector<TListed>& Lines,
                          const std::map<std::string, TAmixerControl>& Controls,
                          const std::string& MainPlayback, const std::string& MainCapture);

// The loudest channel's percent of Side; -1 without a volume.
int Loudest(const TAmixerSide& Side);
// "mute:on" when every channel's switch is off, "mute:off" when any is on,
// "mute:n/a" without a switch.
std::string MuteState(const TAmixerSide& Side);
// "select:on" when the switch is on, else "select:off".
std::string SelectState(const TAmixerSide& Side);

// The sides of a simple element as amixer's Capabilities say them. A
// volume or switch of no direction ("volume", "switch") is the playback
// side's, as the listing lists it.
struct TAmixerSides {
    bool PlaybackVolume = false;
    bool PlaybackSwitch = false;
    bool CaptureVolume = false;
    bool CaptureSwitch = false;
    bool Enumerated = false; // "enum", "penum", "cenum"
};

// The sides of Capabilities; a word amixer is not known to say fails the
// test.
TAmixerSides SidesOf(const std::string& Capabilities);

// What a device of the JSON listing shows of one element, by side: a line
// keyed "<card>/p/<index>/<name>" is its playback side, with its volume and
// its mute where they are not null; "<card>/c/<index>/<name>" its capture
// side, with its volume and its mute or select; an item of the card's
// capture source ("<card>/i/<item>") is the source's enumerated side, and
// the capture volume of the element of the item's name where the item has
// a volume.
struct TListedSides {
    bool Playback = false;
    bool PlaybackVolume = false;
    bool PlaybackSwitch = false;
    bool Capture = false;
    bool CaptureVolume = false;
    bool CaptureSwitch = false;
    bool Items = false;
};

// The elements a device of the JSON listing (one of "mixers") shows, by
// the name the listing gives them (AmixerAll's), with what it shows of
// each; Card is the key its lines start with ("hw:CARD=<id>", "ctl:<name>";
// "<card>" above); Controls are AmixerAll's of the same device, for the name of the
// capture source. A line key that comes twice in a group, or one of no
// element, fails the test.
std::map<std::string, TListedSides>
ListedSides(const nlohmann::json& Mixer, const std::string& Card,
            const std::map<std::string, TAmixerControl>& Controls);

// The sides amixer shows of an element that the listing lacks, said as
// "playback volume", "capture switch", "enumerated", ...; empty where the
// listing shows every one.
std::vector<std::string> UnlistedSides(const TAmixerSides& Amixer, const TListedSides& Listed);

// A side of an element that a listing leaves out on purpose, with why. An
// empty Card is every card, an empty Element every element of the card but
// a capture source (Capture Source, Input Source of any index), whose items
// are lines unless a row of its own says why not.
struct TOmission {
    const char* Card;
    const char* Element;
    const char* Side; // as UnlistedSides says it
    const char* Why;
};

// Whether a row of Omissions leaves out that side of Element on Card.
bool Omitted(std::span<const TOmission> Omissions, const std::string& Card,
             const std::string& Element, const std::string& Side);

// The percent of "Set VOLUME to N%" in a SET's text output; -1 without one.
int PrintedPercent(const std::string& Output);

} // namespace alsatest
