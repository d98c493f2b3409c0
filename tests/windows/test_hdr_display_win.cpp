// The DXGI display query under wine on an X display (Xvfb): wine offers one
// adapter whose output lies on the window's monitor, in SDR and with no
// luminance reported, so the query answers 0 and the peak falls back to
// 1000 nits; without a window, or with one that is gone, it answers 0 and
// leaves the peak alone. The query runs again and again, as the renderer's
// check does, and leaves nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include "hdr_display.h"

TEST(HdrDisplayWin, SdrDisplayUnderWine) {
    float peak = -1.0f;
    EXPECT_EQ(hdr_display(nullptr, &peak), 0) << "no window";
    EXPECT_EQ(peak, -1.0f);
    HWND window = CreateWindowExA(0, "STATIC", "qz", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 30; i++) ASSERT_EQ(hdr_display(window, &peak), 0);
    EXPECT_EQ(peak, HDR_PEAK_DEFAULT) << "the window's output was found";
    EXPECT_EQ(hdr_display(window, nullptr), 0) << "the peak is optional";
    DestroyWindow(window);
    peak = -1.0f;
    EXPECT_EQ(hdr_display(window, &peak), 0) << "a window that is gone";
}
