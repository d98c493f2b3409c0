// The Linux recorder: the clipboard screenshot through a stand-in SDL3
// clipboard, the video stubs, the in-memory PNG writer and the SDL3 window
// handles. PNGs are decoded with libpng, independently of our writer.
#include <gtest/gtest.h>
// libpng by its versioned path: the library's own png.h shares the name.
#include <libpng16/png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qzrec.h"
#include "render.h"
#include "sdl3_min.h"
#include "testutil.h"

// From the library's png.h, which cannot share a file with libpng's (both
// name a png_image).
bool png_encode_mem(const uint8_t* pixels, int width, int height, int bytes_per_pixel, int colour_type,
                    const uint8_t* palette, uint8_t** out, uint64_t* out_len);

namespace {

// ---- a stand-in clipboard ----------------------------------------------------------

struct fake_clipboard {
    // The callbacks of the last accepted offer; ask() reads the clipboard through the data
    // callback, so an offer that is refused leaves the earlier picture served.
    SDL_ClipboardDataCallback callback = nullptr;
    SDL_ClipboardCleanupCallback cleanup = nullptr;
    // Copied from the caller's array, so the offered MIME types can be compared after the call has
    // returned.
    std::vector<std::string> types;
    // Counts every offer, refused ones too; setting accept to false makes the fake refuse before
    // it stores anything.
    int calls = 0;
    bool accept = true;
} g_clip;

// Stands in for SDL's SetClipboardData through the sdl3_api table; the userdata is dropped, and
// ask() calls the data callback with a null userdata, so the recorder's callback has to serve its
// bytes without it.
bool fake_set_clipboard(SDL_ClipboardDataCallback cb, SDL_ClipboardCleanupCallback cleanup, void*, const char** types,
                        size_t n) {
    ++g_clip.calls;
    if (!g_clip.accept) return false;
    g_clip.callback = cb;
    g_clip.cleanup = cleanup;
    g_clip.types.assign(types, types + n);
    return true;
}

// What the clipboard hands out for a type, as bytes.
std::string ask(const char* type) {
    // Starts at a non-zero value so that a null answer which leaves the length unset fails the
    // check below.
    size_t n = 12345;
    const void* p = g_clip.callback ? g_clip.callback(nullptr, type, &n) : nullptr;
    if (!p) {
        // The type may be null, as with ask(nullptr), so the failure message shows "(none)" in its
        // place.
        EXPECT_EQ(n, 0u) << (type ? type : "(none)");
        return {};
    }
    // Built with an explicit length, so zero bytes inside the PNG data survive.
    return std::string(static_cast<const char*>(p), n);
}

struct decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// Reads with libpng's simplified API; any failure gives w = h = 0 and an empty rgba, so the
// comparisons that follow fail instead of reading garbage.
decoded decode_png(const std::string& bytes) {
    decoded d;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return d;
    // Asking for RGBA makes libpng expand grey, grey+alpha, RGB and palette images to 8-bit RGBA,
    // so every colour type is checked in one layout.
    img.format = PNG_FORMAT_RGBA;
    // Sized only after the format is set, because PNG_IMAGE_SIZE uses it: width x height x 4.
    d.rgba.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 asks for tightly packed rows, matching the w x 4 layout of the expected
    // frames.
    if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) return {};
    d.w = (int)img.width, d.h = (int)img.height;
    return d;
}

// Together these steer fake_readback: which frame it produces, how many times it was called, and
// whether it fails.
int g_seed = 0;
int g_readbacks = 0;
bool g_readback_ok = true;
constexpr int SHOT_W = 37, SHOT_H = 23;

std::vector<uint8_t> frame(int seed) {
    std::vector<uint8_t> f(SHOT_W * SHOT_H * 4);
    // Byte i is i*7 + seed*31 + i/32, taken mod 256; with seed 1, byte 0 is 31 and byte 32 is 224
    // + 31 + 1 = 256, which wraps to 0. Alpha bytes vary too, which is why the expected pictures
    // go through opaque().
    for (size_t i = 0; i < f.size(); ++i) f[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 5));
    return f;
}

// Writes SHOT_W x SHOT_H x 4 = 3404 bytes into dst and returns 1; when told to fail it returns 0
// and writes nothing.
uint8_t fake_readback(uint8_t* dst) {
    ++g_readbacks;
    if (!g_readback_ok) return 0;
    auto f = frame(g_seed);
    memcpy(dst, f.data(), f.size());
    return 1;
}

// The tests expect the clipboard picture to equal the read-back frame with every alpha byte
// (indices 3, 7, 11, ...) at 255.
std::vector<uint8_t> opaque(std::vector<uint8_t> f) {
    for (size_t i = 3; i < f.size(); i += 4) f[i] = 255;
    return f;
}

class Clipboard : public ::testing::Test {
protected:
    // Every test starts from a fresh fake and a table in which only SetClipboardData is set; every
    // other entry stays null.
    void SetUp() override {
        g_clip = {};
        g_readbacks = 0;
        g_readback_ok = true;
        sdl3_api api{};
        api.SetClipboardData = fake_set_clipboard;
        sdl3_install(&api);
    }
    // Removes the table so that later tests do not reach the fake clipboard.
    void TearDown() override { sdl3_install(nullptr); }
};

TEST_F(Clipboard, OfferedPngDecodesToTheReadBackFrame) {
    qztest::TempDir runtime;
    // Points the runtime folder at an empty temporary folder, so any scratch file the recorder
    // writes there shows up in the emptiness check below.
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    g_seed = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qzview: screenshot on the clipboard\n");
    ASSERT_EQ(g_clip.types, std::vector<std::string>{"image/png"});
    // The offer is expected to come with no cleanup callback.
    EXPECT_EQ(g_clip.cleanup, nullptr);
    decoded d = decode_png(ask("image/png"));
    EXPECT_EQ(d.w, SHOT_W);
    EXPECT_EQ(d.h, SHOT_H);
    EXPECT_EQ(d.rgba, opaque(frame(1)));
    // Text requests get nothing.
    EXPECT_EQ(ask("text/plain"), "");
    EXPECT_EQ(ask("text/plain;charset=utf-8"), "");
    EXPECT_EQ(ask(nullptr), "");
    // No scratch file anywhere we can see.
    EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
    // Unset so that later tests do not see a folder TempDir removes.
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(Clipboard, SecondShotReplacesTheFirst) {
    g_seed = 2;
    ASSERT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 1);
    std::string first = ask("image/png");
    g_seed = 3;
    ASSERT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 1);
    // Both shots reached the clipboard; the second stored callback now serves the seed-3 frame.
    EXPECT_EQ(g_clip.calls, 2);
    decoded d = decode_png(ask("image/png"));
    EXPECT_EQ(d.rgba, opaque(frame(3)));
    EXPECT_NE(first, ask("image/png"));
}

TEST_F(Clipboard, FailuresKeepThePreviousPicture) {
    g_seed = 4;
    ASSERT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 1);

    // A failed read-back: false, silently, clipboard untouched.
    g_readback_ok = false;
    testing::internal::CaptureStderr();
    // The read-back fails before any offer is made, so the call count stays at 1.
    EXPECT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_clip.calls, 1);

    // The clipboard refuses: message, false, the old picture still served.
    g_readback_ok = true;
    g_seed = 5;
    g_clip.accept = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qzview: screenshot could not be put on the clipboard\n");
    // The refused offer stored nothing, so the seed-4 picture is still the one served.
    EXPECT_EQ(decode_png(ask("image/png")).rgba, opaque(frame(4)));

    // No SDL3 in the process.
    sdl3_api none{};
    // An all-null table: the recorder has no SetClipboardData to call and reports the same failure
    // as a refusal.
    sdl3_install(&none);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qzrec_clipboard(nullptr, SHOT_W, SHOT_H, fake_readback), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qzview: screenshot could not be put on the clipboard\n");
    EXPECT_EQ(decode_png(ask("image/png")).rgba, opaque(frame(4)));
}

TEST_F(Clipboard, BadSizesNeverReachTheReadBack) {
    // Zero and negative sides, and 70000 x 70000, whose 4.9e9 pixels overflow a 32-bit int even
    // before the 4 bytes per pixel are counted.
    const int sizes[][2] = {{0, 10}, {10, 0}, {-5, 10}, {70000, 70000}};
    for (const auto& s : sizes) EXPECT_EQ(qzrec_clipboard(nullptr, s[0], s[1], fake_readback), 0);
    // A null read-back callback is refused as well.
    EXPECT_EQ(qzrec_clipboard(nullptr, 4, 4, nullptr), 0);
    EXPECT_EQ(g_readbacks, 0);
}

TEST(Recorder, VideoIsRefusedAndSaysSoEachTime) {
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        // Start is refused, and the message is printed again on each call, not only the first.
        EXPECT_EQ(qzrec_start("/tmp/videos", 640, 480, 5), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "qzview: video recording is not in the Linux build yet\n");
    }
    EXPECT_EQ(qzrec_active(), 0);
    EXPECT_STREQ(qzrec_path(), "");
    EXPECT_EQ(qzrec_seconds_left(), 0);
    g_readbacks = 0;
    // With no recording active, a frame does not call the read-back.
    qzrec_frame(fake_readback);
    EXPECT_EQ(g_readbacks, 0);
    qzrec_shutdown();
    EXPECT_EQ(render_hdr_available(), 0);
}

// ---- the in-memory PNG writer --------------------------------------------------------

TEST(PngMem, EveryColourTypeDecodes) {
    // 150 x 130 RGBA is more than one stored block.
    struct {
        // The PNG colour types are 6 RGBA, 2 RGB, 0 grey, 4 grey+alpha and 3 palette, each with
        // its bytes per pixel; 1 x 1 is the smallest image.
        int w, h, bpp, type;
    } cases[] = {{150, 130, 4, 6}, {33, 9, 3, 2}, {5, 300, 1, 0}, {17, 17, 2, 4}, {64, 20, 1, 3}, {1, 1, 4, 6}};
    uint8_t palette[768];
    // Palette entry j has all three bytes at 255 - j, so entry 0 is white and entry 255 is black.
    for (int i = 0; i < 768; ++i) palette[i] = (uint8_t)(255 - i / 3);
    for (const auto& c : cases) {
        std::vector<uint8_t> px((size_t)c.w * c.h * c.bpp);
        for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 13 + i / 97);
        uint8_t* out = nullptr;
        uint64_t n = 0;
        ASSERT_TRUE(png_encode_mem(px.data(), c.w, c.h, c.bpp, c.type, c.type == 3 ? palette : nullptr, &out, &n));
        decoded d = decode_png(std::string((const char*)out, n));
        // The encoder's buffer is released with free.
        free(out);
        ASSERT_EQ(d.w, c.w) << "type " << c.type;
        ASSERT_EQ(d.h, c.h);
        // Compare as RGBA.
        for (int i = 0; i < c.w * c.h; ++i) {
            const uint8_t* s = &px[(size_t)i * c.bpp];
            uint8_t want[4];
            switch (c.type) {
            case 6: memcpy(want, s, 4); break;
            case 2: want[0] = s[0], want[1] = s[1], want[2] = s[2], want[3] = 255; break;
            case 0: want[0] = want[1] = want[2] = s[0], want[3] = 255; break;
            case 4: want[0] = want[1] = want[2] = s[0], want[3] = s[1]; break;
            default:
                // A palette pixel's index picks three bytes at index x 3; the encoder writes no
                // transparency, so alpha is 255.
                memcpy(want, &palette[s[0] * 3], 3);
                want[3] = 255;
            }
            ASSERT_EQ(memcmp(&d.rgba[(size_t)i * 4], want, 4), 0) << "type " << c.type << " pixel " << i;
        }
    }
}

TEST(PngMem, RefusesWhatItCannotWrite) {
    uint8_t px[64] = {};
    // Set to non-null and non-zero beforehand, so the checks prove that a refusal resets both
    // outputs.
    uint8_t* out = (uint8_t*)1;
    uint64_t n = 9;
    struct {
        int w, h, bpp, type;
    } bad[] = {{0, 4, 4, 6}, {4, -1, 4, 6}, {4, 4, 3, 6}, {4, 4, 4, 5}, {4, 4, 1, 3}, {1 << 30, 1 << 30, 4, 6}};
    for (const auto& b : bad) {
        EXPECT_FALSE(png_encode_mem(px, b.w, b.h, b.bpp, b.type, nullptr, &out, &n));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_FALSE(png_encode_mem(nullptr, 4, 4, 4, 6, nullptr, &out, &n));
}

// ---- SDL3 window handles -----------------------------------------------------------------

const char* g_driver = "x11";
// Only this variable's address counts as a window with properties (id 42); any other pointer gets
// 0.
int g_window_tag;
const char* fake_driver() { return g_driver; }
SDL_PropertiesID fake_props(void* w) { return w == &g_window_tag ? 42u : 0u; }
void* fake_pointer(SDL_PropertiesID p, const char* name, void* def) {
    if (p != 42u) return def;
    if (!strcmp(name, "SDL.window.x11.display")) return (void*)0x1000;
    if (!strcmp(name, "SDL.window.wayland.display")) return (void*)0x2000;
    if (!strcmp(name, "SDL.window.wayland.surface")) return (void*)0x3000;
    return def;
}
int64_t fake_number(SDL_PropertiesID p, const char* name, int64_t def) {
    return p == 42u && !strcmp(name, "SDL.window.x11.window") ? 0x4400001 : def;
}

TEST(Sdl3, NativeWindowHandles) {
    sdl3_api api{};
    api.GetCurrentVideoDriver = fake_driver;
    api.GetWindowProperties = fake_props;
    api.GetPointerProperty = fake_pointer;
    api.GetNumberProperty = fake_number;
    sdl3_install(&api);
    sdl3_native n;
    g_driver = "x11";
    // Under x11 the display comes from a pointer property and the window id from a number
    // property.
    ASSERT_EQ(sdl3_native_window(&g_window_tag, &n), 1);
    EXPECT_EQ(n.wayland, 0);
    EXPECT_EQ(n.display, (void*)0x1000);
    EXPECT_EQ(n.x11_window, 0x4400001u);
    g_driver = "wayland";
    EXPECT_EQ(sdl3_video_is_wayland(), 1);
    ASSERT_EQ(sdl3_native_window(&g_window_tag, &n), 1);
    EXPECT_EQ(n.wayland, 1);
    EXPECT_EQ(n.surface, (void*)0x3000);
    int other;
    // A window whose properties id is 0 gives 0.
    EXPECT_EQ(sdl3_native_window(&other, &n), 0);  // a window without properties
    EXPECT_EQ(sdl3_native_window(nullptr, &n), 0);
    sdl3_install(nullptr);
    // This test program has no SDL3: nothing is found and nothing breaks.
    EXPECT_EQ(sdl3()->SetClipboardData, nullptr);
    EXPECT_EQ(sdl3_native_window(&g_window_tag, &n), 0);
    EXPECT_EQ(sdl3_video_is_wayland(), 0);
}

}  // namespace
