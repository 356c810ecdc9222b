// The endpoint mixer service: the eight mixer operations of MixerApi.h
// served from the platform's audio endpoints (AudioEndpoints.h).
//
// The devices, in this order:
//   - device 0, "Default Devices", with the destination "Playback", whose
//     own line is the default playback endpoint and whose sources are every
//     active playback endpoint, and the destination "Recording", the same
//     for recording endpoints;
//   - one device per active playback endpoint, then one per active
//     recording endpoint, named after the endpoint, with one destination
//     ("Playback" or "Recording") whose own line is the endpoint and whose
//     sources are the application sessions on it.
// Without any active endpoint there is no device at all. A line with a
// volume has two uniform controls, a volume and a mute; a line without one
// (a flow without endpoints, a session whose volume the platform does not
// give) has none. Lines have one channel.
//
// The devices and their endpoints are looked up once, at the first
// operation that needs them; each open takes a fresh look at the default
// endpoints, the volumes and the sessions, and holds them until it is
// closed.
#pragma once

#include "../MixerApi.h"
#include "AudioEndpoints.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace endpoint {

// The device value 0..65535 of an endpoint level 0.0..1.0 and back: a value
// w is the level w / 65535, a level s the value round(s * 65535). Levels
// outside 0..1 and values above 65535 are taken as the nearest in range.
DWORD LevelToValue(float Level);
float ValueToLevel(DWORD Value);

class TEndpointMixer {
public:
    explicit TEndpointMixer(std::unique_ptr<TAudioSystem> System);
    ~TEndpointMixer();
    TEndpointMixer(const TEndpointMixer&) = delete;
    TEndpointMixer& operator=(const TEndpointMixer&) = delete;

    UINT GetNumDevs();
    MMRESULT Open(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                  DWORD fdwOpen);
    MMRESULT Close(HMIXER hmx);
    MMRESULT GetDevCaps(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps);
    MMRESULT GetLineInfo(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo);
    MMRESULT GetLineControls(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls);
    MMRESULT GetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
    MMRESULT SetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);

private:
    // One device of the list: device 0 has no endpoint of its own.
    struct TDevice {
        std::string Name;
        TFlow Flow = TFlow::Render;
        std::unique_ptr<TEndpoint> Endpoint;
    };

    // One line of an open device, with what it was found to hold.
    struct TLine {
        DWORD LineId = 0;
        DWORD FirstControlId = 0; // the volume; the mute is the next
        std::string Name;
        std::string ShortName;
        std::unique_ptr<TVolume> Volume;
    };

    struct TDestination {
        TLine Line;
        TFlow Flow = TFlow::Render;
        std::vector<TLine> Sources;
    };

    struct TOpenDevice {
        std::size_t Device = 0;
        std::vector<TDestination> Destinations;
    };

    // A control of an open device: the line that holds it and which one.
    struct TControlPlace {
        TLine* Line = nullptr;
        bool IsVolume = false;
    };

    std::vector<TDevice>& Devices();
    TOpenDevice* FindOpen(const void* Handle);
    std::unique_ptr<TOpenDevice> Snapshot(std::size_t Device);
    static TControlPlace FindControl(TOpenDevice& Device, DWORD ControlId);
    MMRESULT CheckDetails(HMIXEROBJ hmxobj, const MIXERCONTROLDETAILS* pmxcd, TControlPlace& Place);

    // Destroyed last: every other member may hold objects of the system.
    std::unique_ptr<TAudioSystem> System;
    bool Enumerated = false;
    std::vector<TDevice> DeviceList;
    std::map<std::uintptr_t, std::unique_ptr<TOpenDevice>> Handles;
};

} // namespace endpoint
