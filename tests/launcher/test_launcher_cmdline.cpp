// The launcher's command-line rules: skipping its own program name, the
// checked formatter and the host's path and command line built with it.
#include <gtest/gtest.h>

#include <string>

#include "launcher_cmdline.h"

namespace {

TEST(LauncherCmdline, SkipsTheProgramName) {
    struct row {
        const wchar_t* cmdline;
        const wchar_t* args;
    };
    const row rows[] = {
        {L"qzr-vulkan.exe --level 3", L"--level 3"},
        {L"qzr-vulkan.exe", L""},
        {L"qzr-vulkan.exe   ", L""},
        {L"", L""},
        {L"\"C:\\Program Files\\qzr\\qzr-vulkan.exe\" --level 3", L"--level 3"},
        {L"\"C:\\Program Files\\qzr\\qzr-vulkan.exe\"", L""},
        // Quotes only toggle: the name runs on to the first blank outside them.
        {L"C:\\\"Program Files\"\\qzr-vulkan.exe -x", L"-x"},
        {L"\"a b\"c d", L"d"},
        // An unmatched quote takes the rest of the line as the name.
        {L"\"C:\\qzr vulkan.exe --level 3", L""},
        // Tabs and other control characters end the name too; blanks and
        // tabs after it are skipped, the rest is kept as it is.
        {L"qzr-vulkan.exe\t--level\t3", L"--level\t3"},
        {L"qzr-vulkan.exe \t \t--level 3  ", L"--level 3  "},
        {L"qzr-vulkan.exe\n--x", L"\n--x"},
        {L"\"q\ttab\".exe\t-a", L"-a"},
        // Arguments keep their own quotes and inner blanks.
        {L"q \"two words\"  x", L"\"two words\"  x"},
        {L" --level 3", L"--level 3"},
    };
    for (const row& r : rows) EXPECT_EQ(std::wstring(launcher_skip_program_name(r.cmdline)), r.args);
    EXPECT_EQ(std::wstring(launcher_skip_program_name(nullptr)), L"");
}

TEST(LauncherCmdline, FormatterFailsInsteadOfCutting) {
    wchar_t buf[8];
    EXPECT_TRUE(launcher_format(buf, 8, L"%ls-%ls", L"abc", L"def"));  // 7 + NUL: fits exactly
    EXPECT_EQ(std::wstring(buf), L"abc-def");
    EXPECT_FALSE(launcher_format(buf, 8, L"%ls-%ls", L"abc", L"defg"));
    EXPECT_EQ(buf[0], 0) << "a refused result leaves the buffer empty";
    EXPECT_FALSE(launcher_format(buf, 8, L"12345678"));
    EXPECT_TRUE(launcher_format(buf, 8, L"100%%"));
    EXPECT_EQ(std::wstring(buf), L"100%");
    EXPECT_TRUE(launcher_format(buf, 8, L"[%ls]", nullptr));
    EXPECT_EQ(std::wstring(buf), L"[]");
    EXPECT_FALSE(launcher_format(buf, 8, L"%d", 5)) << "only %ls and %% are known";
    EXPECT_FALSE(launcher_format(buf, 8, L"50%"));
    EXPECT_FALSE(launcher_format(buf, 0, L""));
    EXPECT_FALSE(launcher_format(nullptr, 8, L""));
}

TEST(LauncherCmdline, HostPathBesideTheLauncher) {
    wchar_t folder[LAUNCHER_SELF_PATH_CAP];
    wchar_t host[LAUNCHER_HOST_PATH_CAP];
    ASSERT_TRUE(launcher_folder_of(L"C:\\Games\\qzr\\qzr-vulkan.exe", folder, LAUNCHER_SELF_PATH_CAP));
    EXPECT_EQ(std::wstring(folder), L"C:\\Games\\qzr");
    ASSERT_TRUE(launcher_host_path(folder, host, LAUNCHER_HOST_PATH_CAP));
    EXPECT_EQ(std::wstring(host), L"C:\\Games\\qzr\\qzr.exe");
    EXPECT_FALSE(launcher_folder_of(L"qzr-vulkan.exe", folder, LAUNCHER_SELF_PATH_CAP)) << "no folder in the path";
    EXPECT_EQ(folder[0], 0);

    // At a drive's root the host's path is still whole, and it starts in
    // the root itself rather than in the drive's current folder.
    wchar_t start[LAUNCHER_SELF_PATH_CAP];
    ASSERT_TRUE(launcher_folder_of(L"D:\\qzr-vulkan.exe", folder, LAUNCHER_SELF_PATH_CAP));
    ASSERT_TRUE(launcher_host_path(folder, host, LAUNCHER_HOST_PATH_CAP));
    EXPECT_EQ(std::wstring(host), L"D:\\qzr.exe");
    ASSERT_TRUE(launcher_start_folder(folder, start, LAUNCHER_SELF_PATH_CAP));
    EXPECT_EQ(std::wstring(start), L"D:\\");
    ASSERT_TRUE(launcher_start_folder(L"C:\\Games\\qzr", start, LAUNCHER_SELF_PATH_CAP));
    EXPECT_EQ(std::wstring(start), L"C:\\Games\\qzr");
    ASSERT_TRUE(launcher_start_folder(L"\\\\server\\share", start, LAUNCHER_SELF_PATH_CAP));
    EXPECT_EQ(std::wstring(start), L"\\\\server\\share");

    // The longest own path (259 characters) still gives a host path that fits.
    std::wstring longest = L"C:\\" + std::wstring(LAUNCHER_SELF_PATH_CAP - 1 - 3 - 15, L'd') + L"\\qzr-vulkan.exe";
    ASSERT_EQ(longest.size(), LAUNCHER_SELF_PATH_CAP - 1);
    ASSERT_TRUE(launcher_folder_of(longest.c_str(), folder, LAUNCHER_SELF_PATH_CAP));
    EXPECT_TRUE(launcher_host_path(folder, host, LAUNCHER_HOST_PATH_CAP));
    EXPECT_FALSE(launcher_folder_of(longest.c_str(), folder, 8)) << "a folder that does not fit is refused";
}

TEST(LauncherCmdline, HostCommandLineQuotesThePathAndFailsWhenTooLong) {
    static wchar_t line[LAUNCHER_CMDLINE_CAP];
    const wchar_t* host = L"C:\\Program Files\\qzr\\qzr.exe";
    ASSERT_TRUE(launcher_host_cmdline(host, L"--level 3", line, LAUNCHER_CMDLINE_CAP));
    EXPECT_EQ(std::wstring(line), L"\"C:\\Program Files\\qzr\\qzr.exe\" --level 3");
    ASSERT_TRUE(launcher_host_cmdline(host, L"", line, LAUNCHER_CMDLINE_CAP));
    EXPECT_EQ(std::wstring(line), L"\"C:\\Program Files\\qzr\\qzr.exe\" ");

    size_t fixed = std::wstring(host).size() + 3;  // two quotes and the blank
    std::wstring fits(LAUNCHER_CMDLINE_MAX - 1 - fixed, L'a');
    EXPECT_TRUE(launcher_host_cmdline(host, fits.c_str(), line, LAUNCHER_CMDLINE_MAX));
    EXPECT_EQ(std::wstring(line).size(), LAUNCHER_CMDLINE_MAX - 1);
    std::wstring too_long = fits + L"a";
    EXPECT_FALSE(launcher_host_cmdline(host, too_long.c_str(), line, LAUNCHER_CMDLINE_MAX));
    EXPECT_EQ(line[0], 0);
}

}  // namespace
