#include "TreeMixer.h"

#include "../Names.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace tree {

namespace {

// Control IDs: the line's ID and the kind of control, so that they are
// unique within a device as the line IDs are.
enum class TControlKind : DWORD { Volume = 0, Mute = 1, Choice = 2 };
constexpr DWORD ControlsPerLine = 4;

DWORD ControlIdOf(DWORD LineId, TControlKind Kind) {
    return LineId * ControlsPerLine + static_cast<DWORD>(Kind);
}

// Where a line sits in its device: a group and a source line, or the
// group's own line.
struct TPlace {
    std::size_t Group = 0;
    // Position in the group's Sources; empty means the group's own line, so source 0 and the own
    // line stay distinct.
    std::optional<std::size_t> Source;
};

// Ids and LastHandle outlive Renew, while the tree and what is built from its positions do not.
// Stop replaces the whole object.
struct TRun {
    // Null before Serve and after Stop; a look then counts as failed.
    std::unique_ptr<TSource> Source;
    bool Whole = false; // the run reaches every device
    // Set before the look is made, so a failed look is not repeated until Renew.
    bool Looked = false;
    TTree Tree;
    // Line IDs by key, for the whole run.
    std::map<std::string, DWORD> Ids;
    // Per device, once it is opened: its lines by ID, the IDs of each
    // group's source lines, and per group the items of its choice with the
    // line IDs and record names that every read of the choice lists.
    struct TIndex {
        std::map<DWORD, TPlace> Places;
        std::vector<std::vector<DWORD>> SourceIds;
        // Ascending positions in the group's Sources, in the item order that the choice's values
        // and texts use.
        std::vector<std::vector<std::size_t>> Items; // source line positions
        std::vector<std::vector<DWORD>> ItemIds;
        std::vector<std::vector<std::string>> ItemNames;
    };
    // Keyed by device position, so an entry is good only for the tree it was built from; Open and
    // Renew clear them when the tree changes.
    std::map<std::size_t, TIndex> Indexes;
    std::map<std::uintptr_t, std::size_t> Handles;
    // Raised before use, so the first handle is 1 and a null handle matches no entry.
    std::uintptr_t LastHandle = 0;
};

TRun& Run() {
    static TRun run;
    return run;
}

void Tell(const std::string& Problem) {
    if (Problem.empty())
        return;
    mixerservice::Tell(Problem);
}

// The one look of the run.
TTree& Looked() {
    TRun& run = Run();
    if (!run.Looked) {
        run.Looked = true;
        std::string problem;
        // Without a source the look fails with an empty problem, and callers see an empty tree.
        const bool looked =
            run.Source != nullptr && (run.Whole ? run.Source->LookWhole(run.Tree, problem)
                                                : run.Source->Look(run.Tree, problem));
        if (!looked) {
            // A failed look may have filled part of the tree; dropping it keeps half-read devices
            // from being served.
            run.Tree = TTree{};
            mixerservice::TellCutShort(problem);
        }
    }
    return run.Tree;
}

// Gives a key the next number at first sight and the same number from then on, also after Renew.
// The count is taken before the insertion: the first key gets 1, the second 2, and 0 stands for no
// line.
DWORD IdOfKey(const std::string& Key) {
    TRun& run = Run();
    const auto [found, added] = run.Ids.emplace(Key, static_cast<DWORD>(run.Ids.size() + 1));
    return found->second;
}

// A group's own line has an ID of its own, apart from the object it shows:
// device 0's own line and the same endpoint's source line are two lines.
DWORD LineIdOf(const TGroup& Group, const TPlace& Place) {
    // The prefixes keep the kinds of key apart, so a group and a line with equal keys get
    // different IDs. A source line without a key is named by its group and position, so its ID
    // follows the position rather than an object.
    if (!Place.Source)
        return IdOfKey("group\n" + Group.Key);
    const TLine& line = Group.Sources[*Place.Source];
    return IdOfKey(line.Key.empty()
                       ? "group\n" + Group.Key + "\nsource\n" + std::to_string(*Place.Source)
                       : "line\n" + line.Key);
}

// The line at Place in its group (const or not, as the group is).
template <class TGroupRef> auto& LineIn(TGroupRef& Group, const TPlace& Place) {
    // Both branches are lvalues of one type, so the result refers into the group and a write
    // through it changes the tree. Place must come from this same group, as the position is not
    // checked here.
    return Place.Source ? Group.Sources[*Place.Source] : Group.Own;
}

const TLine& LineAt(const TDevice& Device, const TPlace& Place) {
    return LineIn(Device.Groups[Place.Group], Place);
}

// The positions of the source lines that are the items of the group's
// choice; none without a choice.
std::vector<std::size_t> ItemsOf(const TGroup& Group) {
    std::vector<std::size_t> items;
    if (Group.Choice != TChoice::None)
        for (std::size_t s = 0; s < Group.Sources.size(); ++s)
            if (Group.Sources[s].InChoice)
                items.push_back(s);
    return items;
}

// A choice belongs to the group's own line, and a choice without items is not shown as a control.
bool HasChoice(const TGroup& Group, const TPlace& Place) {
    return !Place.Source && !ItemsOf(Group).empty();
}

// The controls of a line, in their order.
std::vector<TControlKind> ControlsOf(const TGroup& Group, const TPlace& Place) {
    // GetLineInfo reports the length of this list and GetLineControls demands exactly that count,
    // so both must get it from here.
    const TLine& line = LineIn(Group, Place);
    std::vector<TControlKind> kinds;
    if (!line.Volume.empty())
        kinds.push_back(TControlKind::Volume);
    if (line.Mute)
        kinds.push_back(TControlKind::Mute);
    if (HasChoice(Group, Place))
        kinds.push_back(TControlKind::Choice);
    return kinds;
}

// The open device of a handle.
std::optional<std::size_t> OpenDevice(HMIXEROBJ Object) {
    // The handle is just a number to look up and is not dereferenced, so a stale or foreign value
    // ends as no device.
    TRun& run = Run();
    const auto found = run.Handles.find(reinterpret_cast<std::uintptr_t>(Object));
    if (found == run.Handles.end())
        return std::nullopt;
    return found->second;
}

// Built at the first use of a device and kept until the indexes are cleared. Device must be a
// valid position in the present tree, and the returned reference must not be held across Open or
// Renew.
const TRun::TIndex& IndexOf(std::size_t Device) {
    TRun& run = Run();
    auto found = run.Indexes.find(Device);
    if (found != run.Indexes.end())
        return found->second;
    // The entry is made first and filled in place; map nodes do not move, so the reference stays
    // good when other devices are added.
    TRun::TIndex& index = run.Indexes[Device];
    const TDevice& device = run.Tree.Devices[Device];
    for (std::size_t g = 0; g < device.Groups.size(); ++g) {
        const TGroup& group = device.Groups[g];
        index.Places.emplace(LineIdOf(group, TPlace{g, std::nullopt}), TPlace{g, std::nullopt});
        // One entry per group, even for a group without sources, so that the outer vector can be
        // indexed by group position.
        index.SourceIds.emplace_back();
        for (std::size_t s = 0; s < group.Sources.size(); ++s) {
            const DWORD id = LineIdOf(group, TPlace{g, s});
            // emplace keeps the place already stored for an ID, so an object shown by several
            // source lines of a device is found at the first of them.
            index.Places.emplace(id, TPlace{g, s});
            index.SourceIds.back().push_back(id);
        }
        index.Items.push_back(ItemsOf(group));
        index.ItemIds.emplace_back();
        index.ItemNames.emplace_back();
        for (std::size_t s : index.Items.back()) {
            // Turns an item's position into its line ID: items {0, 2} with source IDs {7, 8, 9}
            // give {7, 9}.
            index.ItemIds.back().push_back(index.SourceIds.back()[s]);
            // The name goes through a real record field, so the string kept is what that field can
            // hold and GetControlDetails can copy it as it is.
            MIXERCONTROLDETAILS_LISTTEXTA text{};
            names::CopyName(text.szName,
                            names::NameOr(group.Sources[s].Name, group.Sources[s].Key));
            index.ItemNames.back().push_back(text.szName);
        }
    }
    return index;
}

const std::map<DWORD, TPlace>& PlacesOf(std::size_t Device) {
    return IndexOf(Device).Places;
}

// A control of an open device.
struct TControlRef {
    TPlace Place;
    TControlKind Kind = TControlKind::Volume;
};

std::optional<TControlRef> FindControl(std::size_t Device, DWORD ControlId) {
    const std::map<DWORD, TPlace>& places = PlacesOf(Device);
    const auto found = places.find(ControlId / ControlsPerLine);
    if (found == places.end())
        return std::nullopt;
    const TGroup& group = Run().Tree.Devices[Device].Groups[found->second.Group];
    for (TControlKind kind : ControlsOf(group, found->second))
        if (ControlIdOf(found->first, kind) == ControlId)
            return TControlRef{found->second, kind};
    return std::nullopt;
}

// The open device and the control a details request names; else the error
// the request gets.
MMRESULT FindDetailsTarget(HMIXEROBJ Object, const MIXERCONTROLDETAILS* Request,
                           std::optional<std::size_t>& Device,
                           std::optional<TControlRef>& Control) {
    // The handle is judged before the request is read, so a bad handle wins over a null request.
    // On MMSYSERR_NOERROR both Device and Control are set, and callers dereference them without a
    // further test.
    Device = OpenDevice(Object);
    if (!Device)
        return MMSYSERR_INVALHANDLE;
    if (Request == nullptr)
        return MMSYSERR_INVALPARAM;
    Control = FindControl(*Device, Request->dwControlID);
    return Control ? MMSYSERR_NOERROR : MIXERR_INVALCONTROL;
}

// Whether the sound system lets the control change: a choice while any of
// its items can be chosen.
bool Writable(const TGroup& Group, const TPlace& Place, TControlKind Kind) {
    const TLine& line = LineIn(Group, Place);
    switch (Kind) {
    case TControlKind::Volume:
        return line.VolumeWritable;
    case TControlKind::Mute:
        return line.MuteWritable;
    case TControlKind::Choice:
        // Place does not matter for a choice: the flags sit on the items, and WriteChoice still
        // tests the items it would change.
        for (std::size_t s : ItemsOf(Group))
            if (Group.Sources[s].ChoiceWritable)
                return true;
        return false;
    }
    return false;
}

void FillControl(const TGroup& Group, const TPlace& Place, DWORD LineId, TControlKind Kind,
                 MIXERCONTROLA& To) {
    // Clearing the record sets the minimum to 0 and leaves no old bytes of the caller's in the
    // fields not filled below.
    To = MIXERCONTROLA{};
    To.cbStruct = sizeof(MIXERCONTROLA);
    To.dwControlID = ControlIdOf(LineId, Kind);
    To.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
    // A control shown but not to be changed is disabled.
    if (!Writable(Group, Place, Kind))
        To.fdwControl |= MIXERCONTROL_CONTROLF_DISABLED;
    const char* name = "";
    switch (Kind) {
    case TControlKind::Volume:
        To.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        name = "Volume";
        // dwReserved[1] shares its storage in the Bounds union with the maximum, dwReserved[0]
        // with the minimum.
        To.Bounds.dwReserved[1] = FullScale;
        // The range 0 to FullScale includes both ends, hence one step more than FullScale.
        To.Metrics.cSteps = FullScale + 1;
        break;
    case TControlKind::Mute:
        To.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
        name = "Mute";
        To.Bounds.dwReserved[1] = 1;
        break;
    case TControlKind::Choice:
        To.dwControlType = Group.Choice == TChoice::Many ? MIXERCONTROL_CONTROLTYPE_MIXER
                                                         : MIXERCONTROL_CONTROLTYPE_MUX;
        To.fdwControl |= MIXERCONTROL_CONTROLF_MULTIPLE;
        To.cMultipleItems = static_cast<DWORD>(ItemsOf(Group).size());
        name = Group.Choice == TChoice::Many ? "Mixer" : "Select";
        // Items count from 0, so three items give a maximum of 2. The count is at least 1, because
        // ControlsOf lists a choice only when it has items; the subtraction cannot wrap.
        To.Bounds.dwReserved[1] = To.cMultipleItems - 1;
        break;
    }
    names::CopyName(To.szShortName, name);
    names::CopyName(To.szName, name);
}

// A request's shape for a control: uniform, so one channel (a request for
// more gets the same value in each), and as many items as the control has.
bool ShapeFits(const TGroup& Group, TControlKind Kind, const MIXERCONTROLDETAILS& Request,
               std::size_t EntrySize) {
    // Volume and mute are not lists, so their requests must give 0 items, not 1.
    const DWORD items =
        Kind == TControlKind::Choice ? static_cast<DWORD>(ItemsOf(Group).size()) : 0;
    // The size of the array behind paDetails cannot be seen here. The caller must provide
    // cChannels entries for volume or mute, and cChannels times the item count for a choice: 2
    // channels of 3 items need 6.
    return Request.cbStruct == sizeof(MIXERCONTROLDETAILS) && Request.cChannels >= 1 &&
           Request.cMultipleItems == items && Request.cbDetails == EntrySize &&
           Request.paDetails != nullptr;
}

// Every line of the tree that shows the object Key.
template <class TVisit> void ForEachLineOf(const std::string& Key, TVisit Visit) {
    // Lines without a key have no known object in common; matching them on the empty key would
    // patch unrelated lines together.
    if (Key.empty())
        return;
    // One object can be a group's own line and a source line in several places, so the search does
    // not stop at the first match.
    for (TDevice& device : Run().Tree.Devices)
        for (TGroup& group : device.Groups) {
            if (group.Own.Key == Key)
                Visit(group.Own);
            for (TLine& source : group.Sources)
                if (source.Key == Key)
                    Visit(source);
        }
}

// After a confirmed write, every channel holds what was written.
void HoldChoice(TLine& Line, bool Chosen) {
    Line.Known = true;
    Line.Chosen = Chosen;
    // Keeps the number of channels and changes their values: {true, false} becomes {true, true}
    // when Chosen is true.
    Line.ChannelChosen.assign(Line.ChannelChosen.size(), Chosen);
}

// After a confirmed choice: the items of every group showing the same
// choice, and the own line of a group that is its choice.
void PatchChoice(const TGroup& Chosen, const std::string& ItemKey, bool On) {
    // The line the own line becomes: the chosen object as another line of
    // the tree shows it, with its mute where one has it.
    std::optional<TLine> object;
    ForEachLineOf(ItemKey, [&](TLine& line) {
        // The first match is kept until one with a mute turns up, which replaces a match without;
        // after that no later line does. It is a copy, so the patch below cannot alter it.
        if (!object || (!object->Mute && line.Mute))
            object = line;
    });
    for (TDevice& device : Run().Tree.Devices)
        for (TGroup& group : device.Groups) {
            // The same group can appear under more than one device, so matching goes by key and
            // kind of choice rather than by address.
            if (group.Key != Chosen.Key || group.Choice != Chosen.Choice)
                continue;
            for (TLine& source : group.Sources)
                if (source.Key == ItemKey)
                    HoldChoice(source, On);
                else if (group.Choice == TChoice::One && On)
                    HoldChoice(source, false);
            if (group.OwnIsChoice && On && object) {
                const std::string name = group.Own.Name;
                // The own line takes over the object's key, volume and mute, so later writes to it
                // reach the newly chosen object. Its line ID stays the same, since LineIdOf builds
                // it from the group's key.
                group.Own = *object;
                // The group goes on showing its own name, and its own line is not an item, so a
                // Chosen state copied from one must be cleared.
                group.Own.Name = name;
                group.Own.Chosen = false;
            }
        }
}

MMRESULT Outcome(const TResult& Result) {
    if (Result.Done)
        return MMSYSERR_NOERROR;
    // The text goes out through Tell because the caller's return code can say no more than that
    // the write failed.
    Tell(Result.Problem);
    return MMSYSERR_ERROR;
}

// The key scripts see of an object of the tree.
std::string ShownKey(const std::string& Key, const std::string& StableKey) {
    return StableKey.empty() ? Key : StableKey;
}

MMRESULT WriteLevel(TLine& Line, DWORD Value) {
    // Above 100% only at or below what the line holds: a line the sound
    // system has above 100% may be kept there or turned down.
    if (Value > FullScale) {
        const std::uint32_t loudest = Loudest(Line.Volume);
        if (Value == loudest)
            return MMSYSERR_NOERROR;
        if (Value > loudest)
            return MMSYSERR_INVALPARAM;
    }
    if (Run().Source->HoldsLevel(Line, Value))
        return MMSYSERR_NOERROR;
    const TResult result = Run().Source->SetLevel(Line, Value);
    if (result.Done) {
        const std::string key = Line.Key;
        // The levels the source landed on where it says them: a new look
        // would read those.
        ForEachLineOf(key, [&](TLine& line) {
            line.Volume = result.Levels.empty() ? ScaledTo(line.Volume, Value) : result.Levels;
        });
        if (!result.Levels.empty())
            mixerservice::SetLandedLevel(Loudest(result.Levels));
    }
    return Outcome(result);
}

MMRESULT WriteMute(TLine& Line, bool Muted) {
    if (HoldsMute(Line, Muted))
        return MMSYSERR_NOERROR;
    const TResult result = Run().Source->SetMute(Line, Muted);
    if (result.Done) {
        const std::string key = Line.Key;
        ForEachLineOf(key, [&](TLine& line) {
            // A line without a mute keeps none; giving it one would add a control and change the
            // count GetLineInfo reports.
            if (line.Mute) {
                line.Mute = Muted;
                line.ChannelMuted.assign(line.ChannelMuted.size(), Muted);
            }
        });
    }
    return Outcome(result);
}

// Values must hold one entry per item in the order of ItemsOf, which ShapeFits has checked by
// count. The changes are worked out first and then made one by one.
MMRESULT WriteChoice(const TGroup& Group, const MIXERCONTROLDETAILS_UNSIGNED* Values) {
    const std::vector<std::size_t> items = ItemsOf(Group);
    // Item positions in the list whose state changes.
    std::vector<std::size_t> changes;
    if (Group.Choice == TChoice::One) {
        // A single-select list: the first item set is the choice.
        std::optional<std::size_t> chosen;
        // Values {0, 1, 1} choose item 1; the later set item is ignored.
        for (std::size_t i = 0; i < items.size() && !chosen; ++i)
            if (Values[i].dwValue != 0)
                chosen = i;
        // A single-select choice cannot be emptied, so a request with no item set is refused.
        if (!chosen)
            return MMSYSERR_INVALPARAM;
        if (!HoldsChoice(Group.Sources[items[*chosen]], true))
            changes.push_back(*chosen);
    } else {
        // With {1, 0, 1} held and {1, 1, 0} asked, items 1 and 2 are written and item 0 is left
        // alone.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!HoldsChoice(Group.Sources[items[i]], Values[i].dwValue != 0))
                changes.push_back(i);
    }
    // Tested for the whole set before the first write, so an item that cannot be changed refuses
    // the request while nothing has been altered.
    for (std::size_t i : changes)
        if (!Group.Sources[items[i]].ChoiceWritable)
            return MMSYSERR_NOTSUPPORTED;
    for (std::size_t i : changes) {
        // Copies: the patch rewrites the group.
        const TGroup group = Group;
        const TLine item = group.Sources[items[i]];
        const bool on = Values[i].dwValue != 0;
        const TResult result = Run().Source->Choose(group, item, on);
        // Stops at the first failure. Items written before it stay changed, and the tree already
        // shows them.
        if (!result.Done)
            return Outcome(result);
        // The patch changes line contents but not the number or order of source lines, so the
        // positions in items stay good for the next round.
        PatchChoice(group, item.Key, on);
    }
    return MMSYSERR_NOERROR;
}

} // namespace

void Serve(std::unique_ptr<TSource> Source, mixerservice::Reach Reads) {
    // The old run ends, and its source is released, before the new source is installed. No look is
    // made until a query needs the tree.
    Stop();
    Run().Source = std::move(Source);
    Run().Whole = Reads == mixerservice::Reach::EveryDevice;
}

void Stop() {
    // The source last: the tree may hold nothing of it, but the source may
    // hold the sound system's objects until it goes.
    TRun& run = Run();
    std::unique_ptr<TSource> source = std::move(run.Source);
    // IDs and handle numbers start again at 1, so those of the ended run must not be carried into
    // the next.
    run = TRun{};
    source.reset();
}

bool Follow(HWND Window) {
    TRun& run = Run();
    if (run.Source == nullptr)
        return false;
    // The callback captures the window handle by value and touches nothing of the run. A
    // notification therefore does not refresh the tree; reads give the old state until Renew is
    // called.
    return run.Source->Follow([Window](TChange Change) {
        mixerservice::PostChangeNotification(
            Window, Change == TChange::State ? MM_MIXM_CONTROL_CHANGE : MM_MIXM_LINE_CHANGE,
            nullptr, 0);
    });
}

// Throws away the tree but keeps the source, the reach, the line IDs and the handle counter. A
// line with the same key has the same ID after the next look.
void Renew() {
    TRun& run = Run();
    run.Looked = false;
    run.Tree = TTree{};
    run.Indexes.clear();
    // Handles store device positions, which may mean other devices in the next tree. Clients must
    // open again, and their old handles fail as invalid.
    run.Handles.clear();
    if (run.Source != nullptr)
        run.Source->Renew();
}

UINT GetNumDevs() {
    return static_cast<UINT>(Looked().Devices.size());
}

MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR, DWORD_PTR, DWORD) {
    if (phmx == nullptr)
        return MMSYSERR_INVALPARAM;
    TTree& tree = Looked();
    // This also guards the use of run.Source below: without a source the tree has no devices, and
    // the call ends here.
    if (uMxId >= tree.Devices.size())
        return MMSYSERR_BADDEVICEID;
    TRun& run = Run();
    // Once: after it every device counts as complete, filled or not.
    if (!tree.Devices[uMxId].Complete) {
        std::string problem;
        if (!run.Source->Complete(tree, problem))
            mixerservice::TellCutShort(problem);
        // Marked even after a failure, so later opens do not repeat the attempt; a tree looked at
        // afresh after Renew may be completed again.
        for (TDevice& device : tree.Devices)
            device.Complete = true;
        // Completing may have changed groups and lines, so indexes built from the earlier tree are
        // dropped and rebuilt when needed.
        run.Indexes.clear();
    }
    // Numbers are not reused within a run. Opening one device twice gives two handles, and closing
    // one leaves the other open.
    const std::uintptr_t handle = ++run.LastHandle;
    run.Handles[handle] = uMxId;
    *phmx = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Close(HMIXER hmx) {
    // erase returns how many entries it removed, so closing a handle a second time gives
    // MMSYSERR_INVALHANDLE.
    return Run().Handles.erase(reinterpret_cast<std::uintptr_t>(hmx)) == 1 ? MMSYSERR_NOERROR
                                                                           : MMSYSERR_INVALHANDLE;
}

MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    // A larger buffer is accepted, but just the MIXERCAPSA part is written.
    if (pmxcaps == nullptr || cbmxcaps < sizeof(MIXERCAPSA))
        return MMSYSERR_INVALPARAM;
    const TTree& tree = Looked();
    if (uMxId >= tree.Devices.size())
        return MMSYSERR_BADDEVICEID;
    *pmxcaps = MIXERCAPSA{};
    names::CopyName(pmxcaps->szPname,
                    names::NameOr(tree.Devices[uMxId].Name, tree.Devices[uMxId].Key));
    pmxcaps->cDestinations = static_cast<DWORD>(tree.Devices[uMxId].Groups.size());
    return MMSYSERR_NOERROR;
}

MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    const std::optional<std::size_t> open = OpenDevice(hmxobj);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    if (pmxl == nullptr || pmxl->cbStruct != sizeof(MIXERLINEA))
        return MMSYSERR_INVALPARAM;
    if (fdwInfo != MIXER_GETLINEINFOF_DESTINATION && fdwInfo != MIXER_GETLINEINFOF_SOURCE)
        return MMSYSERR_INVALFLAG;
    const TDevice& device = Run().Tree.Devices[*open];
    const bool isSource = fdwInfo == MIXER_GETLINEINFOF_SOURCE;
    // The record is both input and output, so the positions are read out before it is cleared
    // below.
    const DWORD destination = pmxl->dwDestination;
    const DWORD source = isSource ? pmxl->dwSource : 0;
    // The destination is tested first; the source test indexes Groups with it and relies on the
    // short circuit.
    if (destination >= device.Groups.size() ||
        (isSource && source >= device.Groups[destination].Sources.size()))
        return MIXERR_INVALLINE;
    const TGroup& group = device.Groups[destination];
    const TPlace place{destination, isSource ? std::optional<std::size_t>(source) : std::nullopt};
    const TLine& line = LineAt(device, place);

    MIXERLINEA& record = *pmxl;
    record = MIXERLINEA{};
    record.cbStruct = sizeof(MIXERLINEA);
    record.dwDestination = destination;
    record.dwSource = source;
    // Both ways give the number the device's index holds, since IdOfKey returns the same ID for
    // the same key.
    record.dwLineID =
        isSource ? IndexOf(*open).SourceIds[destination][source] : LineIdOf(group, place);
    // A line without volume still reports one channel, matching the uniform controls, which need
    // at least one.
    record.cChannels = line.Volume.empty() ? 1 : static_cast<DWORD>(line.Volume.size());
    record.cConnections = isSource ? 0 : static_cast<DWORD>(group.Sources.size());
    record.cControls = static_cast<DWORD>(ControlsOf(group, place).size());
    const std::string_view name = names::NameOr(line.Name, line.Key);
    names::CopyName(record.szShortName, name);
    names::CopyName(record.szName, name);
    names::CopyName(record.Target.szPname, names::NameOr(device.Name, device.Key));
    return MMSYSERR_NOERROR;
}

MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    const std::optional<std::size_t> open = OpenDevice(hmxobj);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    if (pmxlc == nullptr)
        return MMSYSERR_INVALPARAM;
    if (fdwControls != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALFLAG;
    // cbmxctrl is the size of one array entry; it must match exactly because the entries are
    // written by plain indexing.
    if (pmxlc->cbStruct != sizeof(MIXERLINECONTROLSA) || pmxlc->cbmxctrl != sizeof(MIXERCONTROLA))
        return MMSYSERR_INVALPARAM;
    const std::map<DWORD, TPlace>& places = PlacesOf(*open);
    const auto found = places.find(pmxlc->dwLineID);
    if (found == places.end())
        return MIXERR_INVALLINE;
    const TGroup& group = Run().Tree.Devices[*open].Groups[found->second.Group];
    const std::vector<TControlKind> kinds = ControlsOf(group, found->second);
    // The count must be the cControls that GetLineInfo gave, neither more nor less. A line without
    // controls succeeds with a count of 0 and a null array.
    if (pmxlc->cControls != kinds.size() || (!kinds.empty() && pmxlc->pamxctrl == nullptr))
        return MMSYSERR_INVALPARAM;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        FillControl(group, found->second, found->first, kinds[i], pmxlc->pamxctrl[i]);
    return MMSYSERR_NOERROR;
}

MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    std::optional<std::size_t> open;
    std::optional<TControlRef> control;
    // MMSYSERR_NOERROR is 0, so a true condition means an error to pass on.
    if (const MMRESULT missing = FindDetailsTarget(hmxobj, pmxcd, open, control))
        return missing;
    const TDevice& device = Run().Tree.Devices[*open];
    const TGroup& group = device.Groups[control->Place.Group];
    const TLine& line = LineAt(device, control->Place);

    if (fdwDetails == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        if (control->Kind != TControlKind::Choice ||
            !ShapeFits(group, control->Kind, *pmxcd, sizeof(MIXERCONTROLDETAILS_LISTTEXTA)))
            return MMSYSERR_INVALPARAM;
        auto* texts = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(pmxcd->paDetails);
        const TRun::TIndex& index = IndexOf(*open);
        const std::vector<DWORD>& ids = index.ItemIds[control->Place.Group];
        const std::vector<std::string>& names = index.ItemNames[control->Place.Group];
        for (DWORD c = 0; c < pmxcd->cChannels; ++c)
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Entries run item by item within a channel, then on to the next channel: with 3
                // items, channel 1's item 2 is at 1 * 3 + 2 = 5.
                MIXERCONTROLDETAILS_LISTTEXTA& text = texts[c * ids.size() + i];
                text = MIXERCONTROLDETAILS_LISTTEXTA{};
                // The line ID lets a client match the item to the source line that GetLineInfo
                // describes.
                text.dwParam1 = ids[i];
                // The copied length leaves out the terminator, which the clearing just above
                // supplies.
                std::memcpy(text.szName, names[i].data(), names[i].size());
            }
        return MMSYSERR_NOERROR;
    }
    if (fdwDetails != MIXER_GETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    if (!ShapeFits(group, control->Kind, *pmxcd, sizeof(MIXERCONTROLDETAILS_UNSIGNED)))
        return MMSYSERR_INVALPARAM;
    std::vector<DWORD> items;
    switch (control->Kind) {
    case TControlKind::Volume:
        // The channels are reduced to one value, the same one WriteLevel compares a request above
        // FullScale with.
        items.push_back(Loudest(line.Volume));
        break;
    case TControlKind::Mute:
        // FindControl offers Mute just for a line that has one, so the false fallback merely
        // covers the optional.
        items.push_back(line.Mute.value_or(false) ? 1 : 0);
        break;
    case TControlKind::Choice:
        for (std::size_t s : IndexOf(*open).Items[control->Place.Group])
            items.push_back(group.Sources[s].Chosen ? 1 : 0);
        break;
    }
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(pmxcd->paDetails);
    // Controls are uniform, so the same values are repeated for each channel asked for.
    for (DWORD c = 0; c < pmxcd->cChannels; ++c)
        for (std::size_t i = 0; i < items.size(); ++i)
            values[c * items.size() + i].dwValue = items[i];
    return MMSYSERR_NOERROR;
}

MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    std::optional<std::size_t> open;
    std::optional<TControlRef> control;
    if (const MMRESULT missing = FindDetailsTarget(hmxobj, pmxcd, open, control))
        return missing;
    if (fdwDetails != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    TDevice& device = Run().Tree.Devices[*open];
    TGroup& group = device.Groups[control->Place.Group];
    if (!ShapeFits(group, control->Kind, *pmxcd, sizeof(MIXERCONTROLDETAILS_UNSIGNED)))
        return MMSYSERR_INVALPARAM;
    // A uniform control takes the first channel's values.
    const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(pmxcd->paDetails);
    // A reference into the tree, not a copy, so that the write functions work on the line the tree
    // holds.
    TLine& line = LineIn(group, control->Place);
    // Nothing to ask of the sound system: it does not let the control change.
    if (!Writable(group, control->Place, control->Kind))
        return MMSYSERR_NOTSUPPORTED;
    switch (control->Kind) {
    case TControlKind::Volume:
        // Further channels in the request are not read: values {300, 500} for two channels ask for
        // 300.
        return WriteLevel(line, values[0].dwValue);
    case TControlKind::Mute:
        // A value other than 0 counts as muted, not just 1.
        return WriteMute(line, values[0].dwValue != 0);
    case TControlKind::Choice:
        return WriteChoice(group, values);
    }
    return MMSYSERR_ERROR;
}

// Takes a device position as GetDevCaps does, so no handle is needed, and it may cause the look.
bool DescribeDevice(UINT uMxId, MixerDescription& Description) {
    const TTree& tree = Looked();
    if (uMxId >= tree.Devices.size())
        return false;
    const TDevice& device = tree.Devices[uMxId];
    // The name is given as the tree has it, even if empty; unlike GetDevCaps, the key is not put
    // in its place.
    Description = {ShownKey(device.Key, device.StableKey), device.Name};
    return true;
}

bool DescribeLine(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole Role,
                  MixerDescription& Description) {
    const std::optional<std::size_t> open = OpenDevice(hmxobj);
    if (!open)
        return false;
    const std::map<DWORD, TPlace>& places = PlacesOf(*open);
    const auto found = places.find(dwLineID);
    if (found == places.end())
        return false;
    const TDevice& device = Run().Tree.Devices[*open];
    const TGroup& group = device.Groups[found->second.Group];
    const TLine& line = LineAt(device, found->second);
    // A group's own line can be described as the group or as the object it shows, and Role picks
    // which key is given. A source line gives its own key whatever the role.
    if (Role == MixerLineRole::Group && !found->second.Source)
        Description = {ShownKey(group.Key, group.StableKey), line.Name};
    else
        Description = {ShownKey(line.Key, line.StableKey), line.Name};
    // The own line is not an item of a choice, so it is reported as choosable without looking at a
    // flag.
    Description.ItemChoosable = !found->second.Source || line.ChoiceWritable;
    Description.StateKnown = line.Known;
    return true;
}

} // namespace tree
