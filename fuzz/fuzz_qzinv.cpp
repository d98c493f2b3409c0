// Fuzzes the inventory panel and the character sheets with the host's
// snapshot: the input's first 8 bytes give switches (sheet shown, which
// sheet, drawn or hit-tested, live screen, output size), the pointer and
// wheel steps; the rest is the snapshot (cut or padded with zeros to its
// 26276 bytes). Drawn, the panel also goes onto a frame, kept and laid
// again. The snapshot sits at the end of its own heap block, so the
// address sanitizer stops any read past it; the tests' stand-in takes the
// viewer core's place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "png.h"
#include "qzinv_draw.h"
#include "ui.h"
#include "ui_files.h"
#include "ui_hooks_standin.h"

namespace {

const char* const ROOT = "/qzfuzz-inv";
constexpr size_t HEAD = 8;
constexpr uint8_t STATS = 1, GAME_SHEET = 2, HIT_ONLY = 4, LIVE = 8, BIG = 16, CLICK = 32, DRAG = 64;

void picture(const std::string& rel, int w, int h, uint32_t rgba) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), rgba);
    png_write((std::string(ROOT) + "\\" + rel).c_str(), reinterpret_cast<const uint8_t*>(px.data()), w, h, 4);
}

int16_t at16(const uint8_t* d, size_t size, size_t i) { return i + 1 < size ? int16_t(d[i] | (d[i + 1] << 8)) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint32_t> screen(320 * 200, 0x405060);
    static bool once = [] {
        arena_ensure();
        file_memory_root(ROOT);
        std::string font = uitest::sys_font();
        for (const char* n : {"font4x5p", "font5x6p", "fontbig"})
            file_write((std::string(ROOT) + "\\ui\\fonts\\" + n + ".sys").c_str(), font.data(), font.size());
        picture("ui\\screens\\MAIN.png", 320, 200, 0xFF203040);
        picture("ui\\panels\\000.png", 83, 114, 0xFF102030);
        picture("ui\\panels\\001.png", 82, 114, 0xFF304050);
        picture("ui\\panels\\002.png", 83, 120, 0xFF405060);
        picture("ui\\cursors\\010.png", 11, 11, 0xFFFF00FF);
        for (int n : {0, 5, 128, 129, 232, 240, 255, 463}) {
            char rel[64];
            snprintf(rel, sizeof rel, "sprites\\objects\\%03d.png", n);
            picture(rel, 7, 9, 0xFF0000FF);
        }
        for (int n = 0; n < 10; n++) {
            char rel[64];
            snprintf(rel, sizeof rel, "ui\\heads\\%03d.png", n);
            picture(rel, 12, 14, 0xFF00FF00);
        }
        uihooks::install();
        return true;
    }();
    (void)once;
    const uint8_t flags = size ? data[0] : 0;
    const int mx = at16(data, size, 1), my = at16(data, size, 3), steps = int8_t(size > 5 ? data[5] : 0);
    uihooks::set_ui(ROOT, (flags & BIG) ? 960 : 320, (flags & BIG) ? 600 : 200);
    uihooks::set_screen((flags & LIVE) ? screen.data() : nullptr);
    uihooks::sheet_full = (flags & GAME_SHEET) ? 0 : 1;
    if (!ui_core_ready()) return 0;

    std::vector<uint8_t> bytes(QZV_SNAP_SIZE, 0);
    if (size > HEAD) memcpy(bytes.data(), data + HEAD, std::min(size - HEAD, bytes.size()));
    const qzv_snap* snap = reinterpret_cast<const qzv_snap*>(bytes.data());
    const int stats = (flags & STATS) ? 1 : 0;
    float fx, fy;
    if (flags & CLICK) qzi_inv_click(mx, my, 1);
    if (flags & DRAG) qzi_inv_wheel(steps);
    for (int pass = 0; pass < 2; pass++) {
        ui_clear();
        qzi_panel(snap, mx + pass * steps, my - pass * steps, stats, (flags & HIT_ONLY) ? 0 : 1, &fx, &fy);
    }
    if (!(flags & HIT_ONLY)) {
        // Onto a frame, three times: drawn, drawn again, laid as kept.
        std::vector<uint32_t> frame(size_t(ui_frame_w()) * size_t(ui_frame_h()), 0x80FFFFFFu);
        for (int i = 0; i < 3; i++) qzi_draw(frame.data(), ui_frame_w(), ui_frame_h(), snap, mx, my, stats);
    }
    qzi_inv_click(mx, my, 0);
    return 0;
}
