// Helpers of the Windows test programs: UTF-8 from wide text and the running
// program's own folder, where the build puts the programs and DLLs a test
// starts or loads.
#pragma once

#include <windows.h>

#include <string>

namespace qztest {

// `w` as UTF-8; "" when it does not convert or needs more than 1023 bytes.
inline std::string narrow(const wchar_t* w) {
    char out[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, sizeof out, nullptr, nullptr);
    return n > 0 ? std::string(out) : std::string();
}

// The folder of the running program (UTF-8), "" when it is not known.
inline std::string program_dir() {
    wchar_t p[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, p, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    std::string s = narrow(p);
    return s.substr(0, s.find_last_of("\\/"));
}

}  // namespace qztest
