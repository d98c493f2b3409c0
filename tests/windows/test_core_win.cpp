// The viewer core's Windows start-up against the recording stand-in of the
// renderer: the install root found from the library's own folder (the DLSS
// library is what marks it), the data folder rule, and the maps tool started
// as a Windows process (a stand-in relyst-cli.exe that writes down the
// arguments it got). What is decided once per process runs in a process of
// its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "testutil.h"
#include "win_testutil.h"

using qztest::TempDir;
using qztest::narrow;
using qztest::program_dir;

namespace {

const char* const ENV_USED[] = {"QZVIEW_TEST", "QZVIEW_DATA", "QZVIEW_SETTINGS", "QZ_STANDIN_ARGS", "QZ_STANDIN_EXIT"};

void set_env(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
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

// One of the two savers of the test below, in a process of its own: saves
// its key (QZ_SAVER_KEY) with the values 100 to 249.
TEST(CoreWinSaver, SavesItsKey) {
    const char* key = getenv("QZ_SAVER_KEY");
    if (!key || !key[0]) GTEST_SKIP() << "started by CoreWin.TwoProcessesSavingAtOnce";
    for (int i = 100; i < 250; i++) EXPECT_TRUE(settings_save(key, std::to_string(i).c_str())) << i;
}

// Two processes saving different keys into one file at once: each one's
// last value is in the file at the end.
TEST_F(CoreWin, TwoProcessesSavingAtOnce) {
    std::string file = tmp.str() + "\\settings.txt";
    qztest::write_file(file, "# my settings\nfov 70\ngamma 70\n");
    set_env("QZVIEW_SETTINGS", file);
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    HANDLE savers[2] = {};
    const char* keys[2] = {"fov", "gamma"};
    for (int w = 0; w < 2; w++) {
        set_env("QZ_SAVER_KEY", keys[w]);
        std::wstring cmdline = L"\"" + std::wstring(self) + L"\" --gtest_filter=CoreWinSaver.SavesItsKey";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(self, cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        CloseHandle(pi.hThread);
        savers[w] = pi.hProcess;
    }
    _putenv_s("QZ_SAVER_KEY", "");
    DWORD waited = WaitForMultipleObjects(2, savers, TRUE, 120000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the savers did not end in time";
    for (HANDLE p : savers) {
        DWORD code = 1;
        if (waited != WAIT_OBJECT_0) TerminateProcess(p, 1);
        EXPECT_TRUE(GetExitCodeProcess(p, &code) && code == 0) << "a save failed";
        CloseHandle(p);
    }
    EXPECT_EQ(qztest::read_file(file), "# my settings\nfov 249\ngamma 249\n") << "a change was lost";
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
