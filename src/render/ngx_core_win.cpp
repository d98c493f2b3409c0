// ngx_core_win: see ngx_core_win.h.
#ifdef _WIN32

#include "ngx_core_win.h"

#include <cstdio>
#include <cwchar>

#include "ngx_path.h"

namespace {

const wchar_t* const CORE_KEY = L"SOFTWARE\\NVIDIA Corporation\\Global\\NGXCore";
const wchar_t* const CORE_VALUE = L"FullPath";

// "X:\..." or "\\server\...".
bool absolute(const wchar_t* p) {
    // The && chain stops at a NUL before reading further, so a short text is safe to test; "C:foo"
    // is turned away because it is relative to the drive's current folder.
    bool drive = ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' && p[2] == L'\\';
    return drive || (p[0] == L'\\' && p[1] == L'\\');
}

}  // namespace

void ngx_say(const char* line) {
    printf("ngx: %s\n", line);
    fflush(stdout);
}

bool ngx_core_dll_path(wchar_t* out) {
    out[0] = 0;
    wchar_t folder[NGX_PATH_CHARS];
    // RegGetValueW takes the size in bytes: 260 wide characters.
    DWORD bytes = sizeof folder;
    // RegGetValueW ends the text and refuses a value that does not fit.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, CORE_KEY, CORE_VALUE, RRF_RT_REG_SZ, nullptr, folder, &bytes) !=
        ERROR_SUCCESS) {
        ngx_say("no NGXCore registry key (no NVIDIA driver with NGX)");
        return false;
    }
    folder[NGX_PATH_CHARS - 1] = 0;
    size_t n = wcslen(folder);
    while (n > 0 && folder[n - 1] == L'\\') folder[--n] = 0;
    // A failed join also leaves out empty, yet the call still returns true.
    if (absolute(folder)) ngx_path_join(out, NGX_PATH_CHARS, folder, NGX_DRIVER_LIBRARY);
    return true;
}

#endif  // _WIN32
