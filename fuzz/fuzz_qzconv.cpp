// Fuzzes the conversation, cutscene and map images with outside bytes: the
// input gives the host's arguments, the automap's tiles, the game screen,
// the conversation text and the blank map (DATA\BLNKMAP.BYT, through the
// stand-in of the core's routines). Layout: one byte of switches, 24 bytes
// of arguments (twelve 16-bit values), 4096 tile bytes, then the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "qzview.h"
#include "ui.h"
#include "ui_files.h"
#include "ui_hooks_standin.h"

namespace {

const char* const ROOT = "/qzfuzz-conv";
constexpr int SW = 320, SH = 200;
constexpr size_t ARGS = 1 + 24;
constexpr size_t TILES = 4096;
constexpr size_t TEXT_MAX = 600;
constexpr uint8_t PAD_BLANK_MAP = 1;  // the rest padded to the blank map's 64000 bytes
constexpr uint8_t ORIGINAL_FONT = 2;
constexpr uint8_t SHOW_CURSOR = 4;
constexpr uint8_t NO_PAPER = 8;
constexpr uint8_t TEXT_AGAIN = 16;  // the page and its text three times first (the text kept, then laid again)

int16_t arg(const uint8_t* data, size_t size, int i) {
    size_t at = 1 + 2 * size_t(i);
    return at + 1 < size ? int16_t(data[at] | (data[at + 1] << 8)) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        arena_ensure();
        file_memory_root(ROOT);
        std::string font = uitest::sys_font();
        for (const char* n : {"font4x5p", "font5x6p", "fontbig"})
            file_write((std::string(ROOT) + "\\ui\\fonts\\" + n + ".sys").c_str(), font.data(), font.size());
        ui_game_dir("game");
        uihooks::install();
        uihooks::set_ui(ROOT, SW, SH);
        return true;
    }();
    (void)once;
    const uint8_t flags = size ? data[0] : 0;
    auto a = [&](int i) { return arg(data, size, i); };
    uint8_t tiles[TILES] = {};
    if (size > ARGS) memcpy(tiles, data + ARGS, std::min(TILES, size - ARGS));
    const uint8_t* rest = size > ARGS + TILES ? data + ARGS + TILES : data;
    const size_t rest_n = size > ARGS + TILES ? size - ARGS - TILES : 0;

    std::vector<uint32_t> screen(size_t(SW) * SH, 0);
    memcpy(screen.data(), rest, std::min(rest_n, screen.size() * 4));
    std::string blank((const char*)rest, rest_n);
    if (flags & PAD_BLANK_MAP) blank.resize(64000);
    uihooks::put_game_file("game", "DATA\\BLNKMAP.BYT", blank);
    std::string text((const char*)rest, std::min(rest_n, TEXT_MAX));
    uihooks::conv_font_original = (flags & ORIGINAL_FONT) ? 1 : 0;

    // Output sizes, the scale and the line height stay small (two glyph sizes
    // a scale); positions come from the input.
    const int ow = 1 + (uint16_t(a(0)) % 240), oh = 1 + (uint16_t(a(1)) % 160);
    const int k = a(2) % 4;  // -3..3
    const qzv_conv_rect rects[2] = {{a(3), a(4), a(5), a(6), a(7), a(8)}, {a(4), a(3), a(6) % 64, a(5) % 64, a(8), a(7)}};
    const uint32_t text_colours[3] = {screen[0] & 0xFFFFFF, screen[1] & 0xFFFFFF, 4};
    const uint32_t colours[7] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x404040, 0x101010};
    int32_t starts[8];
    auto conv_text = [&] {
        qzv_conv_text(screen.data(), SW, SH, a(3), a(4), a(5), a(6), a(7), a(8), k, text_colours, 3, text.c_str(), colours,
                      a(10), (a(11) & 1) ? 7 : 5, a(9), (flags & NO_PAPER) ? -1 : int32_t(screen[2] & 0xFFFFFF), starts, 8);
    };
    qzv_conv(screen.data(), SW, SH, ow, oh, rects, 2, k, uint8_t(a(9)));
    if (flags & TEXT_AGAIN)
        for (int i = 0; i < 3; i++) {
            conv_text();
            qzv_conv(screen.data(), SW, SH, ow, oh, rects, 2, k, uint8_t(a(9)));
        }
    qzv_cutscene(screen.data(), SW, SH, ow, oh, a(3), a(4), a(5), a(6), a(7), a(8), k, 0x80);
    conv_text();

    int32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = int32_t(screen[size_t(i)]);
    qzv_map_note notes[2];
    memcpy(notes, rest, std::min(rest_n, sizeof notes));
    const int16_t note_x[2] = {a(3), a(5)}, note_y[2] = {a(4), a(6)};
    qzv_map(screen.data(), SW, SH, a(7), a(8), k, tiles, palette, notes, note_x, note_y, 2, text.c_str(), a(9), a(10),
            a(11), a(3), (flags & SHOW_CURSOR) ? 1 : 0, a(4), a(5), a(6) % 400, a(7) % 400, 4204 + a(8) % 24);
    return 0;
}
