// Delivers a console control event to a program, as a console does when the
// user presses Ctrl-C or Ctrl-Break:
//
//   ConsoleEvent.exe c|break PROGRAM [ARGUMENT...]
//
// Starts PROGRAM on this console (its standard handles are this one's),
// waits for a byte (or the end) on standard input, sends the event to the
// console's processes and waits for the program to end. Under Wine the
// console is the terminal's: standard error must be one (script(1)). Exits with the
// program's exit status; 124 when it did not end within 20 s after the
// event (it is then ended), 2 on a wrong command line, 3 when the program
// could not be started or the event not sent.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The rest of the command line after the first two arguments, as it was
// given: the program's own command line.
const char* AfterTwoArguments(const char* Line) {
    for (int argument = 0; argument < 2; ++argument) {
        while (*Line == ' ' || *Line == '\t')
            ++Line;
        bool quoted = false;
        while (*Line != '\0' && (quoted || (*Line != ' ' && *Line != '\t'))) {
            if (*Line == '"')
                quoted = !quoted;
            ++Line;
        }
    }
    while (*Line == ' ' || *Line == '\t')
        ++Line;
    return Line;
}

BOOL WINAPI LetPass(DWORD) {
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    const std::string kind = argc >= 3 ? argv[1] : "";
    if (kind != "c" && kind != "break" && kind != "close") {
        std::fprintf(stderr, "usage: ConsoleEvent c|break|close PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::string command = AfterTwoArguments(GetCommandLineA());

    // The handles given, which a console of this one's own would replace.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // The event reaches every process of the console, as a key pressed in
    // it does: the program's and this one's, which lets it pass.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "ConsoleEvent: cannot start %s (error %lu)\n", command.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 3;
    }
    SetConsoleCtrlHandler(LetPass, TRUE);

    // Any byte, or the end of the input, is the sign.
    char sign = 0;
    DWORD got = 0;
    ReadFile(input, &sign, 1, &got, nullptr);

    BOOL sent = FALSE;
    if (kind == "c") {
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    } else if (const FARPROC routine =
                   GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")) {
        const DWORD event = kind == "break" ? CTRL_BREAK_EVENT : CTRL_CLOSE_EVENT;
        HANDLE thread = CreateRemoteThread(
            process.hProcess, nullptr, 0,
            reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
            reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
        sent = thread != nullptr;
        if (thread != nullptr)
            CloseHandle(thread);
    }
    if (!sent) {
        std::fprintf(stderr, "ConsoleEvent: the event was not sent (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        TerminateProcess(process.hProcess, 3);
        return 3;
    }
    DWORD status = 124;
    if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    else
        TerminateProcess(process.hProcess, 124);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
