#include "CoreAudio.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

// The interface and property key identifiers are defined here, once.
#include <initguid.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace endpoint {

namespace {

long Held = 0;

// One counted reference to a COM interface, released when it goes.
template <class T> class TComRef {
public:
    TComRef() = default;
    ~TComRef() { Reset(); }
    TComRef(TComRef&& Other) noexcept : Pointer(std::exchange(Other.Pointer, nullptr)) {}
    TComRef& operator=(TComRef&& Other) noexcept {
        if (this != &Other) {
            Reset();
            Pointer = std::exchange(Other.Pointer, nullptr);
        }
        return *this;
    }
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;

    // Takes over the reference a call gave out, when the call succeeded.
    static TComRef Adopt(HRESULT Result, T* Raw) {
        TComRef reference;
        if (SUCCEEDED(Result) && Raw != nullptr) {
            reference.Pointer = Raw;
            ++Held;
        }
        return reference;
    }

    void Reset() {
        if (Pointer != nullptr) {
            Pointer->Release();
            Pointer = nullptr;
            --Held;
        }
    }

    T* operator->() const { return Pointer; }
    explicit operator bool() const { return Pointer != nullptr; }

private:
    T* Pointer = nullptr;
};

// Calls Call with the address of an out pointer of type T* and adopts what
// it gives.
template <class T, class TCall> TComRef<T> Take(TCall&& Call) {
    T* raw = nullptr;
    const HRESULT result = Call(&raw);
    return TComRef<T>::Adopt(result, raw);
}

// The same for calls that give their interface through a void**.
template <class T, class TCall> TComRef<T> TakeVoid(TCall&& Call) {
    void* raw = nullptr;
    const HRESULT result = Call(&raw);
    return TComRef<T>::Adopt(result, static_cast<T*>(raw));
}

// UTF-8 text of a wide string, for IDs and identifiers.
std::string Utf8Text(const std::wstring& Text) {
    if (Text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string converted(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), converted.data(),
                        length, nullptr, nullptr);
    return converted;
}

std::wstring WideText(const std::string& Utf8) {
    if (Utf8.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring converted(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), converted.data(),
                        length);
    return converted;
}

// Text in the 8-bit code page of the program, for names.
std::string AnsiText(const std::wstring& Text) {
    if (Text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string converted(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), converted.data(),
                        length, nullptr, nullptr);
    return converted;
}

// Text of the program's code page cut to at most MaxBytes bytes before a
// character that does not fit whole: in a double-byte code page a lead byte
// and the byte after it are one character; in UTF-8 a character is a lead
// byte and its continuation bytes.
// Takes a string the callee allocated with the task allocator.
std::wstring TakeTaskText(HRESULT Result, LPWSTR Text) {
    std::wstring taken;
    if (SUCCEEDED(Result) && Text != nullptr)
        taken = Text;
    CoTaskMemFree(Text);
    return taken;
}

std::string HexCode(HRESULT Result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(Result));
    return text;
}

// The volume and mute of one Core Audio object. Endpoints and sessions have
// the same mute methods; their levels differ only in the names of the
// methods, which Level supplies.
template <class TInterface, class Level> class TComVolume : public TVolume {
public:
    explicit TComVolume(TComRef<TInterface> Volume) : Volume(std::move(Volume)) {}

    bool GetLevel(float& Value) override {
        float read = 0.0f;
        if (FAILED(Level::Get(Volume, &read)))
            return false;
        Value = read;
        return true;
    }
    bool SetLevel(float Value) override { return SUCCEEDED(Level::Set(Volume, Value)); }
    bool GetMute(bool& Muted) override {
        BOOL read = FALSE;
        if (FAILED(Volume->GetMute(&read)))
            return false;
        Muted = read != FALSE;
        return true;
    }
    bool SetMute(bool Muted) override {
        return SUCCEEDED(Volume->SetMute(Muted ? TRUE : FALSE, nullptr));
    }

private:
    TComRef<TInterface> Volume;
};

// The endpoint's level as the Windows volume slider shows it.
struct EndpointLevel {
    static HRESULT Get(const TComRef<IAudioEndpointVolume>& Volume, float* Value) {
        return Volume->GetMasterVolumeLevelScalar(Value);
    }
    static HRESULT Set(const TComRef<IAudioEndpointVolume>& Volume, float Value) {
        return Volume->SetMasterVolumeLevelScalar(Value, nullptr);
    }
};

struct SessionLevel {
    static HRESULT Get(const TComRef<ISimpleAudioVolume>& Volume, float* Value) {
        return Volume->GetMasterVolume(Value);
    }
    static HRESULT Set(const TComRef<ISimpleAudioVolume>& Volume, float Value) {
        return Volume->SetMasterVolume(Value, nullptr);
    }
};

using TEndpointVolume = TComVolume<IAudioEndpointVolume, EndpointLevel>;
using TSessionVolume = TComVolume<ISimpleAudioVolume, SessionLevel>;

// A function of a system library that older Windows versions lack, looked
// up when it is needed, so that the program still starts there (and serves
// the winmm mixer service); null when the system has none.
template <class TFunction> TFunction SystemFunction(const wchar_t* Library, const char* Name) {
    HMODULE module = GetModuleHandleW(Library);
    if (module == nullptr) {
        // From the system folder only; kept for the rest of the run.
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return nullptr;
        module = LoadLibraryW((std::wstring(folder, length) + L"\\" + Library).c_str());
    }
    if (module == nullptr)
        return nullptr;
    // Through the one function pointer type that converts to any other.
    return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, Name)));
}

// The text of an indirect string ("@file,-id"); empty when it cannot be
// resolved.
std::wstring IndirectText(const std::wstring& Source) {
    using TLoad = HRESULT(WINAPI*)(LPCWSTR, LPWSTR, UINT, void**);
    static const TLoad load = SystemFunction<TLoad>(L"shlwapi.dll", "SHLoadIndirectString");
    wchar_t text[256];
    if (load == nullptr || FAILED(load(Source.c_str(), text, 256, nullptr)))
        return {};
    return text;
}

// The full path of a process's executable; empty when it cannot be read.
std::wstring ExecutablePath(HANDLE Process) {
    using TQuery = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    static const TQuery query =
        SystemFunction<TQuery>(L"kernel32.dll", "QueryFullProcessImageNameW");
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    if (query == nullptr || !query(Process, 0, path, &length))
        return {};
    return std::wstring(path, length);
}

// Four hexadecimal digits, as the version resource names its languages.
std::wstring HexWord(WORD Value) {
    std::wstring digits(4, L'0');
    for (std::size_t i = 4; i-- > 0; Value = static_cast<WORD>(Value >> 4))
        digits[i] = L"0123456789ABCDEF"[Value & 0xF];
    return digits;
}

// The file description in the version resource of the file at Path; empty
// when it has none. In the resource's first language, else in US English.
std::wstring FileDescription(const std::wstring& Path) {
    using TSize = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using TInfo = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using TQuery = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    static const TSize size = SystemFunction<TSize>(L"version.dll", "GetFileVersionInfoSizeW");
    static const TInfo info = SystemFunction<TInfo>(L"version.dll", "GetFileVersionInfoW");
    static const TQuery query = SystemFunction<TQuery>(L"version.dll", "VerQueryValueW");
    if (size == nullptr || info == nullptr || query == nullptr)
        return {};
    DWORD ignored = 0;
    const DWORD bytes = size(Path.c_str(), &ignored);
    if (bytes == 0)
        return {};
    std::vector<unsigned char> block(bytes);
    if (!info(Path.c_str(), 0, bytes, block.data()))
        return {};
    std::wstring language = L"040904B0";
    void* found = nullptr;
    UINT length = 0;
    if (query(block.data(), L"\\VarFileInfo\\Translation", &found, &length) && length >= 4) {
        WORD pair[2];
        std::memcpy(pair, found, sizeof pair);
        language = HexWord(pair[0]) + HexWord(pair[1]);
    }
    const std::wstring key = L"\\StringFileInfo\\" + language + L"\\FileDescription";
    if (!query(block.data(), key.c_str(), &found, &length) || length == 0)
        return {};
    std::wstring description(static_cast<const wchar_t*>(found));
    // Some resources pad the text with blanks.
    while (!description.empty() && description.back() == L' ')
        description.pop_back();
    return description;
}

class TComSession : public TSession {
public:
    TComSession(TComRef<IAudioSessionControl> Control, TComRef<IAudioSessionControl2> Control2)
        : Control(std::move(Control)), Control2(std::move(Control2)) {}

    std::string InstanceId() override {
        LPWSTR raw = nullptr;
        const HRESULT result = Control2->GetSessionInstanceIdentifier(&raw);
        return Utf8Text(TakeTaskText(result, raw));
    }

    std::string Identifier() override {
        LPWSTR raw = nullptr;
        const HRESULT result = Control2->GetSessionIdentifier(&raw);
        return Utf8Text(TakeTaskText(result, raw));
    }

    TSessionState State() override {
        AudioSessionState state = AudioSessionStateExpired;
        if (FAILED(Control->GetState(&state)))
            return TSessionState::Expired;
        switch (state) {
        case AudioSessionStateActive:
            return TSessionState::Active;
        case AudioSessionStateInactive:
            return TSessionState::Inactive;
        default:
            return TSessionState::Expired;
        }
    }

    bool IsSystemSounds() override { return Control2->IsSystemSoundsSession() == S_OK; }

    std::uint32_t ProcessId() override {
        DWORD process = 0;
        // AUDCLNT_S_NO_SINGLE_PROCESS, a success, for a session of several
        // processes.
        if (Control2->GetProcessId(&process) != S_OK)
            return 0;
        return process;
    }

    std::string DisplayName() override {
        LPWSTR raw = nullptr;
        const HRESULT result = Control->GetDisplayName(&raw);
        std::wstring display = TakeTaskText(result, raw);
        if (!display.empty() && display[0] == L'@')
            display = IndirectText(display);
        return AnsiText(display);
    }

    std::unique_ptr<TVolume> Volume() override {
        auto volume = TakeVoid<ISimpleAudioVolume>(
            [this](void** Out) { return Control->QueryInterface(IID_ISimpleAudioVolume, Out); });
        if (!volume)
            return nullptr;
        return std::make_unique<TSessionVolume>(std::move(volume));
    }

private:
    TComRef<IAudioSessionControl> Control;
    TComRef<IAudioSessionControl2> Control2;
};

class TComEndpoint : public TEndpoint {
public:
    explicit TComEndpoint(TComRef<IMMDevice> Device) : Device(std::move(Device)) {}

    std::string Id() override {
        LPWSTR raw = nullptr;
        const HRESULT result = Device->GetId(&raw);
        return Utf8Text(TakeTaskText(result, raw));
    }

    std::string Name() override {
        auto store = Take<IPropertyStore>(
            [this](IPropertyStore** Out) { return Device->OpenPropertyStore(STGM_READ, Out); });
        if (!store)
            return {};
        PROPVARIANT value;
        PropVariantInit(&value);
        std::wstring name;
        if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
            value.pwszVal != nullptr)
            name = value.pwszVal;
        PropVariantClear(&value);
        return AnsiText(name);
    }

    std::unique_ptr<TVolume> Volume() override {
        auto volume = TakeVoid<IAudioEndpointVolume>([this](void** Out) {
            return Device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, Out);
        });
        if (!volume)
            return nullptr;
        return std::make_unique<TEndpointVolume>(std::move(volume));
    }

    std::vector<std::unique_ptr<TSession>> Sessions() override {
        std::vector<std::unique_ptr<TSession>> sessions;
        auto manager = TakeVoid<IAudioSessionManager2>([this](void** Out) {
            return Device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, Out);
        });
        if (!manager)
            return sessions;
        auto list = Take<IAudioSessionEnumerator>([&manager](IAudioSessionEnumerator** Out) {
            return manager->GetSessionEnumerator(Out);
        });
        int count = 0;
        if (!list || FAILED(list->GetCount(&count)))
            return sessions;
        for (int i = 0; i < count; ++i) {
            auto control = Take<IAudioSessionControl>(
                [&list, i](IAudioSessionControl** Out) { return list->GetSession(i, Out); });
            if (!control)
                continue;
            auto control2 = TakeVoid<IAudioSessionControl2>([&control](void** Out) {
                return control->QueryInterface(IID_IAudioSessionControl2, Out);
            });
            // Without it a session has no identifier to be found by again.
            if (control2)
                sessions.push_back(
                    std::make_unique<TComSession>(std::move(control), std::move(control2)));
        }
        return sessions;
    }

private:
    TComRef<IMMDevice> Device;
};

EDataFlow DataFlow(TFlow Flow) {
    return Flow == TFlow::Render ? eRender : eCapture;
}

class TComAudioSystem : public TAudioSystem {
public:
    TComAudioSystem(TComRef<IMMDeviceEnumerator> Enumerator, bool OwnsCom)
        : Enumerator(std::move(Enumerator)), OwnsCom(OwnsCom) {}

    ~TComAudioSystem() override {
        Enumerator.Reset();
        if (OwnsCom)
            CoUninitialize();
    }

    std::vector<std::unique_ptr<TEndpoint>> ActiveEndpoints(TFlow Flow) override {
        std::vector<std::unique_ptr<TEndpoint>> endpoints;
        auto collection = Take<IMMDeviceCollection>([this, Flow](IMMDeviceCollection** Out) {
            return Enumerator->EnumAudioEndpoints(DataFlow(Flow), DEVICE_STATE_ACTIVE, Out);
        });
        UINT count = 0;
        if (!collection || FAILED(collection->GetCount(&count)))
            return endpoints;
        for (UINT i = 0; i < count; ++i) {
            auto device = Take<IMMDevice>(
                [&collection, i](IMMDevice** Out) { return collection->Item(i, Out); });
            if (device)
                endpoints.push_back(std::make_unique<TComEndpoint>(std::move(device)));
        }
        return endpoints;
    }

    std::unique_ptr<TEndpoint> DefaultEndpoint(TFlow Flow) override {
        auto device = Take<IMMDevice>([this, Flow](IMMDevice** Out) {
            return Enumerator->GetDefaultAudioEndpoint(DataFlow(Flow), eConsole, Out);
        });
        if (!device)
            return nullptr;
        return std::make_unique<TComEndpoint>(std::move(device));
    }

    std::unique_ptr<TEndpoint> ActiveEndpoint(const std::string& Id) override {
        const std::wstring id = WideText(Id);
        if (id.empty())
            return nullptr;
        auto device = Take<IMMDevice>(
            [this, &id](IMMDevice** Out) { return Enumerator->GetDevice(id.c_str(), Out); });
        // A device that is unplugged, disabled or gone is still known by
        // its ID, but not active.
        DWORD state = 0;
        if (!device || FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE)
            return nullptr;
        return std::make_unique<TComEndpoint>(std::move(device));
    }

    std::optional<TProgram> RunningProgram(std::uint32_t ProcessId) override {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId);
        if (process == nullptr)
            return std::nullopt;
        // The process object of an ended program lives on while anyone holds
        // it, under its ID.
        DWORD exitCode = 0;
        std::wstring path;
        if (GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE)
            path = ExecutablePath(process);
        CloseHandle(process);
        if (path.empty())
            return std::nullopt;
        TProgram program;
        // Without the drive: the session identifier names the file by the
        // volume's device path.
        const bool drive = path.size() > 2 && path[1] == L':';
        program.Path = Utf8Text(drive ? path.substr(2) : path);
        const std::size_t slash = path.find_last_of(L"\\/");
        program.FileName = AnsiText(slash == std::wstring::npos ? path : path.substr(slash + 1));
        program.Description = AnsiText(FileDescription(path));
        return program;
    }

private:
    TComRef<IMMDeviceEnumerator> Enumerator;
    bool OwnsCom;
};

} // namespace

std::unique_ptr<TAudioSystem> StartCoreAudio(std::string& Problem) {
    const HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread whose COM was started in another mode can use it all the
    // same; only a start of our own is undone.
    const bool ownsCom = SUCCEEDED(started);
    if (!ownsCom && started != RPC_E_CHANGED_MODE) {
        Problem = "COM could not be started (error " + HexCode(started) + ")";
        return nullptr;
    }
    HRESULT created = S_OK;
    auto enumerator = TakeVoid<IMMDeviceEnumerator>([&created](void** Out) {
        created = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, Out);
        return created;
    });
    if (!enumerator) {
        if (ownsCom)
            CoUninitialize();
        Problem =
            "the audio device enumerator could not be created (error " + HexCode(created) + ")";
        return nullptr;
    }
    return std::make_unique<TComAudioSystem>(std::move(enumerator), ownsCom);
}

long HeldInterfaces() {
    return Held;
}

} // namespace endpoint
