// The device tree: the picture of a sound system that the real backends
// (pulse, endpoint, alsa) give, and the source interface they give it
// through. TreeMixer.h serves the eight mixer operations over any source.
//
// A source takes one look at its sound system per run and describes it as
// devices, each with groups, each with its own line and its source lines.
// Every device, group and line carries a key: the source's stable name for
// the object behind it (a server object's kind and index, an endpoint ID, a
// control's name), never its position. Writes name their target by the line
// or group the tree holds, so a source finds the object by its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tree {

// 100% in mixer units. A sound system above 100% gives values above it.
constexpr std::uint32_t FullScale = 65535;

struct TLine {
    // The source's key of the object the line controls; empty for a line
    // that controls nothing (a group's own line where there is no object).
    std::string Key;
    // The key scripts see (MixerDescription): what names the same object in
    // every run, where Key does not (a server object's index); empty when
    // Key does.
    std::string StableKey;
    // The name as the source has it, whole and in UTF-8: the tree cuts it to
    // the record's size at a character boundary, shows control characters
    // as blanks and broken UTF-8 as "?" (Names.h), and shows the key where
    // nothing of the name would show.
    std::string Name;
    // The channel volumes in mixer units; empty when the line has no volume.
    // The line's level is its loudest channel.
    std::vector<std::uint32_t> Volume;
    // Muted or not; none when the line has no mute.
    std::optional<bool> Mute;
    // Whether the line is one of the items of its group's choice (source
    // lines of a group with a choice only): a line that cannot be chosen
    // is left out of the choice and has no select state.
    bool InChoice = true;
    // Whether the group's choice holds this line (items only).
    bool Chosen = false;
    // What the sound system lets change: a line it shows but does not let
    // change (a peak meter, a stream whose volume follows its device's) is
    // listed, and a write of what it holds is not available.
    bool VolumeWritable = true;
    bool MuteWritable = true;
    bool ChoiceWritable = true; // an item: whether it can be chosen
    // Per channel, where the source has it: whether each channel is muted,
    // and (an item) whether each channel holds it; empty where the source
    // has one state for the line. Mute and Chosen show the line as a whole;
    // a write is left out only when every channel already holds what it asks.
    std::vector<bool> ChannelMuted;
    std::vector<bool> ChannelChosen;
    // False where the source could not read the line's state (a read the
    // card failed): the listing shows what it has, and no write to the
    // line is left out as already held.
    bool Known = true;
};

// Whether every channel of the line is muted as Muted (the whole line where
// the source has no channels of it); false for a line whose state is not
// known.
bool HoldsMute(const TLine& Line, bool Muted);
// Whether every channel of the item holds the choice as Chosen; false for
// an item whose state is not known.
bool HoldsChoice(const TLine& Line, bool Chosen);

// How a group chooses among its source lines.
enum class TChoice {
    None, // no choice
    One,  // exactly one source line is chosen; choosing one clears the others
    Many, // any number of source lines are chosen, each on its own
};

struct TGroup {
    std::string Key;
    std::string StableKey; // as TLine's
    TLine Own;
    std::vector<TLine> Sources;
    TChoice Choice = TChoice::None;
    // The own line is whichever source line is chosen (a default device):
    // after a confirmed choice the tree makes the own line that object.
    bool OwnIsChoice = false;
};

struct TDevice {
    std::string Key;
    std::string StableKey; // as TLine's
    std::string Name;
    std::vector<TGroup> Groups;
    // False when the look left part of the device (its application lines)
    // for TSource::Complete, which runs before the device is first opened.
    bool Complete = true;
};

struct TTree {
    std::vector<TDevice> Devices;
};

// The outcome of a write.
struct TResult {
    bool Done = false;
    // When not done: why, for a line on standard error; empty when the
    // sound system simply refused the change.
    std::string Problem;
    // When a level was set: the level each channel landed on, where the
    // source knows it and it can differ from the line's levels scaled to the
    // level asked for (a device's own steps); empty otherwise.
    std::vector<std::uint32_t> Levels;

    static TResult Confirmed() { return {true, {}, {}}; }
    static TResult Refused(std::string Why = {}) { return {false, std::move(Why), {}}; }
};

// What a change notice of a followed source tells.
enum class TChange {
    State, // a volume, a mute or a choice
    Shape, // a device, line, stream or session coming or going, a default,
           // a name, the sound system stopping or answering again
};

class TSource {
public:
    virtual ~TSource() = default;

    // One look at the sound system: the whole tree, or false with the
    // reason there is none in Problem.
    virtual bool Look(TTree& Tree, std::string& Problem) = 0;
    // The look for a run that will open every device: it may also fill in
    // what the plain look leaves for Complete, in one go. By default the
    // plain look.
    virtual bool LookWhole(TTree& Tree, std::string& Problem) { return Look(Tree, Problem); }
    // Fills in every device the look left incomplete; called once, before
    // the first open of such a device. False, with Problem, when it cannot:
    // the devices are then served as the look left them.
    virtual bool Complete(TTree& Tree, std::string& Problem) {
        (void)Tree;
        (void)Problem;
        return true;
    }

    // Whether the line already holds what a write of Level would leave:
    // such a write asks nothing of the source. By default, a known line
    // whose level is Level; a source whose mixer units stand for more than
    // one state of the sound system (the raw steps of a card that all show
    // as 0%) says whether every channel holds the one the write would set.
    virtual bool HoldsLevel(const TLine& Line, std::uint32_t Level);
    // Sets the line's level (its loudest channel) to Level in mixer units,
    // keeping the balance between its channels. Called only for a line with
    // a volume and a Level it does not hold (HoldsLevel).
    virtual TResult SetLevel(const TLine& Line, std::uint32_t Level) = 0;
    // Called only for a line with a mute and a state other than its own.
    virtual TResult SetMute(const TLine& Line, bool Muted) = 0;
    // Chooses Item of Group (or, in a group of TChoice::Many, un-chooses it
    // when Chosen is false). Called only for a change.
    virtual TResult Choose(const TGroup& Group, const TLine& Item, bool Chosen) = 0;

    // Following the sound system: from the call on, the source calls Notify
    // after the changes it sees, until it goes, on the message loop's thread
    // (windowing::WatchDescriptor) or on a thread of its own. Several
    // changes may give one call. False when it cannot follow.
    virtual bool Follow(std::function<void(TChange)> Notify) {
        (void)Notify;
        return false;
    }
    // The next look is a new one: it sees the sound system as it is now,
    // whatever the source kept of an earlier look. Called after a notice.
    virtual void Renew() {}
};

// Volume helpers shared by the sources.

// The loudest channel; 0 for none.
std::uint32_t Loudest(const std::vector<std::uint32_t>& Volume);
// The channel volumes scaled so that the loudest becomes Target, the balance
// kept (each channel rounded to the nearest, halves up); every channel
// becomes Target when all are 0.
std::vector<std::uint32_t> ScaledTo(const std::vector<std::uint32_t>& Volume, std::uint32_t Target);
// round(Value × Numerator / Denominator), halves up.
std::uint64_t RoundedRatio(std::uint64_t Value, std::uint64_t Numerator, std::uint64_t Denominator);

} // namespace tree
