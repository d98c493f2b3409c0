// cards: the level's things as the renderer draws them each frame: camera-
// facing cards (two triangles anchored at a point, cut from a cell of the
// colour atlas) for items, effect sprites, creatures and wall-torch flames,
// flat quads on the wall for decals, and world_sprites, which writes the
// item cards, the decals and the flames of a whole level in one go. Picking
// places its cards with the same world_object_pos and picture sizes.
//
// Every builder writes `Vtx` records into the caller's array and returns how
// many it wrote: a card or a quad is 6 vertices (bottom-left, bottom-right,
// top-right, bottom-left, top-right, top-left). Nothing is allocated.
// Bad input: object chains are followed only through indices 1..1023 and at
// most 1024 steps; picture numbers, creature kinds and frames are checked
// against the atlas tables before use; texture numbers read from the level
// are clamped into their band of the atlas; `room` is never exceeded.
#pragma once

#include <cstdint>

#include "layout.h"
#include "level.h"

struct level_gpu;
struct light_rec;

constexpr int CARD_VERTS = 6;

// Item ids with a meaning for the cards.
constexpr int ITEM_SHOWN_LAST = 319;            // items drawn as sprites: ids below 320
constexpr int CREATURE_FIRST = 64, CREATURE_LAST = 127;
constexpr int RUNE_FIRST = 232, RUNE_LAST = 255;
constexpr int RUNE_PICTURE = 224;               // runes show this item's picture when it has one
constexpr int TORCH_FLAME_PICTURE = 149;
constexpr uint8_t OBJ_INVISIBLE = 0x20;         // flag: drawn nowhere

// Scales: world units per picture pixel.
constexpr float ITEM_PIXEL = 1.0f / 48;
constexpr float CREATURE_PIXEL = 1.0f / 60;
constexpr float FLAME_PIXEL = 1.0f / 30;
constexpr float DECAL_PIXEL = 1.0f / 64;
constexpr float DECAL_WALL_GAP = 0.045f;        // a decal stands this far inside its tile's edge

// Items 279 and 297 are drawn glowing while this is not 0 (the viewer core
// sets it from "light_glowing_things"; 1 at start).
extern int32_t world_glow_things;

// A card of item-slot cell `cell` (0..511, effect sprites 576 + k) showing a
// w x h picture: corner offsets x -scale w / 2 .. +scale w / 2, y 0 .. scale h.
void card(Vtx out[6], const float anchor[3], int cell, int w, int h, float scale, float kind);
// A flat quad of kind 5 between p0 and p1 (their y the bottom) up to top_y.
void quad(Vtx out[6], const float p0[3], const float p1[3], float top_y, float u0, float u1, float v_top, float v_bottom,
          const float rect[4], const float normal[3]);

// 1 when the object is drawn as an item sprite: id below 320, not a
// creature (64..127), not invisible.
uint8_t world_item_shown(const obj_rec* o);
// The object's world position on tile (tile_x, tile_z); with a level, its
// height rises to the floor when the floor is higher and below the ceiling.
void world_object_pos(const level_rec* lv_or_null, int tile_x, int tile_z, const obj_rec* o, float out[3]);

// 6, or 0 when item sprite n (0..463) has no picture. Nothing calls it.
int world_item_card(const level_gpu* m, int n, const float anchor[3], Vtx out[6]);
// 6, or 0 when effect sprite k (0..63) has no picture: kind 4 when lit, else 3.
int world_animo_card(const level_gpu* m, int k, const float anchor[3], Vtx out[6], uint8_t lit);
// 6, or 0 when kind is not 0..63, not present, or frame is not 0..nframes-1.
// `prev` is the creature's position in the previous frame (motion vectors).
int world_creature_card_mv(const level_gpu* m, int kind, int frame, const float pos[3], const float prev[3], Vtx out[6]);
int world_creature_card(const level_gpu* m, int kind, int frame, const float pos[3], Vtx out[6]);

// The item-slot cell of the object's wall decal, or -1 for none.
int world_decal_cell(const obj_rec* o);
// Where a decal stands: against the wall its heading faces, 0.045 inside
// the tile, with the normal pointing back into the tile.
void world_decal_place(const level_rec* lv_or_null, int tile_x, int tile_z, const obj_rec* o, float pos[3],
                       float normal[3]);

// The level's item cards, then its wall decals, then the flames of the wall
// torches among `lights`. A multiple of 6, never more than `room`.
int world_sprites(const level_rec* lv, const level_gpu* m, const light_rec* lights, int nlights, Vtx* out, int room);

// Helpers shared by the per-frame builders (models, doors).

// The atlas cell of the wall texture of wall field `wall_field`
// (walls[field mod 48], clamped to the wall textures 0..209).
void world_wall_cell(const level_rec* lv, int wall_field, float rect[4]);
// The atlas cell of floor texture slot `slot` (floors[slot mod 10], clamped
// to the floor textures 0..51).
void world_floor_cell(const level_rec* lv, int slot, float rect[4]);
// The colour atlas texel at (x, y) as 0..1 values; 0.5 grey outside the
// atlas or without one.
void world_atlas_texel(const level_gpu* m, float x, float y, float rgb[3]);

// Calls fn(tile, index, object) for every object of every tile's chain, in
// tile order (x + 64 z) and chain order: indices 1..1023, at most 1024 a
// chain. fn returns false to end the whole walk.
template <class Fn>
void world_each_object(const level_rec* lv, Fn&& fn) {
    for (int t = 0; t < MAP_TILES; t++) {
        int o = lv->tiles[t].first_object;
        for (int steps = 0; o >= 1 && o < LEVEL_OBJECTS && steps < LEVEL_OBJECTS; steps++) {
            if (!fn(t, o, lv->objects[o])) return;
            o = lv->objects[o].next;
        }
    }
}
