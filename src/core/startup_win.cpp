// startup_win: the Windows half of the viewer core's start-up (see
// startup_platform.h): the host's paths taken in as UTF-8, the performance
// counter as the core's clock, the install root found from the folder of
// the module that holds this code (the folder whose "dlss" folder holds the
// DLSS library), and the maps tool as a Windows process. Paths are UTF-8
// text inside; the root's search and the tool's start work on their wide
// forms (files_win.h), and folders are made through the file layer.
//
// Inputs: the module's own path, the folders' UTF-8 paths, the host's game
// folder (UTF-8, or bytes in the ANSI code page). Limits: the module path,
// the root and its DLSS and log folders are at most 259 characters, the
// maps tool's command line 4095; a path that holds a double quote is never
// put on a command line. The tool gets 10 minutes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base.h"
#include "files_win.h"
#include "qzview_internal.h"
#include "startup_platform.h"

namespace {

constexpr size_t WIN_PATH = MAX_PATH;        // module path, root and the DLSS and log folders
constexpr size_t CMD_CAP = 4096;             // the maps tool's command line
constexpr DWORD MAPS_WAIT_MS = 600000;       // the maps tool gets 10 minutes
constexpr DWORD MAPS_END_WAIT_MS = 5000;     // for an ended tool to be gone
constexpr UINT MAPS_KILLED_CODE = 1;

// a followed by b; false (and an empty result) when it does not fit.
bool wide_join(wchar_t* out, size_t cap, const wchar_t* a, const wchar_t* b) {
    size_t na = wcslen(a), nb = wcslen(b);
    if (na + nb >= cap) {
        out[0] = 0;
        return false;
    }
    memmove(out, a, na * sizeof(wchar_t));
    memcpy(out + na, b, (nb + 1) * sizeof(wchar_t));
    return true;
}

bool is_file(const wchar_t* p) {
    DWORD a = GetFileAttributesW(p);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Cuts a path at its last separator; false when it has none.
bool cut_last(wchar_t* p) {
    wchar_t* back = wcsrchr(p, L'\\');
    wchar_t* fwd = wcsrchr(p, L'/');
    if (fwd > back) back = fwd;
    if (!back) return false;
    *back = 0;
    return true;
}

// The folder the search starts from: `start` when given, else the folder of
// the module that holds this code (the library, or a test program it is
// linked into); false when it is not known.
bool self_dir(const char* start, wchar_t* out) {
    if (start[0]) return win_wide(start, out, WIN_PATH) && out[0];
    HMODULE mod = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(const void*)&self_dir, &mod))
        return false;
    DWORD n = GetModuleFileNameW(mod, out, DWORD(WIN_PATH));
    // A path that fills the buffer was cut short.
    if (n == 0 || n >= WIN_PATH) {
        out[0] = 0;
        return false;
    }
    return cut_last(out);
}

// The maps tool's start: its path (for the log), the same as a wide text,
// and its command line.
struct maps_launch {
    char tool[CORE_PATH_MAX];
    wchar_t app[CORE_PATH_MAX];
    wchar_t cmd[CMD_CAP];
};
maps_launch launch;

// The run of "\" that ends a text: given again after it, it doubles them so
// that the closing quote is not read as an escaped one.
const char* trailing_backslashes(const char* s) {
    const char* end = s + strlen(s);
    while (end > s && end[-1] == '\\') end--;
    return end;
}

}  // namespace

double core_monotonic_ms() {
    LARGE_INTEGER now, freq;
    if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0 || !QueryPerformanceCounter(&now))
        return double(GetTickCount64());
    return double(now.QuadPart) * 1000.0 / double(freq.QuadPart);
}

bool core_host_path(const char* text, char* out, size_t cap) { return win_text_utf8(text, out, cap); }

// The install root: the first of the library's folder and the 7 above it
// whose "dlss" folder holds the DLSS library. With none, the library's own
// folder is the root (never the drive's root), and DLSS is not offered.
// The renderer makes the logs folder when it starts.
void find_dirs(install_dirs* d, const char* start) {
    d->dlss[0] = d->logs[0] = 0;
    wchar_t self[WIN_PATH];
    if (!self_dir(start, self)) {
        d->root[0] = 0;
        core_log("the library's own folder is not known: no install root\n");
        return;
    }
    wchar_t dir[WIN_PATH];
    wcscpy(dir, self);
    for (int i = 0; i < ROOT_SEARCH && dir[0]; i++) {
        wchar_t probe[WIN_PATH];
        if (wide_join(probe, WIN_PATH, dir, L"\\dlss\\nvngx_dlss.dll") && is_file(probe)) {
            if (win_utf8(dir, d->root, sizeof d->root) && wide_join(d->dlss, WIN_PATH, dir, L"\\dlss") &&
                wide_join(d->logs, WIN_PATH, dir, L"\\logs"))
                return;
            d->dlss[0] = d->logs[0] = 0;
            core_log("DLSS off: the install root's path is too long (%d characters at most)\n", int(WIN_PATH - 1));
            break;
        }
        if (!cut_last(dir)) break;
    }
    if (!win_utf8(self, d->root, sizeof d->root))
        core_log("the library's folder path has a name with no UTF-8 form: no install root\n");
}

bool maps_prepare(const char* root, const char* data, const char* game) {
    maps_launch& L = launch;
    if (!fmt_path(L.tool, sizeof L.tool, "%s\\relyst\\relyst-cli.exe", root)) return false;
    if (!win_wide(L.tool, L.app, CORE_PATH_MAX) || !is_file(L.app)) return false;
    // Windows names cannot hold a double quote: a path that does is not a
    // path, and would break the quoting of the command line.
    if (strchr(L.tool, '"') || strchr(game, '"') || strchr(data, '"')) {
        core_log("the relief maps were not made: a folder's path holds a double quote\n");
        return false;
    }
    char line[CMD_CAP];
    if (!fmt_path(line, sizeof line, "\"%s%s\" --qzr-game \"%s%s\" \"%s%s\"", L.tool, trailing_backslashes(L.tool),
                  game, trailing_backslashes(game), data, trailing_backslashes(data))) {
        core_log("the relief maps were not made: the command line is longer than %d characters\n",
                 int(CMD_CAP - 1));
        return false;
    }
    if (!win_wide(line, L.cmd, CMD_CAP)) {
        core_log("the relief maps were not made: the command line is longer than %d characters\n",
                 int(CMD_CAP - 1));
        return false;
    }
    return true;
}

const char* maps_tool_path() { return launch.tool; }

int maps_run() {
    maps_launch& L = launch;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD old_flags = 0;
    bool pass = err != nullptr && err != INVALID_HANDLE_VALUE && GetHandleInformation(err, &old_flags) &&
                SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (pass) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = err;
    }
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    BOOL started = CreateProcessW(L.app, L.cmd, nullptr, nullptr, pass ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &si, &pi);
    DWORD start_error = started ? 0 : GetLastError();
    // The host's own handle goes back to what it was.
    if (pass) SetHandleInformation(err, HANDLE_FLAG_INHERIT, old_flags & HANDLE_FLAG_INHERIT);
    if (!started) {
        core_log("the relief maps were not made: relyst-cli did not start (error %lu)\n",
                 (unsigned long)start_error);
        return -1;
    }
    if (WaitForSingleObject(pi.hProcess, MAPS_WAIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, MAPS_KILLED_CODE);
        WaitForSingleObject(pi.hProcess, MAPS_END_WAIT_MS);
    }
    DWORD code = MAPS_KILLED_CODE;
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = MAPS_KILLED_CODE;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0 ? 1 : 0;
}
