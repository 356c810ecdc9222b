// The tree backend: the eight mixer operations of MixerApi.h served over a
// device tree source (DeviceTree.h).
//
// The source takes one look per run, at the first operation that needs the
// devices; that look serves the device count and every open. A run that
// reaches every device asks for the whole look (TSource::LookWhole). Handles, line
// and control IDs, the records and the checks of each request's shape are
// the same for every source:
//   - a line with a volume has a uniform volume control (the loudest
//     channel, in mixer units), a line with a mute a uniform mute control,
//     and a group's own line a multiplexer (TChoice::One) or a mixer list
//     (TChoice::Many) over the source lines when the group has a choice;
//   - line IDs come from the lines' keys: the same key gets the same ID for
//     the whole run, and a group's own line has an ID of its own;
//   - a write asks the source only for what changes: a write of the value a
//     line holds asks nothing, a mute write only the mute, a choice only the
//     choice. A confirmed write is patched into the tree, into every line
//     with the same key.
// A look that fails gives no devices and one line on standard error, and the
// run's devices count as cut short (mixerservice::TellCutShort); a write
// the source refuses with a reason gives that reason on standard error.
#pragma once

#include "../MixerService.h"
#include "DeviceTree.h"

#include <memory>
#include <string>

namespace tree {

// Makes Source the one the tree backend serves, dropping any earlier one
// with all it gave. For a run that reaches every device the look is the
// source's whole look.
void Serve(std::unique_ptr<TSource> Source, mixerservice::Reach Reads = mixerservice::RunReach());
// Drops the source and all it gave.
void Stop();

UINT GetNumDevs();
MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT Close(HMIXER hmx);
MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps);
MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo);
MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls);
MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
// Following changes: the source's notices go to Window as change
// notifications (a state as MM_MIXM_CONTROL_CHANGE, a shape as
// MM_MIXM_LINE_CHANGE). Renew drops the look, so that the next operation
// takes a new one; line IDs stay with their keys.
bool Follow(HWND Window);
void Renew();
// The key (StableKey, else Key) and the whole name the tree holds. A group is
// described by its own key and its own line's name (the group's name); its
// own line by that line's key.
bool DescribeDevice(UINT uMxId, MixerDescription& Description);
bool DescribeLine(HMIXEROBJ hmxobj, DWORD dwLineID, MixerLineRole Role,
                  MixerDescription& Description);

// The table entry of a backend that serves a tree source: Start makes the
// source and hands it to Serve (a null Start serves whatever source was
// handed to Serve before, as tests do).
constexpr MixerBackend Backend(const char* Name, bool (*Start)(std::string& Problem),
                               const char* Fallback) {
    return MixerBackend{
        .Name = Name,
        .Start = Start,
        .Stop = Stop,
        .Fallback = Fallback,
        .GetNumDevs = GetNumDevs,
        .Open = Open,
        .Close = Close,
        .GetDevCaps = GetDevCaps,
        .GetLineInfo = GetLineInfo,
        .GetLineControls = GetLineControls,
        .GetControlDetails = GetControlDetails,
        .SetControlDetails = SetControlDetails,
        .DescribeDevice = DescribeDevice,
        .DescribeLine = DescribeLine,
        .Follow = Follow,
        .Renew = Renew,
    };
}

} // namespace tree
