// The interface panels' pictures, pixel for pixel, for a table of states:
// the options menu with rows (hover, scroll, a thumb drag, tabs, sliders,
// both backgrounds), the small options box, the message scroll (fades, the
// "^" marker, the readout), the inventory with and without the character
// sheet (tooltips, a scrolled bag, the game's own sheet), the conversation
// page, a cutscene and a map page, each in the game's bitmap fonts and in
// smooth text, at 1920 x 1080 and 640 x 400. Each picture is the hash of
// the whole frame or image; the table was taken from the drawing as it
// stood before the drawing routines were made faster, so any changed pixel
// fails here.
//
// Smooth text depends on the system's font files: when the default face's
// glyphs are not those the table was taken with (another font package, the
// Windows back end), the smooth rows are left out and say so; the bitmap
// rows are always compared.
//
// QZ_PANELS_PRINT=1 prints the table's rows as the drawing makes them now;
// QZ_PANELS_PNG names a folder that receives each state's picture.
//
// Then: a panel drawn again with the same input gives the same picture as
// one drawn from a fresh start, and every kind of input the host changes
// shows in the very next call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "panel_scenes.h"
#include "ui_plan.h"

namespace {

using scenes::stage;

// The glyphs the table's smooth rows were drawn with: the default face's
// regular set at 19 pixels and its semibold set at 25.
constexpr uint64_t FACE_GLYPHS = 0x8970b50f91e46173ull;

uint64_t face_glyphs() {
    uint64_t h = 0;
    for (const auto& [style, px] : {std::pair{0, 19}, std::pair{1, 25}}) {
        const st_glyph_set* s = set_get(style, px);
        if (!s) return 0;
        const size_t n = size_t(ST_CELLS) * size_t(s->cell_w) * size_t(s->cell_h);
        h ^= scenes::hash_pixels(reinterpret_cast<const uint32_t*>(s->cells), n / 4) + uint64_t(s->line_h);
    }
    return h;
}

// One state: its name, the frame size, whether smooth text takes part,
// and the host's calls from a fresh start; the picture is the frame (or
// the conversation image) after the last call.
struct state {
    std::string name;
    int w, h;
    bool smooth;
    std::function<const uint32_t*(stage&)> draw;
};

using scenes::row_y;

std::vector<state> states() {
    std::vector<state> s;
    for (const auto& frame_size : {std::pair{1920, 1080}, std::pair{640, 400}}) {
        const int w = frame_size.first, h = frame_size.second;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (int ui_font : {0, 1}) {
            // A smooth menu draws no bitmap text: the interface font plays no part.
            for (int menu_bitmap : {1, 0}) {
                if (ui_font && !menu_bitmap) continue;
                const bool smooth = ui_font || !menu_bitmap;
                const std::string tag = size + (ui_font ? " ui smooth" : " ui bitmap") + (menu_bitmap ? " menu bitmap" : " menu smooth");
                auto menu = [=](std::function<int(stage&)> body) {
                    return [=](stage& st) -> const uint32_t* {
                        ui_set_font(ui_font);
                        g_option_set.menu_font_original = menu_bitmap;
                        body(st);
                        return st.frame();
                    };
                };
                s.push_back({"menu rows hover " + tag, w, h, smooth, menu([=](stage& st) {
                                 st.repaint();
                                 return st.menu_rows(5, w / 2, row_y(h, 3));
                             })});
                s.push_back({"menu rows no pointer " + tag, w, h, smooth, menu([=](stage& st) {
                                 st.repaint();
                                 return st.menu_rows(-1, -1, -1);
                             })});
                s.push_back({"menu rows scrolled, leather " + tag, w, h, smooth, menu([=](stage& st) {
                                 st.repaint();
                                 st.menu_rows(0, -1, -1);
                                 qzv_menu_wheel(-4);
                                 md_set_solid(0);
                                 st.repaint();
                                 return st.menu_rows(0, w / 3, row_y(h, 1));
                             })});
                s.push_back({"menu rows on a slider, on a tab " + tag, w, h, smooth, menu([=](stage& st) {
                                 st.repaint();
                                 st.menu_rows(-1, -1, -1);
                                 st.in.fracs[1] = 0.9f;
                                 st.in.fracs[2] = 0.0f;
                                 st.md_tabs_from_host();
                                 st.repaint();
                                 st.menu_rows(2, w / 2 + 40, row_y(h, 1));
                                 st.repaint();
                                 return st.menu_rows(2, w / 2, 3 * ((h / 3 - 300) / 2 + 24));
                             })});
            }
            const std::string tag = size + (ui_font ? " smooth" : " bitmap");
            auto with_font = [=](std::function<void(stage&)> body) {
                return [=](stage& st) -> const uint32_t* {
                    ui_set_font(ui_font);
                    body(st);
                    return st.frame();
                };
            };
            for (int mode : {0, 1, 3})
                s.push_back({"menu box mode " + std::to_string(mode) + " " + tag, w, h, ui_font != 0, with_font([=](stage& st) {
                                 st.repaint();
                                 st.menu_box(mode, mode == 1 ? 1 : 0, w / 2, h / 2 + (mode == 3 ? 0 : 40));
                             })});
            for (int log_bitmap : {1, 0})
                for (float alpha : {1.0f, 0.5f})
                    if (!ui_font || log_bitmap) s.push_back({"message scroll " + std::string(log_bitmap ? "bitmap " : "smooth ") + std::to_string(alpha) + " " + tag, w, h,
                                 ui_font || !log_bitmap, with_font([=](stage& st) {
                                     g_option_set.log_font_original = log_bitmap;
                                     qzv_readout2("Iron key", alpha < 1 ? "Use it on a door" : nullptr, 0);
                                     st.repaint();
                                     st.log(alpha, alpha < 1 ? 1 : 0);
                                 })});
            for (int sheet_full : {1, 0})
                for (int where : {0, 1, 2}) {
                    const char* what[] = {"on a thing", "on a sheet line", "scrolled, off"};
                    s.push_back({std::string("inventory ") + (sheet_full ? "full sheet " : "game sheet ") + what[where] + " " + tag, w, h,
                                 ui_font != 0, with_font([=](stage& st) {
                                     g_option_set.qzv_sheet_full = sheet_full;
                                     st.repaint();
                                     st.inventory(-1, -1, 1);
                                     const int sc = ui_overlay()->scale;
                                     const int P = ui_font_height(UI_FONT_NORMAL) + 1;
                                     int mx = -1, my = -1;
                                     if (where == 0) {
                                         stage::on_a_thing(mx, my);
                                     } else if (where == 1) {
                                         mx = 10 * sc;
                                         my = (4 + 2 * P + 1) * sc;
                                     } else {
                                         qzv_inv_wheel(-2);
                                     }
                                     st.repaint();
                                     st.inventory(mx, my, 1);
                                 })});
                }
        }
    }
    for (int original : {0, 1})
        for (int k : {5, 3})
            s.push_back({"conversation k " + std::to_string(k) + (original ? " game font" : " smooth"), 1920, 1080, !original,
                         [=](stage& st) -> const uint32_t* {
                             g_option_set.qzv_conv_font_original = original;
                             st.conv(0, k);
                             return st.conv(k == 3 ? 2 : 0, k);
                         }});
    s.push_back({"cutscene", 1920, 1080, false, [](stage& st) -> const uint32_t* {
                     return qzv_cutscene(st.in.screen.data(), 320, 200, 1920, 1080, 10, 10, 300, 180, 60, 30, 5, 200);
                 }});
    s.push_back({"map page", 1920, 1080, false, [](stage& st) -> const uint32_t* {
                     uint8_t tiles[4096];
                     uitest::automap_tiles(tiles);
                     int32_t palette[256];
                     for (int i = 0; i < 256; i++) palette[i] = i * 0x010101;
                     const uint32_t* img = qzv_conv(st.in.screen.data(), 320, 200, 1920, 1080, nullptr, 0, 5, 255);
                     qzv_map(st.in.screen.data(), 320, 200, 0, 0, 5, tiles, palette, nullptr, nullptr, nullptr, 0, "Level 3", 120,
                             10, 30, 40, 1, 100, 100, 8, 8, -1);
                     return img;
                 }});
    return s;
}

// The pictures as the drawing made them before it was made faster.
const std::map<std::string, uint64_t> EXPECTED = {
    {"menu rows hover 1920x1080 ui bitmap menu bitmap", 0x7ef43c68862cf0beull},
    {"menu rows no pointer 1920x1080 ui bitmap menu bitmap", 0xea4c6b59a45ff3dfull},
    {"menu rows scrolled, leather 1920x1080 ui bitmap menu bitmap", 0x42a940beb5b243d2ull},
    {"menu rows on a slider, on a tab 1920x1080 ui bitmap menu bitmap", 0x5585d4ecc1762a50ull},
    {"menu rows hover 1920x1080 ui bitmap menu smooth", 0xf7b59b5ad6206640ull},
    {"menu rows no pointer 1920x1080 ui bitmap menu smooth", 0xd150ac090de3ab79ull},
    {"menu rows scrolled, leather 1920x1080 ui bitmap menu smooth", 0x3e313f889585205cull},
    {"menu rows on a slider, on a tab 1920x1080 ui bitmap menu smooth", 0x835787e2e8386886ull},
    {"menu box mode 0 1920x1080 bitmap", 0x12e592611ede9f15ull},
    {"menu box mode 1 1920x1080 bitmap", 0xa65cf1fee79dad3dull},
    {"menu box mode 3 1920x1080 bitmap", 0xd4fe5f9af5034795ull},
    {"message scroll bitmap 1.000000 1920x1080 bitmap", 0x81540b948741ab25ull},
    {"message scroll bitmap 0.500000 1920x1080 bitmap", 0x5b3c8615bf704925ull},
    {"message scroll smooth 1.000000 1920x1080 bitmap", 0x37794c9399050cbcull},
    {"message scroll smooth 0.500000 1920x1080 bitmap", 0xb61bd16885bb5054ull},
    {"inventory full sheet on a thing 1920x1080 bitmap", 0xd48bd4e5d1d6cc41ull},
    {"inventory full sheet on a sheet line 1920x1080 bitmap", 0x8df2d07d0f042ff9ull},
    {"inventory full sheet scrolled, off 1920x1080 bitmap", 0x97152257fb9d2fc9ull},
    {"inventory game sheet on a thing 1920x1080 bitmap", 0xfb19b82839e92c79ull},
    {"inventory game sheet on a sheet line 1920x1080 bitmap", 0x0d8b72cb576dcaf1ull},
    {"inventory game sheet scrolled, off 1920x1080 bitmap", 0xf6bb25f3f9125581ull},
    {"menu rows hover 1920x1080 ui smooth menu bitmap", 0x52bde0d54c4f9d21ull},
    {"menu rows no pointer 1920x1080 ui smooth menu bitmap", 0x4ccc8999bb6eaa50ull},
    {"menu rows scrolled, leather 1920x1080 ui smooth menu bitmap", 0x18321b6be63a37e7ull},
    {"menu rows on a slider, on a tab 1920x1080 ui smooth menu bitmap", 0x434aef8bbbf5c987ull},
    {"menu box mode 0 1920x1080 smooth", 0x19bdbadbb29e0afbull},
    {"menu box mode 1 1920x1080 smooth", 0x87e7508dc7025857ull},
    {"menu box mode 3 1920x1080 smooth", 0x3e746a115b6b0cbaull},
    {"message scroll bitmap 1.000000 1920x1080 smooth", 0x59fa47987f10cea8ull},
    {"message scroll bitmap 0.500000 1920x1080 smooth", 0xe5d98370b436b242ull},
    {"inventory full sheet on a thing 1920x1080 smooth", 0xef14213ac241c56full},
    {"inventory full sheet on a sheet line 1920x1080 smooth", 0xab857f56460c75ccull},
    {"inventory full sheet scrolled, off 1920x1080 smooth", 0xa09dc9027bd723b6ull},
    {"inventory game sheet on a thing 1920x1080 smooth", 0x3ccdbe8239bb5e90ull},
    {"inventory game sheet on a sheet line 1920x1080 smooth", 0x7d23ff51a7279482ull},
    {"inventory game sheet scrolled, off 1920x1080 smooth", 0xeb6026e997a2ffc9ull},
    {"menu rows hover 640x400 ui bitmap menu bitmap", 0x252f9a0e686a189eull},
    {"menu rows no pointer 640x400 ui bitmap menu bitmap", 0xe1be99791f157c4dull},
    {"menu rows scrolled, leather 640x400 ui bitmap menu bitmap", 0x2e9ead876164c6c6ull},
    {"menu rows on a slider, on a tab 640x400 ui bitmap menu bitmap", 0xe881ada5bcc707b8ull},
    {"menu rows hover 640x400 ui bitmap menu smooth", 0x85b01dda47a17fe7ull},
    {"menu rows no pointer 640x400 ui bitmap menu smooth", 0xcf651cad002711b3ull},
    {"menu rows scrolled, leather 640x400 ui bitmap menu smooth", 0xa9e842f9356fbd4full},
    {"menu rows on a slider, on a tab 640x400 ui bitmap menu smooth", 0xa570ed2ad393e0e5ull},
    {"menu box mode 0 640x400 bitmap", 0x4b6f711e5c35c58eull},
    {"menu box mode 1 640x400 bitmap", 0xfc9b6ea049ce80a9ull},
    {"menu box mode 3 640x400 bitmap", 0xb2f012f330fd1246ull},
    {"message scroll bitmap 1.000000 640x400 bitmap", 0xb112a2bd9bec6205ull},
    {"message scroll bitmap 0.500000 640x400 bitmap", 0x02acdbee6eefb5b7ull},
    {"message scroll smooth 1.000000 640x400 bitmap", 0xf7d075d1851b94e7ull},
    {"message scroll smooth 0.500000 640x400 bitmap", 0x16f89cf6cbe7faa2ull},
    {"inventory full sheet on a thing 640x400 bitmap", 0x6b2761c7d3ca3227ull},
    {"inventory full sheet on a sheet line 640x400 bitmap", 0x1893fd6b7a9be0a6ull},
    {"inventory full sheet scrolled, off 640x400 bitmap", 0xbfb46916ca10b65aull},
    {"inventory game sheet on a thing 640x400 bitmap", 0x16945adb7d5ff3bcull},
    {"inventory game sheet on a sheet line 640x400 bitmap", 0x2bab72f61fe1c758ull},
    {"inventory game sheet scrolled, off 640x400 bitmap", 0x55f6e9292bf52f8dull},
    {"menu rows hover 640x400 ui smooth menu bitmap", 0xbc3cc8ffd30d945dull},
    {"menu rows no pointer 640x400 ui smooth menu bitmap", 0x9190e1b2c4bbd75full},
    {"menu rows scrolled, leather 640x400 ui smooth menu bitmap", 0x4ad5dbffde45cf11ull},
    {"menu rows on a slider, on a tab 640x400 ui smooth menu bitmap", 0x1e5360617616a5c0ull},
    {"menu box mode 0 640x400 smooth", 0xeedacc585348d674ull},
    {"menu box mode 1 640x400 smooth", 0x0d9b9a843745c4d6ull},
    {"menu box mode 3 640x400 smooth", 0x6a366b897f8bd767ull},
    {"message scroll bitmap 1.000000 640x400 smooth", 0x7a5bf3914deb8a60ull},
    {"message scroll bitmap 0.500000 640x400 smooth", 0x110fabf6f35534bbull},
    {"inventory full sheet on a thing 640x400 smooth", 0x8e72d568e2b1158eull},
    {"inventory full sheet on a sheet line 640x400 smooth", 0xa6ef60752260a13full},
    {"inventory full sheet scrolled, off 640x400 smooth", 0x6f47809a72d0b924ull},
    {"inventory game sheet on a thing 640x400 smooth", 0xdd240dca4f3c181aull},
    {"inventory game sheet on a sheet line 640x400 smooth", 0xdd3da59030b1d68eull},
    {"inventory game sheet scrolled, off 640x400 smooth", 0x9f11aec61f29ccd0ull},
    {"conversation k 5 smooth", 0x48ecec4a4360447full},
    {"conversation k 3 smooth", 0x5684df3f5830b8fbull},
    {"conversation k 5 game font", 0x0f9fb34fc9b2e845ull},
    {"conversation k 3 game font", 0xf2c1b42ec80fb179ull},
    {"cutscene", 0x900361418706a62dull},
    {"map page", 0x45cfd79d61ed3287ull},
};

class PanelPictures : public ::testing::Test {
protected:
    stage st;
    // The picture of a state: the hash of the frame, or of the conversation
    // image for the states that return one.
    uint64_t picture(const state& c) {
        st.start(c.w, c.h);
        const uint32_t* px = c.draw(st);
        last = px ? px : st.frame();
        return scenes::hash_pixels(last, size_t(c.w) * size_t(c.h));
    }
    const uint32_t* last = nullptr;
};

}  // namespace

TEST_F(PanelPictures, EveryStateAsBefore) {
    st.start(640, 400);
    const bool same_face = st_usable() && face_glyphs() == FACE_GLYPHS;
    const bool print = getenv("QZ_PANELS_PRINT") != nullptr;
    if (print) printf("face glyphs 0x%016llxull\n", (unsigned long long)face_glyphs());
    const char* png_dir = getenv("QZ_PANELS_PNG");
    int smooth_left_out = 0;
    for (const state& c : states()) {
        const uint64_t got = picture(c);
        if (png_dir) {
            const std::string file = std::string(png_dir) + "/" + c.name + ".png";
            png_write(file.c_str(), reinterpret_cast<const uint8_t*>(last), c.w, c.h, 4);
        }
        if (print) {
            printf("    {\"%s\", 0x%016llxull},\n", c.name.c_str(), (unsigned long long)got);
            continue;
        }
        if (c.smooth && !same_face) {
            smooth_left_out++;
            continue;
        }
        const auto it = EXPECTED.find(c.name);
        ASSERT_NE(it, EXPECTED.end()) << c.name;
        EXPECT_EQ(got, it->second) << c.name;
    }
    if (smooth_left_out) printf("%d smooth states left out: the smooth face's glyphs are not the table's\n", smooth_left_out);
}

// The conversation image is filled again from the kept page while the page
// stays the same: after any sequence of calls, each qzv_conv (and the text
// after it) gives the picture a fresh start gives, and every argument of
// qzv_conv shows at once when it changes.
TEST_F(PanelPictures, ConversationImageFollowsEveryInput) {
    constexpr int W = 640, H = 400, K = 2;
    // A fresh start in the conversation font of the round.
    int font = 0;
    auto start = [&] {
        st.start(W, H);
        g_option_set.qzv_conv_font_original = font;
    };
    struct page {
        std::vector<uint32_t> screen;
        std::vector<qzv_conv_rect> rects{{0, 0, 320, 140, 0, 0}, {16, 140, 288, 60, 0, 140 * K}};
        int k = K, ow = W, oh = H;
        uint32_t bg = 255;
    };
    auto conv = [&](const page& p) {
        return qzv_conv(p.screen.data(), 320, 200, p.ow, p.oh, p.rects.data(), int32_t(p.rects.size()), p.k, p.bg);
    };
    auto text = [&](const page& p, int scroll) {
        const uint32_t text_colours[1] = {0x302010};
        const uint32_t colours[7] = {0x201008, 0x800000, 0x004080, 0x008000, 0x808080, 0x404040, 0x000000};
        qzv_conv_text(p.screen.data(), 320, 200, 16, 140, 288, 60, 0, 140 * p.k, p.k, text_colours, 1, st.in.conv_text.c_str(),
                      colours, 20, 7, scroll, 0xD8C8A0, nullptr, 0);
    };
    // The picture of a page (and its text at `scroll`, none below 0) from a fresh start.
    auto fresh = [&](const page& p, int scroll) {
        start();
        const uint32_t* img = conv(p);
        if (scroll >= 0) text(p, scroll);
        return scenes::hash_pixels(img, size_t(p.ow) * size_t(p.oh));
    };
    page base;
    base.screen = scenes::game_screen();
    for (const int original : {0, 1}) {
        SCOPED_TRACE(original);
        font = original;
        const uint64_t base_text = fresh(base, 0), base_alone = fresh(base, -1), base_scrolled = fresh(base, 3);
        start();
        // The same page again, with the text, with another scroll, without
        // text, after a map page.
        const uint32_t* img = conv(base);
        text(base, 0);
        EXPECT_EQ(scenes::hash_pixels(conv(base), size_t(W) * H), base_alone) << "the text is gone";
        text(base, 0);
        EXPECT_EQ(scenes::hash_pixels(img, size_t(W) * H), base_text);
        conv(base);
        text(base, 3);
        EXPECT_EQ(scenes::hash_pixels(img, size_t(W) * H), base_scrolled);
        uint8_t tiles[4096] = {};
        int32_t palette[256] = {};
        qzv_map(base.screen.data(), 320, 200, 0, 0, 2, tiles, palette, nullptr, nullptr, nullptr, 0, "Map", 10, 10, -1, 0, 0, 0, 0,
                0, 0, 0);
        EXPECT_EQ(scenes::hash_pixels(conv(base), size_t(W) * H), base_alone) << "after a map page";
        // Each argument in turn.
        std::vector<std::pair<std::string, page>> changed;
        page p = base;
        p.screen[size_t(150 * 320 + 100)] ^= 0x00FF00;
        changed.push_back({"a screen pixel inside a piece", p});
        p = base;
        p.rects[1].dx += 3;
        changed.push_back({"a piece's place", p});
        p = base;
        p.rects[0].w -= 10;
        changed.push_back({"a piece's size", p});
        p = base;
        p.rects.pop_back();
        changed.push_back({"the number of pieces", p});
        p = base;
        p.k = 1;
        changed.push_back({"the scale", p});
        p = base;
        p.bg = 100;
        changed.push_back({"the background's alpha", p});
        p = base;
        p.oh = H - 8;
        changed.push_back({"the image's size", p});
        for (const auto& [what, q] : changed) {
            const uint64_t want = fresh(q, 0);
            ASSERT_NE(want, base_text) << what;
            start();
            conv(base);
            text(base, 0);
            conv(base);
            text(base, 0);
            const uint32_t* got = conv(q);
            text(q, 0);
            EXPECT_EQ(scenes::hash_pixels(got, size_t(q.ow) * size_t(q.oh)), want) << what;
        }
    }
}

// The host may write into the conversation image: the next qzv_conv with
// the same arguments fills the whole image again, and the text over it is
// the text a fresh start draws, however the page was reached.
TEST_F(PanelPictures, ConversationImageFilledWhateverTheHostWrote) {
    constexpr int W = 640, H = 400, K = 2;
    const qzv_conv_rect rects[2] = {{0, 0, 320, 140, 0, 0}, {16, 140, 288, 60, 0, 140 * K}};
    auto page = [&] { return qzv_conv(st.in.screen.data(), 320, 200, W, H, rects, 2, K, 200); };
    auto text = [&] {
        const uint32_t text_colours[1] = {0x302010};
        const uint32_t colours[7] = {0x201008, 0x800000, 0x004080, 0x008000, 0x808080, 0x404040, 0x000000};
        qzv_conv_text(st.in.screen.data(), 320, 200, 16, 140, 288, 60, 0, 140 * K, K, text_colours, 1, st.in.conv_text.c_str(),
                      colours, 20, 7, 0, 0xD8C8A0, nullptr, 0);
    };
    auto hash = [](const uint32_t* img) { return scenes::hash_pixels(img, size_t(W) * H); };
    // What the host writes: every pixel, or one pixel in the background
    // (right of the second piece), inside the first piece, under the text.
    const std::vector<std::pair<std::string, std::function<void(uint32_t*)>>> writes = {
        {"every pixel", [](uint32_t* img) { std::fill(img, img + size_t(W) * H, 0x80402010u); }},
        {"a background pixel", [](uint32_t* img) { img[size_t(350) * W + 620] ^= 0xFFFFFFFFu; }},
        {"a pixel of a piece", [](uint32_t* img) { img[size_t(100) * W + 100] ^= 0x00FFFFFFu; }},
        {"a pixel under the text", [](uint32_t* img) { img[size_t(140 * K + 60) * W + 200] ^= 0x00FFFFFFu; }},
    };
    // The calls before the host writes, from a fresh start: the page, the
    // page and its text, the same text kept and laid again, a map page.
    const std::vector<std::pair<std::string, std::function<void()>>> before = {
        {"the page", [&] { page(); }},
        {"the page and its text", [&] {
             page();
             text();
         }},
        {"the text laid again", [&] {
             for (int i = 0; i < 3; i++) page(), text();
         }},
        {"a map page", [&] {
             page();
             uint8_t tiles[4096] = {};
             int32_t palette[256] = {};
             qzv_map(st.in.screen.data(), 320, 200, 0, 0, K, tiles, palette, nullptr, nullptr, nullptr, 0, "Map", 10, 10, -1, 0, 0,
                     0, 0, 0, 0, 0);
         }},
    };
    uint64_t texts[2] = {};
    for (const int original : {0, 1}) {
        // A fresh start in the conversation font of the round.
        auto start = [&] {
            st.start(W, H);
            g_option_set.qzv_conv_font_original = original;
        };
        start();
        const uint32_t* img = page();
        const uint64_t alone = hash(img);
        text();
        const uint64_t with_text = texts[original] = hash(img);
        for (const auto& [calls, b] : before)
            for (const auto& [what, write] : writes) {
                SCOPED_TRACE(calls + ", then " + what + (original ? ", game font" : ""));
                start();
                b();
                uint32_t* const drawn = page();
                ASSERT_NE(drawn, nullptr);
                write(drawn);
                EXPECT_EQ(hash(page()), alone);
                text();
                EXPECT_EQ(hash(drawn), with_text);
            }
    }
    EXPECT_NE(texts[0], texts[1]) << "the game's font draws the same text as the smooth face";
}

// A panel that shows the same state again is not drawn again, and every
// kind of input its picture depends on shows in the very next call: for
// each panel and each input in turn, the picture after the input changed
// is the one the panel draws when nothing is kept between calls.
class PanelsKeepTheirPicture : public ::testing::Test {
protected:
    stage st;
    void TearDown() override { ui_plan_reuse(true); }

    // A panel as the host shows it, one frame after the other.
    struct panel {
        std::string name;
        int w, h;
        int settle;                          // frames until the state stops changing
        std::function<void(stage&)> setup;   // after the start
        std::function<void(stage&)> frame;   // the frame repainted, then the panel
    };
    using change = std::pair<std::string, std::function<void(stage&)>>;

    // The picture after `settle` frames, the change and one frame more,
    // with pictures kept between calls or not. With them kept, checks that
    // the last frame before the change drew nothing anew.
    uint64_t run(const panel& p, const std::function<void(stage&)>& what, bool keep) {
        st.start(p.w, p.h);
        ui_plan_reuse(keep);
        p.setup(st);
        for (int i = 0; i < p.settle; i++) {
            const uint64_t before = ui_plan_recordings();
            p.frame(st);
            if (keep && i == p.settle - 1) {
                EXPECT_EQ(ui_plan_recordings(), before) << p.name << ": the same state drawn anew";
            }
        }
        if (what) what(st);
        p.frame(st);
        return st.frame_hash();
    }

    void check(const panel& p, const std::vector<change>& changes) {
        const uint64_t same = run(p, nullptr, false);
        EXPECT_EQ(run(p, nullptr, true), same) << p.name;
        for (const auto& [what, c] : changes) {
            const uint64_t want = run(p, c, false);
            EXPECT_NE(want, same) << p.name << ": " << what << " does not show";
            EXPECT_EQ(run(p, c, true), want) << p.name << ": " << what;
        }
    }
};

TEST_F(PanelsKeepTheirPicture, OptionsMenu) {
    constexpr int W = 1920, H = 1080;
    for (const int bitmap : {0, 1}) {
        // The menu call's own arguments, which the changes below move.
        struct call {
            int count = scenes::MENU_ROWS, sel = 2, mx = W / 2, my = row_y(H, 1);
        } c;
        const panel menu{bitmap ? "options menu in the bitmap font" : "options menu", W, H, 3,
                         [&](stage& s) {
                             c = call{};
                             ui_set_font(1);
                             g_option_set.menu_font_original = bitmap;
                             s.md_tabs_from_host();
                         },
                         [&](stage& s) {
                             s.repaint();
                             qzv_menu_rows2(s.in.title.c_str(), s.in.labels.data(), s.in.values.data(), s.in.helps.data(),
                                            c.count, c.sel, c.mx, c.my);
                         }};
        // The texts change behind the same pointers.
        check(menu, {
                        {"a title byte", [](stage& s) { s.in.title[2] = 'X'; }},
                        {"a label byte", [](stage& s) { s.in.label_s[3][1] = 'X'; }},
                        {"a value byte", [](stage& s) { s.in.value_s[3][0] = 'X'; }},
                        {"the help of the row under the pointer", [](stage& s) { s.in.help_s[1][0] = 'X'; }},
                        {"the row count", [&](stage&) { c.count = 10; }},
                        {"the selection", [&](stage&) { c.sel = 4; }},
                        {"the pointer within its row", [&](stage&) { c.mx += 9, c.my += 1; }},
                        {"the pointer on another row", [&](stage&) { c.my = row_y(H, 2); }},
                        {"no pointer", [&](stage&) { c.mx = c.my = -1; }},
                        {"the wheel", [](stage&) { qzv_menu_wheel(-2); }},
                        {"a slider", [](stage& s) {
                             s.in.fracs[5] = 0.25f;
                             qzv_menu_sliders(s.in.fracs.data(), int32_t(s.in.fracs.size()));
                         }},
                        {"a tab's name", [](stage& s) {
                             s.in.tab_s[0][0] = 'Q';
                             s.md_tabs_from_host();
                         }},
                        {"the open tab", [](stage& s) {
                             s.in.tab_open = 2;
                             s.md_tabs_from_host();
                         }},
                        {"the leather background", [](stage&) { md_set_solid(0); }},
                        {"the menu's font", [](stage&) { g_option_set.menu_font_original ^= 1; }},
                        {"the host's frame", [](stage& s) { s.in.under[size_t(100 * scenes::SCREEN_W + 20)] ^= 0xFFFFFF; }},
                    });
        if (bitmap) check(menu, {{"the interface font", [](stage&) { ui_set_font(0); }}});
    }
}

TEST_F(PanelsKeepTheirPicture, OptionsBoxAndMessageScroll) {
    constexpr int W = 1920, H = 1080;
    struct box_call {
        int mode = 0, sel = -1, mx = W / 2, my = H / 2;
    } b;
    const panel box{"options box", W, H, 3, [&](stage&) { b = box_call{}, ui_set_font(1); },
                    [&](stage& s) {
                        s.repaint();
                        qzv_menu(b.mode, b.sel, b.mx, b.my);
                    }};
    check(box, {
                   {"the mode", [&](stage&) { b.mode = 1; }},
                   {"the selection", [&](stage&) { b.sel = 1; }},
                   {"the pointer on a row", [&](stage&) { b.my = H / 2 + 40; }},
                   {"the interface font", [](stage&) { ui_set_font(0); }},
                   {"the host's frame", [](stage& s) { s.in.under[size_t(100 * scenes::SCREEN_W + 160)] ^= 0xFFFFFF; }},
               });

    struct log_call {
        float alpha = 1.0f;
        int more = 0, count = 12, stride = 64;
    } l;
    auto setup = [&](stage&) {
        l = log_call{};
        ui_set_font(1);
        g_option_set.log_font_original = 0;
        qzv_readout2("Iron key", "Use it on a door", 10);
    };
    const panel scroll{"message scroll", W, H, 3, setup, [&](stage& s) {
                           s.repaint();
                           qzv_log(s.in.log_lines.data(), l.count, l.stride, l.alpha, l.more);
                       }};
    check(scroll, {
                      {"a line's byte", [](stage& s) { s.in.log_lines[size_t(11 * 64 + 3)] = 'X'; }},
                      {"the line count", [&](stage&) { l.count = 5; }},
                      {"the lines' stride", [&](stage&) { l.stride = 32; }},
                      {"the fade", [&](stage&) { l.alpha = 0.5f; }},
                      {"the marker of more lines", [&](stage&) { l.more = 1; }},
                      {"the scroll's bitmap font", [](stage&) { g_option_set.log_font_original = 1; }},
                      {"the smooth text's size", [](stage&) { st_set_size_pct(120); }},
                      {"the host's frame", [](stage& s) { s.in.under[size_t(190 * scenes::SCREEN_W + 150)] ^= 0xFFFFFF; }},
                  });
    // Over the HUD, which drew the readout (beside cursor 10): the scroll
    // draws it again on top.
    const panel over_hud{"message scroll over the HUD", W, H, 3, setup, [&](stage& s) {
                             qzv_hud(s.in.screen.data(), scenes::SCREEN_W, scenes::SCREEN_H);
                             qzv_log(s.in.log_lines.data(), l.count, l.stride, l.alpha, l.more);
                         }};
    check(over_hud, {
                        {"the readout", [](stage&) { qzv_readout2("Iron keys", "Use it on a door", 10); }},
                        {"the hint", [](stage&) { qzv_readout2("Iron key", "Use it on a chest", 10); }},
                        {"the game screen under the HUD", [](stage& s) {
                             for (int x = 120; x < 160; x++) s.in.screen[size_t(140 * scenes::SCREEN_W + x)] ^= 0x00FF00;
                         }},
                    });
}

// The scroll draws the readout again only over a frame the HUD drew it
// into: over the host's composed frame it has none, over a HUD frame it
// has it, whatever frames came before. Each row's picture is the one its
// last two calls draw from a fresh start, with pictures kept or not.
TEST_F(PanelsKeepTheirPicture, TheScrollsReadoutWhateverCameBefore) {
    constexpr int W = 1920, H = 1080;
    auto hud = [](stage& s) { qzv_hud(s.in.screen.data(), scenes::SCREEN_W, scenes::SCREEN_H); };
    auto composed = [](stage& s) { s.repaint(); };
    auto scroll = [](stage& s) { s.log(1.0f, 0); };
    struct history {
        const char* what;
        std::vector<std::function<void(stage&)>> before;  // from a fresh start
        std::function<void(stage&)> frame;                // then this frame and the scroll over it
    };
    const std::vector<history> rows = {
        {"a composed frame after a HUD frame", {hud}, composed},
        {"a composed frame after a HUD frame with the scroll", {hud, scroll}, composed},
        {"a composed frame after two HUD frames and a composed one", {hud, composed, scroll, hud}, composed},
        {"a HUD frame after a composed frame", {composed, scroll}, hud},
        {"a HUD frame after a HUD frame", {hud, scroll}, hud},
    };
    for (const bool keep : {false, true})
        for (const history& r : rows) {
            auto picture = [&](bool with_history) {
                st.start(W, H);
                ui_plan_reuse(keep);
                ui_set_font(1);
                qzv_readout2("Iron key", "Use it on a door", 10);
                qzv_log(nullptr, 0, 0, 1.0f, 0);  // the host shows the library's scroll: no message lines in the HUD
                if (with_history)
                    for (const auto& call : r.before) call(st);
                r.frame(st);
                scroll(st);
                return st.frame_hash();
            };
            const uint64_t fresh = picture(false);
            EXPECT_EQ(picture(true), fresh) << r.what << (keep ? ", pictures kept" : "");
        }
}

TEST_F(PanelsKeepTheirPicture, InventoryAndSheet) {
    constexpr int W = 1920, H = 1080;
    struct call {
        int mx = -1, my = -1, stats = 1;
    } c;
    // The live game screen as qzv_hud last took it; the panel settles on
    // it after a few calls.
    const panel inventory{"inventory", W, H, 9,
                          [&](stage& s) {
                              c = call{};
                              ui_set_font(1);
                              g_option_set.qzv_sheet_full = 1;
                              qzv_hud(s.in.screen.data(), scenes::SCREEN_W, scenes::SCREEN_H);
                              // The pointer on the first thing of the bag.
                              s.inventory(-1, -1, 1);
                              stage::on_a_thing(c.mx, c.my);
                          },
                          [&](stage& s) {
                              s.repaint();
                              s.inventory(c.mx, c.my, c.stats);
                          }};
    // A moving pointer: after one call with the pointer a pixel on, the
    // picture is kept but where the pointer and the tooltips go.
    const auto step = [&](stage& s) {
        c.mx += ui_overlay()->scale;
        inventory.frame(s);
    };
    const auto line_pitch = [] { return (ui_font_height(UI_FONT_NORMAL) + 1) * ui_overlay()->scale; };
    check(inventory, {
                         {"a byte of the snapshot: a thing's name", [](stage& s) {
                              if (const qzi_entry* e = stage::first_thing())
                                  s.in.snap.b[snapw::writer::obj(e->obj) + snapw::T_NAME] ^= 0x20;
                          }},
                         {"a byte of the snapshot: a skill", [](stage& s) { s.in.snap.b[snapw::SKILLS] += 3; }},
                         {"the pointer", [&](stage&) { c.mx += ui_overlay()->scale; }},
                         {"the pointer moving on", [&](stage& s) {
                              step(s);
                              c.mx += ui_overlay()->scale;
                          }},
                         // Still on the thing: its tooltip leaves parts it stood over.
                         {"the pointer across the thing", [&](stage& s) {
                              step(s);
                              c.mx += 5 * ui_overlay()->scale;
                              c.my += 6 * ui_overlay()->scale;
                          }},
                         // Another thing: its name on the name line, away from the tooltip.
                         {"the pointer onto the next thing", [&](stage& s) {
                              step(s);
                              const qzi_layout* L = qzi_last_layout();
                              const qzi_entry* first = stage::first_thing();
                              ASSERT_NE(first, nullptr);
                              const int sc = ui_overlay()->scale;
                              for (const qzi_entry* e = first + 1; e < L->entries + L->n_entries; e++)
                                  if (e->obj >= 0) {
                                      c.mx = (e->x + e->w / 2) * sc, c.my = (e->y + e->h / 2) * sc;
                                      break;
                                  }
                          }},
                         {"the pointer on the sheet", [&](stage&) {
                              c.mx = 10 * ui_overlay()->scale, c.my = 30 * ui_overlay()->scale;
                          }},
                         {"no sheet", [&](stage&) { c.stats = 0; }},
                         {"the bag's scroll", [](stage&) { qzv_inv_wheel(-1); }},
                         {"the game's sheet", [](stage&) { g_option_set.qzv_sheet_full = 0; }},
                         {"a pixel of the live game screen", [](stage& s) {
                              s.in.screen[size_t(30 * scenes::SCREEN_W + 250)] ^= 0x00FFFF;
                              qzv_hud(s.in.screen.data(), scenes::SCREEN_W, scenes::SCREEN_H);
                          }},
                         {"the interface font", [](stage&) { ui_set_font(0); }},
                         {"the host's frame", [](stage& s) { s.in.under[size_t(100 * scenes::SCREEN_W + 160)] ^= 0xFFFFFF; }},
                     });
    // The pointer on a line of the sheet: the line lit and its tooltip.
    const panel on_sheet{"inventory, the pointer on the sheet", W, H, 9,
                         [&](stage& s) {
                             inventory.setup(s);
                             c.mx = 10 * ui_overlay()->scale, c.my = 30 * ui_overlay()->scale;
                         },
                         inventory.frame};
    check(on_sheet, {
                        {"the pointer along the line", [&](stage& s) {
                             step(s);
                             c.mx += 3 * ui_overlay()->scale;
                         }},
                        {"the pointer onto the next line", [&](stage& s) {
                             step(s);
                             c.my += line_pitch();
                         }},
                        {"the pointer off the panel", [&](stage& s) {
                             step(s);
                             c.mx = W / 2, c.my = H - 20;
                         }},
                    });
    // The pointer on the right of a skill's box, which is lit well left of
    // the pointer and its tooltip.
    const panel line_end{"inventory, the pointer on a skill", W, H, 9,
                         [&](stage& s) {
                             inventory.setup(s);
                             c.mx = 80 * ui_overlay()->scale, c.my = 30 * ui_overlay()->scale + 8 * line_pitch();
                         },
                         inventory.frame};
    check(line_end, {
                        {"the pointer onto the next line", [&](stage& s) {
                             step(s);
                             c.my += line_pitch();
                         }},
                    });
    // The pointer on the scroll bar's track, well below its lit thumb.
    const panel on_bar{"inventory, the pointer on the scroll bar", W, H, 9,
                       [&](stage& s) {
                           inventory.setup(s);
                           const qzi_layout* L = qzi_last_layout();
                           ASSERT_TRUE(L->bar) << "the stage's bag has no scroll bar";
                           c.mx = L->bar_x * ui_overlay()->scale, c.my = (L->bar_y + L->bar_h - 2) * ui_overlay()->scale;
                       },
                       inventory.frame};
    check(on_bar, {
                      {"the pointer off the bar", [&](stage& s) {
                           step(s);
                           c.mx += 8 * ui_overlay()->scale;
                       }},
                  });
    // The thumb held: the bag scrolls as the pointer drags it.
    const panel dragging{"inventory, the scroll bar's thumb held", W, H, 9,
                         [&](stage& s) {
                             on_bar.setup(s);
                             const qzi_layout* L = qzi_last_layout();
                             c.my = (L->thumb_y + 1) * ui_overlay()->scale;
                             qzv_inv_click(c.mx, c.my, 1);
                         },
                         inventory.frame};
    check(dragging, {
                        {"the thumb dragged", [&](stage& s) {
                             step(s);
                             c.my += qzi_last_layout()->bar_h / 2 * ui_overlay()->scale;
                         }},
                    });
    // The pointer on an empty slot of the figure: its name beside the pointer.
    const panel on_figure{"inventory, the pointer on the figure", W, H, 9,
                          [&](stage& s) {
                              inventory.setup(s);
                              // The figure's first slot: game columns 240..245, rows 20..29.
                              c.mx = (qzi_last_layout()->px + 5) * ui_overlay()->scale, c.my = 20 * ui_overlay()->scale;
                          },
                          inventory.frame};
    check(on_figure, {
                         {"the pointer along the slot", [&](stage& s) {
                              step(s);
                              c.my += ui_overlay()->scale;
                          }},
                     });
    // The pointer off the panel, then out of the frame: nothing else changes.
    const panel off{"inventory, the pointer off the panel", W, H, 9,
                    [&](stage& s) {
                        inventory.setup(s);
                        c.mx = W / 2, c.my = H - 40;
                    },
                    inventory.frame};
    check(off, {
                   {"the pointer out of the frame", [&](stage& s) {
                        step(s);
                        c.mx = W + 40;
                    }},
               });
}

// A picture missing when a panel was drawn is looked for again when its
// time comes, as every drawing does, though the panel shows the same state.
TEST_F(PanelsKeepTheirPicture, AMissingPictureIsTriedAgainInTime) {
    constexpr int W = 1920, H = 1080;
    const std::string lit = st.data / "ui/options/025.png", away = lit + ".away";
    auto frame = [&] {
        st.repaint();
        st.menu_rows(2, W / 2, row_y(H, 1));  // the pointer lights row 1
        return st.frame_hash();
    };
    st.start(W, H);
    const uint64_t with_picture = frame();
    std::filesystem::rename(lit, away);
    st.start(W, H);
    const uint64_t without = frame();
    ASSERT_NE(without, with_picture);
    frame();
    std::filesystem::rename(away, lit);
    ui_pic_retry_ms(60000);
    EXPECT_EQ(frame(), without) << "not looked for again yet";
    ui_pic_retry_ms(0);
    EXPECT_EQ(frame(), with_picture) << "looked for again";
    ui_pic_retry_ms(2000);
}

// The inventory's pointer moving while a picture missing from its panel
// comes back: the picture shows whole in the call that finds it, not
// only under the pointer and the tooltip.
TEST_F(PanelsKeepTheirPicture, AMissingPictureComesBackWhileThePointerMoves) {
    constexpr int W = 1920, H = 1080;
    const std::string bag = st.data / "ui/panels/001.png", away = bag + ".away";
    int mx = -1, my = -1;
    auto frame = [&](int dx) {
        st.repaint();
        st.inventory(mx + dx * ui_overlay()->scale, my, 1);
        return st.frame_hash();
    };
    // As the inventory's picture tests start it, settled on the live screen.
    auto start = [&] {
        st.start(W, H);
        ui_set_font(1);
        g_option_set.qzv_sheet_full = 1;
        qzv_hud(st.in.screen.data(), scenes::SCREEN_W, scenes::SCREEN_H);
        st.inventory(-1, -1, 1);
        ASSERT_TRUE(stage::on_a_thing(mx, my));
        for (int i = 0; i < 9; i++) frame(0);
    };
    start();
    const uint64_t with_picture = frame(2);
    std::filesystem::rename(bag, away);
    ui_pic_retry_ms(60000);
    start();
    frame(1);
    std::filesystem::rename(away, bag);
    ui_pic_retry_ms(0);
    EXPECT_EQ(frame(2), with_picture);
    ui_pic_retry_ms(2000);
}

// A plan in parts whose recordings name their changed box some of the time
// (ui_plan_redo) and key their parts the rest: a part recorded for a box
// is never taken for the picture of an older key. Each recording fills an
// overlay square in the first part and its picture is compared with the
// same square composed straight into a frame.
TEST_F(PanelsKeepTheirPicture, APartRecordedForABoxKeepsNoOlderKey) {
    constexpr int W = 320, H = 200;
    st.start(W, H);
    ASSERT_TRUE(qzv_ui_ready());
    ui_plan plan;
    const int32_t cut = 64;
    struct recording {
        const char* what;
        uint8_t red;
        bool redo;
    };
    for (const recording& r : {recording{"keyed, red", 255, false}, recording{"for a box over the square, green", 0, true},
                               recording{"keyed, red again", 255, false}}) {
        SCOPED_TRACE(r.what);
        ui_plan_cuts(plan, &cut, 1, nullptr, 0);
        auto square = [&] {
            ui_set_scale(1);
            ui_fill(4, 4, 16, 16, r.red, uint8_t(255 - r.red), 0, 255);
        };
        std::vector<uint32_t> want(size_t(W) * H, 0), got(size_t(W) * H, 0);
        square();
        ui_compose_to(ui_target{want.data(), W, H}, UI_COMPOSE_PLAIN, 0, 0, ui_overlay()->w, ui_overlay()->h, 256);
        ASSERT_TRUE(ui_plan_record(plan, W, H));
        const ui_plan_box box{0, 0, cut, cut};
        if (r.redo) ui_plan_redo(plan, &box, 1);
        square();
        ui_compose_to(ui_target{nullptr, W, H, &plan}, UI_COMPOSE_PLAIN, 0, 0, ui_overlay()->w, ui_overlay()->h, 256);
        ui_plan_finish(plan);
        ui_plan_apply(plan, got.data(), W, H);
        EXPECT_EQ(scenes::hash_pixels(got.data(), got.size()), scenes::hash_pixels(want.data(), want.size()));
    }
    ui_plan_clear(plan);
}

// The conversation text drawn over the same page with the same input is
// laid again as it was (with its answer and line starts), and every input
// of the text shows in the very next call.
TEST_F(PanelPictures, ConversationTextFollowsEveryInput) {
    constexpr int W = 640, H = 400, K = 2;
    // A fresh start in the conversation font of the round.
    int font = 0;
    auto start = [&] {
        st.start(W, H);
        g_option_set.qzv_conv_font_original = font;
    };
    struct text_call {
        std::vector<uint32_t> screen = scenes::game_screen();
        std::string text = scenes::conversation(12);
        std::vector<uint32_t> text_colours{0x302010};
        std::vector<uint32_t> colours{0x201008, 0x800000, 0x004080, 0x008000, 0x808080, 0x404040, 0x000000};
        int x0 = 16, y0 = 140, w = 288, h = 60, text_x = 20, line_h = 7, scroll = 0;
        int32_t paper = 0xD8C8A0;
    };
    const qzv_conv_rect rects[2] = {{0, 0, 320, 140, 0, 0}, {16, 140, 288, 60, 0, 140 * K}};
    int32_t starts[16];
    // The page, then the text; the image's hash, the answer and the starts.
    auto frame = [&](const text_call& c) {
        const uint32_t* img = qzv_conv(c.screen.data(), 320, 200, W, H, rects, 2, K, 255);
        const int n = qzv_conv_text(c.screen.data(), 320, 200, c.x0, c.y0, c.w, c.h, 0, 140 * K, K, c.text_colours.data(),
                                    int32_t(c.text_colours.size()), c.text.c_str(), c.colours.data(), c.text_x, c.line_h, c.scroll,
                                    c.paper, starts, 16);
        std::string out = std::to_string(scenes::hash_pixels(img, size_t(W) * H)) + " " + std::to_string(n);
        for (int32_t v : starts) out += " " + std::to_string(v);
        return out;
    };
    for (const int original : {0, 1}) {
        SCOPED_TRACE(original);
        font = original;
        text_call base;
        base.screen[size_t(150 * 320 + 16)] = 0x302010;  // game text at the area's left edge
        start();
        const std::string first = frame(base);
        EXPECT_EQ(frame(base), first) << "drawn again and kept";
        EXPECT_EQ(frame(base), first) << "laid again";
        const std::vector<std::pair<std::string, std::function<void(text_call&)>>> changes = {
            {"a byte of the text", [](text_call& c) { c.text[c.text.size() - 20] = 'X'; }},
            {"the scroll", [](text_call& c) { c.scroll = 2; }},
            {"a colour", [](text_call& c) { c.colours[2] = 0x00FF00; }},
            {"the game's text colour", [](text_call& c) { c.text_colours[0] = 0xD8C8A0; }},
            {"the paper", [](text_call& c) { c.paper = 0x302010; }},
            {"the text's place", [](text_call& c) { c.text_x = 30; }},
            {"the line height", [](text_call& c) { c.line_h = 9; }},
            {"the area", [](text_call& c) { c.w -= 40; }},
            {"the game's text in the area", [](text_call& c) {
                 for (int x = 17; x < 300; x += 3) c.screen[size_t(150 * 320 + x)] = 0x302010;
             }},
            // Outside the page's pieces: the colour the first text pixel of a row takes.
            {"the column left of the area", [](text_call& c) { c.screen[size_t(150 * 320 + 15)] ^= 0x00FF00; }},
        };
        std::vector<std::pair<std::string, text_call>> changed;
        for (const auto& [what, change] : changes) {
            changed.push_back({what, base});
            change(changed.back().second);
        }
        for (const auto& [what, q] : changed) {
            start();
            const std::string want = frame(q);
            EXPECT_NE(want, first) << what;
            start();
            for (int i = 0; i < 3; i++) frame(base);  // drawn, drawn and kept, laid again
            EXPECT_EQ(frame(q), want) << what;
        }
    }
}

// A pointer moving over the options menu without lighting anything else
// costs its own picture only; lighting another row, those rows and the
// footer with its help, not the whole menu.
TEST_F(PanelsKeepTheirPicture, OnlyThePointerIsDrawnWhenOnlyItMoves) {
    constexpr int W = 1920, H = 1080;
    st.start(W, H);
    ui_set_font(1);
    const uint64_t first = ui_plan_parts_recorded();
    for (int i = 0; i < 3; i++) {
        st.repaint();
        st.menu_rows(2, W / 2, row_y(H, 1));
    }
    const uint64_t all = ui_plan_parts_recorded() - first;  // the first call records every part
    const uint64_t before = ui_plan_recordings();
    st.repaint();
    st.menu_rows(2, W / 2 + 30, row_y(H, 1) + 2);
    EXPECT_EQ(ui_plan_recordings(), before + 1);
    const uint64_t parts = ui_plan_parts_recorded();
    st.repaint();
    st.menu_rows(2, W / 2, row_y(H, 2));
    EXPECT_EQ(ui_plan_recordings(), before + 3) << "another row lit: the menu and the pointer";
    const uint64_t again = ui_plan_parts_recorded() - parts;
    EXPECT_LE(again, 4u) << "the row left, the row lit, the footer and the pointer";
    EXPECT_LT(2 * again, all) << "the menu recorded whole";
}

// The options menu keeps its picture in parts (a band per row): a call
// that changes a few rows records those again, and a call that only lights
// another row records the bands of the rows lit and unlit and the footer's.
// Along a run of calls (a walk), every call's picture is the one drawn with
// nothing kept, in both fonts.
class OptionsMenuWalk : public PanelsKeepTheirPicture {
protected:
    struct call {
        int w = 1920, h = 1080, sel = 2, mx = 960, my = row_y(1080, 1);
    };
    using step = std::pair<std::string, std::function<void(stage&, call&)>>;

    // before: after each start, ahead of the first call.
    void walk(const std::vector<step>& steps, const call& first, const std::function<void()>& before = {}) {
        for (const int bitmap : {0, 1}) {
            auto run = [&](bool keep) {
                if (before) before();
                st.start(first.w, first.h);
                ui_plan_reuse(keep);
                ui_set_font(1);
                g_option_set.menu_font_original = bitmap;
                st.md_tabs_from_host();
                call c = first;
                std::vector<uint64_t> hashes;
                for (const auto& [what, change] : steps) {
                    change(st, c);
                    st.repaint();
                    st.menu_rows(c.sel, c.mx, c.my);
                    hashes.push_back(st.frame_hash());
                }
                return hashes;
            };
            const std::vector<uint64_t> want = run(false), got = run(true);
            for (size_t i = 0; i < steps.size(); i++) {
                if (i > 0) {
                    EXPECT_NE(want[i], want[i - 1]) << steps[i].first << " does not show";
                }
                EXPECT_EQ(got[i], want[i]) << (bitmap ? "bitmap font: " : "") << steps[i].first;
            }
        }
    }
    static void row(call& c, int j) { c.mx = c.w / 2, c.my = row_y(c.h, j); }
};

// The host moves a slider, changes a value, the selection, the menu's font
// and the frame's size while the pointer goes from row to row, onto the
// selected row, a heading and off the panel.
TEST_F(OptionsMenuWalk, RowsFollowEveryCall) {
    walk(
        {
            {"the first call", [](stage&, call&) {}},
            {"the pointer on the next row", [](stage&, call& c) { row(c, 2); }},
            {"the pointer back", [](stage&, call& c) { row(c, 1); }},
            {"the pointer two rows lower", [](stage&, call& c) { row(c, 3); }},
            {"the pointer on a slider's row", [](stage&, call& c) { row(c, 5); }},
            {"a slider moved by the host", [](stage& s, call&) {
                 s.in.fracs[5] = 0.75f;
                 qzv_menu_sliders(s.in.fracs.data(), int32_t(s.in.fracs.size()));
             }},
            {"the slider back", [](stage& s, call&) {
                 s.in.fracs[5] = float(5) / scenes::MENU_ROWS;
                 qzv_menu_sliders(s.in.fracs.data(), int32_t(s.in.fracs.size()));
             }},
            {"the pointer on a heading", [](stage&, call& c) { row(c, 8); }},
            {"the pointer on a row past the heading", [](stage&, call& c) { row(c, 9); }},
            {"the pointer beside the panel", [](stage&, call& c) { c.mx = 4; }},
            {"a value of a row not lit", [](stage& s, call&) { s.in.value_s[6][0] = 'Q'; }},
            {"the selection", [](stage&, call& c) { c.sel = 4; }},
            {"no pointer", [](stage&, call& c) { c.mx = c.my = -1; }},
            {"the pointer on the selected row", [](stage&, call& c) { row(c, 4); }},
            {"the pointer off the selected row", [](stage&, call& c) { row(c, 6); }},
            {"the menu's font", [](stage&, call&) { g_option_set.menu_font_original ^= 1; }},
            {"the menu's font back", [](stage&, call&) { g_option_set.menu_font_original ^= 1; }},
            {"the wheel", [](stage&, call&) { qzv_menu_wheel(-1); }},
            {"the frame's size", [](stage& s, call& c) { s.resize(c.w = 1600, c.h = 1000); }},
            {"the pointer on another row there", [](stage&, call& c) { row(c, 2); }},
        },
        call{});
}

// Nothing lit at first: the lit row's picture is first looked for when the
// pointer lights a row.
TEST_F(OptionsMenuWalk, TheFirstLitRow) {
    call first;
    first.sel = -1;
    first.mx = first.my = -1;
    walk(
        {
            {"nothing lit", [](stage&, call&) {}},
            {"the pointer on a row", [](stage&, call& c) { row(c, 3); }},
            {"the pointer on the next row", [](stage&, call& c) { row(c, 4); }},
            {"the pointer off the panel", [](stage&, call& c) { c.mx = c.my = -1; }},
        },
        first);
}

// A lit row's picture taller than a row reaches into the band below: the
// row lit and unlit, the band below shows what is drawn there.
TEST_F(OptionsMenuWalk, ALitRowTallerThanItsBand) {
    walk(
        {
            {"the first call", [](stage&, call&) {}},
            {"the pointer two rows lower", [](stage&, call& c) { row(c, 3); }},
            {"the pointer off the panel", [](stage&, call& c) { c.mx = c.my = -1; }},
            {"the pointer on a row", [](stage&, call& c) { row(c, 6); }},
            {"the pointer on the row below it", [](stage&, call& c) { row(c, 7); }},
            {"the pointer on the row above", [](stage&, call& c) { row(c, 6); }},
        },
        call{}, [&] {
            uitest::write_png_fn(st.data / "ui/options/025.png", 40, 24,
                                 [](int x, int y) { return uitest::rgba(uint8_t(150 + 2 * x), uint8_t(20 + 9 * y), 50); });
        });
}


// Besides rows, the pointer lights tabs and the scroll bar's thumb, and a
// drag of the thumb lights no row: from row to tab to thumb and along a
// drag, every call's picture is the one drawn with nothing kept.
TEST_F(OptionsMenuWalk, ThePointerOnTabsAndTheThumb) {
    // The pointer on tab t as the last call laid the tabs out.
    static const auto tab = [](call& c, int t) {
        for (int y = 0; y < c.h; y += 3)
            for (int x = 0; x < c.w; x += 3)
                if (qzv_menu_tab_at(x, y) == t) {
                    c.mx = x + 4, c.my = y + 4;
                    return;
                }
        FAIL() << "no tab " << t;
    };
    // The pointer on the thumb at the top of the track, one overlay column
    // into the track (which starts 290 columns right of the panel's edge).
    static const auto thumb = [](call& c) { c.mx = 3 * ((c.w / 3 - 300) / 2 + 291) + 1, c.my = row_y(c.h, 0); };
    walk(
        {
            {"the first call", [](stage&, call&) {}},
            {"the pointer from a row onto a tab", [](stage&, call& c) { tab(c, 2); }},
            {"the pointer on a row", [](stage&, call& c) { row(c, 3); }},
            {"the pointer on another tab", [](stage&, call& c) { tab(c, 3); }},
            {"the pointer on the open tab", [](stage&, call& c) { tab(c, 1); }},
            {"the pointer on the thumb", [](stage&, call& c) { thumb(c); }},
            {"the pointer on a row again", [](stage&, call& c) { row(c, 6); }},
            {"the thumb held and dragged", [](stage&, call& c) {
                 thumb(c);
                 ASSERT_EQ(qzv_menu_click(c.mx, c.my, 1), 1);
                 c.my = row_y(c.h, 3);
             }},
            {"the drag further", [](stage&, call& c) { c.my = row_y(c.h, 5); }},
            {"the thumb let go, the pointer on a row", [](stage&, call& c) {
                 qzv_menu_click(c.mx, c.my, 0);
                 row(c, 1);
             }},
            {"the pointer on the next row", [](stage&, call& c) { row(c, 2); }},
        },
        call{});
}
