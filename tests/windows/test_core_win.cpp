// The viewer core's Windows start-up against the recording stand-in of the
// renderer: the install root found from the library's own folder (the DLSS
// library is what marks it), the data folder rule, the maps tool started
// as a Windows process (a stand-in relyst-cli.exe that writes down the
// arguments it got), the settings save, and all of them below folders whose
// names hold letters beyond ASCII. What is decided once per process runs in
// a process of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "core_game.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "settings_full_disk.h"
#include "testutil.h"
#include "win_testutil.h"

using qztest::TempDir;
using qztest::narrow;
using qztest::program_dir;
using qztest::names_in;
using qztest::utf8_path;

namespace {

const char* const ENV_USED[] = {"QZVIEW_TEST", "QZVIEW_DATA", "QZVIEW_SETTINGS", "QZ_STANDIN_ARGS", "QZ_STANDIN_EXIT"};

std::wstring wide(const std::string& s) {
    std::wstring out(s.size() + 1, L'\0');
    out.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), int(out.size())) - 1));
    return out;
}

// A variable set to a UTF-8 value, as a user's environment holds it (wide).
void set_env(const char* name, const std::string& value) { _wputenv_s(wide(name).c_str(), wide(value).c_str()); }
void clear_env() {
    for (const char* v : ENV_USED) _putenv_s(v, "");
}

// An install root: the DLSS library in its "dlss" folder.
void make_root(const std::string& dir) { qztest::write_file(dir + "\\dlss\\nvngx_dlss.dll", "x"); }

std::string start_from(const std::string& self) {
    core_self_dir_override(self.c_str());
    std::filesystem::create_directories(self);
    EXPECT_EQ(qzv_init(nullptr, 16, 16), 1);
    return core_root_dir();
}

class CoreWin : public ::testing::Test {
protected:
    void SetUp() override {
        clear_env();
        qzv_shutdown();
        g_rec = render_recorder();
        set_env("QZVIEW_DATA", tmp.str() + "\\data");
    }
    void TearDown() override {
        qzv_shutdown();
        clear_env();
        core_self_dir_override(nullptr);
    }
    TempDir tmp;
};

}  // namespace

// Saving on Windows: the data folder is made when missing (with the folders
// above it, below a drive), a read-only file and a folder are left alone,
// and no temporary file stays behind.
TEST_F(CoreWin, SettingsSaveKeepsTheUsersFile) {
    std::string data = tmp.str() + "\\data";
    core_set_data_dir(data.c_str());
    ASSERT_TRUE(settings_save("fov", "90"));
    std::string file = data + "\\settings.txt";
    EXPECT_EQ(qztest::read_file(file), "fov 90\n");
    ASSERT_TRUE(settings_save("gamma", "1.10"));
    EXPECT_EQ(qztest::read_file(file), "fov 90\ngamma 1.10\n");
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(data)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary file stays";

    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(settings_save("fov", "70"));
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(qztest::read_file(file), "fov 90\ngamma 1.10\n");

    std::string deeper = tmp.str() + "\\new\\deeper\\data";
    core_set_data_dir(deeper.c_str());
    ASSERT_TRUE(settings_save("fov", "90"));
    EXPECT_EQ(qztest::read_file(deeper + "\\settings.txt"), "fov 90\n");

    std::filesystem::create_directories(tmp.str() + "\\folder");
    set_env("QZVIEW_SETTINGS", tmp.str() + "\\folder");
    EXPECT_FALSE(settings_save("fov", "70"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.str() + "\\folder"));
}

// A device named as the settings file (NUL here; CON would wait for the
// console's input) is neither read nor written, with a log line each.
TEST_F(CoreWin, SettingsDeviceIsLeftAlone) {
    set_env("QZVIEW_SETTINGS", "NUL");
    settings_defaults();
    testing::internal::CaptureStderr();
    read_settings("NUL");
    bool saved = settings_save("fov", "90");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_EQ(g_view_set.fov, 85.0f);
    EXPECT_NE(log.find("settings: NUL is not a plain file"), std::string::npos) << log;
    EXPECT_NE(log.find("settings not saved: NUL is not a plain file"), std::string::npos) << log;
}

// ---- the settings file's links ---------------------------------------------------

namespace {

// True under wine, whose kernel32 names the unix file behind a path.
using unix_name_call = char*(CDECL*)(LPCWSTR);
unix_name_call wine_unix_name() {
    return reinterpret_cast<unix_name_call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}

// The unix path of a file under wine ("" where there is none).
std::string unix_path(const std::string& path) {
    unix_name_call unix_name = wine_unix_name();
    char* named = unix_name ? unix_name(wide(path).c_str()) : nullptr;
    if (!named) return "";
    std::string out = named;
    HeapFree(GetProcessHeap(), 0, named);
    return out;
}

// Runs a program of the system under wine (its path and arguments) and
// waits, at most 10 s, until `done` holds: wine does not wait for a unix
// program.
bool run_unix(const std::string& program, const std::string& args, bool (*done)(const std::string&),
              const std::string& path) {
    std::string cmdline = program + " " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(("Z:" + program).c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int waited = 0; waited < 10000; waited += 10) {
        if (done(path)) return true;
        Sleep(10);
    }
    return false;
}

bool there(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool gone(const std::string& path) { return !there(path); }

// Makes `link` a symbolic link to `target` (a path relative to the link's
// folder, with "\"). Windows makes it where the user may (developer mode).
// Wine's CreateSymbolicLink makes nothing: there the system's ln makes a
// unix link, which wine follows, as its files are the system's files.
// False when no link could be made.
bool make_symlink(const std::string& target, const std::string& link) {
    if (!wine_unix_name())
        return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
               there(link);
    std::string unix_target = target;
    for (char& c : unix_target)
        if (c == '\\') c = '/';
    return run_unix("/bin/ln", "-s \"" + unix_target + "\" \"" + unix_path(link) + "\"", there, link);
}

// Takes away a link of make_symlink whose file is there: under wine,
// DeleteFile would delete the file that the link names.
void remove_symlink(const std::string& link) {
    if (!wine_unix_name()) DeleteFileA(link.c_str());
    else run_unix("/bin/rm", "-f \"" + unix_path(link) + "\"", gone, link);
}

// A link of make_symlink, taken away before the folders go.
struct link_made {
    explicit link_made(const std::string& at) : link(at) {}
    ~link_made() {
        if (there(link)) remove_symlink(link);
    }
    std::string link;
};

DWORD link_count(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return ok ? info.nNumberOfLinks : 0;
}

int files_in(const std::string& dir) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += !e.is_directory();
    return n;
}

// The settings file's lock, taken as the library's reader takes it (shared)
// or as a save rewriting the file in place does (exclusive), on a handle of
// its own; given back when it goes.
struct file_lock {
    file_lock(const std::string& path, bool exclusive) {
        h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        OVERLAPPED at = place();
        held = h != INVALID_HANDLE_VALUE &&
               LockFileEx(h, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at);
    }
    ~file_lock() {
        OVERLAPPED at = place();
        if (held) UnlockFileEx(h, 0, 1, 0, &at);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    static OVERLAPPED place() {
        OVERLAPPED at = {};
        at.Offset = DWORD(SETTINGS_LOCK_BYTE);
        at.OffsetHigh = DWORD(SETTINGS_LOCK_BYTE >> 32);
        return at;
    }
    HANDLE h;
    bool held = false;
};

class SettingsWin : public CoreWin {
protected:
    void SetUp() override {
        CoreWin::SetUp();
        set_env("QZVIEW_SETTINGS", file);
    }
    bool save(const char* value = "90", std::string* log = nullptr) {
        testing::internal::CaptureStderr();
        bool ok = settings_save("fov", value);
        std::string err = testing::internal::GetCapturedStderr();
        if (log) *log = err;
        return ok;
    }
    std::string file = tmp.str() + "\\settings.txt";
};

}  // namespace

// A file with a second name (hard link) is rewritten in place: both names
// keep showing one file, with the new text.
TEST_F(SettingsWin, KeepsHardLinks) {
    const std::string other = tmp.str() + "\\other.txt";
    qztest::write_file(file, "gamma 2\r\nfov 70\r\n");
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), file.c_str(), nullptr));
    ASSERT_TRUE(save());
    EXPECT_EQ(qztest::read_file(other), "gamma 2\r\nfov 90\r\n");
    EXPECT_EQ(link_count(file), 2u);
    // A shorter text leaves no tail of the longer one.
    set_env("QZVIEW_SETTINGS", other);
    ASSERT_TRUE(settings_save("gamma", "1"));
    EXPECT_EQ(qztest::read_file(file), "gamma 1\r\nfov 90\r\n");
    EXPECT_EQ(link_count(file), 2u);
    EXPECT_EQ(files_in(tmp.str()), 2) << "no temporary file stays";
}

// A link is followed: the file it names gets the value and the link stays
// a link (a change of the file shows through it).
TEST_F(SettingsWin, SavesThroughALinkToItsFile) {
    const std::string real = tmp.str() + "\\mine\\real.txt";
    qztest::write_file(real, "gamma 2\nfov 70\n");
    if (!make_symlink("mine\\real.txt", file)) GTEST_SKIP() << "no symbolic link can be made here";
    link_made link(file);
    ASSERT_TRUE(save());
    EXPECT_EQ(qztest::read_file(real), "gamma 2\nfov 90\n");
    qztest::write_file(real, "fov 55\n");
    EXPECT_EQ(qztest::read_file(file), "fov 55\n") << "the link was replaced by a file";
    EXPECT_EQ(files_in(tmp.str() + "\\mine"), 1) << "no temporary file stays";
    // A link to no file is left alone (under wine such a link is no file
    // at all, and the save makes one).
    if (wine_unix_name()) return;
    remove_symlink(file);
    ASSERT_TRUE(make_symlink("mine\\none.txt", file));
    std::string log;
    EXPECT_FALSE(save("90", &log));
    EXPECT_FALSE(std::filesystem::exists(tmp.str() + "\\mine\\none.txt"));
    EXPECT_NE(log.find("is a link to no file"), std::string::npos) << log;
}

using namespace full_disk_test;

// The cases of settings_full_disk.h: a hard-linked file on a full disk.
TEST_F(SettingsWin, FullDiskLeavesAHardLinkedFileWhole) {
    const std::string other = tmp.str() + "\\other.txt";
    disk_stand_in stand_in;
    for (const full_disk_case& r : full_disk_cases()) {
        std::filesystem::remove(other);
        qztest::write_file(file, old_text());
        ASSERT_TRUE(CreateHardLinkA(other.c_str(), file.c_str(), nullptr)) << r.what;
        g_disk = full_disk{r.room, r.can_reserve};
        std::string log;
        bool ok = save(r.value, &log);
        EXPECT_EQ(ok, r.saved) << r.what;
        EXPECT_EQ(qztest::read_file(other), r.saved ? saved_text(r.value) : old_text()) << r.what;
        EXPECT_EQ(link_count(file), 2u) << r.what;
        if (!r.saved) {
            EXPECT_NE(log.find("settings not saved: " + file), std::string::npos) << r.what << ": " << log;
        }
    }
}

// A hard-linked file that another program keeps locked (one stopped in the
// middle of its save): the save gives up after its wait with a log line,
// the reader reads the file as it stands; once the lock is given back the
// save goes through.
TEST_F(SettingsWin, FileHeldByAnotherProgram) {
    const std::string other = tmp.str() + "\\other.txt";
    qztest::write_file(file, "fov 70\n");
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), file.c_str(), nullptr));
    {
        file_lock holder(file, true);
        ASSERT_TRUE(holder.held);
        std::string log;
        EXPECT_FALSE(save("90", &log));
        EXPECT_NE(log.find("settings not saved: another program has held " + file), std::string::npos) << log;
        settings_defaults();
        testing::internal::CaptureStderr();
        read_settings(other.c_str());
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_view_set.fov, 70.0f);
        EXPECT_NE(log.find("read as it stands"), std::string::npos) << log;
    }
    EXPECT_EQ(qztest::read_file(other), "fov 70\n");
    EXPECT_TRUE(save());
    EXPECT_EQ(qztest::read_file(other), "fov 90\n");
    settings_defaults();
}

// Another program takes a hard-linked file's name away while a save opens
// it a second time (to rewrite it in place): the save makes the file again,
// as on Linux, and the other name keeps the old text.
TEST_F(SettingsWin, NameTakenAwayWhileTheSaveOpensIt) {
    const std::string other = tmp.str() + "\\other.txt";
    qztest::write_file(file, "fov 70\ngamma 2\n");
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), file.c_str(), nullptr));
    struct hook {
        hook() {
            g_settings_disk.reopening = [](const char* path) { EXPECT_TRUE(DeleteFileW(wide(path).c_str())); };
        }
        ~hook() { g_settings_disk.reopening = nullptr; }
    } taking_the_name;
    std::string log;
    EXPECT_TRUE(save("90", &log)) << log;
    EXPECT_EQ(qztest::read_file(file), "fov 90\n");
    EXPECT_EQ(qztest::read_file(other), "fov 70\ngamma 2\n");
    EXPECT_EQ(log.find("nor its old text"), std::string::npos) << log;
}

// One of the two savers of the test below, in a process of its own: saves
// its key (QZ_SAVER_KEY) with the values 100 to 249.
TEST(CoreWinSaver, SavesItsKey) {
    const char* key = getenv("QZ_SAVER_KEY");
    if (!key || !key[0]) GTEST_SKIP() << "started by SettingsWin.TwoProcessesSavingAtOnce";
    for (int i = 100; i < 250; i++) EXPECT_TRUE(settings_save(key, std::to_string(i).c_str())) << i;
}

// Two processes saving different keys into one file at once, into a plain
// file, a file with a second name (hard link: one process saves through
// each name, and a reader reads all the while as the library reads) and a
// file behind a link (one process saves through the link, one through the
// file's own name): at the end the file holds each one's last value.
TEST_F(SettingsWin, TwoProcessesSavingAtOnce) {
    enum kind { plain, hard_linked, behind_a_link };
    const std::string head = "# my settings\n";
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    for (kind k : {plain, hard_linked, behind_a_link}) {
        const char* what = k == plain ? "a plain file" : k == hard_linked ? "a hard-linked file" : "behind a link";
        std::filesystem::remove_all(tmp.path());
        const std::string real = k == behind_a_link ? tmp.str() + "\\mine\\real.txt" : file;
        const std::string other = tmp.str() + "\\mine\\other.txt";
        std::filesystem::create_directories(tmp.str() + "\\mine");
        qztest::write_file(real, head + "fov 70\ngamma 70\n");
        std::string names[2] = {file, file};
        if (k == hard_linked) {
            ASSERT_TRUE(CreateHardLinkA(other.c_str(), file.c_str(), nullptr));
            names[1] = other;
        }
        if (k == behind_a_link && !make_symlink("mine\\real.txt", file)) {
            std::cout << "no symbolic link can be made here: " << what << " is not tried\n";
            continue;
        }
        link_made link(k == behind_a_link ? file : "");
        if (k == behind_a_link) names[1] = real;
        HANDLE savers[2] = {};
        const char* keys[2] = {"fov", "gamma"};
        for (int w = 0; w < 2; w++) {
            set_env("QZ_SAVER_KEY", keys[w]);
            set_env("QZVIEW_SETTINGS", names[w]);
            std::wstring cmdline = L"\"" + std::wstring(self) + L"\" --gtest_filter=CoreWinSaver.SavesItsKey";
            STARTUPINFOW si = {};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi = {};
            ASSERT_TRUE(CreateProcessW(self, cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
            CloseHandle(pi.hThread);
            savers[w] = pi.hProcess;
        }
        _putenv_s("QZ_SAVER_KEY", "");
        // Windows replaces no file that is open: only the file rewritten in
        // place is read while the savers run.
        int reads = 0, bad = 0;
        std::string seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (k == hard_linked && WaitForMultipleObjects(2, savers, TRUE, 0) == WAIT_TIMEOUT &&
               std::chrono::steady_clock::now() < until) {
            std::string text;
            {
                file_lock shared(real, false);
                text = qztest::read_file(real);
            }
            reads++;
            bool good = text.rfind(head, 0) == 0;
            int fov = 0, gamma = 0;
            for (size_t at = head.size(); good && at < text.size();) {
                size_t eol = text.find('\n', at);
                std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
                if (eol == std::string::npos) good = false;
                else if (line.rfind("fov ", 0) == 0 && line.size() >= 6) fov++;
                else if (line.rfind("gamma ", 0) == 0 && line.size() >= 8) gamma++;
                else good = false;
                at = eol + 1;
            }
            if (!good || fov != 1 || gamma != 1) {
                bad++;
                if (seen.empty()) seen = text.empty() ? "(empty)" : text;
            }
        }
        DWORD waited = WaitForMultipleObjects(2, savers, TRUE, 120000);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << what << ": the savers did not end in time";
        for (HANDLE p : savers) {
            DWORD code = 1;
            if (waited != WAIT_OBJECT_0) TerminateProcess(p, 1);
            EXPECT_TRUE(GetExitCodeProcess(p, &code) && code == 0) << what << ": a save failed";
            CloseHandle(p);
        }
        EXPECT_EQ(bad, 0) << what << ": of " << reads << " reads; the first: " << seen;
        if (k == hard_linked) {
            EXPECT_GT(reads, 0) << what;
        }
        EXPECT_EQ(qztest::read_file(real), head + "fov 249\ngamma 249\n") << what << ": a change was lost";
        EXPECT_EQ(files_in(tmp.str()), 1) << what << ": no temporary file stays";
        EXPECT_EQ(files_in(tmp.str() + "\\mine"), k == plain ? 0 : 1) << what << ": no temporary file stays";
        if (k == hard_linked) {
            EXPECT_EQ(link_count(file), 2u) << what;
        }
        if (k == behind_a_link) {
            qztest::write_file(real, "fov 55\n");
            EXPECT_EQ(qztest::read_file(file), "fov 55\n") << what << ": the link was replaced by a file";
        }
    }
}

TEST_F(CoreWin, InstallRootUpToSevenFoldersAbove) {
    const std::string base = tmp.str();
    make_root(base + "\\inst");
    // A "dlss" folder without the DLSS library does not mark a root.
    std::filesystem::create_directories(base + "\\inst\\a\\dlss");
    EXPECT_EQ(start_from(base + "\\inst\\a\\b"), base + "\\inst");
    ASSERT_NE(g_rec.config.dlss_dir, nullptr);
    ASSERT_NE(g_rec.config.log_dir, nullptr);
    EXPECT_EQ(narrow(g_rec.config.dlss_dir), base + "\\inst\\dlss");
    EXPECT_EQ(narrow(g_rec.config.log_dir), base + "\\inst\\logs");

    make_root(base + "\\far");
    std::string seven = base + "\\far\\1\\2\\3\\4\\5\\6\\7";
    EXPECT_EQ(start_from(seven), base + "\\far") << "the library's folder and 7 above it are searched";
    std::string eight = seven + "\\8";
    EXPECT_EQ(start_from(eight), eight) << "none found: the library's own folder is the root";
    EXPECT_EQ(g_rec.config.dlss_dir, nullptr);
    EXPECT_EQ(g_rec.config.log_dir, nullptr);
    EXPECT_EQ(g_rec.config.dlss, 0);

    // The folder of the module that holds the core: this program's own.
    core_self_dir_override(nullptr);
    EXPECT_EQ(qzv_init(nullptr, 16, 16), 1);
    EXPECT_EQ(std::string(core_root_dir()), program_dir());
}

// ---- once per process: the data folder and the maps tool ------------------------

namespace {

std::string data_dir_for(const std::string& root) {
    clear_env();
    make_root(root);
    start_from(root);
    char data[4096], game[4096];
    data_dirs(data, game);
    return data;
}

}  // namespace

TEST(CoreWinOnce, DataFolderGameBesideTheRootAndNamedWins) {
    TempDir tmp;
    qztest::write_file(tmp.str() + "\\root\\QZ.EXE", "x");
    IN_OWN_PROCESS({
        EXPECT_EQ(data_dir_for(tmp.str() + "\\root"), tmp.str() + "\\root\\qzr");
        set_env("QZVIEW_DATA", tmp.str() + "\\mine");
        char data[4096], game[4096];
        data_dirs(data, game);
        EXPECT_EQ(std::string(data), tmp.str() + "\\mine");
    });
}

TEST(CoreWinOnce, DataFolderGameInItsFolder) {
    TempDir tmp;
    qztest::write_file(tmp.str() + "\\root\\QZ.EXE", "x");
    qztest::write_file(tmp.str() + "\\root\\game\\qz.exe", "x");
    IN_OWN_PROCESS(EXPECT_EQ(data_dir_for(tmp.str() + "\\root"), tmp.str() + "\\root\\data"));
}

// The maps tool: its three arguments arrive whole (blanks, a closing "\"),
// folders that cannot be quoted or do not fit are refused, its output goes
// to our standard error, it runs once per process, and not at all once
// made.txt is there.
TEST(CoreWinOnce, MapsToolLaunch) {
    TempDir tmp;
    const std::string root = tmp.str() + "\\root";
    make_root(root);
    std::filesystem::create_directories(root + "\\relyst");
    std::filesystem::copy_file(program_dir() + "\\relyst-standin.exe", root + "\\relyst\\relyst-cli.exe",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string args = tmp.str() + "\\args.txt";
    const std::string game = tmp.str() + "\\my game";
    const std::string data = tmp.str() + "\\da ta\\";
    std::filesystem::create_directories(game);
    auto start = [&](const std::string& game_dir, const char* tool_exit = "0") {
        clear_env();
        set_env("QZVIEW_DATA", data);
        set_env("QZ_STANDIN_ARGS", args);
        set_env("QZ_STANDIN_EXIT", tool_exit);
        core_self_dir_override(root.c_str());
        qzv_game_dir(game_dir.c_str());
        testing::internal::CaptureStderr();
        qzv_init(nullptr, 16, 16);
        return testing::internal::GetCapturedStderr();
    };
    IN_OWN_PROCESS({
        std::string err = start(tmp.str() + "\\qu\"ote");
        EXPECT_NE(err.find("double quote"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(args)) << "a path with a double quote is refused";
        err = start(tmp.str() + "\\" + std::string(4000, 'g'));
        EXPECT_NE(err.find("the command line is longer than 4095 characters"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(args)) << "a command line that does not fit is not run";

        err = start(game);
        EXPECT_NE(err.find("qzview: first run: making the relief maps"), std::string::npos) << err;
        EXPECT_NE(err.find("qzview: the relief maps: made, "), std::string::npos) << err;
        EXPECT_NE(err.find("relyst stand-in on stdout"), std::string::npos) << "the tool's output goes to standard error";
        EXPECT_EQ(qztest::read_file(args), "--qzr-game\n" + game + "\n" + data + "\n");
        std::filesystem::remove(args);
        start(game);
        EXPECT_FALSE(std::filesystem::exists(args)) << "not started twice in one process";
    });
    // Maps without made.txt count as unmade: the tool runs again, and a
    // tool that fails is reported so.
    qztest::write_file(data + "relyst\\walls\\000_n.png", "x");
    IN_OWN_PROCESS({
        std::string err = start(game, "3");
        EXPECT_TRUE(std::filesystem::exists(args)) << "a partly made tree is made again";
        EXPECT_NE(err.find("qzview: the relief maps: NOT made (relyst-cli failed)"), std::string::npos) << err;
    });
    std::filesystem::remove(args);
    qztest::write_file(data + "relyst\\made.txt", "x");
    IN_OWN_PROCESS({
        start(game);
        EXPECT_FALSE(std::filesystem::exists(args)) << "made.txt: the tool is not started";
    });
}

// ---- folders whose names hold letters beyond ASCII --------------------------------

namespace {

// UTF-8 names: German and Cyrillic ("Игры", "Игра", "Данные",
// "настройки.txt").
const std::string GAMES = "Spiele f\xC3\xBCr alle";
const std::string GAMES_RU = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B";
const std::string GAME = "Spiel f\xC3\xBCr J\xC3\xBCrgen";
const std::string GAME_RU = "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0";
const std::string DATA = "Daten f\xC3\xBCr";
const std::string DATA_RU = "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
const std::string SETTINGS = "Einstellungen f\xC3\xBCr";
const std::string SETTINGS_RU = "\xD0\xBD\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8.txt";

// An install root with the stand-in maps tool, a game folder of the
// synthetic game and a data folder, each below folders whose names hold
// letters beyond ASCII, under `top`; the data folder named by QZVIEW_DATA,
// the stand-in's argument file by QZ_STANDIN_ARGS.
struct beyond_ascii {
    explicit beyond_ascii(const std::string& top)
        : root(top + "\\" + GAMES + "\\" + GAMES_RU + "\\root"),
          game(top + "\\" + GAME + "\\" + GAME_RU),
          data(top + "\\" + DATA + "\\" + DATA_RU),
          args(top + "\\" + GAMES + "\\args.txt") {
        make_root(root);
        std::filesystem::create_directories(utf8_path(root + "\\relyst"));
        std::filesystem::copy_file(utf8_path(program_dir() + "\\relyst-standin.exe"),
                                   utf8_path(root + "\\relyst\\relyst-cli.exe"));
        EXPECT_TRUE(gg_write_folder(game, gg_options{5, false}));
        clear_env();
        set_env("QZVIEW_DATA", data);
        set_env("QZ_STANDIN_ARGS", args);
        core_self_dir_override(root.c_str());
    }
    // Starts the viewer for the game folder the host hands over; its log.
    std::string start(const std::string& host_game) {
        qzv_game_dir(host_game.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(qzv_init(nullptr, 16, 16), 1);
        return testing::internal::GetCapturedStderr();
    }
    // The first start made the maps with the folders' own names, and the
    // level of the game folder builds.
    void check_first_start(const std::string& log) {
        EXPECT_EQ(std::string(core_root_dir()), root);
        EXPECT_NE(log.find("qzview: the relief maps: made, "), std::string::npos) << log;
        EXPECT_EQ(qztest::read_file(args), "--qzr-game\n" + game + "\n" + data + "\n");
        const int uploads = g_rec.uploads;
        std::vector<uint8_t> block = qztest::host_block(1);
        EXPECT_EQ(qzv_level(block.data(), 1), 1);
        EXPECT_EQ(g_rec.uploads, uploads + 1);
    }
    std::string root, game, data, args;
};

}  // namespace

// The install root, the game folder and the data folder below folders whose
// names hold "ü" and Cyrillic letters: the root is found, the maps tool is
// given the folders' own names, the level builds, settings saved there
// (and in a file QZVIEW_SETTINGS names in such a folder) are read back, and
// no folder appears under another spelling of a name.
TEST(CoreWinOnce, FoldersBeyondAscii) {
    IN_OWN_PROCESS({
        TempDir tmp;
        beyond_ascii f(tmp.str());
        f.check_first_start(f.start(f.game));

        ASSERT_TRUE(settings_save("fov", "90"));
        EXPECT_EQ(qztest::read_file(f.data + "\\settings.txt"), "fov 90\n");
        const std::string named = tmp.str() + "\\" + SETTINGS + "\\" + SETTINGS_RU;
        qztest::write_file(named, "# mine\n");
        set_env("QZVIEW_SETTINGS", named);
        ASSERT_TRUE(settings_save("gamma", "1.50"));
        EXPECT_EQ(qztest::read_file(named), "# mine\ngamma 1.50\n");
        settings_defaults();
        f.start(f.game);
        EXPECT_EQ(g_view_set.fov, 90.0f) << "read back from the data folder's file";
        EXPECT_EQ(g_view_set.gamma, 1.5f) << "read back from the named file";

        using names = std::set<std::string>;
        EXPECT_EQ(names_in(tmp.str()), (names{GAMES, GAME, DATA, SETTINGS}));
        EXPECT_EQ(names_in(tmp.str() + "\\" + GAMES), (names{GAMES_RU, "args.txt"}));
        EXPECT_EQ(names_in(tmp.str() + "\\" + GAME), names{GAME_RU});
        EXPECT_EQ(names_in(tmp.str() + "\\" + DATA), names{DATA_RU});
        EXPECT_EQ(names_in(f.data), names{"settings.txt"});
        EXPECT_EQ(names_in(tmp.str() + "\\" + SETTINGS), names{SETTINGS_RU});
    });
}

// A host that hands the game folder over in its own code page (here the
// ANSI code page's bytes for "ü", not UTF-8) keeps working: the folder is
// kept as UTF-8, and the maps tool's command line holds no two encodings.
TEST(CoreWinOnce, HostGivesTheGameFolderInItsCodePage) {
    const std::wstring name = L"Spiel f\u00fcr J\u00fcrgen";
    char ansi[64];
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, ansi, sizeof ansi, nullptr, &lost);
    if (n <= 0 || lost) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no \"\u00fc\"";
    ASSERT_NE(std::string(ansi), GAME) << "the code page's bytes are not UTF-8";
    IN_OWN_PROCESS({
        TempDir tmp;
        beyond_ascii f(tmp.str());
        const std::string game = tmp.str() + "\\" + GAME;
        f.game = game;
        EXPECT_TRUE(gg_write_folder(game, gg_options{5, false}));
        std::string log = f.start(tmp.str() + "\\" + ansi);
        EXPECT_EQ(std::string(core_game_dir()), game);
        f.check_first_start(log);
    });
}
