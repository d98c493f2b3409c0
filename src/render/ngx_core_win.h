// ngx_core_win: finding the driver's NGX core on Windows, for both NGX
// layers: the folder is the string value "FullPath" of the key
// "SOFTWARE\NVIDIA Corporation\Global\NGXCore" of HKLM, and the core is
// "_nvngx.dll" in it. Windows builds only.
//
// Limits on bad input: a value that is no absolute path ("X:\..." or
// "\\server\...") or whose full path would not fit NGX_PATH_CHARS gives no
// path (never a cut one, never a name the system would search for).
#pragma once

#include <windows.h>

#include "ngx_api.h"

// The core's full path into out (NGX_PATH_CHARS wide characters). False,
// with "ngx: no NGXCore registry key (no NVIDIA driver with NGX)" printed,
// when there is no such string value; true with an empty out when the value
// is unusable (the caller then reports that it cannot load the library).
bool ngx_core_dll_path(wchar_t* out);

// An entry point of a loaded library, typed; false when it is missing.
template <class Fn>
bool ngx_entry(HMODULE lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    return fn != nullptr;
}

// "ngx: <line>\n" on standard output, flushed (the NGX layers' messages
// bypass the log).
void ngx_say(const char* line);
