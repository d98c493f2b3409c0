// pick: qzv_pick, the objects and doors under a point of the 3D view, and
// the creature helpers it shares with the frame's cards (see pick.h).
//
// Inputs: the camera and the lens tangents, the interface size, the built
// level (its objects, picture sizes and creature frames), the door list and
// the host's block. Limits: at most 64 hits; chains of at most 1024 steps;
// the line of sight is marched in steps of 0.05 tiles and ends at the
// level's edge, so a march is at most a few thousand steps; door geometry
// is built only for doors within 6 tiles. A non-finite point, camera or lens
// hits nothing.
#include "pick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cards.h"
#include "doors.h"
#include "models.h"
#include "qzview.h"
#include "qzview_internal.h"

// Builds the camera's unit axes from yaw, pitch and roll, plus the view's half-width and
// half-height tangents. At yaw 0 and pitch 0, forward is (0,0,1), right is (1,0,0) and up is
// (0,1,0). Roll turns right and up about the forward axis.
void view_axes(view_basis* b) {
    const render_view& c = g_camera;
    float cy = std::cos(c.yaw), sny = std::sin(c.yaw), cp = std::cos(c.pitch), sp = std::sin(c.pitch);
    const float fwd[3] = {cp * sny, sp, cp * cy};
    float right[3] = {cy, 0, -sny};
    float up[3] = {-sny * sp, cp, -cy * sp};
    if (c.roll != 0) {
        float cr = std::cos(c.roll), sr = std::sin(c.roll);
        for (int i = 0; i < 3; i++) {
            float r = right[i], u = up[i];
            right[i] = cr * r + sr * u;
            up[i] = cr * u - sr * r;
        }
    }
    for (int i = 0; i < 3; i++) {
        b->fwd[i] = fwd[i];
        b->right[i] = right[i];
        b->up[i] = up[i];
    }
    // A positive lens tangent wins; otherwise half the vertical field of view is used.
    b->ty = g_lens_ty > 0 ? g_lens_ty : std::tan(c.fov / 2);
    b->tx = g_lens_tx;
    // The negated test also sends a NaN tangent to the fallback. The fallback keeps the
    // interface's aspect: 1280x720 with ty 1 gives tx about 1.78.
    if (!(b->tx > 0)) {
        int w = 0, h = 0, scale = 1;
        render_ui_size(&w, &h, &scale);
        // A height below 2 divides by 1, so a zero height cannot divide by zero.
        b->tx = float(w) * b->ty / float(h < 2 ? 1 : h);
    }
}

namespace {

// Hit codes pack the object or door index in the low bits, the tile index from TILE_SHIFT and the
// distance in eighths from DISTANCE_SHIFT, capped at DISTANCE_MAX. Items numbered DOOR_FIRST to
// DOOR_LAST are door objects.
constexpr float EDGE_SLACK = 0.03f;     // a card is hit this far past its edges
constexpr float MARCH_STEP = 0.05f;
constexpr float NEAREST_HIT = 0.02f;
constexpr float FLOOR_SLACK = 0.02f;
constexpr int DISTANCE_MAX = 511;       // eighths of a tile
constexpr int TILE_SHIFT = 10;
constexpr int DISTANCE_SHIFT = 22;
constexpr int DOOR_FIRST = 320, DOOR_LAST = 335;

// The views a creature shows, by (heading x 4 - yaw32) & 31.
constexpr uint8_t DIRTAB[32] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4,
                                4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7, 7, 0, 0};

// Reads a little-endian 16-bit word from the host's block.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The distance orders the hits; the code is what the caller receives.
struct pick_hit {
    float distance;
    uint32_t code;
};

// This pick's hits and the scratch list of one door's geometry.
pick_hit g_hits[PICK_MAX_HITS];
// Reset at the start of each qzv_pick.
int g_nhits;
// Overwritten for each door in turn.
Vtx g_dv[PICK_DOOR_VERTS];

uint32_t distance_bits(float d) {
    float eighths = d * 8.0f;
    int v = eighths < float(DISTANCE_MAX) ? int(eighths) : DISTANCE_MAX;
    return uint32_t(v < 0 ? 0 : v) << DISTANCE_SHIFT;
}

// True when a point of the line of sight lies outside the level, in rock
// or under the floor.
bool blocked(float x, float y, float z) {
    // Written as a negation so that NaN coordinates count as blocked.
    if (!(x >= 0 && z >= 0 && x < float(MAP_SIZE) && z < float(MAP_SIZE))) return true;
    if (level_solid_at(&g_level, x, z)) return true;
    // The slack keeps points lying on the floor, or a hair below it, from blocking.
    return y < level_floor_y(&g_level, x, z) - FLOOR_SLACK;
}

// Hits past PICK_MAX_HITS are dropped without notice.
void collect(float distance, uint32_t code) {
    if (g_nhits < PICK_MAX_HITS) g_hits[g_nhits++] = {distance, code};
}

// The camera's ray through (sx, sy) of the view; false when it is not
// finite.
bool view_ray(float sx, float sy, float dir[3]) {
    // (sx, sy) run from 0 to 1 with (0,0) at the top-left. The point (0.5,0.5) gives the forward
    // axis, and sx 0 leans by -tx along right. The ray is then scaled to unit length, so distances
    // along it are in tiles.
    const render_view& c = g_camera;
    view_basis b;
    view_axes(&b);
    const float *fwd = b.fwd, *right = b.right, *up = b.up;
    float tx = b.tx, ty = b.ty;
    float len2 = 0;
    for (int i = 0; i < 3; i++) {
        dir[i] = fwd[i] + (2 * sx - 1) * tx * right[i] + (1 - 2 * sy) * ty * up[i];
        len2 += dir[i] * dir[i];
    }
    float len = std::sqrt(len2);
    // A NaN or infinite screen point makes len non-finite.
    if (!std::isfinite(len) || len <= 0) return false;
    for (int i = 0; i < 3; i++) dir[i] /= len;
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

// The items and creatures of every tile's chain, in tile and chain order.
void pick_objects(const float dir[3]) {
    const level_gpu& m = g_level_gpu;
    int32_t yaw32 = creature_yaw32(g_camera.yaw);
    world_each_object(&g_level, [&](int t, int index, const obj_rec& o) {
        if (g_nhits >= PICK_MAX_HITS) return false;
        // The tile index t is split into its column and row, matching the tile code that
        // pick_doors builds as x + MAP_SIZE * z.
        int tx = t & (MAP_SIZE - 1), tz = t / MAP_SIZE;
        float d = -1;
        if (world_item_shown(&o) && o.item < ITEM_SPRITES && m.item_w[o.item]) {
            float anchor[3];
            world_object_pos(&g_level, tx, tz, &o, anchor);
            float hw = float(m.item_w[o.item]) * ITEM_PIXEL / 2;
            d = pick_card(dir, anchor, -hw, hw, 0, float(m.item_h[o.item]) * ITEM_PIXEL);
        } else if (index >= 2 && index < LEVEL_MOBILES && o.item >= CREATURE_FIRST && o.item <= CREATURE_LAST) {
            mobile_rec r;
            // Returning true skips this creature but keeps walking the chains.
            if (!mobile_from_block(g_level_block, index, &r)) return true;
            int kind = o.item - CREATURE_FIRST;
            int f = creature_frame(kind, r.state, r.step, creature_view(r.heading, yaw32));
            const anim_rec& a = m.anim[kind];
            if (f < 0 || !a.present || f >= a.nframes || f >= ANIM_FRAMES) return true;
            float anchor[3];
            creature_pos(r, anchor);
            float w = a.w[f], h = a.h[f], hx = a.hx[f], hy = a.hy[f];
            // The card's edges are measured from the hotspot. For a frame 32x40 with hotspot
            // (16,39), the card spans -16 to 16 pixels across and 0 to 40 pixels up.
            d = pick_card(dir, anchor, -hx * CREATURE_PIXEL, (w - hx) * CREATURE_PIXEL, -(h - 1 - hy) * CREATURE_PIXEL,
                          (hy + 1) * CREATURE_PIXEL);
        }
        if (d > 0) collect(d, uint32_t(index) | uint32_t(t) << TILE_SHIFT | distance_bits(d));
        return true;
    });
}

// The nearest crossing beyond 0.02 of the ray with the triangles of `v`
// (Moller-Trumbore), or -1.
float ray_triangles(const float dir[3], const Vtx* v, int n) {
    // Triangles are taken three vertices at a time; one or two leftover vertices are ignored. u
    // and w are barycentric coordinates; t is the distance along the unit ray.
    const float eye[3] = {g_camera.x, g_camera.y, g_camera.z};
    float best = -1;
    for (int i = 0; i + 2 < n; i += 3) {
        const float* a = v[i].pos;
        float e[3], f[3], p[3], s[3], q[3];
        for (int k = 0; k < 3; k++) {
            e[k] = v[i + 1].pos[k] - a[k];
            f[k] = v[i + 2].pos[k] - a[k];
            s[k] = eye[k] - a[k];
        }
        p[0] = dir[1] * f[2] - dir[2] * f[1];
        p[1] = dir[2] * f[0] - dir[0] * f[2];
        p[2] = dir[0] * f[1] - dir[1] * f[0];
        float det = e[0] * p[0] + e[1] * p[1] + e[2] * p[2];
        // A determinant near zero means the ray runs along the triangle's plane. The negated test
        // also rejects NaN.
        if (!(std::fabs(det) >= 1e-9f)) continue;
        float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
        if (!(u >= 0 && u <= 1)) continue;
        q[0] = s[1] * e[2] - s[2] * e[1];
        q[1] = s[2] * e[0] - s[0] * e[2];
        q[2] = s[0] * e[1] - s[1] * e[0];
        float w = (dir[0] * q[0] + dir[1] * q[1] + dir[2] * q[2]) / det;
        if (!(w >= 0 && u + w <= 1)) continue;
        float t = (f[0] * q[0] + f[1] * q[1] + f[2] * q[2]) / det;
        if (t > NEAREST_HIT && (best < 0 || t < best)) best = t;
    }
    return best;
}

// Only non-plain doors whose object is a moving door or a door item are considered. The reach test
// is a square about the door tile's centre, not a circle. A door is kept only if no marched point
// between the eye and the hit is blocked.
void pick_doors(const float dir[3]) {
    const float eye[3] = {g_camera.x, g_camera.y, g_camera.z};
    for (int i = 0; i < g_door_count && i < CORE_MAX_DOORS && g_nhits < PICK_MAX_HITS; i++) {
        const door_rec& d = g_doors[i];
        if ((d.item & 7) == DOOR_KIND_PLAIN || d.object < 1 || d.object >= LEVEL_OBJECTS) continue;
        const obj_rec& o = g_level.objects[d.object];
        if (o.item != DOOR_ITEM_MOVING && (o.item < DOOR_FIRST || o.item > DOOR_LAST)) continue;
        if (!(std::fabs(float(d.x) + 0.5f - eye[0]) <= PICK_DOOR_REACH &&
              std::fabs(float(d.z) + 0.5f - eye[2]) <= PICK_DOOR_REACH))
            continue;
        // The triangles come from the door's model when models are loaded, and from its flat quads
        // otherwise.
        int n = models_ready() ? world_door_model_quads(&g_level, &g_level_gpu, &d, &o, g_dv, PICK_DOOR_VERTS)
                               : world_door_quads(&g_level, &g_level_gpu, &d, g_dv, PICK_DOOR_VERTS);
        if (n < 3) continue;
        float t = ray_triangles(dir, g_dv, n);
        if (t <= 0) continue;
        bool hidden = false;
        // The march stops a step short of the hit, so points right next to the door are not
        // tested. A hit within 0.1 tiles is not marched at all.
        if (t - MARCH_STEP > MARCH_STEP)
            for (int k = 1; !hidden && float(k) * MARCH_STEP < t - MARCH_STEP; k++) {
                float s = float(k) * MARCH_STEP;
                hidden = blocked(eye[0] + s * dir[0], eye[1] + s * dir[1], eye[2] + s * dir[2]);
            }
        if (hidden) continue;
        uint32_t tile = uint32_t(d.x + MAP_SIZE * d.z) << TILE_SHIFT;
        collect(t, PICK_DOOR | distance_bits(t) | tile | uint32_t(d.object));
    }
}

// QZVIEW_CRIT_FORCE, read once: the forced state (-1 none) and step.
struct crit_force {
    // state stays -1 unless QZVIEW_CRIT_FORCE parses as a hex state and a decimal step.
    bool read = false;
    long long state = -1;
    int step = 0;
};
// Read on the first creature_frame call only; later changes to the environment are not seen.
crit_force g_force;

}  // namespace

float pick_card(const float dir[3], const float anchor[3], float left, float right, float bottom, float top) {
    const float eye[3] = {g_camera.x, g_camera.y, g_camera.z};
    float nx = eye[0] - anchor[0] + 0.0001f, nz = eye[2] - anchor[2];
    float nlen = std::sqrt(nx * nx + nz * nz);
    if (!(nlen > 0)) return -1;
    nx /= nlen;
    nz /= nlen;
    float den = dir[0] * nx + dir[2] * nz;
    if (!(std::fabs(den) >= 0.000001f)) return -1;
    float s = (nx * (anchor[0] - eye[0]) + nz * (anchor[2] - eye[2])) / den;
    if (!(s > NEAREST_HIT)) return -1;
    float p[3] = {eye[0] + s * dir[0], eye[1] + s * dir[1], eye[2] + s * dir[2]};
    // side is the hit's horizontal offset across the card; up is its height above the anchor.
    float side = nx * (p[2] - anchor[2]) - (p[0] - anchor[0]) * nz;
    float up = p[1] - anchor[1];
    if (!(side >= left - EDGE_SLACK && side <= right + EDGE_SLACK)) return -1;
    if (!(up >= bottom - EDGE_SLACK && up <= top + EDGE_SLACK)) return -1;
    // The march ends about two steps short of the card. For s = 1, the samples run from 0.05 up to
    // about 0.85.
    if (s - MARCH_STEP > MARCH_STEP)
        for (int k = 1; float(k + 1) * MARCH_STEP < s - MARCH_STEP; k++) {
            float t = float(k) * MARCH_STEP;
            if (blocked(eye[0] + t * dir[0], eye[1] + t * dir[1], eye[2] + t * dir[2])) return -1;
        }
    return s;
}

// Unpacks one mobile record. The item is the low 9 bits of word 0. Word 2 holds the height,
// heading, fine y and fine x. The state comes from byte 21 and the step from the top 4 bits of the
// word at 11. The word at 22 holds tile x in bits 10 to 15 and tile z in bits 4 to 9.
bool mobile_from_block(const void* block, int index, mobile_rec* out) {
    if (!block || index < 0 || index >= LEVEL_MOBILES) return false;
    const uint8_t* r = (const uint8_t*)block + LV_BLOCK_OBJECTS + size_t(index) * LV_BLOCK_MOBILE_BYTES;
    uint16_t w0 = u16(r), w1 = u16(r + 2), at = u16(r + 22);
    out->w0 = w0;
    out->item = w0 & 0x1FF;
    out->height = w1 & 0x7F;
    out->heading = (w1 >> 7) & 7;
    out->fine_y = (w1 >> 10) & 7;
    out->fine_x = w1 >> 13;
    out->state = r[21] & 63;
    out->step = u16(r + 11) >> 12;
    out->tile_x = at >> 10;
    out->tile_z = (at >> 4) & 63;
    return true;
}

// Example: yaw 1.0 gives 10430 units, and 10430 >> 11 is 5. A yaw of -0.1 gives -1043, which
// floors to -1. Values too large to fit, and NaN, give 0.
int32_t creature_yaw32(float yaw) {
    float v = yaw * 10430.378f;
    int32_t units = std::fabs(v) < 2147483520.0f ? int32_t(v) : 0;  // NaN fails the test too
    return units >> 11;  // floor(units / 2048)
}

// Example: heading 2 with yaw32 5 gives (8 - 5) & 31 = 3, which is view 1. Heading 0 gives -5 & 31
// = 27, which is view 7.
int creature_view(int heading, int32_t yaw32) { return DIRTAB[uint32_t(heading * 4 - yaw32) & 31]; }

// A temporary object record carries the mobile's fields, so world_object_pos places the creature
// just as it would a chain object.
void creature_pos(const mobile_rec& r, float out[3]) {
    obj_rec at{};
    at.item = uint16_t(r.item);
    at.z = uint8_t(r.height);
    at.heading = uint8_t(r.heading);
    at.y = uint8_t(r.fine_y);
    at.x = uint8_t(r.fine_x);
    world_object_pos(&g_level, r.tile_x, r.tile_z, &at, out);
}

// Returns a frame index below a.nframes, or -1. Only the low 4 bits of step are used. States above
// 31 shift the view into the page-1 slot table, so state 33 with view 2 uses slot 10. State 12,
// and views 3 to 5, use the page-0 table indexed by state. All other cases use page 1 indexed by
// the view alone.
int creature_frame(int kind, int state, int step, int view) {
    if (kind < 0 || kind >= CREATURE_KINDS) return -1;
    const anim_rec& a = g_level_gpu.anim[kind];
    if (!a.present) return -1;
    if (!g_force.read) {
        g_force.read = true;
        unsigned s = 0;
        int st = 0;
        if (const char* v = getenv("QZVIEW_CRIT_FORCE"); v && sscanf(v, "%x,%d", &s, &st) == 2) {
            g_force.state = s;
            g_force.step = st;
        }
    }
    long long st = state, vw = view;
    if (g_force.state >= 0) {
        st = g_force.state;
        step = g_force.step;
    }
    int i = step & 15;
    bool page1 = st > 31;
    if (page1) {
        vw += st * 8 - 256;
        if (vw < 0) return -1;
    } else if (st == 12 || (vw >= 3 && vw <= 5)) {
        // Guards the slots0 index against a negative state passed in by the caller.
        if (st < 0) return -1;
        int s = a.slots0[st];
        int nseg = a.nseg0 < ANIM_SEGS0 ? a.nseg0 : ANIM_SEGS0;
        if (s == 255 || s >= nseg) return -1;
        int at = i + ANIM_SEG_FRAMES * s;
        int f = at < ANIM_SEG_FRAMES * nseg ? a.seg0[at / ANIM_SEG_FRAMES][at % ANIM_SEG_FRAMES] : 0;
        if (f == 255) f = 0;
        return f < a.nframes ? f : -1;
    }
    // A negative base1 means the creature has no page-1 frames. Page-1 entries are offsets added
    // to base1.
    if (vw < 0 || vw >= ANIM_SLOTS1 || a.base1 < 0) return -1;
    int s = a.slots1[vw];
    int nseg = a.nseg1 < ANIM_SEGS1 ? a.nseg1 : ANIM_SEGS1;
    if (s == 255 || s >= nseg) return -1;
    int at = i + ANIM_SEG_FRAMES * s;
    int l = at < ANIM_SEG_FRAMES * nseg ? a.seg1[at / ANIM_SEG_FRAMES][at % ANIM_SEG_FRAMES] : 0;
    if (l == 255) l = 0;
    int f = a.base1 + l;
    return f < a.nframes ? f : -1;
}

// Returns how many codes were written, at most max. It writes nothing when the core is not
// started, no level or block is loaded, or the ray or camera is not finite.
extern "C" QZV_API int32_t qzv_pick(float sx, float sy, int32_t* out, int32_t max) {
    if (max <= 0 || !out || !core_started() || g_level_number == 0 || !g_level_block) return 0;
    float dir[3];
    if (!view_ray(sx, sy, dir)) return 0;
    g_nhits = 0;
    pick_objects(dir);
    pick_doors(dir);
    // Nearest first; equal distances keep the order they were found in
    // (objects in tile and chain order, then doors).
    for (int i = 1; i < g_nhits; i++) {
        pick_hit h = g_hits[i];
        int j = i;
        for (; j > 0 && g_hits[j - 1].distance > h.distance; j--) g_hits[j] = g_hits[j - 1];
        g_hits[j] = h;
    }
    // Cutting to max after sorting keeps the nearest hits.
    int n = g_nhits < max ? g_nhits : max;
    for (int i = 0; i < n; i++) out[i] = int32_t(g_hits[i].code);
    return n;
}
