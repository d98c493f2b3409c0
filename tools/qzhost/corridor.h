// corridor: where a small host puts its camera in a level: along the longest
// straight run of open tiles of the host's level block (the test host
// qzhost and the Windows host test). The block's first 16384 bytes are the
// 64 x 64 tiles, tile x + 64 z, four bytes each: the low four bits of the
// first byte are the tile's type (1 open), the high four its floor step
// (0.25 a step). Tiles outside the map, or beyond a block too short to hold
// them, count as solid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzhost {

constexpr int MAP = 64;

// A run of open tiles: its first tile, its direction (+x or +z) and length.
struct path {
    int x0 = 32, z0 = 32, dx = 0, dz = 1, len = 1;
};

inline int tile_type(const std::vector<uint8_t>& b, int x, int z) {
    size_t at = 4 * size_t(x + MAP * z);
    if (x < 0 || z < 0 || x >= MAP || z >= MAP || at >= b.size()) return 0;
    return b[at] & 15;
}

// The floor height of an open tile, in tiles.
inline float floor_y(const std::vector<uint8_t>& b, int x, int z) {
    size_t at = 4 * size_t(x + MAP * z);
    if (x < 0 || z < 0 || x >= MAP || z >= MAP || at >= b.size()) return 0.0f;
    return float((b[at] >> 4) & 15) * 0.25f;
}

// The longest straight run of open tiles (the first found on a tie); length
// 0 when there is no open tile.
inline path longest_run(const std::vector<uint8_t>& b) {
    path best;
    best.len = 0;
    for (int z = 0; z < MAP; z++)
        for (int x = 0; x < MAP; x++)
            for (int d = 0; d < 2; d++) {
                int dx = d == 0, dz = d == 1;
                if (tile_type(b, x, z) != 1 || tile_type(b, x - dx, z - dz) == 1) continue;
                int len = 0;
                while (tile_type(b, x + dx * len, z + dz * len) == 1) len++;
                if (len > best.len) best = {x, z, dx, dz, len};
            }
    return best;
}

}  // namespace qzhost
