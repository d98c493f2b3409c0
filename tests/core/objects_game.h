// The synthetic game whose level 2 is the generator's showroom (every door
// kind, about 300 model objects, items, decals, creatures). The minimal
// game carries two item pictures and two effect sprites; this one has a
// small picture for every item slot and effect sprite, so every object
// that can be drawn is. For the viewer core's tests and benchmarks.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gamegen.h"
#include "gamegen_world.h"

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
    while (items && items->entries.size() < ITEM_PICTURES) {
        int k = int(items->entries.size());
        items->entries.push_back(solid_picture(8 + k % 9, 10, 40 + k % 150));
    }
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

}  // namespace objtest
