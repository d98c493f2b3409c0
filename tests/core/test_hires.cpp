// Upscaled textures through the viewer core, with the recording stand-in of
// the renderer: the build the settings choose (and what happens when its
// memory cannot be had), the texture assembled from tiny upscaled pictures
// and maps and from the level's own atlases, the colour key of the cycling
// colours, refused files, and when the texture is built again: after the
// host's palettes moved the cycling colours on, and when the files it is
// made from change between level builds (and what a level build asks of
// the disk for them, and a level change with nothing changed in all,
// counted through disk_calls.h).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "core_game.h"
#include "disk_calls.h"
#include "extract.h"
#include "gamegen.h"
#include "hires.h"
#include "layout.h"
#include "level.h"
#include "png.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "testutil.h"
#include "world.h"

using qztest::TempDir;

namespace {

const char* const ENV_USED[] = {"QZVIEW_TEST",   "QZVIEW_DATA",   "QZVIEW_SETTINGS",
                                "QZVIEW_TEXRES", "QZVIEW_MAPRES", "QZVIEW_EXTRACT_TO_DISK"};

const std::string& game_folder() { return qztest::game_folder("qz-hires-game"); }
using qztest::host_block;

// The builds' allocator here: lists what each request asks for and refuses
// those above `g_limit`.
std::vector<uint64_t> g_asked;
uint64_t g_limit = UINT64_MAX;
void* listing_calloc(size_t count, size_t size) {
    g_asked.push_back(uint64_t(count) * size);
    return uint64_t(count) * size > g_limit ? nullptr : std::calloc(count, size);
}

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t KEY = 16 * MiB;  // the colour key

struct rgba {
    uint8_t r, g, b, a;
    bool operator==(const rgba&) const = default;
};
std::ostream& operator<<(std::ostream& o, const rgba& c) {
    return o << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
rgba at(const uint8_t* pixels, size_t width, size_t x, size_t y) {
    const uint8_t* p = pixels + (y * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Texture n's atlas cell: x0, y0, side.
struct cell {
    int x0, y0, side;
};
// What the last render_set_hires was given.
std::string handed() {
    return std::to_string(g_rec.hires_size) + " high, scale " + std::to_string(g_rec.hires_scale) + ", maps " +
           std::to_string(g_rec.hires_maps) + ", colour " + std::to_string(g_rec.hires_colour);
}

cell cell_of(int n) {
    float r[4];
    level_texture_rect(n, r);
    return {int(r[0]), int(r[1]), int(r[2])};
}

class Hires : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : ENV_USED) unsetenv(v);
        qzv_shutdown();
        g_rec = render_recorder();
        g_asked.clear();
        g_limit = UINT64_MAX;
        hires_calloc = listing_calloc;
        std::filesystem::create_directories(tmp.path() / "lib");
        core_self_dir_override((tmp / "lib").c_str());
        setenv("QZVIEW_DATA", (tmp / "data").c_str(), 1);
        setenv("QZVIEW_SETTINGS", (tmp / "settings.txt").c_str(), 1);
        qzv_game_dir(game_folder().c_str());
        block = host_block(1);
    }
    void TearDown() override {
        qzv_shutdown();
        for (const char* v : ENV_USED) unsetenv(v);
        core_self_dir_override(nullptr);
        hires_calloc = std::calloc;
        file_stamp_settle(2);
    }
    // Starts (or restarts) the renderer, sets the resolutions and builds
    // level 1, which applies them.
    void start(int tex, int normal, int occlusion, int height) {
        ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
        g_option_set.tex_res = tex;
        g_option_set.map_res[0] = normal;
        g_option_set.map_res[1] = occlusion;
        g_option_set.map_res[2] = height;
        ASSERT_EQ(qzv_level(block.data(), 1), 1);
    }
    // A picture in the data folder (written before the first build, so it
    // lies on disk).
    void picture(const std::string& rel, int w, int h, const std::vector<rgba>& px) {
        std::string path = tmp / ("data/" + rel);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(px.size(), size_t(w) * size_t(h));
        ASSERT_TRUE(png_write(path.c_str(), &px[0].r, w, h, 4));
    }
    // The base palette's colour p widened to 8 bits.
    static rgba palette_colour(int p) {
        std::string pals = qztest::read_file(game_folder() + "/DATA/PALS.DAT");
        auto w = [&](int k) { return uint8_t((uint8_t(pals[size_t(3 * p + k)]) << 2) | (uint8_t(pals[size_t(3 * p + k)]) >> 4)); };
        return {w(0), w(1), w(2), 255};
    }
    // Keeps a copy of every texture handed over in `last`.
    void keep_textures() {
        g_rec.on_hires = [this](const uint8_t* px) {
            const size_t bytes = size_t(g_rec.hires_size) * size_t(g_rec.hires_size) * (g_rec.hires_maps ? 2 : 1) * 4;
            last.assign(px, px + bytes);
        };
    }
    TempDir tmp;
    std::vector<uint8_t> block;
    std::vector<uint8_t> last;  // the last texture handed over (keep_textures)
};

// Texels in which two textures differ (every texel when their sizes do).
size_t texels_apart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return (a.size() > b.size() ? a.size() : b.size()) / 4;
    if (a == b) return 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) n += memcmp(&a[i], &b[i], 4) != 0;
    return n;
}

// A PNG's bytes, for files written where png_write would not put them.
std::string png_bytes(int w, int h, const std::vector<rgba>& px) {
    uint8_t* bytes = nullptr;
    uint64_t len = 0;
    if (px.size() != size_t(w) * size_t(h) || !png_encode_mem(&px[0].r, w, h, 4, 6, nullptr, &bytes, &len)) return {};
    std::string s((const char*)bytes, size_t(len));
    free(bytes);
    return s;
}

// Colours of the tiny pictures, none within reach of a cycling colour of
// the synthetic palette (checked in the tests that use them).
const rgba A{200, 10, 10, 255}, B{10, 200, 10, 255}, C{10, 10, 200, 255}, D{250, 250, 5, 255};

bool near_cycling(const rgba& c) {
    std::string pals = qztest::read_file(game_folder() + "/DATA/PALS.DAT");
    for (int p = 16; p <= 63; p++) {
        if ((p & 0x38) != 0x10 && (p & 0x30) != 0x30) continue;
        bool near = true;
        const uint8_t ch[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; k++) {
            const uint8_t v = uint8_t(pals[size_t(3 * p + k)]);
            near = near && std::abs(int((v << 2) | (v >> 4)) - int(ch[k])) <= 2;
        }
        if (near) return true;
    }
    return false;
}

}  // namespace

// Which builds the settings ask for, seen through a machine without the
// memory: each attempt in turn, then the white texture; a failed choice is
// not remembered, so applying again tries again.
TEST_F(Hires, SettingsChooseTheBuildAndShortMemoryFallsBack) {
    constexpr uint64_t COLOUR4 = 4096ull * 4096 * 4, MAPS4 = 2 * COLOUR4;
    constexpr uint64_t COLOUR8 = 4 * COLOUR4, MAPS8 = 2 * COLOUR8;
    struct row {
        const char* what;
        int tex, normal, occlusion, height;
        std::vector<uint64_t> attempts;
    } rows[] = {
        {"original textures, maps as the textures", 0, -1, -1, -1, {}},
        {"original textures and maps", 0, 0, 0, 0, {}},
        {"256 with maps as the textures", 256, -1, -1, -1, {MAPS4, COLOUR4}},
        {"512 with the game's maps", 512, 0, 0, 0, {COLOUR8}},
        {"256 with a 512 height map: scale 8", 256, 0, 0, 512, {MAPS8, COLOUR4}},
        {"256 with a 256 normal map", 256, 256, 0, 0, {MAPS4, COLOUR4}},
        {"maps only, occlusion 512", 0, 0, 512, 0, {MAPS8}},
        {"maps only, normal 256", 0, 256, 0, 0, {MAPS4}},
    };
    g_limit = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        g_rec.clear_calls();
        g_asked.clear();
        testing::internal::CaptureStderr();
        start(r.tex, r.normal, r.occlusion, r.height);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_asked, r.attempts);
        EXPECT_EQ(g_rec.count("render_set_hires"), r.attempts.empty() ? 0 : 1) << "only the white texture";
        EXPECT_EQ(g_rec.hires_textures, 0);
        size_t lines = 0;
        for (size_t p = 0; (p = log.find(": out of memory\n", p)) != std::string::npos; p++) lines++;
        EXPECT_EQ(lines, r.attempts.size()) << log;
        if (r.tex == 256 && r.attempts.size() == 2) {
            EXPECT_NE(log.find("qzview: textures 256 with relief maps: out of memory\n"), std::string::npos) << log;
        }

        g_asked.clear();
        hires_apply();
        EXPECT_EQ(g_asked, r.attempts) << "a choice that was not made is tried again";
    }
}

// Colour only at scale 4: the upscaled pictures stretched by nearest
// sampling, the colour key on a cycling colour, the level's atlas where a
// picture is missing, refused or too large.
TEST_F(Hires, ColourFromUpscaledPicturesAndTheAtlas) {
    const rgba K = palette_colour(16);  // a cycling colour
    for (const rgba& c : {A, B, C, D}) ASSERT_FALSE(near_cycling(c)) << c;
    picture("upscaled/walls/256/005.png", 2, 2, {A, B, C, K});
    std::vector<rgba> floor(16);
    for (int i = 0; i < 16; i++) floor[size_t(i)] = {uint8_t(16 * i), uint8_t(255 - 16 * i), 77, 255};
    picture("upscaled/floors/256/003.png", 4, 4, floor);
    qztest::write_file(tmp / "data/upscaled/walls/256/007.png", "\x89PNG\r\n\x1a\n not a picture");
    picture("upscaled/walls/256/008.png", 257, 1, std::vector<rgba>(257, A));  // larger than its folder

    int seen = 0;
    g_rec.on_hires = [&](const uint8_t* px) {
        seen++;
        const size_t W = 4096;
        const cell w5 = cell_of(5), f3 = cell_of(FLOOR_TEX_BASE + 3);
        const size_t x5 = size_t(w5.x0) * 4, y5 = size_t(w5.y0) * 4;
        struct probe {
            size_t x, y;
            rgba want;
        } probes[] = {
            {0, 0, A}, {127, 127, A}, {128, 0, B}, {255, 0, B}, {0, 128, C}, {127, 255, C},
            {128, 128, {K.r, K.g, K.b, 16}}, {255, 255, {K.r, K.g, K.b, 16}},
        };
        for (const probe& p : probes) EXPECT_EQ(at(px, W, x5 + p.x, y5 + p.y), p.want) << "wall 5 at " << p.x << "," << p.y;
        // A floor cell is 32 texels, 128 at scale 4: 32 a picture pixel.
        for (int y : {0, 31, 32, 127})
            for (int x : {0, 33, 95, 96}) {
                rgba want = floor[size_t((y / 32) * 4 + x / 32)];
                EXPECT_EQ(at(px, W, size_t(f3.x0) * 4 + size_t(x), size_t(f3.y0) * 4 + size_t(y)), want)
                    << "floor 3 at " << x << "," << y;
            }
        // Walls 6 (no file), 7 (broken) and 8 (too large): the atlas, each
        // of its texels four texels wide and high.
        for (int n : {6, 7, 8}) {
            const cell c = cell_of(n);
            for (int y : {0, 3, 4, 255})
                for (int x : {0, 3, 4, 130}) {
                    rgba want = at(g_level_gpu.atlas, ATLAS_W, size_t(c.x0 + x / 4), size_t(c.y0 + y / 4));
                    rgba got = at(px, W, size_t(c.x0) * 4 + size_t(x), size_t(c.y0) * 4 + size_t(y));
                    EXPECT_EQ((rgba{got.r, got.g, got.b, 0}), (rgba{want.r, want.g, want.b, 0}))
                        << "wall " << n << " at " << x << "," << y;
                }
        }
    };
    testing::internal::CaptureStderr();
    start(256, 0, 0, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(handed(), "4096 high, scale 4, maps 0, colour 1");
    EXPECT_EQ(g_asked, (std::vector<uint64_t>{64 * MiB, KEY}));
    EXPECT_NE(log.find("qzview: textures 256: 2 of 262 upscaled files read\n"), std::string::npos) << log;
    EXPECT_NE(log.find("007.png: not a PNG picture"), std::string::npos) << log;
    EXPECT_NE(log.find("008.png: 257 x 1, larger than the folder's 256 x 256"), std::string::npos) << log;
}

// The relief half at scale 4: normal and height from an upscaled map, the
// occlusion (game resolution asked) from the level's relief atlas; a
// texture without a map takes all four from the atlas; outside the wall and
// floor cells the flat default.
TEST_F(Hires, ReliefMapsChannelByChannel) {
    const rgba M1{11, 22, 33, 44}, M2{55, 66, 77, 88}, M3{99, 110, 121, 132}, M4{143, 154, 165, 176};
    picture("relyst/upscaled/walls/256/005_m.png", 2, 2, {M1, M2, M3, M4});
    int seen = 0;
    g_rec.on_hires = [&](const uint8_t* px) {
        seen++;
        const size_t W = 2 * 4096, H = 4096;
        auto relief = [&](size_t x, size_t y) { return at(g_level_gpu.natlas, NATLAS_W, x, y); };
        const cell w5 = cell_of(5), w6 = cell_of(6);
        struct probe {
            size_t x, y;
            rgba map;
        } probes[] = {{0, 0, M1}, {128, 0, M2}, {0, 128, M3}, {255, 255, M4}};
        for (const probe& p : probes) {
            const size_t ax = size_t(w5.x0) * 4 + p.x, ay = size_t(w5.y0) * 4 + p.y;
            rgba want{p.map.r, p.map.g, relief(ax, ay).b, p.map.a};
            EXPECT_EQ(at(px, W, H + ax, ay), want) << "wall 5 at " << p.x << "," << p.y;
        }
        for (size_t y : {0, 1, 200})
            for (size_t x : {0, 3, 255}) {
                const size_t ax = size_t(w6.x0) * 4 + x, ay = size_t(w6.y0) * 4 + y;
                EXPECT_EQ(at(px, W, H + ax, ay), relief(ax, ay)) << "wall 6 at " << x << "," << y;
            }
        EXPECT_EQ(at(px, W, H + 5, H - 1), (rgba{128, 128, 255, 255})) << "below the floors: flat";
    };
    testing::internal::CaptureStderr();
    start(256, 256, 0, -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(handed(), "4096 high, scale 4, maps 1, colour 1");
    EXPECT_NE(log.find("qzview: relief maps (normal 256, occlusion 0, height 256): 1 of 262 map files read\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("qzview: textures 256: 0 of 262 upscaled files read\n"), std::string::npos) << log;
}

// At scale 8 a picture of either folder fills its cell of 512 texels.
TEST_F(Hires, PicturesStretchToScaleEight) {
    picture("upscaled/walls/256/005.png", 2, 1, {A, B});
    picture("upscaled/walls/512/005.png", 1, 2, {C, D});
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    ASSERT_EQ(qzv_level(block.data(), 1), 1);
    const cell w5 = cell_of(5);
    const size_t W = 8192, x5 = size_t(w5.x0) * 8, y5 = size_t(w5.y0) * 8;
    struct row {
        int tex;
        rgba first, last;  // at (0, 0) and (511, 511)
        size_t split_x, split_y;  // the first texel of the second picture pixel
    } rows[] = {{256, A, B, 256, 0}, {512, C, D, 0, 256}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.tex);
        g_option_set.tex_res = r.tex;
        g_rec.on_hires = [&](const uint8_t* px) {
            EXPECT_EQ(at(px, W, x5, y5), r.first);
            EXPECT_EQ(at(px, W, x5 + 511, y5 + 511), r.last);
            EXPECT_EQ(at(px, W, x5 + r.split_x, y5 + r.split_y), r.last);
            EXPECT_EQ(at(px, W, x5 + (r.split_x ? r.split_x - 1 : 0), y5 + (r.split_y ? r.split_y - 1 : 0)), r.first);
        };
        EXPECT_EQ(hires_build(8, nullptr, 1), 1);
        EXPECT_EQ(handed(), "8192 high, scale 8, maps 0, colour 1");
        EXPECT_GE(hires_peak_bytes(), 256 * MiB + KEY);
    }
}

// Built once for the same settings, again after a restart, at the frame
// after each change of the option rows; a failed upload is reported and
// tried again.
TEST_F(Hires, WhenTheTextureIsBuiltAgain) {
    start(256, 0, 0, 0);
    EXPECT_EQ(g_rec.hires_textures, 1);
    hires_apply();
    std::vector<uint8_t> other = host_block(2);
    ASSERT_EQ(qzv_level(other.data(), 2), 1);
    EXPECT_EQ(g_rec.hires_textures, 1) << "the same settings: built once";

    start(256, 0, 0, 0);  // a restart: qzv_init again
    EXPECT_EQ(g_rec.hires_textures, 2) << "a restarted renderer gets the texture again";

    char text[32];
    struct step {
        const char* what;
        int row, step;
        int textures, scale, maps;  // after the step
    } steps[] = {
        {"texture resolution back to the original: white", 52, -1, 2, 0, 0},
        {"and up to 256 again", 52, 1, 3, 4, 0},
        {"normal maps 0 -> 256: with the relief half", 53, 1, 4, 4, 1},
        {"occlusion 0 -> 256: the same scale, built again", 54, 1, 5, 4, 1},
        {"normal maps back to 0", 53, -1, 6, 4, 1},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        g_rec.clear_calls();
        qzv_option(s.row, s.step, text, sizeof text);
        EXPECT_EQ(g_rec.count("render_set_hires"), 0) << "not before the frame";
        ASSERT_EQ(qzv_frame(nullptr), 1);
        EXPECT_EQ(g_rec.count("render_set_hires"), 1);
        EXPECT_EQ(g_rec.hires_textures, s.textures);
        EXPECT_EQ(g_rec.hires_scale, s.scale);
        EXPECT_EQ(g_rec.hires_maps, s.maps);
    }

    // The card cannot take the texture: the suffix says so, the white one
    // is asked for, and the next apply builds again.
    g_rec.hires_result = false;
    testing::internal::CaptureStderr();
    qzv_option(54, -1, text, sizeof text);
    qzv_frame(nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("qzview: textures 256: 0 of 262 upscaled files read, NOT made (GPU memory)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(g_rec.hires_scale, 0) << "the white texture";
    g_rec.hires_result = true;
    hires_apply();
    EXPECT_EQ(g_rec.hires_textures, 7);
    EXPECT_EQ(g_rec.hires_scale, 4);
    hires_apply();
    EXPECT_EQ(g_rec.hires_textures, 7);
}

// Steps of the resolution rows between two frames build nothing; the next
// frame builds once, for the last values, the texture a build at once for
// those settings gives. A level build while a change waits is the one
// build; a restart leaves the change to the next level build.
TEST_F(Hires, StepsBuildOnceAtTheNextFrame) {
    picture("upscaled/walls/256/005.png", 2, 2, {A, B, C, D});
    std::string saved_hash;  // of the last texture handed over
    g_rec.on_hires = [&](const uint8_t* px) {
        const size_t bytes = size_t(g_rec.hires_size) * size_t(g_rec.hires_size) * (g_rec.hires_maps ? 2 : 1) * 4;
        saved_hash = std::to_string(std::hash<std::string_view>{}(std::string_view((const char*)px, bytes)));
    };
    start(0, 0, 0, 0);
    char text[32];
    const struct {
        int step;
        const char* text;
    } steps[] = {{1, "Upscaled 256"}, {1, "Upscaled 512"}, {-1, "Upscaled 256"}};
    g_rec.clear_calls();
    for (const auto& s : steps) {
        EXPECT_EQ(qzv_option(52, s.step, text, sizeof text), 1);
        EXPECT_STREQ(text, s.text);
    }
    EXPECT_EQ(g_rec.count("render_set_hires"), 0) << "nothing built by the steps";
    EXPECT_EQ(qztest::read_file(tmp / "settings.txt"), "texture_res 256\n");
    ASSERT_EQ(qzv_frame(nullptr), 1);
    ASSERT_EQ(qzv_frame(nullptr), 1);
    EXPECT_EQ(g_rec.count("render_set_hires"), 1) << "one build, at the first frame";
    EXPECT_EQ(g_rec.hires_textures, 1);
    EXPECT_EQ(handed(), "4096 high, scale 4, maps 0, colour 1");
    const std::string at_frame = saved_hash;
    hires_forget();
    hires_apply();
    EXPECT_EQ(g_rec.hires_textures, 2);
    EXPECT_EQ(saved_hash, at_frame) << "the texture a build at once gives";

    // A level build while a change waits: the build applies it, the frame
    // has nothing left to do.
    g_rec.clear_calls();
    qzv_option(52, -1, text, sizeof text);
    std::vector<uint8_t> other = host_block(2);
    ASSERT_EQ(qzv_level(other.data(), 2), 1);
    qzv_frame(nullptr);
    EXPECT_EQ(g_rec.count("render_set_hires"), 1);
    EXPECT_EQ(g_rec.hires_scale, 0) << "the original textures: white";

    // A restart while a change waits: nothing at the frame before a level,
    // one build at the level build (for the settings as the file holds
    // them: the maps as the textures).
    qzv_option(52, 1, text, sizeof text);
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    g_rec.clear_calls();
    qzv_frame(nullptr);
    EXPECT_EQ(g_rec.count("render_set_hires"), 0);
    ASSERT_EQ(qzv_level(block.data(), 1), 1);
    qzv_frame(nullptr);
    EXPECT_EQ(g_rec.count("render_set_hires"), 1);
    EXPECT_EQ(handed(), "4096 high, scale 4, maps 1, colour 1");
}

// The texture mirrors the atlas as the level build made it, whenever it is
// built: a switch of the texture row at a frame after the host's palettes
// moved the cycling colours on gives the texture a process started with
// that setting builds, and level changes after keep it so.
TEST_F(Hires, BuiltFromTheAtlasInTheBasePaletteWheneverItIsBuilt) {
    const std::string pals = qztest::read_file(game_folder() + "/DATA/PALS.DAT");
    ASSERT_GE(pals.size(), 768u);
    const std::vector<uint8_t> base(pals.begin(), pals.begin() + 768);
    // Each cycling colour takes the next one's value within its band, as
    // the game's water and lava cycle.
    std::vector<uint8_t> cycled = base;
    for (int p = 16; p <= 63; p++) {
        if (p > 23 && p < 48) continue;
        const int band = p <= 23 ? 16 : 48, size = p <= 23 ? 8 : 16;
        for (int k = 0; k < 3; k++) cycled[size_t(3 * p + k)] = base[size_t(3 * (band + (p - band + 1) % size) + k)];
    }
    ASSERT_NE(cycled, base);
    const std::vector<uint8_t> other = host_block(2);
    keep_textures();
    char text[32];
    const struct {
        const char* what;
        int maps;  // the three map rows
    } rows[] = {{"colour only", 0}, {"with relief maps as the textures", -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        start(256, r.maps, r.maps, r.maps);
        ASSERT_EQ(g_rec.hires_colour, 1);
        const std::vector<uint8_t> fresh = last;
        size_t keyed = 0;
        for (size_t i = 3; i < fresh.size(); i += 4) keyed += fresh[i] != 255 && fresh[i] != 0;
        ASSERT_GT(keyed, 0u) << "the level's textures show cycling colours";

        start(0, r.maps, r.maps, r.maps);
        qzv_palette(base.data());
        qzv_palette(cycled.data());
        g_rec.clear_calls();
        qzv_option(52, 1, text, sizeof text);
        ASSERT_STREQ(text, "Upscaled 256");
        ASSERT_EQ(qzv_frame(nullptr), 1);
        EXPECT_EQ(g_rec.count("render_set_hires"), 1);
        EXPECT_EQ(texels_apart(last, fresh), 0u) << "built at the frame";

        ASSERT_EQ(qzv_level(other.data(), 2), 1);
        qzv_palette(cycled.data());
        qzv_frame(nullptr);
        ASSERT_EQ(qzv_level(block.data(), 1), 1);
        qzv_palette(base.data());
        qzv_palette(cycled.data());
        qzv_frame(nullptr);
        EXPECT_EQ(texels_apart(last, fresh), 0u) << "after two level changes";
    }
}

// What the texture is made from, changed between two level builds: the
// upscaled pictures and maps (dropped in, edited, deleted; on disk and in
// the in-memory store), a wall of a replacement pack and the relief maps
// the maps tool writes, all of which the next level build shows as a build
// from scratch gives them; a change the texture does not mirror (an item
// sprite, another file of the store) builds nothing, nor does the level
// change after each step.
TEST_F(Hires, FollowsItsFilesBetweenLevelBuilds) {
    file_stamp_settle(0);  // files written a moment ago count as settled
    const std::vector<uint8_t> blocks[3] = {{}, block, host_block(2)};
    keep_textures();
    start(256, -1, -1, -1);  // scale 4, colour and relief maps
    ASSERT_EQ(handed(), "4096 high, scale 4, maps 1, colour 1");
    int level = 1;
    const std::vector<rgba> E{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    enum where { DISK, STORE, REMOVED };
    const struct {
        const char* what;
        const char* file;  // in the data folder
        where to;
        std::vector<rgba> px;  // 2 x 2
        bool built;            // the next level build builds the texture again
    } steps[] = {
        {"an upscaled floor picture put in the store", "upscaled/floors/256/004.png", STORE, {A, B, C, D}, true},
        {"and rewritten there", "upscaled/floors/256/004.png", STORE, {D, C, B, A}, true},
        {"an upscaled map put in the store", "relyst/upscaled/walls/256/012_m.png", STORE, E, true},
        {"another file of the store", "levels/notes.png", STORE, {A, A, A, A}, false},
        {"an upscaled picture dropped in", "upscaled/walls/256/009.png", DISK, {A, B, C, D}, true},
        {"and edited", "upscaled/walls/256/009.png", DISK, {B, B, C, C}, true},
        {"and deleted", "upscaled/walls/256/009.png", REMOVED, {}, true},
        {"an upscaled map dropped in", "relyst/upscaled/floors/256/007_m.png", DISK, E, true},
        {"a wall of a replacement pack", "textures/walls/011.png", DISK, {A, D, D, A}, true},
        {"a relief map as the maps tool writes it", "relyst/walls/013_n.png", DISK, E, true},
        {"an item sprite", "sprites/objects/005.png", DISK, {A, B, C, D}, false},
    };
    std::vector<uint8_t> before, after;  // kept from step to step: no new pages for each copy
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const std::string path = tmp / (std::string("data/") + s.file);
        if (s.to == DISK) qztest::write_file(path, png_bytes(2, 2, s.px));
        if (s.to == STORE) {
            const std::string bytes = png_bytes(2, 2, s.px);
            ASSERT_TRUE(file_write(path.c_str(), bytes.data(), bytes.size()));
        }
        if (s.to == REMOVED) {
            ASSERT_TRUE(std::filesystem::remove(path));
        }
        before.assign(last.begin(), last.end());
        const int textures = g_rec.hires_textures;
        level = 3 - level;
        ASSERT_EQ(qzv_level(blocks[level].data(), level), 1);
        EXPECT_EQ(g_rec.hires_textures - textures, s.built ? 1 : 0) << "at the level build";
        after.assign(last.begin(), last.end());
        if (s.built) {
            EXPECT_GT(texels_apart(before, after), 0u) << "the change shows";
        }
        level = 3 - level;
        ASSERT_EQ(qzv_level(blocks[level].data(), level), 1);
        EXPECT_EQ(g_rec.hires_textures - textures, s.built ? 1 : 0) << "nothing changed since: nothing built";

        level_atlases_forget();
        start(256, -1, -1, -1);
        level = 1;
        EXPECT_EQ(texels_apart(after, last), 0u) << "as a build from scratch";
    }
}

// What a level build with upscaled textures asks of the disk for their
// files: nothing for each file of a folder the disk lacks, even below the
// maps tool's relyst folder, and, when an upscaled file changed, its stamp
// once (the check's stamps serve the build that follows).
TEST_F(Hires, LevelBuildsAskTheDiskOnceForWhatTheyNeed) {
    file_stamp_settle(0);  // files written a moment ago count as settled
    picture("relyst/walls/000_n.png", 1, 1, {A});  // the maps tool's tree, without upscaled maps
    picture("upscaled/walls/256/009.png", 2, 2, {A, B, C, D});
    const std::vector<uint8_t> blocks[3] = {{}, block, host_block(2)};
    start(256, -1, -1, -1);
    ASSERT_EQ(qzv_level(blocks[2].data(), 2), 1);
    const std::string data = tmp / "data";
    disk_stats_watch(data + "/relyst/upscaled/walls/256/");
    const int textures = g_rec.hires_textures;
    ASSERT_EQ(qzv_level(blocks[1].data(), 1), 1);
    EXPECT_EQ(g_rec.hires_textures, textures) << "nothing changed";
    EXPECT_EQ(disk_stats_watched(), 0) << "no upscaled map asked one by one";

    const std::string changed = data + "/upscaled/walls/256/009.png";
    qztest::write_file(changed, png_bytes(2, 2, {D, C, B, A}));
    disk_stats_watch(changed);
    ASSERT_EQ(qzv_level(blocks[2].data(), 2), 1);
    EXPECT_EQ(g_rec.hires_textures, textures + 1) << "built again";
    EXPECT_EQ(disk_stats_watched(), 1) << "the changed file's stamp taken once";
    disk_stats_watch("");
}

// With the data tree on disk and no store (QZVIEW_EXTRACT_TO_DISK=1), the
// upscaled files' folders come and go on disk only: a picture dropped in
// where its folders were missing, edited, a map dropped in, a picture that
// is a symbolic link to a file outside whose target is rewritten once the
// folders' watches stand again, the link taken out: after each, two level
// builds later, the texture is what a build from scratch gives. In a child
// of its own (the data folder is unpacked once a process).
TEST_F(Hires, FollowsItsFilesWithTheTreeOnDiskAndNoStore) {
    const std::string log = tmp / "child.log";
    const pid_t child = qztest::spawn_self("Hires.OnDiskFilesChild", {"QZ_ON_DISK_CHILD=1"}, log);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qztest::read_file(log);
}

// The steps of the test above, in a process of its own.
TEST_F(Hires, OnDiskFilesChild) {
    if (!getenv("QZ_ON_DISK_CHILD")) GTEST_SKIP() << "run by FollowsItsFilesWithTheTreeOnDiskAndNoStore";
    file_stamp_settle(0);  // files written a moment ago count as settled
    setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
    const std::vector<uint8_t> blocks[3] = {{}, block, host_block(2)};
    keep_textures();
    start(256, -1, -1, -1);
    const std::string data = tmp / "data", outside = tmp / "outside.png";
    qztest::write_file(outside, png_bytes(2, 2, {A, A, B, B}));
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::function<void()> change, then;  // `then`: after two level builds
    } steps[] = {
        {"an upscaled picture dropped in where its folders were missing",
         [&] { qztest::write_file(data + "/upscaled/walls/256/009.png", png_bytes(2, 2, {A, B, C, D})); }, {}},
        {"and edited", [&] { qztest::write_file(data + "/upscaled/walls/256/009.png", png_bytes(2, 2, {D, D, C, C})); }, {}},
        {"an upscaled map dropped in", [&] {
             qztest::write_file(data + "/relyst/upscaled/floors/256/007_m.png", png_bytes(2, 2, {C, C, C, A}));
         }, {}},
        {"a picture that is a link to a file outside, then its target rewritten",
         [&] { fs::create_symlink(outside, data + "/upscaled/walls/256/010.png"); },
         [&] { qztest::write_file(outside, png_bytes(2, 2, {B, C, D, A})); }},
        {"the link taken out", [&] { fs::remove(data + "/upscaled/walls/256/010.png"); }, {}},
    };
    int level = 1;
    auto change_level = [&] {
        level = 3 - level;
        ASSERT_EQ(qzv_level(blocks[level].data(), level), 1);
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        change_level();
        change_level();
        if (s.then) {
            s.then();
            change_level();
        }
        const std::vector<uint8_t> kept = last;
        level_atlases_forget();
        start(256, -1, -1, -1);
        level = 1;
        EXPECT_EQ(texels_apart(kept, last), 0u) << "as a build from scratch";
    }
}

// A level change with nothing changed asks the disk a few dozen times at
// most, however many files the data folder holds: with the data tree on
// disk (with and without a crowd of the player's own files beside it, and
// with no store), and with upscaled textures on over the maps tool's
// relyst tree. Every status query, open and listing is counted. Each case
// runs in a child of its own (the data folder is unpacked once a
// process); its folders are settled first (their times an hour back,
// which the watches see as a change), and three changes are made before
// the counted ones: the watches made again, then each level's creature
// kinds checked once under them.
enum class counted_case { TREE_ON_DISK, CROWDED, NO_STORE, MAPS_TREE };
const struct {
    const char* what;
    counted_case lay;
    int tex, maps;  // the resolution rows
} COUNTED_CASES[] = {
    {"the data tree on disk", counted_case::TREE_ON_DISK, 0, 0},
    {"the tree on disk, 2,000 files of the player's at its top and 3,000 in textures\\walls", counted_case::CROWDED, 0, 0},
    {"the tree on disk with no store (QZVIEW_EXTRACT_TO_DISK=1), upscaled textures on", counted_case::NO_STORE, 256, -1},
    {"upscaled textures on over the maps tool's relyst tree", counted_case::MAPS_TREE, 256, -1},
};

TEST_F(Hires, ALevelChangeWithNothingChangedAsksTheDiskAFewDozenTimes) {
    for (size_t i = 0; i < std::size(COUNTED_CASES); i++) {
        SCOPED_TRACE(COUNTED_CASES[i].what);
        const std::string log = tmp / ("case" + std::to_string(i) + ".log");
        const pid_t child = qztest::spawn_self("Hires.CountedChangesChild", {"QZ_COUNTED_CASE=" + std::to_string(i)}, log);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qztest::read_file(log);
    }
}

// One case of the test above, in a process of its own.
TEST_F(Hires, CountedChangesChild) {
    const char* which = getenv("QZ_COUNTED_CASE");
    if (!which) GTEST_SKIP() << "run by ALevelChangeWithNothingChangedAsksTheDiskAFewDozenTimes";
    const auto& c = COUNTED_CASES[size_t(atoi(which)) % std::size(COUNTED_CASES)];
    file_stamp_settle(0);  // files written a moment ago count as settled
    constexpr long FEW_DOZEN = 48;
    const std::vector<uint8_t> blocks[3] = {{}, block, host_block(2)};
    const std::string data = tmp / "data";
    std::filesystem::create_directories(data);
    if (c.lay == counted_case::TREE_ON_DISK || c.lay == counted_case::CROWDED) {
        ASSERT_GE(extract_missing(data.c_str(), game_folder().c_str()), 0);
    }
    char name[64];
    if (c.lay == counted_case::CROWDED) {
        for (int i = 0; i < 2000; i++) {
            snprintf(name, sizeof name, "/shot_%05d.png", i);
            qztest::write_file(data + name, "a player's own");
        }
        for (int i = 0; i < 3000; i++) {
            snprintf(name, sizeof name, "/textures/walls/backup_%05d.png", i);
            qztest::write_file(data + name, "a player's own");
        }
    }
    if (c.lay == counted_case::NO_STORE) setenv("QZVIEW_EXTRACT_TO_DISK", "1", 1);
    if (c.lay == counted_case::MAPS_TREE) {
        const std::string map = png_bytes(2, 2, {A, B, C, D});
        for (int n = 0; n < WALL_COUNT + FLOOR_COUNT; n++)
            for (const char* suffix : {"n", "o", "p"}) {
                const bool wall = n < WALL_COUNT;
                snprintf(name, sizeof name, "/relyst/%s/%03d_%s.png", wall ? "walls" : "floors",
                         wall ? n : n - WALL_COUNT, suffix);
                qztest::write_file(data + name, map);
            }
        qztest::write_file(data + "/relyst/made.txt", "made by relyst-cli\n");
    }
    start(c.tex, c.maps, c.maps, c.maps);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(data, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        if (it->is_directory()) qztest::backdate(it->path().string());
    qztest::backdate(data);
    int level = 1;
    for (int change = 0; change < 8; change++) {
        level = 3 - level;
        const long before = disk_calls_all();
        ASSERT_EQ(qzv_level(blocks[level].data(), level), 1);
        const long calls = disk_calls_all() - before;
        if (change >= 3) {
            EXPECT_LE(calls, FEW_DOZEN) << "change " << change;
        }
    }
}
