// files_win: the Windows edge of the file layer. Inside the project every
// path is UTF-8 text; only here does it become the system's wide form
// (UTF-16) for the "W" calls, and what the system gives back (file names
// of a listing, the program's own path, the environment, the command line)
// become UTF-8 again. No other file meets a code page: the file layer
// (base.h) opens, makes, lists and stamps files through these calls, and
// the few Windows modules that hand a path to another system call (the
// settings save's handles, the recorder's encoder and file browser, the
// start-up's root search and maps tool, the sound engine's emulator
// library, smooth text's private fonts) convert with win_wide/win_utf8.
// The programs take their arguments through wmain and args_utf8.
//
// Text that is not valid UTF-8 (a host that hands over bytes in its own
// code page) is read in the ANSI code page, as the narrow calls would
// read it: such a host keeps working, and every path it gives becomes
// UTF-8 once it is inside (win_text_utf8).
//
// Limits: a conversion that does not fit the caller's buffer fails (false
// and an empty result) rather than cutting a path, so a long path never
// names another file. A wide name that holds a lone surrogate has no UTF-8
// form: win_utf8 fails for it. Nothing is logged here; nothing is shared
// between threads except the environment's copies (env_get), which are
// kept per name under a lock.
#pragma once

#ifdef _WIN32

#include <cstddef>
#include <cstdio>
#include <cwchar>

// Characters of a wide path a conversion may give: the system's own limit
// for a path with the "\\?\" prefix. Buffers for paths the project forms
// itself stay at MAX_PATH where the system calls need them so.
constexpr size_t WIN_WIDE_MAX = 32768;

// `text` in the system's wide form into `out` (`cap` characters with the
// NUL): UTF-8, or the ANSI code page when `text` is not valid UTF-8.
// False, with `out` empty, when it does not fit. A null `text` is "".
bool win_wide(const char* text, wchar_t* out, size_t cap);
// Wide text from the system as UTF-8 into `out` (`cap` bytes with the
// NUL). False, with `out` empty, when it does not fit or holds a lone
// surrogate.
bool win_utf8(const wchar_t* text, char* out, size_t cap);
// Text a host handed over (`text`) as UTF-8 into `out`: valid UTF-8 as it
// stands, other bytes read in the ANSI code page. False, with `out` empty,
// when it does not fit.
bool win_text_utf8(const char* text, char* out, size_t cap);

// fopen with a UTF-8 path: _wfopen of its wide form. Null when the path
// does not convert or does not open.
FILE* win_fopen(const char* path, const char* mode);

// A program's arguments as UTF-8: its wmain hands them over as the system
// gives them (a narrow main would get them in the ANSI code page, where a
// Cyrillic name becomes "?"). The texts live until the next call.
char** args_utf8(int argc, wchar_t** argv);

#endif
