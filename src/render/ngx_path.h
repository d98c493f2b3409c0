// ngx_path: fills the NGX layers' fixed wide path buffers (NGX_PATH_CHARS,
// ngx_api.h): the driver's core in its registry folder, the model library in
// the DLSS library folder and the bridge beside the host program.
//
// Bad input: a path that does not fit the buffer is never cut short (a cut
// path could name another file): the call returns false and leaves the
// buffer empty. Null arguments, a zero capacity and a program path without a
// folder are refused the same way. "\" is the only folder separator (the
// Windows loader's paths); nothing else of the text is checked.
#pragma once

#include <cstddef>

// out := folder + "\" + file. False, with out empty, when the folder is
// empty or the path does not fit in cap wide characters with its NUL.
bool ngx_path_join(wchar_t* out, size_t cap, const wchar_t* folder, const wchar_t* file);

// out := program_path with everything after its last "\" replaced by file
// (the file beside the program). program_path must be whole: a caller that
// got it from GetModuleFileNameW checks that call for truncation first.
// False, with out empty, when program_path has no "\" or the result does not
// fit.
bool ngx_path_beside(wchar_t* out, size_t cap, const wchar_t* program_path, const wchar_t* file);
