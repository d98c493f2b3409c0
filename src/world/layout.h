// layout: the numbers world building and both renderers must agree on: the
// map's size and world units, the texture atlases (sizes, bands, cells), the
// vertex kinds and the 76-byte vertex `Vtx` itself. Plain constants and one
// plain struct; nothing here depends on a graphics API, so the renderers and
// the shader-side checks include it as it is.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- map and world units ----------------------------------------------------

// One unit is one tile; x east, z north, y up; tile index x + 64 z.
constexpr int MAP_SIZE = 64;
constexpr int MAP_TILES = MAP_SIZE * MAP_SIZE;
constexpr float STEP_HEIGHT = 0.25f;  // one floor step
constexpr float CEIL_Y = 4.0f;        // the ceiling, everywhere
constexpr int MAX_STEP = 15;          // highest floor step

// ---- colour atlas (RGBA8) ---------------------------------------------------

constexpr int ATLAS_W = 1024;
constexpr int ATLAS_H = 8192;

// Wall textures 0..209: 64 x 64 cells, 16 a row from the top.
constexpr int WALL_CELL = 64;
constexpr int WALL_COUNT = 210;
constexpr int WALLS_PER_ROW = ATLAS_W / WALL_CELL;
// Floor textures 0..51 (texture numbers 210..261): 32 x 32 cells from y 896.
constexpr int FLOOR_CELL = 32;
constexpr int FLOOR_COUNT = 52;
constexpr int FLOOR_Y = 896;
constexpr int FLOORS_PER_ROW = ATLAS_W / FLOOR_CELL;
constexpr int FLOOR_TEX_BASE = WALL_COUNT;                 // texture number of floor 0
constexpr int TEXTURE_COUNT = WALL_COUNT + FLOOR_COUNT;    // 262
// Item sprites: 32 x 32 cells from y 1024, 32 a row; 512 item slots.
constexpr int SPRITE_CELL = 32;
constexpr int ITEM_Y = 1024;
constexpr int ITEM_SPRITES = 464;        // sprites\objects 000..463
constexpr int ITEM_SLOTS = 512;
constexpr int FLAT_OBJ_SLOT = 464;       // sprites\flat_objects 0..15
constexpr int FLAT_OBJ_COUNT = 16;
constexpr int FLAT_OBJ_X = 512;
constexpr int FLAT_OBJ_Y = 1472;
constexpr int WALL_OBJ_SLOT = 480;       // sprites\wall_objects 0..31
constexpr int WALL_OBJ_COUNT = 32;
constexpr int WALL_OBJ_Y = 1504;
constexpr int GLOW_SLOT = 463;           // the drawn glow, over item slot 463
constexpr int GLOW_X = 480;
constexpr int GLOW_Y = 1472;
// Door pictures: up to 32 x 64 from y 1536.
constexpr int DOOR_PICTURES = 16;
constexpr int DOOR_CELL_W = 32;
constexpr int DOOR_CELL_H = 64;
constexpr int DOOR_Y = 1536;
// Effect sprites 0..63: 32 x 32 cells from y 1600 (item-slot cells 576 + k).
constexpr int ANIMO_COUNT = 64;
constexpr int ANIMO_Y = 1600;
constexpr int ANIMO_SLOT = 576;
// Creature frames: shelf-packed from y 1664 to the bottom.
constexpr int CREATURE_Y = 1664;
// The top rows of the colour atlas, which the palette's cycling colours
// rewrite between level builds (walls, floors and the colour strip in the
// last of them).
constexpr int ATLAS_CYCLE_ROWS = 1024;

// ---- relief atlases ---------------------------------------------------------

// Walls and floors at four times their cells: normal x, normal y, occlusion,
// height (RGBA8).
constexpr int RELIEF_SCALE = 4;
constexpr int NATLAS_W = 4096;
constexpr int NATLAS_H = 4096;
// Sprite relief (normal x, y, z, height; RGBA8) and sprite occlusion (R8)
// share the colour atlas's size and cells.
constexpr int SNATLAS_W = ATLAS_W;
constexpr int SNATLAS_H = ATLAS_H;
// Start values: a flat normal, full occlusion value, full height.
constexpr uint8_t RELIEF_NEUTRAL[4] = {128, 128, 255, 255};
constexpr uint8_t OCCLUSION_NEUTRAL = 255;

// Texels of texture a world unit on level faces.
constexpr float WALL_TEXELS_PER_UNIT = 64.0f;
constexpr float FLOOR_TEXELS_PER_UNIT = 32.0f;

// ---- vertex kinds (Vtx col w) -------------------------------------------------

constexpr float KIND_FACE = 1.0f;    // level face, door frame, plain model face
constexpr float KIND_WATER = 1.2f;
constexpr float KIND_LAVA = 1.3f;
constexpr float KIND_ORB = 2.0f;
constexpr float KIND_SPRITE = 3.0f;  // item sprite or creature (3.3 some items)
constexpr float KIND_GLOW = 4.0f;    // glowing item, lit effect, torch flame
constexpr float KIND_FLAT = 5.0f;    // door leaf, wall decal, textured model face

// ---- the vertex ---------------------------------------------------------------

// Shared by the level mesh, every card and the shaders (`Vtx` and `SVtx`):
// vertex input binding 0, stride 76, attributes at the offsets asserted below.
struct Vtx {
    float pos[3];   // world position (cards: the anchor)
    float prev[3];  // last frame's position (= pos for still geometry)
    float uv[2];    // texels from the cell's corner; level faces run past it
    float rect[4];  // atlas cell x, y, w, h in texels (w <= 0: untextured)
    float nrm[3];   // level: unit normal; cards: corner offset from the anchor
    float col[4];   // r, g, b, kind
};

constexpr size_t VTX_STRIDE = 76;
constexpr size_t VTX_POS = 0, VTX_PREV = 12, VTX_UV = 24, VTX_RECT = 32, VTX_NRM = 48, VTX_COL = 60;
static_assert(sizeof(Vtx) == VTX_STRIDE, "Vtx must stay 76 bytes");
static_assert(offsetof(Vtx, pos) == VTX_POS);
static_assert(offsetof(Vtx, prev) == VTX_PREV);
static_assert(offsetof(Vtx, uv) == VTX_UV);
static_assert(offsetof(Vtx, rect) == VTX_RECT);
static_assert(offsetof(Vtx, nrm) == VTX_NRM);
static_assert(offsetof(Vtx, col) == VTX_COL);

// The layout fits: walls above the floors, floors above the items, the relief
// cells inside their atlas.
static_assert((WALL_COUNT + WALLS_PER_ROW - 1) / WALLS_PER_ROW * WALL_CELL <= FLOOR_Y);
static_assert(FLOOR_Y + (FLOOR_COUNT + FLOORS_PER_ROW - 1) / FLOORS_PER_ROW * FLOOR_CELL <= ITEM_Y);
static_assert(ITEM_Y + ITEM_SLOTS / (ATLAS_W / SPRITE_CELL) * SPRITE_CELL <= DOOR_Y);
static_assert(DOOR_Y + DOOR_CELL_H <= ANIMO_Y);
static_assert(ANIMO_Y + ANIMO_COUNT / (ATLAS_W / SPRITE_CELL) * SPRITE_CELL <= CREATURE_Y);
// Effect sprite k is item-slot cell ANIMO_SLOT + k.
static_assert(ITEM_Y + ANIMO_SLOT / (ATLAS_W / SPRITE_CELL) * SPRITE_CELL == ANIMO_Y);
static_assert(ATLAS_W * RELIEF_SCALE == NATLAS_W);
static_assert(ITEM_Y * RELIEF_SCALE <= NATLAS_H);
