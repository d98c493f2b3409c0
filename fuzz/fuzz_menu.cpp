// Fuzzes the options menu and the panel styles with the host's arguments
// taken from the bytes: frame sizes (also larger and smaller than the
// interface's), row counts with tables of at most 160 entries, null and
// long texts, selections, pointers, slider fractions (NaN and infinities
// too), tab names and open tabs, wheel steps, and panel boxes. The address
// sanitizer checks that nothing is read past the tables given nor written
// past the frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base.h"
#include "fuzz_host_args.h"
#include "menu_draw.h"
#include "panels.h"
#include "ui.h"

namespace {

const char* const ROOT = "/qzfuzz-menu";

int any_int(FuzzedDataProvider& in) { return fuzz_any_int(in, 300); }
float any_float(FuzzedDataProvider& in) { return fuzz_any_float(in); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        arena_ensure();
        file_memory_root(ROOT);
        fuzz_write_fonts(ROOT);
        return ui_start(ROOT, 320, 240) != 0;
    }();
    if (!once) return 0;
    FuzzedDataProvider in(data, size);
    md_reset();

    std::deque<std::string> texts;  // keeps each text in place as more come
    auto text = [&]() -> const char* {
        if (in.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
        texts.push_back(in.ConsumeRandomLengthString(300));
        return texts.back().c_str();
    };

    const int count = in.ConsumeIntegralInRange(-3, 220);
    const size_t table = size_t(count < 0 ? 0 : count > MENU_ROWS_MAX ? MENU_ROWS_MAX : count);
    // Tables of exactly the entries the menu may read.
    std::vector<const char*> labels(table), values(table), helps(table);
    for (size_t i = 0; i < table; i++) {
        labels[i] = text();
        values[i] = text();
        helps[i] = text();
    }
    const bool with_values = in.ConsumeBool(), with_helps = in.ConsumeBool();
    const char* title = text();

    std::vector<float> fracs(size_t(in.ConsumeIntegralInRange(0, 200)));
    for (float& f : fracs) f = any_float(in);
    md_sliders(fracs.empty() ? nullptr : fracs.data(), in.ConsumeIntegralInRange(-5, int(fracs.size())));

    std::vector<const char*> tabs(size_t(in.ConsumeIntegralInRange(0, 14)));
    for (const char*& t : tabs) t = text();
    md_tabs(tabs.empty() ? nullptr : tabs.data(), in.ConsumeIntegralInRange(-2, int(tabs.size())), any_int(in));

    for (int op = 0; op < 12 && in.remaining_bytes() > 0; op++) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            const int fw = in.ConsumeIntegralInRange(1, 400), fh = in.ConsumeIntegralInRange(1, 300);
            std::vector<uint32_t> frame(size_t(fw) * size_t(fh), in.ConsumeIntegral<uint32_t>());
            md_rows(frame.data(), fw, fh, in.ConsumeBool(), title, table ? labels.data() : nullptr,
                    with_values && table ? values.data() : nullptr, with_helps && table ? helps.data() : nullptr, count,
                    any_int(in), any_int(in), any_int(in));
            break;
        }
        case 1: md_wheel(any_int(in)); break;
        case 2: md_click(in.ConsumeBool(), any_int(in), any_int(in), in.ConsumeBool()); break;
        case 3: {
            float f;
            md_slider(any_int(in), any_int(in), any_int(in), in.ConsumeBool() ? &f : nullptr);
            break;
        }
        case 4: md_tab_at(any_int(in), any_int(in)); break;
        case 5: md_set_solid(in.ConsumeBool()); break;
        case 6: {
            ui_set_scale(in.ConsumeIntegralInRange(0, 5));
            const int x = any_int(in), y = any_int(in), w = any_int(in), h = any_int(in);
            ui_parchment(x, y, w, h);
            ui_leather(x, y, w, h);
            ui_button(x, y, w, in.ConsumeBool());
            ui_inset(x, y, w, h, 0);
            frame_half(x, y, w, h, {1, 2, 3}, {4, 5, 6}, {7, 8, 9});
            ui_cursor(any_int(in), x, y);
            ui_tip(x, y, text(), text(), w);
            break;
        }
        default: {
            char out[MENU_TEXT];
            char lines[3][MENU_TEXT];
            int chosen = 0;
            const char* t = text();
            const int width = any_int(in);
            menu_fit_orig(t, width, out);
            menu_fit(t, in.ConsumeIntegralInRange(-5, 120), width, out, &chosen);
            menu_wrap(t, in.ConsumeBool(), in.ConsumeIntegralInRange(-5, 120), width, lines);
            break;
        }
        }
    }
    ui_set_scale(0);
    return 0;
}
