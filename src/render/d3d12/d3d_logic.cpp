// d3d_logic: the Direct3D 12 back-end's rules without a device (see the header).
#include "d3d_logic.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "layout.h"
#include "lights.h"

// The tile-light buffer is filled entry by entry by d3d_pack_tiles over MAP_TILES x TILE_LIGHTS
// int32 entries, so the fixed byte size in the header must match that product or the packing would
// write past the mapped buffer.
static_assert(D3D_TILE_LIGHT_BYTES == (size_t)MAP_TILES * TILE_LIGHTS * sizeof(int32_t),
              "tile-light buffer holds the whole grid");
// render_set_sprites copies up to RENDER_MAX_SPRITE_VERTS x VTX_STRIDE bytes into the sprite
// buffer, whose size is written with 76 bytes a vertex.
static_assert(D3D_SPRITE_BYTES == (size_t)RENDER_MAX_SPRITE_VERTS * VTX_STRIDE, "sprite buffer holds every card vertex");
// Slot 0 holds the torch and light i sits at slot i + 1, as d3d_move_light and d3d_pack_tiles both
// assume.
static_assert(D3D_LIGHT_SLOTS == MAX_LIGHTS + 1, "light buffer: the torch and every light");

// ---- root signatures -----------------------------------------------------------------

bool d3d_root_gives(const d3d_root_param* p, int n, const d3d_srv_range* table, int ranges, char kind, int reg) {
    // Any letter other than 'b', 't' or 'u' maps to the table kind, which the next line refuses.
    const d3d_root_kind k = kind == 'b' ? D3D_ROOT_CBV : kind == 't' ? D3D_ROOT_SRV : kind == 'u' ? D3D_ROOT_UAV
                                                                                                   : D3D_ROOT_TABLE;
    if (k == D3D_ROOT_TABLE) return false;
    if (d3d_root_index(p, n, k, reg) >= 0) return true;
    // Only shader-resource registers can also come through the table: the signature needs a table
    // and the table a range covering reg. For example, t11 in D3D_SCENE_TABLE matches {11, 1, 13}
    // and reads slot 13.
    return k == D3D_ROOT_SRV && d3d_root_index(p, n, D3D_ROOT_TABLE, 0) >= 0 &&
           d3d_table_slot(table, ranges, 0, reg) >= 0;
}

// ---- present sets ------------------------------------------------------------------

int d3d_present_set(bool dlss, bool rr_tried, bool rr_ok, bool dlss_ok, bool d5, bool d5_ok) {
    if (!dlss) return D3D_SLOT_SET_SCENE;
    bool upscaled = (rr_tried && rr_ok) || dlss_ok;
    // Without an upscaled picture the neural set is never chosen, even when d5 and d5_ok are true.
    if (!upscaled) return D3D_SLOT_SET_SCENE;  // DLSS failed: the scene colour, and DLSS 5 is skipped
    if (d5 && d5_ok) return D3D_SLOT_SET_NEURAL;
    return D3D_SLOT_SET_UPSCALED;
}

int d3d_upscale_steps(const d3d_upscale_ops& ops, bool rr_active, bool d5, d3d_upscale_result* out) {
    d3d_upscale_result r{false, false, false};
    // The evaluations write the upscaled picture, so it enters unordered access before them and
    // leaves it before DLSS 5 reads it.
    ops.upscaled_to_unordered(ops.ctx, true);
    if (rr_active) r.rr_ok = ops.rr_evaluate(ops.ctx) != 0;
    // rr_ok stays false when ray reconstruction is inactive, so DLSS's own evaluation runs both
    // when it is not used and when it failed.
    if (!r.rr_ok) r.dlss_ok = ops.dlss_evaluate(ops.ctx) != 0;
    ops.upscaled_to_unordered(ops.ctx, false);
    if (d5 && (r.rr_ok || r.dlss_ok)) r.d5_ok = ops.d5_evaluate(ops.ctx) != 0;
    // Rebinding runs whatever the evaluations returned, so the later passes always get the frame's
    // heap and root signature back.
    ops.rebind(ops.ctx);
    if (out) *out = r;
    return d3d_present_set(true, rr_active, r.rr_ok, r.dlss_ok, d5, r.d5_ok);
}

void d3d_d5_subrect(const float vr[4], int out_w, int out_h, int rect[4]) {
    // Rounding to nearest by adding 0.5 and truncating. For vr = {0.25, 0, 0.75, 1} and out_w
    // 1920: x = 480, width = 1440 - 480 = 960.
    int x = (int)(vr[0] * (float)out_w + 0.5f);
    int y = (int)(vr[1] * (float)out_h + 0.5f);
    rect[0] = x;
    rect[1] = y;
    // Width is the rounded far edge minus the rounded start, so two rectangles that share an edge
    // also share its pixel column.
    rect[2] = (int)((float)out_w * vr[2] + 0.5f) - x;
    rect[3] = (int)((float)out_h * vr[3] + 0.5f) - y;
}

// ---- ray tracing -------------------------------------------------------------------

static void put_u32(uint8_t* at, uint32_t v) {
    // Little-endian bytes whatever the host order.
    for (int i = 0; i < 4; i++) at[i] = (uint8_t)(v >> (8 * i));
}

void d3d_put_instance(uint8_t* out, uint64_t bottom, uint32_t id, uint8_t mask) {
    memset(out, 0, D3D_INSTANCE_BYTES);
    const float one = 1.0f;
    // Float r of row r sits at index r*4 + r, byte offsets 0, 20 and 40; the other nine floats
    // stay zero from the memset.
    for (int row = 0; row < 3; row++) memcpy(out + (row * 4 + row) * 4, &one, 4);
    // The id keeps its low 24 bits; id 1 with mask 0x02 gives 0x02000001.
    put_u32(out + 48, (id & 0xFFFFFFu) | ((uint32_t)mask << 24));
    put_u32(out + 52, 0);  // hit-group offset 0, flags none
    put_u32(out + 56, (uint32_t)bottom);
    put_u32(out + 60, (uint32_t)(bottom >> 32));
}

void d3d_sprite_instances(uint8_t* out, uint64_t level_bottom, uint64_t card_bottom) {
    d3d_put_instance(out, level_bottom, 0, D3D_MASK_LEVEL);
    d3d_put_instance(out + D3D_INSTANCE_BYTES, card_bottom, 1, D3D_MASK_CARDS);
}

// D3D_ACCEL_ALIGN is a power of two, so the mask rounds up: 300 gives 512, 256 stays 256.
static uint64_t accel_round(uint64_t n) { return (n + D3D_ACCEL_ALIGN - 1) & ~(uint64_t)(D3D_ACCEL_ALIGN - 1); }

bool d3d_accel_sizes_for(uint64_t bottom_result, uint64_t bottom_scratch, uint64_t top_result,
                         uint64_t top_scratch, d3d_accel_sizes* out) {
    *out = d3d_accel_sizes{0, 0, 0};
    if (!bottom_result || !top_result) return false;
    const uint64_t sizes[4] = {bottom_result, bottom_scratch, top_result, top_scratch};
    for (uint64_t v : sizes)
        if (v > D3D_ACCEL_MAX_BYTES) return false;
    // One scratch buffer serves both builds, so it takes the larger of the two sizes.
    uint64_t scratch = bottom_scratch > top_scratch ? bottom_scratch : top_scratch;
    *out = d3d_accel_sizes{accel_round(bottom_result), accel_round(top_result),
                           accel_round(scratch ? scratch : 1)};
    return true;
}

d3d_rt_frame d3d_rt_plan(const d3d_rt_inputs& in, uint32_t frame) {
    d3d_rt_frame f{};
    f.rt = in.usable && in.level_as && !in.switched_off;
    // Even frames write probe buffer 0 and read 1; odd frames the reverse.
    f.probe_write = (int)(frame & 1u);
    if (f.rt && in.card_as) {
        int verts = in.card_verts < 0 ? 0 : in.card_verts > RENDER_MAX_SPRITE_VERTS ? RENDER_MAX_SPRITE_VERTS
                                                                                     : in.card_verts;
        f.build_cards = true;
        // Only whole triangles count: 7 vertices give 2, and 2 give 0, leaving one instance.
        f.card_tris = verts / 3;
        f.instances = f.card_tris > 0 ? 2 : 1;
        f.with_cards = in.object_shadows && !in.cards_env_off;
    }
    // Ray reconstruction's guides win; the plain pipeline is taken only when ray tracing does not
    // run and a plain one is held.
    f.pipe = in.rr_active ? D3D_PIPE_GUIDES : (f.rt || !in.plain_held) ? D3D_PIPE_SCENE : D3D_PIPE_PLAIN;
    return f;
}

// ---- status texts ------------------------------------------------------------------

const char* d3d_dlss_text(const d3d_dlss_flags& f) {
    if (!f.made) return "DLSS unavailable";
    if (!f.on) return "DLSS off";
    if (!f.d5_made) return "DLSS on (no DLSS 5 on this card)";
    return f.d5_on ? "DLSS 5 on" : "DLSS on (DLSS 5 off)";
}

const char* d3d_d5_word(const d3d_dlss_flags& f) {
    if (!f.d5_made) return "unavailable";
    return f.d5_on ? "on" : "ready (off)";
}

const char* d3d_rt_text(bool usable, bool switched_off) {
    return usable && !switched_off ? "ray tracing (DXR) with bounced light" : "shadows through the tile grid";
}

void d3d_status_line(char* out, size_t cap, const char* gpu, int out_w, int out_h, const char* rt_text,
                     const d3d_dlss_flags& f, int quality, int render_w, int render_h) {
    if (!out || cap == 0) return;
    // The quality indexes DLSS_QN, so it is clamped to 0..DLSS_QUALITIES - 1.
    int q = quality < 0 ? 0 : quality >= DLSS_QUALITIES ? DLSS_QUALITIES - 1 : quality;
    if (f.made)
        snprintf(out, cap, "%s, output %dx%d, %s, DLSS %s (render %dx%d), DLSS 5 %s", gpu, out_w, out_h, rt_text,
                 DLSS_QN[q], render_w, render_h, d3d_d5_word(f));
    else
        snprintf(out, cap, "%s, %dx%d, %s, %s", gpu, out_w, out_h, rt_text, d3d_dlss_text(f));
}

bool d3d_d5_card_ok(const char* gpu) {
    if (!gpu) return true;
    // Substring matches, case as written; a null name does not block the attempt.
    return !strstr(gpu, "RTX 20") && !strstr(gpu, "GTX") && !strstr(gpu, "Quadro RTX");
}

// ---- DLSS quality ------------------------------------------------------------------

uint8_t d3d_quality_change(d3d_quality_state* s, int q, int out_w, int out_h,
                           uint8_t (*create)(void* ctx, int q, int rw, int rh), void* ctx, bool* fell_back) {
    if (fell_back) *fell_back = false;
    if (!s->made) return 0;
    q = q < 0 ? 0 : q >= DLSS_QUALITIES ? DLSS_QUALITIES - 1 : q;
    // An unchanged quality calls no create and leaves made_count as it was.
    if (q == s->quality) return 1;
    const int old_q = s->quality, old_w = s->render_w, old_h = s->render_h;
    s->quality = q;
    // The render size for the new quality is worked out before create, so create and the kept
    // state agree.
    render_size_for_output(q, out_w, out_h, &s->render_w, &s->render_h);
    uint8_t ok = create(ctx, q, s->render_w, s->render_h) ? 1 : 0;
    if (!ok) {
        s->quality = old_q;
        s->render_w = old_w;
        s->render_h = old_h;
        // The old quality is made again; when that fails too, DLSS is marked unmade and off, and
        // later calls return 0 at once.
        if (!create(ctx, old_q, old_w, old_h)) {
            s->made = 0;
            s->on = 0;
        }
        if (fell_back) *fell_back = true;
    }
    // Counted once for each change that reaches create, whether or not the fallback ran.
    s->made_count++;
    return ok;
}

// ---- lights ------------------------------------------------------------------------


int d3d_pack_tiles(int32_t* out, const int32_t* tiles, int count) {
    const int entries = MAP_TILES * TILE_LIGHTS;
    int dropped = 0;
    // With count 3: entry 2 becomes 3, entry 5 becomes -1 and counts as dropped, and -1 stays -1
    // uncounted. With a null grid every entry is -1 and none is dropped.
    for (int i = 0; i < entries; i++) {
        int32_t v = tiles ? tiles[i] : -1;
        if (v >= 0 && v < count) {
            out[i] = v + 1;
        } else {
            if (v != -1 && tiles) dropped++;
            out[i] = -1;
        }
    }
    return dropped;
}

bool d3d_move_light(light_rec* copy, GLight* gl, int count, int i, const float pos[3]) {
    if (!pos || i < 0 || i >= count) return false;
    copy[i].x = pos[0];
    copy[i].y = pos[1];
    copy[i].z = pos[2];
    // The GPU record is one slot on, past the torch in slot 0.
    gl[i + 1].pr[0] = pos[0];
    gl[i + 1].pr[1] = pos[1];
    gl[i + 1].pr[2] = pos[2];
    return true;
}

// ---- atlas rows --------------------------------------------------------------------

int d3d_atlas_take(const d3d_atlas_rows* s, int n, bool have_atlas) {
    if (n < 1 || n > RENDER_MAX_ATLAS_ROWS || !have_atlas) return -1;
    // The buffer not written last, so the one a pending copy may still read is left alone: flip 0
    // gives 1.
    return s->flip ^ 1;
}

void d3d_atlas_commit(d3d_atlas_rows* s, int buffer, int n) {
    s->flip = buffer;
    s->pending = buffer;
    s->rows = n;
}

// ---- high-resolution texture -------------------------------------------------------

bool d3d_hires_size_for(const uint8_t* pixels, int size, int scale, int maps, int with_colour, d3d_hires_size* out) {
    // Any null picture or size or scale at 0 or below gives the 1 x 1 white texture rather than a
    // refusal.
    if (!pixels || size <= 0 || scale <= 0) {
        *out = d3d_hires_size{1, 1, true, 0, 0, 0};
        return true;
    }
    if (maps < 0 || maps > 1) return false;  // the relief half is the only thing beside the colour
    // The width is size << maps: with maps 1, size can reach 8192 for a 16384-texel width.
    if (size > (D3D_TEX_MAX_SIDE >> maps)) return false;
    *out = d3d_hires_size{size << maps, size, false, scale, maps, with_colour ? 1 : 0};
    return true;
}

// ---- HDR switch --------------------------------------------------------------------

int d3d_hdr_switch(bool wanted, uint8_t (*resize)(void* ctx, bool fp16), void* ctx, bool* fp16_failed) {
    if (fp16_failed) *fp16_failed = false;
    if (wanted) {
        if (resize(ctx, true)) return 1;
        if (fp16_failed) *fp16_failed = true;
    }
    // After an FP16 failure or with HDR not wanted, RGBA8 is tried; 0 means HDR off, -1 that even
    // RGBA8 failed.
    return resize(ctx, false) ? 0 : -1;
}

// ---- wide text ---------------------------------------------------------------------

void d3d_gpu_name(char* out, size_t cap, const uint16_t* name, size_t n) {
    if (!out || cap == 0) return;
    size_t o = 0;
    for (size_t i = 0; name && i < n && name[i]; i++) {
        uint32_t c = name[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        char b[4];
        size_t k;
        if (c < 0x80) {
            b[0] = (char)c;
            k = 1;
        } else if (c < 0x800) {
            b[0] = (char)(0xC0 | (c >> 6));
            b[1] = (char)(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = (char)(0xE0 | (c >> 12));
            b[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            b[2] = (char)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = (char)(0xF0 | (c >> 18));
            b[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            b[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            b[3] = (char)(0x80 | (c & 0x3F));
            k = 4;
        }
        // The >= keeps one byte for the end, and a character that does not fit whole stops the
        // copy.
        if (o + k >= cap) break;  // whole characters only
        memcpy(out + o, b, k);
        o += k;
    }
    // An empty result reads "?" when there is room for it and its end; with cap 1 the text stays
    // empty.
    if (o == 0 && cap >= 2) {
        out[0] = '?';
        o = 1;
    }
    out[o < cap ? o : cap - 1] = 0;
}

bool d3d_model_path(wchar_t* out, size_t cap, const wchar_t* dir) {
    static const wchar_t NAME[] = L"\\nvngx_dlssnr.dll";
    if (!out || cap == 0) return false;
    out[0] = 0;
    if (!dir || !dir[0]) return false;
    // n counts NAME without its end; NAME brings its own backslash, so dir is joined as given.
    size_t d = wcslen(dir), n = sizeof NAME / sizeof NAME[0] - 1;
    if (d + n + 1 > cap) return false;
    wmemcpy(out, dir, d);
    wmemcpy(out + d, NAME, n + 1);
    return true;
}

// ---- environment variables ---------------------------------------------------------

float d3d_env_float(const char* text, float fallback) {
    if (!text || !text[0]) return fallback;
    char* end = nullptr;
    float v = strtof(text, &end);
    // The whole text must parse and be finite: "1.5x" and "inf" both give the fallback.
    if (end == text || *end || !std::isfinite(v)) return fallback;
    return v;
}

int d3d_env_int(const char* text, int fallback) {
    if (!text || !text[0]) return fallback;
    char* end = nullptr;
    // errno is cleared so that ERANGE can only come from this strtoll.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Values outside 32-bit int give the fallback, such as "3000000000".
    if (end == text || *end || errno == ERANGE || v < -2147483647LL - 1 || v > 2147483647LL) return fallback;
    return (int)v;
}

// "1" and "yes" hold; "0", "00" and "" do not.
bool d3d_env_jitter_hold(const char* text) { return text && text[0] && text[0] != '0'; }

// Only the exact text "0" turns card shadows off; "00" or " 0" do not.
bool d3d_env_card_shadows_off(const char* text) { return text && strcmp(text, "0") == 0; }
