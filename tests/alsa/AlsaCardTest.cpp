// The device made from an ALSA control device's elements, without alsa-lib:
// which element is the main one, what each line has, and how the recording
// selection is chosen.

#include "platform/alsa/AlsaCard.h"
#include "app/JsonWriter.h"
#include "platform/Names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using alsa::TCard;
using alsa::TElement;
using tree::TChoice;
using tree::TGroup;
using tree::TLine;

// A level that stands out from the small volumes beside it in the tables, so a line holding it
// points to the element it was taken from.
constexpr std::uint32_t Half = 32768;

// Fills in the playback side and leaves the capture side at its defaults. Volume has one number
// per channel, and an empty vector means the element has no volume. Switch has three states: true
// is sound on, false is muted, and std::nullopt is no switch at all, which the mapped line must
// keep apart from unmuted.
TElement Playback(const std::string& Name, std::vector<std::uint32_t> Volume,
                  std::optional<bool> Switch, unsigned Index = 0) {
    TElement element;
    element.Name = Name;
    element.Index = Index;
    element.Playback.Volume = std::move(Volume);
    element.Playback.Switch = Switch;
    return element;
}

// The capture counterpart of Playback. Exclusive marks the switch as one of a set in which one
// source records at a time; it is what separates the TChoice::One rows from the TChoice::Many rows
// among elements with plain switches.
TElement Capture(const std::string& Name, std::vector<std::uint32_t> Volume,
                 std::optional<bool> Switch, bool Exclusive = false, unsigned Index = 0) {
    TElement element;
    element.Name = Name;
    element.Index = Index;
    element.Capture.Volume = std::move(Volume);
    element.Capture.Switch = Switch;
    element.CaptureExclusive = Exclusive;
    return element;
}

// An enumerated capture source: it has neither volume nor switch, just a list of item names and
// the selected one as an index from 0. With {"Internal Mic", "Mic"} and 1, "Mic" is selected.
TElement Source(const std::string& Name, std::vector<std::string> Items, unsigned Item) {
    TElement element;
    element.Name = Name;
    element.CaptureEnum = true;
    element.Items = std::move(Items);
    element.Item = Item;
    return element;
}

// Takes its element by value, so the caller's stays as it was. The switch is set to false, not
// std::nullopt: being there at all is what marks the element as one that records, whatever its
// state.
TElement WithCaptureSwitch(TElement Element) {
    Element.Capture.Switch = false;
    return Element;
}

// Makes the volume alone read-only. The switch keeps its own writability, so an element wrapped
// here may still have a mute that can be changed.
TElement ReadOnly(TElement Element) {
    Element.Playback.VolumeWritable = false;
    return Element;
}

// Maps a card with a fixed key and no id, and keeps the device alone. A test that needs the way
// back from a line to its element calls alsa::MapCard itself, since the Targets are dropped here.
tree::TDevice Mapped(std::vector<TElement> Elements) {
    return alsa::MapCard(TCard{"card", "Card", std::move(Elements), ""}).Device;
}

// Keeps the order of the lines, so comparing the result with an expected list checks the listing
// order as well as the names.
std::vector<std::string> Names(const std::vector<TLine>& Lines) {
    std::vector<std::string> names;
    for (const TLine& line : Lines)
        names.push_back(line.Name);
    return names;
}

TEST(AlsaCardTest, MainPlaybackElement) {
    // Volumes identify the element picked: with Headphone at 1 and PCM at 2, an own line of {2}
    // means PCM was taken.
    struct Row {
        std::vector<TElement> Elements;
        // Needed beside Main because an empty volume has two meanings: no main element was found,
        // or the main element is a Master with just a switch.
        bool HasMain;
        std::vector<std::uint32_t> Main; // the own line's volume
        // The lines expected under the own line, in card order. A Master that becomes the own line
        // is left out here, while a PCM or a lone output chosen as main is listed as well. A
        // Master passed over for another element is listed like the rest.
        std::vector<std::string> Sources;
        const char* Why;
    };
    // The rows build up an order of preference: a Master whose volume can be changed, then such a
    // PCM, then a single output with a changeable volume. A Master that is read-only or has just a
    // switch is the fallback when none of these gives an answer. Two outputs with nothing over
    // them give no main line.
    const Row rows[] = {
        {{Playback("PCM", {1}, true), Playback("Master", {2, 3}, true)},
         true,
         {2, 3},
         {"PCM"},
         "Master wherever it stands, and not listed again"},
        {{Playback("Headphone", {1}, true), Playback("PCM", {2}, std::nullopt)},
         true,
         {2},
         {"Headphone", "PCM"},
         "PCM without Master, listed under its own name too"},
        {{Playback("Speaker", {}, true), Playback("Headphone", {4}, true)},
         true,
         {4},
         {"Speaker", "Headphone"},
         "the only output with a volume: a switch alone is no main volume"},
        {{Playback("Mic", {1}, true), Playback("Speaker", {6}, true)},
         true,
         {6},
         {"Mic", "Speaker"},
         "a USB adapter: its Speaker; an input's playback volume is no output"},
        {{Playback("Headphone", {4}, true), Playback("Speaker", {5}, true)},
         false,
         {},
         {"Headphone", "Speaker"},
         "two outputs side by side, nothing over them: no guess"},
        {{Playback("Beep", {3}, std::nullopt), Playback("Digital", {3}, std::nullopt)},
         true,
         {3},
         {"Beep", "Digital"},
         "Beep is an input: Digital, the only other playback volume, is the output"},
        {{Playback("Beep", {3}, std::nullopt), Playback("Front Mic", {2}, true),
          Playback("PC Speaker", {1}, true)},
         false,
         {},
         {"Beep", "Front Mic", "PC Speaker"},
         "inputs played into the outputs (the PC speaker is the beep): no output at all"},
        {{Playback("Audio Output Volume Control", {7}, true)},
         true,
         {7},
         {"Audio Output Volume Control"},
         "a USB interface's one playback volume, named as no list would know it"},
        {{Playback("HP", {4}, true), Playback("Speaker", {5}, true)},
         false,
         {},
         {"HP", "Speaker"},
         "a tablet codec's HP beside its Speaker: two outputs, no guess"},
        {{Playback("Line", {3}, true)},
         true,
         {3},
         {"Line"},
         "a USB dock's Line: an output where nothing says it records"},
        {{WithCaptureSwitch(Playback("Line", {3}, true)), Playback("Headphone", {4}, true)},
         true,
         {4},
         {"Line", "Headphone"},
         "an AC'97 Line records (a capture switch): an input played into the outputs"},
        {{Playback("Line", {3}, true), Playback("Headphone", {4}, true),
          Source("Input Source", {"Mic", "Line"}, 0)},
         true,
         {4},
         {"Line", "Headphone"},
         "a codec's Line, recorded through the capture source's item Line: an input"},
        {{ReadOnly(Playback("Peak", {3}, std::nullopt)), Playback("Speaker", {4}, true)},
         true,
         {4},
         {"Peak", "Speaker"},
         "a meter's volume governs nothing"},
        {{Playback("Master", {}, true), Playback("PCM", {5}, true)},
         true,
         {5},
         {"Master", "PCM"},
         "a switch-only Master beside PCM's volume: PCM is what the user can change"},
        {{Playback("Master", {}, true)},
         true,
         {},
         {},
         "a switch-only Master and nothing to change: Master still gives its mute"},
        {{ReadOnly(Playback("Master", {3}, true)), Playback("Speaker", {4}, true)},
         true,
         {4},
         {"Master", "Speaker"},
         "a read-only Master gives way to the Speaker the user can change"},
        {{ReadOnly(Playback("PCM", {3}, std::nullopt)), Playback("Speaker", {4}, true)},
         true,
         {4},
         {"PCM", "Speaker"},
         "a read-only PCM likewise"},
        {{ReadOnly(Playback("Master", {3}, true)), Playback("Headphone", {4}, true),
          Playback("Speaker", {5}, true)},
         true,
         {3},
         {"Headphone", "Speaker"},
         "a read-only Master over two outputs: its level still shows what plays"},
        {{Playback("Aux Out", {6}, true)},
         true,
         {6},
         {"Aux Out"},
         "Aux Out sends sound out: the Out outweighs the Aux"},
        {{Playback("Headphone", {4}, true), Playback("Line Boost", {2}, std::nullopt)},
         true,
         {4},
         {"Headphone", "Line Boost"},
         "a Boost is an input's gain: Headphone is the only output"},
        {{Playback("Speaker", {}, false)},
         false,
         {},
         {"Speaker"},
         "no volume anywhere: no main element"},
    };
    for (const Row& row : rows) {
        const tree::TDevice device = Mapped(row.Elements);
        // An assertion, since Groups[0] is read next and must exist. It ends the whole test on
        // failure, whereas the EXPECT checks below let the remaining rows run.
        ASSERT_GE(device.Groups.size(), 1u) << row.Why;
        const TGroup& group = device.Groups[0];
        // The own line carries the group's fixed name, not the element's, so it cannot tell which
        // element was chosen; the volume and the key do that.
        EXPECT_EQ(group.Own.Name, "Playback");
        EXPECT_EQ(group.Own.Volume, row.Main) << row.Why;
        // An empty key means that no element stands behind the own line.
        EXPECT_EQ(!group.Own.Key.empty(), row.HasMain) << row.Why;
        // Without an element there must be no mute either. A value of false would show an unmuted
        // control that does not exist.
        if (!row.HasMain) {
            EXPECT_EQ(group.Own.Mute, std::nullopt) << row.Why;
        }
        EXPECT_EQ(Names(group.Sources), row.Sources) << row.Why;
        // Playback lines are all heard together, so this group offers no selection in any row.
        EXPECT_EQ(group.Choice, TChoice::None);
    }
}

// One element with both sides, each with its switch on. Inside the body the parameters Playback
// and Capture hide the helper functions of the same names, so those helpers cannot be called here.
TElement Both(const std::string& Name, std::vector<std::uint32_t> Playback,
              std::vector<std::uint32_t> Capture) {
    TElement element;
    element.Name = Name;
    element.Playback.Volume = std::move(Playback);
    element.Playback.Switch = true;
    element.Capture.Volume = std::move(Capture);
    element.Capture.Switch = true;
    return element;
}

// Real cards' shapes, as their drivers name the elements: the main line is
// the element the user hears, and an input is none.
TEST(AlsaCardTest, RealShapesGetTheMainLineTheUserHears) {
    struct Row {
        std::vector<TElement> Elements;
        std::string Main; // the own line's element; empty for none
        const char* Why;
    };
    // These rows compare the element's name, found through the line's target, where the table
    // above compares volumes. The same shapes are given in different orders where the result must
    // not depend on which element the card lists first.
    const Row rows[] = {
        {{Both("Headset", {Half}, {9}), Playback("Sidetone", {3}, false)},
         "Headset",
         "USB headset (Logitech, Plantronics feature units): the sidetone is the microphone fed "
         "back"},
        {{Playback("Sidetone", {3}, false), Both("Headset", {Half}, {9})},
         "Headset",
         "the same, the sidetone first"},
        {{Playback("Headset", {Half}, true), Capture("Mic", {9}, true),
          Playback("Sidetone", {3}, false)},
         "Headset",
         "a headset with separate playback and microphone elements"},
        {{Playback("PCM", {Half}, true), Capture("Mic", {9}, true),
          Playback("Sidetone", {3}, false)},
         "PCM",
         "a USB headset whose playback is PCM"},
        {{Both("Headphone", {Half}, {9}), Playback("Mic", {4}, true)},
         "Headphone",
         "a dock's Headphone element with a capture side: an output by its name"},
        {{Both("Line", {Half}, {9}), Playback("Headphone", {4}, true)},
         "Headphone",
         "an AC'97 Line with both sides stays an input"},
        {{Both("Headset Mic", {Half}, {9}), Playback("Speaker", {4}, true)},
         "Speaker",
         "a headset's microphone is an input though its name has Headset"},
        {{Playback("Aux Out", {6}, true), Playback("Aux", {5}, true)},
         "Aux Out",
         "Aux Out beside an Aux input"},
        {{Playback("Headphone", {4}, true), Playback("Line Boost", {2}, std::nullopt),
          Playback("Mic Boost", {2}, std::nullopt)},
         "Headphone",
         "boosts of no direction, listed with playback, are inputs' gains"},
        {{Playback("Master", {}, true), Playback("PCM", {5}, true), Playback("Speaker", {6}, true)},
         "PCM",
         "a switch-only Master: PCM's volume, not a guess between outputs"},
    };
    for (const Row& row : rows) {
        // MapCard is called directly because the check needs Targets, which leads from a line's
        // key back to an element.
        const TCard card{"card", "Card", row.Elements, ""};
        const alsa::TMapped mapped = alsa::MapCard(card);
        // Refers into mapped, which lives to the end of this round of the loop.
        const TLine& own = mapped.Device.Groups[0].Own;
        std::string main;
        // The lookup with at() throws for a key it does not hold, so a line without an element
        // must be kept from it. A target's Element is an index into the card's elements: for
        // {Sidetone, Headset} a main line on index 1 gives "Headset".
        if (!own.Key.empty())
            main = row.Elements[mapped.Targets.at(own.Key).Element].Name;
        EXPECT_EQ(main, row.Main) << row.Why;
        // The name alone would not show a mistake for an element made by Both, whose two sides
        // share it. The direction proves that the own line changes what is heard and not what is
        // recorded.
        if (!own.Key.empty()) {
            EXPECT_EQ(mapped.Targets.at(own.Key).Direction, alsa::TDirection::Playback) << row.Why;
        }
    }
}

TEST(AlsaCardTest, LinesHaveWhatTheirElementHas) {
    // Between them the elements cover a volume with a switch, a volume alone, a switch alone, and
    // the name Mic on both the playback and the capture side.
    const tree::TDevice device = Mapped({
        Playback("Master", {Half, 100}, false),
        Playback("PCM", {7}, std::nullopt),
        Playback("Speaker", {}, true),
        Playback("Mic", {1}, true, 1),
        Capture("Mic", {9}, std::nullopt),
    });
    ASSERT_EQ(device.Groups.size(), 2u);
    const TGroup& playback = device.Groups[0];
    // Switch off: muted; every channel's volume kept.
    EXPECT_EQ(playback.Own.Volume, (std::vector<std::uint32_t>{Half, 100}));
    // A mute is the switch turned round: Master's switch is false, so the line is muted.
    EXPECT_EQ(playback.Own.Mute, true);
    // Master is missing because it is the own line. The index shows in a name when it is not 0,
    // hence "Mic 1". The size must be right before the elements are read by position below.
    ASSERT_EQ(Names(playback.Sources), (std::vector<std::string>{"PCM", "Speaker", "Mic 1"}));
    // PCM has no switch, so its mute is absent, which is not the same as the false expected for
    // Speaker.
    EXPECT_EQ(playback.Sources[0].Mute, std::nullopt);
    EXPECT_TRUE(playback.Sources[1].Volume.empty());
    EXPECT_EQ(playback.Sources[1].Mute, false);
    // The playback and capture sides of one element are lines of their own.
    const TGroup& capture = device.Groups[1];
    // No element here is named Capture, so the group has its fixed name but nothing behind its own
    // line. Mic is not promoted to it.
    EXPECT_TRUE(capture.Own.Key.empty());
    EXPECT_EQ(capture.Own.Name, "Capture");
    ASSERT_EQ(capture.Sources.size(), 1u);
    EXPECT_EQ(capture.Sources[0].Volume, std::vector<std::uint32_t>{9});
    // Targets finds an element and a direction by key, so a key shared by these two lines could
    // not lead to both.
    EXPECT_NE(capture.Sources[0].Key, playback.Sources[2].Key);
    std::vector<std::string> keys;
    for (const TLine& line : playback.Sources)
        keys.push_back(line.Key);
    keys.push_back(playback.Own.Key);
    // std::adjacent_find compares neighbours, so equal keys have to be brought together by sorting
    // first.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "keys repeat";
}

// The way of choosing depends on what the card has. An enumerated source or exclusive switches
// give one choice at a time, separate switches give many, and volumes alone give none. The switch
// of an element named Capture is a mute in every case and does not count as a choice.
TEST(AlsaCardTest, RecordingSelection) {
    struct Row {
        std::vector<TElement> Elements;
        TChoice Choice;
        std::vector<std::string> Sources;
        // Runs parallel to Sources, one flag for each listed line.
        std::vector<bool> Chosen;
        const char* Why;
    };
    // In the row with the enumerated source, item 1 of {"Internal Mic", "Mic"} is selected, so the
    // flags begin false, true. The Mic element is not listed a second time, since the item of its
    // name stands for it. Capture and Digital follow with false: neither is an item, so neither
    // can be selected, even though Capture's switch is on.
    const Row rows[] = {
        {{Capture("Capture", {1}, true), Capture("Mic", {2}, false, true),
          Capture("Line", {}, true, true)},
         TChoice::One,
         {"Capture", "Mic", "Line"},
         {false, false, true},
         "exclusive switches: one at a time; Capture listed with its mute"},
        {{Capture("Mic", {2}, true), Capture("Line", {}, true), Capture("Aux", {3}, std::nullopt)},
         TChoice::Many,
         {"Mic", "Line", "Aux"},
         {true, true, false},
         "switches of their own: each on its own; a volume alone is listed"},
        {{Capture("Capture", {1}, true), Capture("Mic", {2}, true),
          Source("Input Source", {"Internal Mic", "Mic"}, 1), Capture("Digital", {4}, false)},
         TChoice::One,
         {"Internal Mic", "Mic", "Capture", "Digital"},
         {false, true, false, false},
         "an enumerated source: its items, then the other elements"},
        {{Capture("Capture", {1}, true), Capture("Mic", {2}, true),
          Capture("Capture", {3}, true, false, 1), Capture("Line", {}, false)},
         TChoice::Many,
         {"Capture", "Mic", "Capture 1", "Line"},
         {false, true, false, false},
         "each converter's Capture switch is its mute, not a choice"},
        {{Capture("Aux", {3}, std::nullopt)},
         TChoice::None,
         {"Aux"},
         {false},
         "nothing to choose with"},
    };
    for (const Row& row : rows) {
        const tree::TDevice device = Mapped(row.Elements);
        // The capture group comes second. The playback group stands before it even though these
        // cards have no playback element at all.
        ASSERT_EQ(device.Groups.size(), 2u) << row.Why;
        const TGroup& group = device.Groups[1];
        EXPECT_EQ(group.Choice, row.Choice) << row.Why;
        EXPECT_EQ(Names(group.Sources), row.Sources) << row.Why;
        // Collected into one vector so that a failure prints the flags of the whole row together.
        std::vector<bool> chosen;
        for (const TLine& line : group.Sources)
            chosen.push_back(line.Chosen);
        EXPECT_EQ(chosen, row.Chosen) << row.Why;
    }
    // A volume alone cannot be chosen: it stays out of the choice.
    const TGroup own = Mapped(rows[1].Elements).Groups[1];
    // Line has a switch but no volume, and the switch alone is enough to make it part of the
    // choice.
    EXPECT_TRUE(own.Sources[1].InChoice);
    EXPECT_FALSE(own.Sources[2].InChoice);
    // The group is copied out because the device Mapped returns ends with this statement; a
    // reference into it would dangle.
    const TGroup converters = Mapped(rows[3].Elements).Groups[1];
    // Capture's switch is on, which reads as unmuted. The same switch must not also show as a
    // selection, so the line stays out of the choice.
    EXPECT_EQ(converters.Sources[0].Mute, false);
    EXPECT_FALSE(converters.Sources[0].InChoice);
    // The second converter's Capture is not the own line, yet its switch is a mute just the same:
    // the name decides, not the index.
    EXPECT_EQ(converters.Sources[2].Mute, false);
    // Mic's switch is already used as its selection, so the line has no mute. One control shown as
    // both would let two settings contradict each other.
    EXPECT_EQ(converters.Sources[1].Mute, std::nullopt);
    // The own line and its control are one element: one key.
    EXPECT_EQ(converters.Sources[0].Key, converters.Own.Key);
}

// An item of the enumerated source and an element are matched by name. The item's line then
// carries the element's volume, and the element gets no line of its own.
TEST(AlsaCardTest, ItemsTakeTheVolumeOfTheirElement) {
    const tree::TDevice device = Mapped({
        Capture("Capture", {1, 2}, false),
        Capture("Mic", {Half}, true),
        Source("Capture Source", {"Line", "Mic"}, 0),
        Capture("Digital", {4}, false),
    });
    ASSERT_EQ(device.Groups.size(), 2u);
    const TGroup& group = device.Groups[1];
    // The Capture element is the own line, its switch a mute.
    EXPECT_EQ(group.Own.Volume, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(group.Own.Mute, true);
    // Items come first, in the order of the source, and then the elements that match no item, in
    // card order. Mic is both an item and an element and appears once.
    ASSERT_EQ(Names(group.Sources),
              (std::vector<std::string>{"Line", "Mic", "Capture", "Digital"}));
    // No element is named Line, so this item can be selected but has no volume to change.
    EXPECT_TRUE(group.Sources[0].Volume.empty());
    // The item's state is its selection, not the element's switch.
    EXPECT_EQ(group.Sources[1].Volume, std::vector<std::uint32_t>{Half});
    EXPECT_EQ(group.Sources[1].Mute, std::nullopt);
    // The Capture element is listed too, with its volume and mute.
    EXPECT_EQ(group.Sources[2].Volume, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(group.Sources[2].Mute, true);
    // An element that is no item keeps its switch as a mute and stays out
    // of the choice.
    EXPECT_EQ(group.Sources[3].Mute, true);
    // With an enumerated source, being an item is what puts a line in the choice. Digital has a
    // capture switch of its own and is still left out.
    EXPECT_TRUE(group.Sources[1].InChoice);
    EXPECT_FALSE(group.Sources[2].InChoice);
    EXPECT_FALSE(group.Sources[3].InChoice);
}

// A Capture element alone still gives a capture group with a control.
TEST(AlsaCardTest, CaptureAloneIsListed) {
    const tree::TDevice device = Mapped({Capture("Capture", {5}, true)});
    // Two groups, since the playback group is there even with nothing in it; the capture group is
    // again the second.
    ASSERT_EQ(device.Groups.size(), 2u);
    EXPECT_EQ(device.Groups[1].Own.Volume, std::vector<std::uint32_t>{5});
    // The capture side differs from playback here: a Master chosen as the own line is not listed
    // again, but Capture is both the own line and a source.
    EXPECT_EQ(Names(device.Groups[1].Sources), std::vector<std::string>{"Capture"});
    EXPECT_EQ(device.Groups[1].Sources[0].Mute, false);
}

// Per-channel states and what the card lets change reach the lines.
TEST(AlsaCardTest, ChannelStatesAndWritability) {
    // Switch is the state of the element as a whole and Switches that of each channel. They are
    // set apart on purpose, to show which line field each one feeds.
    TElement master = Playback("Master", {1, 2}, true);
    master.Playback.Switches = {true, false};
    TElement meter = Playback("Peak", {3}, false);
    meter.Playback.VolumeWritable = false;
    meter.Playback.SwitchWritable = false;
    // Both capture elements are exclusive, so their switches become selections, and their
    // writability is expected in ChoiceWritable and not in MuteWritable.
    TElement mic = Capture("Mic", {2, 2}, true, true);
    mic.Capture.Switches = {false, true};
    TElement line = Capture("Line", {}, false, true);
    line.Capture.SwitchWritable = false;
    const tree::TDevice switches = Mapped({master, meter, mic, line});
    // Each channel is turned round like the whole switch: {true, false} becomes {false, true}. The
    // line's Mute follows Switch and stays false although one channel is silent.
    EXPECT_EQ(switches.Groups[0].Own.ChannelMuted, (std::vector<bool>{false, true}));
    EXPECT_EQ(switches.Groups[0].Own.Mute, false);
    // Master is the own line and is not listed, so the meter is the first source.
    const TLine& peak = switches.Groups[0].Sources[0];
    EXPECT_FALSE(peak.VolumeWritable);
    EXPECT_FALSE(peak.MuteWritable);
    EXPECT_TRUE(switches.Groups[0].Own.VolumeWritable);
    const TGroup& capture = switches.Groups[1];
    // A selection is not turned round as a mute is: a capture switch that is on means chosen, so
    // {false, true} arrives unchanged.
    EXPECT_EQ(capture.Sources[0].ChannelChosen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(capture.Sources[0].ChoiceWritable);
    EXPECT_FALSE(capture.Sources[1].ChoiceWritable);

    // The two channels record from different items: the first from item 0, the second from item 1.
    // Item still holds one value for the whole source.
    TElement source = Source("Input Source", {"Mic", "Line"}, 0);
    source.ChannelItems = {0, 1};
    source.EnumWritable = false;
    const TGroup items = Mapped({source}).Groups[1];
    // A channel counts as chosen for the item its ChannelItems entry names. With {0, 1}, Mic gets
    // {true, false} and Line gets {false, true}.
    EXPECT_EQ(items.Sources[0].ChannelChosen, (std::vector<bool>{true, false}));
    EXPECT_EQ(items.Sources[1].ChannelChosen, (std::vector<bool>{false, true}));
    // Chosen follows Item, which is 0, so the first line is the selected one even though the
    // second channel records from the other.
    EXPECT_TRUE(items.Sources[0].Chosen);
    // The items share one enumerated control, so its being read-only shows on an item's line.
    EXPECT_FALSE(items.Sources[1].ChoiceWritable);
}

// A source with an empty item list offers nothing to select and nothing to set, so it must not
// bring up an empty capture group.
TEST(AlsaCardTest, NoCaptureGroupWithoutAnythingToRecordWith) {
    EXPECT_EQ(
        Mapped({Playback("Master", {1}, true), Source("Capture Source", {}, 0)}).Groups.size(), 1u);
    // A card without any element still has its playback group.
    const tree::TDevice empty = Mapped({});
    // Code that reads Groups[0] without checking relies on this group being there for an empty
    // card too.
    ASSERT_EQ(empty.Groups.size(), 1u);
    EXPECT_TRUE(empty.Groups[0].Own.Key.empty());
    EXPECT_TRUE(empty.Groups[0].Sources.empty());
}

} // namespace

namespace {

// Where Debian's alsa-ucm-conf keeps the use-case files of real cards.
const std::filesystem::path UcmFiles = "/usr/share/alsa/ucm2";

// The simple element a use-case value names: a control name ("Headphone
// Playback Volume", "name='Speaker Volume'") without the suffix alsa-lib
// drops, or a mixer element ("Headphone", "Line,1") without its index;
// empty for a value made of variables the file sets elsewhere.
std::string ElementOf(std::string Value) {
    // Such a value can be resolved only with definitions from elsewhere, so it is given up before
    // any trimming could turn it into a false name.
    if (Value.find("${") != std::string::npos)
        return {};
    // A search with rfind at position 0 tests for a prefix, and 6 is the length of "name='". In
    // "name='Speaker Volume'" the closing quote is at 20, so 14 characters are taken. If the
    // closing quote were missing, the count would be huge and substr would stop at the end of the
    // string.
    if (Value.rfind("name='", 0) == 0)
        Value = Value.substr(6, Value.find('\'', 6) - 6);
    static const std::regex index(",[0-9]+$");
    // Turns "Line,1" into "Line". The pattern is tied to the end, so a comma elsewhere in a name
    // is left alone.
    Value = std::regex_replace(Value, index, "");
    // The longer suffixes must come first. If " Volume" were tried before " Playback Volume",
    // "Headphone Playback Volume" would end up as "Headphone Playback".
    for (const char* suffix : {" Playback Volume", " Playback Switch", " Capture Volume",
                               " Capture Switch", " Volume", " Switch"}) {
        const std::string end = suffix;
        // Strictly greater, so that at least one character of name is left and the subtraction
        // below cannot go under zero.
        if (Value.size() > end.size() &&
            Value.compare(Value.size() - end.size(), end.size(), end) == 0)
            return Value.substr(0, Value.size() - end.size());
    }
    // alsa-lib's Capture element: "Capture Volume", "Capture Switch".
    if (Value == "Capture Volume" || Value == "Capture Switch")
        return "Capture";
    return Value;
}

// Sets, because many files name the same elements and one check for each name is enough. A name
// may stand in both sets, and is then tested in both roles.
struct TUcmNames {
    std::set<std::string> Outputs; // of output devices' Playback* values
    std::set<std::string> Inputs;  // of capture devices' Capture* values
    std::size_t Skipped = 0;       // values of variables
};

// Every element name the use-case files give an output or a capture device.
TUcmNames UcmNames() {
    // Group 1 is the direction, group 2 the kind of value, which is not used, and group 3 the text
    // between the quotes. A line such as PlaybackMixerElem "Speaker" gives Playback and Speaker.
    // The match is tied to the start of the line, so a commented-out line is passed over.
    static const std::regex value(
        R"(^\s*(?:(?:True|False)\.)?(?:Value\.)?(Playback|Capture)(Volume|Switch|MixerElem|MasterElem)\s+\"([^\"]*)\")");
    TUcmNames names;
    // The iterator's constructor throws if the directory does not exist, so the caller has to
    // check for it first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(UcmFiles)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".conf")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        // Holds positions inside line, not copies of the text, so the groups must be read before
        // the next getline overwrites it.
        std::smatch found;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, found, value))
                continue;
            const std::string element = ElementOf(found[3]);
            if (element.empty())
                ++names.Skipped;
            else
                (found[1] == "Playback" ? names.Outputs : names.Inputs).insert(element);
        }
    }
    return names;
}

// The names real cards give their outputs and inputs, as the use-case files
// of alsa-ucm-conf name them: every output device's element, alone on its
// card, is the card's main line (no input among its outputs); every capture
// device's element records (a capture volume), and is no output even where
// it is played into the outputs as well, as an AC'97 card's inputs are.
TEST(AlsaCardTest, RealCardsNamesAreClassedAsTheirUseCasesSay) {
    // This has to come before UcmNames, which would throw without the directory. GTEST_SKIP
    // returns from the test, so a machine without the package reports it as skipped and not as
    // failed.
    if (!std::filesystem::is_directory(UcmFiles))
        GTEST_SKIP() << "alsa-ucm-conf is not installed (scripts/install-deps.sh alsa)";
    const TUcmNames names = UcmNames();
    // The package holds a few hundred files; a parse that finds few names
    // would check nothing.
    EXPECT_GT(names.Outputs.size(), 20u);
    EXPECT_GT(names.Inputs.size(), 30u);
    // Each name is tried alone on a card, so the result depends on the name and on what the
    // element has, with no other element to influence it.
    for (const std::string& name : names.Outputs) {
        const TElement output = Playback(name, {Half}, true);
        // IsInput is given the card as well as the element, because other elements can decide the
        // matter: a Line is an input where a capture source has an item Line.
        EXPECT_FALSE(alsa::IsInput(TCard{"card", "Card", {output}, ""}, output)) << name;
        const TGroup group = Mapped({output}).Groups[0];
        EXPECT_EQ(group.Own.Volume, std::vector<std::uint32_t>{Half}) << name;
    }
    for (const std::string& name : names.Inputs) {
        TElement input = Capture(name, {Half}, true);
        // The playback volume is what makes this a real test. As the only one on the card it would
        // become the main line if the name or the capture side did not mark the element as an
        // input.
        input.Playback.Volume = {Half};
        EXPECT_TRUE(alsa::IsInput(TCard{"card", "Card", {input}, ""}, input)) << name;
        EXPECT_TRUE(Mapped({input}).Groups[0].Own.Key.empty()) << name;
    }
    // Printed even when all is well, so that the log shows how many names the installed files gave
    // and how many values went unchecked.
    std::cout << "[          ] " << names.Outputs.size() << " output and " << names.Inputs.size()
              << " input element names checked, " << names.Skipped
              << " values of variables skipped\n";
}

} // namespace

namespace {

// A kernel card is keyed by its ALSA id, which a reboot that renumbers the
// cards keeps: the device found as hw:N and its elements' lines, and the
// default device's lines where it opens that card.
TEST(AlsaCardTest, KeysNameTheCardByItsId) {
    // Two keys are expected because they serve different things: CardKey is the start of each
    // line's key, and DeviceKey names the device itself. For "default" they differ, so its lines
    // are those of the card it opens while the device keeps its own name.
    struct Row {
        std::string Device;
        bool Kernel;
        std::string Id;
        bool Listed;
        std::string CardKey;
        std::string DeviceKey;
        const char* Why;
    };
    // A kernel card with an id is keyed "hw:CARD=" and the id; without an id, or for a plugin, the
    // key is "ctl:" and the device's name. The device takes the card's key just in the first row,
    // where it was found by number, has an id and was not listed by the user.
    const Row rows[] = {
        {"hw:2", true, "Device", false, "hw:CARD=Device", "hw:CARD=Device",
         "a USB card found by its number, which the next boot may change"},
        {"default", true, "PCH", false, "hw:CARD=PCH", "default",
         "the default device: its lines are its card's, the device stays the default"},
        {"hw:0", true, "PCH", true, "hw:CARD=PCH", "hw:0",
         "a device the user listed keeps that name"},
        {"studio", false, "gwtest", false, "ctl:studio", "studio", "a plugin: no kernel card"},
        {"hw:1", true, "", false, "ctl:hw:1", "hw:1", "a card that gave no id"},
    };
    for (const Row& row : rows) {
        // Adds the row's reason to each failure until the end of this round, so the checks below
        // need not repeat it.
        SCOPED_TRACE(row.Why);
        // The card is built with the expected key and not with the result of CardKey, so a fault
        // there does not spread to the other two checks.
        TCard card{row.CardKey, "Card", {Playback("Master", {1}, true)}, row.Id};
        EXPECT_EQ(alsa::CardKey(row.Device, row.Kernel, row.Id), row.CardKey);
        EXPECT_EQ(alsa::DeviceKey(row.Device, card, row.Listed), row.DeviceKey);
        // A line's key begins with its card's key, so a card key that lasts across reboots makes
        // the line keys last too.
        EXPECT_EQ(alsa::MapCard(card).Device.Groups[0].Own.Key, row.CardKey + "/p/0/Master");
    }
}

// Devices of different cards that would list under one name show what
// tells them apart; one card opened twice (default and hw:0) keeps one.
TEST(AlsaCardTest, CardsOfOneNameAreToldApart) {
    // The rows below hold pointers to these cards, so they are declared first and outlive the
    // table.
    const TCard pch{"hw:CARD=PCH", "HDA Intel", {}, "PCH"};
    const TCard hdmi{"hw:CARD=HDMI", "HDA Intel", {}, "HDMI"};
    const TCard usb{"hw:CARD=Device", "USB Audio Device", {}, "Device"};
    const TCard studio{"ctl:studio", "Studio Card", {}, "gwtest"};
    // Has the same name and id as studio and differs in its key alone, so an id in brackets would
    // not separate the two.
    const TCard again{"ctl:again", "Studio Card", {}, "gwtest"};
    struct Row {
        std::vector<alsa::TOpenedCard> Devices;
        std::vector<std::string> Names;
        const char* Why;
    };
    // Both pch devices point to one card, so they do not count as two cards of one name. The
    // brackets appear in the first row because of hdmi; without it, in the second row, the plain
    // name is enough.
    const Row rows[] = {
        {{{"default", &pch}, {"hw:0", &pch}, {"hw:1", &hdmi}, {"hw:2", &usb}},
         {"HDA Intel (PCH)", "HDA Intel (PCH)", "HDA Intel (HDMI)", "USB Audio Device"},
         "two HDA cards by their ids; default is its card, under its card's name"},
        {{{"default", &pch}, {"hw:0", &pch}, {"hw:2", &usb}},
         {"HDA Intel", "HDA Intel", "USB Audio Device"},
         "default and its card share a name: nothing to tell apart"},
        {{{"studio", &studio}, {"again", &again}},
         {"Studio Card (studio)", "Studio Card (again)"},
         "plugins share their id: the control device's name"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(alsa::ListedNames(row.Devices), row.Names) << row.Why;
}

// Names that list apart: each shows whole in the 31 bytes of the text
// listing, and no two alike there or in the JSON listing's strings.
void ExpectApart(const std::vector<std::string>& Names) {
    // Two sets, because names can differ in one listing and be alike in the other: a real U+FFFD
    // and the byte \xff are apart in the text but give the same JSON string.
    std::set<std::string> texts;
    std::set<std::string> strings;
    for (const std::string& name : Names) {
        // Shown comes before the cut, since the 31 bytes limit the text as it is displayed, and
        // replacing a byte may change the length.
        const std::string text = names::CutName(names::Shown(name), 31);
        EXPECT_TRUE(texts.insert(text).second) << "listed twice in the text: " << text;
        // If cutting changes nothing, the whole name fits, and so does the part in brackets at its
        // end.
        EXPECT_EQ(text, names::Shown(name)) << "cut in the text listing";
        // A new string each time, because AppendJsonString adds to what is already there.
        std::string json;
        AppendJsonString(json, name);
        EXPECT_TRUE(strings.insert(json).second) << "listed twice in JSON: " << json;
    }
}

// Every card lists under a name of its own, in the 31 bytes the text shows
// too: what tells cards apart is never cut off, and never makes a name
// another card really has.
TEST(AlsaCardTest, ListedNamesStayApart) {
    // All plugin cards get the same id, so the device's name is all that is left to tell them
    // apart.
    const auto plugin = [](const std::string& Device, const std::string& Name) {
        return TCard{"ctl:" + Device, Name, {}, "gwtest"};
    };
    const auto kernel = [](const std::string& Id, const std::string& Name) {
        return TCard{"hw:CARD=" + Id, Name, {}, Id};
    };
    struct Row {
        std::vector<TCard> Cards; // each opened by one device, its key's name
        std::vector<std::string> Names;
        const char* Why;
    };
    // The bracketed part is given its room first and the name gets the rest of the 31 bytes. "
    // (a)" takes 4 and leaves 27, giving "USB Audio Class 2.0 Interfa"; " (Device)" takes 9 and
    // leaves 22, giving "Twenty-Eight Byte Card". A long device name is itself cut, to 15 bytes
    // beside a long card name. If the result is already taken, a number goes inside the brackets
    // and the device name gives up the bytes for it: "softvol_speaker" becomes "softvol_speak 2",
    // still 15.
    const Row rows[] = {
        {{plugin("a", "USB Audio Class 2.0 Interface XYZ"),
          plugin("b", "USB Audio Class 2.0 Interface XYZ")},
         {"USB Audio Class 2.0 Interfa (a)", "USB Audio Class 2.0 Interfa (b)"},
         "names past 31 bytes: the name is cut, not what tells them apart"},
        {{kernel("Device", "Twenty-Eight Byte Card Name!"),
          kernel("Device_1", "Twenty-Eight Byte Card Name!")},
         {"Twenty-Eight Byte Card (Device)", "Twenty-Eight Byte Ca (Device_1)"},
         "a 28-byte name: the id shows whole, not \"...(a\""},
        {{plugin("a", "USB Audio Class 2.0 Interface XYZ"),
          plugin("b", "USB Audio Class 2.0 Interface XYW")},
         {"USB Audio Class 2.0 Interfa (a)", "USB Audio Class 2.0 Interfa (b)"},
         "names that differ only past the 31 bytes shown"},
        {{plugin("a", "Foo"), plugin("b", "Foo"), plugin("c", "Foo (b)")},
         {"Foo (a)", "Foo (b)", "Foo (b) (c)"},
         "a card really named \"Foo (b)\" beside two cards named Foo"},
        {{plugin("c", "Foo (b)"), plugin("a", "Foo"), plugin("b", "Foo")},
         {"Foo (b)", "Foo (a)", "Foo (b 2)"},
         "the same, the real one first: it keeps its name"},
        {{plugin("a", "Foo\xff"), plugin("b", "Foo\xfe")},
         {"Foo\xff (a)", "Foo\xfe (b)"},
         "names that differ only in bytes that are no text, both shown as \"Foo?\""},
        {{plugin("a", "Foo?"), plugin("b", "Foo\xfe")},
         {"Foo? (a)", "Foo\xfe (b)"},
         "a real \"?\" beside a byte that shows as one"},
        {{plugin("a", "Foo\xef\xbf\xbd"), plugin("b", "Foo\xff")},
         {"Foo\xef\xbf\xbd (a)", "Foo\xff (b)"},
         "a real U+FFFD beside a byte that JSON gives as one: apart in the text, alike in JSON"},
        {{plugin("x", "Foo\xef\xbf\xbd (b)"), plugin("a", "Foo\xff"), plugin("b", "Foo\xfe")},
         {"Foo\xef\xbf\xbd (b)", "Foo\xff (a)", "Foo\xfe (b 2)"},
         "a told name that only JSON gives as another card's real name"},
        {{plugin("softvol_speakers_left", "Foo"), plugin("softvol_speakers_right", "Foo")},
         {"Foo (softvol_speakers_left)", "Foo (softvol_speakers_right)"},
         "a short name leaves the tells room to show whole"},
        {{plugin("softvol_speakers_left", "HDA Intel PCH Analog"),
          plugin("softvol_speakers_right", "HDA Intel PCH Analog"),
          plugin("softvol_speakers_rear", "HDA Intel PCH Analog")},
         {"HDA Intel PCH (softvol_speaker)", "HDA Intel PCH (softvol_speak 2)",
          "HDA Intel PCH (softvol_speak 3)"},
         "device names alike in the bytes a long name leaves them: numbered, the number whole"},
        {{plugin("softvol_speakers_left", "HDA Intel PCH (softvol_speak 2)"),
          plugin("softvol_speakers_right", "HDA Intel PCH Analog"),
          plugin("softvol_speakers_rear", "HDA Intel PCH Analog")},
         {"HDA Intel PCH (softvol_speak 2)", "HDA Intel PCH (softvol_speaker)",
          "HDA Intel PCH (softvol_speak 3)"},
         "a card really named as a number would tell another: the next number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        std::vector<alsa::TOpenedCard> devices;
        // The device's name is the key after its first colon, so "ctl:a" is opened as "a". The
        // pointers go into row.Cards, which is not changed while they are in use.
        for (const TCard& card : row.Cards)
            devices.push_back({card.Key.substr(card.Key.find(':') + 1), &card});
        const std::vector<std::string> names = alsa::ListedNames(devices);
        EXPECT_EQ(names, row.Names);
        // Checks the property itself, apart from the exact names, so an expected name in the table
        // that broke the rule would be found too.
        ExpectApart(names);
    }
}

// Many cards of one long name whose device names are alike in every byte
// the tell can show: each ends with a number of its own, and the names are
// made at once.
TEST(AlsaCardTest, ManyDevicesOfOneNameAreNumbered) {
    std::vector<TCard> cards;
    // First, cards that really have names the numbers 2, 3 and 5 would give.
    for (int n : {2, 3, 5})
        cards.push_back(TCard{"ctl:real" + std::to_string(n),
                              "USB Audio Cla (softvol_speak " + std::to_string(n) + ")",
                              {},
                              "gwtest"});
    // With the three cards above, this makes 63. The first 15 bytes of all 60 device names are
    // alike, so nothing but a number can separate them.
    for (int i = 0; i < 60; ++i)
        cards.push_back(TCard{"ctl:softvol_speakers_" + std::to_string(i),
                              "USB Audio Class 2.0 Interface",
                              {},
                              "gwtest"});
    std::vector<alsa::TOpenedCard> devices;
    // A loop of its own after the cards are complete: adding to the vector may move its elements,
    // and pointers taken earlier would then dangle.
    for (const TCard& card : cards)
        devices.push_back({card.Key.substr(4), &card});
    const std::vector<std::string> names = alsa::ListedNames(devices);
    ASSERT_EQ(names.size(), cards.size());
    EXPECT_EQ(names[0], "USB Audio Cla (softvol_speak 2)");
    // The first of the 60 gets the cut device name without a number, since no other card has taken
    // it.
    EXPECT_EQ(names[3], "USB Audio Cla (softvol_speaker)");
    // Numbering would start at 2, but 2 and 3 belong to real cards, so the second device gets 4.
    // The third passes over 5 in the same way and gets 6.
    EXPECT_EQ(names[4], "USB Audio Cla (softvol_speak 4)");
    EXPECT_EQ(names[5], "USB Audio Cla (softvol_speak 6)");
    // From the third device on, the number is the device's place among the 60 plus 3, so the last
    // gets 63. The second digit costs the device name one more letter, "softvol_spea" in place of
    // "softvol_speak", and the whole stays at 31 bytes.
    EXPECT_EQ(names[62], "USB Audio Cla (softvol_spea 63)");
    ExpectApart(names);
}

} // namespace
