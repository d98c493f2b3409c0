// launcher_cmdline: the text rules of the launcher qzr-vulkan, kept free of
// Windows calls so the Linux tests check them. The Windows program
// (qzr_vulkan.cpp) takes its own path and command line from the system and
// builds the host's path and command line with these.
//
// Limits: every result goes into a fixed buffer the caller gives; a result
// that does not fit fails (false, empty buffer) instead of being cut, so
// the host is never started with a shortened path or command line.
#pragma once

#include <cstddef>

// The launcher's own full path, in wide characters with its NUL.
constexpr size_t LAUNCHER_SELF_PATH_CAP = 260;
// The host's full path, in wide characters with its NUL.
constexpr size_t LAUNCHER_HOST_PATH_CAP = 276;
// The buffer for the host's command line, in wide characters.
constexpr size_t LAUNCHER_CMDLINE_CAP = 32768;
// The longest command line the system takes, in wide characters with its
// NUL: one less than the buffer. A longer line would be cut on the way to
// the host, so it is refused here.
constexpr size_t LAUNCHER_CMDLINE_MAX = 32767;

// The argument text of a full command line: the program name is skipped
// (characters up to the first blank or control character outside double
// quotes, a double quote toggling the quoted state), then any blanks.
// Returns a pointer into `cmdline` (at its NUL when there are no
// arguments); a null command line gives "".
const wchar_t* launcher_skip_program_name(const wchar_t* cmdline);

// Formats into `out` (cap wide characters with the NUL). The format knows
// only "%ls" (a wide string; null prints as empty) and "%%". False, with
// `out` empty, when the result does not fit or the format holds another
// directive.
bool launcher_format(wchar_t* out, size_t cap, const wchar_t* format, ...);

// The folder of a full path: everything before its last "\". False (and
// `out` empty) when the path has no "\" or the folder does not fit.
bool launcher_folder_of(const wchar_t* path, wchar_t* out, size_t cap);

// The folder the host starts in: the launcher's folder, with its "\" put
// back when it is a drive's root ("C:" alone would name the drive's current
// folder instead).
bool launcher_start_folder(const wchar_t* folder, wchar_t* out, size_t cap);

// The host's full path "<folder>\qzr.exe" (LAUNCHER_HOST_PATH_CAP).
bool launcher_host_path(const wchar_t* folder, wchar_t* out, size_t cap);

// The host's command line: its path in double quotes, a blank and the
// launcher's argument text (LAUNCHER_CMDLINE_MAX).
bool launcher_host_cmdline(const wchar_t* host_path, const wchar_t* args, wchar_t* out, size_t cap);
