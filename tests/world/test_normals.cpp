// The normal-map and relief-mesh maker: normal maps of flat, brick and
// speckled textures; relief meshes (triangle target, orientation, cover,
// tiling borders); and the run over a data tree (what is made, what is kept
// as the user's, a second run that writes nothing), on disk and in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base.h"
#include "gg_brick.h"
#include "gamegen.h"
#include "layout.h"
#include "level.h"
#include "normals.h"
#include "png.h"
#include "testutil.h"
#include "world.h"

namespace fs = std::filesystem;

namespace {

// A w×h RGBA image filled with one colour and opaque alpha; `set` turns a single pixel grey by
// writing the same value to red, green and blue and leaves alpha as it is.
struct Rgba {
    int w, h;
    std::vector<uint8_t> px;
    // The size is multiplied as `size_t`, so large sides do not overflow `int`; a 64×64 image
    // holds 16384 bytes.
    Rgba(int w_, int h_, uint8_t r, uint8_t g, uint8_t b) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {
        for (int i = 0; i < w * h; i++) px[4 * i] = r, px[4 * i + 1] = g, px[4 * i + 2] = b, px[4 * i + 3] = 255;
    }
    // There is no bounds check, so callers must keep x in 0..w-1 and y in 0..h-1.
    void set(int x, int y, uint8_t v) {
        uint8_t* p = &px[(size_t(y) * w + x) * 4];
        p[0] = p[1] = p[2] = v;
    }
};

// Holds the two outputs of one `normals_make` call together with its result.
struct Made {
    std::vector<uint8_t> map;
    std::vector<float> height;
    bool ok;
};

Made make(const uint8_t* rgba, int w, int h, float strength = -1, float bevel = -1) {
    Made m;
    m.map.assign(size_t(16) * w * h * 4, 0);
    m.height.assign(size_t(w) * h, -1.0f);
    if (strength < 0) strength = float(w);
    if (bevel < 0) bevel = fmaxf(1.5f, float(w) * 4.5f / 64.0f);
    m.ok = normals_make(rgba, w, h, strength, bevel, m.map.data(), m.height.data());
    return m;
}

// Map rows are 4·w texels wide. For w 64, texel (18, 38) starts at byte (38·256 + 18)·4.
const uint8_t* texel(const Made& m, int w, int x, int y) { return &m.map[(size_t(y) * 4 * w + x) * 4]; }

// The arena is marked in SetUp and reset to that mark in TearDown, so each test gives back
// whatever it allocated there.
class NormalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena_ensure();
        mark = arena_mark();
    }
    void TearDown() override { arena_reset(mark); }
    uint64_t mark = 0;
};

// ---- normal maps ------------------------------------------------------------------

TEST_F(NormalsTest, UniformTexturesGiveFlatNormalsAtHeightPointSix) {
    // The cases include a non-square 5×3 texture and a single texel, so the flat result does not
    // depend on the shape or on having neighbours.
    struct Case {
        int w, h;
        uint8_t grey;
    } cases[] = {{64, 64, 150}, {32, 32, 10}, {5, 3, 255}, {1, 1, 90}};
    for (const Case& c : cases) {
        Rgba t(c.w, c.h, c.grey, c.grey, c.grey);
        Made m = make(t.px.data(), c.w, c.h);
        ASSERT_TRUE(m.ok);
        // Every map texel must be (128, 128, 255, 153): a straight-up normal, with an alpha of
        // 153, which is 0.6 × 255.
        for (size_t i = 0; i < m.map.size(); i += 4)
            ASSERT_EQ(std::make_tuple(m.map[i], m.map[i + 1], m.map[i + 2], m.map[i + 3]),
                      std::make_tuple(128, 128, 255, 153))
                << c.w << "x" << c.h << " texel " << i / 4;
        for (float v : m.height) ASSERT_FLOAT_EQ(v, 0.6f) << c.w << "x" << c.h;
    }
}

TEST_F(NormalsTest, BrickMortarIsLowAndStoneFacesHigh) {
    gg_brick b = gg_brick_texture(64, 3, 7);
    Made m = make(b.rgba.data(), 64, 64);
    ASSERT_TRUE(m.ok);
    int mortar_inside = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Indices wrap modulo 64, so a texel on the texture's edge is judged with neighbours
            // from the opposite side, as the texture tiles.
            bool all = true;  // the texel and its 8 neighbours are mortar
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) all = all && b.mortar[((y + dy + 64) % 64) * 64 + (x + dx + 64) % 64];
            if (!all) continue;
            mortar_inside++;
            // Inside the mortar, the height is exactly 0, and all 16 map texels of its 4×4 block
            // keep an alpha below 16.
            ASSERT_EQ(m.height[y * 64 + x], 0.0f) << x << "," << y;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) ASSERT_LT(texel(m, 64, 4 * x + i, 4 * y + j)[3], 16) << x << "," << y;
        }
    // This makes sure the checks above actually ran on a real mortar area rather than passing
    // vacuously.
    EXPECT_GT(mortar_inside, 100);
    // The middle of a brick's face (mortar rows 0..2 and 16..18, bricks 32
    // long) lies more than the bevel from any mortar: full height.
    for (int x : {10, 20, 45})
        for (int y : {8, 9, 10}) EXPECT_FLOAT_EQ(m.height[y * 64 + x], 1.0f) << x << "," << y;
}

// Normals lean away from the mortar: just right of a vertical mortar line
// the face rises to the right (red below 128); just below a horizontal line
// it rises downward (green above 128).
TEST_F(NormalsTest, NormalsLeanAwayFromTheMortar) {
    gg_brick b = gg_brick_texture(64, 3, 7);
    Made m = make(b.rgba.data(), 64, 64);
    ASSERT_TRUE(m.ok);
    // Course 0 has a vertical mortar line at x 0..2; texel x 4 is on the bevel.
    const uint8_t* right_of_line = texel(m, 64, 4 * 4 + 2, 4 * 9 + 2);
    // 4·x + 2 picks an inner texel of the 4×4 map block that belongs to texture texel x, away from
    // the block's edges.
    EXPECT_LT(right_of_line[0], 110);
    // Mortar rows 0..2: row 4 is on the bevel below it.
    const uint8_t* below_line = texel(m, 64, 4 * 12 + 2, 4 * 4 + 2);
    EXPECT_GT(below_line[1], 146);
    // A brick's middle is flat.
    const uint8_t* middle = texel(m, 64, 4 * 20 + 2, 4 * 9 + 2);
    // A tolerance of 12 either way allows small leans from noise in the texture while still
    // calling the face flat.
    EXPECT_NEAR(middle[0], 128, 12);
    EXPECT_NEAR(middle[1], 128, 12);
}

// Small dark specks are not mortar: regions below 6 texels (below a 150th
// of the texture from 900 texels on) are dropped, 8-connected across the
// texture's edges.
TEST_F(NormalsTest, SmallDarkSpecksAreNotMortar) {
    // The worked thresholds: 16×16 is 256 texels, below 900, so the limit is 6 and five specks are
    // dropped while six are kept. 32×32 is 1024 texels, so the limit is 1024/150 ≈ 6.8: six are
    // dropped and seven kept. The diagonal six join only under 8-connectivity. The edge case joins
    // columns 0 and 15 across the wrap.
    struct Case {
        const char* name;
        int size;
        std::vector<std::pair<int, int>> dark;
        bool mortar;
    } cases[] = {
        {"five in a row of 16x16", 16, {{4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}, false},
        {"two by three of 16x16", 16, {{4, 4}, {5, 4}, {4, 5}, {5, 5}, {4, 6}, {5, 6}}, true},
        {"diagonal six of 16x16", 16, {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, true},
        {"six across the edge of 16x16", 16, {{0, 8}, {0, 9}, {0, 10}, {15, 8}, {15, 9}, {15, 10}}, true},
        {"six of 32x32", 32, {{4, 4}, {5, 4}, {4, 5}, {5, 5}, {4, 6}, {5, 6}}, false},
        {"seven of 32x32", 32, {{4, 4}, {5, 4}, {4, 5}, {5, 5}, {4, 6}, {5, 6}, {4, 7}}, true},
    };
    for (const Case& c : cases) {
        // The background is grey 200 and each speck is grey 30, so the specks are the only dark
        // texels in the texture.
        Rgba t(c.size, c.size, 200, 200, 200);
        for (auto [x, y] : c.dark) t.set(x, y, 30);
        Made m = make(t.px.data(), c.size, c.size);
        ASSERT_TRUE(m.ok);
        // Without mortar the height stays 0.6 everywhere; mortar is height 0.
        float lowest = 1;
        for (float v : m.height) lowest = fminf(lowest, v);
        if (c.mortar) EXPECT_LT(lowest, 0.5f) << c.name;
        else EXPECT_FLOAT_EQ(lowest, 0.6f) << c.name;
    }
}

TEST_F(NormalsTest, RefusesWhatItCannotMake) {
    Rgba t(8, 8, 100, 100, 100);
    std::vector<uint8_t> map(16 * 8 * 8 * 4, 7);
    std::vector<float> height(64, -1);
    // These refusals cover a null input, a zero width, a negative height, and a side one past
    // `NORMALS_MAX_SIDE`. The `big` buffer is a single row of that width, so only the side is at
    // fault.
    EXPECT_FALSE(normals_make(nullptr, 8, 8, 8, 1.5f, map.data(), height.data()));
    EXPECT_FALSE(normals_make(t.px.data(), 0, 8, 8, 1.5f, map.data(), height.data()));
    EXPECT_FALSE(normals_make(t.px.data(), 8, -3, 8, 1.5f, map.data(), height.data()));
    std::vector<uint8_t> big(size_t(NORMALS_MAX_SIDE + 1) * 4, 100);
    EXPECT_FALSE(normals_make(big.data(), NORMALS_MAX_SIDE + 1, 1, 8, 1.5f, map.data(), height.data()));
    // On refusal, neither output is touched: the fill of 7 and -1 is still there.
    EXPECT_EQ(map[0], 7);
    EXPECT_EQ(height[0], -1);
    // Not-a-number settings still give a sound map.
    gg_brick b = gg_brick_texture(16, 2, 3);
    // The settings pass through `make`: NaN for both, infinite strength with a zero bevel, and a
    // bevel of minus infinity, which `make` replaces with its default.
    for (auto [strength, bevel] : {std::pair{NAN, NAN}, std::pair{INFINITY, 0.0f}, std::pair{16.0f, -INFINITY}}) {
        Made m = make(b.rgba.data(), 16, 16, strength, bevel);
        ASSERT_TRUE(m.ok);
        // A NaN height fails both comparisons, so this check also catches NaN.
        for (float v : m.height) ASSERT_TRUE(v >= 0 && v <= 1);
    }
    // Either output may be left out.
    std::vector<uint8_t> map16(16 * 16 * 16 * 4);
    std::vector<float> height16(16 * 16);
    // A null map or a null height output is accepted, and the call still reports success.
    EXPECT_TRUE(normals_make(b.rgba.data(), 16, 16, 16, 1.5f, nullptr, height16.data()));
    EXPECT_TRUE(normals_make(b.rgba.data(), 16, 16, 16, 1.5f, map16.data(), nullptr));
}

// ---- relief meshes --------------------------------------------------------------------

struct Mesh {
    // `head` is the first line; `v` holds the vertices as (u, v, h); `f` holds the triangles with
    // zero-based vertex indices.
    std::string head;
    std::vector<std::array<double, 3>> v;
    std::vector<std::array<int, 3>> f;
};

// The first line becomes `head`; if it is empty, `head` stays empty and the next line is taken as
// the head instead. OBJ face indices are 1-based and are stored less 1. Any other line, including
// a blank one within the body, is reported as a test failure. A last line without a newline is
// still read.
Mesh parse_mesh(const std::string& text) {
    Mesh m;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (m.head.empty()) {
            m.head = line;
            continue;
        }
        double a, b, c;
        int i, j, k;
        if (sscanf(line.c_str(), "v %lf %lf %lf", &a, &b, &c) == 3) m.v.push_back({a, b, c});
        else if (sscanf(line.c_str(), "f %d %d %d", &i, &j, &k) == 3) m.f.push_back({i - 1, j - 1, k - 1});
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    return m;
}

// This is the signed area in the u, v plane, with h ignored; it is positive for counter-clockwise
// triangles. For (0,0), (1,0), (0,1) it gives 0.5.
double tri_area(const Mesh& m, const std::array<int, 3>& t) {
    const auto &a = m.v[size_t(t[0])], &b = m.v[size_t(t[1])], &c = m.v[size_t(t[2])];
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// This uses the same strength and bevel defaults as `make` and asks for heights only.
std::vector<float> heights_of(const std::vector<uint8_t>& rgba, int size) {
    std::vector<float> h(size_t(size) * size);
    EXPECT_TRUE(normals_make(rgba.data(), size, size, float(size), fmaxf(1.5f, size * 4.5f / 64), nullptr, h.data()));
    return h;
}

class ReliefMeshTest : public NormalsTest {
protected:
    qztest::TempDir dir;
    // The mesh is written to a file in the temporary folder, the write must return 1, and the file
    // is parsed back.
    Mesh write(const std::vector<float>& h, int m, float cell, const char* name = "mesh.obj") {
        std::string path = dir / name;
        EXPECT_EQ(relief_mesh_write(path.c_str(), h.data(), m, m, cell), 1);
        return parse_mesh(qztest::read_file(path));
    }
};

TEST_F(ReliefMeshTest, MeshesStayWithinTheTargetTurnedOneWayAndCoverTheCell) {
    std::vector<float> noise16(16 * 16), noise64(64 * 64), ramp64(64 * 64);
    gg_rng rng(5);
    for (float& v : noise16) v = float(rng.range(0, 1000)) / 1000;
    for (float& v : noise64) v = float(rng.range(0, 1000)) / 1000;
    // Column x gets x/63, so the heights rise from 0 at the left edge to 1 at the right.
    for (int i = 0; i < 64 * 64; i++) ramp64[size_t(i)] = float(i % 64) / 63;
    struct Case {
        const char* name;
        std::vector<float> height;
        int m;
        float cell;
        size_t target;
    } cases[] = {
        {"brick 64", heights_of(gg_brick_texture(64, 3, 1).rgba, 64), 64, 64, 64 * 64 / 14},
        {"brick 32", heights_of(gg_brick_texture(32, 2, 2).rgba, 32), 32, 32, 32 * 32 / 14},
        {"flat 64", std::vector<float>(64 * 64, 0.6f), 64, 64, 64 * 64 / 14},
        {"ramp 64", ramp64, 64, 64, 64 * 64 / 14},
        {"noise 16", noise16, 16, 32, 64},
        {"noise 64", noise64, 64, 64, 64 * 64 / 14},
        {"smallest", std::vector<float>(16, 0.25f), 4, 64, 64},
    };
    for (const Case& c : cases) {
        Mesh mesh = write(c.height, c.m, c.cell);
        // `rfind` from position 0 returns 0 only when `head` starts with `RELIEF_MESH_HEAD`.
        EXPECT_EQ(mesh.head.rfind(RELIEF_MESH_HEAD, 0), 0u) << c.name;
        EXPECT_EQ(mesh.head, std::string(RELIEF_MESH_HEAD) +
                                 ": a texture's relief as geometry: v u v h (u, v in the texture's units, h 0 mortar .. 1 "
                                 "a stone's face); delete to have it made again")
            << c.name;
        EXPECT_LE(mesh.f.size(), c.target) << c.name;
        EXPECT_GT(mesh.f.size(), 0u) << c.name;
        double total = 0;
        for (auto& t : mesh.f) {
            for (int i : t) ASSERT_TRUE(i >= 0 && size_t(i) < mesh.v.size()) << c.name;
            double a = tri_area(mesh, t);
            // Every signed area must be positive, so all triangles wind the same way.
            EXPECT_GT(a, 0) << c.name << ": triangle " << t[0] + 1 << " " << t[1] + 1 << " " << t[2] + 1;
            total += a;
        }
        // The areas are all positive and must sum to cell², within 1% of the cell. For cell 64,
        // that is 4096 ± 0.64.
        EXPECT_NEAR(total, double(c.cell) * c.cell, 0.01 * c.cell) << c.name << ": the triangles cover the cell once";
        for (auto& v : mesh.v) {
            ASSERT_TRUE(v[0] >= 0 && v[0] <= c.cell && v[1] >= 0 && v[1] <= c.cell) << c.name;
            // A slack of 1e-4 either side allows rounding in the written heights.
            ASSERT_TRUE(v[2] >= -0.0001 && v[2] <= 1.0001) << c.name;
        }
    }
}

// Opposite borders carry the same points (the texture tiles), so cells
// side by side meet without gaps.
TEST_F(ReliefMeshTest, OppositeBordersMatch) {
    std::vector<float> noise(32 * 32);
    gg_rng rng(9);
    for (float& v : noise) v = float(rng.range(0, 1000)) / 1000;
    struct Case {
        const char* name;
        std::vector<float> height;
        int m;
    } cases[] = {{"brick", heights_of(gg_brick_texture(64, 3, 4).rgba, 64), 64}, {"noise", noise, 32}};
    for (const Case& c : cases) {
        const float cell = 64;
        Mesh mesh = write(c.height, c.m, cell);
        // Points on each border: (position along it, h).
        std::set<std::pair<double, double>> left, right, bottom, top;
        for (auto& v : mesh.v) {
            if (v[0] == 0) left.insert({v[1], v[2]});
            if (v[0] == cell) right.insert({v[1], v[2]});
            if (v[1] == 0) bottom.insert({v[0], v[2]});
            if (v[1] == cell) top.insert({v[0], v[2]});
        }
        // Matching sets mean each point on one border has a twin at the same position and height
        // on the opposite border.
        EXPECT_EQ(left, right) << c.name;
        EXPECT_EQ(bottom, top) << c.name;
        // At least the two corners must lie on each border. Fewer than m + 1 points, for example
        // under 33 when m is 32, shows that not every grid point was kept.
        EXPECT_GE(left.size(), 2u) << c.name;
        EXPECT_LT(left.size(), size_t(c.m + 1)) << c.name << ": the borders are simplified too";
    }
}

// A 2×2 field and a non-square field are skipped quietly: the call returns 1, writes no file and
// prints nothing. A field that is too large, or a NaN or negative cell size, returns 0 and prints
// the given words.
TEST_F(ReliefMeshTest, FieldsItDoesNotMesh) {
    std::vector<float> h(300 * 300, 0.5f);
    struct Case {
        const char* name;
        int w, h;
        float cell;
        uint8_t result;
        const char* log;
    } cases[] = {
        {"2 x 2", 2, 2, 64, 1, ""},
        {"not square", 8, 4, 64, 1, ""},
        {"too large", RELIEF_MAX_SIDE + 1, RELIEF_MAX_SIDE + 1, 64, 0, "larger than"},
        {"no cell", 8, 8, NAN, 0, "cell size"},
        {"negative cell", 8, 8, -64, 0, "cell size"},
    };
    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.name) + ".obj");
        testing::internal::CaptureStdout();
        EXPECT_EQ(relief_mesh_write(path.c_str(), h.data(), c.w, c.h, c.cell), c.result) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        // No case writes a file, whatever its result.
        EXPECT_FALSE(fs::exists(path)) << c.name;
        if (*c.log) EXPECT_NE(out.find(c.log), std::string::npos) << c.name << ": " << out;
        else EXPECT_EQ(out, "") << c.name;
    }
    // Heights that are not numbers read as 0.
    std::vector<float> bad(8 * 8, NAN);
    // An infinite height must also come out as 0, along with the NaN ones.
    bad[3] = INFINITY;
    Mesh mesh = write(bad, 8, 64, "nan.obj");
    for (auto& v : mesh.v) EXPECT_EQ(v[2], 0);
}

// ---- the data tree --------------------------------------------------------------------

constexpr int SMALL = 8;  // texture side in the data trees: fast, and meshes still made

// Indices below `FLOOR_TEX_BASE` are walls numbered as they are; the rest are floors numbered from
// 0. So `FLOOR_TEX_BASE` + 2 gives textures/floors_normal/002.png.
std::string map_name(int t) {
    char buf[64];
    snprintf(buf, sizeof buf, "textures/%s_normal/%03d.png", t < FLOOR_TEX_BASE ? "walls" : "floors",
             t < FLOOR_TEX_BASE ? t : t - FLOOR_TEX_BASE);
    return buf;
}
// This follows the same numbering as `map_name`, using the _mesh folders and .obj files.
std::string mesh_name(int t) {
    char buf[64];
    snprintf(buf, sizeof buf, "textures/%s_mesh/%03d.obj", t < FLOOR_TEX_BASE ? "walls" : "floors",
             t < FLOOR_TEX_BASE ? t : t - FLOOR_TEX_BASE);
    return buf;
}

// An empty string gives 0. Otherwise, each byte is XORed in and then multiplied, wrapping at 32
// bits. `list_line` uses this to predict the hash the list holds for a map's bytes.
uint32_t fnv1a(const std::string& s) {
    if (s.empty()) return 0;
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Before each test, SetUp writes one SMALL×SMALL brick texture per texture index, seeded by that
// index so the textures differ.
class NormalsTreeTest : public NormalsTest {
protected:
    qztest::TempDir dir;
    std::string data = dir.str();

    void SetUp() override {
        NormalsTest::SetUp();
        for (int t = 0; t < TEXTURE_COUNT; t++) write_texture(t);
    }
    void write_texture(int t) {
        gg_brick b = gg_brick_texture(SMALL, 1, uint64_t(t));
        char rel[64];
        snprintf(rel, sizeof rel, "textures/%s/%03d.png", t < FLOOR_TEX_BASE ? "walls" : "floors",
                 t < FLOOR_TEX_BASE ? t : t - FLOOR_TEX_BASE);
        ASSERT_TRUE(png_write((dir / rel).c_str(), b.rgba.data(), SMALL, SMALL, 4));
    }
    // Besides returning the count, this checks that `normals_missing` leaves the arena exactly at
    // the mark it found.
    int run() {
        uint64_t m = arena_mark();
        int n = normals_missing(data.c_str());
        EXPECT_EQ(arena_mark(), m) << "the arena is given back";
        return n;
    }
    // Every file under the textures folder: its bytes and time.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot() {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> s;
        for (auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file()) s[e.path().string()] = {qztest::read_file(e.path().string()), e.last_write_time()};
        return s;
    }
    std::string list() { return qztest::read_file(dir / "textures/normal_maps.txt"); }
    // The expected line is the folder and file joined by a backslash, a space, eight lowercase hex
    // digits of the map's hash, and CRLF, as in walls_normal\003.png followed by the hash.
    std::string list_line(int t) {
        std::string name = map_name(t).substr(strlen("textures/"));
        name[name.find('/')] = '\\';
        char hash[16];
        snprintf(hash, sizeof hash, " %08x\r\n", fnv1a(qztest::read_file(dir / map_name(t))));
        return name + hash;
    }
};

TEST_F(NormalsTreeTest, FirstRunMakesEveryMapMeshAndListLine) {
    // The first run makes every texture's map, so the count equals `TEXTURE_COUNT`.
    EXPECT_EQ(run(), TEXTURE_COUNT);
    std::string expected =
        "# Normal maps made by tarnel. A map whose bytes still match its line is the engine's own and is made\r\n"
        "# again when the way they are made improves. Change or replace a map and it is kept as yours.\r\n"
        "# Delete a map to have it made again from its texture.\r\n"
        "version 3\r\n";
    for (int t = 0; t < TEXTURE_COUNT; t++) expected += list_line(t);
    EXPECT_EQ(list(), expected);
    // These spot checks span a few indices. Each map is 4 × SMALL = 32 texels square.
    for (int t : {0, 209, 210, 261}) {
        png_image img;
        ASSERT_TRUE(png_read((dir / map_name(t)).c_str(), &img)) << t;
        EXPECT_EQ(img.width, 4 * SMALL);
        EXPECT_EQ(img.height, 4 * SMALL);
        Mesh mesh = parse_mesh(qztest::read_file(dir / mesh_name(t)));
        EXPECT_EQ(mesh.head.rfind(RELIEF_MESH_HEAD, 0), 0u);
        // Walls are 64 texels a cell, floors 32.
        double umax = 0;
        for (auto& v : mesh.v) umax = fmax(umax, v[0]);
        // The largest u equals the cell size, so the mesh fills its cell out to the far edge.
        EXPECT_EQ(umax, t < FLOOR_TEX_BASE ? 64 : 32) << t;
    }
}

TEST_F(NormalsTreeTest, SecondRunWritesNothing) {
    ASSERT_EQ(run(), TEXTURE_COUNT);
    auto before = snapshot();
    // The snapshot covers every file, so this also proves nothing was touched again.
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(snapshot() == before) << "a second run changed a file";
    // A deleted map is made again, alone, and gets its line back.
    std::string old_map = qztest::read_file(dir / map_name(5));
    fs::remove(dir / map_name(5));
    fs::remove(dir / mesh_name(7));
    // Map 5 and mesh 7 are both written, yet the count is 1, so a mesh made again on its own is
    // not counted.
    EXPECT_EQ(run(), 1);
    // Making the map again yields the same bytes, so the list line made from them matches again
    // too.
    EXPECT_EQ(qztest::read_file(dir / map_name(5)), old_map);
    EXPECT_TRUE(fs::exists(dir / mesh_name(7)));
    EXPECT_NE(list().find(list_line(5)), std::string::npos);
}

// A map the user changed is never made again; with a list of an older
// version the maker's own maps are made again and the user's loses its line.
TEST_F(NormalsTreeTest, UserMapsAreKept) {
    ASSERT_EQ(run(), TEXTURE_COUNT);
    gg_brick other = gg_brick_texture(4 * SMALL, 2, 99);
    // The replacement is a different image of the same size, so only its bytes differ from the
    // maker's own.
    ASSERT_TRUE(png_write((dir / map_name(3)).c_str(), other.rgba.data(), 4 * SMALL, 4 * SMALL, 4));
    std::string mine = qztest::read_file(dir / map_name(3));
    std::string line3 = "walls_normal\\003.png";

    EXPECT_EQ(run(), 0);  // version 3: nothing to do
    EXPECT_EQ(qztest::read_file(dir / map_name(3)), mine);

    std::string text = list();
    // Rewriting the version to 2 makes every map whose bytes still match its line be made again:
    // all but map 3. The list is rewritten at version 3.
    text.replace(text.find("version 3"), 9, "version 2");
    qztest::write_file(dir / "textures/normal_maps.txt", text);
    EXPECT_EQ(run(), TEXTURE_COUNT - 1);
    EXPECT_EQ(qztest::read_file(dir / map_name(3)), mine);
    EXPECT_EQ(list().find(line3), std::string::npos);
    EXPECT_NE(list().find("version 3\r\n"), std::string::npos);
    EXPECT_NE(list().find(list_line(4)), std::string::npos);
}

// The run returns 0 even though some meshes are rewritten, because meshes are not counted. Files
// with no maker's head, an empty one included, are kept. Older heads, a bare prefix and the
// wording without a version are made again. A head that starts with the current version's text is
// kept whatever follows it.
TEST_F(NormalsTreeTest, UserMeshesAreKeptAndOldOnesMadeAgain) {
    ASSERT_EQ(run(), TEXTURE_COUNT);
    struct Case {
        const char* text;
        bool made_again;
    } cases[] = {
        {"# my own relief\nv 0 0 0\n", false},
        {"", false},
        {"# tarnel relief v6: older\nv 0 0 0\n", true},
        {"# tarnel relief v", true},
        {"# relief of a texture as geometry, made by tarnel\nv 0 0 0\n", true},
        {"# tarnel relief v7 hand-edited but still current\n", false},
    };
    // Case i goes into the mesh file of texture i, overwriting the mesh the first run wrote there.
    for (size_t i = 0; i < std::size(cases); i++) qztest::write_file(dir / mesh_name(int(i)), cases[i].text);
    EXPECT_EQ(run(), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string now = qztest::read_file(dir / mesh_name(int(i)));
        if (cases[i].made_again) EXPECT_EQ(now.rfind("# tarnel relief v7: ", 0), 0u) << cases[i].text;
        else EXPECT_EQ(now, cases[i].text);
    }
}

TEST_F(NormalsTreeTest, AMissingTextureStopsTheRun) {
    fs::remove(dir / "textures/floors/002.png");
    testing::internal::CaptureStdout();
    // A texture that cannot be read makes the run return -1. The map of the floor before it has
    // been written, and its own has not.
    EXPECT_EQ(run(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("normals: cannot read "), std::string::npos) << out;
    EXPECT_NE(out.find("floors/002.png"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / map_name(FLOOR_TEX_BASE + 1)));
    EXPECT_FALSE(fs::exists(dir / map_name(FLOOR_TEX_BASE + 2)));
}

TEST_F(NormalsTreeTest, OddListLinesAreSkipped) {
    ASSERT_EQ(run(), TEXTURE_COUNT);
    std::string text = list();
    // The appended lines are a blank line, a whitespace-only line, a name with no hash, an
    // overlong name with a hash, and a bare `version`. All of them must be skipped without causing
    // anything to be made.
    text += "\r\n   \r\nwalls_normal\\000.png\r\nname_that_is_much_longer_than_thirty_one.png 1234abcd\r\nversion\r\n";
    qztest::write_file(dir / "textures/normal_maps.txt", text);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(list(), text);  // nothing made: left as it is
}

// A data tree held in the in-memory store: maps, meshes and the list stay
// there, and a second run still writes nothing.
TEST_F(NormalsTreeTest, InMemoryTree) {
    std::string mem = dir / "mem";
    // Files under this root go to the in-memory store. The textures are written with backslash
    // paths, and the folder is never created on disk.
    file_memory_root(mem.c_str());
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        gg_brick b = gg_brick_texture(SMALL, 1, uint64_t(t));
        char path[256];
        snprintf(path, sizeof path, "%s\\textures\\%s\\%03d.png", mem.c_str(), t < FLOOR_TEX_BASE ? "walls" : "floors",
                 t < FLOOR_TEX_BASE ? t : t - FLOOR_TEX_BASE);
        ASSERT_TRUE(png_write(path, b.rgba.data(), SMALL, SMALL, 4));
    }
    uint64_t bytes_before = 0;
    uint32_t files_before = file_memory_count(&bytes_before);
    EXPECT_EQ(normals_missing(mem.c_str()), TEXTURE_COUNT);
    EXPECT_FALSE(fs::exists(mem));
    uint64_t bytes_after = 0;
    // Each texture adds a map and a mesh, and the list adds one more file, giving 2 ·
    // `TEXTURE_COUNT` + 1 new files.
    EXPECT_EQ(file_memory_count(&bytes_after), files_before + 2 * TEXTURE_COUNT + 1);
    EXPECT_EQ(normals_missing(mem.c_str()), 0);
    uint64_t bytes_again = 0;
    EXPECT_EQ(file_memory_count(&bytes_again), files_before + 2 * TEXTURE_COUNT + 1);
    // An unchanged byte total, along with the file count, shows the second run wrote nothing new.
    EXPECT_EQ(bytes_again, bytes_after);
    file_memory_root("");
}

// The level build reads the meshes the maker writes.
TEST_F(NormalsTreeTest, TheLevelBuildUsesTheMeshes) {
    ASSERT_EQ(run(), TEXTURE_COUNT);
    level_rec* lv = new level_rec();
    lv->level = 1;
    // The tile grid is 64 wide, so this opens tile (5, 5).
    lv->tiles[5 + 64 * 5].type = TILE_OPEN;
    auto gpu = std::make_unique<level_gpu>();
    level_relief = 1;
    level_faces(lv, data.c_str(), nullptr, 0, gpu.get());
    // With `level_relief` set to 1, every face built from the open tile gets a relief mesh, and
    // the build yields more than 36 indices.
    EXPECT_EQ(gpu->nrelief, gpu->nfaces);
    EXPECT_GT(gpu->nindices, 6 * 3 * 2);
    // Every index must refer to an existing vertex in the buffer.
    for (int i = 0; i < gpu->nindices; i++) ASSERT_LT(gpu->indices[i], uint32_t(gpu->nverts));
    delete lv;
}

}  // namespace
