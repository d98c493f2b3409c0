// The synthetic game the core's tests load: its folder, written once per
// test process, and the host's block for a level of it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gamegen.h"

namespace qztest {

// The five-level synthetic game on disk; `tag` names the folder so that
// test programs running at once never share it.
inline const std::string& game_folder(const char* tag) {
    static std::string dir = [tag] {
        std::string d =
            (std::filesystem::temp_directory_path() / (std::string(tag) + "-" + std::to_string(getpid()))).string();
        gg_write_folder(d, gg_options{5, false});
        return d;
    }();
    return dir;
}

// The host's state block for `level` (1-based) of the same game.
inline std::vector<uint8_t> host_block(int level) {
    gg_game g = gg_make_game(gg_options{5, false});
    gg_bytes b = gg_level_host_block(g.levels[size_t(level - 1)]);
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace qztest
