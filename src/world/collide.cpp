// collide: the game's collision tests against the tile map and objects of
// the host's level block. See collide.h.
#include "collide.h"

#include "level.h"

// coll_object_check fills this from index 0, coll_process_objlist sorts it in place, and
// coll_can_place reads it. Each check overwrites the last one's hits.
coll_hit coll_objects[COLL_MAX_HITS];
// Outputs of coll_can_place, written only once it gets past its early returns and its terrain
// test.
uint8_t coll_place_height;
uint8_t coll_place_terrain;

namespace {

// Tile-index offsets of the 3 x 3 neighbourhood (row = y), centre at 4.
constexpr int TILE_OFF[9] = {-65, -64, -63, -1, 0, 1, 63, 64, 65};
// The side of corner i's tile that faces corner i + 1 (entry i) and corner
// i - 1 (entry i + 1): 2 west, 4 east, 8 south, 16 north.
constexpr int WALLS[5] = {4, 16, 2, 8, 4};
// Walls of each tile type (1 diagonal, 2/4/8/16 sides, 32 slope).
constexpr int TILE_WALLS[16] = {30, 0, 19, 21, 11, 13, 32, 32, 32, 32, 0, 0, 0, 0, 0, 30};
// Direction code of a push (dx, dy) at 3 (dx + 1) + (dy + 1): 0 east,
// 1 north-east, 2 north, ... 7 south-east, 9 none.
constexpr int DIRS[9] = {5, 4, 3, 6, 9, 2, 7, 0, 1};
// Corner signs: corners 0..3 at (x - r, y - r), (x + r, y - r), (x + r, y + r), (x - r, y + r).
constexpr int CORNER_X[4] = {-1, 1, 1, -1};
constexpr int CORNER_Y[4] = {-1, -1, 1, 1};
constexpr int CENTRE = 4;

constexpr int FINE = 8;                      // eighths in a tile
constexpr int MAP_FINE = MAP_SIZE * FINE;    // 512
constexpr int STEP_UNITS = 8;                // height of one floor step
constexpr int SLOPE_STEP_UNITS = 64;         // coll_get_slope_hgt's units in a step
constexpr int WHOLE_TILE_RADIUS = 4;
constexpr int OBJECT_WALK = 2;               // tiles around the body's tile
constexpr int FIRST_CREATURE = 64, LAST_CREATURE = 127;
constexpr int MOBILE_SIGN_BYTE = 21;         // of the 27-byte record: negative = not touched
constexpr int HIT_LINK = 0x9, HIT_LINK_INSIDE = 0x19;

// Item-kind bytes.
constexpr int KIND_HEIGHT = 0, KIND_RADIUS = 1, KIND_FLAGS = 3, KIND_SOLID = 6;
constexpr uint8_t KIND_STANDABLE = 0x2, KIND_NOT_FOR_CREATURES = 0x4, KIND_SOLID_BIT = 0x1;

// fx and fy are eighths within the tile. result holds point_result bits, plus COLL_SLOPE at the
// centre.
struct point_rec {
    int tile;      // 0..4095
    int fx, fy;    // 0..7
    int result;
};

// Set by coll_world. While it or its block or kinds pointer is null, every test answers solid or
// rock.
const coll_world_def* g_world = nullptr;
// Written by coll_terrain_check and read by coll_get_hgt, coll_point_result, coll_get_slope_hgt
// and coll_compute_heading. A terrain check must therefore come first.
point_rec g_points[5];       // corners 0..3, centre 4, of the last terrain check
bool g_diagonal_hit = false; // the last terrain check made a corner solid at a diagonal wall

bool have_world() { return g_world && g_world->block && g_world->kinds; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Little-endian 16-bit read.
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The tests' tile information: the terrain word's low byte x 16 plus the
// tile's first byte (type in bits 0..3, step in 4..7).
int tile_info(int tile) {
    // The tile index is clamped, so an out-of-range tile reads an edge tile of the map.
    const uint8_t* t = g_world->block + LV_BLOCK_TILE_BYTES * clamp(tile, 0, MAP_TILES - 1);
    // Bits 10..13 of the tile's first word select the terrain word. An index past the table is
    // brought back by a single subtraction.
    int field = (rd16(t) >> 10) & 15;
    if (field >= COLL_TERRAIN_WORDS) field -= COLL_TERRAIN_WORDS;
    return (g_world->terrain[field] & 0xFF) * 16 + t[0];
}
int info_type(int info) { return info & 15; }
int info_step(int info) { return (info >> 4) & 15; }
int info_kind(int info) { return (info >> 8) & 3; }

// The chain's first object index is in bits 6..15 of the tile's second word, so it is 0..1023.
int first_object(int tile) { return rd16(g_world->block + LV_BLOCK_TILE_BYTES * tile + 2) >> 6; }

// Out-of-range item numbers are clamped to the first or last kind record.
const uint8_t* kind_bytes(int item) { return g_world->kinds + COLL_KIND_BYTES * clamp(item, 0, COLL_KINDS - 1); }

bool is_creature(int item) { return item >= FIRST_CREATURE && item <= LAST_CREATURE; }

int object_item(int index) {
    obj_rec o;
    level_obj_from_block(g_world->block, index, &o);
    return o.item;
}

// 0 stands for no object.
int valid_object(int index) { return index > 0 && index < LEVEL_OBJECTS ? index : 0; }

// Example with z = 16 and step = 8: height 30 is too high (24 < 30), height 5 is a drop (5 < 8),
// and height 20 is standable. A standable result carries kind k, the terrain bit shifted by k, and
// COLL_STANDABLE.
int point_result(int height, int info, int z, int step) {
    if (height == COLL_SOLID) return COLL_ROCK;
    if (z + step < height) return COLL_TOO_HIGH;
    if (height < z - step) return COLL_DROP;
    int k = info_kind(info);
    return k | (COLL_TERRAIN_BIT << k) | COLL_STANDABLE;
}

// Masking keeps only the position inside the tile, so callers can pass whole fine coordinates: x =
// 83 gives fx = 3.
void set_point(int point, int tile, int fx, int fy) {
    g_points[point].tile = clamp(tile, 0, MAP_TILES - 1);
    g_points[point].fx = fx & 7;
    g_points[point].fy = fy & 7;
}

}  // namespace

void coll_world(void* world) { g_world = (const coll_world_def*)world; }

// The floor is step * 8. Slopes add 0..7 across the tile: SLOPE_N at step 2 with fy = 5 gives 21.
// For diagonals the solid half is chosen by comparing fx with fy, or their sum with 7 or 8.
int coll_get_hgt(int point, uint8_t* diagonal) {
    if (diagonal) *diagonal = 0;
    if (point < 0 || point > CENTRE || !have_world()) return COLL_SOLID;
    const point_rec& p = g_points[point];
    int info = tile_info(p.tile);
    int h = info_step(info) * STEP_UNITS, fx = p.fx, fy = p.fy;
    int type = info_type(info);
    if (diagonal) *diagonal = type >= TILE_DIAG_SE && type <= TILE_DIAG_NW;
    switch (type) {
    case TILE_SOLID: return COLL_SOLID;
    case TILE_OPEN: return h;
    case TILE_DIAG_SE: return fy < fx ? h : COLL_SOLID;
    case TILE_DIAG_SW: return fx + fy < 7 ? h : COLL_SOLID;
    case TILE_DIAG_NE: return fx + fy < 8 ? COLL_SOLID : h;
    case TILE_DIAG_NW: return fx < fy ? h : COLL_SOLID;
    case TILE_SLOPE_N: return h + fy;
    case TILE_SLOPE_S: return h + 7 - fy;
    case TILE_SLOPE_E: return h + fx;
    case TILE_SLOPE_W: return h + 7 - fx;
    default: return h;
    }
}

// This is meaningful only after coll_terrain_check has run.
int coll_point_result(int point) { return point >= 0 && point <= CENTRE ? g_points[point].result : 0; }

// Here fx and fy run 0..255 inside the centre tile of the last terrain check. A slope adds up to
// 63, so fy = 255 on SLOPE_N adds 63 to step * 64.
int coll_get_slope_hgt(int fx, int fy) {
    if (!have_world()) return COLL_SOLID / STEP_UNITS * SLOPE_STEP_UNITS;
    fx = clamp(fx, 0, 255);
    fy = clamp(fy, 0, 255);
    int info = tile_info(g_points[CENTRE].tile);
    int rise = 0;
    switch (info_type(info)) {
    case TILE_SLOPE_N: rise = fy / 4; break;
    case TILE_SLOPE_S: rise = (255 - fy) / 4; break;
    case TILE_SLOPE_E: rise = fx / 4; break;
    case TILE_SLOPE_W: rise = (255 - fx) / 4; break;
    default: break;
    }
    return info_step(info) * SLOPE_STEP_UNITS + rise;
}

void coll_terrain_check(coll_body* body, int step) {
    if (!body) return;
    g_diagonal_hit = false;
    if (!have_world()) {
        for (point_rec& p : g_points) p = {0, 0, 0, COLL_ROCK};
        body->centre_result = body->all_results = COLL_ROCK;
        body->centre_height = body->highest_height = COLL_SOLID;
        return;
    }
    // The body's place, clamped to the map.
    const int x = clamp(body->x, 0, MAP_FINE - 1), y = clamp(body->y, 0, MAP_FINE - 1);
    const int tx = x / FINE, ty = y / FINE, centre = tx + MAP_SIZE * ty;
    set_point(CENTRE, centre, x, y);
    int centre_info = tile_info(centre);
    int m = coll_get_hgt(CENTRE, nullptr);
    int result = point_result(m, centre_info, body->z, step);
    // type & 14 is above 5 for every type from 6 up.
    if ((info_type(centre_info) & 14) > 5) result |= COLL_SLOPE;
    g_points[CENTRE].result = result;
    body->centre_result = int16_t(result);
    int highest = m;
    int all = result;

    // A body with no radius gives each corner the centre's point, without the slope bit.
    if (body->radius == 0) {
        for (int i = 0; i < 4; i++) {
            g_points[i] = g_points[CENTRE];
            g_points[i].result = result & ~COLL_SLOPE;
        }
    } else {
        uint8_t diagonal[4];
        for (int i = 0; i < 4; i++) {
            // Corners stay within the 3 x 3 tiles around the centre and on the map.
            int cx = clamp(x + CORNER_X[i] * body->radius, (tx - 1) * FINE, (tx + 2) * FINE - 1);
            int cy = clamp(y + CORNER_Y[i] * body->radius, (ty - 1) * FINE, (ty + 2) * FINE - 1);
            cx = clamp(cx, 0, MAP_FINE - 1);
            cy = clamp(cy, 0, MAP_FINE - 1);
            // After the clamps, dx and dy stay within -1..1, so the TILE_OFF index 3 (dy + 1) + dx
            // + 1 stays within 0..8.
            int dx = cx / FINE - tx, dy = cy / FINE - ty;
            set_point(i, centre + TILE_OFF[3 * (dy + 1) + dx + 1], cx, cy);
            int h = coll_get_hgt(i, &diagonal[i]);
            g_points[i].result = point_result(h, tile_info(g_points[i].tile), body->z, step);
            if (h > highest) highest = h;
        }
        // A corner inside a diagonal tile is still stopped by the tile's
        // straight walls where the neighbouring corner lies in another tile.
        for (int i = 0; i < 4; i++) {
            point_rec& p = g_points[i];
            // Corners that are already rock or too high need no wall test.
            if (!diagonal[i] || (p.result & (COLL_ROCK | COLL_TOO_HIGH))) continue;
            int walls = TILE_WALLS[info_type(tile_info(p.tile))];
            bool next = p.tile != g_points[(i + 1) & 3].tile && (WALLS[i] & walls);
            bool prev = p.tile != g_points[(i + 3) & 3].tile && (WALLS[i + 1] & walls);
            if (next || prev) {
                p.result = COLL_ROCK;
                highest = COLL_SOLID;
                g_diagonal_hit = true;
            }
        }
        // With radius 0 this is skipped, and all stays the centre's result.
        for (int i = 0; i < 4; i++) all |= g_points[i].result;
    }
    // Heights are stored in a byte, so values above 255 wrap.
    body->centre_height = uint8_t(m);
    body->highest_height = uint8_t(highest);
    body->all_results = int16_t(all);
}

// The slide points away from the blocked corners. For example, with corners 1 and 2 (the +x side)
// blocked, bx = -2 and by = 0, so dx = -1, dy = 0 and slide = DIRS[1] = 4. With three blocked
// corners (0, 1, 2), bx = -1 and by = 1; dividing by 3 truncates both to 0, which gives DIRS[4] =
// 9, no direction.
int coll_compute_heading(coll_body* body) {
    if (!body) return COLL_NO_DIRECTION;
    int blocked = 0, bx = 0, by = 0, open = 0, ox = 0, oy = 0;
    for (int i = 0; i < 4; i++) {
        int r = g_points[i].result;
        if (r & (COLL_ROCK | COLL_TOO_HIGH)) blocked++, bx -= CORNER_X[i], by -= CORNER_Y[i];
        if (!(r & 0xF8)) open++, ox += CORNER_X[i], oy += CORNER_Y[i];
    }
    int slide = COLL_NO_DIRECTION;
    if (blocked) {
        int dx = bx / blocked, dy = by / blocked;
        slide = DIRS[3 * (dx + 1) + dy + 1];
        // One corner against the end of a wall: slide along the side the
        // body faces, or stop when it walks straight in.
        if (blocked == 1 && slide != COLL_NO_DIRECTION && (slide & 1) && !g_diagonal_hit) {
            int d = slide;
            int e = ((body->heading >> 13) + d - 1) & 7;
            if (e == 2 || e == 3) slide = (d + 1) & 6;
            else if (e == 6 || e == 7) slide = (d - 1) & 6;
            else if (e == 4 || e == 5) {
                // d = 1, 3, 5 and 7 read corners 0, 1, 2 and 3. The corner's position inside its
                // tile (a against b) picks which side to slide along.
                const point_rec& c = g_points[(d - 1) / 2];
                int a = 0, b = 0;
                switch (d) {
                case 1: a = c.fx, b = c.fy; break;
                case 3: a = c.fx, b = FINE - c.fy; break;
                case 5: a = c.fy, b = c.fx; break;
                default: a = FINE - c.fx, b = c.fy; break;
                }
                slide = a < b ? (d + 1) & 6 : a == b ? d : d - 1;
            } else {
                slide = COLL_NO_DIRECTION;
            }
        }
    }
    body->slide = uint8_t(slide);
    int edge = COLL_NO_DIRECTION;
    // Edge is set only when one or two corners are open; it points toward their mean.
    if (open == 1 || open == 2) edge = DIRS[3 * (ox / open + 1) + oy / open + 1];
    body->edge = uint8_t(edge);
    return edge;
}

// With point_only and no climb, e is 0 and only the body's own point is tested. A creature's box
// is one eighth smaller.
void coll_object_check(coll_body* body, uint8_t point_only, uint8_t solid_only) {
    if (!body) return;
    body->hits = 0;
    if (!have_world()) return;
    const int own = valid_object(body->own);
    const bool own_creature = own && is_creature(object_item(own));
    int e = (!point_only || body->climb) ? body->radius - (own_creature ? 1 : 0) : 0;
    if (e < 0) e = 0;
    const int x = clamp(body->x, 0, MAP_FINE - 1), y = clamp(body->y, 0, MAP_FINE - 1);
    const int tx = x / FINE, ty = y / FINE;
    // The tiles the body's box can reach, at most two around its own.
    const int x0 = clamp((x - e - 11) / FINE, tx - OBJECT_WALK, tx + OBJECT_WALK);
    const int x1 = clamp((x + e + 4) / FINE, tx - OBJECT_WALK, tx + OBJECT_WALK);
    const int y0 = clamp((y - e - 11) / FINE, ty - OBJECT_WALK, ty + OBJECT_WALK);
    const int y1 = clamp((y + e + 4) / FINE, ty - OBJECT_WALK, ty + OBJECT_WALK);
    int hits = 0;
    for (int wy = clamp(y0, 0, MAP_SIZE - 1); wy <= clamp(y1, 0, MAP_SIZE - 1); wy++)
        for (int wx = clamp(x0, 0, MAP_SIZE - 1); wx <= clamp(x1, 0, MAP_SIZE - 1); wx++) {
            const int tile = wx + MAP_SIZE * wy;
            int index = first_object(tile), followed = 0;
            for (; index && followed < COLL_CHAIN_MAX; followed++) {
                obj_rec o;
                level_obj_from_block(g_world->block, index, &o);
                const int this_index = index;
                // next is read before the skip, so leaving out the body's own object still walks
                // on along the chain.
                index = o.next;
                if (this_index == own) continue;
                const uint8_t* kind = kind_bytes(o.item);
                const bool mobile = this_index < LEVEL_MOBILES;
                // A static object with zero height is ignored; mobiles (index below LEVEL_MOBILES)
                // are kept anyway.
                if (!kind[KIND_HEIGHT] && !mobile) continue;
                if (own_creature && (kind[KIND_FLAGS] & KIND_NOT_FOR_CREATURES)) continue;
                if (solid_only && !(kind[KIND_SOLID] & KIND_SOLID_BIT)) continue;
                if (mobile && !is_creature(o.item) && int8_t(o.mobile[MOBILE_SIGN_BYTE - LV_BLOCK_STATIC_BYTES]) < 0)
                    continue;
                int radius = kind[KIND_RADIUS] & 7;
                int bx0, bx1, by0, by1;
                if (radius == WHOLE_TILE_RADIUS) {
                    bx0 = wx * FINE, bx1 = bx0 + FINE - 1;
                    by0 = wy * FINE, by1 = by0 + FINE - 1;
                } else {
                    // When two creatures meet, the other one's box also shrinks by one eighth.
                    if (own_creature && is_creature(o.item) && radius > 0) radius--;
                    int ox = wx * FINE + o.x, oy = wy * FINE + o.y;
                    bx0 = ox - radius, bx1 = ox + radius;
                    by0 = oy - radius, by1 = oy + radius;
                }
                // The boxes are inclusive at both ends, so touching edges counts as overlap.
                if (bx0 > x + e || bx1 < x - e || by0 > y + e || by1 < y - e) continue;
                // Once the array is full, later overlaps are dropped, but the walk goes on so the
                // chain-length check still applies.
                if (hits >= COLL_MAX_HITS) continue;
                bool inside = x >= bx0 && x <= bx1 && y >= by0 && y <= by1;
                // The object's height counts as at least 1; the top is capped at 255 to fit the
                // byte.
                int top = o.z + (kind[KIND_HEIGHT] > 1 ? kind[KIND_HEIGHT] : 1);
                coll_hit& h = coll_objects[hits++];
                h.top = uint8_t(top > 255 ? 255 : top);
                h.bottom = o.z;
                // For example, object 5 with the body's point inside its box gives 5 << 6 | 0x19 =
                // 0x159; link >> 6 recovers the index.
                h.link = uint16_t(this_index << 6 | (inside ? HIT_LINK_INSIDE : HIT_LINK));
                h.tile = uint16_t(tile);
            }
            // A chain this long is broken: the walk ends.
            if (followed >= COLL_CHAIN_MAX) {
                body->hits = uint8_t(hits);
                return;
            }
        }
    body->hits = uint8_t(hits);
}

// Bubble passes from the end, ascending by the given height.
static void sort_hits(int from, int n, uint8_t coll_hit::*by) {
    // Only entries from..n-1 are moved, and equal keys keep their order.
    for (int pass = from; pass < n - 1; pass++)
        for (int i = n - 1; i > pass; i--)
            if (coll_objects[i - 1].*by > coll_objects[i].*by) {
                coll_hit t = coll_objects[i - 1];
                coll_objects[i - 1] = coll_objects[i];
                coll_objects[i] = t;
            }
}

// Hits are sorted by top. first is the first hit whose top is above z; the ones before it lie
// below the body. The rest are then sorted by bottom. For example, with z = 10, climb 0 (limit 11)
// and bottoms 5, 10, 12, blocking is 2.
int coll_process_objlist(coll_body* body) {
    if (!body) return 0;
    const int n = body->hits < COLL_MAX_HITS ? body->hits : COLL_MAX_HITS;
    sort_hits(0, n, &coll_hit::top);
    int first = n;
    for (int i = 0; i < n && first == n; i++)
        if (coll_objects[i].top > body->z) first = i;
    sort_hits(first, n, &coll_hit::bottom);
    const int limit = body->z + body->climb + (body->climb == 0 ? 1 : 0);
    int blocking = 0;
    for (int i = first; i < n && coll_objects[i].bottom < limit; i++) blocking++;
    body->first_above = uint8_t(first);
    body->blocking_hits = uint8_t(blocking);
    return first;
}

int coll_can_place(int kind, int object, int x, int y, int z, uint8_t exact, int step) {
    if (!have_world() || kind < 0 || kind >= COLL_KINDS) return 0;
    const uint8_t* kb = kind_bytes(kind);
    const int height = kb[KIND_HEIGHT], radius = kb[KIND_RADIUS] & 7;
    // A kind whose height is COLL_SOLID skips the height limit.
    if (height != COLL_SOLID && height + z > COLL_SOLID - 1) return 0;
    coll_body body = {};
    body.x = int16_t(clamp(x, -32768, 32767));
    body.y = int16_t(clamp(y, -32768, 32767));
    body.z = int16_t(clamp(z, -32768, 32767));
    body.radius = uint8_t(radius);
    // climb is the kind's height, so coll_process_objlist treats anything starting below z +
    // height as blocking.
    body.climb = int8_t(height);
    body.own = int16_t(valid_object(object));

    coll_terrain_check(&body, step);
    if (body.all_results & (COLL_ROCK | COLL_TOO_HIGH)) return 0;
    // When the highest corner is more than a step above z, the centre height is used instead. For
    // example, z = 10, step 8, highest 24 gives the centre height.
    coll_place_height = z + step < body.highest_height ? body.centre_height : body.highest_height;
    // The object floats when it is more than max(radius, step) above the centre floor.
    const bool floats = body.centre_height + (radius > step ? radius : step) < z;
    coll_place_terrain = uint8_t(floats ? 16 : 1 << info_kind(tile_info(g_points[CENTRE].tile)));

    // Only the point is tested when the object is not a mobile and does not float.
    coll_object_check(&body, uint8_t(body.own >= LEVEL_MOBILES && !floats), 0);
    coll_process_objlist(&body);
    if (body.blocking_hits) return 0;
    int best = -1;
    // Among the hits below z, the highest top above the place height becomes the new resting
    // height. It must be standable, or the placement fails.
    for (int i = 0; i < body.first_above; i++)
        if (coll_objects[i].top > coll_place_height && (best < 0 || coll_objects[i].top > coll_objects[best].top)) best = i;
    if (best >= 0) {
        coll_place_height = coll_objects[best].top;
        if (!(kind_bytes(object_item(coll_objects[best].link >> 6))[KIND_FLAGS] & KIND_STANDABLE)) return 0;
        coll_place_terrain = 1;
    }
    // Unless exact is set, a resting height more than a step below z rejects the placement.
    if (!exact && (body.all_results & COLL_DROP) && coll_place_height < z - step) return 0;
    return 1;
}
