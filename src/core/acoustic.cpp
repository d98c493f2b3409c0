// acoustic: the built level's geometry for the host's sound engine, in the
// plain records of include/qzview.h: the 64 x 64 tiles with their floor
// steps and wall and floor texture numbers, the doors of the door list (as
// the frame keeps them up to date) and the boxes of the things drawn as the
// game's 3D models.
//
// Inputs: the level record, the door list and the loaded models. Every
// texture number is taken modulo its table and capped (walls at 209, floors
// at 51); every write stays inside the count the host gives (things also
// inside 256); without a level nothing is written.
#include <cstring>

#include "forwarding.h"
#include "models.h"
#include "qzview.h"
#include "qzview_internal.h"

static_assert(sizeof(qzv_acoustic_tile) == 6, "an acoustic tile is 6 bytes");
static_assert(sizeof(qzv_acoustic_door) == 7 * 4, "an acoustic door is 7 int32");
static_assert(sizeof(qzv_acoustic_thing) == 28, "an acoustic thing is 28 bytes");

namespace {

constexpr int WALL_TEX_LAST = 209;
constexpr int FLOOR_TEX_LAST = 51;
constexpr int THINGS_MAX = 256;
// Door kinds (item & 7): 0..5 show the level's door texture of that kind, 6
// is the portcullis (texture 12, never closed), 7 a door without a picture.
constexpr int KIND_LAST_TEXTURED = 5;
constexpr int KIND_PORTCULLIS = 6;
constexpr int PORTCULLIS_TEXTURE = 12;
constexpr float DOOR_CLOSED_BELOW = 0.5f;

int at_most(int v, int hi) { return v < hi ? v : hi; }

bool have_level() { return g_level_number != 0; }

// Scratch of qzv_acoustic_things.
int g_thing_ids[THINGS_MAX];
float g_thing_lo[THINGS_MAX][3], g_thing_hi[THINGS_MAX][3];

}  // namespace

qzv_acoustic_tile acoustic_tile(int t) {
    const tile_rec& r = g_level.tiles[unsigned(t) % MAP_TILES];
    qzv_acoustic_tile a;
    a.type = r.type;
    a.step = r.height;
    a.wall_tex = uint16_t(at_most(g_level.walls[r.wall % LEVEL_WALLS], WALL_TEX_LAST));
    a.floor_tex = uint16_t(at_most(g_level.floors[r.floor % LEVEL_FLOORS], FLOOR_TEX_LAST));
    return a;
}

int32_t acoustic_ceiling() { return at_most(g_level.floors[LEVEL_CEILING_SLOT], FLOOR_TEX_LAST); }

qzv_acoustic_door acoustic_door(const door_rec& d) {
    const int kind = d.item & 7;
    qzv_acoustic_door a;
    a.object = d.object;
    a.x = d.x;
    a.z = d.z;
    a.heading = d.heading;
    a.item = d.item;
    a.material = kind <= KIND_LAST_TEXTURED ? g_level.doors[kind]
                 : kind == KIND_PORTCULLIS  ? PORTCULLIS_TEXTURE
                                                 : -1;
    // A NaN fraction counts as open: the sound is not stopped by a door
    // whose state is unknown.
    a.closed = kind != KIND_PORTCULLIS && d.open < DOOR_CLOSED_BELOW ? 1 : 0;
    return a;
}

extern "C" {

QZV_API int32_t qzv_acoustic_grid(qzv_acoustic_tile* out, int32_t* ceiling) {
    if (!out || !have_level()) return 0;
    for (int t = 0; t < MAP_TILES; t++) out[t] = acoustic_tile(t);
    if (ceiling) *ceiling = acoustic_ceiling();
    return 1;
}

QZV_API int32_t qzv_acoustic_doors(qzv_acoustic_door* out, int32_t max) {
    if (!out || max <= 0 || !have_level()) return 0;
    int n = g_door_count < CORE_MAX_DOORS ? g_door_count : CORE_MAX_DOORS;
    if (n > max) n = max;
    for (int i = 0; i < n; i++) out[i] = acoustic_door(g_doors[i]);
    return n > 0 ? n : 0;
}

QZV_API uint32_t qzv_acoustic_epoch(void) { return g_acoustic_epoch; }

QZV_API int32_t qzv_acoustic_things(qzv_acoustic_thing* out, int32_t max) {
    if (!out || max <= 0 || !have_level()) return 0;
    int n = world_model_boxes(&g_level, g_thing_ids, g_thing_lo, g_thing_hi, at_most(max, THINGS_MAX));
    n = n < 0 ? 0 : at_most(at_most(n, max), THINGS_MAX);
    for (int i = 0; i < n; i++) {
        out[i].item = g_thing_ids[i];
        memcpy(out[i].lo, g_thing_lo[i], sizeof out[i].lo);
        memcpy(out[i].hi, g_thing_hi[i], sizeof out[i].hi);
    }
    return n;
}

}  // extern "C"
