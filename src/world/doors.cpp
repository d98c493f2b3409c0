// doors: door frames and leaves as quads, or as the game's door models (see
// doors.h).
//
// A door on tile (tx, tz) is laid out in its own frame: the centre c of the
// tile, the axis g the door spans along, the across direction p; a point at
// s along the axis and d across is c + s g + d p. The floor is e, the
// opening's top t.
#include "doors.h"

#include <cmath>
#include <cstring>

#include "cards.h"
#include "level.h"
#include "models.h"
#include "world.h"

namespace {

constexpr float OPENING_HALF = 0.25f;     // the default opening: -0.25 .. 0.25
constexpr float PICTURE_TEXELS = 64;      // door picture texels a unit
constexpr float MIN_SIDE = 0.0001f;       // frame pieces thinner than this are left out
constexpr float SOFFIT_GAP = 0.001f;
constexpr float REVEAL_U = 4;             // u at the frame's faces on the reveals
constexpr float SOFFIT_V_FRONT = 28, SOFFIT_V_BACK = 36;
constexpr float HINGE_EDGE_U_INSET = 3.5f;
constexpr float PICTURE_V_BOTTOM = 63.999f;
constexpr float OPEN_EPSILON = 0.001f;

// The door models: the frame and the leaves of each kind.
constexpr int MODEL_DOOR_FRAME = 1;
constexpr int MODEL_LEAF_GRILLE = 12, MODEL_LEAF_HINGED = 14, MODEL_LEAF_PLAIN = 15;
constexpr int MODEL_VAR_STATE = 3, MODEL_VAR_SWING = 5;
constexpr float MODEL_LOWERED = 0.75f;          // a door standing in a lowered frame
constexpr float MODEL_GRILLE_STEP = 0.1875f;    // a portcullis frame's drop per state step
constexpr float MODEL_LINTEL = 0.8125f;
constexpr int MODEL_GRILLE_STATES = 4;
constexpr float MODEL_SWING_UNIT = 5 * 4096;    // an open fraction of 1 as the leaf model's angle
constexpr uint8_t FLAG_SWING_OUT = 0x10;
constexpr float MIN_HEIGHT_SCALE = 0.001f;

float clamp_open(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// The door's layout in the world; false when its tile is outside the map.
struct door_frame {
    float c[2], g[2], p[2];   // (x, z) pairs
    float e, t;               // floor and opening top
    float left, right;        // the opening along the axis
    int picture;              // door picture 0..15, -1 = none
    float wall[4];            // the wall texture's atlas cell
    int kind;
    float open;
};

bool layout(const level_rec* lv, const level_gpu* m, const door_rec* d, door_frame* f) {
    if (!lv || !d || d->x < 0 || d->x >= MAP_SIZE || d->z < 0 || d->z >= MAP_SIZE) return false;
    const tile_rec& tile = lv->tiles[d->x + MAP_SIZE * d->z];
    f->c[0] = float(d->x) + 0.5f;
    f->c[1] = float(d->z) + 0.5f;
    bool along_z = d->heading & 2;
    f->g[0] = along_z ? 0.0f : 1.0f;
    f->g[1] = along_z ? 1.0f : 0.0f;
    f->p[0] = f->g[1];
    f->p[1] = f->g[0];
    f->e = float(tile.height) * STEP_HEIGHT;
    f->t = fminf(f->e + 1, CEIL_Y);
    f->kind = d->item & 7;
    f->open = clamp_open(d->open);
    int pic = f->kind <= 5 ? lv->doors[f->kind] : f->kind == DOOR_KIND_PORTCULLIS ? DOOR_PORTCULLIS_PICTURE : -1;
    f->picture = pic >= 0 && pic < DOOR_PICTURES && m && m->door_w[pic] ? pic : -1;
    if (f->picture >= 0) {
        f->left = float(m->door_left[pic]) / PICTURE_TEXELS - OPENING_HALF;
        f->right = float(m->door_right[pic]) / PICTURE_TEXELS - OPENING_HALF;
        f->t -= float(m->door_top[pic]) / PICTURE_TEXELS * (f->t - f->e);
    } else {
        f->left = -OPENING_HALF;
        f->right = OPENING_HALF;
    }
    world_wall_cell(lv, tile.wall, f->wall);
    return true;
}

// The world point at s along the axis, d across, height y.
void at(const door_frame& f, float s, float d, float y, float out[3]) {
    out[0] = f.c[0] + s * f.g[0] + d * f.p[0];
    out[1] = y;
    out[2] = f.c[1] + s * f.g[1] + d * f.p[1];
}

// A quad of corners q0..q3 as two triangles (0, 1, 2), (0, 2, 3).
void put_quad(Vtx* out, const float q[4][3], const float uv[4][2], const float rect[4], const float normal[3], float kind) {
    static const int ORDER[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) {
        Vtx& v = out[i];
        int k = ORDER[i];
        memcpy(v.pos, q[k], sizeof v.pos);
        memcpy(v.prev, q[k], sizeof v.prev);
        v.uv[0] = uv[k][0];
        v.uv[1] = uv[k][1];
        memcpy(v.rect, rect, sizeof v.rect);
        memcpy(v.nrm, normal, sizeof v.nrm);
        v.col[0] = v.col[1] = v.col[2] = 1;
        v.col[3] = kind;
    }
}

// A rectangle of the door plane at depth d from (s0, y0) to (s1, y1),
// textured like the level's walls.
int frame_piece(const door_frame& f, float s0, float s1, float y0, float y1, float d, const float normal[3], Vtx* out) {
    if (s1 - s0 < MIN_SIDE || y1 - y0 < MIN_SIDE) return 0;
    float q[4][3];
    at(f, s0, d, y0, q[0]);
    at(f, s1, d, y0, q[1]);
    at(f, s1, d, y1, q[2]);
    at(f, s0, d, y1, q[3]);
    const float uv[4][2] = {{WALL_TEXELS_PER_UNIT * s0, WALL_TEXELS_PER_UNIT * (CEIL_Y - y0)},
                            {WALL_TEXELS_PER_UNIT * s1, WALL_TEXELS_PER_UNIT * (CEIL_Y - y0)},
                            {WALL_TEXELS_PER_UNIT * s1, WALL_TEXELS_PER_UNIT * (CEIL_Y - y1)},
                            {WALL_TEXELS_PER_UNIT * s0, WALL_TEXELS_PER_UNIT * (CEIL_Y - y1)}};
    put_quad(out, q, uv, f.wall, normal, KIND_FACE);
    return 6;
}

// A reveal: across the frame's thickness at s, from the floor to the top.
int reveal(const door_frame& f, float s, const float normal[3], Vtx* out) {
    float q[4][3];
    at(f, s, -DOOR_FRAME_HALF, f.e, q[0]);
    at(f, s, DOOR_FRAME_HALF, f.e, q[1]);
    at(f, s, DOOR_FRAME_HALF, f.t, q[2]);
    at(f, s, -DOOR_FRAME_HALF, f.t, q[3]);
    float vb = WALL_TEXELS_PER_UNIT * (CEIL_Y - f.e), vt = WALL_TEXELS_PER_UNIT * (CEIL_Y - f.t);
    const float uv[4][2] = {{-REVEAL_U, vb}, {REVEAL_U, vb}, {REVEAL_U, vt}, {-REVEAL_U, vt}};
    put_quad(out, q, uv, f.wall, normal, KIND_FACE);
    return 6;
}

// The leaf: a slab of thickness T hinged at the opening's right edge (or,
// for the portcullis, raised), with front, back and, without a picture,
// its free edge, hinge edge and top.
int leaf(const door_frame& f, const level_gpu* m, Vtx* out) {
    bool grille = f.kind == DOOR_KIND_PORTCULLIS;
    float T = grille ? DOOR_GRILLE_THICK : DOOR_LEAF_THICK;
    float W = f.right - f.left;
    float angle = grille ? 0 : DOOR_OPEN_ANGLE * f.open;
    float lift = grille ? DOOR_GRILLE_RISE * f.open * (f.t - f.e) : 0;
    float ca = cosf(angle), sa = sinf(angle);
    // Along the leaf from the hinge to the free edge, and the front's normal.
    float a[2] = {-f.g[0] * ca + f.p[0] * sa, -f.g[1] * ca + f.p[1] * sa};
    float nf[2] = {-(f.p[0] * ca + f.g[0] * sa), -(f.p[1] * ca + f.g[1] * sa)};
    float hinge[3];
    at(f, f.right, T / 2, 0, hinge);
    float yb = f.e + lift, yt = f.t + lift;
    // Point at `along` from the hinge, `side` half-thicknesses toward the front.
    auto pt = [&](float along, float side, float y, float o[3]) {
        o[0] = hinge[0] + along * a[0] + side * (T / 2) * nf[0];
        o[1] = y;
        o[2] = hinge[2] + along * a[1] + side * (T / 2) * nf[1];
    };
    float rect[4], u_hinge, u_free, v_top, v_bottom;
    bool picture = f.picture >= 0;
    if (picture) {
        rect[0] = float(DOOR_CELL_W * f.picture);
        rect[1] = float(DOOR_Y);
        rect[2] = float(DOOR_CELL_W);
        rect[3] = float(DOOR_CELL_H);
        u_hinge = m->door_right[f.picture];
        u_free = m->door_left[f.picture];
        v_top = m->door_top[f.picture];
        v_bottom = PICTURE_V_BOTTOM;
    } else {
        memcpy(rect, f.wall, sizeof rect);
        u_hinge = WALL_TEXELS_PER_UNIT * f.right;
        u_free = WALL_TEXELS_PER_UNIT * f.left;
        v_top = WALL_TEXELS_PER_UNIT * (CEIL_Y - yt);
        v_bottom = WALL_TEXELS_PER_UNIT * (CEIL_Y - yb);
    }
    int n = 0;
    for (int side = 1; side >= -1; side -= 2) {  // front, then back
        float q[4][3];
        pt(W, float(side), yb, q[0]);
        pt(0, float(side), yb, q[1]);
        pt(0, float(side), yt, q[2]);
        pt(W, float(side), yt, q[3]);
        const float uv[4][2] = {{u_free, v_bottom}, {u_hinge, v_bottom}, {u_hinge, v_top}, {u_free, v_top}};
        const float normal[3] = {float(side) * nf[0], 0, float(side) * nf[1]};
        put_quad(out + n, q, uv, rect, normal, KIND_FLAT);
        n += 6;
    }
    if (picture) return n;
    // The edges of a wall-textured leaf: free edge, hinge edge, top.
    for (int e = 0; e < 2; e++) {
        float along = e == 0 ? W : 0;
        float u = e == 0 ? u_free + (u_hinge - u_free) / 4 : u_hinge - HINGE_EDGE_U_INSET;
        float q[4][3];
        pt(along, -1, yb, q[0]);
        pt(along, 1, yb, q[1]);
        pt(along, 1, yt, q[2]);
        pt(along, -1, yt, q[3]);
        const float uv[4][2] = {{u, v_bottom}, {u, v_bottom}, {u, v_top}, {u, v_top}};
        float sign = e == 0 ? 1.0f : -1.0f;
        const float normal[3] = {sign * a[0], 0, sign * a[1]};
        put_quad(out + n, q, uv, rect, normal, KIND_FLAT);
        n += 6;
    }
    float q[4][3];
    pt(0, -1, yt, q[0]);
    pt(W, -1, yt, q[1]);
    pt(W, 1, yt, q[2]);
    pt(0, 1, yt, q[3]);
    const float uv[4][2] = {{u_hinge, v_top}, {u_free, v_top}, {u_free, v_top}, {u_hinge, v_top}};
    const float up[3] = {0, 1, 0};
    put_quad(out + n, q, uv, rect, up, KIND_FLAT);
    return n + 6;
}

}  // namespace

int world_door_quads(const level_rec* lv, const level_gpu* m, const door_rec* d, Vtx* out, int room) {
    door_frame f;
    if (!out || room < DOOR_QUADS_MAX || !layout(lv, m, d, &f)) return 0;
    int n = 0;
    // 1. The frame's faces, front (-p) and back (+p).
    for (int side = -1; side <= 1; side += 2) {
        const float normal[3] = {float(side) * f.p[0], 0, float(side) * f.p[1]};
        float dd = float(side) * DOOR_FRAME_HALF;
        n += frame_piece(f, -0.5f, f.left, f.e, CEIL_Y, dd, normal, out + n);
        n += frame_piece(f, f.right, 0.5f, f.e, CEIL_Y, dd, normal, out + n);
        n += frame_piece(f, f.left, f.right, f.t, CEIL_Y, dd, normal, out + n);
    }
    // 2. The reveals, facing into the opening.
    const float plus_g[3] = {f.g[0], 0, f.g[1]}, minus_g[3] = {-f.g[0], 0, -f.g[1]};
    n += reveal(f, f.left, plus_g, out + n);
    n += reveal(f, f.right, minus_g, out + n);
    // 3. The soffit under the lintel.
    if (f.t + SOFFIT_GAP < CEIL_Y) {
        float q[4][3];
        at(f, f.left, -DOOR_FRAME_HALF, f.t, q[0]);
        at(f, f.right, -DOOR_FRAME_HALF, f.t, q[1]);
        at(f, f.right, DOOR_FRAME_HALF, f.t, q[2]);
        at(f, f.left, DOOR_FRAME_HALF, f.t, q[3]);
        float ul = WALL_TEXELS_PER_UNIT * f.left, ur = WALL_TEXELS_PER_UNIT * f.right;
        const float uv[4][2] = {{ul, SOFFIT_V_FRONT}, {ur, SOFFIT_V_FRONT}, {ur, SOFFIT_V_BACK}, {ul, SOFFIT_V_BACK}};
        const float down[3] = {0, -1, 0};
        put_quad(out + n, q, uv, f.wall, down, KIND_FACE);
        n += 6;
    }
    // 4. The leaf.
    return n + leaf(f, m, out + n);
}

int world_door_model_quads(const level_rec* lv, const level_gpu* m, const door_rec* d, const obj_rec* door_object,
                           Vtx* out, int room) {
    door_frame f;
    if (!models_ready() || !door_object || !out || room < 3 || !layout(lv, m, d, &f)) return 0;
    bool grille = f.kind == DOOR_KIND_PORTCULLIS;
    int state = door_object->flags & 7;
    float anchor[3];
    world_object_pos(lv, d->x, d->z, door_object, anchor);
    if (!grille && (state != 0 || door_object->item == DOOR_ITEM_MOVING)) anchor[1] -= MODEL_LOWERED;
    float wall_colour[3];
    world_atlas_texel(m, f.wall[0], f.wall[1], wall_colour);
    bool opened = f.open > OPEN_EPSILON;

    model_place frame{};
    frame.model = MODEL_DOOR_FRAME;
    frame.x = anchor[0], frame.y = anchor[1], frame.z = anchor[2];
    frame.turn = float(d->heading) / 8;
    memcpy(frame.rect, f.wall, sizeof frame.rect);
    memcpy(frame.colour, wall_colour, sizeof frame.colour);
    frame.kind_tex = KIND_FLAT;
    frame.kind_plain = KIND_FACE;
    frame.vars[MODEL_VAR_STATE] = grille ? state + 1 : opened;
    if (grille) frame.y -= MODEL_GRILLE_STEP * float(state);
    frame.clearance = CEIL_Y - frame.y - MODEL_LINTEL;
    frame.height_scale = fmaxf(frame.clearance, MIN_HEIGHT_SCALE);

    model_place leaf{};
    leaf.x = anchor[0], leaf.y = anchor[1], leaf.z = anchor[2];
    leaf.turn = frame.turn;
    leaf.kind_tex = KIND_FLAT;
    leaf.kind_plain = KIND_FACE;
    leaf.colour[0] = -1;
    if (grille) {
        leaf.model = MODEL_LEAF_GRILLE;
        int step = state < MODEL_GRILLE_STATES ? state : MODEL_GRILLE_STATES;
        leaf.vars[MODEL_VAR_STATE] = state + 1;
        leaf.vars[MODEL_VAR_SWING] = step;
        leaf.clearance = MODEL_LINTEL - MODEL_GRILLE_STEP * float(step);
    } else {
        leaf.model = f.kind == DOOR_KIND_PLAIN ? MODEL_LEAF_PLAIN : MODEL_LEAF_HINGED;
        leaf.vars[MODEL_VAR_STATE] = opened;
        int32_t swing = int32_t(f.open * MODEL_SWING_UNIT);
        leaf.vars[MODEL_VAR_SWING] = door_object->flags & FLAG_SWING_OUT ? swing : -swing;
        if (f.kind == DOOR_KIND_PLAIN) {
            memcpy(leaf.rect, f.wall, sizeof leaf.rect);
            memcpy(leaf.colour, wall_colour, sizeof leaf.colour);
        } else {
            int k = lv->doors[f.kind];
            if (k < DOOR_PICTURES && m && m->door_w[k]) {
                leaf.rect[0] = float(DOOR_CELL_W * k);
                leaf.rect[1] = float(DOOR_Y);
                leaf.rect[2] = float(DOOR_CELL_W);
                leaf.rect[3] = float(DOOR_CELL_H);
            } else {
                memcpy(leaf.rect, f.wall, sizeof leaf.rect);
            }
        }
    }
    int n = models_place(&frame, out, room);
    return n + models_place(&leaf, out + n, room - n);
}

int world_door_quads_flat(const level_rec* lv, const level_gpu* m, const door_rec* d, Vtx* out, int room) {
    door_frame f;
    if (!out || room < DOOR_FLAT_MAX || !layout(lv, m, d, &f)) return 0;
    const float front[3] = {-f.p[0], 0, -f.p[1]};
    int n = 0;
    auto piece = [&](float s0, float s1, float bottom, float u0, float u1) {
        float p0[3], p1[3];
        at(f, s0, 0, bottom, p0);
        at(f, s1, 0, bottom, p1);
        quad(out + n, p0, p1, CEIL_Y, u0, u1, 0, WALL_TEXELS_PER_UNIT * (CEIL_Y - bottom), f.wall, front);
        n += 6;
    };
    const float W64 = WALL_TEXELS_PER_UNIT;
    piece(-0.5f, f.left, f.e, -W64 / 2, W64 * f.left);
    piece(f.right, 0.5f, f.e, W64 * f.right, W64 / 2);
    if (CEIL_Y > f.t + SOFFIT_GAP) piece(f.left, f.right, f.t, W64 * f.left, W64 * f.right);
    // The leaf: 0.5 wide, hinged at s = -0.25, its free end swinging from +g toward +p.
    float angle = DOOR_OPEN_ANGLE * f.open, ca = cosf(angle), sa = sinf(angle);
    float top = fminf(f.e + 1, CEIL_Y);
    float p0[3], p1[3];
    at(f, -OPENING_HALF, 0, f.e, p0);
    p1[0] = p0[0] + 2 * OPENING_HALF * (f.g[0] * ca + f.p[0] * sa);
    p1[1] = f.e;
    p1[2] = p0[2] + 2 * OPENING_HALF * (f.g[1] * ca + f.p[1] * sa);
    const float normal[3] = {f.g[0] * sa - f.p[0] * ca, 0, f.g[1] * sa - f.p[1] * ca};
    if (f.picture >= 0) {
        const float rect[4] = {float(DOOR_CELL_W * f.picture), float(DOOR_Y), float(DOOR_CELL_W), float(DOOR_CELL_H)};
        quad(out + n, p0, p1, top, 0, float(DOOR_CELL_W), 0, PICTURE_V_BOTTOM, rect, normal);
    } else {
        quad(out + n, p0, p1, top, -W64 / 4, W64 / 4, W64 * (CEIL_Y - top), W64 * (CEIL_Y - f.e), f.wall, normal);
    }
    return n + 6;
}

int world_door_span(const level_rec* lv, const int tile[2], float* bottom, float* top) {
    int step = 0;
    if (lv && tile && tile[0] >= 0 && tile[0] < MAP_SIZE && tile[1] >= 0 && tile[1] < MAP_SIZE)
        step = lv->tiles[tile[0] + MAP_SIZE * tile[1]].height;
    float b = float(step) * STEP_HEIGHT;
    if (bottom) *bottom = b;
    if (top) *top = fminf(b + 1, CEIL_Y);
    return step;
}
