// effects: sound-event effects, particles and decals (see effects.h).
//
// Every random number is r(): the core's random source divided by its
// largest value, drawn into a named local in the order the effect lists its
// values (never two draws inside one call's arguments, whose order C++
// leaves open). Host thread only; the CPU list and the emitters are static
// tables.
#include "effects.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cards.h"
#include "cards_frame.h"
#include "pick.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "settings.h"
#include "vol_emitters.h"
#include "volume.h"
#include "world.h"

const float FX_BLOOD_RED[3] = {0.55f, 0.03f, 0.02f};
const float FX_BLOOD_GREEN[3] = {0.16f, 0.42f, 0.05f};
const float FX_BLOOD_DUST[3] = {0.16f, 0.15f, 0.14f};

// The hooks start pointed at the volume's own functions; volume_covers and burst_blast test each
// pointer for null before calling it, so a cleared hook means the volume covers nothing and makes
// no puff.
fx_volume_hooks g_fx_volume{vol_covers, vol_blast_puff};

namespace {

constexpr float TWO_PI = 6.2831853f;
constexpr float PI = 3.1415927f;

// Colours at birth -> at death (linear RGB).
constexpr float BLOOD1[3] = {0.3f, 0.01f, 0.01f};
// Each pair is a CPU particle's c0 and c1, which cpu_card blends over age/life; on the GPU path
// part_add_held hands over only the first colour of a pair.
constexpr float SPARK0[3] = {1.0f, 0.62f, 0.18f}, SPARK1[3] = {0.55f, 0.08f, 0.0f};
constexpr float EMBER0[3] = {1.0f, 0.65f, 0.25f}, EMBER1[3] = {0.7f, 0.12f, 0.0f};
constexpr float SMOKE0[3] = {0.3f, 0.27f, 0.24f}, SMOKE1[3] = {0.18f, 0.17f, 0.16f};
constexpr float MIST0[3] = {0.35f, 0.37f, 0.4f}, MIST1[3] = {0.2f, 0.21f, 0.23f};
constexpr float DROP[3] = {0.45f, 0.55f, 0.65f}, DROP1[3] = {0.25f, 0.32f, 0.4f};
// Every water-mist particle takes this one colour, since spawn carries a single colour and no
// death colour.
constexpr float MIST_TILE_COLOUR[3] = {0.72f, 0.78f, 0.84f};

// Creature ids (& 0x7F) whose blood is green, and those that bleed dust.
constexpr int GREEN_BLOOD[] = {0x41, 0x44, 0x45, 0x53, 0x55, 0x58, 0x59, 0x5C};
// blood_of compares both tables with item & 0x7F, so an id with its top bit set still matches; an
// id found in neither table gets red.
constexpr int DUST_BLOOD[] = {0x4A, 0x61, 0x63, 0x64, 0x65, 0x69, 0x6E, 0x71, 0x72, 0x76, 0x77, 0x79, 0x7A};
// A squared distance, so the search needs no square root; only creatures strictly closer than this
// count.
constexpr float NEAREST_CREATURE_D2 = 2.25f;  // 1.5 tiles

// Animated-effect items that burst.
constexpr int ITEM_BLOOD = 448, ITEM_MIST = 449, ITEM_SMOKE = 456, ITEM_SPARKS = 459;
// Both item ranges are inclusive and are tested in part_burst's default branch.
constexpr int ITEM_BLAST_FIRST = 450, ITEM_BLAST_LAST = 452;
constexpr int ITEM_SPLASH_FIRST = 453, ITEM_SPLASH_LAST = 454;

// spawn stores this as floor_y when no level is built, far below any floor height.
constexpr float NO_FLOOR = -99.0f;     // floor height of a particle without a level
// In seconds; cpu_particle_cards clamps its dt to this, so after a long gap the particles step
// only 0.05 s and do not cover the whole gap at once.
constexpr float CPU_STEP_MAX = 0.05f;  // the CPU list moves at most this far a frame
// Gravity is subtracted from vel[1], so the negative large value pushes large particles upward at
// 0.3 tiles/s^2.
constexpr float GRAVITY_HEAVY = 7.0f, GRAVITY_SMALL = 9.0f, GRAVITY_LARGE = -0.3f;  // tiles/s^2; large rise
// Compared with <=, so a size of exactly 0.08 still counts as small.
constexpr float LARGE_SIZE = 0.08f;    // above: a large particle (rises, grows)
// For example, at f = 0.85 the fade is (1 - 0.85) / 0.3 = 0.5.
constexpr float FADE_FROM = 0.7f;      // CPU cards fade over the last 30 % of their life
constexpr float CELL_UV = 31.999f;

// Flames and mist.
constexpr float FLAME_REACH2 = 196.0f;   // 14 tiles
// Flames smaller than this emit nothing at all.
constexpr float FLAME_MIN_SIZE = 0.011f;
// Only flames at least this large also get campfire smoke.
constexpr float CAMPFIRE_SIZE = 0.4f;
// A flame particle is a spark when its draw u falls below this, so about 12 % of them are sparks.
constexpr float FLAME_SPARK_SHARE = 0.12f;
// fx_emit_particles writes its status line at most once per this many milliseconds.
constexpr double FX_LOG_GAP_MS = 1000.0;

// Dividing by RAND_MAX gives 0..1 while core_rand stays in 0..RAND_MAX; the clamp holds the result
// in that range otherwise, and a NaN fails v >= 0 and yields 0.
float r() {
    float v = float(core_rand()) / float(RAND_MAX);
    return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
}

// Set in the environment at all (also empty), read once.
bool fx_log_on() {
    // A static local: the environment is read on the first call only, so later changes to it are
    // not seen.
    static const bool on = getenv("QZVIEW_FX_LOG") != nullptr;
    return on;
}

// A level number of 0 means no level is built; the decal, event and emitter entry points all test
// this.
bool level_built() { return g_level_number != 0; }

float floor_under(float x, float z) { return level_built() ? level_floor_y(&g_level, x, z) : NO_FLOOR; }

void copy3(float* d, const float* s) { memcpy(d, s, 3 * sizeof(float)); }

// ---- GPU spawns: gathered and handed over in batches --------------------------

constexpr int SPAWN_BATCH = 128;
// Records gather here until SPAWN_BATCH are held or a caller flushes them; n counts the filled
// records.
struct {
    particle_rec p[SPAWN_BATCH];
    int n;
} g_spawn;

void spawn_flush() {
    // n is zeroed even when nothing was sent, so a second flush in a row hands nothing over twice.
    if (g_spawn.n > 0) render_particles_spawn(g_spawn.p, g_spawn.n);
    g_spawn.n = 0;
}

void spawn(const float pos[3], const float vel[3], float life, const float col[3], float size, int kind, float drag,
           float grav) {
    // Flushing before filling means the 129th record starts a new batch instead of writing past p.
    if (g_spawn.n == SPAWN_BATCH) spawn_flush();
    particle_rec& p = g_spawn.p[g_spawn.n++];
    copy3(p.pos, pos);
    p.life = life;
    copy3(p.vel, vel);
    p.age = 0;
    copy3(p.col, col);
    p.size = size;
    // The floor height is taken under the start point only, or NO_FLOOR when no level is built.
    p.floor_y = floor_under(pos[0], pos[2]);
    p.kind = float(kind);
    p.drag = drag;
    p.grav = grav;
}

// ---- the CPU list ------------------------------------------------------------------

struct cpu_particle {
    // pos is in tiles and vel in tiles per second; age counts up towards life in seconds; c0 and
    // c1 are the colours at birth and death; heavy and bounce act as flags.
    float pos[3], vel[3];
    float age, life, size;
    float c0[3], c1[3];
    int32_t heavy, bounce;
};

// The live entries are e[0..n), kept packed by the swap-removal in cpu_particle_cards; while
// have_clock is false the next update moves nothing.
struct {
    cpu_particle e[FX_CPU_PARTICLES];
    int n;
    bool have_clock;
    double clock_ms;
    bool full_told;  // the flood that filled the list was logged
} g_cpu;

float cpu_gravity(const cpu_particle& p) {
    // The same rule as the gravity that part_add_held gives GPU particles.
    return p.heavy ? GRAVITY_HEAVY : p.size <= LARGE_SIZE ? GRAVITY_SMALL : GRAVITY_LARGE;
}

bool tile_blocks(float x, float z) {
    // Anything outside the map counts as blocking, and so does a NaN coordinate, because every
    // comparison fails.
    if (!(x >= 0 && z >= 0 && x < float(MAP_SIZE) && z < float(MAP_SIZE))) return true;
    return g_level.tiles[int(x) + MAP_SIZE * int(z)].type == TILE_SOLID;
}

// Moves entry i by dt; false when it died.
bool cpu_move(cpu_particle& p, float dt) {
    // Age is advanced first, so a particle whose life is not above its new age, NaN included, dies
    // before it moves.
    p.age += dt;
    if (!(p.age < p.life)) return false;
    p.vel[1] -= cpu_gravity(p) * dt;
    float nx = p.pos[0] + p.vel[0] * dt, ny = p.pos[1] + p.vel[1] * dt, nz = p.pos[2] + p.vel[2] * dt;
    // Only the horizontal move is tested against tiles; when it is blocked, x and z stay put and
    // reverse at 30 % speed (vel 2 becomes -0.6) while y still moves.
    if (tile_blocks(std::floor(nx), std::floor(nz))) {
        nx = p.pos[0];
        nz = p.pos[2];
        p.vel[0] *= -0.3f;
        p.vel[2] *= -0.3f;
    }
    p.pos[0] = nx;
    p.pos[1] = ny;
    p.pos[2] = nz;
    // Floor height plus size, so a heavy card, which reaches size below pos, rests with its lower
    // edge on the floor.
    float ground = level_floor_y(&g_level, nx, nz) + p.size;
    if (p.pos[1] < ground) {
        // A particle that does not bounce dies as soon as it touches the floor.
        if (!p.bounce) return false;
        // A fast fall rebounds at 35 % upward (vy -2 becomes 0.7) and keeps 60 % of its horizontal
        // speed; a slower one stops falling and slides on with 80 %.
        if (p.vel[1] < -0.3f) {
            p.vel[1] = -0.35f * p.vel[1];
            p.vel[0] *= 0.6f;
            p.vel[2] *= 0.6f;
        } else {
            p.vel[1] = 0;
            p.vel[0] *= 0.8f;
            p.vel[2] *= 0.8f;
        }
        p.pos[1] = ground;
    }
    return true;
}

void cpu_card(const cpu_particle& p, int cell, Vtx out[6]) {
    // f stays below 1 here, because cpu_move has already removed every particle whose age reached
    // its life.
    float f = p.age / p.life;
    float fade = f >= FADE_FROM ? (1 - f) / (1 - FADE_FROM) : 1.0f;
    // Non-heavy particles grow as they age, reaching 2.5 times their size at death.
    float h = p.heavy ? p.size : p.size * (1 + 1.5f * f);
    // Two triangles; the corners run from -1 to 1 in x and 0 to 2 in y in units of h, and they are
    // written to nrm as offsets while all six vertices share one position.
    static const float CORNER[6][2] = {{-1, 0}, {1, 0}, {1, 2}, {-1, 0}, {1, 2}, {-1, 2}};
    static const float UV[6][2] = {{0, CELL_UV}, {CELL_UV, CELL_UV}, {CELL_UV, 0}, {0, CELL_UV}, {CELL_UV, 0}, {0, 0}};
    for (int k = 0; k < CARD_VERTS; k++) {
        Vtx& v = out[k];
        v.pos[0] = v.prev[0] = p.pos[0];
        v.pos[1] = v.prev[1] = p.pos[1] - h;
        v.pos[2] = v.prev[2] = p.pos[2];
        v.uv[0] = UV[k][0];
        v.uv[1] = UV[k][1];
        // The atlas is 32 cells wide: cell 70 gives column 6 and row 2, with the rows offset down
        // by ITEM_Y.
        v.rect[0] = float((cell % 32) * SPRITE_CELL);
        v.rect[1] = float(SPRITE_CELL * (cell / 32) + ITEM_Y);
        v.rect[2] = v.rect[3] = float(SPRITE_CELL);
        v.nrm[0] = CORNER[k][0] * h;
        v.nrm[1] = CORNER[k][1] * h;
        v.nrm[2] = 0;
        // Example: c0 0.3, c1 0.1, f 0.85 and fade 0.5 give 0.5 * (0.3 - 0.2 * 0.85) = 0.065.
        for (int c = 0; c < 3; c++) v.col[c] = fade * (p.c0[c] + (p.c1[c] - p.c0[c]) * f);
        // The alpha channel carries the kind for the shader: glow for heavy particles, sprite for
        // the rest.
        v.col[3] = p.heavy ? KIND_GLOW : KIND_SPRITE;
    }
}

// ---- flame and mist emitters ----------------------------------------------------------

struct {
    // Accumulators of owed particles, indexed by light slot like g_lights; the mist has a single
    // accumulator for all water tiles.
    float flame[FX_FLAME_SLOTS];
    float smoke[FX_FLAME_SLOTS];
    float mist;
    // Holds the indexes of the water tiles in the window, at most 15 * 15 = 225.
    int water[(2 * FX_MIST_WINDOW + 1) * (2 * FX_MIST_WINDOW + 1)];
    int nwater;
    int flames;
    int made;  // particles the emitters released this frame
    // The screen position of the nearest flame in view, used only by the status line.
    float nearest_sx, nearest_sy;
    bool logged;
    double log_ms;
} g_emit;

// How many particles an accumulator releases this frame: its whole part,
// at most what is left of the frame's FX_EMIT_MAX. What a flood holds
// beyond that is dropped, not carried into the next frame; an accumulator
// that is not a number starts again from 0.
int release(float& acc) {
    // A value below 0, or NaN, is reset; a value between 0 and 1 is kept, so fractions carry into
    // the next frame.
    if (!(acc >= 1)) {
        if (!(acc >= 0)) acc = 0;
        return 0;
    }
    int left = FX_EMIT_MAX - g_emit.made;
    float whole = std::floor(acc);
    // Example: acc 3.7 with 2 left gives n = 2 and leaves acc at 0.7; the third particle is
    // dropped, not owed.
    int n = whole < float(left) ? int(whole) : (left > 0 ? left : 0);
    acc -= whole;
    g_emit.made += n;
    return n;
}

// Where a world point lands on the screen (0..1, x right, y down); its
// distance in front of the eye (the screen position only when that is
// above 0).
float screen_pos(const float p[3], float* sx, float* sy) {
    view_basis b;
    view_axes(&b);
    float d[3] = {p[0] - g_camera.x, p[1] - g_camera.y, p[2] - g_camera.z};
    float depth = d[0] * b.fwd[0] + d[1] * b.fwd[1] + d[2] * b.fwd[2];
    // Behind the eye, or NaN: sx and sy are not written, so callers set them first.
    if (!(depth > 0)) return depth;
    float right = d[0] * b.right[0] + d[1] * b.right[1] + d[2] * b.right[2];
    float up = d[0] * b.up[0] + d[1] * b.up[1] + d[2] * b.up[2];
    *sx = 0.5f + 0.5f * right / (depth * b.tx);
    *sy = 0.5f - 0.5f * up / (depth * b.ty);
    return depth;
}

// One flame's sparks and embers: `count` particles (each first draws its
// place, then whether it is a spark).
void flame_particles(const light_rec& l, float s) {
    // The start point is spread over 0.3 times the flame size either way.
    float x = l.x + (r() - 0.5f) * s * 0.6f;
    float z = l.z + (r() - 0.5f) * s * 0.6f;
    float y = l.y + 0.03f + r() * 0.05f;
    float u = r();
    bool spark = u < FLAME_SPARK_SHARE;
    // Each branch makes the same number of draws, so the random sequence stays aligned; sparks
    // rise at 0.6..1.2 and spread wider, embers at 0.35..0.8.
    float vy = spark ? r() * 0.6f + 0.6f : r() * 0.45f + 0.35f;
    float vx = spark ? (r() - 0.5f) * 0.9f : (r() - 0.5f) * 0.25f;
    float vz = spark ? (r() - 0.5f) * 0.9f : (r() - 0.5f) * 0.25f;
    float life = spark ? r() * 0.5f + 0.7f : r() * 0.9f + 0.9f;
    float green = r() * 0.2f + 0.55f;
    float size = r() * 0.005f + 0.006f;
    const float pos[3] = {x, y, z}, vel[3] = {vx, vy, vz}, col[3] = {1.0f, green, 0.18f};
    // Sparks take drag 0.3 and fall under gravity 3; embers take drag 1.2 and a negative gravity
    // that lifts them.
    spawn(pos, vel, life, col, size, FX_KIND_BOUNCING, spark ? 0.3f : 1.2f, spark ? 3.0f : -0.35f);
}

void campfire_smoke(const light_rec& l) {
    // A random heading with a horizontal speed of at most 0.07 tiles/s, while the smoke rises at
    // 0.26..0.42.
    float a = TWO_PI * r();
    float sp = r() * 0.07f;
    float vy = r() * 0.16f + 0.26f;
    float px = l.x + (r() - 0.5f) * 0.16f;
    float py = l.y + 0.22f + r() * 0.12f;
    float pz = l.z + (r() - 0.5f) * 0.16f;
    float life = r() * 3 + 5;
    float g = r() * 0.08f + 0.26f;
    float size = r() * 0.04f + 0.06f;
    const float pos[3] = {px, py, pz}, vel[3] = {std::cos(a) * sp, vy, std::sin(a) * sp};
    const float col[3] = {g, 0.97f * g, 0.93f * g};
    spawn(pos, vel, life, col, size, FX_KIND_SMOKE, 0.25f, -0.03f);
}

void mist_particle() {
    // water_mist calls this only when nwater is above 0, so the modulo always has a divisor.
    int tile = g_emit.water[core_rand() % g_emit.nwater];
    float x = float(tile % MAP_SIZE) + r();
    float z = float(tile / MAP_SIZE) + r();
    float y = level_floor_y(&g_level, x, z) + r() * 0.2f + 0.14f;
    float vx = (r() - 0.5f) * 0.07f;
    float vy = (r() - 0.5f) * 0.01f;
    float vz = (r() - 0.5f) * 0.07f;
    float life = r() * 5 + 7;
    float size = r() * 0.12f + 0.2f;
    const float pos[3] = {x, y, z}, vel[3] = {vx, vy, vz};
    spawn(pos, vel, life, MIST_TILE_COLOUR, size, FX_KIND_MIST, 0, 0);
}

uint8_t volume_covers(float x, float z, uint8_t smoke) {
    return g_fx_volume.covers ? g_fx_volume.covers(x, z, smoke) : 0;
}

void flames(float step) {
    // Recounted every frame and logged by fx_emit_particles.
    g_emit.flames = 0;
    float nearest = 1e9f;
    // Only the first FX_FLAME_SLOTS lights are scanned, one accumulator each.
    int n = g_light_count < FX_FLAME_SLOTS ? g_light_count : FX_FLAME_SLOTS;
    for (int i = 0; i < n; i++) {
        const light_rec& l = g_lights[i];
        float s = l.flame_size;
        // The negated comparisons also skip a NaN temperature or size.
        if (l.kind != LIGHT_FLAME || !(l.flame_temp > 0) || !(s >= FLAME_MIN_SIZE)) continue;
        float dx = l.x - g_camera.x, dy = l.y - g_camera.y, dz = l.z - g_camera.z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if (!(d2 <= FLAME_REACH2)) continue;
        g_emit.flames++;
        const float at[3] = {l.x, l.y, l.z};
        float sx = 0, sy = 0;
        float depth = screen_pos(at, &sx, &sy);
        float distance = std::sqrt(d2);
        // The nearest flame is chosen among those on screen and more than 0.3 in front of the eye.
        if (depth > 0.3f && distance < nearest && sx >= 0 && sx <= 1 && sy >= 0 && sy <= 1) {
            nearest = distance;
            g_emit.nearest_sx = sx;
            g_emit.nearest_sy = sy;
        }
        // The rate is 45s + 3 per second: s = 0.1 gives 7.5, so a 0.1 s step adds 0.75.
        g_emit.flame[i] += (45 * s + 3) * step;
        for (int k = release(g_emit.flame[i]); k > 0; k--) flame_particles(l, s);
        // Campfire smoke comes 5 a second, only where the volume does not already show smoke.
        if (g_glow_set.fx_campfire_smoke && s >= CAMPFIRE_SIZE && !volume_covers(l.x, l.z, 1)) {
            g_emit.smoke[i] += 5 * step;
            for (int k = release(g_emit.smoke[i]); k > 0; k--) campfire_smoke(l);
        }
    }
}

void water_mist(float step) {
    g_emit.nwater = 0;
    // An eye outside the map (or not a number) sees no water.
    int ex = -1000, ez = -1000;
    // The range -1..MAP_SIZE+1 lets an eye just off the edge still see the edge tiles; otherwise
    // -1000 puts the whole window off the map.
    if (g_camera.x > -1 && g_camera.x < float(MAP_SIZE + 1) && g_camera.z > -1 && g_camera.z < float(MAP_SIZE + 1)) {
        ex = int(g_camera.x);
        ez = int(g_camera.z);
    }
    for (int dz = -FX_MIST_WINDOW; dz <= FX_MIST_WINDOW; dz++)
        for (int dx = -FX_MIST_WINDOW; dx <= FX_MIST_WINDOW; dx++) {
            int x = ex + dx, z = ez + dz;
            if (x < 0 || z < 0 || x >= MAP_SIZE || z >= MAP_SIZE) continue;
            int t = x + MAP_SIZE * z;
            if (g_level_gpu.grid[t][2] != TERRAIN_WATER) continue;
            if (volume_covers(float(x) + 0.5f, float(z) + 0.5f, 0)) continue;
            g_emit.water[g_emit.nwater++] = t;
        }
    // Zeroing here means no owed mist carries over to water found later.
    if (g_emit.nwater == 0) {
        g_emit.mist = 0;
        return;
    }
    // 0.8 particles per tile per second: 20 tiles at a 0.05 s step add 0.8.
    g_emit.mist += step * float(g_emit.nwater) * 0.8f;
    for (int k = release(g_emit.mist); k > 0; k--) mist_particle();
}

// ---- bursts -----------------------------------------------------------------------

void part_add_held(const float pos[3], const float vel[3], float life, float size, const float c0[3],
                   const float c1[3], int heavy, int bounce);

// With fx_particles on, both colours become the nearest creature's blood, and a miss (-1) gives
// red; with it off, red fades to BLOOD1.
void burst_blood(const float pos[3]) {
    const float* c0 = FX_BLOOD_RED;
    const float* c1 = BLOOD1;
    if (g_fx_set.fx_particles) c0 = c1 = blood_of(fx_nearest_creature(pos[0], pos[2]));
    // The particles are held, not flushed; part_burst flushes once after the burst.
    for (int i = 0; i < 14; i++) {
        float a = TWO_PI * r();
        float s = r() * 1.6f + 0.6f;
        float vy = r() * 1.4f + 0.8f;
        float life = r() * 0.4f + 0.5f;
        const float vel[3] = {std::cos(a) * s * 0.7f, vy, std::sin(a) * s * 0.7f};
        part_add_held(pos, vel, life, 0.02f, c0, c1, 0, 0);
    }
}

void burst_mist(const float pos[3], const float* c0, const float* c1) {
    for (int i = 0; i < 8; i++) {
        float ox = (r() - 0.5f) * 0.3f;
        float oy = 0.1f + r() * 0.3f;
        float oz = (r() - 0.5f) * 0.3f;
        float a = TWO_PI * r();
        float s = r() * 0.3f + 0.1f;
        float vy = r() * 0.35f + 0.25f;
        float life = r() * 1.5f + 1.5f;
        float size = r() * 0.1f + 0.12f;
        const float at[3] = {pos[0] + ox, pos[1] + oy, pos[2] + oz};
        const float vel[3] = {std::cos(a) * s, vy, std::sin(a) * s};
        part_add_held(at, vel, life, size, c0, c1, 0, 0);
    }
}

// The volume gets its puff first; the embers' elevation (r - 0.3) * PI / 2 runs from about -27 to
// +63 degrees at speeds 1.5..5.5, plus 1 upward.
void burst_blast(const float pos[3]) {
    if (g_fx_volume.blast_puff) g_fx_volume.blast_puff(pos);
    for (int i = 0; i < 44; i++) {
        float a = TWO_PI * r();
        float e = (r() - 0.3f) * PI * 0.5f;
        float s = r() * 4 + 1.5f;
        float life = r() * 0.8f + 0.5f;
        float size = r() * 0.01f + 0.014f;
        const float vel[3] = {std::cos(e) * std::cos(a) * s, std::sin(e) * s + 1, std::cos(e) * std::sin(a) * s};
        part_add_held(pos, vel, life, size, EMBER0, EMBER1, 1, 1);
    }
    // The smoke starts 0.2 above the blast, at the point the embers leave from.
    const float from[3] = {pos[0], pos[1] + 0.2f, pos[2]};
    for (int i = 0; i < 10; i++) {
        float a = TWO_PI * r();
        float s = r() * 0.5f + 0.2f;
        float vy = r() * 0.5f + 0.5f;
        float life = r() + 1.2f;
        float size = r() * 0.08f + 0.1f;
        const float vel[3] = {std::cos(a) * s, vy, std::sin(a) * s};
        part_add_held(from, vel, life, size, SMOKE0, SMOKE1, 0, 0);
    }
}

// The drops are heavy but do not bounce, so each dies when it reaches the floor.
void burst_splash(const float pos[3]) {
    for (int i = 0; i < 22; i++) {
        float a = TWO_PI * r();
        float vy = r() * 2.2f + 1.8f;
        float s = r() * 1.2f + 0.4f;
        float life = r() * 0.4f + 0.5f;
        const float vel[3] = {std::cos(a) * s, vy, std::sin(a) * s};
        part_add_held(pos, vel, life, 0.016f, DROP, DROP1, 1, 0);
    }
}

// Sparks fly away from the wall the object sits against.
void burst_sparks(const obj_rec& o, const float pos[3]) {
    float dx = 0, dz = 0;
    // Tested in this order, so an object at x 0 and y 7 pushes only along x; any other position
    // adds no wall push, only the random ring.
    if (o.x == 0) dx = 1;
    else if (o.x == 7) dx = -1;
    else if (o.y == 0) dz = 1;
    else if (o.y == 7) dz = -1;
    for (int i = 0; i < 28; i++) {
        float a = TWO_PI * r();
        float t = r() * 3 + 1.5f;
        float ux = (r() + 1) * dx + 0.6f * std::cos(a);
        float uy = r() * 1.6f + 0.4f;
        float uz = 0.6f * std::sin(a) + (r() + 1) * dz;
        // The small addend keeps the division finite; t then sets the final speed to 1.5..4.5.
        float len = std::sqrt(ux * ux + uy * uy + uz * uz) + 0.0001f;
        float life = r() * 0.5f + 0.3f;
        float size = r() * 0.006f + 0.011f;
        const float vel[3] = {t * ux / len, t * uy / len, t * uz / len};
        part_add_held(pos, vel, life, size, SPARK0, SPARK1, 1, 1);
    }
}

}  // namespace

const float* blood_of(int item) {
    int id = item & 0x7F;
    // A negative id, such as -1 from fx_nearest_creature, is red before any table is checked.
    if (item < 0) return FX_BLOOD_RED;
    for (int g : GREEN_BLOOD)
        if (id == g) return FX_BLOOD_GREEN;
    for (int d : DUST_BLOOD)
        if (id == d) return FX_BLOOD_DUST;
    return FX_BLOOD_RED;
}

int fx_nearest_creature(float x, float z) {
    if (!g_level_block) return -1;
    int best = -1;
    float best_d2 = NEAREST_CREATURE_D2;
    // The scan starts at slot 2 and keeps only entries that decode as creatures.
    for (int i = 2; i < LEVEL_MOBILES; i++) {
        mobile_rec c;
        if (!mobile_from_block(g_level_block, i, &c) || !mobile_is_creature(c)) continue;
        // The centre of a fine cell: fine 3 gives 3.5 / 8 = 0.4375 into the tile.
        float cx = float(c.tile_x) + (float(c.fine_x) + 0.5f) / 8;
        float cz = float(c.tile_z) + (float(c.fine_y) + 0.5f) / 8;
        float d2 = (cx - x) * (cx - x) + (cz - z) * (cz - z);
        // The comparison is strict, so on a tie the earlier slot wins.
        if (d2 < best_d2) {
            best_d2 = d2;
            best = c.item;
        }
    }
    return best;
}

void fx_decal(float x, float z, int kind, float size, const float* rgb, int tag) {
    if (!level_built()) return;
    // The angle is drawn only when a level is built, so no random number is used otherwise.
    float angle = TWO_PI * r();
    render_decals_add(x, level_floor_y(&g_level, x, z), z, kind, size, angle, rgb);
    if (fx_log_on())
        core_log("decal %d at %.2f %.2f (creature %d), %d in all\n", kind, x, z, tag, render_decals_count());
}

void fx_decal_screen(float x, float y, float z) {
    const float p[3] = {x, y, z};
    float sx = 0, sy = 0;
    // Logs only points more than 0.05 in front of the eye; the screen position is not written
    // otherwise.
    if (screen_pos(p, &sx, &sy) > 0.05f) core_log("decal test at screen %.3f %.3f\n", sx, sy);
}

namespace {

// part_add without handing the gathered GPU particles over (the bursts
// hand theirs over once at their end).
void part_add_held(const float pos[3], const float vel[3], float life, float size, const float c0[3],
                   const float c1[3], int heavy, int bounce) {
    // One sum covers every input: a NaN or infinity in any of them, or values large enough to
    // overflow, drops the particle.
    float sum = life + size;
    for (int k = 0; k < 3; k++) sum += pos[k] + vel[k];
    if (!std::isfinite(sum)) return;  // a place or motion that is not a number makes nothing
    if (g_fx_set.fx_particles) {
        float grav = heavy ? GRAVITY_HEAVY : size <= LARGE_SIZE ? GRAVITY_SMALL : GRAVITY_LARGE;
        int kind = heavy && bounce ? FX_KIND_BOUNCING : size <= LARGE_SIZE ? FX_KIND_DROP : FX_KIND_PUFF;
        // The GPU gets two copies, each living 0.8..1.2 times life; the second copy's velocity is
        // also scaled 0.8..1.2 per axis.
        float life1 = life * (r() * 0.4f + 0.8f);
        float life2 = life * (r() * 0.4f + 0.8f);
        float kx = r() * 0.4f + 0.8f;
        float ky = r() * 0.4f + 0.8f;
        float kz = r() * 0.4f + 0.8f;
        const float vel2[3] = {vel[0] * kx, vel[1] * ky, vel[2] * kz};
        spawn(pos, vel, life1, c0, size, kind, 0.2f, grav);
        spawn(pos, vel2, life2, c0, size, kind, 0.2f, grav);
        return;
    }
    // When the list is full, each flood logs once and the particle is dropped.
    if (g_cpu.n >= FX_CPU_PARTICLES) {
        if (!g_cpu.full_told) core_log("the CPU particle list is full (%d): new particles are dropped\n", g_cpu.n);
        g_cpu.full_told = true;
        return;
    }
    // A successful add re-arms the full message for the next flood.
    g_cpu.full_told = false;
    cpu_particle& p = g_cpu.e[g_cpu.n++];
    copy3(p.pos, pos);
    copy3(p.vel, vel);
    p.age = 0;
    p.life = life;
    p.size = size;
    copy3(p.c0, c0);
    copy3(p.c1, c1);
    p.heavy = heavy;
    p.bounce = bounce;
}

}  // namespace

void part_add(const float pos[3], const float vel[3], float life, float size, const float c0[3], const float c1[3],
              int heavy, int bounce) {
    // The public path flushes after every single particle, unlike the bursts.
    part_add_held(pos, vel, life, size, c0, c1, heavy, bounce);
    spawn_flush();
}

void part_burst(const obj_rec* o, const float pos[3]) {
    // A null object or position makes nothing.
    if (!o || !pos) return;
    switch (o->item) {
    case ITEM_BLOOD: burst_blood(pos); break;
    case ITEM_MIST: burst_mist(pos, MIST0, MIST1); break;
    case ITEM_SMOKE: burst_mist(pos, SMOKE0, SMOKE1); break;
    case ITEM_SPARKS: burst_sparks(*o, pos); break;
    default:
        if (o->item >= ITEM_BLAST_FIRST && o->item <= ITEM_BLAST_LAST) burst_blast(pos);
        else if (o->item >= ITEM_SPLASH_FIRST && o->item <= ITEM_SPLASH_LAST) burst_splash(pos);
        break;
    }
    spawn_flush();
}

extern "C" QZV_API void qzv_fx_event(uint8_t heard, float x, float y, float z, int32_t sound) {
    // heard must be exactly 1, and the core must be started with a level built.
    if (heard != 1 || !core_started() || !level_built()) return;
    if (fx_log_on()) core_log("fx event sound %d at %.2f %.2f %.2f\n", sound, x, y, z);
    // x >= 0 also rejects a NaN x; only finiteness is checked for z.
    if (!(x >= 0) || !std::isfinite(x) || !std::isfinite(z)) return;
    if (sound == FX_SOUND_HIT && g_fx_set.fx_decals) {
        int creature = fx_nearest_creature(x, z);
        const float* colour = blood_of(creature);
        // Tag 0 means no creature was near enough; the tag appears only in the log.
        int tag = creature < 0 ? 0 : creature & 0x7F;
        float size = r() * 0.12f + 0.16f;
        fx_decal(x, z, FX_DECAL_BLOOD, size, colour, tag);
        // Half the time a smaller second stain lands within 0.2 tiles.
        float second = r();
        if (second < 0.5f) {
            float dx = (r() - 0.5f) * 0.4f;
            float dz = (r() - 0.5f) * 0.4f;
            float small = r() * 0.06f + 0.08f;
            fx_decal(x + dx, z + dz, FX_DECAL_BLOOD, small, colour, tag);
        }
    } else if (sound == FX_SOUND_SPLASH) {
        // The ripple needs only fx_water; the drops below also need fx_particles.
        if (g_fx_set.fx_water) render_water_ripple(x, z, 1.0f);
        if (!g_fx_set.fx_particles) return;
        // The drops start 0.02 above the floor under the event.
        const float pos[3] = {x, level_floor_y(&g_level, x, z) + 0.02f, z};
        for (int i = 0; i < 24; i++) {
            float a = TWO_PI * r();
            float s = r() * 0.9f + 0.3f;
            float vy = r() * 1.8f + 1.2f;
            float life = r() * 0.4f + 0.5f;
            float size = r() * 0.006f + 0.012f;
            const float vel[3] = {std::cos(a) * s, vy, std::sin(a) * s};
            // Small drops with drag 0.3 that fall under gravity 9, flushed once after the loop.
            spawn(pos, vel, life, DROP, size, FX_KIND_DROP, 0.3f, 9.0f);
        }
        spawn_flush();
    }
}

void fx_emit_particles(float step) {
    if (!level_built()) return;
    // A negative or NaN step becomes 0, then the step is clamped to FX_EMIT_STEP_MAX.
    if (!(step > 0)) step = 0;
    if (step > FX_EMIT_STEP_MAX) step = FX_EMIT_STEP_MAX;
    // The frame's budget is reset before the flames, so the flames take their share first and the
    // mist gets what is left.
    g_emit.made = 0;
    flames(step);
    if (g_glow_set.fx_water_mist) water_mist(step);
    spawn_flush();
    if (fx_log_on()) {
        double now = core_clock_ms();
        // The first status line is written at once; after that, one per FX_LOG_GAP_MS.
        if (!g_emit.logged || now - g_emit.log_ms >= FX_LOG_GAP_MS) {
            g_emit.logged = true;
            g_emit.log_ms = now;
            core_log("particles: %d live, %d flames, the nearest in view at %.3f %.3f\n", render_particles_live(),
                     g_emit.flames, g_emit.nearest_sx, g_emit.nearest_sy);
        }
    }
}

// Only the accumulators are zeroed; the budget, the log state and the CPU list are kept.
void fx_emitters_reset() {
    memset(g_emit.flame, 0, sizeof g_emit.flame);
    memset(g_emit.smoke, 0, sizeof g_emit.smoke);
    g_emit.mist = 0;
}

int cpu_particle_cards(Vtx* out, int room, int cell) {
    double now = core_clock_ms();
    float dt = 0;
    // Seconds since the last update, taken from the core's millisecond clock.
    if (g_cpu.have_clock) dt = float((now - g_cpu.clock_ms) / 1000.0);
    if (!(dt > 0)) dt = 0;  // the first update, or a clock that went back
    if (dt > CPU_STEP_MAX) dt = CPU_STEP_MAX;
    g_cpu.have_clock = true;
    g_cpu.clock_ms = now;
    for (int i = 0; i < g_cpu.n;) {
        if (cpu_move(g_cpu.e[i], dt)) {
            i++;
        } else {
            // The last entry moves into slot i, and i is not advanced so it moves too; the order
            // of the list is not kept.
            g_cpu.e[i] = g_cpu.e[--g_cpu.n];
        }
    }
    // An out-of-range cell is clamped to the nearest end of the item slots.
    if (cell < 0 || cell >= ITEM_SLOTS) cell = cell < 0 ? 0 : ITEM_SLOTS - 1;
    int n = 0;
    // Stops when out is null or fewer than six slots are left: a room of 20 takes 3 cards, 18
    // vertices.
    for (int i = 0; i < g_cpu.n && out && room - n >= CARD_VERTS; i++, n += CARD_VERTS) cpu_card(g_cpu.e[i], cell, out + n);
    return n;
}

int cpu_particles_held() { return g_cpu.n; }

void cpu_particles_clear() {
    // Only the CPU list is emptied; particles already handed to the GPU are not touched.
    g_cpu.n = 0;
    g_cpu.have_clock = false;
    g_cpu.full_told = false;
}
