// Helpers of the Windows test programs: UTF-8 from wide text and back, a
// path as UTF-8, and the running program's own folder, where the build puts
// the programs and DLLs a test starts or loads.
#pragma once

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <string>

namespace qztest {

// UTF-8 text in the system's wide form; "" when it does not convert or
// needs more than 1023 characters.
inline std::wstring widen(const std::string& utf8) {
    wchar_t out[1024];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, out, 1024);
    return n > 0 ? std::wstring(out) : std::wstring();
}

// A std::filesystem path as UTF-8 text (testutil.h's utf8_path goes the
// other way).
inline std::string utf8_of(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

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
