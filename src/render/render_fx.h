// render_fx: the CPU half of the GPU particles and floor decals, one
// implementation for both back-ends (Vulkan draws them in vk_effects, the
// Direct3D 12 back-end through its effect routines). It owns:
//   - the effect clock: a fixed step per frame (QZVIEW_PART_DT, read once)
//     or the renderer's clock (render_ripple_clock: the held moment while
//     the clock is held, else the injectable millisecond clock), and the
//     decals' clock, the millisecond clock itself;
//   - the particle spawn queue's bookkeeping: how many records wait for the
//     next simulation (at most FX_SPAWN_MAX), the ring base of the pool
//     (the spawn k of a frame goes to slot base + k mod FX_POOL), the clear
//     and simulated flags, and one death time per pool slot so that the live
//     count needs no read-back;
//   - the particle constants record (PC) the programs read;
//   - the decal ring (FX_DECALS entries, the oldest overwritten), its kind
//     colours and the six vertices a decal is drawn with;
//   - the atlas cell of the viewer core's CPU particle cards.
// The queue's records themselves live where the back-end puts them (its
// mapped spawn buffer): fx_particles_queue copies into the caller's array.
//
// Limits on bad input: a flood of spawns fills the queue and drops the rest
// with one log line per flood (a flood ends with the first simulation that
// dropped nothing); a particle record or decal with a number that is not
// finite is dropped, logged once until the next clear; decal kinds outside
// 0..3 take kind 0's colour; nothing here allocates, every store is fixed.
// Not reentrant (one renderer per process, the host's thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render.h"

constexpr int FX_POOL = 65536;          // particle pool slots
constexpr int FX_SPAWN_MAX = 8192;      // spawns waiting for one simulation
constexpr float FX_MAX_STEP = 0.05f;    // longest simulated step, seconds
constexpr int FX_UPDATE_GROUP = 256;    // threads of a PARTICLES_CS_UPDATE group
constexpr int FX_SPAWN_GROUP = 64;      // threads of a PARTICLES_CS_SPAWN group
constexpr int FX_QUAD_VERTS = 6;        // two triangles a particle or decal
constexpr int FX_DECALS = 512;          // decal ring entries
constexpr int FX_DECAL_KINDS = 4;       // blood, scorch, ice, slime
constexpr float FX_DECAL_LIFT = 0.006f;  // height of a decal over its floor
constexpr int FX_PARTICLE_CELL_DEFAULT = 463;

// Linear RGB of the decal kinds (a kind outside 0..3 counts as 0).
extern const float FX_DECAL_COL[FX_DECAL_KINDS][3];

// ---- the effect clock ------------------------------------------------------------------

struct fx_clock {
    double step;  // fixed step in seconds per frame; 0 = the renderer's clock
    double sim;   // the simulated time while a fixed step is set
};

// QZVIEW_PART_DT (milliseconds) read once per process as a step in seconds;
// unset, empty, not a number, not finite or not above 0 gives 0.
double fx_step_from_env(void);
// The same rule for a given text (null gives 0).
double fx_step_parse(const char* ms);
// At the back-end's start: the simulated time back to 0.
void fx_clock_start(fx_clock* c, double step);
// Once per frame, before the effects read the clock: a fixed step advances
// the simulated time.
void fx_clock_tick(fx_clock* c);
// Seconds: the simulated time under a fixed step, else render_ripple_clock.
double fx_clock_now(const fx_clock* c);
// Seconds on the decals' clock: the renderer's millisecond clock itself.
// Decals are born and fade in on real time, which neither the held clock
// nor the particles' fixed step stops, so one made while the clock is held
// still fades in and shows.
double fx_decal_now(void);

// ---- particles ---------------------------------------------------------------------------

struct fx_particles {
    int queued;              // records waiting for the next simulation, 0..FX_SPAWN_MAX
    uint16_t base;           // pool slot of the next simulation's first spawn
    uint8_t clear;           // the next simulation empties the pool
    uint8_t simulated;       // a simulation ran this frame (the pool is drawn)
    uint8_t has_last;        // `last` holds the time of a simulation
    uint8_t dropped;         // spawns were dropped since the last simulation
    uint8_t flooding;        // this flood was logged already
    uint8_t bad_logged;      // a record with a non-finite number was logged since the last clear
    double last;             // time of the last simulation, seconds
    double death[FX_POOL];   // per pool slot: the time its particle's life ends
};

// The particle constants (PC) as the programs read them: 176 bytes used of
// the 256-byte buffer.
struct particle_consts {
    float vp[16];     // this frame's jittered view-projection
    float eye[4];     // eye x, y, z; exposure
    float right[4];   // camera right, 0
    float up[4];      // camera up, 0
    float sim[4];     // time step (<= FX_MAX_STEP), spawns, ring base, 1 = clear the pool
    float torch[4];   // light position (the eye), reach
    float torchc[4];  // torch colour, 0
    float misc[4];    // pool size, 0, 0, 0
};
static_assert(sizeof(particle_consts) == 176, "particle constants are 176 bytes");
static_assert(offsetof(particle_consts, sim) == 112 && offsetof(particle_consts, torch) == 128 &&
                  offsetof(particle_consts, misc) == 160,
              "particle constants layout is read by the programs");

// All zero but the clear flag: the first simulation empties the pool.
void fx_particles_reset(fx_particles* s);
// Appends records to `queue` (FX_SPAWN_MAX records) while fewer than
// FX_SPAWN_MAX wait, each with its slot's death time now + life. Returns the
// number taken. n < 1 or a null pointer takes nothing.
int fx_particles_queue(fx_particles* s, particle_rec* queue, const particle_rec* p, int n, double now);
// Sets the clear flag, drops the waiting records and every death time.
void fx_particles_clear(fx_particles* s);
// Pool slots whose death time is later than now.
int fx_particles_live(const fx_particles* s, double now);
// A simulation at `now`: the step since the last one (0 the first time, at
// most FX_MAX_STEP) and the queue into pc->sim and pc->misc.
void fx_particles_begin(fx_particles* s, double now, particle_consts* pc);
// After the simulation's dispatches: the ring base moves past this
// simulation's spawns, the queue empties, the clear flag drops and the
// simulated flag is set.
void fx_particles_end(fx_particles* s);
// Groups of the update pass (the whole pool) and of the spawn pass.
inline uint32_t fx_update_groups() { return FX_POOL / FX_UPDATE_GROUP; }
inline uint32_t fx_spawn_groups(int queued) { return (uint32_t)((queued + FX_SPAWN_GROUP - 1) / FX_SPAWN_GROUP); }

// The camera's right (cos yaw, 0, -sin yaw) and up (-sin pitch sin yaw,
// cos pitch, -sin pitch cos yaw) that the particles face.
void fx_camera_axes(float yaw, float pitch, float right[3], float up[3]);
// The frame's part of the constants (sim and misc come from
// fx_particles_begin).
void fx_particle_consts_frame(particle_consts* pc, const float vp[16], const float eye[3], float exposure,
                              const float right[3], const float up[3], const float torch[4],
                              const float torch_rgb[3]);

// ---- decals -------------------------------------------------------------------------------

struct fx_decal {
    float x, y, z, size, angle;
    float r, g, b;
    float shade;   // 0..1: the shape's noise seed
    double birth;  // seconds on the effect clock
};

struct fx_decals {
    fx_decal ring[FX_DECALS];
    int count;   // 0..FX_DECALS
    int next;    // the slot the next decal takes
    uint8_t bad_logged;
};

// One decal vertex (40 bytes, locations 0..3 of DECAL_VS).
struct fx_decal_vertex {
    float pos[3];
    float uv[2];
    float col[4];  // r, g, b, fade x 0.85
    float shade;
};
static_assert(sizeof(fx_decal_vertex) == 40, "decal vertex is 40 bytes");
constexpr size_t FX_DECAL_VERTEX_BYTES = (size_t)FX_DECALS * FX_QUAD_VERTS * sizeof(fx_decal_vertex);

// Writes the entry at the next slot (rgb null = the kind's colour); the
// count grows up to FX_DECALS, then the oldest is replaced. False (nothing
// kept) for a number that is not finite.
bool fx_decals_add(fx_decals* d, float x, float y, float z, int kind, float size, float angle, const float rgb[3],
                   double now);
void fx_decals_clear(fx_decals* d);
// The six vertices of each decal at `now` into `out` (room for
// FX_QUAD_VERTS x count): fading in over a quarter second while growing
// from 0.6 to 1.0 of its size. Returns the vertex count.
int fx_decals_vertices(const fx_decals* d, double now, fx_decal_vertex* out);

// ---- the viewer core's CPU particle cards -----------------------------------------------

// The item cell for a QZVIEW_PARTCELL text: its integer clamped to the
// atlas's item cells (0..ITEM_SLOTS - 1, logged when clamped); null, empty
// or not a number gives FX_PARTICLE_CELL_DEFAULT.
int fx_particle_cell_parse(const char* text);
