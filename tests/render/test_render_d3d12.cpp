// The Direct3D 12 back-end's rules that need no device (d3d_logic), run
// natively: status texts, the DLSS quality change and its fallbacks, light
// and tile-light packing, atlas rows, the high-resolution texture's
// arguments, card positions for the shadow rays, the descriptor tables
// against the heap, the ray-tracing instance records, structure sizes and
// the frame's ray-tracing plan, present sets, the DLSS 5 subrectangle, the
// HDR switch with its FP16 fallback, the constant buffer's layout, wide
// text and the environment variables' rules. The particle and decal
// bookkeeping is render_fx's (test_render_fx).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstddef>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "d3d_logic.h"
#include "layout.h"
#include "lights.h"
#include "render_fx.h"

namespace {

// Each row feeds one set of DLSS flags through both d3d_dlss_text and d3d_status_line. The rows
// show that while the first flag is zero the line reads "DLSS unavailable" whatever the others
// hold. Once it is set, the line says "output", names the quality and the 213x133 render size, and
// adds a DLSS 5 clause. The qualities seen are 0 "performance", 2 "quality", 3 "DLAA" and 9 "ultra
// performance".
TEST(D3dStatus, DlssTextAndStatusLine) {
    struct row {
        d3d_dlss_flags f;
        const char* gpu;
        // rt and rt_off go through d3d_rt_text. The third row shows that rt with rt_off set reads
        // as the tile-grid shadows, not as ray tracing.
        bool rt, rt_off;
        int quality;
        const char* text;
        const char* status;
    } rows[] = {
        {{0, 0, 0, 0}, "GPU A", false, false, 0, "DLSS unavailable",
         "GPU A, 320x200, shadows through the tile grid, DLSS unavailable"},
        {{0, 1, 1, 1}, "GPU A", true, false, 2, "DLSS unavailable",
         "GPU A, 320x200, ray tracing (DXR) with bounced light, DLSS unavailable"},
        {{0, 0, 0, 0}, "GPU A", true, true, 2, "DLSS unavailable",
         "GPU A, 320x200, shadows through the tile grid, DLSS unavailable"},
        {{1, 0, 0, 0}, "GPU B", false, false, 2, "DLSS off",
         "GPU B, output 320x200, shadows through the tile grid, DLSS quality (render 213x133), DLSS 5 unavailable"},
        {{1, 1, 0, 0}, "GTX 9", false, false, 0, "DLSS on (no DLSS 5 on this card)",
         "GTX 9, output 320x200, shadows through the tile grid, DLSS performance (render 213x133), DLSS 5 unavailable"},
        {{1, 1, 1, 0}, "GPU C", true, false, 3, "DLSS on (DLSS 5 off)",
         "GPU C, output 320x200, ray tracing (DXR) with bounced light, DLSS DLAA (render 213x133), DLSS 5 ready (off)"},
        {{1, 1, 1, 1}, "GPU C", true, false, 9, "DLSS 5 on",
         "GPU C, output 320x200, ray tracing (DXR) with bounced light, DLSS ultra performance (render 213x133), "
         "DLSS 5 on"},
    };
    for (const row& r : rows) {
        EXPECT_STREQ(d3d_dlss_text(r.f), r.text);
        // The buffer is the size the status code itself declares, so every expected line here must
        // fit in D3D_STATUS_CHARS.
        char line[D3D_STATUS_CHARS];
        // Output and render sizes are passed in separately, so the status text reports them as
        // given and does not work one out from the other.
        d3d_status_line(line, sizeof line, r.gpu, 320, 200, d3d_rt_text(r.rt, r.rt_off), r.f, r.quality, 213, 133);
        EXPECT_STREQ(line, r.status);
    }
    // A name as long as the buffer is cut, never overrun.
    std::string huge(1000, 'x');
    // The 40-byte buffer is filled with '#' first, so the strlen below measures only what the call
    // wrote. A length of 39 means the 1000-character name filled the buffer less the one byte kept
    // for the terminator.
    char small[40];
    memset(small, '#', sizeof small);
    d3d_status_line(small, sizeof small, huge.c_str(), 1, 1, "t", {0, 0, 0, 0}, 0, 1, 1);
    EXPECT_EQ(strlen(small), sizeof small - 1);
}

// Names carrying the older series (RTX 2080, GTX 470, a Quadro RTX 6000) are refused. RTX 4090,
// RTX A6000 and an unrecognised "?" are accepted, so an unknown name does not block DLSS 5.
TEST(D3dStatus, DlssFiveIsNotTriedOnOlderCards) {
    struct row {
        const char* gpu;
        bool ok;
    } rows[] = {{"NVIDIA GeForce RTX 2080", false}, {"NVIDIA GeForce GTX 470", false},
                {"Quadro RTX 6000", false},         {"NVIDIA GeForce RTX 4090", true},
                {"NVIDIA RTX A6000", true},         {"?", true}};
    for (const row& r : rows) EXPECT_EQ(d3d_d5_card_ok(r.gpu), r.ok) << r.gpu;
}

// A feature maker that succeeds for the qualities in `ok` and records its calls.
struct fake_dlss {
    // The qualities for which create reports success.
    std::vector<int> ok;
    // Every quality create was asked for, in order, so a test can check the order of fallback
    // attempts.
    std::vector<int> calls;
    // Stands in for the feature-making callback. ctx is the fake itself, and the two size
    // arguments are ignored. It returns 1 only when q is listed in ok.
    static uint8_t create(void* ctx, int q, int, int) {
        auto* f = (fake_dlss*)ctx;
        f->calls.push_back(q);
        for (int k : f->ok)
            if (k == q) return 1;
        return 0;
    }
};

// Each row starts from one quality and asks for another. "not made" makes no call and keeps
// quality 2. "same quality" succeeds with no call. "clamped" asks for 9, gets 4, and the call
// shows 4. "falls back" fails at 0 and then remakes the old 2, so it reports 0 and sets fell_back.
// "both fail" tries 3 and then 2 and ends with the feature neither made nor on. made_count rises
// by one for each change that reaches the maker, however many attempts it takes.
TEST(D3dQuality, ChangeAndItsFallbacks) {
    struct row {
        const char* what;
        uint8_t made;
        int from, to;
        std::vector<int> ok;
        uint8_t result;
        int quality;
        uint8_t made_after, on_after;
        bool fell_back;
        std::vector<int> calls;
        int made_count;
    } rows[] = {
        {"not made", 0, 2, 0, {0, 1, 2, 3, 4}, 0, 2, 0, 1, false, {}, 5},
        {"same quality", 1, 2, 2, {}, 1, 2, 1, 1, false, {}, 5},
        {"made", 1, 2, 0, {0}, 1, 0, 1, 1, false, {0}, 6},
        {"clamped", 1, 2, 9, {4}, 1, 4, 1, 1, false, {4}, 6},
        {"falls back", 1, 2, 0, {2}, 0, 2, 1, 1, true, {0, 2}, 6},
        {"both fail", 1, 2, 3, {}, 0, 2, 0, 0, true, {3, 2}, 6},
    };
    for (const row& r : rows) {
        // The state holds the row's starting quality and made flag. Its render size is filled just
        // below for that quality, so the test can later see whether a change kept it.
        d3d_quality_state s{r.from, 0, 0, r.made, 1, 5};
        render_size_for_output(r.from, 1920, 1080, &s.render_w, &s.render_h);
        // Saved so that a change that neither succeeds nor falls back can be shown to leave the
        // render size untouched.
        const int old_w = s.render_w, old_h = s.render_h;
        fake_dlss f{r.ok, {}};
        bool fell_back = false;
        EXPECT_EQ(d3d_quality_change(&s, r.to, 1920, 1080, fake_dlss::create, &f, &fell_back), r.result) << r.what;
        EXPECT_EQ(s.quality, r.quality) << r.what;
        EXPECT_EQ(s.made, r.made_after) << r.what;
        EXPECT_EQ(s.on, r.on_after) << r.what;
        EXPECT_EQ(fell_back, r.fell_back) << r.what;
        EXPECT_EQ(f.calls, r.calls) << r.what;
        EXPECT_EQ(s.made_count, r.made_count) << r.what;
        int w = 0, h = 0;
        render_size_for_output(s.quality, 1920, 1080, &w, &h);
        // After a success or a fallback, the render size must match whatever quality s ended on.
        // In "falls back" that is the old quality 2 at 1920x1080, not the requested 0.
        if (r.result || r.fell_back) {
            EXPECT_EQ(s.render_w, w) << r.what;
            EXPECT_EQ(s.render_h, h) << r.what;
        } else {
            EXPECT_EQ(s.render_w, old_w) << r.what;
            EXPECT_EQ(s.render_h, old_h) << r.what;
        }
    }
}

// Builds a light at the given x, with a fixed y and z, colour (1, 0.5, 0.25), intensity 2, range
// 10 and the given kind. Only x and kind vary, so each packed slot can be traced back to its
// source light.
light_rec light(float x, int kind) {
    light_rec l{};
    l.x = x;
    l.y = 1.0f;
    l.z = 2.0f;
    l.r = 1.0f;
    l.g = 0.5f;
    l.b = 0.25f;
    l.intensity = 2.0f;
    l.range = 10.0f;
    l.kind = kind;
    return l;
}

// Slot 0 of the GPU buffer carries the count in info[3], and light i goes to slot i + 1. With 1500
// lights given, slot 1024 ends up holding light 1023 (x = 1023). The guard entry one past
// D3D_LIGHT_SLOTS must keep its 123. The packed range is 0.9 of the light's range, and the colour
// is multiplied by the intensity: 2 x (1, 0.5, 0.25) = (2, 1, 0.5). info[2] marks a flood light.
TEST(D3dLights, PackingCountRangeColourAndFloodLights) {
    std::vector<GLight> gl(D3D_LIGHT_SLOTS + 1);
    GLight guard{};
    guard.pr[0] = 123.0f;
    gl[D3D_LIGHT_SLOTS] = guard;  // one past the buffer: never written
    std::vector<light_rec> many(1500);
    for (int i = 0; i < 1500; i++) many[(size_t)i] = light(float(i), i == 1 ? LIGHT_FLOOD : LIGHT_PLAIN);
    struct row {
        const light_rec* list;
        int n, kept;
    } rows[] = {{many.data(), 1500, MAX_LIGHTS}, {many.data(), -3, 0}, {nullptr, 5, 0}, {many.data(), 2, 2}};
    for (const row& r : rows) {
        EXPECT_EQ(render_pack_lights(gl.data(), r.list, r.n), r.kept) << r.n;
        // The count word is written on every call, refused ones included, so the programs never
        // read a count left over from an earlier pack.
        EXPECT_EQ(gl[0].info[3], float(r.kept)) << "the count the programs stop at";
    }
    render_pack_lights(gl.data(), many.data(), 1500);
    EXPECT_EQ(gl[D3D_LIGHT_SLOTS].pr[0], 123.0f) << "lights past 1024 are not written";
    const GLight& a = gl[1];
    EXPECT_EQ(a.pr[0], 0.0f);
    EXPECT_FLOAT_EQ(a.pr[3], 9.0f) << "range x 0.9";
    EXPECT_FLOAT_EQ(a.col[0], 2.0f);
    EXPECT_FLOAT_EQ(a.col[1], 1.0f);
    EXPECT_FLOAT_EQ(a.col[2], 0.5f);
    EXPECT_EQ(a.col[3], 1.0f);
    EXPECT_EQ(a.info[2], 0.0f);
    EXPECT_EQ(gl[2].info[2], 1.0f) << "kind 3 is a flood light";
    EXPECT_EQ(gl[1024].pr[0], 1023.0f);
}

// Valid light indices 0..count-1 come out as index + 1, to match the GPU slot that light i
// occupies. -1 stays empty. Out-of-range values, whether 5, 1023, negative or at the int32 limits,
// become -1, and the call returns how many it dropped: five of the rows here. With no grid at all,
// every entry is written -1 and the call returns 0.
TEST(D3dLights, TileIndicesAreCheckedAgainstTheCount) {
    const int entries = MAP_TILES * TILE_LIGHTS;
    std::vector<int32_t> tiles((size_t)entries, -1), out((size_t)entries, 7);
    struct row {
        int32_t in, out;
        bool dropped;
    } rows[] = {{-1, -1, false}, {0, 1, false}, {4, 5, false}, {5, -1, true},
                {1023, -1, true}, {-7, -1, true}, {INT32_MAX, -1, true}, {INT32_MIN, -1, true}};
    // Rows are spaced eleven entries apart, so each lands on its own entry. The remaining entries
    // keep the -1 the grid was filled with.
    for (size_t i = 0; i < std::size(rows); i++) tiles[i * 11] = rows[i].in;
    EXPECT_EQ(d3d_pack_tiles(out.data(), tiles.data(), 5), 5) << "entries naming no light of five";
    for (size_t i = 0; i < std::size(rows); i++) EXPECT_EQ(out[i * 11], rows[i].out) << rows[i].in;
    // The last entry was never set and started as 7 in out, so reading -1 there shows the whole
    // output is rewritten, not just the entries that were set.
    EXPECT_EQ(out[(size_t)entries - 1], -1);
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(d3d_pack_tiles(out.data(), nullptr, 5), 0);
    for (int32_t v : out) ASSERT_EQ(v, -1) << "no grid: every tile empty";
}

// With a count of three, only indices 0..2 move. Index 3, -1, MAX_LIGHTS and INT32_MAX all return
// false, and so does a null position. A move updates both the CPU copy at i and the GPU record at
// slot i + 1, whose pr holds x, y, z.
TEST(D3dLights, MovingALightPastTheCountDoesNothing) {
    std::vector<GLight> gl(D3D_LIGHT_SLOTS);
    std::vector<light_rec> copy(MAX_LIGHTS);
    const float pos[3] = {5, 6, 7};
    struct row {
        int i;
        bool moved;
    } rows[] = {{0, true}, {2, true}, {3, false}, {-1, false}, {MAX_LIGHTS, false}, {INT32_MAX, false}};
    for (const row& r : rows) EXPECT_EQ(d3d_move_light(copy.data(), gl.data(), 3, r.i, pos), r.moved) << r.i;
    EXPECT_EQ(copy[2].x, 5.0f);
    EXPECT_EQ(gl[3].pr[2], 7.0f) << "GPU slot i + 1";
    EXPECT_EQ(gl[4].pr[0], 0.0f) << "light 3 of three is not there";
    EXPECT_EQ(copy[3].x, 0.0f);
    EXPECT_FALSE(d3d_move_light(copy.data(), gl.data(), 3, 0, nullptr));
}

// The state starts with nothing pending (-1). Row counts outside 1..1024 are refused, and so is
// any call whose flag says no atlas was uploaded. A valid take returns one of two buffers,
// switching between them on each call. After commit, pending and rows hold the last committed
// buffer and count. A third take hands back the first buffer again.
TEST(D3dAtlas, RowsOutsideTheRangeDoNothingAndTheLastCallWins) {
    d3d_atlas_rows s{0, -1, 0};
    EXPECT_EQ(d3d_atlas_take(&s, 0, true), -1);
    EXPECT_EQ(d3d_atlas_take(&s, 1025, true), -1);
    EXPECT_EQ(d3d_atlas_take(&s, -4, true), -1);
    EXPECT_EQ(d3d_atlas_take(&s, 10, false), -1) << "no atlas uploaded";
    EXPECT_EQ(s.pending, -1);
    int a = d3d_atlas_take(&s, 1, true);
    ASSERT_GE(a, 0);
    d3d_atlas_commit(&s, a, 1);
    int b = d3d_atlas_take(&s, 1024, true);
    EXPECT_NE(a, b) << "the second call writes the other buffer";
    d3d_atlas_commit(&s, b, 1024);
    EXPECT_EQ(s.pending, b);
    EXPECT_EQ(s.rows, 1024);
    EXPECT_EQ(d3d_atlas_take(&s, 3, true), a) << "and the third the first again";
}

// A null pixel pointer, a zero or negative size, or a zero scale yields a 1x1 white image whose
// scale, maps and with_colour are all zero. Otherwise the width is size shifted left by maps: 512
// gives 512 with maps 0 and 1024 with maps 1, and 8192 << 1 = 16384 is still accepted. The call
// refuses 8193 << 1 = 16386, 16385 on its own, and any maps value other than 0 or 1. with_colour
// is reduced to 0 or 1, so 7 becomes 1.
TEST(D3dHires, ArgumentsAndTheShiftCheck) {
    static const uint8_t px[4] = {};
    struct row {
        const uint8_t* pixels;
        int size, scale, maps, with_colour;
        bool ok;
        int w, h;
        bool white;
    } rows[] = {
        {nullptr, 0, 0, 0, 0, true, 1, 1, true},  {nullptr, 512, 4, 1, 1, true, 1, 1, true},
        {px, 0, 4, 0, 0, true, 1, 1, true},       {px, 512, 0, 0, 0, true, 1, 1, true},
        {px, -5, 4, 0, 0, true, 1, 1, true},      {px, 512, 4, 0, 0, true, 512, 512, false},
        {px, 512, 4, 1, 7, true, 1024, 512, false}, {px, 8192, 4, 1, 0, true, 16384, 8192, false},
        {px, 8193, 4, 1, 0, false, 0, 0, false},  {px, 16385, 4, 0, 0, false, 0, 0, false},
        {px, 512, 4, 2, 0, false, 0, 0, false},   {px, 512, 4, 31, 0, false, 0, 0, false},
        {px, 512, 4, -1, 0, false, 0, 0, false},
    };
    for (const row& r : rows) {
        // Every field starts at -1 or false, so a field the call forgets to write would show up in
        // the checks.
        d3d_hires_size hs{-1, -1, false, -1, -1, -1};
        ASSERT_EQ(d3d_hires_size_for(r.pixels, r.size, r.scale, r.maps, r.with_colour, &hs), r.ok)
            << r.size << " maps " << r.maps;
        // For a refused size the test checks only the return value and reads nothing from hs.
        if (!r.ok) continue;
        EXPECT_EQ(hs.w, r.w);
        EXPECT_EQ(hs.h, r.h);
        EXPECT_EQ(hs.white, r.white);
        if (r.white) EXPECT_EQ(hs.scale + hs.maps + hs.with_colour, 0) << "the stand-in sends no scale";
        else EXPECT_EQ(hs.with_colour, r.with_colour ? 1 : 0);
    }
}

// Vertex 0 is a camera-facing card (col[3] = 3) with its anchor at (10, 1, 20). Its corner offset
// is 0.5 across the view and 0.25 up, so y always becomes 1.25. The horizontal 0.5 is turned to
// lie across the line from the eye to the anchor, in the sense each row shows. Vertex 1 (col[3] =
// 1) comes back at its anchor unchanged. The output holds three floats per vertex.
TEST(D3dCards, CornersTurnTowardsAnEyeOnEachSide) {
    Vtx v[2]{};
    v[0].pos[0] = 10.0f, v[0].pos[1] = 1.0f, v[0].pos[2] = 20.0f;
    v[0].nrm[0] = 0.5f, v[0].nrm[1] = 0.25f;  // corner offset
    v[0].col[3] = 3.0f;                       // a camera-facing card
    v[1] = v[0];
    v[1].col[3] = 1.0f;  // a flat thing: stays where it is
    struct row {
        float ex, ez;
        float x, z;  // the corner expected (offset 0.5 across the line of sight)
    } rows[] = {
        {10.0f, 10.0f, 10.5f, 20.0f},   // eye towards -z: right is +x
        {10.0f, 30.0f, 9.5f, 20.0f},    // eye towards +z
        {0.0f, 20.0f, 10.0f, 19.5f},    // eye towards -x
        {20.0f, 20.0f, 10.0f, 20.5f},   // eye towards +x
    };
    for (const row& r : rows) {
        float out[6];
        render_card_positions(v, 2, r.ex, r.ez, out);
        EXPECT_NEAR(out[0], r.x, 1e-4f) << r.ex << "," << r.ez;
        EXPECT_FLOAT_EQ(out[1], 1.25f);
        EXPECT_NEAR(out[2], r.z, 1e-4f) << r.ex << "," << r.ez;
        EXPECT_EQ(out[3], 10.0f);
        EXPECT_EQ(out[4], 1.0f);
        EXPECT_EQ(out[5], 20.0f);
        // The corner lies at its offset's distance from the anchor, across the view.
        EXPECT_NEAR(std::hypot(out[0] - 10.0f, out[2] - 20.0f), 0.5f, 1e-4f);
    }
    // The eye sits 0.0001 from the anchor in x. The corner must still come out finite, so the
    // sideways direction is not left to blow up as the eye-to-anchor distance approaches zero.
    float out[3];
    render_card_positions(v, 1, 10.0f - 0.0001f, 20.0f, out);  // the eye on the anchor
    EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[2]));
}

// With DLSS off the scene set is always presented. With it on, the upscaled set is chosen when ray
// reconstruction was tried and succeeded, or when plain DLSS succeeded. The neural set replaces it
// only when DLSS 5 was asked for and succeeded on top of a successful upscale. If both upscalers
// fail, the scene set is used even when DLSS 5 reports success.
TEST(D3dFrame, PresentSetChoice) {
    struct row {
        bool dlss, rr_tried, rr_ok, dlss_ok, d5, d5_ok;
        int set;
    } rows[] = {
        {false, false, false, false, false, false, D3D_SLOT_SET_SCENE},
        {false, true, true, true, true, true, D3D_SLOT_SET_SCENE},
        {true, false, false, true, false, false, D3D_SLOT_SET_UPSCALED},
        {true, false, false, false, true, true, D3D_SLOT_SET_SCENE},     // DLSS failed: DLSS 5 skipped
        {true, true, true, false, false, false, D3D_SLOT_SET_UPSCALED},  // ray reconstruction drew it
        {true, true, false, true, false, false, D3D_SLOT_SET_UPSCALED},  // it failed, DLSS stood in
        {true, true, false, false, false, false, D3D_SLOT_SET_SCENE},
        {true, false, false, true, true, true, D3D_SLOT_SET_NEURAL},
        {true, false, false, true, true, false, D3D_SLOT_SET_UPSCALED},
        {true, true, true, false, true, true, D3D_SLOT_SET_NEURAL},
    };
    for (const row& r : rows)
        EXPECT_EQ(d3d_present_set(r.dlss, r.rr_tried, r.rr_ok, r.dlss_ok, r.d5, r.d5_ok), r.set)
            << r.dlss << r.rr_tried << r.rr_ok << r.dlss_ok << r.d5 << r.d5_ok;
}

// The upscaling step's work in order, whatever its evaluations give: the
// frame's bindings come back after the last of them (NGX may leave its own
// heaps and root signatures bound), before the present pass.
TEST(D3dFrame, UpscalingStepsEndWithTheFrameBindingsAgain) {
    // Each callback appends its name to seen, so the order of the steps can be compared as one
    // string.
    struct calls {
        std::string seen;
        uint8_t rr, dlss, d5;
    };
    // The callbacks are captureless lambdas converted to function pointers. They reach the per-row
    // record only through ops.ctx, which is reset for each row below.
    d3d_upscale_ops ops{};
    ops.upscaled_to_unordered = [](void* c, bool ua) { ((calls*)c)->seen += ua ? "ua " : "psr "; };
    ops.rr_evaluate = [](void* c) {
        ((calls*)c)->seen += "rr ";
        return ((calls*)c)->rr;
    };
    ops.dlss_evaluate = [](void* c) {
        ((calls*)c)->seen += "dlss ";
        return ((calls*)c)->dlss;
    };
    ops.d5_evaluate = [](void* c) {
        ((calls*)c)->seen += "d5 ";
        return ((calls*)c)->d5;
    };
    ops.rebind = [](void* c) { ((calls*)c)->seen += "bind"; };
    struct row {
        bool rr_active, d5;
        uint8_t rr, dlss, d5_ok;
        const char* seen;
        int set;
    };
    // The traces show that the upscaled target is switched for unordered access first and back for
    // shader reading after the upscalers. Ray reconstruction runs first when active, and DLSS runs
    // only if it fails. DLSS 5 runs after the switch back and only when an upscale succeeded. The
    // rebind always comes last. A DLSS 5 evaluation that fails leaves the upscaled set in place.
    const row rows[] = {
        {false, false, 0, 1, 0, "ua dlss psr bind", D3D_SLOT_SET_UPSCALED},
        {false, false, 0, 0, 0, "ua dlss psr bind", D3D_SLOT_SET_SCENE},
        {true, false, 1, 1, 0, "ua rr psr bind", D3D_SLOT_SET_UPSCALED},
        {true, false, 0, 1, 0, "ua rr dlss psr bind", D3D_SLOT_SET_UPSCALED},
        {true, true, 1, 0, 1, "ua rr psr d5 bind", D3D_SLOT_SET_NEURAL},
        {false, true, 0, 1, 0, "ua dlss psr d5 bind", D3D_SLOT_SET_UPSCALED},
        {false, true, 0, 0, 1, "ua dlss psr bind", D3D_SLOT_SET_SCENE},
    };
    for (const row& r : rows) {
        // The record's third return value is the DLSS 5 result taken from the row's d5_ok.
        calls c{"", r.rr, r.dlss, r.d5_ok};
        ops.ctx = &c;
        d3d_upscale_result res{};
        EXPECT_EQ(d3d_upscale_steps(ops, r.rr_active, r.d5, &res), r.set) << r.seen;
        EXPECT_EQ(c.seen, r.seen);
        // rr_ok requires ray reconstruction to be active and successful. dlss_ok is set only when
        // ray reconstruction did not succeed and DLSS did.
        EXPECT_EQ(res.rr_ok, r.rr_active && r.rr) << r.seen;
        EXPECT_EQ(res.dlss_ok, !res.rr_ok && r.dlss) << r.seen;
    }
}

TEST(D3dHeap, EveryBoundTableStaysInsideTheHeapAndReadsItsViews) {
    // Where each table is bound: the scene and probe passes at the heap's
    // start, the present pass at each present set.
    struct bind {
        const d3d_srv_range* table;
        int n, base;
        bool fits;
    } binds[] = {
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, true},
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_SCENE, true},
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_UPSCALED, true},
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_NEURAL, true},
        // The scene's table at a present set would read t11 and t12 past
        // the heap: why the present programs have a table of their own.
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, D3D_SLOT_SET_SCENE, false},
    };
    // d3d_table_end gives the first slot past the table when it is bound at base. It must not pass
    // D3D_HEAP_SLOTS, or the GPU would read descriptors past the heap.
    for (const bind& b : binds)
        EXPECT_EQ(d3d_table_end(b.table, b.n, b.base) <= D3D_HEAP_SLOTS, b.fits) << "bound at " << b.base;

    // Each register the programs read lands on the slot its view is written at.
    struct reg {
        const d3d_srv_range* table;
        int n, base, t, slot;
    } regs[] = {
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 0, D3D_SLOT_ATLAS},
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 1, D3D_SLOT_RELIEF},
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 2, D3D_SLOT_GRID},
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 9, D3D_SLOT_SPRITE_RELIEF},
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 11, D3D_SLOT_OCCLUSION},
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 12, D3D_SLOT_HIRES},
        {D3D_SCENE_TABLE, D3D_SCENE_RANGES, 0, 3, -1},  // the top level is a root view
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_UPSCALED, 0, D3D_SLOT_SET_UPSCALED},
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_NEURAL, 1, D3D_SLOT_SET_NEURAL + 1},
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_SCENE, 2, D3D_SLOT_SET_SCENE + 2},
        {D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, D3D_SLOT_SET_SCENE, 11, -1},
    };
    // d3d_table_slot maps register t, through the table bound at base, to its heap slot, or to -1
    // when no range of the table covers t. The present table covers t0, t1 and t2 contiguously
    // from its base, so t2 at the scene set lands on D3D_SLOT_SET_SCENE + 2.
    for (const reg& r : regs) EXPECT_EQ(d3d_table_slot(r.table, r.n, r.base, r.t), r.slot) << "t" << r.t;
}

// Reads the generated HLSL for one program from QZ_HLSL_DIR. A file that cannot be opened gives an
// empty string, which the callers reject with ASSERT_FALSE before scanning.
std::string read_hlsl(const char* name) {
    std::ifstream in(std::string(QZ_HLSL_DIR) + "/" + name + ".hlsl");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two checks run over each signature. First, each non-table parameter must be found by
// d3d_root_index at its own position, so no earlier parameter claims the same kind and register.
// Each root shader view must also be missing from the signature's table at base 0. Second, every
// register the program's HLSL declares must be given by its signature. The particle and decal
// signatures have no table at all.
TEST(D3dRoots, EveryProgramFindsEachRegisterItDeclaresInItsSignature) {
    struct sig {
        const char* name;
        const d3d_root_param* p;
        int n;
        const d3d_srv_range* table;
        int ranges;
    } graphics{"graphics", D3D_GFX_ROOT, D3D_GFX_PARAMS, D3D_SCENE_TABLE, D3D_SCENE_RANGES},
        compute{"compute", D3D_CS_ROOT, D3D_CS_PARAMS, D3D_SCENE_TABLE, D3D_SCENE_RANGES},
        present{"present", D3D_PRESENT_ROOT, D3D_PRESENT_PARAMS, D3D_PRESENT_TABLE, D3D_PRESENT_RANGES},
        parts_cs{"particle simulation", D3D_PARTS_CS_ROOT, D3D_PARTS_CS_PARAMS, nullptr, 0},
        parts_draw{"particle draw", D3D_PARTS_DRAW_ROOT, D3D_PARTS_DRAW_PARAMS, nullptr, 0},
        decal{"decal", D3D_DECAL_ROOT, D3D_DECAL_PARAMS, nullptr, 0};
    // A register given twice (two root views, or a root view and the table)
    // makes the signature invalid.
    for (const sig* s : {&graphics, &compute, &present, &parts_cs, &parts_draw, &decal}) {
        for (int i = 0; i < s->n; i++) {
            if (s->p[i].kind == D3D_ROOT_TABLE) continue;
            EXPECT_EQ(d3d_root_index(s->p, s->n, s->p[i].kind, s->p[i].reg), i) << s->name << " parameter " << i;
            if (s->p[i].kind == D3D_ROOT_SRV) {
                EXPECT_EQ(d3d_table_slot(s->table, s->ranges, 0, s->p[i].reg), -1) << s->name << " t" << s->p[i].reg;
            }
        }
    }
    struct program {
        const char* name;
        const sig* s;
        bool reads;  // declares at least one register
    } programs[] = {
        {"SCENE_VS", &graphics, true},
        {"SCENE_PS", &graphics, true},
        {"SCENE_PS_RT", &graphics, true},
        {"SCENE_PS_RTH", &graphics, true},
        {"PROBES_CS", &compute, true},
        {"PRESENT_VS", &present, false},
        {"PRESENT_PS", &present, true},
        {"PARTICLES_CS_SPAWN", &parts_cs, true},
        {"PARTICLES_CS_UPDATE", &parts_cs, true},
        {"PARTICLES_VS", &parts_draw, true},
        {"PARTICLES_PS", &parts_draw, false},
        {"DECAL_VS", &decal, true},
        {"DECAL_PS", &decal, false},
    };
    // The pattern captures the register class letter and number, and counts only the spelling
    // "register(" immediately followed by b, t or u.
    const std::regex reg(R"(register\(([btu])([0-9]+))");
    for (const program& pr : programs) {
        const std::string h = read_hlsl(pr.name);
        ASSERT_FALSE(h.empty()) << pr.name;
        int found = 0;
        // found is bumped in the loop's increment, once per match, so it ends as the number of
        // registers the program declares.
        for (std::sregex_iterator it(h.begin(), h.end(), reg), end; it != end; ++it, found++) {
            const char kind = (*it)[1].str()[0];
            const int r = std::stoi((*it)[2].str());
            EXPECT_TRUE(d3d_root_gives(pr.s->p, pr.s->n, pr.s->table, pr.s->ranges, kind, r))
                << pr.name << " declares " << kind << r << ", which the " << pr.s->name << " signature lacks";
        }
        // Programs marked as reading must declare at least one register. An empty scan would
        // otherwise pass the check above without testing anything.
        if (pr.reads) {
            EXPECT_GT(found, 0) << pr.name << ": no register read";
        }
    }
    // And what no signature gives.
    EXPECT_FALSE(d3d_root_gives(D3D_PRESENT_ROOT, D3D_PRESENT_PARAMS, D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, 't', 11));
    EXPECT_FALSE(d3d_root_gives(D3D_GFX_ROOT, D3D_GFX_PARAMS, D3D_SCENE_TABLE, D3D_SCENE_RANGES, 'u', 0));
    EXPECT_FALSE(d3d_root_gives(D3D_GFX_ROOT, D3D_GFX_PARAMS, D3D_SCENE_TABLE, D3D_SCENE_RANGES, 'b', 1));
}

TEST(D3dInputs, EachVertexProgramReadsWhatItsLayoutGives) {
    // The layouts against the vertex records they describe.
    const int scene_fields[][2] = {{VTX_POS, 3}, {VTX_PREV, 3}, {VTX_UV, 2}, {VTX_RECT, 4}, {VTX_NRM, 3}, {VTX_COL, 4}};
    // Each scene input's offset and width must equal the matching VTX_ constant and float count,
    // in this order.
    for (int i = 0; i < D3D_SCENE_INPUT_COUNT; i++) {
        EXPECT_EQ(D3D_SCENE_INPUTS[i].offset, scene_fields[i][0]) << i;
        EXPECT_EQ(D3D_SCENE_INPUTS[i].floats, scene_fields[i][1]) << i;
    }
    const int decal_fields[][2] = {{(int)offsetof(fx_decal_vertex, pos), 3},
                                   {(int)offsetof(fx_decal_vertex, uv), 2},
                                   {(int)offsetof(fx_decal_vertex, col), 4},
                                   {(int)offsetof(fx_decal_vertex, shade), 1}};
    // The decal inputs are checked against the real field offsets of fx_decal_vertex, so moving a
    // field breaks the test here instead of on the GPU.
    for (int i = 0; i < D3D_DECAL_INPUT_COUNT; i++) {
        EXPECT_EQ(D3D_DECAL_INPUTS[i].offset, decal_fields[i][0]) << i;
        EXPECT_EQ(D3D_DECAL_INPUTS[i].floats, decal_fields[i][1]) << i;
    }
    // The generated HLSL: one input per layout entry, same semantic and width.
    struct program {
        const char* name;
        const d3d_input* in;
        int n;
    } programs[] = {{"SCENE_VS", D3D_SCENE_INPUTS, D3D_SCENE_INPUT_COUNT},
                    {"DECAL_VS", D3D_DECAL_INPUTS, D3D_DECAL_INPUT_COUNT}};
    // Matches one input member such as "float3 x : TEXCOORD0;". A bare "float" has an empty width
    // group, which is counted as 1 below. The semantic must be upper-case letters followed by
    // digits.
    const std::regex member(R"(float([234]?) \w+ : ([A-Z]+)([0-9]+);)");
    for (const program& p : programs) {
        const std::string h = read_hlsl(p.name);
        size_t at = h.find("struct SPIRV_Cross_Input");
        ASSERT_NE(at, std::string::npos) << p.name;
        // The block runs from the input struct to its first "};", so members of later structs are
        // not counted.
        const std::string block = h.substr(at, h.find("};", at) - at);
        // Multisets compare the inputs without regard to order, but a duplicated or missing
        // semantic and width still makes them differ.
        std::multiset<std::string> got, want;
        for (std::sregex_iterator it(block.begin(), block.end(), member), end; it != end; ++it)
            got.insert((*it)[2].str() + (*it)[3].str() + " x" + ((*it)[1].str().empty() ? "1" : (*it)[1].str()));
        for (int i = 0; i < p.n; i++)
            want.insert(std::string(p.in[i].semantic) + std::to_string(p.in[i].index) + " x" +
                        std::to_string(p.in[i].floats));
        EXPECT_EQ(got, want) << p.name;
    }
}

// The fields of one 64-byte instance record.
struct instance_fields {
    // The 3x4 transform, 48 bytes.
    float m[12];
    // At byte 48, the instance id in the low 24 bits and the mask in the high 8. At byte 52, a
    // word the records keep at zero.
    uint32_t id_mask, hit_flags;
    uint64_t address;
};
// Copies each field out with memcpy, so the record bytes are read without assuming any alignment
// of p.
instance_fields read_instance(const uint8_t* p) {
    instance_fields f;
    memcpy(f.m, p, 48);
    memcpy(&f.id_mask, p + 48, 4);
    memcpy(&f.hit_flags, p + 52, 4);
    memcpy(&f.address, p + 56, 8);
    return f;
}

// The id and mask word is mask << 24 | (id & 0xFFFFFF). In the third row the id 0x1234567 keeps
// 0x234567, and the mask adds 0x01000000, giving 0x01234567. The transform is always the identity,
// and the word at 52 is zero.
TEST(D3dAccel, InstanceRecords) {
    static const float IDENTITY[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    struct row {
        uint64_t address;
        uint32_t id;
        uint8_t mask;
        uint32_t word;
    } rows[] = {
        {0x0000000100020000ull, 0, D3D_MASK_ALL, 0xFF000000u},
        {0xFEDCBA9876543210ull, 1, D3D_MASK_CARDS, 0x02000001u},
        {0x10000, 0x1234567, D3D_MASK_LEVEL, 0x01234567u},  // the id keeps its low 24 bits
    };
    for (const row& r : rows) {
        // One spare byte past the record is filled with 0xAB, so a write beyond the 64 bytes would
        // show.
        uint8_t rec[D3D_INSTANCE_BYTES + 1];
        memset(rec, 0xAB, sizeof rec);
        d3d_put_instance(rec, r.address, r.id, r.mask);
        instance_fields f = read_instance(rec);
        for (int k = 0; k < 12; k++) EXPECT_EQ(f.m[k], IDENTITY[k]) << k;
        EXPECT_EQ(f.id_mask, r.word);
        EXPECT_EQ(f.hit_flags, 0u);
        EXPECT_EQ(f.address, r.address);
        EXPECT_EQ(rec[D3D_INSTANCE_BYTES], 0xAB) << "one record, nothing past it";
    }
    // The cards' top level: the level first (id 0, level mask), then the cards.
    uint8_t both[D3D_SPRITE_INSTANCE_BYTES];
    d3d_sprite_instances(both, 0x111100, 0x222200);
    instance_fields level = read_instance(both), cards = read_instance(both + D3D_INSTANCE_BYTES);
    EXPECT_EQ(level.address, 0x111100u);
    EXPECT_EQ(level.id_mask, (uint32_t)D3D_MASK_LEVEL << 24);
    EXPECT_EQ(cards.address, 0x222200u);
    EXPECT_EQ(cards.id_mask, ((uint32_t)D3D_MASK_CARDS << 24) | 1u);
}

// Each size is rounded up to a multiple of 256, with at least 256. The two prebuild answers are
// bottom and top, and scratch covers the larger of the two scratch requests. In the first row,
// 1000 becomes 1024, 300 becomes 512, and max(5000, 7000) = 7000 becomes 7168. A zero bottom or
// top size, a size above D3D_ACCEL_MAX_BYTES, or one that would wrap when rounded is refused, and
// the output is then zeroed.
TEST(D3dAccel, BufferSizesFromThePrebuildAnswers) {
    const uint64_t MAX = D3D_ACCEL_MAX_BYTES;
    struct row {
        uint64_t br, bs, tr, ts;
        bool ok;
        d3d_accel_sizes want;
    } rows[] = {
        {1000, 5000, 300, 7000, true, {1024, 512, 7168}},
        {256, 256, 512, 0, true, {256, 512, 256}},
        {1, 0, 1, 0, true, {256, 256, 256}},  // no scratch asked: still a buffer to point at
        {MAX, MAX, 64, 64, true, {MAX, 256, MAX}},
        {0, 100, 100, 100, false, {}},  // a structure of no bytes cannot be built
        {100, 100, 0, 100, false, {}},
        {MAX + 1, 100, 100, 100, false, {}},
        {100, 100, 100, ~0ull, false, {}},  // would wrap when rounded
    };
    for (const row& r : rows) {
        // got starts at ones, so the zeroed output of a refused row shows that the call wrote it.
        d3d_accel_sizes got{1, 1, 1};
        EXPECT_EQ(d3d_accel_sizes_for(r.br, r.bs, r.tr, r.ts, &got), r.ok) << r.br << " " << r.ts;
        EXPECT_EQ(got.bottom, r.want.bottom);
        EXPECT_EQ(got.top, r.want.top);
        EXPECT_EQ(got.scratch, r.want.scratch);
    }
}

// Triangles come from the card vertex count divided by three, rounded down: 12 gives 4 and 7 gives
// 2. A huge count is clamped to RENDER_MAX_SPRITE_VERTS / 3, and a negative one gives 0. Instances
// are 2 with card triangles and 1 with the level alone. probe_write is the frame's low bit: 4
// gives 0 and 7 gives 1. Turning card shadows off keeps building and instancing the cards and only
// clears with_cards. Ray reconstruction selects D3D_PIPE_GUIDES.
TEST(D3dAccel, FramePlan) {
    // A ray-traced frame with cards, and what each difference changes.
    const d3d_rt_inputs on{true, false, true, true, true, false, false, true, 12};
    struct row {
        const char* what;
        d3d_rt_inputs in;
        uint32_t frame;
        d3d_rt_frame want;
    } rows[] = {
        {"ray traced", on, 4, {true, true, 4, 2, true, 0, D3D_PIPE_SCENE}},
        {"odd frame", on, 7, {true, true, 4, 2, true, 1, D3D_PIPE_SCENE}},
        {"switched off", {true, true, true, true, true, false, false, true, 12}, 0,
         {false, false, 0, 0, false, 0, D3D_PIPE_PLAIN}},
        {"no level structure", {true, false, false, true, true, false, false, true, 12}, 0,
         {false, false, 0, 0, false, 0, D3D_PIPE_PLAIN}},
        {"unusable: the scene pipeline is the plain one", {false, false, false, false, true, false, false, false, 12},
         0, {false, false, 0, 0, false, 0, D3D_PIPE_SCENE}},
        {"no card structures", {true, false, true, false, true, false, false, true, 12}, 0,
         {true, false, 0, 0, false, 0, D3D_PIPE_SCENE}},
        {"QZVIEW_CARDSHADOW=0", {true, false, true, true, true, true, false, true, 12}, 0,
         {true, true, 4, 2, false, 0, D3D_PIPE_SCENE}},
        {"object shadows off", {true, false, true, true, false, false, false, true, 12}, 0,
         {true, true, 4, 2, false, 0, D3D_PIPE_SCENE}},
        {"no card triangle: the level alone", {true, false, true, true, true, false, false, true, 2}, 0,
         {true, true, 0, 1, true, 0, D3D_PIPE_SCENE}},
        {"a part triangle is left out", {true, false, true, true, true, false, false, true, 7}, 0,
         {true, true, 2, 2, true, 0, D3D_PIPE_SCENE}},
        {"more cards than the buffer", {true, false, true, true, true, false, false, true, 1 << 30}, 0,
         {true, true, RENDER_MAX_SPRITE_VERTS / 3, 2, true, 0, D3D_PIPE_SCENE}},
        {"negative count", {true, false, true, true, true, false, false, true, -5}, 0,
         {true, true, 0, 1, true, 0, D3D_PIPE_SCENE}},
        {"ray reconstruction", {true, false, true, true, true, false, true, true, 12}, 0,
         {true, true, 4, 2, true, 0, D3D_PIPE_GUIDES}},
    };
    for (const row& r : rows) {
        d3d_rt_frame f = d3d_rt_plan(r.in, r.frame);
        EXPECT_EQ(f.rt, r.want.rt) << r.what;
        EXPECT_EQ(f.build_cards, r.want.build_cards) << r.what;
        EXPECT_EQ(f.card_tris, r.want.card_tris) << r.what;
        EXPECT_EQ(f.instances, r.want.instances) << r.what;
        EXPECT_EQ(f.with_cards, r.want.with_cards) << r.what;
        EXPECT_EQ(f.probe_write, r.want.probe_write) << r.what;
        EXPECT_EQ(f.pipe, r.want.pipe) << r.what;
    }
}

// The rectangle is left, top, width and height. The left and right edges are each rounded to the
// nearest pixel before the width is taken, so the width is the difference of the rounded edges.
// For a third to two thirds of 320: 106.67 rounds to 107 and 213.33 to 213, giving a width of 106.
TEST(D3dFrame, DlssFiveSubrectRounding) {
    struct row {
        float vr[4];
        int w, h;
        int rect[4];
    } rows[] = {
        {{0, 0, 1, 1}, 1920, 1080, {0, 0, 1920, 1080}},
        {{0.1f, 0.2f, 0.9f, 0.8f}, 1920, 1080, {192, 216, 1536, 648}},
        {{0.25f, 0.0f, 0.75f, 0.5f}, 101, 51, {25, 0, 51, 26}},  // 25.25 -> 25; 75.75 -> 76; 25.5 -> 26
        {{1.0f / 3, 0, 2.0f / 3, 1}, 320, 200, {107, 0, 106, 200}},
    };
    for (const row& r : rows) {
        int rect[4];
        d3d_d5_subrect(r.vr, r.w, r.h, rect);
        for (int k = 0; k < 4; k++) EXPECT_EQ(rect[k], r.rect[k]) << r.vr[0] << " field " << k;
    }
}

struct fake_chain {
    // Whether a resize to each format succeeds. The vector is indexed by the fp16 flag.
    std::vector<bool> ok_for;  // [0] RGBA8, [1] FP16
    std::vector<bool> calls;
    // Records the format asked for and reports success only when ok_for allows it.
    static uint8_t resize(void* ctx, bool fp16) {
        auto* f = (fake_chain*)ctx;
        f->calls.push_back(fp16);
        return f->ok_for[fp16 ? 1 : 0] ? 1 : 0;
    }
};

// Wanting HDR tries FP16 first. If that fails, RGBA8 is tried, the result is 0 and fp16_failed is
// set. Not wanting HDR goes straight to RGBA8. The result is 1 for HDR on, 0 for off, and -1 when
// no resize succeeded at all. FP16 failure is reported only when FP16 was actually attempted.
TEST(D3dHdr, SwitchWithItsFp16Fallback) {
    struct row {
        bool wanted, rgba8_ok, fp16_ok;
        int on;
        bool fp16_failed;
        std::vector<bool> calls;
    } rows[] = {
        {true, true, true, 1, false, {true}},
        {true, true, false, 0, true, {true, false}},
        {false, true, true, 0, false, {false}},
        {true, false, false, -1, true, {true, false}},
        {false, false, true, -1, false, {false}},
    };
    for (const row& r : rows) {
        fake_chain c{{r.rgba8_ok, r.fp16_ok}, {}};
        // failed starts at the opposite of the expected value, so every row shows that the call
        // writes it.
        bool failed = !r.fp16_failed;
        EXPECT_EQ(d3d_hdr_switch(r.wanted, fake_chain::resize, &c, &failed), r.on);
        EXPECT_EQ(failed, r.fp16_failed);
        EXPECT_EQ(c.calls, r.calls);
    }
}

// The screenshot copy starts at 2048, and its HDR word sits at 2048 + 1152 = 3200. The light
// buffer is 1025 records of 176 bytes, 180400 in all. The final check keeps a full scene_consts
// copy inside the buffer.
TEST(D3dLayout, ConstantBufferBytes) {
    // Where the programs and the frame find things in the 4096-byte buffer.
    struct row {
        const char* what;
        size_t offset, expected;
    } rows[] = {
        {"scene constants", 0, 0},
        {"screenshot copy", D3D_CONST_SHOT, 2048},
        {"HDR-on word", D3D_HDR_ON_OFFSET, 1152},
        {"copy's HDR-on word", D3D_CONST_SHOT + D3D_HDR_ON_OFFSET, 3200},
        {"previous matrix", offsetof(scene_consts, vp_prev), 128},
        {"eye", offsetof(scene_consts, eye), 192},
        {"post", offsetof(scene_consts, post), 240},
        {"ripples", offsetof(scene_consts, ripple), 880},
        {"high-resolution words", offsetof(scene_consts, texres), 1136},
        {"particle eye", offsetof(particle_consts, eye), 64},
        {"particle right", offsetof(particle_consts, right), 80},
        {"particle up", offsetof(particle_consts, up), 96},
        {"particle step", offsetof(particle_consts, sim), 112},
        {"particle torch", offsetof(particle_consts, torch), 128},
        {"particle torch colour", offsetof(particle_consts, torchc), 144},
        {"particle pool size", offsetof(particle_consts, misc), 160},
        {"light record", sizeof(GLight), 176},
        {"light buffer", D3D_LIGHT_BYTES, 180400},
        {"sprite buffer", D3D_SPRITE_BYTES, 1867776},
        {"decal vertices", FX_DECAL_VERTEX_BYTES, 122880},
    };
    for (const row& r : rows) EXPECT_EQ(r.offset, r.expected) << r.what;
    EXPECT_LE(D3D_CONST_SHOT + sizeof(scene_consts), D3D_CONST_BYTES);
}

// UTF-16 is converted to UTF-8 and cut only between whole characters, always leaving room for the
// terminator. An empty or null name becomes "?", and a lone surrogate becomes U+FFFD. With a
// capacity of 4, "ab" plus a two-byte character would need 5 bytes, so only "ab" is kept, while
// "abc" fits exactly. 300 characters are cut to 127.
TEST(D3dText, GpuNameAsUtf8CutBetweenCharacters) {
    struct row {
        std::u16string in;
        size_t cap;
        std::string out;
    } rows[] = {
        {u"NVIDIA GeForce GTX 470", 128, "NVIDIA GeForce GTX 470"},
        {u"", 128, "?"},
        {u"Caf\u00e9 \u20ac", 128, "Caf\xc3\xa9 \xe2\x82\xac"},
        {u"\U0001F600", 128, "\xf0\x9f\x98\x80"},
        {u"a\xd800z", 128, "a\xef\xbf\xbdz"},  // a lone surrogate
        {u"ab\u00e9", 4, "ab"},                // 'é' would leave no room for the end
        {u"abc", 4, "abc"},
        {std::u16string(300, u'x'), 128, std::string(127, 'x')},
    };
    for (const row& r : rows) {
        // The output starts filled with '#', so reading it as a string depends on the call writing
        // its own terminator.
        std::vector<char> out(r.cap, '#');
        d3d_gpu_name(out.data(), r.cap, (const uint16_t*)r.in.data(), r.in.size());
        EXPECT_EQ(std::string(out.data()), r.out);
    }
    char two[2];
    d3d_gpu_name(two, sizeof two, nullptr, 0);
    EXPECT_STREQ(two, "?");
}

// The model path is the directory followed by the file name. A directory that leaves the path plus
// terminator exactly at D3D_PATH_CHARS is accepted, and one character more is refused. A null or
// empty directory is also refused. Every refusal leaves an empty string instead of a partial path.
TEST(D3dText, ModelPathIsRefusedWhenItWouldNotFit) {
    const std::wstring name = L"\\nvngx_dlssnr.dll";
    const size_t cap = D3D_PATH_CHARS;
    const std::wstring fits(cap - 1 - name.size(), L'd'), over(cap - name.size(), L'd');
    struct row {
        const wchar_t* dir;
        bool ok;
    } rows[] = {{nullptr, false}, {L"", false}, {L"C:\\dlss", true}, {fits.c_str(), true}, {over.c_str(), false}};
    for (const row& r : rows) {
        std::vector<wchar_t> out(cap, L'#');
        EXPECT_EQ(d3d_model_path(out.data(), cap, r.dir), r.ok);
        if (r.ok) EXPECT_EQ(std::wstring(out.data()), std::wstring(r.dir) + name);
        else EXPECT_EQ(out[0], L'\0') << "nothing half-made";
    }
}

// The rows pin each reader's rule by example. Jitter hold is false when unset, empty, "0", "00" or
// "0.5", and true for any other text shown. Card shadows are turned off only by exactly "0". The
// float reader falls back to its default for unset, empty, "yes", "2x" and "inf". The int reader
// gives 1 and -3, and returns its default 0 for text it rejects, including the out-of-range
// "99999999999".
TEST(D3dEnv, TruthRulesOfTheVariables) {
    struct row {
        const char* text;
        bool hold, cards_off;
        float skin;
        int mask;
    } rows[] = {
        {nullptr, false, false, 1.0f, 0}, {"", false, false, 1.0f, 0},   {"0", false, true, 0.0f, 0},
        {"00", false, false, 0.0f, 0},    {"1", true, false, 1.0f, 1},   {"yes", true, false, 1.0f, 0},
        {"0.5", false, false, 0.5f, 0},   {"2x", true, false, 1.0f, 0},  {"inf", true, false, 1.0f, 0},
        {"-3", true, false, -3.0f, -3},   {"99999999999", true, false, 99999999999.0f, 0},
    };
    for (const row& r : rows) {
        const char* t = r.text ? r.text : "(unset)";
        EXPECT_EQ(d3d_env_jitter_hold(r.text), r.hold) << t;
        EXPECT_EQ(d3d_env_card_shadows_off(r.text), r.cards_off) << t;
        EXPECT_FLOAT_EQ(d3d_env_float(r.text, 1.0f), r.skin) << t;
        EXPECT_EQ(d3d_env_int(r.text, 0), r.mask) << t;
    }
}

// The effect clock runs on the 64-bit millisecond count: past 2^32 ms (49.7
// days of uptime) a frame's step is still the time between frames, clamped
// to 0..0.05 s.
uint64_t g_ms = 0;
uint64_t fake_ms() { return g_ms; }

// The first tick after start gives a zero step. Moving 16 ms forward past 2^32 gives 0.016. A 4000
// ms jump is clamped to 0.05. Going backwards from 4008 to 1000 gives 0, not a huge unsigned
// difference. The step is read from pc.sim[0], which fx_particles_begin fills from the clock.
TEST(D3dEffectClock, StepsPastThirtyTwoBitsStaySmall) {
    render_clock_ms = fake_ms;
    fx_clock c{};
    fx_clock_start(&c, 0.0);
    static fx_particles s;
    fx_particles_reset(&s);
    particle_consts pc{};
    struct row {
        uint64_t ms;
        float step;
    } rows[] = {{(1ull << 32) - 8, 0.0f}, {(1ull << 32) + 8, 0.016f}, {(1ull << 32) + 4008, 0.05f},
                {(1ull << 32) + 1000, 0.0f}, {(1ull << 33), 0.05f}};
    for (const row& r : rows) {
        g_ms = r.ms;
        fx_clock_tick(&c);
        fx_particles_begin(&s, fx_clock_now(&c), &pc);
        EXPECT_NEAR(pc.sim[0], r.step, 1e-6f) << r.ms;
        fx_particles_end(&s);
    }
    // Restores the system clock so that tests running after this one see real time.
    render_clock_ms = render_clock_ms_system;
}

}  // namespace
