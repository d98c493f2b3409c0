// lights: lights.txt and the per-tile light lists. See lights.h.
//
// lights_tiles runs at every level build and every frame: for each open tile
// and each light within reach it marches up to three rays of 0.1-tile steps
// through the map. The reach test, the stop at the first visible probe and
// the fixed 8-place insertion keep it bounded.
#include "lights.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "level.h"
#include "textscan.h"

// Written as lights.txt when that file is missing. It holds only "#" lines, which match neither
// sscanf pattern, so a new file gives no lights.
static const char LIGHTS_DEFAULT[] =
    "# tarnel lights placed by hand. There are none: as in the original, the only light is the one the player\r\n"
    "# carries. Lines added here put lights in the world:\r\n"
    "#   light LEVEL X Z HEIGHT  R G B  INTENSITY RANGE\r\n"
    "# X, Z in tiles (x east, z north, as in the level files); HEIGHT in floor-height steps (the ceiling is\r\n"
    "# 16); R G B from 0 to 1; INTENSITY = brightness one tile away; RANGE = how many tiles it reaches.\r\n"
    "#   walltorch LEVEL X Z HEIGHT  R G B  INTENSITY RANGE  FX FZ   (a burning torch on a wall, facing FX FZ)\r\n"
    "# Delete this file to get this one back.\r\n";
// Pins the written length (the array less its terminating NUL), so any edit to the text must also
// update this number.
static_assert(sizeof LIGHTS_DEFAULT - 1 == 565);

// buf holds this many characters plus a terminator for each line passed to sscanf.
constexpr size_t LIGHT_LINE_MAX = 255;

// The test order sends NaN to lo, because both comparisons are false for NaN. For example,
// clamp_to(NaN, 0.5, 64) is 0.5 and clamp_to(70, 0.5, 64) is 64.
static float clamp_to(float v, float lo, float hi) { return v > hi ? hi : v >= lo ? v : lo; }

void light_clamp(light_rec* l) {
    l->r = clamp_to(l->r, 0.0f, 1.0f);
    l->g = clamp_to(l->g, 0.0f, 1.0f);
    l->b = clamp_to(l->b, 0.0f, 1.0f);
    l->intensity = clamp_to(l->intensity, 0.0f, LIGHT_INTENSITY_MAX);
    l->range = clamp_to(l->range, LIGHT_RANGE_MIN, LIGHT_RANGE_MAX);
}

// Creates the file first, even when lv or out is missing, then reads it. Returns -1 only when the
// path is too long or the default cannot be written. Otherwise it returns the number of lights
// stored, which is 0 when the file cannot be read.
int lights_load(const char* data_dir, const level_rec* lv, light_rec* out, int max) {
    char path[1024];
    if (!fmt_path(path, sizeof path, "%s\\lights.txt", data_dir ? data_dir : "")) return -1;
    if (!file_exists(path)) {
        make_dirs_for(path);
        if (!file_write(path, LIGHTS_DEFAULT, sizeof LIGHTS_DEFAULT - 1)) return -1;
    }
    if (!lv || !out || max <= 0) return 0;
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    int n = 0;
    text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
    // A null f.data ends the loop at once, so an unreadable file gives no lights.
    while (f.data && text_next_line(&all, &line)) {
        char buf[LIGHT_LINE_MAX + 1];
        text_copy_line(&line, buf, sizeof buf);
        int level = 0;
        float v[10] = {};
        bool torch = false;
        // A line counts only when every field converts: 9 for light, 11 for walltorch. Extra text
        // after the last number is ignored. For plain lights, v[8] and v[9] stay 0.
        if (sscanf(buf, " light %d %f %f %f %f %f %f %f %f", &level, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                   &v[7]) == 9) {
        } else if (sscanf(buf, " walltorch %d %f %f %f %f %f %f %f %f %f %f", &level, &v[0], &v[1], &v[2], &v[3],
                          &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) == 11) {
            torch = true;
        } else {
            continue;
        }
        // Lights of other levels are skipped. Once max lights are stored, the remaining lines are
        // only scanned.
        if (level != lv->level || n >= max) continue;
        bool finite = true;
        // All ten values are checked, including the two zero facing values of a plain light.
        for (float x : v) finite = finite && std::isfinite(x);
        if (!finite) continue;
        light_rec& l = out[n++];
        // Clearing leaves flame_size and flame_temp at 0, so a torch uses the defaults those
        // fields give for 0.
        memset(&l, 0, sizeof l);
        l.x = v[0];
        l.z = v[1];
        // HEIGHT is given in floor steps and becomes a world y through STEP_HEIGHT.
        l.y = v[2] * STEP_HEIGHT;
        l.r = v[3];
        l.g = v[4];
        l.b = v[5];
        l.intensity = v[6];
        l.range = v[7];
        l.kind = torch ? LIGHT_FLAME : LIGHT_PLAIN;
        if (torch) {
            l.fx = v[8];
            l.fz = v[9];
        }
        // Only colour, intensity and range are clamped. Position and facing stay as read.
        light_clamp(&l);
    }
    arena_reset(mark);
    return n;
}

// ---- per-tile lists -----------------------------------------------------------

constexpr float REACH_SCALE = 1.3334f;
// A light reaches range * REACH_SCALE + REACH_PAD tiles from a tile's centre. For example, range 3
// reaches about 4.75 tiles.
constexpr float REACH_PAD = 0.75f;
// The ray march step in tiles, so a 5-tile ray tests about 50 points.
constexpr float MARCH_STEP = 0.1f;
constexpr float MARCH_MAX_STEPS = 100000.0f;  // far more than the map needs
constexpr float BELOW_FLOOR = 0.01f;
// A light that a probe sees scores 100 times a hidden one, so a visible light outranks any hidden
// light of up to 100 times its intensity at the same distance.
constexpr float HIDDEN_FACTOR = 100.0f;       // a visible light counts this much more
// Above anything a clamped ray-tested light can score: at most 100 / 0.5 * 100 = 20000.
constexpr float FLOOD_SCORE = 1e9f;
// Probe heights in world units: low and middle points above the tile's floor, with the middle
// capped at PROBE_TOP, and a fixed top point.
constexpr float PROBE_LOW = 0.3f, PROBE_MID = 0.9f, PROBE_TOP = 3.95f;
// Marks tiles the flood did not reach. Step counts up to FLOOD_STEPS (12) stay below it in a byte.
constexpr uint8_t UNREACHED = 0xFF;

// One step map per flood slot. The queue is shared by every flood_fill call and is refilled from
// the start each time.
static uint8_t g_flood_steps[FLOOD_LIGHTS][MAP_TILES];
static int g_flood_queue[MAP_TILES];

// Breadth-first search through open tiles and their four neighbours, starting at the light's tile.
// steps[t] is the number of tile steps from the start. Tiles at FLOOD_STEPS are recorded but not
// expanded, so 12 is the largest stored count and everything else stays UNREACHED.
static void flood_fill(const level_rec* lv, const light_rec& l, uint8_t steps[MAP_TILES]) {
    memset(steps, UNREACHED, MAP_TILES);
    // A light outside the map or on a tile that is not open leaves every tile UNREACHED, so it
    // lights nothing.
    if (!(l.x >= 0 && l.z >= 0 && l.x < MAP_SIZE && l.z < MAP_SIZE)) return;
    int start = int(l.x) + MAP_SIZE * int(l.z);
    if (!tile_is_open(lv->tiles[start])) return;
    int head = 0, tail = 0;
    steps[start] = 0;
    g_flood_queue[tail++] = start;
    static const int DX[4] = {1, -1, 0, 0}, DZ[4] = {0, 0, 1, -1};
    while (head < tail) {
        int t = g_flood_queue[head++];
        if (steps[t] >= FLOOD_STEPS) continue;
        int x = t % MAP_SIZE, z = t / MAP_SIZE;
        for (int d = 0; d < 4; d++) {
            int nx = x + DX[d], nz = z + DZ[d];
            if (nx < 0 || nz < 0 || nx >= MAP_SIZE || nz >= MAP_SIZE) continue;
            int n = nx + MAP_SIZE * nz;
            if (steps[n] != UNREACHED || !tile_is_open(lv->tiles[n])) continue;
            steps[n] = uint8_t(steps[t] + 1);
            g_flood_queue[tail++] = n;  // each tile enters once: tail <= MAP_TILES
        }
    }
}

// A march point is blocked when it lies in rock (outside the map, a solid
// tile or a diagonal's closed half), more than BELOW_FLOOR under the floor,
// or above the ceiling: level_solid_at and level_floor_y in one tile lookup.
static inline bool point_blocked(const level_rec* lv, float x, float y, float z) {
    // For example, on TILE_SLOPE_N of height 3 at fz 0.5, a point lower than 3.5 * STEP_HEIGHT -
    // 0.01 is blocked. NaN coordinates fail the first test.
    if (!(x >= 0 && z >= 0 && x < MAP_SIZE && z < MAP_SIZE) || y > CEIL_Y) return true;
    int tx = int(x), tz = int(z);
    const tile_rec& t = lv->tiles[tx + MAP_SIZE * tz];
    if (!tile_is_open(t)) return true;
    float fx = x - float(tx), fz = z - float(tz), step = t.height;
    switch (t.type) {
    case TILE_DIAG_SE: if (fx < fz) return true; break;
    case TILE_DIAG_SW: if (fx + fz > 1) return true; break;
    case TILE_DIAG_NE: if (fx + fz < 1) return true; break;
    case TILE_DIAG_NW: if (fx > fz) return true; break;
    case TILE_SLOPE_N: step += fz; break;
    case TILE_SLOPE_S: step += 1 - fz; break;
    case TILE_SLOPE_E: step += fx; break;
    case TILE_SLOPE_W: step += 1 - fx; break;
    default: break;
    }
    return y < step * STEP_HEIGHT - BELOW_FLOOR;
}

// The straight segment from the light to the probe stays in open air.
static bool probe_visible(const level_rec* lv, const light_rec& l, float px, float py, float pz) {
    // Tests k points strictly between the light and the probe, at fractions i / (k + 1). Neither
    // end is tested. For example, a distance of 0.35 gives k = 3, at 1/4, 1/2 and 3/4 of the way.
    float dx = px - l.x, dy = py - l.y, dz = pz - l.z;
    float dist = sqrtf(dx * dx + dy * dy + dz * dz);
    float steps = dist / MARCH_STEP;
    // The negated test also caps a NaN step count.
    if (!(steps < MARCH_MAX_STEPS)) steps = MARCH_MAX_STEPS;
    int k = int(steps);
    // A probe less than one step away (under 0.1) counts as visible without any test.
    if (k < 1) return true;
    for (int i = 1; i <= k; i++) {
        float f = float(i) / float(k + 1);
        if (point_blocked(lv, l.x + dx * f, l.y + dy * f, l.z + dz * f)) return false;
    }
    return true;
}

// Keeps list sorted by falling score. A tie goes after the entries already there, so the earlier
// light in the list keeps its place. Inserting shifts the lower entries down, and the eighth entry
// drops out when the list is full.
static void insert_light(int list[TILE_LIGHTS], float score[TILE_LIGHTS], int* count, int light, float s) {
    int pos = 0;
    while (pos < *count && score[pos] >= s) pos++;
    // For example, with eight entries that all score at least s, pos is 8 and the light is not
    // listed.
    if (pos >= TILE_LIGHTS) return;  // not stronger than the eighth
    int last = *count < TILE_LIGHTS ? *count : TILE_LIGHTS - 1;
    for (int i = last; i > pos; i--) {
        list[i] = list[i - 1];
        score[i] = score[i - 1];
    }
    list[pos] = light;
    score[pos] = s;
    if (*count < TILE_LIGHTS) (*count)++;
}

// Every place is reset to -1 first, so each return, including the early one, leaves a fully filled
// table.
void lights_tiles(const level_rec* lv, const light_rec* lights, int n, int tiles[MAP_TILES][TILE_LIGHTS]) {
    for (int t = 0; t < MAP_TILES; t++)
        for (int k = 0; k < TILE_LIGHTS; k++) tiles[t][k] = -1;
    if (!lv || !lights || n <= 0) return;

    // Flood lights: the first four of kind 3 get a step map; later ones none.
    int flood_slot_of_first[FLOOD_LIGHTS] = {-1, -1, -1, -1};
    int nflood = 0;
    // Only the first FLOOD_LIGHTS lights of kind LIGHT_FLOOD get a step map. flood_slot_of_first
    // records their indices in lights.
    for (int m = 0; m < n && nflood < FLOOD_LIGHTS; m++)
        if (lights[m].kind == LIGHT_FLOOD) {
            flood_fill(lv, lights[m], g_flood_steps[nflood]);
            flood_slot_of_first[nflood++] = m;
        }

    // Probe offsets inside a diagonal tile, indexed by type - TILE_DIAG_SE, which put the probe in
    // the open half. For example, TILE_DIAG_SE probes at (0.67, 0.33), where fx > fz.
    static const float DIAG_PX[4] = {0.67f, 0.33f, 0.67f, 0.33f};
    static const float DIAG_PZ[4] = {0.33f, 0.33f, 0.67f, 0.67f};
    for (int z = 0; z < MAP_SIZE; z++)
        for (int x = 0; x < MAP_SIZE; x++) {
            int t = x + MAP_SIZE * z;
            const tile_rec& tile = lv->tiles[t];
            if (!tile_is_open(tile)) continue;
            // The reach test measures from the tile's centre even on diagonal tiles, whose probe
            // point is moved.
            float cx = float(x) + 0.5f, cz = float(z) + 0.5f;
            float px = cx, pz = cz;
            if (tile_is_diagonal(tile.type)) {
                px = float(x) + DIAG_PX[tile.type - TILE_DIAG_SE];
                pz = float(z) + DIAG_PZ[tile.type - TILE_DIAG_SE];
            }
            float floor_y = float(tile.height) * STEP_HEIGHT;
            float probe_y[3] = {floor_y + PROBE_LOW, fminf(floor_y + PROBE_MID, PROBE_TOP), PROBE_TOP};
            int count = 0;
            float score[TILE_LIGHTS];
            int nflood_seen = 0;
            for (int m = 0; m < n; m++) {
                const light_rec& l = lights[m];
                bool flood = l.kind == LIGHT_FLOOD;
                int flood_slot = -1;
                if (flood) {
                    // Which of the first four is it (kind-3 lights are met in list order)?
                    if (nflood_seen < nflood && flood_slot_of_first[nflood_seen] == m) flood_slot = nflood_seen;
                    nflood_seen++;
                }
                // Only the position is checked here. Intensity and range are used as given.
                if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z)) continue;
                float dx = l.x - cx, dz = l.z - cz;
                float d2 = dx * dx + dz * dz;
                float reach = l.range * REACH_SCALE + REACH_PAD;
                if (d2 > reach * reach) continue;
                float s;
                if (flood) {
                    // Within reach, a flood light counts wherever its step map reached the tile.
                    // Distance plays no part in its score.
                    if (flood_slot < 0 || g_flood_steps[flood_slot][t] == UNREACHED) continue;
                    s = FLOOD_SCORE;
                } else {
                    bool seen = false;
                    // Tries the probes from low to top and stops at the first visible one, so each
                    // light costs at most three marches.
                    for (int p = 0; p < 3 && !seen; p++) seen = probe_visible(lv, l, px, probe_y[p], pz);
                    // For example, intensity 2 at a squared distance of 4 scores 2 / 4.5 * 100 ≈
                    // 44.4 when seen and ≈ 0.444 when hidden.
                    s = l.intensity / (d2 + 0.5f) * (seen ? HIDDEN_FACTOR : 1.0f);
                }
                insert_light(tiles[t], score, &count, m, s);
            }
        }
}
