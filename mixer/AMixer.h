// The mixer model: a component that owns the open mixer device and a
// catalogue of its lines and controls, and reads and writes the volume and
// the mute or select state of one line.
#pragma once

#include "platform/MixerApi.h"
#include "platform/Vcl.h"

#include <functional>
#include <string>

class TAudioMixer;

// A list of untyped pointers that hands every item to its owner's callback
// before it forgets them.
class TPointerList : public TObject {
public:
    using TFreeItemEvent = std::function<void(void* Item)>;

    TPointerList();
    ~TPointerList() override;

    void Add(void* Item);
    // The item at Index; none at or past the end. A negative Index raises
    // the list error.
    void* Get(int Index) const;
    // Passes every item to OnFreeItem, first to last, then empties the list.
    void Clear();
    int Count() const;

    TFreeItemEvent OnFreeItem;

private:
    TList* List;
};

// The control records of one line, read in one query into one block.
class TMixerControls : public TObject {
public:
    TMixerControls(TAudioMixer* Mixer, const MIXERLINEA& Line);
    ~TMixerControls() override;

    int Count() const;
    MIXERCONTROLA* GetControl(int Index) const;

private:
    MIXERCONTROLA* ControlBlock = nullptr;
    TPointerList* Items;
};

// One source line connected to a destination.
class TMixerConnection : public TObject {
public:
    TMixerConnection(TAudioMixer* Mixer, const MIXERLINEA& Line);
    ~TMixerConnection() override;

    TAudioMixer* Mixer;
    MIXERLINEA Data;
    TMixerControls* Controls;
};

// The source lines of one destination, in the order their queries succeeded.
class TMixerConnections : public TObject {
public:
    TMixerConnections(TAudioMixer* Mixer, const MIXERLINEA& Destination);
    ~TMixerConnections() override;

    int Count() const;
    TMixerConnection* GetConnection(int Index) const;

private:
    void FreeItem(void* Item);

    TAudioMixer* Mixer;
    TPointerList* Items;
};

// One destination line with its own controls and its connections.
class TMixerDestination : public TObject {
public:
    TMixerDestination(TAudioMixer* Mixer, const MIXERLINEA& Line);
    ~TMixerDestination() override;

    TAudioMixer* Mixer;
    MIXERLINEA Data;
    TMixerControls* Controls = nullptr;
    TMixerConnections* Connections = nullptr;
};

// The catalogue of one open device: its destinations, in the order their
// queries succeeded. Built without a component it is empty.
class TMixerDestinations : public TObject {
public:
    explicit TMixerDestinations(TAudioMixer* Mixer = nullptr);
    ~TMixerDestinations() override;

    int Count() const;
    TMixerDestination* GetDestination(int Index) const;

private:
    void FreeItem(void* Item);

    TPointerList* Items;
};

// A change notification of the open device: the device handle and the line
// or control it concerns.
using TMixerChange = std::function<void(TObject* Sender, int MixerH, int ID)>;

// What a write of a line's state achieved, value by value: written means the
// service was asked to change it (not so for a control the service does not
// let change), accepted that it did.
struct TLineWriteResult {
    bool VolumeWritten = false;
    bool VolumeAccepted = false;
    bool SwitchWritten = false;
    bool SwitchAccepted = false;
};

class TAudioMixer : public TComponent {
public:
    explicit TAudioMixer(TComponent* AOwner);
    ~TAudioMixer() override;

    // Closes the open device, if any, and frees the catalogue.
    void CloseMixer();
    // Opens device Value and builds its catalogue; a number outside the
    // devices changes nothing.
    void ChangeMixerId(int Value);
    // The hidden window's message handler: raises the change events.
    void CallbackProc(TMessage& Message);
    // From now on the mixer service tells the hidden window of every change
    // in the sound system, not only of the open device's (OnLineChange and
    // OnControlChange, MixerH 0 where no open device is concerned). False
    // when the service cannot follow changes.
    bool FollowChanges();
    // After a change: closes the open device, has the mixer service look at
    // the sound system anew, counts the devices again and opens the first,
    // as a new component would.
    void RenewDevices();

    // The volume and the mute or select state of one line of the open
    // device. Connection -1 is the destination's own line.
    bool ReadLineState(int Destination, int Connection, int& LeftVolume, int& RightVolume,
                       int& SwitchValue, bool& Stereo, bool& NoVolume, bool& NoSwitch,
                       bool& IsSelect);
    // Writes the given values to one line; -1 writes nothing for a value.
    // Result tells what was written and accepted.
    bool WriteLineState(int Destination, int Connection, int LeftVolume, int RightVolume,
                        int SwitchValue, TLineWriteResult* Result = nullptr);
    // Whether a write of the line's volume would be asked of the service: the
    // control it goes to (the line's first volume control) has channels, and
    // the service does not mark it disabled (shown, but not to be changed).
    // Asks the service nothing. A read tells the same of the mute or select
    // state (NoSwitch), whose write goes to the control the read found.
    bool VolumeWritable(int Destination, int Connection) const;

    // The capabilities of any device by its number, open or not.
    bool ReadDeviceCaps(int DeviceId, MIXERCAPSA& Caps) const;

    // Published properties.
    int DriverVersion() const { return FDriverVersion; }
    WORD ProductId() const { return FProductId; }
    int NumberOfLine() const { return FNumberOfLine; }
    const std::string& Manufacturer() const { return FManufacturer; }
    const std::string& ProductName() const { return FProductName; }
    int MixerId() const { return FMixerId; }
    TMixerChange OnLineChange;
    TMixerChange OnControlChange;

    HWND CallbackWnd = nullptr;
    TMixerDestinations* Destinations = nullptr;
    int MixerCount = 0;
    HMIXER MixerHandle = nullptr;
    MIXERCAPSA MixerCaps{};

private:
    // The handle as the line, control and details operations take it.
    HMIXEROBJ MixerObject() const;
    // The chosen line of a read or write: record and controls, or none.
    bool ChooseLine(int Destination, int Connection, TMixerDestination*& Dest,
                    const MIXERLINEA*& Line, TMixerControls*& Controls) const;

    int FMixerId = -1;
    int FDriverVersion = 0;
    std::string FManufacturer;
    WORD FProductId = 0;
    int FNumberOfLine = 0;
    std::string FProductName;
};

// Text of a fixed-size platform name field: up to its first zero byte, or
// the whole field when it holds none.
template <std::size_t N> std::string FieldText(const CHAR (&Field)[N]) {
    std::size_t length = 0;
    while (length < N && Field[length] != '\0')
        ++length;
    return std::string(Field, length);
}
