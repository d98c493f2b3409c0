// The Windows recorder under wine: wine has no H.264 encoder, so a start
// must fail cleanly (no thread, nothing active, the host's thread's COM
// untouched, no file left), its folder made under its own name also where
// that holds letters beyond ASCII; the clipboard screenshot is checked as
// the bitmap another program reads back.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qzrec.h"
#include "qzrec_core.h"
#include "testutil.h"

namespace {

int g_w = 0, g_h = 0;
uint8_t readback(uint8_t* dst) {
    for (int i = 0; i < g_w * g_h; i++) {
        dst[i * 4] = uint8_t(10 * i + 1);
        dst[i * 4 + 1] = uint8_t(10 * i + 2);
        dst[i * 4 + 2] = uint8_t(10 * i + 3);
        dst[i * 4 + 3] = 0;  // the shot is opaque whatever the frame's alpha
    }
    return 1;
}
uint8_t readback_fails(uint8_t*) { return 0; }

int thread_count() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    int n = 0;
    DWORD self = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) n += te.th32OwnerProcessID == self;
    CloseHandle(snap);
    return n;
}

// The clipboard's bitmap, as another program would read it.
std::vector<uint8_t> clipboard_dib() {
    std::vector<uint8_t> out;
    if (!OpenClipboard(nullptr)) return out;
    HANDLE h = GetClipboardData(CF_DIB);
    if (h) {
        const uint8_t* p = (const uint8_t*)GlobalLock(h);
        if (p) out.assign(p, p + GlobalSize(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

void empty_clipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

HWND make_window() {
    return CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

// Also for a folder whose path holds letters beyond ASCII (UTF-8): the
// folder is made under its own name.
TEST(RecorderWin, StartFailsCleanlyWithoutAnEncoder) {
    qztest::TempDir tmp;
    for (const char* below : {"", "\\Spiele f\xC3\xBCr alle\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B"}) {
        SCOPED_TRACE(below);
        const std::string videos = tmp.str() + below + "\\videos";
        std::filesystem::create_directories(qztest::utf8_path(videos).parent_path());
        int threads = thread_count();
        testing::internal::CaptureStderr();
        for (int attempt = 0; attempt < 2; attempt++) {
            EXPECT_EQ(qzrec_start(videos.c_str(), 64, 48, 2), 0);
            EXPECT_EQ(qzrec_active(), 0);
            EXPECT_FALSE(qzrec_core_worker_held());
            EXPECT_EQ(qzrec_seconds_left(), 0);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("qzview: recording"), std::string::npos) << err;
        // No thread is left: the worker has been joined, and the process is
        // back to its threads of before once the system's short-lived pool
        // threads (wine's Media Foundation start-up) have gone.
        for (int i = 0; i < 100 && thread_count() != threads; i++) Sleep(50);
        EXPECT_EQ(thread_count(), threads);
        EXPECT_TRUE(std::filesystem::is_directory(qztest::utf8_path(videos)));
        EXPECT_TRUE(std::filesystem::is_empty(qztest::utf8_path(videos))) << "nothing left of the file";
        // The host's thread was never put in COM's multithreaded apartment.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr)) CoUninitialize();
        qzrec_frame(readback);  // nothing records: nothing happens
        qzrec_shutdown();
    }
    // Only the folders asked for: none under another spelling of a name.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) entries += e.is_directory();
    EXPECT_EQ(entries, 2u);
}

TEST(ClipboardWin, ShotIsABottomUpBitmapOwnedByAWindowOfItsOwn) {
    empty_clipboard();
    g_w = 3, g_h = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(qzrec_clipboard(nullptr, 3, 2, readback), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qzview: screenshot on the clipboard\n");
    HWND owner = GetClipboardOwner();
    EXPECT_NE(owner, nullptr) << "the data needs an owner";
    std::vector<uint8_t> dib = clipboard_dib();
    ASSERT_GE(dib.size(), 40u + 24u);
    BITMAPINFOHEADER bi;
    memcpy(&bi, dib.data(), sizeof bi);
    EXPECT_EQ(bi.biSize, 40u);
    EXPECT_EQ(bi.biWidth, 3);
    EXPECT_EQ(bi.biHeight, 2) << "positive: bottom-up";
    EXPECT_EQ(bi.biPlanes, 1);
    EXPECT_EQ(bi.biBitCount, 32);
    EXPECT_EQ(bi.biCompression, DWORD(BI_RGB));
    // Pixel i of the frame is (10i+1, 10i+2, 10i+3); the bottom row comes first.
    const uint8_t pixels[24] = {33, 32, 31, 255, 43, 42, 41, 255, 53, 52, 51, 255,
                                3,  2,  1,  255, 13, 12, 11, 255, 23, 22, 21, 255};
    EXPECT_EQ(memcmp(dib.data() + 40, pixels, sizeof pixels), 0);

    // With the host's window, that window owns the data.
    HWND host = make_window();
    ASSERT_NE(host, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzrec_clipboard(host, 3, 2, readback), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetClipboardOwner(), host);
    DestroyWindow(host);
}

TEST(ClipboardWin, ClipboardHeldElsewhereOrNoFrame) {
    g_w = 2, g_h = 2;
    // Another thread holds the clipboard open.
    std::atomic<int> state{0};
    std::thread holder([&] {
        HWND w = make_window();
        if (w && OpenClipboard(w)) state = 1;
        else state = -1;
        while (state == 1) Sleep(5);
        CloseClipboard();
        if (w) DestroyWindow(w);
    });
    while (state == 0) Sleep(5);
    ASSERT_EQ(state, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzrec_clipboard(nullptr, 2, 2, readback), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qzview: screenshot could not be put on the clipboard\n");
    state = 2;
    holder.join();
    // No frame, no size: 0 without a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzrec_clipboard(nullptr, 2, 2, readback_fails), 0);
    EXPECT_EQ(qzrec_clipboard(nullptr, 0, 2, readback), 0);
    EXPECT_EQ(qzrec_clipboard(nullptr, 2, 2, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
