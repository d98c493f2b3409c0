// Fuzzes the .sys bitmap font reader: the bytes become the interface's
// three fonts (through the in-memory store), then text is measured,
// wrapped and drawn with them.
#include <cstddef>
#include <cstdint>

#include "base.h"
#include "ui.h"

namespace {
const char* const ROOT = "/qzfuzz-sysfont";
const char* const FILES[] = {"/qzfuzz-sysfont\\ui\\fonts\\font4x5p.sys", "/qzfuzz-sysfont\\ui\\fonts\\font5x6p.sys",
                             "/qzfuzz-sysfont\\ui\\fonts\\fontbig.sys"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        arena_ensure();
        file_memory_root(ROOT);
        return true;
    }();
    (void)once;
    ui_sys_font f;
    // The bytes are parsed directly once, then written to all three font files so the interface
    // loads them at start.
    ui_sys_font_parse(data, size, &f);
    for (const char* path : FILES) file_write(path, data, size);
    // An input the interface refuses to start with is skipped; the odd 97 x 61 size keeps layout
    // away from round numbers.
    if (!ui_start(ROOT, 97, 61)) return 0;
    // The text mixes bytes above 127, a control byte, a blank line and words long enough to wrap.
    static const char text[] = "The quick \xC9 brown fox\n\njumps \x01\xFF over a lazy dog, again and again";
    for (int font = 0; font < UI_FONT_COUNT; font++) {
        ui_text_width(font, text);
        ui_font_height(font);
        // Negative positions make the drawing start off the left and top edges.
        ui_text(font, text, -3, 5, 255, 255, 255);
        ui_text_wrap(font, text, 2, -4, 40, 200, 200, 100, 1);
        for (int c = 0; c < 256; c++) {
            int w, h, rb;
            const uint8_t* bits = ui_glyph(font, c, &w, &h, &rb);
            if (bits) {
                volatile uint8_t sink = 0;
                // Summing all h times rb bytes lets the sanitizer catch a glyph whose bits end
                // early.
                for (int i = 0; i < h * rb; i++) sink = sink + bits[i];
            }
        }
    }
    return 0;
}
