// Device files on Windows: Windows paths in the ANSI code page, the
// replacement of a file by MoveFileExA, and the watch of its folder by
// ReadDirectoryChangesW.

#include "DeviceFile.h"
#include "DeviceFileStore.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace sim {

namespace {

// The system's text for an error code, without its closing line break.
std::string ErrorText(DWORD Error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, Error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length)
                                                        : "error " + std::to_string(Error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

std::string FolderOf(const std::string& Path) {
    const std::size_t slash = Path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    // A folder at the root of a drive keeps its separator ("C:\").
    if (slash == 2 && Path.size() > 1 && Path[1] == ':')
        return Path.substr(0, 3);
    return Path.substr(0, slash);
}

bool WriteAll(HANDLE File, const std::string& Text) {
    std::size_t written = 0;
    while (written < Text.size()) {
        const std::size_t rest = Text.size() - written;
        const DWORD chunk = rest > 0x10000000u ? 0x10000000u : static_cast<DWORD>(rest);
        DWORD put = 0;
        if (!WriteFile(File, Text.data() + written, chunk, &put, nullptr) || put == 0)
            return false;
        written += put;
    }
    return true;
}

// Moves From over To. A file that another process has open cannot be
// replaced (Windows without POSIX semantics, and Wine, refuse it whatever the
// sharing flags), and a reader of the device file keeps it open only for a
// moment: the move is tried again for a bounded time. The error code of the
// last try, or 0.
DWORD MoveOver(const char* From, const std::string& To) {
    constexpr int Tries = 200;
    constexpr DWORD PauseMs = 10;
    DWORD error = 0;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        if (MoveFileExA(From, To.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(PauseMs);
    }
    return error;
}

// Writes Text to a new file beside Path and moves it over Path. The error
// code of the step that failed, or 0; on failure nothing is left behind.
DWORD ReplaceFile(const std::string& Path, const std::string& Text) {
    char temporary[MAX_PATH + 1] = {};
    if (GetTempFileNameA(FolderOf(Path).c_str(), "gw", 0, temporary) == 0)
        return GetLastError();
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileA(temporary);
        return error;
    }
    DWORD error = WriteAll(file, Text) ? 0 : GetLastError();
    if (!FlushFileBuffers(file) && error == 0)
        error = GetLastError();
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    if (error == 0)
        error = MoveOver(temporary, Path);
    if (error != 0)
        DeleteFileA(temporary);
    return error;
}

void CreateFolders(const std::string& Folder) {
    if (Folder.empty() || GetFileAttributesA(Folder.c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    const std::string parent = FolderOf(Folder);
    if (parent != Folder && parent != ".")
        CreateFolders(parent);
    CreateDirectoryA(Folder.c_str(), nullptr);
}

} // namespace

std::string ReadWholeFile(const std::string& Path) {
    HANDLE file = CreateFileA(Path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw DeviceFileError("cannot read the device file: " + ErrorText(GetLastError()));
    std::string text;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            throw DeviceFileError("cannot read the device file: " + ErrorText(error));
        }
        if (got == 0)
            break;
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

std::string PerUserDevicePath() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == '\0')
        throw DeviceFileError("%LOCALAPPDATA%\\Gainwright\\devices.json: no place for the "
                              "per-user device file: LOCALAPPDATA is not set");
    return std::string(local) + "\\Gainwright\\devices.json";
}

bool DeviceFileMissing(const std::string& Path) {
    if (GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void CreateDeviceFile(const std::string& Path, const std::string& Text) {
    CreateFolders(FolderOf(Path));
    if (const DWORD error = ReplaceFile(Path, Text); error != 0)
        throw DeviceFileError(Path + ": cannot create the device file: " + ErrorText(error));
}

bool RewriteDeviceFile(const std::string& Path, const std::string& Text) {
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    return ReplaceFile(Path, Text) == 0;
}

namespace {

// The file name that ends Path, for comparing with the names the folder's
// changes carry.
std::string FileNameOf(const std::string& Path) {
    const std::size_t slash = Path.find_last_of("\\/");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Whether two file names name the same file: without regard to case, as
// the file system compares them (by their capitals; CompareStringOrdinal
// would keep the program from starting on the oldest systems it serves).
bool SameName(std::wstring A, std::wstring B) {
    if (A.size() != B.size())
        return false;
    CharUpperBuffW(A.data(), static_cast<DWORD>(A.size()));
    CharUpperBuffW(B.data(), static_cast<DWORD>(B.size()));
    return A == B;
}

std::wstring Wide(const std::string& Text) {
    const int size =
        MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), wide.data(),
                            size);
    return wide;
}

// A folder watched for the changes of one file in it.
struct TFolderWatch {
    HANDLE Folder = INVALID_HANDLE_VALUE;
    // Signalled when a read of the changes has completed.
    HANDLE Done = nullptr;
    OVERLAPPED Overlapped{};
    // DWORD-aligned, as the records require.
    std::vector<DWORD> Buffer = std::vector<DWORD>(16384);
    std::wstring Name;
    std::function<void()> Changed;

    ~TFolderWatch() {
        if (Folder != INVALID_HANDLE_VALUE)
            CloseHandle(Folder);
        if (Done != nullptr)
            CloseHandle(Done);
    }

    // Asks for the changes to come. From the first request on the system
    // keeps every change, also those made between two requests.
    bool Request() {
        Overlapped = OVERLAPPED{};
        Overlapped.hEvent = Done;
        return ReadDirectoryChangesW(Folder, Buffer.data(),
                                     static_cast<DWORD>(Buffer.size() * sizeof(DWORD)), FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                         FILE_NOTIFY_CHANGE_SIZE,
                                     nullptr, &Overlapped, nullptr) != FALSE;
    }

    // Whether the Got bytes of changes that came name the file (or
    // overflowed, which may hide it).
    bool Concerned(DWORD Got) const {
        if (Got == 0)
            return true;
        const auto* bytes = reinterpret_cast<const unsigned char*>(Buffer.data());
        for (DWORD at = 0; at < Got;) {
            const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
            if (SameName(std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR)),
                         Name))
                return true;
            if (record->NextEntryOffset == 0)
                break;
            at += record->NextEntryOffset;
        }
        return false;
    }
};

// Waits for the folder's changes, on a thread of its own until the process
// ends, and calls Changed once for every batch that names the file.
void WatchFolder(std::unique_ptr<TFolderWatch> Watch) {
    for (;;) {
        DWORD got = 0;
        if (!GetOverlappedResult(Watch->Folder, &Watch->Overlapped, &got, TRUE))
            break;
        const bool concerned = Watch->Concerned(got);
        // Asked again before it is told: a change meanwhile is kept.
        const bool requested = Watch->Request();
        if (concerned)
            Watch->Changed();
        if (!requested)
            break;
    }
}

} // namespace

bool WatchDeviceFile(const std::string& Path, std::function<void()> Changed) {
    // The folder is watched, not the file: a rewrite moves a new file into
    // the old one's place, and the file may not be there yet.
    auto watch = std::make_unique<TFolderWatch>();
    watch->Folder =
        CreateFileA(FolderOf(Path).c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    watch->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    watch->Name = Wide(FileNameOf(Path));
    watch->Changed = std::move(Changed);
    // The first request is made here, so that every change after the call
    // is seen; the thread waits for it and makes the later ones (the loop's
    // thread, which made it, stays until the process ends).
    if (watch->Folder == INVALID_HANDLE_VALUE || watch->Done == nullptr || !watch->Request())
        return false;
    // The thread owns the watch from its start; until then a request is
    // pending on it, so a thread that cannot start leaves it as it is.
    TFolderWatch* owned = watch.release();
    try {
        std::thread([owned] { WatchFolder(std::unique_ptr<TFolderWatch>(owned)); }).detach();
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace sim
