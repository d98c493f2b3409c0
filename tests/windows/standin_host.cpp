// A stand-in for the host program qzr.exe in the launcher's tests. It writes
// what it was started with (its command line, current folder and the
// environment variables the tests look at) to the file named by
// QZ_STANDIN_RECORD, one "key=value" line each in UTF-8, prints one line on
// its standard output and exits with the number in QZ_STANDIN_EXIT (0 when
// unset).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD ENV_CAP = 4096;

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The variable's value, or "<unset>".
std::wstring env(const wchar_t* name) {
    wchar_t buf[ENV_CAP];
    DWORD n = GetEnvironmentVariableW(name, buf, ENV_CAP);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
    if (n >= ENV_CAP) return L"<too long>";
    return std::wstring(buf, n);
}

}  // namespace

int wmain() {
    std::wstring record = env(L"QZ_STANDIN_RECORD");
    if (record != L"<unset>") {
        wchar_t cwd[MAX_PATH * 4];
        DWORD n = GetCurrentDirectoryW(DWORD(sizeof cwd / sizeof cwd[0]), cwd);
        std::string text;
        text += "cmdline=" + utf8(GetCommandLineW()) + "\n";
        text += "cwd=" + utf8(std::wstring(cwd, n)) + "\n";
        text += "renderer=" + utf8(env(L"QZPORT_RENDERER")) + "\n";
        text += "mark=" + utf8(env(L"QZ_STANDIN_MARK")) + "\n";
        if (FILE* f = _wfopen(record.c_str(), L"wb")) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    }
    const char line[] = "qzr stand-in: started\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, DWORD(sizeof line - 1), &written, nullptr);
    std::wstring code = env(L"QZ_STANDIN_EXIT");
    return code == L"<unset>" ? 0 : int(wcstoul(code.c_str(), nullptr, 10));
}
