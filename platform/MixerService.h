// The mixer service behind the eight operations of MixerApi.h: one table
// entry per backend, one backend chosen per run.
//
// Each backend lives in a folder of its own under platform/ and fills in a
// MixerBackend. The program never names a backend: its calls of the eight
// operations go to the backend chosen for the run, which the program block
// chooses and starts before the form is created and stops at the end:
//   - a non-empty GAINWRIGHT_SERVICE names the backend; a name this program
//     does not have ends the run with status 2 after one line on standard
//     error;
//   - else a non-empty GAINWRIGHT_DEVICES chooses "simulated";
//   - else the platform's default backend.
#pragma once

#include "MixerApi.h"

#include <optional>
#include <string>
#include <vector>

// What a listing made for scripts shows of a device or a line beyond the
// records: its key, which names the same thing in every run (the backend
// says what it is made of), and its whole name in UTF-8, not cut to the
// records' fields and not in the ANSI code page.
struct MixerDescription {
    std::string Key;
    std::string Name;
    // A source line that is an item of its destination's list: false when
    // the sound system does not let this item be chosen while it lets other
    // items be (the list control's disabled flag tells when no item can).
    bool ItemChoosable = true;
    // False where the sound system could not read the line's mute or select
    // state (a read the card failed): the listing then has no state to show.
    bool StateKnown = true;
};

// Which side of a destination line a description is asked for: the group
// the line heads, or the line itself (a group's own line, control -1).
enum class MixerLineRole { Group, Line };

struct MixerBackend {
    const char* Name;

    // Optional: readies the backend for the run, before its first
    // operation. False, with the reason in Problem, when it cannot serve
    // this run; the run then goes on with the Fallback backend, or ends
    // when there is none.
    bool (*Start)(std::string& Problem);
    // Optional: releases what the backend holds, at the end of the run.
    void (*Stop)();
    // The backend that serves the run when Start fails; null for none.
    const char* Fallback;

    UINT (*GetNumDevs)();
    MMRESULT(*Open)
    (LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
    MMRESULT (*Close)(HMIXER hmx);
    MMRESULT (*GetDevCaps)(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps);
    MMRESULT (*GetLineInfo)(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo);
    MMRESULT (*GetLineControls)(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls);
    MMRESULT (*GetControlDetails)(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
    MMRESULT (*SetControlDetails)(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);

    // Optional, for listings made for scripts: the description of device
    // uMxId, and of the line dwLineID of an open device (a source line, or a
    // destination line as its group or as its own line). False when the
    // backend cannot tell; the listing then goes by the records alone.
    bool (*DescribeDevice)(UINT uMxId, MixerDescription& Description);
    bool (*DescribeLine)(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole Role,
                         MixerDescription& Description);

    // Optional, for a run that follows changes (mixerservice::FollowChanges):
    // from the call on, the backend tells Window of every change in the
    // sound system it serves, and true; false when it cannot follow.
    bool (*Follow)(HWND Window);
    // Optional: the next operation sees the sound system as it is now, not
    // as the backend's earlier look left it. Called while no device is open.
    void (*Renew)();
};

namespace mixerservice {

// The backends built into this program, in the order the error line lists
// them.
const std::vector<const MixerBackend*>& Backends();

// The backend a run uses when the environment chooses none.
const char* DefaultBackendName();

// What the environment chooses: the backend, or the line that ends the run.
struct Choice {
    const MixerBackend* Backend = nullptr;
    std::string Error; // set when Backend is null
};
Choice ChooseBackend(const char* ServiceVariable, const char* DevicesVariable);

// How much of the sound system the run will read, as far as its command
// line tells before the first operation. A backend may take all that a run
// reaches in its first look at the sound system; whatever the run reads
// beyond that is still served.
enum class Reach {
    FirstDevice, // device 0 (or nothing more is known)
    EveryDevice, // a listing of every device, or a device other than 0
};

// The start of a run's service.
struct Start {
    // False when the run cannot go on (Line says why): the backend is
    // unknown, or cannot serve the run and has no fallback. A fallback that
    // this program lacks or that cannot serve either leaves the run serving
    // no devices.
    bool Serving = false;
    // The line for standard error, without "gainwright: " and the line end;
    // empty when there is nothing to say.
    std::string Line;
};

// Chooses the run's backend from the environment and starts it (or its
// fallback, when it cannot serve the run). The program block calls it before
// the form is created.
Start StartRun(Reach Reads = Reach::FirstDevice);
// Starts Backend (or its fallback) as the run's backend.
Start StartRun(const MixerBackend& Backend, Reach Reads = Reach::FirstDevice);
// The reach given to the run's start, for the backends.
Reach RunReach();
// Stops the run's backend, if one was started. Called once at the end of the
// run, after every device is closed.
void StopRun();

// What standard output still gets when a backend must end the run at once (a
// call into the sound system that has not answered within its bound, where
// there is nothing else to serve): Compose(Line), Line being the reason as
// standard error says it, without "gainwright: ". The program block sets it
// before the start; without it, nothing more. Compose is asked before the
// call, while the run can still allocate, not when the bound has passed.
void SetRunEnding(std::string (*Compose)(const std::string& Line));
std::string RunEndingOutput(const std::string& Line);

// Writes "gainwright: " and Line to standard error, as every line the run
// says there: after the output written so far, so that the two keep their
// order where they go to one place.
void Tell(const std::string& Line);

// The name of the backend that serves the run; null while none is started
// and when the run serves no devices because its service could not start.
const char* ServingName();

// A look at the sound system that failed or broke off (a server whose
// connection dropped while it listed): Tell(Line) when Line is not empty,
// and the run's devices are known to be cut short, for the output to say.
void TellCutShort(const std::string& Line);
// Why the devices the run serves are not the sound system's whole; empty
// while nothing was cut short.
const std::string& CutShortReason();

// The backend of this run. An operation called before StartRun starts the
// environment's choice; when that cannot serve, the operations find no
// devices. Nothing here ends the process.
const MixerBackend& Active();

// The run's backend describes a device or a line (MixerBackend); false when
// it has no descriptions or cannot describe this one.
bool DescribeDevice(UINT uMxId, MixerDescription& Description);
bool DescribeLine(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole Role,
                  MixerDescription& Description);

// The volume writes that follow are a step of Percent (-100 to 100) from
// the line's level (none: they set the level they carry). The front end
// tells it before such a write. A backend whose levels are a device's own
// steps (an ALSA element) takes the step from each channel's exact level,
// rounded to the device's next step in its direction, as the sound
// system's own tool does; the others write the level the write carries. A
// run starts without a step.
void SetLevelStep(std::optional<int> Percent);
std::optional<int> LevelStep();
// The level a volume write landed on, as the line's volume control now
// reads it (its loudest channel), where it can differ from the level the
// write carried: a backend whose levels are a device's own steps tells it
// after each volume write it makes. TakeLandedLevel gives the last one told
// and forgets it; none where no write told one since.
void SetLandedLevel(std::optional<DWORD> Level);
std::optional<DWORD> TakeLandedLevel();

// Following the sound system, for a run that prints again on every change.
// From the call on, the run's backend posts a change notification to Window
// (PostChangeNotification) for every change it sees:
//   - MM_MIXM_CONTROL_CHANGE for a state: a volume, a mute, a choice;
//   - MM_MIXM_LINE_CHANGE for a shape: a device, line, stream or session
//     coming or going, a default device, a name, the sound system stopping
//     or answering again.
// The handle is that of an open device the change concerns, or null where it
// concerns none (a device coming or going). Notices may be posted from any
// thread, and several changes may give one notice. False when the backend
// cannot follow changes.
bool FollowChanges(HWND Window);
// The operations that follow see the sound system as it is now: the backend
// drops what its earlier look left, and the run's devices are no longer cut
// short. Called while no device is open, after a change notification.
void Renew();

// A change notification to the callback window of a handle opened with
// CALLBACK_WINDOW: Message is MM_MIXM_LINE_CHANGE (Id a line ID) or
// MM_MIXM_CONTROL_CHANGE (Id a control ID).
void PostChangeNotification(HWND Window, UINT Message, HMIXER Mixer, DWORD Id);

} // namespace mixerservice
