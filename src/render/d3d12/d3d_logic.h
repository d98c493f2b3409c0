// d3d_logic: the Direct3D 12 back-end's rules that need no device, kept
// apart from the Direct3D calls so that they build and are tested on every
// system: the status texts, the DLSS quality change and its fallbacks, the
// light and tile-light packing, the atlas-row double buffer, the
// high-resolution texture's arguments, the present-set choice, the DLSS 5
// subrectangle, the HDR switch with its FP16 fallback, the buffer layouts,
// the wide-text helpers (GPU name, model path) and the environment
// variables' rules.
//
// Inputs come from the viewer core through the render interface (light
// lists, tile lists, sizes, texture arguments) and from the system (adapter
// names, folders). Limits on bad input: light counts are clamped to
// 0..MAX_LIGHTS and tile entries outside -1..count-1 read as "no light";
// texture sizes and shifts outside the device's limits are refused; every
// text is cut to its buffer and a path that would not fit is refused, never
// cut. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render_common.h"

struct light_rec;

// ---- sizes of the back-end's objects -----------------------------------------------

constexpr int D3D_STATUS_CHARS = 320;
constexpr int D3D_DLSS_TEXT_CHARS = 64;
constexpr int D3D_GPU_NAME_BYTES = 128;
constexpr int D3D_PATH_CHARS = 260;           // wide characters of a model path, with its end
constexpr size_t D3D_CONST_BYTES = 4096;      // the constant buffer
constexpr size_t D3D_CONST_SHOT = 2048;       // offset of the screenshot pass's copy of the scene constants
constexpr size_t D3D_HDR_ON_OFFSET = offsetof(scene_consts, hdrout);  // the HDR-on word of the constants
constexpr int D3D_LIGHT_SLOTS = 1025;         // the torch and MAX_LIGHTS lights
constexpr size_t D3D_LIGHT_BYTES = (size_t)D3D_LIGHT_SLOTS * sizeof(GLight);   // 180 400
constexpr size_t D3D_TILE_LIGHT_BYTES = 131072;  // 64 x 64 tiles x 8 entries, int32
constexpr size_t D3D_SPRITE_BYTES = (size_t)RENDER_MAX_SPRITE_VERTS * 76;      // 1 867 776
constexpr size_t D3D_SPRITE_POS_BYTES = (size_t)RENDER_MAX_SPRITE_VERTS * 12;  // 294 912
constexpr size_t D3D_PROBE_BYTES = 2359296;
constexpr size_t D3D_ATLAS_UPLOAD_BYTES = (size_t)RENDER_MAX_ATLAS_ROWS * RENDER_ATLAS_ROW_BYTES;  // 4 MiB
constexpr size_t D3D_FX_CONST_BYTES = 256;   // particle and decal constants
constexpr int D3D_TEX_MAX_SIDE = 16384;      // the largest 2D texture side of the feature level
constexpr int D3D_LEVEL_MIN_VERTS = 3;       // a level buffer holds at least three vertices
constexpr size_t D3D_LEVEL_MIN_INDEX_BYTES = 12;

static_assert(D3D_LIGHT_BYTES == 180400, "light buffer is 1025 records");
static_assert(sizeof(scene_consts) <= D3D_CONST_SHOT && D3D_CONST_SHOT + sizeof(scene_consts) <= D3D_CONST_BYTES,
              "both copies of the scene constants fit the constant buffer");

// ---- shader-resource heap and present sets --------------------------------------------

enum d3d_heap_slot : int {
    D3D_SLOT_ATLAS = 0,      // t0
    D3D_SLOT_RELIEF = 1,     // t1
    D3D_SLOT_GRID = 2,       // t2
    D3D_SLOT_SPRITE_RELIEF = 3,  // t9
    D3D_SLOT_SET_SCENE = 4,  // present set: scene colour, depth, interface
    D3D_SLOT_SET_UPSCALED = 7,
    D3D_SLOT_SET_NEURAL = 10,
    D3D_SLOT_OCCLUSION = 13,  // t11
    D3D_SLOT_HIRES = 15,      // t12
    D3D_HEAP_SLOTS = 16,
};

// One shader-resource range of a descriptor table: registers t`reg` ..
// t`reg` + count - 1 read from the table's slots `offset`.. on.
struct d3d_srv_range {
    int reg, count, offset;
};
// The scene and ray-tracing programs' table (t0..t2, t9, t11, t12), bound
// at the heap's start for the scene draw and the probes.
inline constexpr d3d_srv_range D3D_SCENE_TABLE[] = {{0, 3, 0}, {9, 1, 3}, {11, 1, 13}, {12, 1, 15}};
// The present programs' table (picture t0, depth t1, interface t2), bound
// at a present set.
inline constexpr d3d_srv_range D3D_PRESENT_TABLE[] = {{0, 3, 0}};
constexpr int D3D_SCENE_RANGES = (int)(sizeof D3D_SCENE_TABLE / sizeof D3D_SCENE_TABLE[0]);
constexpr int D3D_PRESENT_RANGES = (int)(sizeof D3D_PRESENT_TABLE / sizeof D3D_PRESENT_TABLE[0]);

// One past the last heap slot a table reads when bound at slot `base`.
constexpr int d3d_table_end(const d3d_srv_range* r, int n, int base) {
    int end = base;
    for (int i = 0; i < n; i++)
        if (base + r[i].offset + r[i].count > end) end = base + r[i].offset + r[i].count;
    return end;
}
// The heap slot a table bound at `base` reads for register t`reg`, or -1.
constexpr int d3d_table_slot(const d3d_srv_range* r, int n, int base, int reg) {
    for (int i = 0; i < n; i++)
        if (reg >= r[i].reg && reg < r[i].reg + r[i].count) return base + r[i].offset + (reg - r[i].reg);
    return -1;
}
static_assert(d3d_table_end(D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0) <= D3D_HEAP_SLOTS,
              "the scene table at the heap start stays inside the heap");
static_assert(d3d_table_end(D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_NEURAL) <= D3D_HEAP_SLOTS,
              "every present set's table stays inside the heap");

// ---- vertex inputs --------------------------------------------------------------------

// One vertex input of a pipeline's layout: semantic name and index, floats
// (1..4, 32-bit each) and byte offset in the vertex.
struct d3d_input {
    const char* semantic;
    int index, floats, offset;
};
// The scene pipelines' (one 76-byte Vtx per vertex: pos, prev, uv, rect,
// nrm, col) and the decals' (one 40-byte decal vertex: position, uv,
// colour, shade). The vertex programs' HLSL names the same semantics.
inline constexpr d3d_input D3D_SCENE_INPUTS[] = {{"POSITION", 0, 3, 0},  {"POSITION", 1, 3, 12},
                                                 {"TEXCOORD", 0, 2, 24}, {"TEXCOORD", 1, 4, 32},
                                                 {"NORMAL", 0, 3, 48},   {"COLOR", 0, 4, 60}};
inline constexpr d3d_input D3D_DECAL_INPUTS[] = {
    {"POSITION", 0, 3, 0}, {"TEXCOORD", 0, 2, 12}, {"COLOR", 0, 4, 20}, {"TEXCOORD", 1, 1, 36}};
constexpr int D3D_SCENE_INPUT_COUNT = (int)(sizeof D3D_SCENE_INPUTS / sizeof D3D_SCENE_INPUTS[0]);
constexpr int D3D_DECAL_INPUT_COUNT = (int)(sizeof D3D_DECAL_INPUTS / sizeof D3D_DECAL_INPUTS[0]);

// ---- root signatures ----------------------------------------------------------------

// One root parameter: a root constant buffer b`reg`, a root shader-resource
// view t`reg`, a root unordered-access view u`reg`, or the descriptor table.
enum d3d_root_kind : int { D3D_ROOT_CBV, D3D_ROOT_SRV, D3D_ROOT_UAV, D3D_ROOT_TABLE };
struct d3d_root_param {
    d3d_root_kind kind;
    int reg;
};
// The scene pipelines' root signature (table: D3D_SCENE_TABLE): t3 the top
// level, t4 the probes read, t6 the lights, t7 the tile lights, t5 the level
// vertices, t8 the level indices, t10 the card vertices.
inline constexpr d3d_root_param D3D_GFX_ROOT[] = {
    {D3D_ROOT_CBV, 0}, {D3D_ROOT_TABLE, 0}, {D3D_ROOT_SRV, 3}, {D3D_ROOT_SRV, 4}, {D3D_ROOT_SRV, 6},
    {D3D_ROOT_SRV, 7}, {D3D_ROOT_SRV, 5},   {D3D_ROOT_SRV, 8}, {D3D_ROOT_SRV, 10}};
// The probe pass's (table: D3D_SCENE_TABLE): u0 the probes written; the
// card vertices (t10) last, as the probes trace the cards' shadows too.
inline constexpr d3d_root_param D3D_CS_ROOT[] = {
    {D3D_ROOT_CBV, 0}, {D3D_ROOT_TABLE, 0}, {D3D_ROOT_SRV, 3}, {D3D_ROOT_SRV, 4}, {D3D_ROOT_SRV, 5},
    {D3D_ROOT_SRV, 6}, {D3D_ROOT_SRV, 7},   {D3D_ROOT_SRV, 8}, {D3D_ROOT_UAV, 0}, {D3D_ROOT_SRV, 10}};
// The present pipelines' (table: D3D_PRESENT_TABLE).
inline constexpr d3d_root_param D3D_PRESENT_ROOT[] = {{D3D_ROOT_CBV, 0}, {D3D_ROOT_TABLE, 0}};
// The effect routines' (no table): the particles' simulation (b0, u0 the
// pool, t0 the spawn queue), their draw (b0, t0 the pool), the decals' (b0).
inline constexpr d3d_root_param D3D_PARTS_CS_ROOT[] = {{D3D_ROOT_CBV, 0}, {D3D_ROOT_UAV, 0}, {D3D_ROOT_SRV, 0}};
inline constexpr d3d_root_param D3D_PARTS_DRAW_ROOT[] = {{D3D_ROOT_CBV, 0}, {D3D_ROOT_SRV, 0}};
inline constexpr d3d_root_param D3D_DECAL_ROOT[] = {{D3D_ROOT_CBV, 0}};
constexpr int D3D_PARTS_CS_PARAMS = (int)(sizeof D3D_PARTS_CS_ROOT / sizeof D3D_PARTS_CS_ROOT[0]);
constexpr int D3D_PARTS_DRAW_PARAMS = (int)(sizeof D3D_PARTS_DRAW_ROOT / sizeof D3D_PARTS_DRAW_ROOT[0]);
constexpr int D3D_DECAL_PARAMS = (int)(sizeof D3D_DECAL_ROOT / sizeof D3D_DECAL_ROOT[0]);
constexpr int D3D_GFX_PARAMS = (int)(sizeof D3D_GFX_ROOT / sizeof D3D_GFX_ROOT[0]);
constexpr int D3D_CS_PARAMS = (int)(sizeof D3D_CS_ROOT / sizeof D3D_CS_ROOT[0]);
constexpr int D3D_PRESENT_PARAMS = (int)(sizeof D3D_PRESENT_ROOT / sizeof D3D_PRESENT_ROOT[0]);

// The index of the parameter of that kind and register, or -1.
constexpr int d3d_root_index(const d3d_root_param* p, int n, d3d_root_kind kind, int reg) {
    for (int i = 0; i < n; i++)
        if (p[i].kind == kind && (kind == D3D_ROOT_TABLE || p[i].reg == reg)) return i;
    return -1;
}
// The parameter of the graphics and the compute root signature that holds
// a root view or constant buffer: its index (the signatures hold each).
constexpr int d3d_gfx_param(d3d_root_kind kind, int reg) {
    return d3d_root_index(D3D_GFX_ROOT, D3D_GFX_PARAMS, kind, reg);
}
constexpr int d3d_cs_param(d3d_root_kind kind, int reg) {
    return d3d_root_index(D3D_CS_ROOT, D3D_CS_PARAMS, kind, reg);
}
static_assert(d3d_gfx_param(D3D_ROOT_CBV, 0) == 0 && d3d_gfx_param(D3D_ROOT_TABLE, 0) == 1 &&
                  d3d_cs_param(D3D_ROOT_CBV, 0) == 0 && d3d_cs_param(D3D_ROOT_TABLE, 0) == 1 &&
                  d3d_root_index(D3D_PRESENT_ROOT, D3D_PRESENT_PARAMS, D3D_ROOT_CBV, 0) == 0 &&
                  d3d_root_index(D3D_PRESENT_ROOT, D3D_PRESENT_PARAMS, D3D_ROOT_TABLE, 0) == 1,
              "every signature starts with b0 and its table");
// Whether a root signature with that table gives a program's register
// ('b', 't' or 'u' and its number).
bool d3d_root_gives(const d3d_root_param* p, int n, const d3d_srv_range* table, int ranges, char kind, int reg);

// The present set of a frame. dlss: DLSS (or ray reconstruction) is active;
// rr_tried / rr_ok: ray reconstruction was evaluated and succeeded; dlss_ok:
// DLSS's own evaluation succeeded (when ray reconstruction failed or was not
// tried); d5: DLSS 5 is made and on; d5_ok its evaluation succeeded.
int d3d_present_set(bool dlss, bool rr_tried, bool rr_ok, bool dlss_ok, bool d5, bool d5_ok);

// The DLSS 5 subrectangle in output pixels from the view rectangle (x0, y0,
// x1, y1 in fractions): x, y, width, height.
void d3d_d5_subrect(const float vr[4], int out_w, int out_h, int rect[4]);

// The frame's upscaling step with DLSS active, one call a piece of work on
// the recorded list (the frame gives its NGX layer and resource states).
struct d3d_upscale_ops {
    void* ctx;
    void (*upscaled_to_unordered)(void* ctx, bool unordered);  // the upscaled picture's state, there and back
    uint8_t (*rr_evaluate)(void* ctx);    // ray reconstruction into the upscaled picture; 1 success
    uint8_t (*dlss_evaluate)(void* ctx);  // DLSS into the upscaled picture; 1 success
    uint8_t (*d5_evaluate)(void* ctx);    // DLSS 5 into the neural picture (its states too); 1 success
    void (*rebind)(void* ctx);            // the frame's heap, graphics root signature and b0 again
};
struct d3d_upscale_result {
    bool rr_ok, dlss_ok, d5_ok;
};
// In order: the upscaled picture to unordered access; ray reconstruction
// when active (`rr_active`), DLSS when it was not or failed; the picture
// back; DLSS 5 when made and on (`d5`) and the picture was upscaled; then,
// since NGX's evaluations may leave heaps and root signatures of their own
// bound, the frame's bindings again for the passes after. The results into
// *out (may be null); the present set.
int d3d_upscale_steps(const d3d_upscale_ops& ops, bool rr_active, bool d5, d3d_upscale_result* out);

// ---- ray tracing ---------------------------------------------------------------------

constexpr size_t D3D_INSTANCE_BYTES = 64;        // one top-level instance record
constexpr size_t D3D_LEVEL_INSTANCE_BYTES = 64;  // the level's top level: the level alone
constexpr size_t D3D_SPRITE_INSTANCE_BYTES = 128;  // the cards' top level: the level and the cards
constexpr size_t D3D_ACCEL_ALIGN = 256;          // structures and scratch start at this alignment
constexpr uint64_t D3D_ACCEL_MAX_BYTES = 1ull << 32;  // a driver's size past this is not believed
constexpr int D3D_PROBE_GROUPS = 384;            // the probe pass's thread groups
// Instance masks the shadow rays choose by: the level, the cards.
constexpr uint8_t D3D_MASK_ALL = 0xFF, D3D_MASK_LEVEL = 0x01, D3D_MASK_CARDS = 0x02;

// One top-level instance record at `out` (64 bytes, the device's layout):
// the identity transform (3 x 4 floats, row by row), the instance id (low
// 24 bits) with the mask (high 8), no hit-group offset, no flags, and the
// bottom-level structure's GPU address.
void d3d_put_instance(uint8_t* out, uint64_t bottom, uint32_t id, uint8_t mask);
// The cards' top level's two records: the level (id 0, level mask) and
// the cards (id 1, card mask).
void d3d_sprite_instances(uint8_t* out, uint64_t level_bottom, uint64_t card_bottom);

// The buffers of a bottom and a top level from the device's prebuild
// answers: each result rounded up to D3D_ACCEL_ALIGN, one scratch buffer of
// the larger scratch size, rounded. False when a result size is 0 or any
// size is past D3D_ACCEL_MAX_BYTES.
struct d3d_accel_sizes {
    uint64_t bottom, top, scratch;
};
bool d3d_accel_sizes_for(uint64_t bottom_result, uint64_t bottom_scratch, uint64_t top_result,
                         uint64_t top_scratch, d3d_accel_sizes* out);

// The pipeline of the scene draw.
enum d3d_scene_pipe : int {
    D3D_PIPE_PLAIN,   // the plain scene, held in reserve while ray tracing is usable
    D3D_PIPE_SCENE,   // the scene pipeline in place (the ray-traced one when usable)
    D3D_PIPE_GUIDES,  // the scene with ray reconstruction's guides
};
// What a frame's ray-tracing step does.
struct d3d_rt_inputs {
    bool usable;          // ray tracing usable
    bool switched_off;    // render_set_raytracing(0)
    bool level_as;        // the level's structures exist
    bool card_as;         // the cards' structures exist
    bool object_shadows;  // render_set_object_shadows
    bool cards_env_off;   // QZVIEW_CARDSHADOW is "0"
    bool rr_active;       // ray reconstruction in use this frame
    bool plain_held;      // a plain scene pipeline is held in reserve
    int card_verts;       // this frame's card vertices
};
struct d3d_rt_frame {
    bool rt;           // the ray-tracing work runs
    bool build_cards;  // the cards' structures are built
    int card_tris;     // whole card triangles in them
    int instances;     // records of the cards' top level (2, or 1 without card triangles)
    bool with_cards;   // the rays see the cards (the cards' top level), else the level's
    int probe_write;   // the probe buffer written (frame & 1); the other is read
    d3d_scene_pipe pipe;
};
d3d_rt_frame d3d_rt_plan(const d3d_rt_inputs& in, uint32_t frame);

// ---- status texts ---------------------------------------------------------------------

struct d3d_dlss_flags {
    uint8_t made, on, d5_made, d5_on;
};
// The DLSS text.
const char* d3d_dlss_text(const d3d_dlss_flags& f);
// "on", "ready (off)" or "unavailable".
const char* d3d_d5_word(const d3d_dlss_flags& f);
// The ray-tracing text of the status line.
const char* d3d_rt_text(bool usable, bool switched_off);
// The status line into out (at most cap - 1 characters, always ended).
void d3d_status_line(char* out, size_t cap, const char* gpu, int out_w, int out_h, const char* rt_text,
                     const d3d_dlss_flags& f, int quality, int render_w, int render_h);
// Whether DLSS 5 is tried on a card of this name (not on "RTX 20", "GTX"
// or "Quadro RTX" cards).
bool d3d_d5_card_ok(const char* gpu);

// ---- the DLSS quality change ------------------------------------------------------------

// What the quality change needs from the device: make the DLSS feature for
// a quality and render size (1 made). The Direct3D code waits for the GPU,
// releases the features before and submits after each call.
struct d3d_quality_state {
    int quality;            // 0..4
    int render_w, render_h;
    uint8_t made, on;
    int made_count;         // how often a feature was made (g_dlss_made)
};
// The change to quality q (clamped 0..4): 0 when DLSS was not made; 1 at
// once when q is the current one; else create(q); on failure the old
// quality and size are made again, and when that fails too DLSS is off and
// unmade. Returns the first creation's result; *logged gets the fallback
// line's need (1 when the new quality failed).
uint8_t d3d_quality_change(d3d_quality_state* s, int q, int out_w, int out_h,
                           uint8_t (*create)(void* ctx, int q, int rw, int rh), void* ctx, bool* fell_back);

// ---- lights -------------------------------------------------------------------------

// The tile grid (MAP_TILES x TILE_LIGHTS entries) into the GPU's form: an
// index i of a light that exists (0 <= i < count) becomes i + 1, anything
// else -1. A null grid writes every entry -1. Returns the entries dropped
// (indices that name no light).
int d3d_pack_tiles(int32_t* out, const int32_t* tiles, int count);

// Moves light i (only 0 <= i < count) in the kept copy and its GPU slot
// i + 1. False when i names no light.
bool d3d_move_light(light_rec* copy, GLight* gl, int count, int i, const float pos[3]);

// ---- atlas rows -----------------------------------------------------------------------

struct d3d_atlas_rows {
    int flip;     // the upload buffer written last (0 or 1)
    int pending;  // the buffer the next frame copies, -1 none
    int rows;     // its rows
};
// Which upload buffer takes n rows (-1: n outside 1..1024 or no atlas,
// nothing changes). The caller fills that buffer and calls
// d3d_atlas_commit with the same n.
int d3d_atlas_take(const d3d_atlas_rows* s, int n, bool have_atlas);
void d3d_atlas_commit(d3d_atlas_rows* s, int buffer, int n);

// ---- high-resolution texture -------------------------------------------------------------

struct d3d_hires_size {
    int w, h;        // texture size; 1 x 1 for the white stand-in
    bool white;      // the 1 x 1 white texture replaces the argument
    int scale, maps, with_colour;  // kept for the constants (0 for the stand-in)
};
// The texture render_set_hires makes: (size << maps) x size. A null
// picture or a size or scale not above 0 is the white stand-in. False (and
// nothing made) when maps is not 0 or 1, or a side is past the device's
// largest texture.
bool d3d_hires_size_for(const uint8_t* pixels, int size, int scale, int maps, int with_colour, d3d_hires_size* out);

// ---- HDR switch ---------------------------------------------------------------------------

// The swap chain's format change. resize(ctx, fp16) changes the buffers'
// format (1 done). Wanted on: FP16 tried first; when it fails, *fp16_failed
// is set and RGBA8 is taken with HDR off. Returns the new HDR-on (0 or 1),
// or -1 when not even RGBA8 could be had (the chain keeps what it had).
int d3d_hdr_switch(bool wanted, uint8_t (*resize)(void* ctx, bool fp16), void* ctx, bool* fp16_failed);

// ---- wide text ---------------------------------------------------------------------------

// An adapter's description (UTF-16 code units, ended by 0 or n) as UTF-8
// into out (cap bytes with its end), cut only between characters; an
// empty or null name gives "?".
void d3d_gpu_name(char* out, size_t cap, const uint16_t* name, size_t n);
// "<dir>\nvngx_dlssnr.dll" into out (cap wide characters with the end).
// False and an empty out when dir is null or empty or the path would not fit.
bool d3d_model_path(wchar_t* out, size_t cap, const wchar_t* dir);

// ---- environment variables ----------------------------------------------------------------

// Set and not empty: the number (strtof / strtol) when it parses in full
// and is finite, else `fallback`.
float d3d_env_float(const char* text, float fallback);
int d3d_env_int(const char* text, int fallback);
// QZVIEW_JITTER_HOLD: set, not empty and not beginning with "0".
bool d3d_env_jitter_hold(const char* text);
// QZVIEW_CARDSHADOW: cards keep out of the shadows when it is "0".
bool d3d_env_card_shadows_off(const char* text);
