// The viewer core with the recording stand-in of the renderer, started on
// the synthetic game whose level 2 is the generator's showroom (every door
// kind, about 300 model objects, items, decals, creatures). The minimal
// game carries two item pictures and two effect sprites; this one has a
// small picture for every item slot and effect sprite, so every object
// that can be drawn is.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cards_frame.h"
#include "gamegen.h"
#include "gamegen_world.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "testutil.h"

namespace objtest {

constexpr int ITEM_PICTURES = 464, EFFECT_PICTURES = 32;

inline gg_archive* archive(gg_game& g, const char* name) {
    for (gg_archive& a : g.archives)
        if (a.name == name) return &a;
    return nullptr;
}

// Solid pictures of w x h in colour index `colour` (raw, type 4).
inline gg_gr_entry solid_picture(int w, int h, int colour) {
    gg_gr_entry e;
    e.picture.type = 4;
    e.picture.width = w;
    e.picture.height = h;
    e.picture.pixels.assign(size_t(w * h), uint8_t(colour));
    return e;
}

inline gg_game showroom_game() {
    gg_game g = gg_make_game(gg_options{5, false});
    gg_archive* items = archive(g, "OBJECTS.GR");
    while (items && items->entries.size() < ITEM_PICTURES)
        items->entries.push_back(solid_picture(8 + int(items->entries.size() % 9), 10, 40 + int(items->entries.size() % 150)));
    gg_archive* effects = archive(g, "ANIMO.GR");
    while (effects && effects->entries.size() < EFFECT_PICTURES) effects->entries.push_back(solid_picture(12, 12, 70));
    return g;
}

// The game folder (and "<folder>-data" beside it for a data folder), one
// for this process, removed when it ends.
inline const std::string& showroom_folder() {
    struct folder {
        std::string path;
        folder() {
            path = (std::filesystem::temp_directory_path() / ("qz-objects-game-" + std::to_string(getpid()))).string();
            gg_write_files(path, gg_game_files(showroom_game()));
        }
        ~folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            std::filesystem::remove_all(path + "-data", ec);
        }
    };
    static folder f;
    return f.path;
}

inline std::vector<uint8_t> showroom_block() {
    gg_bytes b = gg_level_host_block(gg_showroom_level(5));
    return std::vector<uint8_t>(b.begin(), b.end());
}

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
