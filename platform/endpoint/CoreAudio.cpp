#include "CoreAudio.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <tlhelp32.h>

// The interface and property key identifiers are defined here, once.
#include <initguid.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include "../Names.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace endpoint {

namespace {

// The code of a name in the table of Hresult.h.
constexpr THresult NamedCode(std::string_view Name) {
    for (const THresultName& known : HresultNames)
        if (Name == known.Name)
            return known.Code;
    return 0;
}

// Every name of the table has the value this system's headers give it.
#define GAINWRIGHT_CHECK_HRESULT(Name, Value)                                                      \
    static_assert(NamedCode(Name) == static_cast<THresult>(Value), Name)
GAINWRIGHT_CHECK_HRESULT("AUDCLNT_E_NOT_INITIALIZED", AUDCLNT_E_NOT_INITIALIZED);
GAINWRIGHT_CHECK_HRESULT("AUDCLNT_E_DEVICE_INVALIDATED", AUDCLNT_E_DEVICE_INVALIDATED);
GAINWRIGHT_CHECK_HRESULT("AUDCLNT_E_SERVICE_NOT_RUNNING", AUDCLNT_E_SERVICE_NOT_RUNNING);
GAINWRIGHT_CHECK_HRESULT("AUDCLNT_E_RESOURCES_INVALIDATED", AUDCLNT_E_RESOURCES_INVALIDATED);
GAINWRIGHT_CHECK_HRESULT("E_ACCESSDENIED", E_ACCESSDENIED);
GAINWRIGHT_CHECK_HRESULT("E_NOTIMPL", E_NOTIMPL);
GAINWRIGHT_CHECK_HRESULT("E_OUTOFMEMORY", E_OUTOFMEMORY);
GAINWRIGHT_CHECK_HRESULT("E_INVALIDARG", E_INVALIDARG);
GAINWRIGHT_CHECK_HRESULT("E_NOINTERFACE", E_NOINTERFACE);
GAINWRIGHT_CHECK_HRESULT("E_POINTER", E_POINTER);
GAINWRIGHT_CHECK_HRESULT("E_FAIL", E_FAIL);
GAINWRIGHT_CHECK_HRESULT("E_UNEXPECTED", E_UNEXPECTED);
GAINWRIGHT_CHECK_HRESULT("E_NOTFOUND", HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
GAINWRIGHT_CHECK_HRESULT("REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG);
GAINWRIGHT_CHECK_HRESULT("CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED);
GAINWRIGHT_CHECK_HRESULT("RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE);
GAINWRIGHT_CHECK_HRESULT("RPC_E_DISCONNECTED", RPC_E_DISCONNECTED);
GAINWRIGHT_CHECK_HRESULT("HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)",
                         HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
#undef GAINWRIGHT_CHECK_HRESULT
static_assert(std::size(HresultNames) == 18, "a name of the table is left unchecked above");
static_assert(ServiceNotRunning == static_cast<THresult>(AUDCLNT_E_SERVICE_NOT_RUNNING) &&
              DeviceInvalidated == static_cast<THresult>(AUDCLNT_E_DEVICE_INVALIDATED) &&
              AccessDenied == static_cast<THresult>(E_ACCESSDENIED) &&
              NotImplemented == static_cast<THresult>(E_NOTIMPL));

// A session of several processes: a success, which Microsoft documents as
// AUDCLNT_SUCCESS(0x00D) and MinGW-w64's headers lack.
#ifndef AUDCLNT_S_NO_SINGLE_PROCESS
#define AUDCLNT_S_NO_SINGLE_PROCESS AUDCLNT_SUCCESS(0x00D)
#endif
static_assert(static_cast<THresult>(AUDCLNT_S_NO_SINGLE_PROCESS) == 0x0889000Du);

// Interface references are taken and released on the run's Core Audio
// thread and counted from others.
std::atomic<long> Held{0};

// The result code of a call that gave no object: its own failure, or (a
// success without an object) an unexpected answer.
THresult FailureOf(HRESULT Result) {
    return static_cast<THresult>(FAILED(Result) ? Result : E_UNEXPECTED);
}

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
    T* Get() const { return Pointer; }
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

// UTF-8 text of a wide string: IDs, identifiers and names alike. Names
// reach the 8-bit code page only where the records are filled (Names.h), so
// that the JSON listing has them whole in every language.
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
    return DescribeHresult(static_cast<THresult>(Result));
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
    THresult SetLevel(float Value) override {
        return static_cast<THresult>(Level::Set(Volume, Value));
    }
    bool GetMute(bool& Muted) override {
        BOOL read = FALSE;
        if (FAILED(Volume->GetMute(&read)))
            return false;
        Muted = read != FALSE;
        return true;
    }
    THresult SetMute(bool Muted) override {
        return static_cast<THresult>(Volume->SetMute(Muted ? TRUE : FALSE, nullptr));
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
    if (query == nullptr)
        return {};
    // A path may be longer than MAX_PATH, up to the 32767 characters of a
    // "\\?\" path.
    for (DWORD size = MAX_PATH; size <= 2 * 32768; size *= 2) {
        std::wstring path(size, L'\0');
        DWORD length = size;
        if (query(Process, 0, path.data(), &length)) {
            path.resize(length);
            return path;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return {};
    }
    return {};
}

// The file name of the executable of a running process, from the system's
// list of processes, which any program may read; empty when the process is
// not in it.
std::wstring ListedExecutable(DWORD ProcessId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::wstring file;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && file.empty();
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == ProcessId)
            file = entry.szExeFile;
    CloseHandle(snapshot);
    return file;
}

// The file name of a path.
std::wstring FinalName(const std::wstring& Path) {
    const std::size_t slash = Path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? Path : Path.substr(slash + 1);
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

    TSessionProcess Process() override {
        DWORD process = 0;
        // AUDCLNT_S_NO_SINGLE_PROCESS, a success, for a session of several
        // processes: the ID is then the process that made the session.
        const HRESULT result = Control2->GetProcessId(&process);
        if (result != S_OK && result != AUDCLNT_S_NO_SINGLE_PROCESS)
            return {};
        return {true, process};
    }

    std::string DisplayName() override {
        LPWSTR raw = nullptr;
        const HRESULT result = Control->GetDisplayName(&raw);
        std::wstring display = TakeTaskText(result, raw);
        if (!display.empty() && display[0] == L'@')
            display = IndirectText(display);
        return Utf8Text(display);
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

    std::string Name() override { return Utf8Text(Property(PKEY_Device_FriendlyName)); }

    std::string Description() override { return Utf8Text(Property(PKEY_Device_DeviceDesc)); }

    std::unique_ptr<TVolume> Volume() override {
        auto volume = TakeVoid<IAudioEndpointVolume>([this](void** Out) {
            return Device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, Out);
        });
        if (!volume)
            return nullptr;
        return std::make_unique<TEndpointVolume>(std::move(volume));
    }

    TListed<TSession> Sessions() override {
        TListed<TSession> sessions;
        HRESULT result = S_OK;
        auto manager = TakeVoid<IAudioSessionManager2>([this, &result](void** Out) {
            return result = Device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, Out);
        });
        if (!manager) {
            sessions.Failure = FailureOf(result);
            return sessions;
        }
        auto list =
            Take<IAudioSessionEnumerator>([&manager, &result](IAudioSessionEnumerator** Out) {
                return result = manager->GetSessionEnumerator(Out);
            });
        if (!list) {
            sessions.Failure = FailureOf(result);
            return sessions;
        }
        int count = 0;
        if (const HRESULT counted = list->GetCount(&count); FAILED(counted)) {
            sessions.Failure = FailureOf(counted);
            return sessions;
        }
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
                sessions.Items.push_back(
                    std::make_unique<TComSession>(std::move(control), std::move(control2)));
        }
        return sessions;
    }

private:
    // A text property of the endpoint; empty when it has none.
    std::wstring Property(const PROPERTYKEY& Key) {
        auto store = Take<IPropertyStore>(
            [this](IPropertyStore** Out) { return Device->OpenPropertyStore(STGM_READ, Out); });
        if (!store)
            return {};
        PROPVARIANT value;
        PropVariantInit(&value);
        std::wstring text;
        if (SUCCEEDED(store->GetValue(Key, &value)) && value.vt == VT_LPWSTR &&
            value.pwszVal != nullptr)
            text = value.pwszVal;
        PropVariantClear(&value);
        return text;
    }

    TComRef<IMMDevice> Device;
};

EDataFlow DataFlow(TFlow Flow) {
    return Flow == TFlow::Render ? eRender : eCapture;
}

// The listener of a followed system, shared with the callback objects that
// the platform calls on its own threads: once it is cleared, no call of it
// starts, and one that had started has ended.
class TRelay {
public:
    void Set(TListener Given) {
        std::lock_guard<std::mutex> lock(Mutex);
        Listener = std::move(Given);
    }
    void Tell(TNotice Notice) {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Listener)
            Listener(Notice);
    }

private:
    std::mutex Mutex;
    TListener Listener;
};

// A callback object of one interface: free-threaded, as the platform calls
// it on threads of its own, and counted by its references.
template <class TInterface> class TCallback : public TInterface {
public:
    TCallback(const IID& Iid, std::shared_ptr<TRelay> Relay) : Iid(Iid), Relay(std::move(Relay)) {}
    virtual ~TCallback() = default;
    TCallback(const TCallback&) = delete;
    TCallback& operator=(const TCallback&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Id, void** Out) override {
        if (Out == nullptr)
            return E_POINTER;
        if (IsEqualIID(Id, IID_IUnknown) || IsEqualIID(Id, Iid)) {
            *Out = static_cast<TInterface*>(this);
            AddRef();
            return S_OK;
        }
        *Out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --References;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    HRESULT Tell(TNotice Notice) {
        Relay->Tell(Notice);
        return S_OK;
    }

private:
    std::atomic<ULONG> References{1};
    const IID Iid;
    std::shared_ptr<TRelay> Relay;
};

bool SameKey(const PROPERTYKEY& A, const PROPERTYKEY& B) {
    return IsEqualGUID(A.fmtid, B.fmtid) && A.pid == B.pid;
}

// Endpoints coming, going and changing, and the defaults.
class TDeviceCallback : public TCallback<IMMNotificationClient> {
public:
    explicit TDeviceCallback(std::shared_ptr<TRelay> Relay)
        : TCallback(IID_IMMNotificationClient, std::move(Relay)) {}

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override {
        return Tell(TNotice::EndpointState);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override {
        return Tell(TNotice::EndpointAdded);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override {
        return Tell(TNotice::EndpointRemoved);
    }
    // The listing shows the console role's defaults only.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole Role, LPCWSTR) override {
        return Role == eConsole ? Tell(TNotice::DefaultEndpoint) : S_OK;
    }
    // Of the many properties only the names are listed.
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY Key) override {
        if (SameKey(Key, PKEY_Device_FriendlyName) || SameKey(Key, PKEY_Device_DeviceDesc))
            return Tell(TNotice::EndpointName);
        return S_OK;
    }
};

class TEndpointVolumeCallback : public TCallback<IAudioEndpointVolumeCallback> {
public:
    explicit TEndpointVolumeCallback(std::shared_ptr<TRelay> Relay)
        : TCallback(IID_IAudioEndpointVolumeCallback, std::move(Relay)) {}

    HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA*) override {
        return Tell(TNotice::EndpointVolume);
    }
};

// The platform's reference to the new session is its own: not kept.
class TSessionCreatedCallback : public TCallback<IAudioSessionNotification> {
public:
    explicit TSessionCreatedCallback(std::shared_ptr<TRelay> Relay)
        : TCallback(IID_IAudioSessionNotification, std::move(Relay)) {}

    HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override {
        return Tell(TNotice::SessionCreated);
    }
};

class TSessionCallback : public TCallback<IAudioSessionEvents> {
public:
    explicit TSessionCallback(std::shared_ptr<TRelay> Relay)
        : TCallback(IID_IAudioSessionEvents, std::move(Relay)) {}

    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override {
        return Tell(TNotice::SessionName);
    }
    // Not listed.
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, WINBOOL, LPCGUID) override {
        return Tell(TNotice::SessionVolume);
    }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override {
        return Tell(TNotice::SessionVolume);
    }
    // Not listed.
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override {
        return Tell(TNotice::SessionState);
    }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override {
        return Tell(TNotice::SessionDisconnected);
    }
};

// A callback object made here, held as a counted reference.
template <class TInterface, class TObject>
TComRef<TInterface> MadeCallback(std::shared_ptr<TRelay> Relay) {
    return TComRef<TInterface>::Adopt(S_OK, new TObject(std::move(Relay)));
}

class TComAudioSystem : public TAudioSystem {
public:
    TComAudioSystem(TComRef<IMMDeviceEnumerator> Enumerator, bool OwnsCom)
        : Enumerator(std::move(Enumerator)), OwnsCom(OwnsCom) {}

    ~TComAudioSystem() override {
        Unfollow();
        Enumerator.Reset();
        if (OwnsCom)
            CoUninitialize();
    }

    bool Follow(TListener Listener) override {
        Relay->Set(std::move(Listener));
        LetGo();
        if (!Devices) {
            TComRef<IMMNotificationClient> devices =
                MadeCallback<IMMNotificationClient, TDeviceCallback>(Relay);
            if (FAILED(Enumerator->RegisterEndpointNotificationCallback(devices.Get()))) {
                Relay->Set(nullptr);
                return false;
            }
            Devices = std::move(devices);
            Volumes = MadeCallback<IAudioEndpointVolumeCallback, TEndpointVolumeCallback>(Relay);
            Created = MadeCallback<IAudioSessionNotification, TSessionCreatedCallback>(Relay);
            Events = MadeCallback<IAudioSessionEvents, TSessionCallback>(Relay);
        }
        // What is not there any more, or cannot be followed, is left: the
        // device notifications tell of the endpoints that change.
        for (TFlow flow : {TFlow::Render, TFlow::Capture}) {
            auto collection = Take<IMMDeviceCollection>([this, flow](IMMDeviceCollection** Out) {
                return Enumerator->EnumAudioEndpoints(DataFlow(flow), DEVICE_STATE_ACTIVE, Out);
            });
            UINT count = 0;
            if (!collection || FAILED(collection->GetCount(&count)))
                continue;
            for (UINT i = 0; i < count; ++i) {
                auto device = Take<IMMDevice>(
                    [&collection, i](IMMDevice** Out) { return collection->Item(i, Out); });
                if (device)
                    FollowEndpoint(*device.Get(), flow);
            }
        }
        return true;
    }

    void Unfollow() override {
        Relay->Set(nullptr);
        LetGo();
        if (Devices)
            Enumerator->UnregisterEndpointNotificationCallback(Devices.Get());
        Devices.Reset();
        Volumes.Reset();
        Created.Reset();
        Events.Reset();
    }

    TListed<TEndpoint> ActiveEndpoints(TFlow Flow) override {
        TListed<TEndpoint> endpoints;
        HRESULT result = S_OK;
        auto collection =
            Take<IMMDeviceCollection>([this, Flow, &result](IMMDeviceCollection** Out) {
                return result =
                           Enumerator->EnumAudioEndpoints(DataFlow(Flow), DEVICE_STATE_ACTIVE, Out);
            });
        if (!collection) {
            endpoints.Failure = FailureOf(result);
            return endpoints;
        }
        UINT count = 0;
        if (const HRESULT counted = collection->GetCount(&count); FAILED(counted)) {
            endpoints.Failure = FailureOf(counted);
            return endpoints;
        }
        for (UINT i = 0; i < count; ++i) {
            auto device = Take<IMMDevice>(
                [&collection, i](IMMDevice** Out) { return collection->Item(i, Out); });
            if (device)
                endpoints.Items.push_back(std::make_unique<TComEndpoint>(std::move(device)));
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
        const std::wstring id = names::WideText(Id);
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

    TProgram RunningProgram(std::uint32_t ProcessId) override {
        TProgram program;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId);
        if (process == nullptr) {
            // A process this run may not look at (a service, another user's
            // or an elevated program) runs all the same; any other refusal
            // is for an ID no process has.
            if (GetLastError() == ERROR_ACCESS_DENIED) {
                program.Look = TProcessLook::Denied;
                NameProgram(program, ListedExecutable(ProcessId), {});
            }
            return program;
        }
        // The process object of an ended program lives on while anyone holds
        // it, under its ID.
        DWORD exitCode = 0;
        const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
        const std::wstring path = running ? ExecutablePath(process) : std::wstring();
        CloseHandle(process);
        if (!running)
            return program;
        program.Look = TProcessLook::Running;
        if (path.empty())
            NameProgram(program, ListedExecutable(ProcessId), {});
        else
            NameProgram(program, FinalName(path), FileDescription(path));
        return program;
    }

    bool SameFileName(const std::string& A, const std::string& B) override {
        // As the file system compares names, where Windows has it.
        using TCompare = int(WINAPI*)(LPCWSTR, int, LPCWSTR, int, BOOL);
        static const TCompare compare =
            SystemFunction<TCompare>(L"kernel32.dll", "CompareStringOrdinal");
        if (compare == nullptr)
            return A == B;
        const std::wstring a = names::WideText(A), b = names::WideText(B);
        return compare(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                       TRUE) == CSTR_EQUAL;
    }

private:
    // An endpoint's volume, and (playback) its sessions: those there are
    // now, and the ones to come.
    void FollowEndpoint(IMMDevice& Device, TFlow Flow) {
        auto volume = TakeVoid<IAudioEndpointVolume>([&Device](void** Out) {
            return Device.Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, Out);
        });
        if (volume && SUCCEEDED(volume->RegisterControlChangeNotify(Volumes.Get())))
            FollowedVolumes.push_back(std::move(volume));
        // Recording sessions are not listed.
        if (Flow != TFlow::Render)
            return;
        auto manager = TakeVoid<IAudioSessionManager2>([&Device](void** Out) {
            return Device.Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, Out);
        });
        if (!manager)
            return;
        if (FAILED(manager->RegisterSessionNotification(Created.Get())))
            return;
        // The manager tells of new sessions only once its session
        // enumerator has been asked for.
        auto list = Take<IAudioSessionEnumerator>([&manager](IAudioSessionEnumerator** Out) {
            return manager->GetSessionEnumerator(Out);
        });
        FollowedManagers.push_back(std::move(manager));
        int count = 0;
        if (!list || FAILED(list->GetCount(&count)))
            return;
        for (int i = 0; i < count; ++i) {
            auto control = Take<IAudioSessionControl>(
                [&list, i](IAudioSessionControl** Out) { return list->GetSession(i, Out); });
            if (control && SUCCEEDED(control->RegisterAudioSessionNotification(Events.Get())))
                FollowedSessions.push_back(std::move(control));
        }
    }

    // Undoes the registrations of endpoints and sessions.
    void LetGo() {
        for (TComRef<IAudioEndpointVolume>& volume : FollowedVolumes)
            volume->UnregisterControlChangeNotify(Volumes.Get());
        FollowedVolumes.clear();
        for (TComRef<IAudioSessionManager2>& manager : FollowedManagers)
            manager->UnregisterSessionNotification(Created.Get());
        FollowedManagers.clear();
        for (TComRef<IAudioSessionControl>& control : FollowedSessions)
            control->UnregisterAudioSessionNotification(Events.Get());
        FollowedSessions.clear();
    }

    static void NameProgram(TProgram& Program, const std::wstring& File,
                            const std::wstring& Description) {
        Program.Image = Utf8Text(File);
        Program.FileName = Utf8Text(File);
        Program.Description = Utf8Text(Description);
    }

    TComRef<IMMDeviceEnumerator> Enumerator;
    bool OwnsCom;
    // Following: the listener, the callback objects (one of each kind,
    // registered with every object followed), and the objects they are
    // registered with.
    std::shared_ptr<TRelay> Relay = std::make_shared<TRelay>();
    TComRef<IMMNotificationClient> Devices;
    TComRef<IAudioEndpointVolumeCallback> Volumes;
    TComRef<IAudioSessionNotification> Created;
    TComRef<IAudioSessionEvents> Events;
    std::vector<TComRef<IAudioEndpointVolume>> FollowedVolumes;
    std::vector<TComRef<IAudioSessionManager2>> FollowedManagers;
    std::vector<TComRef<IAudioSessionControl>> FollowedSessions;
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
