// Checks of the endpoint backend against the real Core Audio of the system
// it runs on, through the mixer model as the program uses it.
//
//   EndpointTest          reads and writes every line of every device and
//                         checks what each write reports against what the
//                         run lists afterwards, that COM is started for the
//                         run on a thread of its own (not the caller's) and
//                         that every interface reference taken has been
//                         released at its end; then checks the view of Core
//                         Audio under the endpoint source: endpoints found
//                         again by their IDs, programs found by their
//                         process IDs and file names compared as the file
//                         system does (the next run's reading of a change
//                         is run-wine-tests.sh's, from a fresh process)
//   EndpointTest --probe  asks the default playback endpoint directly for a
//                         volume change and a mute change and prints the
//                         results: "volume <code> <kept>" and "mute <code>
//                         <kept>", the code in hexadecimal, 0x00000000 for
//                         a call that succeeded, <kept> "kept" when a fresh
//                         object of the endpoint reads the change back,
//                         "lost" otherwise; then puts both back
//   EndpointTest --exit   ends at once: the child whose end the checks
//                         above look at
//
// Prints one line per failed check and ends with status 1 when any failed.

#include "Checks.h"
#include "mixer/AMixer.h"
#include "platform/MixerService.h"
#include "platform/Names.h"
#include "platform/Windowing.h"
#include "platform/endpoint/CoreAudio.h"

#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct TState {
    int Left = -1;
    int Right = -1;
    int Switch = -1;
    bool Stereo = false;
    bool NoVolume = true;
    bool NoSwitch = true;
    bool IsSelect = false;
};

TState Read(TAudioMixer& Mixer, int Destination, int Connection) {
    TState state;
    CHECK(Mixer.ReadLineState(Destination, Connection, state.Left, state.Right, state.Switch,
                              state.Stereo, state.NoVolume, state.NoSwitch, state.IsSelect));
    return state;
}

// Every line: what was read written back is taken and changes nothing; a
// new volume and a new mute state are reported taken exactly when they can
// be read back.
void CheckLine(TAudioMixer& Mixer, int Destination, int Connection) {
    const TState before = Read(Mixer, Destination, Connection);
    CHECK(!before.Stereo && !before.IsSelect);
    if (before.Left == -1) {
        CHECK(before.Switch == -1);
        return;
    }
    CHECK(before.Switch == 0 || before.Switch == 1);

    TLineWriteResult written;
    CHECK(Mixer.WriteLineState(Destination, Connection, before.Left, before.Right, before.Switch,
                               &written));
    CHECK(written.VolumeWritten && written.VolumeAccepted);
    CHECK(written.SwitchWritten && written.SwitchAccepted);
    const TState same = Read(Mixer, Destination, Connection);
    CHECK(same.Left == before.Left && same.Switch == before.Switch);

    const int volume = before.Left > 32768 ? 13107 : 52428;
    CHECK(Mixer.WriteLineState(Destination, Connection, volume, volume, -1, &written));
    CHECK(written.VolumeWritten);
    const TState afterVolume = Read(Mixer, Destination, Connection);
    CHECK(afterVolume.Left == (written.VolumeAccepted ? volume : before.Left));

    const int mute = 1 - before.Switch;
    CHECK(Mixer.WriteLineState(Destination, Connection, -1, -1, mute, &written));
    CHECK(written.SwitchWritten);
    const TState afterMute = Read(Mixer, Destination, Connection);
    CHECK(afterMute.Switch == (written.SwitchAccepted ? mute : before.Switch));
}

void CheckEveryLine() {
    CHECK(std::strcmp(mixerservice::DefaultBackendName(), "endpoint") == 0);
    CHECK(endpoint::HeldInterfaces() == 0);
    {
        TAudioMixer mixer(nullptr);
        CHECK(std::strcmp(mixerservice::Active().Name, "endpoint") == 0);
        // COM is started for the run on the run's own Core Audio thread,
        // not on this one.
        const HRESULT mine = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CHECK(mine == S_OK);
        if (SUCCEEDED(mine))
            CoUninitialize();
        // The run's thread keeps the process's multithreaded apartment,
        // which this thread is then implicitly part of.
        APTTYPE type = APTTYPE_CURRENT;
        APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
        CHECK(CoGetApartmentType(&type, &qualifier) == S_OK && type == APTTYPE_MTA &&
              qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA);
        CHECK(endpoint::HeldInterfaces() > 0);

        CHECK(mixer.MixerCount > 0);
        for (int device = 0; device < mixer.MixerCount; ++device) {
            mixer.ChangeMixerId(device);
            CHECK(mixer.MixerId() == device);
            CHECK(mixer.Destinations->Count() == (device == 0 ? 2 : 1));
            for (int d = 0; d < mixer.Destinations->Count(); ++d) {
                TMixerDestination* destination = mixer.Destinations->GetDestination(d);
                for (int c = -1; c < destination->Connections->Count(); ++c)
                    CheckLine(mixer, d, c);
            }
        }
        // Following: the callbacks registered with Core Audio, and
        // registered again with what there is after a renewal.
        const long before = endpoint::HeldInterfaces();
        CHECK(mixer.FollowChanges());
        CHECK(endpoint::HeldInterfaces() > before);
        mixer.RenewDevices();
        CHECK(mixer.MixerCount > 0);
    }
    // The end of the run: every reference given back (the callbacks'
    // registrations undone), and COM undone on
    // the run's thread, so that no apartment is left.
    mixerservice::StopRun();
    CHECK(endpoint::HeldInterfaces() == 0);
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    CHECK(CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED);
}

// The view of Core Audio that the endpoint source builds on: every active
// endpoint is found again by its ID and none by an ID no device has; this
// process is a running program under its executable's path without the
// drive, and a process that has ended is none, though its ID is still taken;
// names are cut before a character that does not fit.
void CheckAudioView() {
    std::string problem;
    std::unique_ptr<endpoint::TAudioSystem> system = endpoint::StartCoreAudio(problem);
    CHECK(system != nullptr);
    if (system == nullptr)
        return;
    for (endpoint::TFlow flow : {endpoint::TFlow::Render, endpoint::TFlow::Capture}) {
        const endpoint::TListed<endpoint::TEndpoint> endpoints = system->ActiveEndpoints(flow);
        CHECK(endpoints.Failure == 0 && !endpoints.Items.empty());
        for (const auto& listed : endpoints.Items) {
            const std::string id = listed->Id();
            CHECK(!id.empty());
            const std::unique_ptr<endpoint::TEndpoint> again = system->ActiveEndpoint(id);
            CHECK(again != nullptr && again->Id() == id && again->Name() == listed->Name());
        }
    }
    CHECK(system->ActiveEndpoint("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}") ==
          nullptr);

    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const endpoint::TProgram self = system->RunningProgram(GetCurrentProcessId());
    CHECK(self.Look == endpoint::TProcessLook::Running);
    CHECK(self.Image == "EndpointTest.exe" && self.FileName == "EndpointTest.exe");
    CHECK(system->SameFileName("EndpointTest.exe", "endpointtest.EXE"));
    CHECK(!system->SameFileName("EndpointTest.exe", "EndpointTest.ex"));
    CHECK(system->RunningProgram(0xFFFFFFF0u).Look == endpoint::TProcessLook::Gone);

    // A child that has ended, its process object kept by the handle.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    std::wstring command = L"\"" + std::wstring(path, length) + L"\" --exit";
    // Wine's CreateProcess has failed here once in a CI run, saying no more:
    // it is tried again, and each failure's error is printed.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &child) != FALSE;
        if (!started)
            std::printf("note: CreateProcessW failed with error %lu\n", GetLastError());
    }
    CHECK(started);
    if (child.hProcess != nullptr) {
        CHECK(WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0);
        CHECK(system->RunningProgram(child.dwProcessId).Look == endpoint::TProcessLook::Gone);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }

    CHECK(names::CutName("abcdef", 4) == "abcd");
    CHECK(names::CutName("abc", 4) == "abc");
    system.reset();
    CHECK(endpoint::HeldInterfaces() == 0);
}

// The default playback endpoint's volume, taken afresh from the platform;
// null when there is none. COM is started on this thread.
IAudioEndpointVolume* FreshVolume() {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* volume = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&enumerator))) &&
        SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
        device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                         reinterpret_cast<void**>(&volume));
    if (device != nullptr)
        device->Release();
    if (enumerator != nullptr)
        enumerator->Release();
    return volume;
}

// The platform's own answers, without the program's layers.
int Probe() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    int status = 1;
    if (IAudioEndpointVolume* volume = FreshVolume()) {
        float level = 0.0f;
        BOOL muted = FALSE;
        volume->GetMasterVolumeLevelScalar(&level);
        volume->GetMute(&muted);
        const float newLevel = level > 0.5f ? 0.25f : 0.75f;
        const HRESULT setLevel = volume->SetMasterVolumeLevelScalar(newLevel, nullptr);
        const HRESULT setMute = volume->SetMute(muted ? FALSE : TRUE, nullptr);
        // What another object (as in the next run) reads.
        float freshLevel = level;
        BOOL freshMuted = muted;
        if (IAudioEndpointVolume* fresh = FreshVolume()) {
            fresh->GetMasterVolumeLevelScalar(&freshLevel);
            fresh->GetMute(&freshMuted);
            fresh->Release();
        }
        std::printf("volume 0x%08lX %s\nmute 0x%08lX %s\n",
                    static_cast<unsigned long>(SUCCEEDED(setLevel) ? 0 : setLevel),
                    freshLevel == newLevel ? "kept" : "lost",
                    static_cast<unsigned long>(SUCCEEDED(setMute) ? 0 : setMute),
                    (freshMuted != FALSE) != (muted != FALSE) ? "kept" : "lost");
        volume->SetMasterVolumeLevelScalar(level, nullptr);
        volume->SetMute(muted, nullptr);
        volume->Release();
        status = 0;
    }
    CoUninitialize();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    windowing::PrepareProcess();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--probe")
        return Probe();
    if (mode == "--exit")
        return 0;
    CheckEveryLine();
    CheckAudioView();
    return winecheck::Verdict();
}
