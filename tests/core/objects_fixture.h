// The viewer core started with the recording stand-in of the renderer, its
// clock the test's own: the fixture of the tests of the frame's cards and
// picking (the game they build from is in objects_game.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cards_frame.h"
#include "objects_game.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "testutil.h"

namespace objtest {

const char* const ENV_USED[] = {"QZVIEW_TEST", "QZVIEW_DATA", "QZVIEW_SETTINGS", "QZVIEW_OLD_DOORS",
                                "QZVIEW_STEADY", "QZVIEW_ANIMODBG", "QZVIEW_PARTTEST", "QZVIEW_CRIT_FORCE"};

// A started core (off screen, w x h) with its own data folder; the clock is
// the test's `now`.
class Started : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : ENV_USED) unsetenv(v);
        qzv_shutdown();
        g_rec = render_recorder();
        g_rec.keep_sprites = true;
        std::filesystem::create_directories(tmp.path() / "lib");
        core_self_dir_override((tmp / "lib").c_str());
        setenv("QZVIEW_DATA", (tmp / "data").c_str(), 1);
        clock_now() = 1000;
        core_clock_ms = [] { return clock_now(); };
        cards_reset();
        g_card_effects = card_effect_hooks{};
    }
    void TearDown() override {
        qzv_shutdown();
        core_clock_ms = core_monotonic_ms;
        g_card_effects = card_effect_hooks{};
        for (const char* v : ENV_USED) unsetenv(v);
        core_self_dir_override(nullptr);
    }
    static double& clock_now() {
        static double now = 1000;
        return now;
    }
    qztest::TempDir tmp;
};

}  // namespace objtest
