/*
 * Reads and changes the volume and mute of a Windows mixer's lines. Opening a device builds a tree
 * of its destinations, the source lines that feed them and the controls of both; the tree's
 * constructors query the service through the owner's open handle, so the handle and the device's
 * capabilities must be in place first. Reading and writing a line both look it up in that tree by
 * position, then go through its controls, and a source without a usable mute is switched through a
 * list control of its destination. Switching or closing the device deletes the whole tree, and
 * with it every pointer taken from it. Change notices from the service come back as messages to a
 * window the mixer owns.
 */
#include "AMixer.h"

#include "platform/MixerService.h"

#include <cstdint>
#include <vector>

namespace {

// Beyond this many entries a details request is taken as failed rather than
// allocated: no real control comes near it.
constexpr std::uint64_t MaxDetailEntries = std::uint64_t{1} << 20;

bool HasFlag(const MIXERCONTROLA& Control, DWORD Flag) {
    return (Control.fdwControl & Flag) != 0;
}

// The class bits are common to single-select and multiple-select lists, multiplexers and mixers,
// so this accepts all four.
bool IsListClass(const MIXERCONTROLA& Control) {
    return (Control.dwControlType & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_LIST;
}

// A single-select list (such as a multiplexer) holds one selected item; a
// multiple-select list (such as a mixer) any number.
bool IsSingleSelect(const MIXERCONTROLA& Control) {
    // Subclass bits have a meaning only within their class, and the value for a single-select list
    // is zero, which a fader has as well. Call this after IsListClass has said yes.
    return (Control.dwControlType & MIXERCONTROL_CT_SUBCLASS_MASK) ==
           MIXERCONTROL_CT_SC_LIST_SINGLE;
}

// The channel count of a request: one for a uniform control, else the line's.
DWORD ChannelsOf(const MIXERCONTROLA& Control, const MIXERLINEA& Line) {
    // A uniform control holds one value for the whole line: on a stereo line it gives 1, where an
    // ordinary control gives 2.
    return HasFlag(Control, MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : Line.cChannels;
}

// The service expects an item count of 0 for a control without the MULTIPLE flag, whatever
// cMultipleItems holds.
DWORD ItemsOf(const MIXERCONTROLA& Control) {
    return HasFlag(Control, MIXERCONTROL_CONTROLF_MULTIPLE) ? Control.cMultipleItems : 0;
}

// One details request of a control: the request record and a buffer sized
// to it, channels × items entries (items 0 counts as one).
template <class TEntry> class TDetails {
public:
    TDetails(const MIXERCONTROLA& Control, DWORD Channels, DWORD Items) {
        // Multiplied in 64 bits: 65536 channels by 65536 items would wrap to 0 in a DWORD and pass
        // the limit below with an empty buffer. An ordinary list of 2 channels and 8 items gives
        // 16 entries.
        std::uint64_t entries = std::uint64_t{Channels} * (Items == 0 ? 1 : Items);
        Fits = entries <= MaxDetailEntries;
        // An oversized request keeps an empty buffer, and Get and Set then answer without calling
        // the service. Zero channels also leave the buffer empty but count as fitting, so callers
        // must check the channels before they touch Entries[0].
        if (Fits)
            Entries.resize(static_cast<std::size_t>(entries));
        Request.cbStruct = sizeof(MIXERCONTROLDETAILS);
        Request.dwControlID = Control.dwControlID;
        Request.cChannels = Channels;
        Request.cMultipleItems = Items;
        Request.cbDetails = sizeof(TEntry);
        // The request points into the vector's storage. Entries must not be resized after this,
        // and a copy of the object would still point at the first one's buffer.
        Request.paDetails = Entries.data();
    }

    // Flags chooses what is read, and it has to suit TEntry: values for TValues, item texts for
    // TTexts.
    bool Get(HMIXEROBJ Mixer, DWORD Flags) {
        return Fits && mixerGetControlDetailsA(Mixer, &Request, Flags) == MMSYSERR_NOERROR;
    }
    // The service's answer to the write; an error when the request does not
    // fit.
    MMRESULT Set(HMIXEROBJ Mixer) {
        return Fits ? mixerSetControlDetails(Mixer, &Request, MIXER_SETCONTROLDETAILSF_VALUE)
                    : MMSYSERR_INVALPARAM;
    }

    MIXERCONTROLDETAILS Request{};
    std::vector<TEntry> Entries;
    bool Fits = false;
};

using TValues = TDetails<MIXERCONTROLDETAILS_UNSIGNED>;

// A write's outcome: a control the service does not let change was not
// asked to change (it answers so without trying); any other answer was a
// request, accepted or not.
void Record(MMRESULT Result, bool& Written, bool& Accepted) {
    // No error gives written and accepted; MMSYSERR_NOTSUPPORTED gives neither; another error,
    // such as MMSYSERR_INVALPARAM, gives written but not accepted.
    Written = Result != MMSYSERR_NOTSUPPORTED;
    Accepted = Result == MMSYSERR_NOERROR;
}
using TTexts = TDetails<MIXERCONTROLDETAILS_LISTTEXTA>;

// The entry of a list control that stands for the line: the search starts at
// the last channel of the first item and steps by the channel count while
// below the item count. Without channels nothing can match.
bool FindListItem(const TTexts& Texts, DWORD Channels, DWORD Items, DWORD LineID,
                  std::size_t& Index) {
    if (Channels == 0)
        return false;
    for (std::uint64_t j = Channels - 1; j < Items; j += Channels) {
        // The item count comes from the control and the buffer from the request, so the index is
        // held against the buffer before it is used.
        if (j < Texts.Entries.size() &&
            Texts.Entries[static_cast<std::size_t>(j)].dwParam1 == LineID) {
            Index = static_cast<std::size_t>(j);
            return true;
        }
    }
    return false;
}

// Reads a list control's values and item texts and finds the line's entry in
// it; false when a read fails or the list does not hold the line.
bool FindInList(HMIXEROBJ Mixer, const MIXERCONTROLA& Control, const MIXERLINEA& Destination,
                DWORD LineID, TValues& Values, std::size_t& Index) {
    // Values must have been built with these same two counts. Both buffers then have the same
    // layout, and an Index found among the texts is valid in Values.Entries too.
    DWORD channels = ChannelsOf(Control, Destination);
    DWORD items = ItemsOf(Control);
    // The values are read even though the search needs just the texts: the callers report the
    // found entry, or change it and write the whole list back.
    if (!Values.Get(Mixer, MIXER_GETCONTROLDETAILSF_VALUE))
        return false;
    TTexts texts(Control, channels, items);
    if (!texts.Get(Mixer, MIXER_GETCONTROLDETAILSF_LISTTEXT))
        return false;
    return FindListItem(texts, channels, items, LineID, Index);
}

// Lets the component be created by its class name and its MixerId be set as a property; setting it
// goes through ChangeMixerId, with that method's range check and reopening.
const TComponentClass AudioMixerClass{
    "TAudioMixer",
    [](TComponent* AOwner) -> TComponent* { return new TAudioMixer(AOwner); },
    {{"MixerId", [](TComponent* Component, int Value) {
          static_cast<TAudioMixer*>(Component)->ChangeMixerId(Value);
      }}}};

// The comma expression runs the registration as part of static initialisation. It must stay below
// AudioMixerClass, because objects in one source file are constructed in the order of their
// definitions.
const bool AudioMixerRegistered = (RegisterClass(AudioMixerClass), true);

} // namespace

// ---------------------------------------------------------------------------
// TPointerList

TPointerList::TPointerList() : List(new TList()) {}

// Clear comes first because it hands the items to OnFreeItem; deleting the TList alone would not
// do that.
TPointerList::~TPointerList() {
    Clear();
    delete List;
}

void TPointerList::Add(void* Item) {
    List->Add(Item);
}

void* TPointerList::Get(int Index) const {
    // An index past the end gives null, which the lookups further down take as "no such line" or
    // "no such control".
    if (Index >= Count())
        return nullptr;
    return List->Get(Index);
}

// The list owns its items only if OnFreeItem is set. Without it just the pointers are dropped,
// which TMixerControls relies on because its items lie inside one array.
void TPointerList::Clear() {
    const int count = Count();
    for (int i = 0; i < count; ++i)
        if (OnFreeItem)
            OnFreeItem(List->Get(i));
    List->Clear();
}

int TPointerList::Count() const {
    return List->Count();
}

// ---------------------------------------------------------------------------
// The catalogue

TMixerControls::TMixerControls(TAudioMixer* Mixer, const MIXERLINEA& Line)
    : Items(new TPointerList()) {
    if (Line.cControls > 0)
        ControlBlock = new MIXERCONTROLA[Line.cControls]{};
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof(MIXERLINECONTROLSA);
    request.dwLineID = Line.dwLineID;
    request.cControls = Line.cControls;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    request.pamxctrl = ControlBlock;
    // When the query fails the list stays empty, so the line counts as having no controls; the
    // block is still freed by the destructor.
    if (mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(Mixer->MixerHandle), &request,
                              MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
        return;
    // The items are addresses within ControlBlock, not allocations of their own, so they must not
    // be deleted one by one.
    for (DWORD i = 0; i < Line.cControls; ++i)
        Items->Add(&ControlBlock[i]);
}

TMixerControls::~TMixerControls() {
    delete Items;
    delete[] ControlBlock;
}

int TMixerControls::Count() const {
    return Items->Count();
}

MIXERCONTROLA* TMixerControls::GetControl(int Index) const {
    return static_cast<MIXERCONTROLA*>(Items->Get(Index));
}

// Controls is built from the member Data, not from the parameter, and members are initialised in
// the order the class declares them: Data has to be declared before Controls.
TMixerConnection::TMixerConnection(TAudioMixer* Mixer, const MIXERLINEA& Line)
    : Mixer(Mixer), Data(Line), Controls(new TMixerControls(Mixer, Data)) {}

TMixerConnection::~TMixerConnection() {
    delete Controls;
}

TMixerConnections::TMixerConnections(TAudioMixer* AMixer, const MIXERLINEA& Destination)
    : Mixer(AMixer), Items(new TPointerList()) {
    // Set before the first Add, so that each connection in the list is freed with it. The callback
    // holds this object's address, which is still good when the destructor deletes Items.
    Items->OnFreeItem = [this](void* Item) { FreeItem(Item); };
    MIXERLINEA line{};
    line.cbStruct = sizeof(MIXERLINEA);
    line.dwDestination = Destination.dwDestination;
    // A source whose query fails is left out, so a connection's index is its position among those
    // that answered, not its dwSource. With sources 0, 1 and 2, and 1 failing, index 1 is source
    // 2.
    for (DWORD s = 0; s < Destination.cConnections; ++s) {
        line.dwSource = s;
        if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(Mixer->MixerHandle), &line,
                              MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR)
            Items->Add(new TMixerConnection(Mixer, line));
    }
}

TMixerConnections::~TMixerConnections() {
    delete Items;
}

int TMixerConnections::Count() const {
    return Items->Count();
}

TMixerConnection* TMixerConnections::GetConnection(int Index) const {
    return static_cast<TMixerConnection*>(Items->Get(Index));
}

// The list holds untyped pointers; the cast back is what makes the connection's destructor run and
// free its controls.
void TMixerConnections::FreeItem(void* Item) {
    delete static_cast<TMixerConnection*>(Item);
}

TMixerDestination::TMixerDestination(TAudioMixer* Mixer, const MIXERLINEA& Line)
    : Mixer(Mixer), Data(Line) {
    Connections = new TMixerConnections(Mixer, Data);
    Controls = new TMixerControls(Mixer, Data);
}

TMixerDestination::~TMixerDestination() {
    delete Controls;
    delete Connections;
}

// Without a mixer the list is simply empty. That stands for "no device open": lookups find no
// line, and nobody has to handle a missing tree.
TMixerDestinations::TMixerDestinations(TAudioMixer* Mixer) : Items(new TPointerList()) {
    Items->OnFreeItem = [this](void* Item) { FreeItem(Item); };
    if (Mixer == nullptr)
        return;
    // The count comes from MixerCaps, which ChangeMixerId fills just before it builds this list.
    // As with connections, a destination that does not answer is skipped and those after it move
    // up.
    for (DWORD d = 0; d < Mixer->MixerCaps.cDestinations; ++d) {
        MIXERLINEA line{};
        line.cbStruct = sizeof(MIXERLINEA);
        line.dwDestination = d;
        if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(Mixer->MixerHandle), &line,
                              MIXER_GETLINEINFOF_DESTINATION) == MMSYSERR_NOERROR)
            Items->Add(new TMixerDestination(Mixer, line));
    }
}

TMixerDestinations::~TMixerDestinations() {
    delete Items;
}

int TMixerDestinations::Count() const {
    return Items->Count();
}

TMixerDestination* TMixerDestinations::GetDestination(int Index) const {
    return static_cast<TMixerDestination*>(Items->Get(Index));
}

void TMixerDestinations::FreeItem(void* Item) {
    delete static_cast<TMixerDestination*>(Item);
}

// ---------------------------------------------------------------------------
// TAudioMixer

TAudioMixer::TAudioMixer(TComponent* AOwner) : TComponent(AOwner) {
    // The window has to exist before ChangeMixerId, which passes it to mixerOpen as the receiver
    // of change notices.
    CallbackWnd = AllocateHWnd([this](TMessage& Message) { CallbackProc(Message); });
    MixerCount = static_cast<int>(mixerGetNumDevs());
    // -1 means that no device is open. It is set before ChangeMixerId because CloseMixer, called
    // from there, would otherwise close a handle that was never opened.
    FMixerId = -1;
    if (MixerCount == 0)
        Destinations = new TMixerDestinations();
    else
        ChangeMixerId(0);
}

bool TAudioMixer::FollowChanges() {
    return CallbackWnd != nullptr && mixerservice::FollowChanges(CallbackWnd);
}

// Closes the device before the service is renewed, then counts the devices afresh. It goes back to
// device 0, whichever was open before, and pointers into the old tree are no longer valid.
void TAudioMixer::RenewDevices() {
    CloseMixer();
    mixerservice::Renew();
    MixerCount = static_cast<int>(mixerGetNumDevs());
    if (MixerCount == 0)
        Destinations = new TMixerDestinations();
    else
        ChangeMixerId(0);
}

// The mixer is closed before its window goes, since the open handle still names that window for
// its notices.
TAudioMixer::~TAudioMixer() {
    CloseMixer();
    if (CallbackWnd != nullptr)
        DeallocateHWnd(CallbackWnd);
}

// Can be called twice in a row: the second time finds FMixerId at -1 and a null tree. It leaves
// Destinations null, so a caller that goes on using the mixer has to build a new tree.
void TAudioMixer::CloseMixer() {
    if (FMixerId >= 0) {
        mixerClose(MixerHandle);
        FMixerId = -1;
    }
    delete Destinations;
    Destinations = nullptr;
}

void TAudioMixer::ChangeMixerId(int Value) {
    // A number out of range is ignored and the device now open stays open.
    if (Value < 0 || Value >= MixerCount)
        return;
    CloseMixer();

    const UINT device = static_cast<UINT>(Value);
    const auto window = reinterpret_cast<DWORD_PTR>(CallbackWnd);
    // Two tries with the window, then one without a callback: a device opened that way can be read
    // and written but sends no change notices. If the third fails too, the mixer is left with no
    // device and an empty tree.
    if (mixerOpen(&MixerHandle, device, window, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR &&
        mixerOpen(&MixerHandle, device, window, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR &&
        mixerOpen(&MixerHandle, device, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        FMixerId = -1;
        Destinations = new TMixerDestinations();
        return;
    }
    FMixerId = Value;

    // Must come before the tree is built, which takes its number of destinations from here.
    mixerGetDevCapsA(device, &MixerCaps, sizeof(MIXERCAPSA));
    if (MixerCaps.wMid == 1)
        FManufacturer = "Microsoft";
    else
        FManufacturer = std::to_string(MixerCaps.wMid) + " = Unknown";
    // The version stays packed, major number in the high byte and minor in the low one: 5.10 is
    // 0x050A, stored as 1290.
    FDriverVersion = static_cast<int>(MixerCaps.vDriverVersion);
    FProductId = MixerCaps.wPid;
    FProductName = FieldText(MixerCaps.szPname);
    FNumberOfLine = static_cast<int>(MixerCaps.cDestinations);

    Destinations = new TMixerDestinations(this);
}

void TAudioMixer::CallbackProc(TMessage& Message) {
    // Both notices carry the mixer's handle in WParam and the ID of the line or control in LParam;
    // the handlers get them narrowed to int.
    const int mixerH = static_cast<int>(Message.WParam);
    const int id = static_cast<int>(Message.LParam);
    if (Message.Msg == MM_MIXM_LINE_CHANGE) {
        if (OnLineChange)
            OnLineChange(this, mixerH, id);
    } else if (Message.Msg == MM_MIXM_CONTROL_CHANGE) {
        if (OnControlChange)
            OnControlChange(this, mixerH, id);
    } else {
        // Messages other than the two notices get the system's default handling, and its answer
        // goes back through Result.
        Message.Result = DefWindowProcA(CallbackWnd, Message.Msg, Message.WParam, Message.LParam);
    }
}

// Asks about a device without opening it and without touching MixerCaps, so it can look at one
// that is not the current one. On failure Caps is all zeros. A negative ID is refused first, as
// the cast would turn it into a huge device number.
bool TAudioMixer::ReadDeviceCaps(int DeviceId, MIXERCAPSA& Caps) const {
    Caps = MIXERCAPSA{};
    return DeviceId >= 0 && mixerGetDevCapsA(static_cast<UINT>(DeviceId), &Caps,
                                             sizeof(MIXERCAPSA)) == MMSYSERR_NOERROR;
}

HMIXEROBJ TAudioMixer::MixerObject() const {
    return reinterpret_cast<HMIXEROBJ>(MixerHandle);
}

// Connection -1 chooses the destination's own line, 0 and up one of its sources. The caller must
// have checked that Destinations is not null. Line and Controls point into the tree, so they last
// until the device is closed.
bool TAudioMixer::ChooseLine(int Destination, int Connection, TMixerDestination*& Dest,
                             const MIXERLINEA*& Line, TMixerControls*& Controls) const {
    Dest = Destinations->GetDestination(Destination);
    if (Dest == nullptr)
        return false;
    if (Connection == -1) {
        Line = &Dest->Data;
        Controls = Dest->Controls;
    } else {
        TMixerConnection* connection = Dest->Connections->GetConnection(Connection);
        if (connection == nullptr)
            return false;
        Line = &connection->Data;
        Controls = connection->Controls;
    }
    return Controls != nullptr;
}

// True means that the line exists, not that it has a volume or a switch: what was not found stays
// -1, with NoVolume or NoSwitch true. With a null tree it returns before setting the results.
bool TAudioMixer::ReadLineState(int Destination, int Connection, int& LeftVolume, int& RightVolume,
                                int& SwitchValue, bool& Stereo, bool& NoVolume, bool& NoSwitch,
                                bool& IsSelect) {
    if (Destinations == nullptr)
        return false;
    LeftVolume = -1;
    RightVolume = -1;
    SwitchValue = -1;
    Stereo = false;
    NoVolume = true;
    NoSwitch = true;
    IsSelect = false;

    TMixerDestination* dest = nullptr;
    const MIXERLINEA* chosen = nullptr;
    TMixerControls* controls = nullptr;
    if (!ChooseLine(Destination, Connection, dest, chosen, controls))
        return false;
    const MIXERLINEA line = *chosen;

    // The line's own volume and mute: the first control of each kind whose
    // read succeeds decides.
    for (int i = 0; i < controls->Count() && (LeftVolume == -1 || SwitchValue == -1); ++i) {
        const MIXERCONTROLA* control = controls->GetControl(i);
        // A control with several items per channel does not fit the one value per channel read
        // here.
        if (control == nullptr || HasFlag(*control, MIXERCONTROL_CONTROLF_MULTIPLE))
            continue;
        const bool isVolume = control->dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME;
        const bool isMute = control->dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE;
        if (!isVolume && !isMute)
            continue;
        const DWORD channels = ChannelsOf(*control, line);
        TValues values(*control, channels, 0);
        // The channel count is tested first because a request for none has no Entries[0]. A
        // control that cannot be read is passed over, and a later one of the same kind may still
        // answer.
        if (channels == 0 || !values.Get(MixerObject(), MIXER_GETCONTROLDETAILSF_VALUE))
            continue;
        const bool disabled = HasFlag(*control, MIXERCONTROL_CONTROLF_DISABLED);
        if (isVolume && LeftVolume == -1) {
            // A disabled control still reports its value; the flag only tells the caller that it
            // cannot be changed.
            NoVolume = disabled;
            LeftVolume = static_cast<int>(values.Entries[0].dwValue);
            // Values 30000 and 20000 come back as left, right and Stereo. A single value of 30000
            // is given for both sides with Stereo false, also for a uniform control on a stereo
            // line. Channels past the second are not reported.
            if (channels > 1) {
                RightVolume = static_cast<int>(values.Entries[1].dwValue);
                Stereo = true;
            } else {
                RightVolume = LeftVolume;
            }
        }
        if (isMute && SwitchValue == -1) {
            NoSwitch = disabled;
            SwitchValue = values.Entries[0].dwValue != 0 ? 1 : 0;
        }
    }
    // The search through lists is for sources: a destination is not an item of its own list.
    if (SwitchValue != -1 || Connection == -1)
        return true;

    // A source without a mute of its own may be switched by its item in a
    // list control of the destination.
    const MIXERLINEA destination = dest->Data;
    for (int i = 0; i < dest->Controls->Count() && SwitchValue == -1; ++i) {
        const MIXERCONTROLA* control = dest->Controls->GetControl(i);
        if (control == nullptr || !IsListClass(*control))
            continue;
        // Sized by the destination's channels, not the source's, since the list belongs to the
        // destination; FindInList counts the same way.
        TValues values(*control, ChannelsOf(*control, destination), ItemsOf(*control));
        std::size_t index = 0;
        if (!FindInList(MixerObject(), *control, destination, line.dwLineID, values, index))
            continue;
        SwitchValue = static_cast<int>(values.Entries[index].dwValue);
        NoSwitch = HasFlag(*control, MIXERCONTROL_CONTROLF_DISABLED);
        // The switch has another sense here: for a mute 1 is muted, for a list item 1 is selected.
        // IsSelect tells the caller which one SwitchValue holds.
        IsSelect = true;
        return true;
    }
    return true;
}

bool TAudioMixer::VolumeWritable(int Destination, int Connection) const {
    if (Destinations == nullptr)
        return false;
    TMixerDestination* dest = nullptr;
    const MIXERLINEA* line = nullptr;
    TMixerControls* controls = nullptr;
    if (!ChooseLine(Destination, Connection, dest, line, controls))
        return false;
    // The control WriteLineState writes a volume to.
    for (int i = 0; i < controls->Count(); ++i) {
        // The first volume control decides, even if it is disabled, because the write does not go
        // on to a second one.
        const MIXERCONTROLA* control = controls->GetControl(i);
        if (control == nullptr || HasFlag(*control, MIXERCONTROL_CONTROLF_MULTIPLE) ||
            control->dwControlType != MIXERCONTROL_CONTROLTYPE_VOLUME)
            continue;
        const DWORD channels = ChannelsOf(*control, *line);
        // The same limit as in TDetails: a request without items has one entry per channel.
        return channels > 0 && channels <= MaxDetailEntries &&
               !HasFlag(*control, MIXERCONTROL_CONTROLF_DISABLED);
    }
    return false;
}

// A value of -1 leaves that part alone. True means that the line was found; whether the service
// was asked and agreed is in Result, separately for volume and switch.
bool TAudioMixer::WriteLineState(int Destination, int Connection, int LeftVolume, int RightVolume,
                                 int SwitchValue, TLineWriteResult* Result) {
    TLineWriteResult outcome;
    // Cleared at once, so that the early returns below leave no outcome of an earlier call in it.
    if (Result != nullptr)
        *Result = outcome;
    if (Destinations == nullptr)
        return false;
    TMixerDestination* dest = nullptr;
    const MIXERLINEA* chosen = nullptr;
    TMixerControls* controls = nullptr;
    if (!ChooseLine(Destination, Connection, dest, chosen, controls))
        return false;
    const MIXERLINEA line = *chosen;

    // Done means that nothing is left to do for that part, so one that was not asked for starts as
    // done.
    bool volumeDone = LeftVolume == -1;
    bool switchDone = SwitchValue == -1;

    // The first volume control and the first mute control of the line.
    for (int i = 0; i < controls->Count() && (!volumeDone || !switchDone); ++i) {
        const MIXERCONTROLA* control = controls->GetControl(i);
        if (control == nullptr || HasFlag(*control, MIXERCONTROL_CONTROLF_MULTIPLE))
            continue;
        const bool isVolume =
            !volumeDone && control->dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME;
        const bool isMute = !switchDone && control->dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE;
        if (!isVolume && !isMute)
            continue;
        const DWORD channels = ChannelsOf(*control, line);
        TValues values(*control, channels, 0);
        if (isVolume) {
            // Marked before the checks: if this control cannot be written the volume is given up,
            // not tried on the next one. VolumeWritable looks at the same control for that reason.
            volumeDone = true;
            if (channels == 0 || !values.Fits)
                continue;
            // Without a right volume of its own the right side follows the left.
            const DWORD right = static_cast<DWORD>(RightVolume == -1 ? LeftVolume : RightVolume);
            // Channels past the second keep what they hold; when that cannot
            // be read they follow the second.
            if (channels <= 2 || !values.Get(MixerObject(), MIXER_GETCONTROLDETAILSF_VALUE))
                for (auto& entry : values.Entries)
                    entry.dwValue = right;
            // On six channels, left 100 and right 200 give 100, 200 and four kept values, or 100
            // and five times 200 if the read failed. Up to two channels need no read, as every
            // entry is replaced; a single channel takes the left volume.
            values.Entries[0].dwValue = static_cast<DWORD>(LeftVolume);
            if (channels > 1)
                values.Entries[1].dwValue = right;
            Record(values.Set(MixerObject()), outcome.VolumeWritten, outcome.VolumeAccepted);
        } else {
            // A mute whose state cannot be read is passed over, as the read
            // passes it over: the switch then goes where the read found it.
            if (channels == 0 || !values.Get(MixerObject(), MIXER_GETCONTROLDETAILSF_VALUE))
                continue;
            // Marked only after a successful read, unlike the volume, so an unreadable mute leaves
            // the switch to a later mute or to the list below.
            switchDone = true;
            for (auto& entry : values.Entries)
                entry.dwValue = static_cast<DWORD>(SwitchValue);
            Record(values.Set(MixerObject()), outcome.SwitchWritten, outcome.SwitchAccepted);
        }
    }

    // A source without a mute of its own: its item in the first list control
    // of the destination that lists it, as the read found it.
    if (!switchDone && Connection != -1) {
        const MIXERLINEA destination = dest->Data;
        for (int i = 0; i < dest->Controls->Count() && !switchDone; ++i) {
            const MIXERCONTROLA* control = dest->Controls->GetControl(i);
            if (control == nullptr || !IsListClass(*control))
                continue;
            TValues values(*control, ChannelsOf(*control, destination), ItemsOf(*control));
            std::size_t index = 0;
            if (!FindInList(MixerObject(), *control, destination, line.dwLineID, values, index))
                continue;
            // Set before the choice below, so the search ends at this list whether or not anything
            // is written.
            switchDone = true;
            if (IsSingleSelect(*control)) {
                // Unselecting the one selected item is not a state a
                // single-select list can hold: an unselected source stays so
                // without a write.
                if (SwitchValue == 0)
                    break;
                // Choosing an item means clearing the others: from 1, 0, 0, selecting index 2
                // writes 0, 0, 1. A multiple-select list keeps the values FindInList read, so the
                // same request writes 1, 0, 1.
                for (auto& entry : values.Entries)
                    entry.dwValue = 0;
            }
            values.Entries[index].dwValue = static_cast<DWORD>(SwitchValue);
            Record(values.Set(MixerObject()), outcome.SwitchWritten, outcome.SwitchAccepted);
        }
    }

    // Reached also when no control matched; the parts that were not written then keep the values
    // of a fresh TLineWriteResult.
    if (Result != nullptr)
        *Result = outcome;
    return true;
}
