// The shared library exports the HUD functions and hides the interface's
// internal routines.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Exports, HudExportedInternalsHidden) {
    void* lib = dlopen(QZVIEW_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"qzv_hud", "qzv_compose", "qzv_hud_magic", "qzv_hud_vitals", "qzv_hud_combat", "qzv_held",
                             "qzv_fight", "qzv_readout", "qzv_readout2"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    for (const char* name : {"qzv_ui_ready", "qzv_screen", "qzv_game_file", "ui_start", "st_draw", "blend"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

}  // namespace
