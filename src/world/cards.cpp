// cards: item, effect, creature and flame cards, wall decals and the
// frame's list of a level's item cards (see cards.h).
#include "cards.h"

#include <cmath>

#include "lights.h"
#include "world.h"

// Read by item_glows on every call, so a change shows from the next world_sprites pass on.
int32_t world_glow_things = 1;

namespace {

// Item-slot cells are numbered row by row across the atlas width. cell_rect divides by this count
// to get a cell's row and takes the remainder to get its column.
constexpr int CELLS_PER_ROW = ATLAS_W / SPRITE_CELL;
constexpr float UV_INSET = 0.001f;  // keeps the last texel's far edge out of the next cell
// This is pi/4, so one heading step is 45 degrees: heading 2 gives pi/2 and heading 4 gives pi.
constexpr float HEADING_RAD = 0.785398f;
constexpr float DECAL_AXIS = 0.7f;  // |sin| or |cos| of a heading that faces a wall

// Kinds and colours of particular items.
constexpr float KIND_BRIGHT_SPRITE = 3.3f;
// In world_sprites this replaces the white vertex colour of item 173's card. Components above 1
// tint the picture and also brighten it.
constexpr float ITEM_173_COLOUR[3] = {2.2f, 1.9f, 1.1f};

// Wall decals: items 357 and 358 show wall objects 28..29 and 20..27, items
// 368..383 the flat objects.
constexpr int DECAL_357_CELL = 508, DECAL_358_CELL = 500;
// These are 16 ids, so item & 15 in world_decal_cell maps them onto 16 cells in a row: 368 gives
// FLAT_OBJ_SLOT + 0 and 383 gives FLAT_OBJ_SLOT + 15.
constexpr int FLAT_DECAL_FIRST = 368, FLAT_DECAL_LAST = 383;

// Ids 279 and 297 glow only while world_glow_things is non-zero; the other ids listed here always
// glow. world_sprites tests this before item_bright, so glow wins.
bool item_glows(int id) {
    if ((id >= 148 && id <= 151) || id == 173 || id == 298) return true;
    return (id == 279 || id == 297) && world_glow_things != 0;
}
bool item_bright(int id) { return (id >= 186 && id <= 191) || id == 301; }

// The rect is the cell's top-left corner in atlas texels plus the picture's own w and h, which may
// be smaller than the cell. For example, cell CELLS_PER_ROW + 2 is column 2, row 1: x = 2 *
// SPRITE_CELL and y = ITEM_Y + SPRITE_CELL.
void cell_rect(int cell, int w, int h, float rect[4]) {
    rect[0] = float(SPRITE_CELL * (cell % CELLS_PER_ROW));
    rect[1] = float(ITEM_Y + SPRITE_CELL * (cell / CELLS_PER_ROW));
    rect[2] = float(w);
    rect[3] = float(h);
}

void set3(float d[3], float x, float y, float z) {
    d[0] = x;
    d[1] = y;
    d[2] = z;
}

// Six card vertices: the anchor (and last frame's) in every vertex, the
// corner offsets (left..right, bottom..top) in nrm, the picture's texels
// from its top-left corner in uv.
void card_corners(Vtx out[6], const float pos[3], const float prev[3], const float rect[4], float left, float right,
                  float bottom, float top, float kind) {
    // uv runs from 0 up to just under w and h texels, so sampling never reaches the next cell's
    // first texel.
    const float umax = rect[2] - UV_INSET, vmax = rect[3] - UV_INSET;
    // bottom-left, bottom-right, top-right, bottom-left, top-right, top-left
    const float cx[6] = {left, right, right, left, right, left};
    const float cy[6] = {bottom, bottom, top, bottom, top, top};
    const float cu[6] = {0, umax, umax, 0, umax, 0};
    const float cv[6] = {vmax, vmax, 0, vmax, 0, 0};
    // All six vertices share the same pos and prev, so the card's shape is carried only in nrm,
    // whose z is 0.
    for (int i = 0; i < 6; i++) {
        Vtx& v = out[i];
        set3(v.pos, pos[0], pos[1], pos[2]);
        set3(v.prev, prev[0], prev[1], prev[2]);
        v.uv[0] = cu[i];
        v.uv[1] = cv[i];
        for (int k = 0; k < 4; k++) v.rect[k] = rect[k];
        set3(v.nrm, cx[i], cy[i], 0);
        // The colour starts white. The alpha slot holds the card kind; world_sprites later
        // overwrites only rgb for item 173, so the kind survives.
        v.col[0] = v.col[1] = v.col[2] = 1;
        v.col[3] = kind;
    }
}

// The item-slot picture an item card shows: runes borrow item 224's.
int item_picture(const level_gpu* m, int id) {
    // Runes switch to item 224's picture only when that picture has a width. Otherwise they keep
    // their own id, and world_sprites skips them if that id has no picture either.
    if (id >= RUNE_FIRST && id <= RUNE_LAST && m->item_w[RUNE_PICTURE]) return RUNE_PICTURE;
    return id;
}

}  // namespace

// For example, with w = 16, h = 24 and scale ITEM_PIXEL (1/48): half = 1/6, so x runs from -1/6 to
// 1/6 and y from 0 to 0.5. pos and prev are both the anchor, so the card carries no motion.
void card(Vtx out[6], const float anchor[3], int cell, int w, int h, float scale, float kind) {
    float rect[4];
    cell_rect(cell, w, h, rect);
    float half = scale * float(w) / 2;
    card_corners(out, anchor, anchor, rect, -half, half, 0, scale * float(h), kind);
}

// Unlike card, the corners here are real world positions and nrm holds the surface normal. prev
// copies pos, so the quad is static. p0 vertices take u0 and p1 vertices take u1; top vertices
// take v_top and bottom ones take v_bottom.
void quad(Vtx out[6], const float p0[3], const float p1[3], float top_y, float u0, float u1, float v_top, float v_bottom,
          const float rect[4], const float normal[3]) {
    // p0 bottom, p1 bottom, p1 top, p0 bottom, p1 top, p0 top
    const float* at[6] = {p0, p1, p1, p0, p1, p0};
    const bool up[6] = {false, false, true, false, true, true};
    for (int i = 0; i < 6; i++) {
        Vtx& v = out[i];
        set3(v.pos, at[i][0], up[i] ? top_y : at[i][1], at[i][2]);
        set3(v.prev, v.pos[0], v.pos[1], v.pos[2]);
        v.uv[0] = at[i] == p0 ? u0 : u1;
        v.uv[1] = up[i] ? v_top : v_bottom;
        for (int k = 0; k < 4; k++) v.rect[k] = rect[k];
        set3(v.nrm, normal[0], normal[1], normal[2]);
        v.col[0] = v.col[1] = v.col[2] = 1;
        v.col[3] = KIND_FLAT;
    }
}

uint8_t world_item_shown(const obj_rec* o) {
    return o->item <= ITEM_SHOWN_LAST && !(o->item >= CREATURE_FIRST && o->item <= CREATURE_LAST) &&
           !(o->flags & OBJ_INVISIBLE);
}

// x and y are eighths of a tile, centred by the +0.5, and z is in 32nds. For example, o->x = 3
// gives tile_x + 0.4375, and o->z = 64 gives height 2. The floor lifts the height only when the
// floor is above it and below CEIL_Y.
void world_object_pos(const level_rec* lv, int tile_x, int tile_z, const obj_rec* o, float out[3]) {
    out[0] = float(tile_x) + (float(o->x) + 0.5f) / 8;
    out[1] = float(o->z) / 32;
    out[2] = float(tile_z) + (float(o->y) + 0.5f) / 8;
    if (lv) {
        float floor = level_floor_y(lv, out[0], out[2]);
        if (floor > out[1] && floor < CEIL_Y) out[1] = floor;
    }
}

int world_item_card(const level_gpu* m, int n, const float anchor[3], Vtx out[6]) {
    // When the guard fails, nothing is written to out. A zero width marks an empty picture slot.
    if (n < 0 || n >= ITEM_SPRITES || !m->item_w[n]) return 0;
    card(out, anchor, n, m->item_w[n], m->item_h[n], ITEM_PIXEL, KIND_SPRITE);
    return CARD_VERTS;
}

int world_animo_card(const level_gpu* m, int k, const float anchor[3], Vtx out[6], uint8_t lit) {
    if (k < 0 || k >= ANIMO_COUNT || !m->animo_w[k]) return 0;
    // Effect sprites take the cells from ANIMO_SLOT onwards, so effect k uses cell ANIMO_SLOT + k.
    card(out, anchor, ANIMO_SLOT + k, m->animo_w[k], m->animo_h[k], ITEM_PIXEL, lit ? KIND_GLOW : KIND_SPRITE);
    return CARD_VERTS;
}

int world_creature_card_mv(const level_gpu* m, int kind, int frame, const float pos[3], const float prev[3], Vtx out[6]) {
    if (kind < 0 || kind >= CREATURE_KINDS || frame < 0) return 0;
    const anim_rec& a = m->anim[kind];
    // frame must be below both nframes and ANIM_FRAMES, so it stays inside the per-frame arrays.
    if (!a.present || frame >= a.nframes || frame >= ANIM_FRAMES) return 0;
    float w = a.w[frame], h = a.h[frame], hx = a.hx[frame], hy = a.hy[frame];
    const float rect[4] = {float(a.ax[frame]), float(a.ay[frame]), w, h};
    // The hotspot (hx, hy) lands on pos, and the picture is cut straight from atlas coordinates
    // ax, ay rather than through cell_rect. For example, w = 20, h = 30, hx = 10, hy = 29 gives x
    // from -1/6 to 1/6 and y from 0 to 0.5: the bottom row stands on pos.
    card_corners(out, pos, prev, rect, -hx * CREATURE_PIXEL, (w - hx) * CREATURE_PIXEL, -((h - 1) - hy) * CREATURE_PIXEL,
                 (1 + hy) * CREATURE_PIXEL, KIND_SPRITE);
    return CARD_VERTS;
}

int world_creature_card(const level_gpu* m, int kind, int frame, const float pos[3], Vtx out[6]) {
    // Passing pos as prev gives the card no motion between frames.
    return world_creature_card_mv(m, kind, frame, pos, pos, out);
}

int world_decal_cell(const obj_rec* o) {
    if (o->flags & OBJ_INVISIBLE) return -1;
    // The low flag bits pick the variant. Item 357 uses bit 0, so it has two cells; item 358 uses
    // bits 0..2, so it has eight.
    if (o->item == 357) return DECAL_357_CELL + (o->flags & 1);
    if (o->item == 358) return DECAL_358_CELL + (o->flags & 7);
    if (o->item >= FLAT_DECAL_FIRST && o->item <= FLAT_DECAL_LAST) return FLAT_OBJ_SLOT + (o->item & 15);
    return -1;
}

void world_decal_place(const level_rec* lv, int tile_x, int tile_z, const obj_rec* o, float pos[3], float normal[3]) {
    world_object_pos(lv, tile_x, tile_z, o, pos);
    // The tests run in this order. At 45 degrees both |sin| and |cos| are about 0.707, above 0.7,
    // so a diagonal heading goes to an x wall. Heading 2 gives s = 1, which puts the decal on the
    // tile's x + 1 side, facing -x. The height is left as world_object_pos set it.
    float a = float(o->heading) * HEADING_RAD, s = sinf(a), c = cosf(a);
    if (s > DECAL_AXIS) {
        pos[0] = float(tile_x) + 1 - DECAL_WALL_GAP;
        set3(normal, -1, 0, 0);
    } else if (s < -DECAL_AXIS) {
        pos[0] = float(tile_x) + DECAL_WALL_GAP;
        set3(normal, 1, 0, 0);
    } else if (c > DECAL_AXIS) {
        pos[2] = float(tile_z) + 1 - DECAL_WALL_GAP;
        set3(normal, 0, 0, -1);
    } else if (c < -DECAL_AXIS) {
        pos[2] = float(tile_z) + DECAL_WALL_GAP;
        set3(normal, 0, 0, 1);
    } else {
        set3(normal, -s, 0, -c);
    }
}

int world_sprites(const level_rec* lv, const level_gpu* m, const light_rec* lights, int nlights, Vtx* out, int room) {
    int n = 0;
    // Every card is 6 vertices, so once one does not fit none after it does.
    auto fits = [&] { return room - n >= CARD_VERTS; };

    // 1. Item cards.
    world_each_object(lv, [&](int t, int, const obj_rec& o) {
        // Returning false ends the walk over all remaining tiles, not just this chain.
        if (!fits()) return false;
        int id = o.item;
        if (!world_item_shown(&o) || id == 17 || id == 18) return true;
        int pic = item_picture(m, id);
        // Size and cell both come from pic, so a rune shown as item 224 also takes item 224's
        // size.
        if (!m->item_w[pic]) return true;
        float anchor[3];
        // Tiles are numbered x + 64 z. For example, t = 130 gives tile (2, 2).
        world_object_pos(lv, t % MAP_SIZE, t / MAP_SIZE, &o, anchor);
        float kind = item_glows(id) ? KIND_GLOW : item_bright(id) ? KIND_BRIGHT_SPRITE : KIND_SPRITE;
        card(out + n, anchor, pic, m->item_w[pic], m->item_h[pic], ITEM_PIXEL, kind);
        // Only rgb is overwritten, so col[3] keeps the kind chosen above.
        if (id == 173)
            for (int i = 0; i < CARD_VERTS; i++) set3(out[n + i].col, ITEM_173_COLOUR[0], ITEM_173_COLOUR[1], ITEM_173_COLOUR[2]);
        n += CARD_VERTS;
        return true;
    });

    // 2. Wall decals: flat quads 0.045 inside the wall they face.
    world_each_object(lv, [&](int t, int, const obj_rec& o) {
        // If the item cards already filled room, this stops at the first object and writes
        // nothing.
        if (!fits()) return false;
        int cell = world_decal_cell(&o);
        if (cell < 0 || !m->item_w[cell]) return true;
        int w = m->item_w[cell], h = m->item_h[cell];
        float pos[3], nrm[3];
        world_decal_place(lv, t % MAP_SIZE, t / MAP_SIZE, &o, pos, nrm);
        // Along the wall: (nz, 0, -nx); half the picture's width each way.
        float half = float(w) * DECAL_PIXEL / 2, ax = nrm[2] * half, az = -nrm[0] * half;
        // The quad is centred vertically on the object's height after the floor lift.
        float bottom = pos[1] - float(h) * DECAL_PIXEL / 2, top = pos[1] + float(h) * DECAL_PIXEL / 2;
        const float p0[3] = {pos[0] + ax, bottom, pos[2] + az}, p1[3] = {pos[0] - ax, bottom, pos[2] - az};
        float rect[4];
        cell_rect(cell, w, h, rect);
        // The picture's top row (v 0) goes to top_y. p0 takes u 0 and p1 takes the far column.
        quad(out + n, p0, p1, top, 0, float(w) - UV_INSET, 0, float(h) - UV_INSET, rect, nrm);
        n += CARD_VERTS;
        return true;
    });

    // 3. The flames of wall torches (flame lights with a facing).
    int fw = m->item_w[TORCH_FLAME_PICTURE], fh = m->item_h[TORCH_FLAME_PICTURE];
    // A zero flame width or null lights skips the whole step.
    for (int i = 0; lights && fw && i < nlights && fits(); i++) {
        const light_rec& l = lights[i];
        // Only flame lights with a non-zero facing (fx, fz) are drawn here.
        if (l.kind != LIGHT_FLAME || (l.fx == 0 && l.fz == 0)) continue;
        // The card starts 0.8 of its height below the light. For example, fh = 30 gives a card 1
        // unit tall, running from l.y - 0.8 to l.y + 0.2.
        const float anchor[3] = {l.x, l.y - float(fh) * FLAME_PIXEL * 0.8f, l.z};
        card(out + n, anchor, TORCH_FLAME_PICTURE, fw, fh, FLAME_PIXEL, KIND_GLOW);
        n += CARD_VERTS;
    }
    return n;
}

void world_wall_cell(const level_rec* lv, int wall_field, float rect[4]) {
    // C++ % keeps the sign, so a negative field is brought back into range: -1 becomes 47 of 48.
    int f = wall_field % LEVEL_WALLS;
    if (f < 0) f += LEVEL_WALLS;
    int tex = lv->walls[f];
    // Only the upper end is clamped; a texture number past the band uses the last wall texture.
    level_texture_rect(tex < WALL_COUNT ? tex : WALL_COUNT - 1, rect);
}

void world_floor_cell(const level_rec* lv, int slot, float rect[4]) {
    int f = slot % LEVEL_FLOORS;
    if (f < 0) f += LEVEL_FLOORS;
    int k = lv->floors[f];
    // Floor textures follow the walls in the texture list, starting at FLOOR_TEX_BASE.
    level_texture_rect(FLOOR_TEX_BASE + (k < FLOOR_COUNT ? k : FLOOR_COUNT - 1), rect);
}

void world_atlas_texel(const level_gpu* m, float x, float y, float rgb[3]) {
    // The negated form also sends NaN coordinates to grey, since every comparison with NaN is
    // false.
    if (!m || !m->atlas || !(x >= 0 && y >= 0 && x < ATLAS_W && y < ATLAS_H)) {
        rgb[0] = rgb[1] = rgb[2] = 0.5f;
        return;
    }
    // The float coordinates are truncated: x = 10.7 reads column 10. Texels are 4 bytes each, and
    // the fourth byte is not read.
    const uint8_t* p = m->atlas + 4 * (size_t(y) * ATLAS_W + size_t(x));
    for (int k = 0; k < 3; k++) rgb[k] = float(p[k]) / 255;
}
