// The sound engine on Windows with its Win32 seam: the stand-in emulator
// library mt32emu.dll beside the test program, the wave output (a null
// device under wine), the mixer thread and the sound lock. Live start, an
// effect that plays, a stop that joins the thread, and the start failures
// with their log lines. What is decided once per process (loading the
// emulator library) runs in a process of its own, also a copy of this
// program beside the library in a folder whose name holds letters beyond
// ASCII.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gamegen.h"
#include "sound.h"
#include "sound_os.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

std::string program_dir() {
    char p[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, p, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    std::string s(p, n);
    return s.substr(0, s.find_last_of("\\/"));
}

std::wstring wide(const std::string& s) { return qztest::utf8_path(s).wstring(); }

// The stand-in library's inspection calls, from the copy the engine loaded.
struct standin {
    HMODULE m = GetModuleHandleA("mt32emu.dll");
    template <typename T>
    T fn(const char* name) {
        return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
    }
    int contexts() { return fn<int (*)()>("mt32standin_contexts")(); }
    int state(int c) { return fn<int (*)(int)>("mt32standin_state")(c); }
    uint64_t frames(int c) { return fn<uint64_t (*)(int)>("mt32standin_frames")(c); }
    int messages(int c) { return fn<int (*)(int)>("mt32standin_messages")(c); }
    std::vector<uint8_t> message(int c, int k) {
        std::vector<uint8_t> b(1024);
        uint64_t at = 0;
        int n = fn<int (*)(int, int, uint8_t*, int, uint64_t*)>("mt32standin_message")(c, k, b.data(), 1024, &at);
        b.resize(size_t(n < 0 ? 0 : n > 1024 ? 1024 : n));
        return b;
    }
};

// A data folder with the synthetic game's sound files and a ROM set beside it.
std::string make_folders(const TempDir& tmp, bool with_roms) {
    gg_game game = gg_make_game(gg_options{});
    for (auto& f : gg_game_files(game)) {
        std::string text(f.bytes.begin(), f.bytes.end());
        if (f.path == "SOUND/QZ.MT") qztest::write_file(tmp / "data\\sound\\qz.mt", text);
        if (f.path == "SOUND/SOUNDS.DAT") qztest::write_file(tmp / "data\\sound\\sounds.dat", text);
        if (f.path == "SOUND/QZ01.XMI") qztest::write_file(tmp / "data\\music\\qz01.xmi", text);
    }
    if (with_roms) {
        qztest::write_file(tmp / "roms\\MT32_CONTROL.ROM", "control rom");
        qztest::write_file(tmp / "roms\\MT32_PCM.ROM", "pcm rom");
    }
    return tmp / "data";
}

}  // namespace

TEST(SoundWin, LiveStartEffectAndStop) {
    TempDir tmp;
    const std::string root = make_folders(tmp, true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sound_start(root.c_str(), 1.0f, 1.0f)) << testing::internal::GetCapturedStdout();
    EXPECT_EQ(sound_active(), 1);
    EXPECT_STREQ(sound_device(), "Roland MT-32");
    standin s;
    ASSERT_NE(s.m, nullptr);
    const int music = s.contexts() - 2, effects = music + 1;
    sound_song_play(1);
    const int voice = sound_effect(0, 64, 0);
    EXPECT_EQ(voice, 0);
    // The mixer thread renders both synths while the wave output plays.
    const uint64_t start = s.frames(effects);
    for (int i = 0; i < 200 && s.frames(effects) < start + 6 * 512; i++) Sleep(10);
    EXPECT_GE(s.frames(effects), start + 6 * 512);
    // The effect's note reached the effects synth.
    bool note = false;
    for (int k = 0; k < s.messages(effects); k++) {
        auto m = s.message(effects, k);
        note |= m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
    }
    EXPECT_TRUE(note);
    sound_stop();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("sound: Roland MT-32 (Munt) through QZ's MT32MPU.ADV driver"), std::string::npos) << log;
    // The thread ended within the 2 s the stop waits.
    EXPECT_EQ(log.find("has not ended"), std::string::npos) << log;
    EXPECT_EQ(sound_active(), 0);
    EXPECT_EQ(s.state(music), 0);
    EXPECT_EQ(s.state(effects), 0);
    EXPECT_EQ(sound_effect(0, 64, 0), 255);
}

TEST(SoundWin, MissingRomSetFailsTheStart) {
    TempDir tmp;
    const std::string root = make_folders(tmp, false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sound_start(root.c_str(), 1.0f, 1.0f));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("sound: no ROM set in " + root + "\\..\\roms opens a synth"), std::string::npos) << log;
    EXPECT_EQ(sound_active(), 0);
}

TEST(SoundWin, OfflineRender) {
    TempDir tmp;
    const std::string root = make_folders(tmp, true);
    const std::string wav = tmp / "song.wav";
    ASSERT_TRUE(sound_render_wav(root.c_str(), wav.c_str(), 1.0, 1.0f, 1.0f, -1));
    EXPECT_EQ(qztest::read_file(wav).size(), 44u + 62 * 512 * 4);
}

TEST(SoundWinOnce, MissingLibraryFailsTheStart) {
    IN_OWN_PROCESS({
        TempDir tmp;
        const std::string root = make_folders(tmp, true);
        const std::string empty = tmp / "nolib";
        CreateDirectoryA(empty.c_str(), nullptr);
        sound_library_folder(empty.c_str());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sound_start(root.c_str(), 1.0f, 1.0f));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("sound: cannot load the MT-32 emulator " + empty + "\\mt32emu.dll"), std::string::npos) << log;
    });
}

TEST(SoundWinOnce, MissingEntryPointFailsTheStart) {
    IN_OWN_PROCESS({
        TempDir tmp;
        const std::string root = make_folders(tmp, true);
        // A library of the right name that lacks mt32emu_render_bit16s.
        const std::string partial = program_dir() + "\\partial";
        sound_library_folder(partial.c_str());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sound_start(root.c_str(), 1.0f, 1.0f));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("sound: cannot load the MT-32 emulator " + partial + "\\mt32emu.dll"), std::string::npos) << log;
        EXPECT_EQ(GetModuleHandleA((partial + "\\mt32emu.dll").c_str()), nullptr);   // unloaded again
    });
}

// Run by the test below in a copy of this program that lies beside the
// library: the engine loads the library from the program's own folder.
// Writes "loaded" to the file QZ_SOUND_BESIDE names when it did.
TEST(SoundWinBeside, LoadsTheLibraryBesideTheProgram) {
    const char* report = getenv("QZ_SOUND_BESIDE");
    if (!report || !report[0]) GTEST_SKIP() << "started by SoundWinOnce.LibraryBesideAProgramBeyondAscii";
    TempDir tmp;
    const std::string root = make_folders(tmp, true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sound_start(root.c_str(), 1.0f, 1.0f)) << testing::internal::GetCapturedStdout();
    sound_stop();
    // The library the engine loaded is the one beside this copy.
    wchar_t self[MAX_PATH], lib[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    HMODULE m = GetModuleHandleW(L"mt32emu.dll");
    ASSERT_NE(m, nullptr);
    ASSERT_GT(GetModuleFileNameW(m, lib, MAX_PATH), 0u);
    std::wstring folder = self;
    folder.resize(folder.find_last_of(L'\\'));
    EXPECT_TRUE(std::wstring(lib) == folder + L"\\mt32emu.dll");
    if (!testing::Test::HasFailure()) qztest::write_file(report, "loaded");
}

// A host program in a folder whose name holds "ü" and Cyrillic letters,
// with the emulator library beside it: the library is found and loads.
TEST(SoundWinOnce, LibraryBesideAProgramBeyondAscii) {
    TempDir tmp;
    const std::string folder = tmp.str() + "\\Spiele f\xC3\xBCr alle\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B";
    std::filesystem::create_directories(qztest::utf8_path(folder));
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::string copy = folder + "\\test_sound_win.exe";
    std::filesystem::copy_file(self, qztest::utf8_path(copy));
    std::filesystem::copy_file(qztest::utf8_path(program_dir() + "\\mt32emu.dll"),
                               qztest::utf8_path(folder + "\\mt32emu.dll"));
    std::wstring cmdline = L"\"" + wide(copy) + L"\" --gtest_filter=SoundWinBeside.LoadsTheLibraryBesideTheProgram";
    const std::string report = tmp.str() + "\\loaded.txt";
    _putenv_s("QZ_SOUND_BESIDE", report.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const bool started =
        CreateProcessW(wide(copy).c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    _putenv_s("QZ_SOUND_BESIDE", "");
    ASSERT_TRUE(started);
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the copy did not end within 60 s";
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u) << "the copy's test failed";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(qztest::read_file(report), "loaded") << "the copy's test did not load the library";
}
