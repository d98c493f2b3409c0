// Synthetic levels for the renderer's tests and benchmarks, built in memory
// without game files: a 64 x 64 grid that is solid except for the open tiles
// the caller marks, a floor quad on every open tile and a wall quad (0..4
// high) wherever an open tile meets a solid one. Walls take the colour cell
// of the solid tile's "paint" (default: by the direction they face), so
// every wall can be told apart in a read-back picture.
#pragma once

#include "layout.h"
#include "lights.h"
#include "world.h"

#include <cstring>
#include <vector>

namespace scene_room {

// Colour cells: wall texture k sits at ((k % 16) x 64, (k / 16) x 64).
enum : int { PAINT_PZ = 0, PAINT_NZ = 1, PAINT_PX = 2, PAINT_NX = 3, PAINT_FLOOR = 4, PAINT_PILLAR = 5,
             PAINT_COUNT = 6 };
constexpr uint8_t PAINT_RGB[PAINT_COUNT][3] = {
    {200, 40, 40},   // the +z wall: red
    {40, 200, 40},   // the -z wall: green
    {40, 40, 200},   // the +x wall: blue
    {200, 200, 40},  // the -x wall: yellow
    {150, 150, 150}, // floors: grey
    {200, 40, 200},  // pillars: magenta
};
// An item-sprite cell (32 x 32 at y 1024) per card colour.
constexpr int CARD_CELLS = 3;
constexpr uint8_t CARD_RGB[CARD_CELLS][3] = {{255, 255, 255}, {255, 20, 20}, {20, 20, 255}};

struct level {
    std::vector<Vtx> verts;
    std::vector<uint32_t> indices;
    std::vector<uint8_t> atlas, natlas, snatlas, saoatlas;
    uint8_t type[MAP_SIZE][MAP_SIZE] = {};  // [z][x]; 0 solid
    uint8_t step[MAP_SIZE][MAP_SIZE] = {};
    int8_t paint[MAP_SIZE][MAP_SIZE];       // -1 = by direction
    uint8_t terrain[MAP_SIZE][MAP_SIZE] = {};  // TERRAIN_*: the floor's kind follows
    level_gpu gpu{};

    level() : atlas((size_t)ATLAS_W * ATLAS_H * 4), natlas((size_t)NATLAS_W * NATLAS_H * 4),
              snatlas((size_t)SNATLAS_W * SNATLAS_H * 4), saoatlas((size_t)SNATLAS_W * SNATLAS_H) {
        memset(paint, -1, sizeof paint);
        for (int k = 0; k < PAINT_COUNT; k++) paint_cell(k, PAINT_RGB[k]);
        for (int k = 0; k < CARD_CELLS; k++) card_cell(k, CARD_RGB[k], 255);
        fill_texels(natlas, RELIEF_NEUTRAL);
        fill_texels(snatlas, RELIEF_NEUTRAL);
        memset(saoatlas.data(), OCCLUSION_NEUTRAL, saoatlas.size());
    }

    static void fill_texels(std::vector<uint8_t>& to, const uint8_t texel[4]) {
        memcpy(to.data(), texel, 4);
        for (size_t done = 4; done < to.size(); done *= 2)
            memcpy(to.data() + done, to.data(), done * 2 <= to.size() ? done : to.size() - done);
    }

    void paint_cell(int k, const uint8_t rgb[3]) {
        int x0 = (k % WALLS_PER_ROW) * WALL_CELL, y0 = (k / WALLS_PER_ROW) * WALL_CELL;
        for (int y = y0; y < y0 + WALL_CELL; y++)
            for (int x = x0; x < x0 + WALL_CELL; x++) {
                uint8_t* p = &atlas[((size_t)y * ATLAS_W + x) * 4];
                p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
            }
    }
    void card_cell(int k, const uint8_t rgb[3], uint8_t alpha) {
        int x0 = k * SPRITE_CELL, y0 = ITEM_Y;
        for (int y = y0; y < y0 + SPRITE_CELL; y++)
            for (int x = x0; x < x0 + SPRITE_CELL; x++) {
                uint8_t* p = &atlas[((size_t)y * ATLAS_W + x) * 4];
                p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = alpha;
            }
    }

    void open(int x0, int z0, int x1, int z1, uint8_t t = 1) {
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) type[z][x] = t;
    }
    bool is_open(int x, int z) const {
        return x >= 0 && z >= 0 && x < MAP_SIZE && z < MAP_SIZE && type[z][x] != 0;
    }

    void quad(const float c[4][3], const float n[3], int cell, float w, float h, float kind) {
        uint32_t base = (uint32_t)verts.size();
        const float uvs[4][2] = {{0, h}, {w, h}, {w, 0}, {0, 0}};
        for (int i = 0; i < 4; i++) {
            Vtx v{};
            memcpy(v.pos, c[i], sizeof v.pos);
            memcpy(v.prev, c[i], sizeof v.prev);
            v.uv[0] = uvs[i][0] * WALL_TEXELS_PER_UNIT;
            v.uv[1] = uvs[i][1] * WALL_TEXELS_PER_UNIT;
            v.rect[0] = (float)((cell % WALLS_PER_ROW) * WALL_CELL);
            v.rect[1] = (float)((cell / WALLS_PER_ROW) * WALL_CELL);
            v.rect[2] = v.rect[3] = (float)WALL_CELL;
            memcpy(v.nrm, n, sizeof v.nrm);
            v.col[0] = v.col[1] = v.col[2] = 1.0f;
            v.col[3] = kind;
            verts.push_back(v);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
    }

    // Floors of every open tile and walls between open and solid tiles.
    const level_gpu* build() {
        verts.clear();
        indices.clear();
        for (int z = 0; z < MAP_SIZE; z++)
            for (int x = 0; x < MAP_SIZE; x++) {
                if (!is_open(x, z)) continue;
                float fx = (float)x, fz = (float)z, fy = step[z][x] * STEP_HEIGHT;
                const float up[3] = {0, 1, 0};
                const float f[4][3] = {{fx, fy, fz}, {fx + 1, fy, fz}, {fx + 1, fy, fz + 1}, {fx, fy, fz + 1}};
                const float floor_kind = terrain[z][x] == TERRAIN_WATER  ? KIND_WATER
                                         : terrain[z][x] == TERRAIN_LAVA ? KIND_LAVA
                                                                         : KIND_FACE;
                quad(f, up, PAINT_FLOOR, 1, 1, floor_kind);
                struct side { int dx, dz, dir; };
                const side sides[4] = {{0, 1, PAINT_PZ}, {0, -1, PAINT_NZ}, {1, 0, PAINT_PX}, {-1, 0, PAINT_NX}};
                for (const side& s : sides) {
                    int nx = x + s.dx, nz = z + s.dz;
                    if (is_open(nx, nz)) continue;
                    int cell = (nx >= 0 && nz >= 0 && nx < MAP_SIZE && nz < MAP_SIZE && paint[nz][nx] >= 0)
                                   ? paint[nz][nx] : s.dir;
                    const float n[3] = {(float)-s.dx, 0, (float)-s.dz};
                    // The wall's two bottom corners along the shared edge.
                    float ax, az, bx, bz;
                    if (s.dz) {
                        az = bz = s.dz > 0 ? fz + 1 : fz;
                        ax = fx, bx = fx + 1;
                    } else {
                        ax = bx = s.dx > 0 ? fx + 1 : fx;
                        az = fz, bz = fz + 1;
                    }
                    const float c[4][3] = {{ax, 0, az}, {bx, 0, bz}, {bx, CEIL_Y, bz}, {ax, CEIL_Y, az}};
                    quad(c, n, cell, 1, CEIL_Y, KIND_FACE);
                }
            }
        gpu = level_gpu{};
        gpu.verts = verts.data();
        gpu.nverts = (int32_t)verts.size();
        gpu.indices = indices.data();
        gpu.nindices = (int32_t)indices.size();
        gpu.atlas = atlas.data();
        gpu.natlas = natlas.data();
        gpu.snatlas = snatlas.data();
        gpu.saoatlas = saoatlas.data();
        for (int z = 0; z < MAP_SIZE; z++)
            for (int x = 0; x < MAP_SIZE; x++) {
                uint8_t* g = gpu.grid[x + MAP_SIZE * z];
                g[0] = type[z][x];
                g[1] = step[z][x];
                g[2] = terrain[z][x];
                g[3] = 0;
            }
        return &gpu;
    }
};

// A camera-facing card of `kind` anchored at its bottom centre, w x h.
inline void card(std::vector<Vtx>& out, const float anchor[3], float w, float h, int cell, float kind) {
    const float corners[6][2] = {{-0.5f, 0}, {0.5f, 0}, {0.5f, 1}, {-0.5f, 0}, {0.5f, 1}, {-0.5f, 1}};
    for (const auto& c : corners) {
        Vtx v{};
        memcpy(v.pos, anchor, sizeof v.pos);
        memcpy(v.prev, anchor, sizeof v.prev);
        v.uv[0] = (c[0] + 0.5f) * (SPRITE_CELL - 1);
        v.uv[1] = (1.0f - c[1]) * (SPRITE_CELL - 1);
        v.rect[0] = (float)(cell * SPRITE_CELL);
        v.rect[1] = (float)ITEM_Y;
        v.rect[2] = v.rect[3] = (float)SPRITE_CELL;
        v.nrm[0] = c[0] * w;
        v.nrm[1] = c[1] * h;
        v.col[0] = v.col[1] = v.col[2] = 1.0f;
        v.col[3] = kind;
        out.push_back(v);
    }
}

// A plain light and, for every open tile, a list naming it first.
inline light_rec plain_light(float x, float y, float z, float intensity, float range) {
    light_rec l{};
    l.x = x, l.y = y, l.z = z;
    l.r = l.g = l.b = 1.0f;
    l.intensity = intensity;
    l.range = range;
    l.kind = LIGHT_PLAIN;
    return l;
}

inline std::vector<int32_t> tiles_all(int n_lights) {
    std::vector<int32_t> t((size_t)MAP_TILES * TILE_LIGHTS, -1);
    for (int i = 0; i < MAP_TILES; i++)
        for (int k = 0; k < n_lights && k < TILE_LIGHTS; k++) t[(size_t)i * TILE_LIGHTS + k] = k;
    return t;
}

}  // namespace scene_room
