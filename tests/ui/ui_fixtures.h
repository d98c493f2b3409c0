// Fixtures of the interface tests: the synthetic files of ui_files.h (a
// .sys bitmap font, small PNG pictures) and a fresh interface and smooth
// text for every test. Nothing of the viewer core: interface drawing
// stands without it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "png.h"
#include "smoothtext.h"
#include "testutil.h"
#include "ui.h"
#include "ui_files.h"

namespace uitest {

// Resets every module the interface tests touch.
class Fresh : public ::testing::Test {
protected:
    void SetUp() override {
        // A small arena: the tests read small files, and reserving the full
        // one costs seconds under the address sanitizer.
        if (!g_arena) arena_init(TEST_ARENA);
        ui_shutdown();
        ui_set_font(0);
        ui_set_justify(0);
        ui_clip(-1, -1);
        st_shutdown();
        ui_game_dir("");
        ui_set_core_hooks(nullptr);
    }
    void TearDown() override {
        ui_shutdown();
        st_shutdown();
        ui_set_core_hooks(nullptr);
    }
};

inline const uint8_t* overlay_px(int x, int y) {
    ui_surface* o = ui_overlay();
    return o->pixels + (size_t(y) * size_t(o->w) + size_t(x)) * 4;
}

}  // namespace uitest
