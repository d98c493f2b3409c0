// The launcher qzr-vulkan.exe as a whole, on Windows (run under wine here).
// Each test lays out a scratch folder "app" with copies of the launcher and,
// where wanted, the stand-in host as qzr.exe, starts the launcher and reads
// back what the stand-in recorded. When the host cannot be started the
// launcher shows a warning box; the tests find that box, check its words,
// press OK and then look at the exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr DWORD STEP_MS = 20;
constexpr DWORD BOX_WAIT_MS = 15000;
constexpr DWORD EXIT_WAIT_MS = 15000;
constexpr DWORD PIPE_BYTES = 1 << 16;
constexpr size_t COMMAND_LINE_MAX = 32767;  // wide characters with the NUL
const wchar_t* const BOX_CLASS = L"#32770";
constexpr int BOX_TEXT_ID = 0xFFFF;

std::wstring own_folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\'));
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string read_all(const std::wstring& path) {
    std::string s;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

// "key=value" lines into a map.
std::map<std::string, std::string> parse_record(const std::string& text) {
    std::map<std::string, std::string> m;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return m;
}

// Removes a folder tree, also below the 260-character limit of the C
// library's file calls.
void remove_tree(const std::wstring& dir) {
    std::wstring long_dir = dir.rfind(L"\\\\?\\", 0) == 0 ? dir : L"\\\\?\\" + dir;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((long_dir + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = long_dir + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(long_dir.c_str());
}

struct box_search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK match_box(HWND hwnd, LPARAM param) {
    auto* s = (box_search*)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64];
    // The box counts once it is shown with its text in place.
    if (pid == s->pid && GetClassNameW(hwnd, cls, 64) && wcscmp(cls, BOX_CLASS) == 0 && IsWindowVisible(hwnd) &&
        GetDlgItem(hwnd, BOX_TEXT_ID)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

struct launch_result {
    bool started = false;     // the launcher process itself ran
    bool box = false;         // a warning box was shown (and closed)
    std::wstring box_title, box_text;
    bool exited = false;
    DWORD exit_code = 0;
    std::string output;       // what reached the launcher's standard output
};

// Starts `exe` with `cmdline` in `cwd`, its standard output on a pipe. When
// a box of the launcher's turns up, its title and text are kept and OK is
// pressed. Waits for the end with a time limit; a launcher still running
// then is ended (and `exited` stays false).
launch_result run_launcher(const std::wstring& exe, std::wstring cmdline, const std::wstring& cwd) {
    launch_result r;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, PIPE_BYTES)) return r;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi = {};
    r.started = CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    CloseHandle(write_end);
    if (!r.started) {
        CloseHandle(read_end);
        return r;
    }
    for (DWORD waited = 0; waited < BOX_WAIT_MS; waited += STEP_MS) {
        if (WaitForSingleObject(pi.hProcess, STEP_MS) == WAIT_OBJECT_0) break;
        box_search s = {pi.dwProcessId, nullptr};
        EnumWindows(match_box, (LPARAM)&s);
        if (!s.found) continue;
        wchar_t buf[512];
        r.box = true;
        r.box_title.assign(buf, GetWindowTextW(s.found, buf, 512));
        r.box_text.assign(buf, GetDlgItemTextW(s.found, BOX_TEXT_ID, buf, 512));
        PostMessageW(s.found, WM_COMMAND, IDOK, 0);
        break;
    }
    r.exited = WaitForSingleObject(pi.hProcess, EXIT_WAIT_MS) == WAIT_OBJECT_0;
    if (r.exited) {
        GetExitCodeProcess(pi.hProcess, &r.exit_code);
    } else {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, EXIT_WAIT_MS);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Only what is there already: the host has ended, but another process
    // (wine's desktop, started by the box) may still hold the write end.
    char buf[4096];
    DWORD avail = 0, n = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr) && avail &&
           ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n)
        r.output.append(buf, n);
    CloseHandle(read_end);
    return r;
}

// A scratch folder with "app" (launcher, optionally the host) and "elsewhere".
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        root_ = fs::path(tmp) / (L"qzl-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 fs::path(info->name()).wstring());
        remove_tree(root_.wstring());
        fs::create_directories(root_ / L"app");
        fs::create_directories(root_ / L"elsewhere");
        app_ = (root_ / L"app").wstring();
        record_ = (root_ / L"record.txt").wstring();
        fs::copy_file(fs::path(own_folder()) / L"qzr-vulkan.exe", root_ / L"app" / L"qzr-vulkan.exe");
        SetEnvironmentVariableW(L"QZ_STANDIN_RECORD", record_.c_str());
        SetEnvironmentVariableW(L"QZ_STANDIN_EXIT", nullptr);
        SetEnvironmentVariableW(L"QZ_STANDIN_MARK", L"inherited");
        SetEnvironmentVariableW(L"QZPORT_RENDERER", L"d3d12");
    }
    void TearDown() override { remove_tree(root_.wstring()); }
    void add_host() {
        fs::copy_file(fs::path(own_folder()) / L"qzr-standin.exe", root_ / L"app" / L"qzr.exe");
    }
    std::wstring launcher() const { return app_ + L"\\qzr-vulkan.exe"; }
    std::wstring host() const { return app_ + L"\\qzr.exe"; }
    std::map<std::string, std::string> record() const { return parse_record(read_all(record_)); }
    bool host_ran() const { return fs::exists(record_); }

    fs::path root_;
    std::wstring app_, record_;
};

TEST_F(Launcher, PassesArgumentsEnvironmentAndStandardOutput) {
    add_host();
    launch_result r = run_launcher(launcher(), L"\"" + launcher() + L"\" --level 3", app_);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.exited);
    EXPECT_FALSE(r.box);
    EXPECT_EQ(r.exit_code, 0u);
    auto rec = record();
    EXPECT_EQ(rec["cmdline"], utf8(L"\"" + host() + L"\" --level 3"));
    EXPECT_EQ(rec["renderer"], "vulkan") << "the launcher sets the renderer over the inherited value";
    EXPECT_EQ(rec["mark"], "inherited") << "the rest of the environment is inherited";
    EXPECT_NE(r.output.find("qzr stand-in: started"), std::string::npos)
        << "the host writes to the launcher's standard output; got: " << r.output;
}

TEST_F(Launcher, ArgumentTextPassesUnchangedAfterAnyProgramName) {
    add_host();
    struct row {
        const wchar_t* launcher_args;  // after the launcher's own name
        const wchar_t* host_args;      // after the host's quoted path and one blank
    };
    const row rows[] = {
        {L"", L""},
        {L"--level 3", L"--level 3"},
        {L"   spaced   out  ", L"spaced   out  "},
        {L"\"a b\" \"c\"", L"\"a b\" \"c\""},
    };
    for (const row& c : rows) {
        fs::remove(record_);
        std::wstring cmd = L"\"" + launcher() + L"\"";
        if (c.launcher_args[0]) cmd += L" " + std::wstring(c.launcher_args);
        launch_result r = run_launcher(launcher(), cmd, app_);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(record()["cmdline"], utf8(L"\"" + host() + L"\" " + c.host_args)) << utf8(cmd);
    }
}

TEST_F(Launcher, HostRunsInTheLaunchersFolderWhenStartedFromElsewhere) {
    add_host();
    std::wstring elsewhere = (root_ / L"elsewhere").wstring();
    launch_result r = run_launcher(launcher(), L"qzr-vulkan --level 3", elsewhere);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0u);
    auto rec = record();
    EXPECT_EQ(CompareStringOrdinal(wide(rec["cwd"]).c_str(), -1, app_.c_str(), -1, TRUE), CSTR_EQUAL)
        << "host's folder: " << rec["cwd"];
    EXPECT_EQ(rec["cmdline"], utf8(L"\"" + host() + L"\" --level 3"));
}

TEST_F(Launcher, ReturnsTheHostsExitCode) {
    add_host();
    for (const wchar_t* code : {L"0", L"1", L"7", L"255", L"3221225477"}) {
        SetEnvironmentVariableW(L"QZ_STANDIN_EXIT", code);
        launch_result r = run_launcher(launcher(), L"qzr-vulkan", app_);
        ASSERT_TRUE(r.exited);
        EXPECT_FALSE(r.box);
        EXPECT_EQ(r.exit_code, DWORD(wcstoul(code, nullptr, 10))) << utf8(code);
    }
}

TEST_F(Launcher, WithoutTheHostWarnsAndExitsWithOne) {
    launch_result r = run_launcher(launcher(), L"qzr-vulkan --level 3", (root_ / L"elsewhere").wstring());
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.box) << "no warning box appeared";
    EXPECT_EQ(r.box_title, L"qzr-vulkan");
    EXPECT_EQ(r.box_text, L"qzr.exe was not found beside qzr-vulkan.exe.");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1u);
}

TEST_F(Launcher, CommandLineTooLongForTheHostIsRefusedNotCut) {
    add_host();
    // A short program name leaves room for arguments that fit the launcher's
    // own command line but not the host's, which starts with its full path.
    std::wstring cmd = L"q " + std::wstring(32700, L'x');
    launch_result r = run_launcher(launcher(), cmd, app_);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.box);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_FALSE(host_ran()) << "the host must not run with a shortened command line";
}

TEST_F(Launcher, LongestArgumentsThatFitArePassedWhole) {
    add_host();
    // Host line: quote, path, quote, blank, arguments and the NUL make the
    // longest command line Windows takes.
    size_t room = COMMAND_LINE_MAX - (host().size() + 4);
    std::wstring args(room, L'y');
    launch_result r = run_launcher(launcher(), L"q " + args, app_);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.exited);
    EXPECT_FALSE(r.box);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(record()["cmdline"] == utf8(L"\"" + host() + L"\" " + args)) << "the longest line must arrive whole";
}

}  // namespace
