// The game's 3D models: finding the model table, each opcode family of the
// byte code, rotation, palette colours, shading, the nesting limit, the
// room, programs that attack the interpreter (each ends with its one log
// line), the generated game's own programs, the level's model objects,
// their boxes and the door models.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "base.h"
#include "cards.h"
#include "doors.h"
#include "gamegen_world.h"
#include "models.h"
#include "testutil.h"
#include "world_things.h"

using qztest::near;
using qztest::object;
using qztest::palette_colour;
using qztest::small_level;

namespace {

using P3 = std::array<float, 3>;
constexpr float EPS = 1e-4f;

// Loads an executable whose models hold the given programs (the others are
// empty: they end at once) and the test palette; unloads when it goes.
class Models : public ::testing::Test {
protected:
    void TearDown() override { models_unload(); }

    void load(const std::map<int, gg_bytes>& programs, uint32_t table_at = GG_MODEL_TABLE_AT[0]) {
        models_unload();
        gg_exe e;
        e.model_table_at = table_at;
        for (auto& [m, p] : programs) e.models[size_t(m)] = p;
        exe_ = gg_exe_encode(e);
        load_bytes(exe_);
    }
    void load_bytes(const gg_bytes& exe) {
        pals_ = qztest::test_palette();
        ASSERT_EQ(models_load_image(exe.data(), exe.size(), pals_.data(), pals_.size(), "test.exe"), 1);
    }
    gg_bytes exe_, pals_;
};

model_place place(int model, float x = 0, float y = 0, float z = 0) {
    model_place p{};
    p.model = model;
    p.x = x, p.y = y, p.z = z;
    p.colour[0] = -1;
    p.kind_tex = KIND_FLAT;
    p.kind_plain = KIND_FACE;
    return p;
}

std::vector<Vtx> run(const model_place& p, int room = 4096) {
    std::vector<Vtx> v(size_t(room > 0 ? room : 1));
    int n = models_place(&p, v.data(), room);
    v.resize(size_t(n));
    return v;
}

P3 pos(const Vtx& v) { return {v.pos[0], v.pos[1], v.pos[2]}; }
P3 col(const Vtx& v) { return {v.col[0], v.col[1], v.col[2]}; }
bool same(const P3& a, const P3& b, float eps = EPS) {
    return near(a[0], b[0], eps) && near(a[1], b[1], eps) && near(a[2], b[2], eps);
}
// True when triangle t of the output has these three corners, in any order.
bool triangle_is(const std::vector<Vtx>& v, size_t t, std::vector<P3> want) {
    if (v.size() < 3 * t + 3) return false;
    for (size_t i = 0; i < 3; i++) {
        P3 p = pos(v[3 * t + i]);
        auto it = std::find_if(want.begin(), want.end(), [&](const P3& w) { return same(p, w); });
        if (it == want.end()) return false;
        want.erase(it);
    }
    return true;
}
// The corner of triangle t at `p`, or null.
const Vtx* corner_at(const std::vector<Vtx>& v, size_t t, const P3& p) {
    for (size_t i = 0; i < 3 && 3 * t + i < v.size(); i++)
        if (same(pos(v[3 * t + i]), p)) return &v[3 * t + i];
    return nullptr;
}

std::string captured_models_lines(const std::string& out) {
    std::string r;
    size_t at = 0;
    while ((at = out.find("models: ", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        r += out.substr(at, end - at + 1);
        at = end;
    }
    return r;
}
int count_lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// A program that shows what its placement was given, in five triangles:
// T0 marks the model (its third corner m / 8 along z) in the starting
// colour; T1 is in the colour of variable 11 and reaches the clearance
// vertex 256; T2 is textured with uv (1, 1) at vertex 256; T3 is in the
// colour of variable 3; T4's corner (1, 0, 0) is turned by variable 5.
gg_bytes probe(int m) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 0, 32 * m}});
    a.poly({0, 1, 2});
    a.op(0x00CA, {gg_var(11)}).poly({0, 1, 256});
    a.tex_poly({{0, 0, 0}, {1, 1, 0}, {256, 1, 1}});
    a.op(0x00CA, {gg_var(3)}).poly({0, 1, 256});
    int turned = a.label(), done = a.label();
    a.turn_var(5, turned).jump(done);
    a.here(turned);
    a.vertices(3, {{256, 0, 0}}).poly({0, 3, 256}).end();
    a.here(done);
    a.end();
    return a.finish();
}
constexpr size_t PROBE_VERTS = 15;
std::map<int, gg_bytes> probes() {
    std::map<int, gg_bytes> r;
    for (int m = 0; m < MODEL_COUNT; m++) r[m] = probe(m);
    return r;
}

// (x, y, z) turned by `turn` turns as the interpreter turns.
P3 turned(float turn, float x, float y, float z) {
    double a = turn * 2 * std::numbers::pi;
    float c = float(cos(a)), s = float(sin(a));
    return {x * c + z * s, y, z * c - x * s};
}
P3 add(const P3& a, const P3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

}  // namespace

// ---- the table ------------------------------------------------------------------------

TEST_F(Models, TableIsFoundAtEachOfItsPlaces) {
    struct row {
        uint32_t at;
        const char* log;
    };
    const row rows[] = {{321808, "table at 0x4e910"}, {314576, "table at 0x4ccd0"}, {320368, "table at 0x4e370"},
                        {322672, "table at 0x4ec70"}};
    for (const row& r : rows) {
        testing::internal::CaptureStdout();
        load({{3, gg_model_box(64, 64, 64, 9)}}, r.at);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("models: 32 models from QZ.EXE (" + std::string(r.log) + ")"), std::string::npos) << out;
        EXPECT_EQ(run(place(3)).size(), 36u) << r.at;
    }
    // Signatures at two places: the first in the search order wins.
    gg_exe e;
    e.model_table_at = 314576;
    e.models[3] = gg_model_box(64, 64, 64, 9);
    gg_bytes b = gg_exe_encode(e);
    b.resize(330000, 0);
    gg_set16(b, 321808, GG_MODEL_SIG0);
    gg_set16(b, 321810, GG_MODEL_SIG1);
    models_unload();
    testing::internal::CaptureStdout();
    load_bytes(b);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("table at 0x4e910"), std::string::npos);
}

TEST_F(Models, LoadFailuresLeaveTheModelsNotReady) {
    gg_bytes pals = qztest::test_palette();
    gg_exe no_table;
    no_table.has_models = false;
    gg_bytes exe = gg_exe_encode(no_table);
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load_image(exe.data(), exe.size(), pals.data(), pals.size(), "plain.exe"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "models: no model table in plain.exe\n");
    EXPECT_FALSE(models_ready());

    gg_exe with_table;
    exe = gg_exe_encode(with_table);
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load_image(exe.data(), exe.size(), pals.data(), 767, "short.exe"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "models: PALS.DAT is 767 bytes; at least 768 are needed\n");
    EXPECT_FALSE(models_ready());
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load_image(exe.data(), exe.size(), nullptr, 0, "short.exe"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "models: PALS.DAT is missing\n");
    std::vector<Vtx> v(64);
    model_place p = place(3);
    EXPECT_EQ(models_place(&p, v.data(), 64), 0);
    small_level s;
    EXPECT_EQ(world_model_quads(s.lv.get(), s.m.get(), v.data(), 64), 0);
}

// From the game folder: QZ.EXE and DATA\PALS.DAT; once loaded, a second
// call answers at once.
TEST_F(Models, LoadsFromTheGameFolder) {
    qztest::TempDir dir;
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load(dir.str().c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "models: " + dir.str() + "/QZ.EXE is missing\n");

    gg_exe e;
    e.models[5] = gg_model_box(32, 32, 32, 7);
    ASSERT_TRUE(gg_write_files(dir.str(), {{"QZ.EXE", gg_exe_encode(e)}}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load(dir.str().c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "models: " + dir.str() + "/DATA/PALS.DAT is missing\n");

    ASSERT_TRUE(gg_write_files(dir.str(), {{"DATA/PALS.DAT", qztest::test_palette()}}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load(dir.str().c_str()), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("models: 32 models from QZ.EXE"), std::string::npos);
    EXPECT_TRUE(models_ready());
    testing::internal::CaptureStdout();
    EXPECT_EQ(models_load(dir.str().c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(run(place(5)).size(), 36u);
}

#ifndef _WIN32
// A game file that gives nothing is said as the read found it, not as
// missing: the line names what is wrong with which file.
TEST_F(Models, LoadSaysWhyAGameFileGivesNothing) {
    gg_exe e;
    e.models[5] = gg_model_box(32, 32, 32, 7);
    const struct {
        const char* what;
        const char* file;
        std::function<void(const std::string& path)> spoil;
        const char* says;
    } cases[] = {
        {"an executable of 40 MB (sparse)", "QZ.EXE",
         [](const std::string& p) { std::filesystem::resize_file(p, 40u << 20); },
         "is larger than such a file may be"},
        {"an empty executable", "QZ.EXE", [](const std::string& p) { std::filesystem::resize_file(p, 0); },
         "is empty"},
        {"a folder for the executable", "QZ.EXE",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directories(p);
         },
         "is not a regular file"},
        {"a folder for the palettes", "DATA/PALS.DAT",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directories(p);
         },
         "is not a regular file"},
        {"short palettes", "DATA/PALS.DAT", [](const std::string& p) { std::filesystem::resize_file(p, 700); },
         "is 700 bytes; at least 768 are needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qztest::TempDir dir;
        ASSERT_TRUE(gg_write_files(dir.str(), {{"QZ.EXE", gg_exe_encode(e)}, {"DATA/PALS.DAT", qztest::test_palette()}}));
        c.spoil(dir / c.file);
        testing::internal::CaptureStdout();
        EXPECT_EQ(models_load(dir.str().c_str()), 0);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("models: " + dir.str() + "/" + c.file + " " + c.says + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("missing"), std::string::npos) << log;
        EXPECT_FALSE(models_ready());
    }
}
#endif

TEST_F(Models, PaletteColours) {
    load({});
    float rgb[3];
    models_palette(63, rgb);   // (63, 62, 61)
    EXPECT_FLOAT_EQ(rgb[0], 1.0f);
    EXPECT_FLOAT_EQ(rgb[1], float(62 << 2 | 62 >> 4) / 255);
    EXPECT_FLOAT_EQ(rgb[2], float(61 << 2 | 61 >> 4) / 255);
    models_palette(256 + 63, rgb);
    EXPECT_FLOAT_EQ(rgb[0], 1.0f) << "colour numbers wrap at 256";
}

TEST_F(Models, ItemsAndColourEntries) {
    EXPECT_EQ(models_for_item(336), 3);
    EXPECT_EQ(models_for_item(356), 2);
    EXPECT_EQ(models_for_item(355), -1);
    EXPECT_EQ(models_for_item(365), -1);
    EXPECT_EQ(models_for_item(17), -1);
    EXPECT_EQ(models_cols(11)[0], 3);
    EXPECT_EQ(models_cols(11)[3], 166);
    EXPECT_EQ(models_cols(30)[0], 0);
    EXPECT_EQ(models_cols(-1)[0], 0);
}

// ---- opcode families ------------------------------------------------------------------

TEST_F(Models, VertexOpcodes) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.vertex(3, 0, 0, 256);
    a.op(0x0086, {gg_vtx(1), 128, gg_vtx(4)});          // 4 = 1 + (0.5, 0, 0)
    a.op(0x0088, {gg_vtx(1), 128, gg_vtx(5)});          // 5 = 1 + (0, 0.5, 0)
    a.op(0x008A, {gg_vtx(1), 128, gg_vtx(6)});          // 6 = 1 + (0, 0, 0.5)
    a.op(0x008C, {gg_vtx(1), gg_vtx(2), gg_vtx(7)});    // 7 = 1 + 2
    a.op(0x0090, {64, 32, gg_vtx(3), gg_vtx(8)});       // 8 = 3 + (0.25, 0.125, 0)
    a.op(0x0092, {64, 32, gg_vtx(3), gg_vtx(9)});       // 9 = 3 + (0.25, 0, 0.125)
    a.op(0x0094, {64, 32, gg_vtx(3), gg_vtx(10)});      // 10 = 3 + (0, 0.125, 0.25)
    a.poly({0, 1, 2}).poly({4, 5, 6}, 0x007E).poly({7, 8, 9}).poly({10, 0, 3});
    // Vertex words at 4096 and over are skipped, not written.
    a.op(0x008C, {4096, gg_vtx(1), gg_vtx(0)}).op(0x007A, {0, 512, 0, 4096}).poly({0, 1, 2});
    a.end();
    load({{4, a.finish()}});
    std::vector<Vtx> v = run(place(4, 10, 1, 20));
    ASSERT_EQ(v.size(), 15u);
    auto at = [](float x, float y, float z) { return P3{10 + x, 1 + y, 20 + z}; };
    EXPECT_TRUE(triangle_is(v, 0, {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)}));
    EXPECT_TRUE(triangle_is(v, 1, {at(1.5f, 0, 0), at(1, 0.5f, 0), at(1, 0, 0.5f)}));
    EXPECT_TRUE(triangle_is(v, 2, {at(1, 1, 0), at(0.25f, 0.125f, 1), at(0.25f, 0, 1.125f)}));
    EXPECT_TRUE(triangle_is(v, 3, {at(0, 0.125f, 1.25f), at(0, 0, 0), at(0, 0, 1)}));
    EXPECT_TRUE(triangle_is(v, 4, {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)}));
    for (const Vtx& x : v) {
        EXPECT_EQ(x.prev[0], x.pos[0]);
        EXPECT_FLOAT_EQ(x.col[3], KIND_FACE);
    }
}

// A concave polygon (an L of six corners, area 3) is cut into four
// triangles that cover exactly its area; a polygon of 70 corners uses 64.
TEST_F(Models, PolygonsAreCutIntoEars) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {512, 0, 0}, {512, 0, 256}, {256, 0, 256}, {256, 0, 512}, {0, 0, 512}});
    a.poly({0, 1, 2, 3, 4, 5});
    a.end();
    load({{6, a.finish()}});
    std::vector<Vtx> v = run(place(6));
    ASSERT_EQ(v.size(), 12u);
    double area = 0;
    for (size_t t = 0; t < 4; t++) {
        const float *p = v[3 * t].pos, *q = v[3 * t + 1].pos, *r = v[3 * t + 2].pos;
        double tri = ((q[0] - p[0]) * (r[2] - p[2]) - (q[2] - p[2]) * (r[0] - p[0])) / 2;
        EXPECT_GT(std::fabs(tri), 1e-6);
        area += std::fabs(tri);
        // No triangle covers the missing corner square (1..2, 1..2).
        float cx = (p[0] + q[0] + r[0]) / 3, cz = (p[2] + q[2] + r[2]) / 3;
        EXPECT_FALSE(cx > 1 && cz > 1) << t;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(std::fabs(v[3 * t].nrm[1]), 1.0f, EPS);
    }
    EXPECT_NEAR(area, 3.0, 1e-4);

    gg_model_asm b;
    std::vector<std::array<int, 3>> ring;
    std::vector<int> corners;
    for (int i = 0; i < 70; i++) {
        double t = 2 * std::numbers::pi * i / 70;
        ring.push_back({int(lround(512 * cos(t))), 0, int(lround(512 * sin(t)))});
        corners.push_back(i);
    }
    b.vertices(0, ring).poly(corners).end();
    load({{0, b.finish()}});   // model 0 lies last in the file: room for a long program
    EXPECT_EQ(run(place(0)).size(), 3u * 62);
}

TEST_F(Models, TexturedPolygons) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {256, 256, 0}, {0, 256, 0}});
    a.tex_quad(3, 2, 1, 0);                                                   // uv (0,0) (1,0) (1,1) (0,1)
    a.tex_poly({{0, 0, 1}, {1, 1, 1}, {2, 1, 0}}, 0x00B4);
    a.tex_poly({{0, 0, 1}, {1, 1, 1}, {2, 1, 0}}, 0x00CE);
    a.tex_poly({{0, 0, 1}, {1, 1, 1}, {2, 1, 0}}, 0x00A8);
    a.end();
    load({{7, a.finish()}});
    model_place p = place(7);
    p.rect[0] = 96, p.rect[1] = 1536, p.rect[2] = 32, p.rect[3] = 64;
    std::vector<Vtx> v = run(p);
    ASSERT_EQ(v.size(), 15u);
    // Vertex 1 (1, 0, 0) carries uv (1, 1): the cell's far corner (in the
    // quad's triangles and in each textured triangle).
    auto in_quad = [&](const P3& at) {
        const Vtx* c = corner_at(v, 0, at);
        return c ? c : corner_at(v, 1, at);
    };
    for (size_t t = 1; t < 5; t++) {
        const Vtx* c = t == 1 ? in_quad({1, 0, 0}) : corner_at(v, t, {1, 0, 0});
        ASSERT_NE(c, nullptr) << t;
        EXPECT_FLOAT_EQ(c->uv[0], 31.999f);
        EXPECT_FLOAT_EQ(c->uv[1], 63.999f);
        EXPECT_EQ(c->rect[0], 96);
        EXPECT_FLOAT_EQ(c->col[3], KIND_FLAT);
        EXPECT_EQ(c->col[0], 1);
    }
    const Vtx* top_left = in_quad({0, 1, 0});
    ASSERT_NE(top_left, nullptr);
    EXPECT_FLOAT_EQ(top_left->uv[0], 0.001f);
    EXPECT_FLOAT_EQ(top_left->uv[1], 0.001f);

    // The height scale stretches v; without a cell the faces are plain.
    p.height_scale = 2;
    v = run(p);
    EXPECT_FLOAT_EQ(corner_at(v, 2, {1, 0, 0})->uv[1], 63.998f * 2 + 0.001f);
    p.rect[2] = 0;
    v = run(p);
    EXPECT_FLOAT_EQ(v[0].col[3], KIND_FACE);
    EXPECT_EQ(v[0].rect[2], 0);
}

TEST_F(Models, ColourSelection) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.poly({0, 1, 2});                                     // the starting colour
    a.colour(5).poly({0, 1, 2});                           // palette 5
    a.colour_var(1, 3).poly({0, 1, 2});                    // variable 1 + 3
    a.op(0x00BC, {gg_var(2), -1}).poly({0, 1, 2});         // variable 2 - 1
    a.op(0x00C8, {200}).poly({0, 1, 2});
    a.op(0x00CA, {gg_var(2)}).poly({0, 1, 2});
    a.op(0x00CA, {0x1234}).poly({0, 1, 2});                // not a variable: colour 0
    a.colour(102).poly({0, 1, 2});                         // inside the override window
    a.colour(108).poly({0, 1, 2});                         // past it
    a.end();
    load({{8, a.finish()}});
    model_place p = place(8);
    p.vars[0] = 100, p.vars[1] = 40, p.vars[2] = 77;
    std::vector<Vtx> v = run(p);
    ASSERT_EQ(v.size(), 27u);
    const int want[9] = {100, 5, 43, 76, 200, 77, 0, 102, 108};
    for (size_t t = 0; t < 9; t++) {
        auto c = palette_colour(want[t]);
        EXPECT_TRUE(same(col(v[3 * t]), P3{c[0], c[1], c[2]})) << t;
    }
    // With an override colour: the start is the override, and numbers
    // from variable 0 to variable 0 + 7 darken it by 0.07 a step.
    p.colour[0] = 0.8f, p.colour[1] = 0.6f, p.colour[2] = 0.4f;
    v = run(p);
    EXPECT_TRUE(same(col(v[0]), P3{0.8f, 0.6f, 0.4f}));
    EXPECT_TRUE(same(col(v[21]), P3{0.8f * 0.86f, 0.6f * 0.86f, 0.4f * 0.86f}));
    auto c108 = palette_colour(108);
    EXPECT_TRUE(same(col(v[24]), P3{c108[0], c108[1], c108[2]}));
}

TEST_F(Models, ShadingByVertex) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.shades(1, {{0, 3}, {1, 20}, {2, 0}});
    a.colour(9).op(0x00D6).poly({0, 1, 2});     // colour select turns shading off: D6 after it
    a.op(0x00C8, {9}).poly({0, 1, 2});          // C8 keeps it on
    a.colour(9).poly({0, 1, 2});                // 2E turns it off
    a.end();
    load({{9, a.finish()}});
    model_place p = place(9);
    p.vars[1] = 50;
    std::vector<Vtx> v = run(p);
    ASSERT_EQ(v.size(), 9u);
    for (size_t t = 0; t < 2; t++) {
        const std::pair<P3, int> corners[3] = {{{0, 0, 0}, 53}, {{1, 0, 0}, 64}, {{0, 1, 0}, 50}};  // 50 + min(shade, 14)
        for (auto& [at, n] : corners) {
            auto c = palette_colour(n);
            EXPECT_TRUE(same(col(*corner_at(v, t, at)), P3{c[0], c[1], c[2]})) << t << " " << n;
        }
    }
    auto plain = palette_colour(9);
    EXPECT_TRUE(same(col(v[6]), P3{plain[0], plain[1], plain[2]}));
    // Shading an override colour through variable 0.
    gg_model_asm b;
    b.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    b.shades(0, {{0, 2}, {1, 15}}).op(0x00D6).poly({0, 1, 2}).end();
    load({{9, b.finish()}});
    p.colour[0] = 1, p.colour[1] = 0.5f, p.colour[2] = 0.25f;
    v = run(p);
    EXPECT_TRUE(same(col(*corner_at(v, 0, {0, 0, 0})), P3{0.91f, 0.455f, 0.2275f}));
    EXPECT_TRUE(same(col(*corner_at(v, 0, {1, 0, 0})), P3{0.37f, 0.185f, 0.0925f}));
}

// The heading turns (x, y, z) to (x c + z s, y, z c - x s); the origin
// moves by turned offsets; a turned sub-program leaves the heading as it was.
TEST_F(Models, OriginAndTurns) {
    gg_model_asm a;
    int sub = a.label(), sub2 = a.label(), go = a.label();
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.poly({0, 1, 2});                                         // T0
    a.turn(0x4000, sub);                                       // T1: a quarter turn more
    a.set(4, -0x4000).turn_var(4, sub2);                       // T2: a quarter turn less
    a.poly({0, 1, 2});                                         // T3: the heading as before
    a.origin(256, 0, 0);
    a.vertices(3, {{0, 0, 0}}).poly({3, 1, 2});                // T4: vertex 3 at the turned origin
    a.jump(go);
    a.here(sub);
    a.vertices(3, {{256, 0, 0}}).poly({0, 3, 2}).end();
    a.here(sub2);
    a.vertices(3, {{256, 0, 0}}).poly({0, 3, 2}).end();
    a.here(go);
    a.end();
    load({{10, a.finish()}});
    model_place p = place(10, 5, 0, 5);
    p.turn = 0.125f;
    std::vector<Vtx> v = run(p);
    ASSERT_EQ(v.size(), 15u);
    P3 o{5, 0, 5};
    EXPECT_TRUE(triangle_is(v, 0, {o, add(o, turned(0.125f, 1, 0, 0)), add(o, {0, 1, 0})}));
    EXPECT_TRUE(triangle_is(v, 1, {o, add(o, turned(0.375f, 1, 0, 0)), add(o, {0, 1, 0})}));
    EXPECT_TRUE(triangle_is(v, 2, {o, add(o, turned(-0.125f, 1, 0, 0)), add(o, {0, 1, 0})}));
    EXPECT_TRUE(triangle_is(v, 3, {o, add(o, turned(0.125f, 1, 0, 0)), add(o, {0, 1, 0})}));
    P3 moved = add(o, turned(0.125f, 1, 0, 0));
    EXPECT_TRUE(corner_at(v, 4, moved) != nullptr);
    // A quarter turn takes +x to -z.
    P3 q = turned(0.25f, 1, 0, 0);
    EXPECT_NEAR(q[0], 0, EPS);
    EXPECT_NEAR(q[2], -1, EPS);
}

// Calls run sub-programs and come back; jumps and the compare opcodes skip
// code; the no-op opcodes do nothing. Each triangle has its own colour.
TEST_F(Models, CallsJumpsAndSkips) {
    gg_model_asm a;
    int s1 = a.label(), s2 = a.label(), s3 = a.label(), s4 = a.label(), s5 = a.label(), over = a.label();
    int skip1 = a.label(), skip2 = a.label(), skip3 = a.label(), skip4 = a.label(), go = a.label();
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.call(s1);                         // colour 1
    a.call_pair(s2, s3);                // 2, 3
    a.call_pair_long(s4, s5);           // 4, 5
    a.op(0x000E, {0, 0, 0, 0, gg_model_asm::to(s1), gg_model_asm::to(s1)});   // 1, 1
    a.jump(over);
    a.colour(99).poly({0, 1, 2});       // jumped over
    a.here(over);
    a.set(6, 10);
    a.when_var_above(6, 9, skip1).colour(6).poly({0, 1, 2});     // 9 < 10: drawn
    a.here(skip1);
    a.when_var_above(6, 10, skip2).colour(98).poly({0, 1, 2});   // 10 < 10 fails: skipped
    a.here(skip2);
    a.when_var_below(6, 11, skip3).colour(7).poly({0, 1, 2});    // 10 < 11: drawn
    a.here(skip3);
    a.when_var_below(6, 10, skip4).colour(97).poly({0, 1, 2});   // 10 < 10 fails: skipped
    a.here(skip4);
    a.op(0x0040).op(0x0044).op(0x00D8).op(0x0078, {1, 2, 3, 4, 5});
    a.op(0x0010, {0, 0, 0, 0, gg_model_asm::to(s2), gg_model_asm::to(s3)});   // 2, 3
    a.colour(8).poly({0, 1, 2});
    a.jump(go);
    for (int s : {s1, s2, s3, s4, s5}) {
        a.here(s);
        a.colour(s == s1 ? 1 : s == s2 ? 2 : s == s3 ? 3 : s == s4 ? 4 : 5).poly({0, 1, 2}).end();
    }
    a.here(go);
    a.end();
    load({{11, a.finish()}});
    std::vector<Vtx> v = run(place(11));
    std::vector<int> got;
    for (size_t t = 0; t < v.size() / 3; t++)
        for (int n = 0; n < 256; n++) {
            auto c = palette_colour(n);
            if (same(col(v[3 * t]), P3{c[0], c[1], c[2]})) {
                got.push_back(n);
                break;
            }
        }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 1, 1, 6, 7, 2, 3, 8}));
}

TEST_F(Models, PresetNormalsAndHeightScale) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.op(0x0058, {0, 0, 0, 0, 0, -256, 0}).poly({0, 1, 2});   // preset (0, 0, -1), used once
    a.poly({0, 1, 2});                                          // Newell: (0, 0, +-1)
    a.op(0x005E, {0, 256, 0, 0, 0}).poly({0, 1, 2});           // (0, 1, 0)
    a.op(0x0060, {0, 256, 0, 0, 0}).poly({0, 1, 2});           // (1, 0, 0)
    a.op(0x0062, {0, 0, 0, 256, 0}).poly({0, 1, 2});           // (0, 1, 0)
    a.op(0x0068, {0, 256, 0}).poly({0, 1, 2});                 // (0, 0, 1)
    a.op(0x00BE, {0x292E, 0x292C}).tex_poly({{0, 0, 1}, {1, 1, 1}, {2, 0, 0}});   // height scale 1
    a.op(0x0066, {0, 256, 0}).tex_poly({{0, 0, 1}, {1, 1, 1}, {2, 0, 0}});        // back to the placement's
    a.end();
    load({{12, a.finish()}});
    model_place p = place(12);
    p.turn = 0.25f;
    p.height_scale = 3;
    p.rect[2] = 32, p.rect[3] = 32;
    std::vector<Vtx> v = run(p);
    ASSERT_EQ(v.size(), 24u);
    auto nrm = [&](size_t t) { return P3{v[3 * t].nrm[0], v[3 * t].nrm[1], v[3 * t].nrm[2]}; };
    EXPECT_TRUE(same(nrm(0), turned(0.25f, 0, 0, -1)));
    EXPECT_NEAR(std::fabs(nrm(1)[0]), 1, EPS) << "the triangle's own normal, turned with it";
    EXPECT_TRUE(same(nrm(2), P3{0, 1, 0}));
    EXPECT_TRUE(same(nrm(3), turned(0.25f, 1, 0, 0)));
    EXPECT_TRUE(same(nrm(4), P3{0, 1, 0}));
    EXPECT_TRUE(same(nrm(5), turned(0.25f, 0, 0, 1)));
    float v1 = 0, v3 = 0;
    for (size_t i = 18; i < 21; i++) v1 = std::max(v1, v[i].uv[1]);
    for (size_t i = 21; i < 24; i++) v3 = std::max(v3, v[i].uv[1]);
    EXPECT_FLOAT_EQ(v1, 31.999f);
    EXPECT_FLOAT_EQ(v3, 31.998f * 3 + 0.001f);
}

// Model 12 starts with vertex 128 where vertex 256 is: at the clearance.
TEST_F(Models, Model12SeesTheClearanceAtVertices128And256) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}}).poly({0, 128, 256}).end();
    load({{12, a.finish()}, {13, a.finish()}});
    model_place p = place(12);
    p.clearance = 2.5f;
    std::vector<Vtx> v = run(p);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(triangle_is(v, 0, {{0, 0, 0}, {0, 2.5f, 0}, {0, 2.5f, 0}}));
    p.model = 13;
    v = run(p);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(triangle_is(v, 0, {{0, 0, 0}, {0, 0, 0}, {0, 2.5f, 0}})) << "other models: vertex 128 is 0";
}

TEST_F(Models, UnknownOpcodeEndsThePlacementWithOneLine) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.poly({0, 1, 2}).op(0x0099).poly({0, 1, 2}).end();
    load({{3, a.finish()}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(place(3)).size(), 3u);
    EXPECT_EQ(run(place(3)).size(), 3u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_lines(out), 1) << out;
    EXPECT_NE(out.find("models: model 3: unknown opcode 0099 at 0x"), std::string::npos) << out;
}

// The output never passes the room: with room for 5 one triangle is
// written and the placement stops.
TEST_F(Models, RoomForFiveWritesOneTriangle) {
    load({{3, gg_model_box(64, 64, 64, 9)}});
    EXPECT_EQ(run(place(3), 5).size(), 3u);
    EXPECT_EQ(run(place(3), 6).size(), 6u);
    EXPECT_EQ(run(place(3), 2).size(), 0u);
    model_place bad = place(32);
    std::vector<Vtx> v(64);
    EXPECT_EQ(models_place(&bad, v.data(), 64), 0);
    bad.model = -1;
    EXPECT_EQ(models_place(&bad, v.data(), 64), 0);
}

// A program cut off by the end of the file: the word past the end reads 0,
// which ends it.
TEST_F(Models, WordPastTheEndReadsZero) {
    gg_model_asm a;
    a.vertices(0, {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}});
    a.poly({0, 1, 2});
    a.op(0x0022, {3, gg_vtx(0), gg_vtx(1)});   // its third vertex word is missing
    gg_bytes prog = a.finish();
    gg_exe e;
    e.models[0] = prog;   // model 0 lies last in the file
    gg_bytes exe = gg_exe_encode(e);
    exe.resize(e.model_table_at + GG_MODEL_CODE_BASE + GG_MODEL_SIG0 + 10 + prog.size());
    load_bytes(exe);
    std::vector<Vtx> v = run(place(0));
    EXPECT_EQ(v.size(), 6u) << "the cut polygon reads vertex 0 for its missing word";
    // A program starting one byte before the end: nothing.
    exe.resize(exe.size() - prog.size() + 1);
    models_unload();
    load_bytes(exe);
    EXPECT_EQ(run(place(0)).size(), 0u);
}

// ---- programs that attack the interpreter ---------------------------------------------

// Each ends, in bounded work, with its one log line (also when placed again),
// however much room it is given.
TEST_F(Models, HostileProgramsEndWithOneLogLine) {
    struct row {
        const char* what;
        gg_bytes program;
        std::vector<std::string> lines;   // how the log lines begin, in order
        size_t verts;
    };
    const std::string work = "models: model 0: more than 65536 steps of work";
    const std::string nest = "models: model 0: sub-programs nest deeper than 25";
    const row rows[] = {
        {"a vertex past 512", gg_model_bad_vertex(), {"models: model 0: polygon at 0x"}, 30},
        {"a jump to itself", gg_model_jump_to_itself(), {work}, 3},
        {"a 2^25 call tree", gg_model_call_tree(), {nest, work}, 0},
        {"a call chain 100 deep", gg_model_call_chain(100), {nest}, 75},
        // The polygon splitting counts: the first polygon's ear tests spend
        // the budget, where they alone once made 992 polygons of 186 vertices.
        {"polygons that split into no ears", gg_model_polygons_without_ears(), {work}, 0},
    };
    constexpr int ROOM = 1 << 18;
    for (const row& r : rows) {
        load({{0, r.program}});   // model 0 lies last: room for any program
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(place(0), ROOM).size(), r.verts) << r.what;
        EXPECT_EQ(run(place(0), ROOM).size(), r.verts) << r.what;
        std::string out = captured_models_lines(testing::internal::GetCapturedStdout());
        ASSERT_EQ(count_lines(out), int(r.lines.size())) << r.what << ": " << out;
        size_t at = 0;
        for (const std::string& line : r.lines) {
            EXPECT_EQ(out.compare(at, line.size(), line), 0) << r.what << ": " << out;
            at = out.find('\n', at) + 1;
        }
    }
}

// Sub-programs nest 25 deep: a chain of 26 draws the first 25 levels.
TEST_F(Models, NestingLimit) {
    load({{0, gg_model_call_chain(25)}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(place(0)).size(), 75u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    load({{0, gg_model_call_chain(26)}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(place(0)).size(), 75u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("nest deeper than 25"), std::string::npos);
}

TEST_F(Models, TablePastTheEndDrawsNothing) {
    gg_bytes exe = gg_exe_table_past_end();
    gg_bytes pals = qztest::test_palette();
    testing::internal::CaptureStdout();
    ASSERT_EQ(models_load_image(exe.data(), exe.size(), pals.data(), pals.size(), "cut.exe"), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("models: 32 of the 32 models start past the end of cut.exe; they draw nothing"), std::string::npos)
        << out;
    for (int m = 0; m < MODEL_COUNT; m++) EXPECT_EQ(run(place(m)).size(), 0u) << m;
}

// ---- the generated game's programs ------------------------------------------------------

// The synthetic QZ.EXE's 32 programs run without a fault and draw, with the
// variables the frame and the doors give them; between them they use every
// opcode of the byte code.
TEST_F(Models, GeneratedProgramsRunCleanAndUseEveryOpcode) {
    gg_game g = gg_make_game(gg_options{3, false});
    load_bytes(gg_exe_encode(g.exe));
    testing::internal::CaptureStdout();
    for (int m = 0; m < MODEL_COUNT; m++)
        for (int state : {0, 1, 3}) {
            model_place p = place(m, 10, 0, 10);
            p.vars[0] = models_cols(m)[1];
            p.vars[3] = state;
            p.vars[5] = state * 4096;
            p.vars[11] = 228;
            p.clearance = 2;
            p.rect[2] = 32, p.rect[3] = 32;
            EXPECT_GT(run(p).size(), 0u) << m;
        }
    EXPECT_EQ(captured_models_lines(testing::internal::GetCapturedStdout()), "");
    std::set<uint16_t> used;
    for (int m = 0; m < MODEL_COUNT; m++) gg_model_program(m, 100, &used);
    const uint16_t every[] = {0x0000, 0x0002, 0x0006, 0x000C, 0x0012, 0x0014, 0x0016, 0x0022, 0x002E, 0x0040, 0x0044,
                              0x0048, 0x004A, 0x0050, 0x0058, 0x005C, 0x005E, 0x0060, 0x0062, 0x0064, 0x0066, 0x0068,
                              0x0078, 0x007A, 0x007E, 0x0082, 0x0086, 0x0088, 0x008A, 0x008C, 0x0090, 0x0092, 0x0094,
                              0x00A0, 0x00A8, 0x00B4, 0x00BA, 0x00BC, 0x00BE, 0x00C8, 0x00CA, 0x00CE, 0x00D4, 0x00D6,
                              0x00D8};
    for (uint16_t op : every) EXPECT_TRUE(used.count(op)) << std::hex << op;
}

// ---- the level's model objects -----------------------------------------------------------

// The level walk: which objects are models, where they stand, and what their
// colour entries and the level give them. Every model runs the probe.
TEST_F(Models, LevelModelObjects) {
    load(probes());
    small_level s;
    s.open(0, 0, 20, 20, 2);   // floor at 0.5
    s.lv->walls[2] = 9999;     // clamped to wall texture 209
    s.lv->floors[1] = 7;
    s.item_picture(WALL_OBJ_SLOT + 31, 20, 24);
    std::vector<uint8_t> atlas(size_t(ATLAS_W) * ATLAS_H * 4);
    float cell[4];
    level_texture_rect(209, cell);
    uint8_t* t = &atlas[4 * (size_t(cell[1]) * ATLAS_W + size_t(cell[0]))];
    t[0] = 255, t[1] = 51, t[2] = 0;
    s.m->atlas = atlas.data();

    struct row {
        const char* what;
        obj_rec o;
        int model;      // -1: not drawn
    };
    const row rows[] = {
        {"336 is model 3", object(336, 2), 3},
        {"item 17 is model 8", object(17), 8},
        {"an invisible model object", object(336, 0, 3, 3, 0, OBJ_INVISIBLE), -1},
        {"357 is a decal", object(357), -1},
        {"358 is a decal", object(358), -1},
        {"355 has no model", object(355), -1},
        {"a creature", object(70), -1},
        {"365 is model 22 on the wall", object(365, 4), 22},
        {"356: model 2 textured from the level's floors", object(356, 0, 3, 3, 0, 3), 2},
        {"356: model 2 textured from wall object 31", object(356, 0, 3, 3, 0, 1), 2},
        {"352 reaches the ceiling", object(352), 10},
    };
    for (const row& r : rows) {
        small_level one;
        memcpy(one.lv.get(), s.lv.get(), sizeof(level_rec));
        obj_rec o = r.o;
        o.owner = 50;   // wall entry 2
        one.put(7, 9, o);
        std::vector<Vtx> v(1024);
        int n = world_model_quads(one.lv.get(), s.m.get(), v.data(), 1024);
        if (r.model < 0) {
            EXPECT_EQ(n, 0) << r.what;
            continue;
        }
        ASSERT_EQ(n, int(PROBE_VERTS)) << r.what;
        v.resize(size_t(n));
        float p[3];
        world_object_pos(one.lv.get(), 7, 9, &o, p);
        EXPECT_FLOAT_EQ(p[1], 0.5f);
        float turn = float(o.heading) / 8;
        if (r.model == 22) {
            float h = float(o.heading) * std::numbers::pi_v<float> / 4;
            p[0] -= sinf(h) * 0.045f;
            p[2] -= cosf(h) * 0.045f;
        }
        P3 at{p[0], p[1], p[2]};
        // T0: the model's mark, turned with the object.
        EXPECT_TRUE(triangle_is(v, 0, {at, add(at, turned(turn, 1, 0, 0)), add(at, turned(turn, 0, 0, r.model / 8.0f))}))
            << r.what;
        const uint8_t* cols = models_cols(r.model);
        float clearance = cols[0] & 8 ? 4.0f - 0.5f : 0;
        EXPECT_TRUE(triangle_is(v, 1, {at, add(at, turned(turn, 1, 0, 0)), add(at, {0, clearance, 0})})) << r.what;
        const Vtx& textured = v[6];
        if (r.model == 22) {
            EXPECT_EQ(textured.rect[0], cell[0]) << "the wall cell of walls[owner mod 48], clamped";
            EXPECT_EQ(textured.rect[1], cell[1]);
            EXPECT_TRUE(same(col(v[0]), P3{1, 0.2f, 0})) << "the override colour from the atlas texel";
        } else if (r.model == 2 && o.flags == 3) {
            float floor_cell[4];
            level_texture_rect(FLOOR_TEX_BASE + 7, floor_cell);
            EXPECT_EQ(textured.rect[0], floor_cell[0]);
            EXPECT_EQ(textured.rect[1], floor_cell[1]);
            auto c = palette_colour(102);   // variable 11: 102 for odd flags
            EXPECT_TRUE(same(col(v[3]), P3{c[0], c[1], c[2]}));
        } else if (r.model == 2) {
            EXPECT_EQ(textured.rect[0], 32 * 31);
            EXPECT_EQ(textured.rect[1], WALL_OBJ_Y);
            EXPECT_EQ(textured.rect[2], 20);
        } else {
            EXPECT_EQ(textured.rect[2], 0) << r.what;
            auto c = palette_colour(cols[1]);   // variable 0 from the colour entry
            EXPECT_TRUE(same(col(v[0]), P3{c[0], c[1], c[2]})) << r.what;
        }
    }
}

TEST_F(Models, LevelWalkEndsWhenTheRoomRunsOut) {
    load(probes());
    small_level s;
    s.open(0, 0, 20, 20);
    for (int i = 0; i < 4; i++) s.put(5, 5, object(336));
    std::vector<Vtx> v(100);
    EXPECT_EQ(world_model_quads(s.lv.get(), s.m.get(), v.data(), 100), int(4 * PROBE_VERTS));
    EXPECT_EQ(world_model_quads(s.lv.get(), s.m.get(), v.data(), int(2 * PROBE_VERTS + 2)), int(2 * PROBE_VERTS));
    EXPECT_EQ(world_model_quads(s.lv.get(), s.m.get(), v.data(), 2), 0);
}

// The placements of an open frame share its budget: a level of models that
// each spend their own whole budget draws only the first of them in a frame
// (the next frame as many again), and all of them outside a frame. The
// boxes' walk is a frame of its own.
TEST_F(Models, PlacementsOfAFrameShareItsBudget) {
    load({{3, gg_model_jump_to_itself()}});   // item 336: a triangle, then an endless loop
    small_level s;
    s.open(0, 0, 20, 20);
    constexpr int OBJECTS = 60;
    for (int i = 0; i < OBJECTS; i++) s.put(i % 20, i / 20, object(336));
    std::vector<Vtx> v(4096);
    const int whole = MODEL_FRAME_BUDGET / MODEL_WORK_BUDGET + 1;   // placements the budget can start
    ASSERT_GT(OBJECTS, whole + 1);
    testing::internal::CaptureStdout();
    for (int f = 0; f < 2; f++) {
        models_frame_begin();
        int n = world_model_quads(s.lv.get(), s.m.get(), v.data(), 4096);
        EXPECT_GE(n, 3 * (whole - 1)) << f;
        EXPECT_LE(n, 3 * whole) << f;
        model_place p = place(3);
        EXPECT_EQ(run(p).size(), 0u) << "the frame's budget is spent";
        models_frame_end();
        EXPECT_EQ(run(p).size(), 3u) << "outside a frame, only its own";
    }
    EXPECT_EQ(world_model_quads(s.lv.get(), s.m.get(), v.data(), 4096), 3 * OBJECTS);
    int ids[OBJECTS];
    float lo[OBJECTS][3], hi[OBJECTS][3];
    int boxes = world_model_boxes(s.lv.get(), ids, lo, hi, OBJECTS);
    EXPECT_GE(boxes, whole - 1);
    EXPECT_LE(boxes, whole);
    EXPECT_EQ(run(place(3)).size(), 3u) << "the boxes' walk closed its frame";
    std::string out = captured_models_lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(count_lines(out), 2) << out;
    EXPECT_NE(out.find("models: model 3: more than 65536 steps of work"), std::string::npos) << out;
    EXPECT_NE(out.find("models: the models of one frame take more than 2097152 steps of work (model 3 at 0x"),
              std::string::npos)
        << out;
}

TEST_F(Models, LevelModelBoxes) {
    load(probes());
    small_level s;
    s.open(0, 0, 20, 20);
    s.put(3, 4, object(336));           // model 3: a box
    s.put(3, 4, object(353));           // model 16: no box
    s.put(6, 4, object(365));           // past 364: no box
    s.put(6, 4, object(17));            // not 336..364: no box
    s.put(8, 4, object(352));           // model 10, reaching the ceiling
    int ids[8];
    float lo[8][3], hi[8][3];
    ASSERT_EQ(world_model_boxes(s.lv.get(), ids, lo, hi, 8), 2);
    EXPECT_EQ(ids[0], 336);
    EXPECT_EQ(ids[1], 352);
    float p[3];
    obj_rec o = object(336);
    world_object_pos(s.lv.get(), 3, 4, &o, p);
    EXPECT_FLOAT_EQ(lo[0][0], p[0]);
    EXPECT_FLOAT_EQ(hi[0][0], p[0] + 1);
    EXPECT_FLOAT_EQ(hi[0][2], p[2] + 3.0f / 8);   // the mark: model 3 / 8 along z
    EXPECT_FLOAT_EQ(hi[1][1], 4.0f) << "up to the ceiling";
    EXPECT_EQ(world_model_boxes(s.lv.get(), ids, lo, hi, 1), 1);
    EXPECT_EQ(world_model_boxes(s.lv.get(), ids, lo, hi, 0), 0);
}

// ---- door models -----------------------------------------------------------------------

TEST_F(Models, DoorModels) {
    load(probes());
    small_level s;
    s.open(0, 0, 20, 20, 4);   // floor at 1.0
    s.lv->doors[0] = 3;
    s.m->door_w[3] = 32;
    struct row {
        const char* what;
        int item, flags;
        float open;
        int leaf_model;
        float lowered;       // of the anchor
        int var3_frame, var3_leaf;
        float swing_turns;   // the leaf's T4 turn from variable 5
    };
    const row rows[] = {
        {"a closed wooden door", 320, 0, 0, 14, 0, 0, 0, 0},
        {"a half-open wooden door", 328, 0, 0.5f, 14, 0, 1, 1, -0.15625f},
        {"one that swings the other way", 328, 0x10, 1, 14, 0, 1, 1, 0.3125f},
        {"a plain door in a lowered frame", 327, 2, 0, 15, 0.75f, 0, 0, 0},
        {"a portcullis in state 2", 326, 2, 0, 12, 0, 3, 3, 2.0f / 65536},
    };
    for (const row& r : rows) {
        obj_rec o = object(r.item, 2, 3, 3, 0, r.flags);
        door_rec d{5, 6, 2, r.item, 300, r.open};
        std::vector<Vtx> v(200);
        int n = world_door_model_quads(s.lv.get(), s.m.get(), &d, &o, v.data(), 200);
        ASSERT_EQ(n, int(2 * PROBE_VERTS)) << r.what;
        v.resize(size_t(n));
        std::vector<Vtx> frame(v.begin(), v.begin() + PROBE_VERTS), leaf(v.begin() + PROBE_VERTS, v.end());
        float a[3];
        world_object_pos(s.lv.get(), 5, 6, &o, a);
        P3 anchor{a[0], a[1] - r.lowered, a[2]};
        float turn = 2.0f / 8;
        bool grille = r.leaf_model == 12;
        float frame_y = anchor[1] - (grille ? 0.1875f * 2 : 0);
        P3 frame_at{anchor[0], frame_y, anchor[2]};
        EXPECT_TRUE(triangle_is(frame, 0, {frame_at, add(frame_at, turned(turn, 1, 0, 0)), add(frame_at, turned(turn, 0, 0, 1.0f / 8))}))
            << r.what << ": model 1 at the frame's height";
        float clearance = 4 - frame_y - 0.8125f;
        EXPECT_TRUE(triangle_is(frame, 1, {frame_at, add(frame_at, turned(turn, 1, 0, 0)), add(frame_at, {0, clearance, 0})}))
            << r.what;
        EXPECT_FLOAT_EQ(corner_at(frame, 2, add(frame_at, {0, clearance, 0}))->uv[1], 63.998f * clearance + 0.001f)
            << "the frame's height scale is its clearance";
        EXPECT_TRUE(same(col(frame[0]), P3{0.5f, 0.5f, 0.5f})) << "the wall's texel colour; no atlas: grey";
        // Colour numbers 0..7 darken the override colour 0.07 a step.
        float dim = 0.5f * (1 - 0.07f * float(r.var3_frame));
        EXPECT_TRUE(same(col(frame[9]), P3{dim, dim, dim})) << r.what << ": variable 3";

        EXPECT_TRUE(triangle_is(leaf, 0, {anchor, add(anchor, turned(turn, 1, 0, 0)), add(anchor, turned(turn, 0, 0, r.leaf_model / 8.0f))}))
            << r.what << ": leaf model " << r.leaf_model;
        auto l3 = palette_colour(r.var3_leaf);
        float ldim = 0.5f * (1 - 0.07f * float(r.var3_leaf));
        P3 leaf_var3 = r.leaf_model == 15 ? P3{ldim, ldim, ldim} : P3{l3[0], l3[1], l3[2]};
        EXPECT_TRUE(same(col(leaf[9]), leaf_var3)) << r.what << ": variable 3";
        float leaf_clearance = grille ? 0.8125f - 0.1875f * 2 : 0;
        EXPECT_TRUE(triangle_is(leaf, 4, {anchor, add(anchor, turned(turn + r.swing_turns, 1, 0, 0)),
                                          add(anchor, {0, leaf_clearance, 0})}))
            << r.what << ": turned by variable 5";
        if (r.leaf_model == 14) {
            EXPECT_EQ(leaf[6].rect[0], 96) << "the level's door picture";
            EXPECT_EQ(leaf[6].rect[1], DOOR_Y);
        }
        if (r.leaf_model == 15) {
            EXPECT_EQ(leaf[6].rect[2], 64) << "the wall cell";
            EXPECT_TRUE(same(col(leaf[0]), P3{0.5f, 0.5f, 0.5f}));
        }
    }
    // The leaf gets the room the frame left.
    obj_rec o = object(320);
    door_rec d{5, 6, 0, 320, 300, 0};
    std::vector<Vtx> v(40);
    EXPECT_EQ(world_door_model_quads(s.lv.get(), s.m.get(), &d, &o, v.data(), int(PROBE_VERTS + 5)),
              int(PROBE_VERTS + 3));
}
