// qzr-vulkan: starts the host program qzr.exe from this program's own folder
// with the Vulkan renderer chosen (QZPORT_RENDERER=vulkan), passes its own
// arguments and standard handles on, waits for the host and returns its exit
// code. A graphical-subsystem program with no window of its own.
//
// Failure: when the host cannot be started, including when this program's
// path or the host's command line would not fit their buffers (they are
// never cut), a warning box says so and the exit code is 1.
#include <windows.h>

#include "launcher_cmdline.h"

namespace {

constexpr int EXIT_NOT_STARTED = 1;
const wchar_t* const WARNING_TEXT = L"qzr.exe was not found beside qzr-vulkan.exe.";
const wchar_t* const WARNING_TITLE = L"qzr-vulkan";

int host_not_started() {
    MessageBoxW(nullptr, WARNING_TEXT, WARNING_TITLE, MB_OK | MB_ICONWARNING);
    return EXIT_NOT_STARTED;
}

// 64 KiB: kept off the stack.
wchar_t g_host_cmdline[LAUNCHER_CMDLINE_CAP];

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t self[LAUNCHER_SELF_PATH_CAP];
    // A result that fills the whole buffer means the path was cut.
    DWORD n = GetModuleFileNameW(nullptr, self, DWORD(LAUNCHER_SELF_PATH_CAP));
    if (n == 0 || n >= LAUNCHER_SELF_PATH_CAP) return host_not_started();

    wchar_t folder[LAUNCHER_SELF_PATH_CAP];
    wchar_t start_folder[LAUNCHER_SELF_PATH_CAP];
    wchar_t host[LAUNCHER_HOST_PATH_CAP];
    if (!launcher_folder_of(self, folder, LAUNCHER_SELF_PATH_CAP)) return host_not_started();
    if (!launcher_start_folder(folder, start_folder, LAUNCHER_SELF_PATH_CAP)) return host_not_started();
    if (!launcher_host_path(folder, host, LAUNCHER_HOST_PATH_CAP)) return host_not_started();
    const wchar_t* args = launcher_skip_program_name(GetCommandLineW());
    if (!launcher_host_cmdline(host, args, g_host_cmdline, LAUNCHER_CMDLINE_MAX)) return host_not_started();

    SetEnvironmentVariableW(L"QZPORT_RENDERER", L"vulkan");

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(host, g_host_cmdline, nullptr, nullptr, TRUE, 0, nullptr, start_folder, &startup, &process))
        return host_not_started();

    DWORD code = EXIT_NOT_STARTED;
    bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0;
    if (!waited || !GetExitCodeProcess(process.hProcess, &code)) code = EXIT_NOT_STARTED;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}
