// The interface panels as a host draws them, through the exports, on a
// fixed stage: the viewer core started with the recording stand-in of the
// renderer at w x h, a data folder with the synthetic bitmap fonts and
// patterned pictures, the interface frame repainted by qzv_compose before
// each panel (opaque picture with transparent holes, so that the panels
// land on both kinds of frame pixel). Shared by the panel picture tests and
// the panel benchmarks, so that both draw the very same scenes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "menu_draw.h"
#include "qzconv_draw.h"
#include "qzinv_draw.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "smoothtext.h"
#include "snap_writer.h"
#include "ui.h"
#include "ui_files.h"

namespace scenes {

constexpr int SCREEN_W = 320, SCREEN_H = 200;
constexpr int MENU_ROWS = 40;

// FNV-1a over a buffer of 32-bit pixels.
inline uint64_t hash_pixels(const uint32_t* px, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(px);
    for (size_t i = 0; i < 4 * n; i++) {
        h ^= b[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// A scratch data folder, removed with the stage.
struct folder {
    std::string path;
    folder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qzpanels-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// Everything a panel reads from the host, in one place; each field is one
// kind of input the pictures must follow.
struct host {
    // Options menu.
    std::string title = "Viewer options";
    std::vector<std::string> label_s, value_s, help_s;
    std::vector<const char*> labels, values, helps;
    std::vector<float> fracs;
    std::vector<std::string> tab_s;
    int tab_open = 1;
    // Message scroll.
    std::vector<char> log_lines;
    int log_count = 0;
    // Inventory.
    snapw::writer snap;
    // Conversation.
    std::vector<uint32_t> screen;
    std::string conv_text;
    // The frame under the panels (qzv_compose's picture and mask).
    std::vector<uint32_t> under;
    std::vector<uint8_t> holes;
};

// The options menu's pointer on row j of the view (frame pixels) at
// 1920 x 1080, 3840 x 2160 or 640 x 400: any row of the view does.
inline int row_y(int h, int j) { return 3 * ((h / 3 - 300) / 2 + 40 + 15 * j) + 4; }

inline uint32_t argb(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

inline void menu_texts(host& h) {
    h.title = "Viewer options";
    h.label_s.clear();
    h.value_s.clear();
    h.help_s.clear();
    h.fracs.clear();
    for (int i = 0; i < MENU_ROWS; i++) {
        h.label_s.push_back(i % 8 == 0 ? "#Section " + std::to_string(i / 8) : "Option number " + std::to_string(i));
        h.value_s.push_back(i % 3 ? "On" : "A rather long value text, " + std::to_string(i * 37) + " of them");
        h.help_s.push_back("What this option changes, in two or three lines of help text that the footer wraps.");
        h.fracs.push_back(i % 4 == 1 ? float(i) / MENU_ROWS : -1.0f);
    }
    h.labels.clear();
    h.values.clear();
    h.helps.clear();
    for (int i = 0; i < MENU_ROWS; i++) {
        h.labels.push_back(h.label_s[size_t(i)].c_str());
        h.values.push_back(h.value_s[size_t(i)].c_str());
        h.helps.push_back(h.help_s[size_t(i)].c_str());
    }
    h.tab_s = {"Picture", "Light", "Sound", "Interface"};
}

// The game screen: a parchment-like page with the game's text colour
// sprinkled over it and a few transparent pixels.
inline std::vector<uint32_t> game_screen() {
    std::vector<uint32_t> s(size_t(SCREEN_W) * SCREEN_H, 0xD8C8A0);
    uint32_t seed = 1;
    for (uint32_t& v : s) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 24) % 7 == 0) v = 0x302010;
        else if ((seed >> 24) % 53 == 0) v = 4;
        else if ((seed >> 24) % 29 == 0) v = seed & 0xFFFFFF;
    }
    return s;
}

inline std::string conversation(int lines) {
    std::string text;
    char line[96];
    for (int i = 0; i < lines; i++) {
        snprintf(line, sizeof line, "\x01Line %d: the \x03quick brown fox\x01 jumps over the lazy dog.\n", i);
        text += line;
    }
    return text;
}

// The stage: data folder, core and frame. One per process at a time.
class stage {
public:
    folder data;
    host in;
    int W = 0, H = 0;

    stage() {
        if (!g_arena) arena_init(uitest::TEST_ARENA);
        const std::string font = uitest::sys_font();
        for (const char* n : {"font4x5p", "font5x6p", "fontbig"}) write(data / ("ui/fonts/" + std::string(n) + ".sys"), font);
        auto pic = [&](const std::string& rel, int w, int h, auto f) { uitest::write_png_fn(data / rel, w, h, f); };
        auto pattern = [](int x, int y) {
            return uitest::rgba(uint8_t(40 + 7 * x), uint8_t(30 + 5 * y), uint8_t(60 + 3 * (x ^ y)), 255);
        };
        pic("ui/options/003.png", 40, 110, pattern);
        pic("ui/options/024.png", 40, 14, [](int x, int y) {
            return uitest::rgba(uint8_t(90 + 3 * x), uint8_t(60 + 9 * y), 40, uint8_t(x == 0 || y == 13 ? 0 : 255));
        });
        pic("ui/options/025.png", 40, 14, [](int x, int y) { return uitest::rgba(uint8_t(150 + 2 * x), uint8_t(110 + 7 * y), 50); });
        pic("ui/cursors/010.png", 11, 11, [](int x, int y) {
            return uitest::rgba(250, uint8_t(20 * x), uint8_t(20 * y), uint8_t(x + y < 4 ? 0 : x == y ? 128 : 255));
        });
        pic("ui/screens/MAIN.png", 320, 200, [](int x, int y) { return uitest::rgba(uint8_t(x), uint8_t(y), 90); });
        pic("ui/panels/000.png", 83, 114, [](int x, int) { return uitest::rgba(70, 50, uint8_t(2 * x)); });
        pic("ui/panels/001.png", 82, 114, [](int x, int y) { return uitest::rgba(uint8_t(x + y), 80, 60); });
        pic("ui/panels/002.png", 83, 120, [](int, int y) { return uitest::rgba(uint8_t(y), 60, 160); });
        for (int n : {5, 6, 7, 128, 129, 130, 131, 232, 233, 234, 235, 236, 237, 238, 239}) {
            char rel[64];
            snprintf(rel, sizeof rel, "sprites/objects/%03d.png", n);
            pic(rel, 12, 12, [n](int x, int y) { return uitest::rgba(uint8_t(n), uint8_t(10 * x), uint8_t(10 * y), uint8_t(x == 0 ? 0 : 255)); });
        }
        for (int n = 0; n < 10; n++) {
            char rel[64];
            snprintf(rel, sizeof rel, "ui/heads/%03d.png", n);
            pic(rel, 10, 12, [n](int, int) { return uitest::rgba(uint8_t(100 + n), 0, 0); });
        }
        write(data / "game/DATA/BLNKMAP.BYT", std::string(64000, char(100)));
        host_inputs();
    }
    ~stage() { stop(); }

    // Everything back to a fresh process's state, then the core started at
    // w x h on the data folder.
    void start(int w, int h) {
        stop();
        settings_defaults();
        ui_set_font(0);
        ui_set_justify(0);
        ui_clip(-1, -1);
        g_rec = render_recorder();
        g_rec.started = true;
        g_rec.out_w = W = w;
        g_rec.out_h = H = h;
        core_set_data_dir(data.path.c_str());
        core_set_game_dir((data / "game").c_str());
        ui_game_dir((data / "game").c_str());
        core_set_output(w, h);
        core_set_started(true);
        hud_attach_interface();
        host_inputs();
        md_tabs_from_host();
    }

    // Every input from the host as a fresh start has it.
    void host_inputs() {
        menu_texts(in);
        in.tab_open = 1;
        in.snap = snapw::writer::bags();
        in.screen = game_screen();
        in.conv_text = conversation(40);
        in.log_lines.clear();
        for (int i = 0; i < 12; i++) {
            char line[64];
            snprintf(line, sizeof line, "Message %d: thou hast found a key", i);
            std::string l(line);
            l.resize(64, '\0');
            in.log_lines.insert(in.log_lines.end(), l.begin(), l.end());
        }
        in.log_count = 12;
        in.under.assign(size_t(SCREEN_W) * SCREEN_H, 0);
        in.holes.assign(size_t(SCREEN_W) * SCREEN_H, 0);
        for (int y = 0; y < SCREEN_H; y++)
            for (int x = 0; x < SCREEN_W; x++) {
                in.under[size_t(y) * SCREEN_W + size_t(x)] = argb(uint8_t(x), uint8_t(y), uint8_t(x * y));
                in.holes[size_t(y) * SCREEN_W + size_t(x)] = ((x / 16 + y / 16) % 3 == 0) ? 1 : 0;
            }
    }
    void stop() {
        qzi_reset();
        md_reset();
        qzconv_reset();
        hud_reset();
        ui_shutdown();
        st_shutdown();
        ui_set_font(0);
        ui_game_dir("");
        ui_set_core_hooks(nullptr);
        core_set_started(false);
        core_set_output(0, 0);
        core_set_data_dir("");
        core_set_game_dir("");
    }

    void md_tabs_from_host() {
        std::vector<const char*> t;
        for (const std::string& s : in.tab_s) t.push_back(s.c_str());
        qzv_menu_tabs(t.data(), int32_t(t.size()), in.tab_open);
        qzv_menu_sliders(in.fracs.data(), int32_t(in.fracs.size()));
    }

    // The host's frame takes another size from the next repaint on.
    void resize(int w, int h) {
        g_rec.out_w = W = w;
        g_rec.out_h = H = h;
        core_set_output(w, h);
    }

    // The host's frame before a panel: its own picture, with holes.
    uint32_t* repaint() { return qzv_compose(in.under.data(), SCREEN_W, SCREEN_H, in.holes.data(), 0, 0, W, H); }
    const uint32_t* frame() const { return hud_frame(nullptr, nullptr); }
    uint64_t frame_hash() const { return hash_pixels(frame(), size_t(W) * size_t(H)); }

    int menu_rows(int sel, int mx, int my) {
        return qzv_menu_rows2(in.title.c_str(), in.labels.data(), in.values.data(), in.helps.data(), int32_t(in.labels.size()),
                              sel, mx, my);
    }
    int menu_box(int mode, int sel, int mx, int my) { return qzv_menu(mode, sel, mx, my); }
    void log(float alpha, int more) { qzv_log(in.log_lines.data(), in.log_count, 64, alpha, more); }
    int inventory(int mx, int my, int stats) { return qzv_inventory(in.snap.b.data(), mx, my, stats); }
    // The first thing in the bags as the inventory was last laid out, or
    // null when none is shown.
    static const qzi_entry* first_thing() {
        const qzi_layout* L = qzi_last_layout();
        for (int i = 0; i < L->n_entries; i++)
            if (L->entries[i].obj >= 2) return &L->entries[i];
        return nullptr;
    }
    // The pointer (frame pixels) on the middle of first_thing(); false when
    // none is shown.
    static bool on_a_thing(int& mx, int& my) {
        const qzi_entry* e = first_thing();
        if (!e) return false;
        const int sc = ui_overlay()->scale;
        mx = (e->x + e->w / 2) * sc;
        my = (e->y + e->h / 2) * sc;
        return true;
    }
    // A conversation page at k = 5: two pieces of the screen, then the text.
    uint32_t* conv(int scroll, int k = 5) {
        const qzv_conv_rect rects[2] = {{0, 0, 320, 140, 0, 0}, {16, 140, 288, 60, 0, 140 * k}};
        uint32_t* img = qzv_conv(in.screen.data(), SCREEN_W, SCREEN_H, W, H, rects, 2, k, 255);
        const uint32_t text_colours[1] = {0x302010};
        const uint32_t colours[7] = {0x201008, 0x800000, 0x004080, 0x008000, 0x808080, 0x404040, 0x000000};
        int32_t starts[64];
        qzv_conv_text(in.screen.data(), SCREEN_W, SCREEN_H, 16, 140, 288, 60, 0, 140 * k, k, text_colours, 1,
                      in.conv_text.c_str(), colours, 20, 7, scroll, 0xD8C8A0, starts, 64);
        return img;
    }

private:
    static void write(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        file_write(path.c_str(), bytes.data(), bytes.size());
    }
};

}  // namespace scenes
