// What one ALSA control device's simple mixer has, as read, and the device
// of the tree made from it. Nothing here talks to alsa-lib, so the mapping
// can be exercised from made-up elements.
//
// The device:
//   - group 0 "Playback": its own line is the element that governs all the
//     card plays, decided by what the user hears and can change: Master,
//     else PCM, where its volume can be changed; else the card's only
//     output whose volume can be changed (an element with a writable
//     playback volume that is no input, IsInput): a USB adapter's Speaker,
//     a USB headset's Headset, a USB interface's "Audio Output Volume
//     Control". A switch-only or read-only Master or PCM thus gives way to
//     the volume the user can change (PCM, Speaker); where there is no
//     such one output, Master or PCM as it is still is the line. A card with
//     several outputs and nothing over them (HP beside Speaker) has no main
//     element: the own line then has neither volume nor mute, rather than
//     one output picked at random. Its source lines are the elements
//     with a playback volume or a playback switch, the main one too (but
//     Master), the switch shown as a mute (off = muted);
//   - group 1 "Capture", where the card has anything to record with: its own
//     line is the Capture element where there is one (its capture switch
//     shown as a mute); its source lines are the elements with a capture
//     volume or a capture switch, Capture among them. The recording
//     selection is the group's choice: the capture switches (one at a time
//     where the card makes them exclusive), or, where the card has an
//     enumerated capture source ("Capture Source", "Input Source"), its
//     items, each a source line that takes the capture volume of the element
//     of its name. A converter's Capture element (Capture, Capture 1) has its
//     switch as a mute.
// Enumerated elements other than the capture source (Auto-Mute Mode, a
// second converter's Input Source) have no line: a line shows a volume, a
// mute or a place in the selection, none of which they are.
#pragma once

#include "../tree/DeviceTree.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace alsa {

enum class TDirection { Playback, Capture };

// One direction of a simple element.
struct TSide {
    // The mapped volume of each channel, in mixer units; empty without a
    // volume.
    std::vector<std::uint32_t> Volume;
    // Whether any channel's switch is on; none without a switch.
    std::optional<bool> Switch;
    // Each channel's switch, where it has one.
    std::vector<bool> Switches;
    // Whether the card lets the volume and the switch change.
    bool VolumeWritable = true;
    bool SwitchWritable = true;
};

struct TElement {
    std::string Name;
    unsigned Index = 0;
    TSide Playback;
    TSide Capture;
    // The capture switch belongs to a group of which the card keeps one on.
    bool CaptureExclusive = false;
    // An enumerated capture element: its items and the item chosen.
    bool CaptureEnum = false;
    std::vector<std::string> Items;
    unsigned Item = 0;                  // the item of its first channel
    std::vector<unsigned> ChannelItems; // the item of each channel
    bool EnumWritable = true;
    // False where a read of the element failed: its lines' state is not
    // known (an enumerated element then shows no item chosen).
    bool Known = true;
};

struct TCard {
    // The key of the device: the same card gets the same key however it
    // was opened.
    std::string Key;
    std::string Name;
    std::vector<TElement> Elements; // in the simple mixer's order
    std::string Id;                 // the card's ALSA id (PCH, Intel_1), where it has one
};

// What a line of the device stands for.
struct TTarget {
    std::size_t Element = 0; // the element whose volume and switch the line has
    TDirection Direction = TDirection::Playback;
    bool HasElement = true; // false for an item without an element of its name
    // How the line is chosen, in a group with a choice.
    enum class TSelect { None, CaptureSwitch, EnumItem } Select = TSelect::None;
    std::size_t Enum = 0; // the enumerated element, for an item
    unsigned Item = 0;
};

struct TMapped {
    tree::TDevice Device;
    std::map<std::string, TTarget> Targets; // by line key
};

// Whether the element brings sound into the card rather than driving an
// output: its name has a word of an input (Mic, Line In, Capture, ADC, Aux,
// CD, Video, Phone, Beep, Loopback, Input, IN1, an input's Boost, a
// Sidetone, ...; PC Speaker, the beep) and no word of an output (Aux Out),
// it records (a capture volume or switch) without being an output by its
// name (a USB headset's Headset element joins the earpiece's playback
// volume and the microphone's capture volume: an output by its playback
// side), or it is named after an item of the card's capture source (a
// codec's Line). Everything else with a playback volume drives an output.
// The names are those real cards give (the use-case files of
// alsa-ucm-conf), where Line, Digital or Front-Panel is an output on one
// card and an input on another: only the element's capture side or the
// card's capture source tells those apart.
bool IsInput(const TCard& Card, const TElement& Element);

// The key of the card a control device opens: a kernel card's ALSA id
// (hw:CARD=PCH, as /proc/asound/cards and alsa-lib name it), which a
// reboot that renumbers the cards keeps, and which the default device
// that opens the card shares; for another (a plugin), ctl:<device>.
std::string CardKey(const std::string& Device, bool Kernel, const std::string& Id);

// The key of a device: the control device's name, but for a kernel card
// the run found by its number (hw:2), its card's key.
std::string DeviceKey(const std::string& Device, const TCard& Card, bool Listed);

// A device of the run: the control device's name and the card it opened.
struct TOpenedCard {
    std::string Device;
    const TCard* Card = nullptr;
};

// The names the devices list under, each card's its own within the run:
// their cards' names, where cards would list alike (three HDA cards, each
// "HDA Intel"; names alike in the 31 bytes the text shows, or but for
// bytes that are no text and show as "?") with what tells them apart after
// it: the card's ALSA id, or the name of a control device that is no
// kernel card's ("HDA Intel (Intel_1)"), the name cut before it so that it
// always shows whole. A name that still lists as another card's (a card
// really named "Foo (b)" beside two cards named "Foo") gets its own after
// it, and then a number. A device and the card it opens (default and its
// card) are one card and keep one name.
std::vector<std::string> ListedNames(const std::vector<TOpenedCard>& Devices);

// The name an element's line shows: its name, and its index when not 0.
std::string LineName(const TElement& Element);

TMapped MapCard(const TCard& Card);

} // namespace alsa
