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
#include <string>
#include <utility>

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

// Text in the 8-bit code page of the program, whole characters only, at
// most MaxBytes bytes.
std::string AnsiText(const std::wstring& Text, std::size_t MaxBytes) {
    std::string converted;
    for (std::size_t at = 0; at < Text.size();) {
        int units = 1;
        if (Text[at] >= 0xD800 && Text[at] <= 0xDBFF && at + 1 < Text.size() &&
            Text[at + 1] >= 0xDC00 && Text[at + 1] <= 0xDFFF)
            units = 2;
        char bytes[16];
        const int length = WideCharToMultiByte(CP_ACP, 0, Text.data() + at, units, bytes,
                                               sizeof bytes, nullptr, nullptr);
        if (length <= 0 || converted.size() + static_cast<std::size_t>(length) > MaxBytes)
            break;
        converted.append(bytes, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(units);
    }
    return converted;
}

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

// The file name of a process's executable; empty when it cannot be read.
std::wstring ExecutableName(DWORD ProcessId) {
    using TQuery = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    static const TQuery query =
        SystemFunction<TQuery>(L"kernel32.dll", "QueryFullProcessImageNameW");
    if (query == nullptr)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId);
    if (process == nullptr)
        return {};
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    std::wstring name;
    if (query(process, 0, path, &length))
        name.assign(path, length);
    CloseHandle(process);
    const std::size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

class TComSession : public TSession {
public:
    explicit TComSession(TComRef<IAudioSessionControl> Control) : Control(std::move(Control)) {}

    std::string Name(std::size_t MaxBytes) override { return AnsiText(WideName(), MaxBytes); }

    std::unique_ptr<TVolume> Volume() override {
        auto volume = TakeVoid<ISimpleAudioVolume>(
            [this](void** Out) { return Control->QueryInterface(IID_ISimpleAudioVolume, Out); });
        if (!volume)
            return nullptr;
        return std::make_unique<TSessionVolume>(std::move(volume));
    }

private:
    // The display name, an indirect string ("@file,-id") resolved; else the
    // executable's name; else the process number.
    std::wstring WideName() {
        LPWSTR raw = nullptr;
        const HRESULT result = Control->GetDisplayName(&raw);
        std::wstring display = TakeTaskText(result, raw);
        if (!display.empty() && display[0] == L'@')
            display = IndirectText(display);
        if (!display.empty())
            return display;
        auto control2 = TakeVoid<IAudioSessionControl2>(
            [this](void** Out) { return Control->QueryInterface(IID_IAudioSessionControl2, Out); });
        DWORD process = 0;
        if (!control2 || FAILED(control2->GetProcessId(&process)) || process == 0)
            return L"Session";
        std::wstring executable = ExecutableName(process);
        return executable.empty() ? L"Process " + std::to_wstring(process) : executable;
    }

    TComRef<IAudioSessionControl> Control;
};

class TComEndpoint : public TEndpoint {
public:
    explicit TComEndpoint(TComRef<IMMDevice> Device) : Device(std::move(Device)) {}

    std::string Name(std::size_t MaxBytes) override {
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
        return AnsiText(name, MaxBytes);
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
            AudioSessionState state = AudioSessionStateInactive;
            if (!control || FAILED(control->GetState(&state)) || state == AudioSessionStateExpired)
                continue;
            sessions.push_back(std::make_unique<TComSession>(std::move(control)));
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
