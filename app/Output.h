// What the front end writes, in the run's output format: the text lines
// people read (the banner, the listing, the steps of a SET, errors), or one
// JSON document for scripts (GAINWRIGHT_FORMAT=json). The front end tells
// what it found; the output decides how it looks.
#pragma once

#include "platform/MixerService.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TOutputFormat { Text, Json };

// The format GAINWRIGHT_FORMAT chooses: unset or empty is text. A value this
// program does not have gives the line for standard error instead.
struct TFormatChoice {
    std::optional<TOutputFormat> Format;
    std::string Error; // when Format is empty
};
TFormatChoice ChooseFormat(const char* Variable);

// One entry of the listing: a device, a group or a control, with its number,
// the name its record gives and, where the output asks for it and the
// mixer service tells, its description (key and whole name).
struct TListedItem {
    int Number = 0;
    std::string RecordName;
    std::optional<MixerDescription> Described;
};

// A control's state as the listing shows it, and what of it a SET can
// change: a value the line has and the mixer service lets change, so that
// a SET of it is asked of the service rather than not available.
struct TListedState {
    int Volume = -1;      // mixer units, -1 for none
    int SwitchValue = -1; // 0 or 1, -1 for none
    bool IsSelect = false;
    bool VolumeWritable = false;
    bool SwitchWritable = false; // the mute, or the select state
};

// The SET asked for: its target and its one action. A step of the volume
// (Step, in percent) or a toggle of the mute gets the Volume or Mute it
// sets once the line's state is read.
struct TSetRequest {
    int Mixer = 0;
    int Group = 0;
    int Control = 0;
    std::optional<int> Volume;
    std::optional<bool> Mute;
    bool Select = false;
    std::optional<int> Step;
    bool Toggle = false;
};

class TOutput {
public:
    virtual ~TOutput() = default;

    // The start of the run's output, before anything else is written.
    virtual void Begin() = 0;
    virtual void Usage(const std::vector<std::string>& Lines) = 0;
    // An error line, "Error - <what>", whole.
    virtual void Error(const std::string& Line) = 0;

    // The listing: devices, each followed by its groups, each followed by
    // its controls.
    virtual void BeginListing() = 0;
    virtual void Device(const TListedItem& Device) = 0;
    virtual void Group(const TListedItem& Group) = 0;
    virtual void Control(const TListedItem& Control, const TListedState& State) = 0;
    // Whether the output lists the own line (control -1) of groups other
    // than group 0, and whether it shows descriptions.
    virtual bool ListsEveryOwnLine() const = 0;
    virtual bool ShowsDescriptions() const = 0;

    // A SET: its target's names (as the records give them, and the control
    // as the listing shows it, with its description where the run has one),
    // the step taken ("Set VOLUME to 40%"), and its end: done, or an error
    // line. An error after BeginSet belongs to the SET.
    virtual void BeginSet(const TSetRequest& Request) = 0;
    // A step or a toggle, with the volume or mute state it sets.
    virtual void ResolveSet(const TSetRequest& Request) = 0;
    virtual void SetTarget(const std::string& Mixer, const std::string& Group,
                           const std::string& Control, const TListedItem& Listed) = 0;
    virtual void SetStep(const std::string& Line) = 0;
    virtual void SetDone() = 0;

    // The end of the run's output.
    virtual void End() = 0;

    // What is still to be written when the run must end at once, for the
    // reason Line (a call into the sound system that did not answer): the
    // end of the output as it stands, with that reason. The text has
    // written all it will; a JSON document not yet written is written
    // whole, the reason as its error.
    virtual std::string CutShort(const std::string& Line) const = 0;
};

std::unique_ptr<TOutput> MakeOutput(TOutputFormat Format);

// The run's output; text until the program block chooses.
TOutput& Output();
void UseOutput(TOutputFormat Format);

// A fresh output in the run's format, for a command run again.
void RenewOutput();

// Where the run's output goes: standard output, or the capture that is open.
void WriteOutput(const std::string& Bytes);

// While a capture lives, the run's output is kept in it, not written.
class TOutputCapture {
public:
    TOutputCapture();
    ~TOutputCapture();
    TOutputCapture(const TOutputCapture&) = delete;
    TOutputCapture& operator=(const TOutputCapture&) = delete;

    const std::string& Text() const { return FText; }

private:
    friend void WriteOutput(const std::string& Bytes);
    std::string FText;
    TOutputCapture* FOuter;
};

// The text of an error line without its "Error - ".
std::string ErrorText(const std::string& Line);
