// Vulkan back-end on lavapipe (Mesa's CPU driver): off-screen start, stop and
// restart, the status line, the interface picture and light glows read back,
// a run under the validation layer, the DLSS paths through a fake NGX
// runtime, and the window path on Xvfb with the stand-in SDL3 library
// (start, resize, a window that is 0 x 0 at start).
//
// A failing picture test writes its read-back PNG-free dump (raw RGBA) next
// to the test's temporary folder and names it in the failure.
#include "ngx_vk.h"
#include "qz_shaders.h"
#include "render.h"
#include "render_common.h"
#include "render_vk.h"
#include "scene_consts.h"
#include "scene_room.h"
#include "vk_load.h"
#include "vk_state.h"
#include "testutil.h"
#include "vk_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The light record as render_set_lights reads it.
struct test_light {
    float x, y, z, r, g, b, intensity, range;
    int32_t kind;
    float fx, fz, flame_size, flame_temp;
};
static_assert(sizeof(test_light) == 52);

// The stand-in SDL3 library's window calls.
struct SDL_Window;
extern "C" SDL_Window* SDL_CreateWindow(const char* title, int w, int h, uint64_t flags);
extern "C" const char* SDL_GetError(void);
extern "C" bool SDL_SetWindowSize(SDL_Window* window, int w, int h);
extern "C" void SDL_DestroyWindow(SDL_Window* window);

namespace {

constexpr int W = 320, H = 200;

render_config config(int w, int h, void* window = nullptr) {
    render_config c{};
    c.window = window;
    c.width = w;
    c.height = h;
    c.exposure = 1.0f;
    return c;
}

frame_params params() {
    frame_params p{};
    p.gamma = 1.0f;
    p.normal_maps = 1;
    return p;
}

render_view camera() {
    render_view v{};
    v.x = 32.0f;
    v.y = 1.5f;
    v.z = 32.0f;
    v.fov = 1.2f;
    return v;
}

struct rgba {
    uint8_t r, g, b, a;
};

std::vector<uint8_t> read_back(int w, int h) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    EXPECT_EQ(render_readback(px.data()), 1);
    return px;
}

rgba at(const std::vector<uint8_t>& px, int w, int x, int y) {
    const uint8_t* p = &px[((size_t)y * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::string dump(const std::vector<uint8_t>& px, const char* name) {
    std::string path = std::string(getenv("QZ_TEST_TMP") ? getenv("QZ_TEST_TMP") : "/tmp") + "/" + name + ".rgba";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(px.data(), 1, px.size(), f);
        fclose(f);
    }
    return path;
}

// Four quadrants of distinct opaque colours at the interface layer's size.
std::vector<uint8_t> quadrants(int w, int h) {
    static const rgba Q[4] = {{200, 30, 40, 255}, {20, 180, 60, 255}, {10, 40, 220, 255}, {250, 240, 5, 255}};
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const rgba& q = Q[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            memcpy(&px[((size_t)y * w + x) * 4], &q, 4);
        }
    return px;
}

// Turns the validation layer on for one test and checks that the run
// reported nothing.
class Validated {
public:
    Validated() : on_(validation_layer_present()) {
        if (on_) setenv("QZVK_VALIDATE", "1", 1);
    }
    ~Validated() { unsetenv("QZVK_VALIDATE"); }
    bool on() const { return on_; }

private:
    bool on_;
};

// Captures standard output for one scope (the log lines), also when an
// assertion leaves the test early.
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

class RenderVk : public ::testing::Test {
protected:
    void TearDown() override { render_shutdown(); }
};

// ---- embedded programs ----------------------------------------------------------------------

// The program's entry point: the name of its (single) OpEntryPoint.
std::string entry_name(const uint32_t* words, uint32_t bytes) {
    constexpr uint32_t OP_ENTRY_POINT = 15;
    for (uint32_t i = 5; i < bytes / 4;) {
        uint32_t count = words[i] >> 16, op = words[i] & 0xFFFF;
        if (count == 0) break;
        if (op == OP_ENTRY_POINT && count > 3) return std::string(reinterpret_cast<const char*>(&words[i + 3]));
        i += count;
    }
    return "";
}

TEST(ShaderPrograms, EmbeddedAsSpirv16WithTheirEntryPoints) {
    const std::map<std::string, std::string> want = {
        {"PRESENT_VS", "vs"},         {"PRESENT_PS", "ps"},          {"PARTICLES_CS_SPAWN", "cs_spawn"},
        {"PARTICLES_CS_UPDATE", "cs_update"}, {"PARTICLES_VS", "vs"}, {"PARTICLES_PS", "ps"},
        {"DECAL_VS", "vs"},           {"DECAL_PS", "ps"}};
    std::map<std::string, std::string> seen;
    for (int i = 0; i < QZ_SHADER_COUNT; i++) {
        const qz_shader_program& p = QZ_SHADER_PROGRAMS[i];
        ASSERT_GE(*p.size, 20u) << p.name;
        EXPECT_EQ(*p.size % 4, 0u) << p.name;
        EXPECT_EQ(p.words[0], 0x07230203u) << p.name << ": SPIR-V magic";
        EXPECT_EQ(p.words[1], 0x00010600u) << p.name << ": SPIR-V 1.6";
        EXPECT_EQ(entry_name(p.words, *p.size), p.entry) << p.name;
        seen[p.name] = p.entry;
    }
    for (auto& [name, entry] : want) EXPECT_EQ(seen[name], entry) << name;
}

// The back-end's binding names against the programs' register table: each
// resource of shaders/registers.txt is named in the enum at its register's
// Vulkan binding (b -> N, t -> 16 + N, u -> 48 + N; v -> N of the volume
// set), and each name is there.
TEST(ShaderPrograms, BindingNamesMatchTheRegisterTable) {
    const std::map<std::string, uint32_t> binding = {
        {"C_block", BIND_C_BLOCK},   {"src", BIND_SRC},
        {"depth", BIND_DEPTH},       {"ui", BIND_UI},
        {"atlas", BIND_ATLAS},       {"natlas", BIND_NATLAS},
        {"grid", BIND_GRID},         {"scene_as", BIND_SCENE_AS},
        {"probes", BIND_PROBES},     {"prev_probes", BIND_PREV_PROBES},
        {"verts", BIND_VERTS},       {"lights", BIND_LIGHTS},
        {"tile_lights", BIND_TILE_LIGHTS}, {"tri_index", BIND_TRI_INDEX},
        {"snatlas", BIND_SNATLAS},   {"sverts", BIND_SVERTS},
        {"saoatlas", BIND_SAOATLAS}, {"hatlas", BIND_HATLAS},
        {"out_probes", BIND_OUT_PROBES}, {"parts", BIND_PARTS},
        {"PC_block", BIND_PC_BLOCK}, {"DC_block", BIND_DC_BLOCK},
        {"spawns", BIND_SPAWNS},     {"pool", BIND_POOL},
        {"VC", BIND_VOL_VC},         {"emits", BIND_VOL_EMITS},
        {"vsamp", BIND_VOL_VSAMP},   {"UAs", BIND_VOL_UAS},
        {"DAs", BIND_VOL_DAS},       {"UBs", BIND_VOL_UBS},
        {"DBs", BIND_VOL_DBS},       {"Rs", BIND_VOL_RS},
        {"Gs", BIND_VOL_GS},         {"zbuf", BIND_VOL_ZBUF},
        {"UA", BIND_VOL_UA},         {"DA", BIND_VOL_DA},
        {"UB", BIND_VOL_UB},         {"DB", BIND_VOL_DB},
        {"UC", BIND_VOL_UC},         {"DC", BIND_VOL_DC},
        {"PA", BIND_VOL_PA},         {"PB", BIND_VOL_PB},
        {"LA", BIND_VOL_LA},         {"RW", BIND_VOL_RW},
        {"GW", BIND_VOL_GW},         {"WV", BIND_VOL_WV}};
    std::ifstream table(QZ_REGISTERS_TXT);
    ASSERT_TRUE(table) << QZ_REGISTERS_TXT;
    std::set<std::string> listed;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, reg;
        words >> name >> reg;
        ASSERT_GE(reg.size(), 2u) << line;
        // v: a binding of the volume programs' own set, as it stands.
        const uint32_t base = reg[0] == 'b' || reg[0] == 'v' ? 0 : reg[0] == 't' ? 16 : reg[0] == 'u' ? 48 : 1000;
        auto it = binding.find(name);
        ASSERT_NE(it, binding.end()) << name << " (" << reg << ") has no binding name";
        EXPECT_EQ(it->second, base + (uint32_t)std::stoul(reg.substr(1))) << name << " " << reg;
        listed.insert(name);
    }
    for (auto& [name, value] : binding) EXPECT_TRUE(listed.count(name)) << name << " is not in the register table";
}

// ---- start, stop, status ------------------------------------------------------------------

TEST_F(RenderVk, StartsStopsAndRestartsThreeTimes) {
    for (int i = 0; i < 3; i++) {
        render_config c = config(W, H);
        ASSERT_EQ(render_init(&c), 1) << "start " << i;
        std::string status = render_status();
        EXPECT_NE(status.find(", 320x200, Vulkan, shadows through the tile grid, DLSS unavailable"), std::string::npos)
            << status;
        EXPECT_EQ(status.rfind("llvmpipe", 0), 0u) << status;
        render_view cam = camera();
        frame_params fp = params();
        EXPECT_EQ(render_frame(&cam, &fp, 1), 1);
        render_shutdown();
        EXPECT_EQ(render_frame(&cam, &fp, 0), 0) << "stopped";
    }
    render_shutdown();  // safe when stopped
}

TEST_F(RenderVk, RefusesBadStartsAndStaysStopped) {
    EXPECT_EQ(render_init(nullptr), 0);
    const int sizes[][2] = {{0, 200}, {320, 0}, {-5, 10}, {20000, 100}};
    for (auto& s : sizes) {
        render_config c = config(s[0], s[1]);
        EXPECT_EQ(render_init(&c), 0) << s[0] << "x" << s[1];
    }
    uint8_t px[4];
    EXPECT_EQ(render_readback(px), 0);
    render_view cam = camera();
    frame_params fp = params();
    EXPECT_EQ(render_frame(&cam, &fp, 0), 0);
}

TEST_F(RenderVk, NullFrameArgumentsAndOutOfRangeInputsAreHarmless) {
    render_config c = config(W, H);
    ASSERT_EQ(render_init(&c), 1);
    render_view cam = camera();
    frame_params fp = params();
    EXPECT_EQ(render_frame(nullptr, &fp, 0), 0);
    EXPECT_EQ(render_frame(&cam, nullptr, 0), 0);
    std::vector<test_light> many(2000);
    render_set_lights(reinterpret_cast<const light_rec*>(many.data()), 2000, nullptr);
    render_set_lights(nullptr, 5, nullptr);
    float pos[3] = {1, 2, 3};
    render_set_light_pos(-1, pos);
    render_set_light_pos(5000, pos);
    render_update_atlas(nullptr, 3);
    render_set_sprites(nullptr, 99999);
    EXPECT_EQ(render_set_hires(nullptr, 0, 0, 0, 0), 1) << "white texture";
    EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
}

TEST_F(RenderVk, InterfaceScaleFollowsTheOutputHeight) {
    struct row {
        int w, h, scale_in, want_w, want_h, want_scale;
    } rows[] = {{320, 200, 0, 320, 200, 1}, {320, 200, 2, 160, 100, 2}, {300, 460, 0, 150, 230, 2}};
    for (const row& r : rows) {
        render_config c = config(r.w, r.h);
        c.ui_scale = r.scale_in;
        ASSERT_EQ(render_init(&c), 1);
        int w = 0, h = 0, s = 0;
        render_ui_size(&w, &h, &s);
        EXPECT_EQ(w, r.want_w);
        EXPECT_EQ(h, r.want_h);
        EXPECT_EQ(s, r.want_scale);
        render_shutdown();
    }
}

// ---- pictures -----------------------------------------------------------------------------

// The interface picture covers the empty 3D view exactly, at scale 1 and
// (texel for 2 x 2 pixels) at scale 2.
TEST_F(RenderVk, InterfacePictureReadsBackExactly) {
    for (int scale : {1, 2}) {
        render_config c = config(W, H);
        c.ui_scale = scale;
        ASSERT_EQ(render_init(&c), 1);
        int uw, uh, us;
        render_ui_size(&uw, &uh, &us);
        std::vector<uint8_t> ui = quadrants(uw, uh);
        render_set_ui(ui.data());
        render_view cam = camera();
        frame_params fp = params();
        ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
        std::vector<uint8_t> px = read_back(W, H);
        int wrong = 0;
        for (int y = 0; y < H && !wrong; y++)
            for (int x = 0; x < W; x++)
                if (memcmp(&px[((size_t)y * W + x) * 4], &ui[((size_t)(y / us) * uw + x / us) * 4], 4) != 0) {
                    wrong++;
                    ADD_FAILURE() << "scale " << scale << ": pixel " << x << "," << y << " differs; read-back in "
                                  << dump(px, "interface");
                    break;
                }
        render_shutdown();
    }
}

// A transparent interface shows the 3D view: black without a level; and a
// frame keeps the last interface picture until a new one is given.
TEST_F(RenderVk, TransparentInterfaceShowsTheEmptyScene) {
    render_config c = config(W, H);
    ASSERT_EQ(render_init(&c), 1);
    std::vector<uint8_t> ui((size_t)W * H * 4, 0);
    ui[0] = 255;
    ui[3] = 255;  // one opaque red texel at the top left
    render_set_ui(ui.data());
    render_view cam = camera();
    frame_params fp = params();
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    std::vector<uint8_t> px = read_back(W, H);
    rgba tl = at(px, W, 0, 0), mid = at(px, W, W / 2, H / 2);
    EXPECT_EQ(tl.r, 255);
    EXPECT_EQ(tl.g, 0);
    EXPECT_EQ(mid.r + mid.g + mid.b, 0);
    EXPECT_EQ(mid.a, 255);
}

// Light glows land on the screen point view_proj gives their position; a
// light behind the eye or farther than 30 tiles adds nothing.
TEST_F(RenderVk, LightGlowsLandWhereViewProjPutsThem) {
    render_config c = config(W, H);
    ASSERT_EQ(render_init(&c), 1);
    render_view cam = camera();
    test_light lights[4] = {};
    const float where[4][3] = {{32.5f, 1.7f, 36.0f}, {30.0f, 1.0f, 40.0f}, {32.0f, 1.5f, 28.0f}, {32.0f, 1.5f, 63.5f}};
    for (int i = 0; i < 4; i++) {
        lights[i] = {where[i][0], where[i][1], where[i][2], 1.0f, 0.5f, 0.2f, 1.0f, 3.0f, 0, 0, 0, 0, 0};
    }
    render_set_lights(reinterpret_cast<const light_rec*>(lights), 4, nullptr);
    frame_params fp = params();
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    std::vector<uint8_t> px = read_back(W, H);

    float vp[16];
    view_proj(&cam, W, H, 0, 0, vp, nullptr, nullptr);
    std::vector<bool> near_glow((size_t)W * H, false);
    for (int i = 0; i < 2; i++) {  // the two visible ones
        const float* p3 = where[i];
        float clip[4];
        for (int r = 0; r < 4; r++) clip[r] = vp[r * 4] * p3[0] + vp[r * 4 + 1] * p3[1] + vp[r * 4 + 2] * p3[2] + vp[r * 4 + 3];
        ASSERT_GT(clip[3], 0.05f);
        float sx = (clip[0] / clip[3] * 0.5f + 0.5f) * W, sy = (0.5f - clip[1] / clip[3] * 0.5f) * H;
        int x = (int)sx, y = (int)sy;
        ASSERT_TRUE(x > 2 && y > 2 && x < W - 3 && y < H - 3) << "light " << i << " off screen";
        rgba centre = at(px, W, x, y);
        EXPECT_EQ(centre.r, 255) << "light " << i << " at " << x << "," << y << "; read-back in " << dump(px, "glows");
        EXPECT_GT(centre.g, 170) << "light " << i << " core is whitened";
        // Fainter with distance from the centre.
        rgba off = at(px, W, x + 3 < W ? x + 3 : x - 3, y);
        EXPECT_LT(off.g, centre.g) << "light " << i;
        float k = 0.05f / clip[3] * (1.0f / tanf(cam.fov * 0.5f)) * H;
        float reach = 5 * k + 6;
        for (int yy = 0; yy < H; yy++)
            for (int xx = 0; xx < W; xx++)
                if (hypotf(xx + 0.5f - sx, yy + 0.5f - sy) <= reach + 1) near_glow[(size_t)yy * W + xx] = true;
    }
    int stray = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            rgba p = at(px, W, x, y);
            if (!near_glow[(size_t)y * W + x] && (p.r | p.g | p.b)) stray++;
        }
    EXPECT_EQ(stray, 0) << "light outside the two glows; read-back in " << dump(px, "glows");
}

// ---- scene constants ----------------------------------------------------------------------

TEST_F(RenderVk, ConstantsFollowTheFrameAndTheHistory) {
    render_config c = config(W, H);
    c.exposure = 0;  // becomes 2
    ASSERT_EQ(render_init(&c), 1);
    render_view cam = camera();
    frame_params fp = params();
    fp.normal_maps = 0;
    fp.port_normal_strength = 0.8f;
    fp.sprite_height = 0.5f;
    fp.texture_shadow = 0.3f;
    fp.bounce = 0.4f;
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    const scene_consts* k = render_vk_constants();
    ASSERT_NE(k, nullptr);
    float vp[16];
    view_proj(&cam, W, H, 0, 0, vp, nullptr, nullptr);
    for (int i = 0; i < 16; i++) {
        EXPECT_FLOAT_EQ(k->vp_nojit[i], vp[i]);
        EXPECT_FLOAT_EQ(k->vp_prev[i], vp[i]) << "history dropped: previous = this frame";
        EXPECT_FLOAT_EQ(k->vp[i], vp[i]) << "no jitter without DLSS";
    }
    EXPECT_EQ(k->eye[3], 0.0f);
    EXPECT_EQ(k->look[2], 0.0f) << "history weight 0 when dropped";
    EXPECT_FLOAT_EQ(k->look[1], 0.4f);
    EXPECT_FLOAT_EQ(k->size[2], 2.0f);
    EXPECT_FLOAT_EQ(k->post[0], 0.5f);
    EXPECT_FLOAT_EQ(k->post[2], 1.0f / 2.2f);
    EXPECT_EQ(k->linfo[1], 0.0f) << "relief strength 0 without normal maps";
    EXPECT_EQ(k->sprite[1], 0.0f);
    EXPECT_FLOAT_EQ(k->sprite[3], 0.3f);
    EXPECT_FLOAT_EQ(k->rtlim[0], 48.0f);
    EXPECT_FLOAT_EQ(k->rtlim[1], 99.0f);
    EXPECT_FLOAT_EQ(k->outp[0], (float)W);
    EXPECT_FLOAT_EQ(k->outp[3], 1.0f);
    EXPECT_EQ(k->hdrout[0], 0.0f) << "no HDR output on this platform";
    EXPECT_FLOAT_EQ(k->hdrout[3], render_light_fade() ? 1.0f : 0.0f);

    render_view moved = cam;
    moved.x += 1.0f;
    fp.gamma = 0.05f;
    ASSERT_EQ(render_frame(&moved, &fp, 0), 1);
    EXPECT_EQ(k->eye[3], 1.0f);
    EXPECT_FLOAT_EQ(k->look[2], 0.93f);
    EXPECT_FLOAT_EQ(k->post[2], 1.0f / 2.2f) << "gamma not above 0.1 means 1 / 2.2";
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(k->vp_prev[i], vp[i]) << "previous frame's matrix";
}

// The glow list: plain lights within 30 tiles and not behind the eye,
// nearest first, sixteen at most, earlier lights first on equal distance.
TEST_F(RenderVk, NearestPlainLightsForTheGlows) {
    render_config c = config(64, 64);
    ASSERT_EQ(render_init(&c), 1);
    render_view cam = camera();  // at (32, 1.5, 32) looking along +z
    frame_params fp = params();
    auto light = [](float x, float z, int kind = 0) {
        return test_light{x, 1.5f, z, 1, 1, 1, 1, 2, kind, 0, 0, 0, 0};
    };
    struct row {
        const char* what;
        std::vector<test_light> lights;
        std::vector<int> listed;  // light indices in list order
    } rows[] = {
        {"exactly 30 tiles", {light(32, 62), light(32, 62.01f)}, {0}},
        {"slightly behind is kept", {light(32, 31.85f), light(32, 31.7f)}, {0}},
        {"nearest first", {light(32, 40), light(32, 35), light(33, 36)}, {1, 2, 0}},
        {"plain lights only", {light(32, 34, 1), light(32, 35, 3), light(32, 36)}, {2}},
    };
    for (const row& r : rows) {
        render_set_lights(reinterpret_cast<const light_rec*>(r.lights.data()), (int)r.lights.size(), nullptr);
        ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
        const scene_consts* k = render_vk_constants();
        ASSERT_EQ((int)k->linfo[0], (int)r.listed.size()) << r.what;
        for (size_t i = 0; i < r.listed.size(); i++) {
            EXPECT_FLOAT_EQ(k->lpos[i][2], r.lights[r.listed[i]].z) << r.what << " entry " << i;
            EXPECT_FLOAT_EQ(k->lpos[i][0], r.lights[r.listed[i]].x) << r.what << " entry " << i;
        }
    }
    // Seventeen at the same distance (one point): the first sixteen in
    // light order, told apart by their intensity.
    std::vector<test_light> same(17, light(32, 37));
    for (int i = 0; i < 17; i++) same[i].intensity = (float)(i + 1);
    render_set_lights(reinterpret_cast<const light_rec*>(same.data()), 17, nullptr);
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    const scene_consts* k = render_vk_constants();
    ASSERT_EQ((int)k->linfo[0], 16);
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(k->lcol[i][0], (float)(i + 1)) << "entry " << i;
}

// ---- validation -----------------------------------------------------------------------------

TEST_F(RenderVk, ValidationLayerReportsNothing) {
    Validated v;
    if (!v.on()) GTEST_SKIP() << "VK_LAYER_KHRONOS_validation not installed";
    StdoutCapture cap;
    render_config c = config(W, H);
    ASSERT_EQ(render_init(&c), 1);
    int uw, uh, us;
    render_ui_size(&uw, &uh, &us);
    std::vector<uint8_t> ui = quadrants(uw, uh);
    test_light l = {33, 1.5f, 36, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0};
    test_light flame = {31, 1.5f, 36, 1, 0.6f, 0.2f, 1, 2, 1, 0, 0, 0.05f, 1800};
    test_light both[2] = {l, flame};
    render_set_lights(reinterpret_cast<const light_rec*>(both), 2, nullptr);
    render_view cam = camera();
    frame_params fp = params();
    for (int i = 0; i < 3; i++) {
        render_set_ui(ui.data());
        ASSERT_EQ(render_frame(&cam, &fp, i == 0), 1);
    }
    EXPECT_EQ(render_set_hires(ui.data(), 16, 1, 1, 1), 1);
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    std::vector<uint8_t> px = read_back(W, H);
    int messages = g_vk_messages;
    render_shutdown();
    std::string out = cap.take();
    EXPECT_NE(out.find("render: Vulkan validation on (VK_LAYER_KHRONOS_validation)"), std::string::npos) << out;
    EXPECT_EQ(messages, 0) << out;
    EXPECT_NE(out.find("render: Vulkan validation: 0 warnings and errors this run"), std::string::npos) << out;
}

TEST_F(RenderVk, ValidationSwitchReadsZeroAsOff) {
    setenv("QZVK_VALIDATE", "0", 1);
    StdoutCapture cap;
    render_config c = config(64, 64);
    ASSERT_EQ(render_init(&c), 1);
    render_shutdown();
    std::string out = cap.take();
    unsetenv("QZVK_VALIDATE");
    EXPECT_EQ(out.find("render: Vulkan validation"), std::string::npos) << out;
}

// ---- DLSS through a fake NGX runtime ------------------------------------------------------

// A small NGX runtime: a parameter object, features that can be made to
// fail by quality value, and an evaluation that fills the output image with
// a known colour (so the picture shows which source the present pass read).
struct fake_ngx {
    std::map<std::string, int64_t> ints;
    std::map<std::string, void*> ptrs;
    std::map<std::string, float> floats;
    int features = 0, evaluations = 0, inits = 0, shutdowns = 0, rr_features = 0, rr_evaluations = 0;
    int fail_quality = -1;
    bool fail_eval = false;
    bool allow_rr = false;  // ray reconstruction can be made
    bool fail_rr_eval = false;
    int rr_attempts = 0;                     // ray reconstruction creations asked for
    VkDevice create_device = VK_NULL_HANDLE;  // the device of the last creation
};
fake_ngx g_ngx;
int g_params_obj, g_caps_obj, g_feature_obj, g_rr_obj;

uint32_t fk_exts(uint32_t* ni, const char*** i, uint32_t* nd, const char*** d) {
    *ni = 0;
    *i = nullptr;
    *nd = 0;
    *d = nullptr;
    return NGX_OK;
}
uint32_t fk_init(uint64_t, const wchar_t*, VkInstance, VkPhysicalDevice, VkDevice, PFN_vkGetInstanceProcAddr,
                 PFN_vkGetDeviceProcAddr, const ngx_feature_info* info, uint32_t) {
    g_ngx.inits++;
    return info && info->path_count == 1 ? NGX_OK : 0xBAD;
}
uint32_t fk_shutdown(VkDevice) {
    g_ngx.shutdowns++;
    return NGX_OK;
}
uint32_t fk_caps(void** p) {
    *p = &g_caps_obj;
    return NGX_OK;
}
uint32_t fk_alloc(void** p) {
    *p = &g_params_obj;
    return NGX_OK;
}
uint32_t fk_destroy(void*) { return NGX_OK; }
uint32_t fk_create(VkDevice device, VkCommandBuffer, int feature, void*, void** h) {
    g_ngx.create_device = device;
    g_ngx.rr_attempts += feature == NGX_FEATURE_RR;
    if (feature == NGX_FEATURE_RR && g_ngx.allow_rr) {
        g_ngx.rr_features++;
        *h = &g_rr_obj;
        return NGX_OK;
    }
    if (feature != NGX_FEATURE_DLSS || g_ngx.ints["PerfQualityValue"] == g_ngx.fail_quality) return 0xBAD;
    g_ngx.features++;
    *h = &g_feature_obj;
    return NGX_OK;
}
uint32_t fk_eval(VkCommandBuffer cmd, void* feature, void*) {
    auto* out = static_cast<ngxvk_resource*>(g_ngx.ptrs["Output"]);
    if (feature == &g_rr_obj) {
        if (g_ngx.fail_rr_eval) return 0xBAD;
        g_ngx.rr_evaluations++;
    }
    if (!out || !out->read_write || g_ngx.fail_eval) return 0xBAD;
    VkClearColorValue c{{0.25f, 0.5f, 0.75f, 1.0f}};
    vkCmdClearColorImage(cmd, out->image, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &out->range);
    g_ngx.evaluations++;
    return NGX_OK;
}
uint32_t fk_release(void*) { return NGX_OK; }
void fk_set_ptr(void*, const char* n, void* v) { g_ngx.ptrs[n] = v; }
void fk_set_i(void*, const char* n, int32_t v) { g_ngx.ints[n] = v; }
void fk_set_ui(void*, const char* n, uint32_t v) { g_ngx.ints[n] = v; }
void fk_set_f(void*, const char* n, float v) { g_ngx.floats[n] = v; }
uint32_t fk_get_i(void* p, const char* n, int32_t* v) {
    if (p == &g_caps_obj && strcmp(n, "SuperSampling.Available") == 0) {
        *v = 1;
        return NGX_OK;
    }
    return 0xBAD;
}
void fk_reset(void*) {}

const ngx_runtime FAKE = {fk_exts,    fk_init,    fk_shutdown, fk_caps,  fk_alloc, fk_destroy, fk_create, fk_eval,
                          fk_release, fk_set_ptr, fk_set_i,    fk_set_ui, fk_set_f, fk_get_i,   fk_reset};

class RenderVkDlss : public RenderVk {
protected:
    void SetUp() override {
        g_ngx = fake_ngx{};
        ngxvk_set_runtime(&FAKE);
    }
    void TearDown() override {
        render_shutdown();
        ngxvk_set_runtime(nullptr);
    }
};

// The NGX layer on its own (no device needed: the fake runtime takes the
// handles as they come).
class NgxVk : public ::testing::Test {
protected:
    void SetUp() override {
        g_ngx = fake_ngx{};
        ngxvk_set_runtime(&FAKE);
        ASSERT_EQ(ngxvk_load(), 1);
        ASSERT_EQ(ngxvk_start(VK_NULL_HANDLE, VK_NULL_HANDLE, device, nullptr, nullptr, L"/data", PATHS, 1), 1);
    }
    void TearDown() override {
        ngxvk_stop(device);
        ngxvk_set_runtime(nullptr);
    }
    static constexpr const wchar_t* PATHS[1] = {L"/dlss"};
    VkDevice device = reinterpret_cast<VkDevice>(uintptr_t(0x3000));
    VkDevice other = reinterpret_cast<VkDevice>(uintptr_t(0x3100));
};

// A failed ray reconstruction is not asked for again until it is released
// (as a quality change does), which allows one more try.
TEST_F(NgxVk, FailedRayReconstructionIsTriedAgainOnlyAfterARelease) {
    StdoutCapture cap;
    EXPECT_EQ(ngxvk_rr_create(device, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 0);
    EXPECT_EQ(ngxvk_rr_create(device, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 0);
    EXPECT_EQ(g_ngx.rr_attempts, 1);
    ngxvk_rr_release();
    g_ngx.allow_rr = true;
    EXPECT_EQ(ngxvk_rr_create(device, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 1);
    EXPECT_EQ(g_ngx.rr_attempts, 2);
    EXPECT_EQ(ngxvk_rr_ready(), 1);
    EXPECT_EQ(ngxvk_rr_create(device, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 1) << "made already";
    EXPECT_EQ(g_ngx.rr_attempts, 2);
    const std::string out = cap.take();
    EXPECT_NE(out.find("ngx: Ray Reconstruction create failed 0x00000BAD (its library missing, or the driver is too "
                       "old)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ngx: Ray Reconstruction created 160x100 -> 320x200 (quality 2)\n"), std::string::npos) << out;
}

// The features are made on the device the renderer hands over.
TEST_F(NgxVk, FeaturesAreMadeOnTheDeviceGiven) {
    StdoutCapture cap;
    g_ngx.allow_rr = true;
    ASSERT_EQ(ngxvk_dlss_create(other, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 1);
    EXPECT_EQ(g_ngx.create_device, other);
    ASSERT_EQ(ngxvk_rr_create(device, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 1);
    EXPECT_EQ(g_ngx.create_device, device);
}

// The motion-vector scale of a DLSS evaluation: QZ_MV_SCALE's number, 1
// when it is unset or empty; read at the first evaluation and kept (so each
// row runs in a process of its own).
TEST(NgxVkMotionScale, FromTheEnvironmentOnce) {
    struct row {
        const char* value;  // null: unset
        float scale;
    };
    const row rows[] = {{nullptr, 1.0f}, {"", 1.0f}, {"2.5", 2.5f}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        IN_OWN_PROCESS({
            if (r.value)
                setenv("QZ_MV_SCALE", r.value, 1);
            else
                unsetenv("QZ_MV_SCALE");
            g_ngx = fake_ngx{};
            g_ngx.fail_eval = true;  // no device to draw with: the parameters are set all the same
            ngxvk_set_runtime(&FAKE);
            const wchar_t* paths[] = {L"/dlss"};
            VkDevice device = reinterpret_cast<VkDevice>(uintptr_t(0x3000));
            ASSERT_EQ(ngxvk_load(), 1);
            ASSERT_EQ(ngxvk_start(VK_NULL_HANDLE, VK_NULL_HANDLE, device, nullptr, nullptr, L"/data", paths, 1), 1);
            ASSERT_EQ(ngxvk_dlss_create(device, VK_NULL_HANDLE, 160, 100, 320, 200, 2), 1);
            ngxvk_image img{};
            ngxvk_dlss_evaluate(VK_NULL_HANDLE, &img, &img, &img, &img, 0, 0, 160, 100, 0);
            EXPECT_EQ(g_ngx.floats["MV.Scale.X"], r.scale);
            EXPECT_EQ(g_ngx.floats["MV.Scale.Y"], r.scale);
            setenv("QZ_MV_SCALE", "7", 1);  // read once: a later value is not taken
            ngxvk_dlss_evaluate(VK_NULL_HANDLE, &img, &img, &img, &img, 0, 0, 160, 100, 0);
            EXPECT_EQ(g_ngx.floats["MV.Scale.X"], r.scale);
            ngxvk_stop(device);
            ngxvk_set_runtime(nullptr);
        });
    }
}

TEST_F(RenderVk, WithoutAnNgxRuntimeDlssIsUnavailable) {
    render_config c = config(W, H);
    c.dlss_dir = L"/nonexistent/dlss";
    c.dlss = 1;
    StdoutCapture cap;
    ASSERT_EQ(render_init(&c), 1);
    std::string out = cap.take();
    EXPECT_NE(out.find("ngx: the Vulkan Init failed"), std::string::npos) << out;
    EXPECT_EQ(render_dlss_available(), 0);
    EXPECT_EQ(render_set_dlss(1), 0);
    EXPECT_STREQ(render_dlss_text(), "DLSS unavailable");
    EXPECT_EQ(render_set_dlss_quality(1), 0);
}

TEST_F(RenderVkDlss, DlssRenderSizeStatusAndPresentSource) {
    render_config c = config(W, H);
    c.dlss_dir = L"/fake/dlss";
    c.dlss = 1;
    c.dlss_quality = 2;
    ASSERT_EQ(render_init(&c), 1);
    EXPECT_EQ(render_dlss_available(), 1);
    EXPECT_EQ(render_dlss_on(), 1);
    EXPECT_STREQ(render_dlss_text(), "DLSS on (no DLSS 5 with Vulkan)");
    int rw, rh, ow, oh;
    render_sizes(&rw, &rh, &ow, &oh);
    EXPECT_EQ(rw, 213);
    EXPECT_EQ(rh, 133);
    EXPECT_EQ(ow, W);
    EXPECT_EQ(oh, H);
    EXPECT_NE(std::string(render_status()).find(", output 320x200, Vulkan, shadows through the tile grid, DLSS "
                                                 "quality (render 213x133)"),
              std::string::npos)
        << render_status();
    EXPECT_EQ(g_ngx.ints["Width"], 213);
    EXPECT_EQ(g_ngx.ints["OutWidth"], W);
    EXPECT_EQ(g_ngx.ints["PerfQualityValue"], 2);

    render_view cam = camera();
    frame_params fp = params();
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    EXPECT_EQ(g_ngx.evaluations, 1);
    EXPECT_EQ(g_ngx.ints["Reset"], 1) << "first frame drops the history";
    EXPECT_EQ(g_ngx.ints["DLSS.Render.Subrect.Dimensions.Width"], 213);
    // Halton (2, 3) jitter from phase 1: (0.5, 1/3) - 0.5, then (0.25, 2/3) - 0.5.
    EXPECT_FLOAT_EQ(g_ngx.floats["Jitter.Offset.X"], 0.0f);
    EXPECT_NEAR(g_ngx.floats["Jitter.Offset.Y"], -1.0f / 6.0f, 1e-6);
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    EXPECT_EQ(g_ngx.ints["Reset"], 0);
    EXPECT_FLOAT_EQ(g_ngx.floats["Jitter.Offset.X"], -0.25f);
    EXPECT_NEAR(g_ngx.floats["Jitter.Offset.Y"], 1.0f / 6.0f, 1e-6);
    EXPECT_FLOAT_EQ(g_ngx.floats["MV.Scale.X"], 1.0f);
    const scene_consts* k = render_vk_constants();
    float vp[16];
    view_proj(&cam, 213, 133, 2.0f * -0.25f / 213.0f, -2.0f * (1.0f / 6.0f) / 133.0f, vp, nullptr, nullptr);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(k->vp[i], vp[i], 1e-5) << "jittered matrix at the render size, " << i;
    EXPECT_FLOAT_EQ(k->size[0], 213.0f);
    EXPECT_NEAR(k->outp[3], 213.0f / 320.0f, 1e-6);
    // The present pass read the DLSS output: (0.25, 0.5, 0.75) ^ (1 / 2.2).
    std::vector<uint8_t> px = read_back(W, H);
    rgba p = at(px, W, 100, 100);
    EXPECT_NEAR(p.r, 136, 1);
    EXPECT_NEAR(p.g, 186, 1);
    EXPECT_NEAR(p.b, 224, 1);

    EXPECT_EQ(render_set_dlss(0), 0);
    render_sizes(&rw, &rh, nullptr, nullptr);
    EXPECT_EQ(rw, W) << "DLSS off renders at the output size";
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    EXPECT_EQ(g_ngx.evaluations, 2);
    px = read_back(W, H);
    p = at(px, W, 100, 100);
    EXPECT_EQ(p.r + p.g + p.b, 0) << "scene colour again";
}

// A failed evaluation shows the scene (drawn at the render size in the
// corner of the frame images) scaled over the whole output, not as a small
// picture in the corner with black around it.
TEST_F(RenderVkDlss, FailedEvaluationPresentsTheSceneScaled) {
    render_config c = config(W, H);
    c.dlss_dir = L"/fake/dlss";
    c.dlss = 1;
    c.dlss_quality = 0;  // render 160 x 100
    ASSERT_EQ(render_init(&c), 1);
    ASSERT_EQ(render_dlss_on(), 1);
    scene_room::level lv;
    lv.open(30, 30, 34, 34);
    ASSERT_EQ(render_upload(lv.build()), 1);
    render_view cam = camera();
    cam.x = 32.5f;
    cam.z = 32.5f;
    render_set_fullbright(1);
    const float pos[3] = {cam.x, cam.y, cam.z};
    render_set_torch_original(1, pos, pos, 7, 0.05f, 0.0f);
    frame_params fp = params();
    g_ngx.fail_eval = true;
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    std::vector<uint8_t> px = read_back(W, H);
    render_set_fullbright(0);
    // The +z wall fills the middle and the far corner of the output alike.
    rgba mid = at(px, W, W / 2, H / 2), corner = at(px, W, W - 20, H - 40);
    EXPECT_GT(mid.r, 150) << dump(px, "dlss_failed");
    EXPECT_GT(corner.r + corner.g + corner.b, 150) << dump(px, "dlss_failed");
}

// Ray reconstruction: with DLSS, ray tracing and a level the frame makes the
// feature, draws with the five-target program and evaluates it; a failed
// evaluation falls back to DLSS for that frame and is counted. The
// validation layer sees nothing wrong with the five targets.
TEST_F(RenderVkDlss, RayReconstructionDrawsTheGuideTargets) {
    Validated v;
    render_config c = config(W, H);
    c.dlss_dir = L"/fake/dlss";
    c.dlss = 1;
    c.dlss_quality = 0;
    c.raytracing = 1;
    c.rt_high = 1;
    g_ngx.allow_rr = true;
    StdoutCapture cap;
    ASSERT_EQ(render_init(&c), 1);
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    scene_room::level lv;
    lv.open(30, 30, 34, 34);
    ASSERT_EQ(render_upload(lv.build()), 1);
    render_view cam = camera();
    cam.x = 32.5f;
    cam.z = 32.5f;
    frame_params fp = params();
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    EXPECT_EQ(g_ngx.rr_features, 1);
    EXPECT_EQ(render_rt_high_active(), 1);
    EXPECT_EQ(g_ngx.rr_evaluations, 1);
    g_ngx.fail_rr_eval = true;
    int dlss_before = g_ngx.evaluations;
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    EXPECT_EQ(g_ngx.evaluations, dlss_before + 1) << "DLSS upscaled the frame whose ray reconstruction failed";
    EXPECT_EQ(g_ngx.rr_evaluations, 1);
    // The present pass read the (fake) upscaled picture.
    std::vector<uint8_t> px = read_back(W, H);
    EXPECT_NEAR(at(px, W, 100, 100).g, 186, 1);
    int messages = g_vk_messages;
    render_shutdown();
    std::string out = cap.take();
    EXPECT_NE(out.find("Ray Reconstruction: 1 frames, 1 failed"), std::string::npos) << out;
    if (v.on()) {
        EXPECT_EQ(messages, 0) << out;
    }
}

TEST_F(RenderVkDlss, QualityChangeFallsBackWhenTheFeatureFails) {
    render_config c = config(W, H);
    c.dlss_dir = L"/fake/dlss";
    c.dlss = 1;
    c.dlss_quality = 2;
    ASSERT_EQ(render_init(&c), 1);
    EXPECT_EQ(render_set_dlss_quality(2), 1) << "same quality";
    EXPECT_EQ(render_set_dlss_quality(9), 1) << "clamped to ultra performance";
    EXPECT_EQ(render_dlss_quality(), 4);
    int rw, rh;
    render_sizes(&rw, &rh, nullptr, nullptr);
    EXPECT_EQ(rw, 107);
    EXPECT_EQ(rh, 67);
    g_ngx.fail_quality = 0;  // "performance" cannot be made
    StdoutCapture cap;
    EXPECT_EQ(render_set_dlss_quality(0), 0);
    std::string out = cap.take();
    EXPECT_NE(out.find("render: DLSS performance could not be made: ultra performance again"), std::string::npos)
        << out;
    EXPECT_EQ(render_dlss_quality(), 4);
    EXPECT_EQ(render_dlss_available(), 1);
    render_view cam = camera();
    frame_params fp = params();
    EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
    render_shutdown();
    EXPECT_EQ(g_ngx.shutdowns, 1);
}

// ---- window path on Xvfb --------------------------------------------------------------------

// One Xvfb for the window tests, on a display number it picks itself.
class XvfbWindow : public RenderVk {
protected:
    static constexpr const char* XVFB = "/usr/bin/Xvfb";
    static pid_t pid_;
    static std::string display_;
    static std::string why_;  // why the last start failed

    // Starts Xvfb on a display number it picks itself; true when a window
    // can be made on it (the server may still be settling on a loaded
    // machine). A server that does not answer is stopped.
    static bool start_server() {
        int fds[2];
        if (access(XVFB, X_OK) != 0 || pipe(fds) != 0) return false;
        const std::string log_file = log_path();  // the parent's process number
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server left behind by a test that dies
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(devnull, 1);
            dup2(log >= 0 ? log : devnull, 2);
            std::string fd = std::to_string(fds[1]);
            // -noreset: the stand-in closes its connection with its last window,
            // and a server that resets then refuses the next window for a while.
            execl(XVFB, "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "640x480x24", "-nolisten",
                  "tcp", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The server writes the number and its newline apart: read up to
        // the newline, or a server whose newline meets a closed pipe ends.
        char buf[32] = {};
        ssize_t n = 0;
        while (pid_ > 0 && n < ssize_t(sizeof buf - 1) && !memchr(buf, '\n', size_t(n))) {
            ssize_t got = read(fds[0], buf + n, sizeof buf - 1 - size_t(n));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            n += got;
        }
        close(fds[0]);
        if (n <= 0) why_ = "the server gave no display number";
        if (n > 0) {
            display_ = std::string(":") + std::string(buf, strcspn(buf, "\n"));
            setenv("DISPLAY", display_.c_str(), 1);
            // A loaded machine (sanitizer builds and fuzzers on two cores)
            // may take many seconds before the server answers.
            int status = 0;
            for (int i = 0; i < 300; i++) {
                if (SDL_Window* probe = SDL_CreateWindow("probe", 8, 8, 0)) {
                    SDL_DestroyWindow(probe);
                    return true;
                }
                if (waitpid(pid_, &status, WNOHANG) == pid_) {  // the server ended
                    pid_ = 0;
                    why_ = display_ + ": the server ended (status " + std::to_string(status) + "): " + log_tail();
                    break;
                }
                usleep(100 * 1000);
            }
            if (pid_ > 0) why_ = display_ + " did not answer in 30 s: " + SDL_GetError() + "; " + log_tail();
        }
        stop_server();
        return false;
    }
    // The server's messages go to a file of the test's scratch folder, so a
    // start that fails can say why.
    static std::string log_path() {
        const char* tmp = getenv("QZ_TEST_TMP");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/xvfb-" + std::to_string(getpid()) + ".log";
    }
    static std::string log_tail() {
        std::string text;
        if (FILE* f = fopen(log_path().c_str(), "r")) {
            char buf[4096];
            size_t n = fread(buf, 1, sizeof buf, f);
            text.assign(buf, n);
            fclose(f);
        }
        return text.empty() ? "(no messages)" : text;
    }
    static void stop_server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        display_.clear();
        unsetenv("DISPLAY");
    }
    static void SetUpTestSuite() {
        for (int attempt = 0; attempt < 5 && !start_server(); attempt++) {
        }
        unlink(log_path().c_str());
    }
    static void TearDownTestSuite() { stop_server(); }
    void SetUp() override {
        // Only a machine without Xvfb skips; one that has it must start it.
        if (display_.empty() && access(XVFB, X_OK) != 0) GTEST_SKIP() << "no Xvfb";
        ASSERT_FALSE(display_.empty()) << XVFB << " is installed but did not start (five tries): " << why_;
    }
};
pid_t XvfbWindow::pid_ = 0;
std::string XvfbWindow::display_;
std::string XvfbWindow::why_;

// A surface that reports 0 x 0 while g_minimised is set, as a minimised
// window does.
bool g_minimised = false;
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR g_real_caps = nullptr;
VkResult VKAPI_PTR minimised_caps(VkPhysicalDevice p, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR* c) {
    VkResult r = g_real_caps(p, s, c);
    if (r == VK_SUCCESS && g_minimised) c->currentExtent = {0, 0};
    return r;
}
void wrap_caps() {
    g_real_caps = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR = minimised_caps;
}

TEST_F(XvfbWindow, StartsPresentsAndReadsBackAScreenshot) {
    Validated v;
    SDL_Window* win = SDL_CreateWindow("qz", W, H, 0);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    render_config c = config(W, H, win);
    ASSERT_EQ(render_init(&c), 1);
    uint32_t sw, sh, n;
    render_vk_swapchain(&sw, &sh, &n);
    EXPECT_EQ(sw, (uint32_t)W);
    EXPECT_EQ(sh, (uint32_t)H);
    EXPECT_GE(n, 2u);
    std::vector<uint8_t> ui = quadrants(W, H);
    render_set_ui(ui.data());
    render_view cam = camera();
    frame_params fp = params();
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    render_want_screenshot();
    ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
    std::vector<uint8_t> px = read_back(W, H);
    EXPECT_EQ(memcmp(px.data(), ui.data(), px.size()), 0) << "read-back in " << dump(px, "window");
    int messages = g_vk_messages;
    render_shutdown();
    SDL_DestroyWindow(win);
    if (v.on()) {
        EXPECT_EQ(messages, 0);
    }
}

TEST_F(XvfbWindow, ResizedWindowGetsANewSwapChain) {
    Validated v;
    SDL_Window* win = SDL_CreateWindow("qz", W, H, 0);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    render_config c = config(W, H, win);
    ASSERT_EQ(render_init(&c), 1);
    render_view cam = camera();
    frame_params fp = params();
    ASSERT_EQ(render_frame(&cam, &fp, 1), 1);
    ASSERT_TRUE(SDL_SetWindowSize(win, 160, 120));
    uint32_t sw = 0, sh = 0;
    // The driver learns of the new size from the X server: a few frames.
    for (int i = 0; i < 50 && sw != 160; i++) {
        ASSERT_EQ(render_frame(&cam, &fp, 0), 1);
        render_vk_swapchain(&sw, &sh, nullptr);
        if (sw != 160) usleep(10 * 1000);
    }
    EXPECT_EQ(sw, 160u);
    EXPECT_EQ(sh, 120u);
    int rw, rh, ow, oh;
    render_sizes(&rw, &rh, &ow, &oh);
    EXPECT_EQ(ow, W) << "the picture keeps the configured size (stretched)";
    int messages = g_vk_messages;
    render_shutdown();
    SDL_DestroyWindow(win);
    if (v.on()) {
        EXPECT_EQ(messages, 0);
    }
}

TEST_F(XvfbWindow, ZeroSizedWindowStartsAndGetsItsSwapChainLater) {
    Validated v;
    SDL_Window* win = SDL_CreateWindow("qz", W, H, 0);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    vkl_instance_hook = wrap_caps;
    g_minimised = true;
    render_config c = config(W, H, win);
    ASSERT_EQ(render_init(&c), 1);
    uint32_t sw = 1, sh = 1, n = 1;
    render_vk_swapchain(&sw, &sh, &n);
    EXPECT_EQ(sw + sh + n, 0u) << "no swap chain while 0 x 0";
    render_view cam = camera();
    frame_params fp = params();
    EXPECT_EQ(render_frame(&cam, &fp, 1), 1) << "frames go on without presenting";
    EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
    render_vk_swapchain(&sw, nullptr, nullptr);
    EXPECT_EQ(sw, 0u);
    g_minimised = false;
    EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
    render_vk_swapchain(&sw, &sh, &n);
    EXPECT_EQ(sw, (uint32_t)W);
    EXPECT_EQ(sh, (uint32_t)H);
    int messages = g_vk_messages;
    render_shutdown();
    vkl_instance_hook = nullptr;
    SDL_DestroyWindow(win);
    if (v.on()) {
        EXPECT_EQ(messages, 0);
    }
}

TEST_F(XvfbWindow, WindowWithoutSdlPropertiesFailsCleanly) {
    // A pointer that the stand-in does not know: no display, no window.
    render_config c = config(W, H, reinterpret_cast<void*>(uintptr_t(0x7777)));
    StdoutCapture cap;
    EXPECT_EQ(render_init(&c), 0);
    std::string out = cap.take();
    EXPECT_NE(out.find("render: Vulkan surface failed (X11, -3)"), std::string::npos) << out;
    EXPECT_EQ(render_status()[0], '\0');
}

}  // namespace
