// The programs beside the libraries, gamegen.exe and qzextract.exe, run as
// a user runs them: they take their arguments in the system's wide form,
// so folders whose names hold letters the ANSI code page has not
// (Cyrillic) are written and read under their own names.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "win_testutil.h"

using qztest::TempDir;
using qztest::utf8_path;

namespace {

// Runs a program of this build's folder with its arguments (UTF-8, each
// quoted); its exit code, or -1 when it did not start or end in a minute.
int run(const std::string& program, const std::vector<std::string>& args) {
    const std::wstring path = utf8_path(qztest::program_dir() + "\\" + program).wstring();
    std::wstring cmdline = L"\"" + path + L"\"";
    for (const std::string& a : args) cmdline += L" \"" + utf8_path(a).wstring() + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(path.c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    } else if (!GetExitCodeProcess(pi.hProcess, &code)) {
        code = DWORD(-1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

}  // namespace

TEST(ToolsWin, FoldersBeyondAscii) {
    TempDir tmp;
    // "Игра" and "Данные" below "Spiele für alle".
    const std::string top = tmp.str() + "\\Spiele f\xC3\xBCr alle";
    const std::string game = top + "\\\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0";
    const std::string data = top + "\\\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
    ASSERT_EQ(run("gamegen.exe", {game, "--minimal"}), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(utf8_path(game + "\\QZ.EXE")));
    EXPECT_TRUE(std::filesystem::is_directory(utf8_path(game + "\\DATA")));
    ASSERT_EQ(run("qzextract.exe", {game, data}), 0);
    EXPECT_FALSE(std::filesystem::is_empty(utf8_path(data)));
    // Only the folders asked for: none under another spelling of a name.
    using names = std::set<std::string>;
    EXPECT_EQ(qztest::names_in(tmp.str()), names{"Spiele f\xC3\xBCr alle"});
    EXPECT_EQ(qztest::names_in(top), (names{"\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0", "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5"}));
}
