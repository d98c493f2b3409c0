// Helpers of the Windows test programs: UTF-8 from wide text and the running
// program's own folder, where the build puts the programs and DLLs a test
// starts or loads.
#pragma once

#include <windows.h>

#include <cwchar>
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

// Sets the registry value that names the driver's NGX core folder (HKLM
// "SOFTWARE\NVIDIA Corporation\Global\NGXCore", "FullPath"), or removes it
// for null; false when it could not be written. Tests that touch it hold the
// CTest resource lock ngx_registry (one wine prefix, one registry).
inline bool set_ngx_core_folder(const wchar_t* folder) {
    const wchar_t* const key_name = L"SOFTWARE\\NVIDIA Corporation\\Global\\NGXCore";
    if (!folder) {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key_name, L"FullPath");
        return true;
    }
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, L"FullPath", 0, REG_SZ, (const BYTE*)folder,
                                   DWORD((wcslen(folder) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

}  // namespace qztest
