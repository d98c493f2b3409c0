// Fuzzes the viewer core's host-facing option and menu calls with arguments
// taken from the bytes, against the recording stand-in of the renderer: the
// options rows (any row and step, buffers of exactly the size given, or
// none), the hot keys, the message scroll (tables of exactly count x stride
// bytes), the options box, the options menu and its hit tests (tables of
// the entries the menu may read), the inventory calls and the acoustic
// exports of a level made from the bytes (outputs of exactly the count
// given). The frame is made and dropped and the renderer started and
// stopped between calls. The address sanitizer checks that nothing is read
// or written past what the host hands over.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base.h"
#include "fuzz_host_args.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"

namespace {

const char* const ROOT = "/qzfuzz-options";
constexpr int MENU_ROWS_READ = 160;

int any_int(FuzzedDataProvider& in) { return fuzz_any_int(in, 90); }
float any_float(FuzzedDataProvider& in) { return fuzz_any_float(in); }

// A level from the bytes: tile fields, texture tables and a door list.
void make_level(FuzzedDataProvider& in) {
    g_level = level_rec();
    for (auto& w : g_level.walls) w = in.ConsumeIntegral<uint16_t>();
    for (auto& f : g_level.floors) f = in.ConsumeIntegral<uint16_t>();
    for (auto& d : g_level.doors) d = in.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < 64 && in.remaining_bytes() > 0; i++) {
        tile_rec& t = g_level.tiles[in.ConsumeIntegralInRange(0, MAP_TILES - 1)];
        t.type = in.ConsumeIntegral<uint8_t>();
        t.height = in.ConsumeIntegral<uint8_t>();
        t.wall = in.ConsumeIntegral<uint8_t>();
        t.floor = in.ConsumeIntegral<uint8_t>();
    }
    g_door_count = in.ConsumeIntegralInRange(0, CORE_MAX_DOORS);
    for (int i = 0; i < g_door_count; i++)
        g_doors[i] = door_rec{any_int(in), any_int(in), any_int(in), any_int(in), any_int(in), any_float(in)};
    g_level_number = in.ConsumeBool() ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        arena_ensure();
        file_memory_root(ROOT);
        fuzz_write_fonts(ROOT);
        // Saves go to a scratch file of this process.
        static std::string settings = "/tmp/qzfuzz-options-" + std::to_string(getpid()) + ".txt";
        setenv("QZVIEW_SETTINGS", settings.c_str(), 1);
        atexit([] { unlink(settings.c_str()); });
        core_set_data_dir(ROOT);
        return true;
    }();
    (void)once;
    FuzzedDataProvider in(data, size);
    settings_defaults();
    hud_reset();
    g_rec = render_recorder();
    const int sizes[][2] = {{320, 200}, {640, 400}, {97, 61}, {1, 1}};
    const int* wh = sizes[in.ConsumeIntegralInRange(0, 3)];
    g_rec.started = true;
    g_rec.out_w = wh[0];
    g_rec.out_h = wh[1];
    g_rec.dlss_available = in.ConsumeBool();
    g_rec.dlss_on = in.ConsumeBool();
    g_rec.raytracing_available = in.ConsumeBool();
    g_rec.dlss5_available = in.ConsumeBool();
    g_rec.quality_accepted = in.ConsumeBool();
    core_set_output(wh[0], wh[1]);
    core_set_started(true);
    make_level(in);

    std::deque<std::string> texts;  // keeps each text in place as more come
    auto text = [&]() -> const char* {
        if (in.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
        texts.push_back(in.ConsumeRandomLengthString(300));
        return texts.back().c_str();
    };

    for (int op = 0; op < 16 && in.remaining_bytes() > 0; op++) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0: {
            const int n = in.ConsumeIntegralInRange(-2, 80);
            std::vector<char> buf(size_t(n > 0 ? n : 1));
            qzv_option(any_int(in), any_int(in), in.ConsumeBool() ? buf.data() : nullptr, n);
            break;
        }
        case 1: qzv_toggle(any_int(in)); break;
        case 2: {
            const int count = in.ConsumeIntegralInRange(-2, 40), stride = in.ConsumeIntegralInRange(-2, 40);
            std::string bytes = in.ConsumeBytesAsString(size_t(count > 0 && stride > 0 ? count * stride : 0));
            std::vector<char> lines(bytes.begin(), bytes.end());
            const bool have = !lines.empty() && int(lines.size()) == count * stride;
            qzv_log(have ? lines.data() : nullptr, have ? count : in.ConsumeIntegralInRange(-2, 3), stride,
                    any_float(in), any_int(in));
            break;
        }
        case 3: qzv_menu(any_int(in), any_int(in), any_int(in), any_int(in)); break;
        case 4: {
            const int count = in.ConsumeIntegralInRange(-3, 220);
            const size_t table = size_t(count < 0 ? 0 : count > MENU_ROWS_READ ? MENU_ROWS_READ : count);
            std::vector<const char*> labels(table), values(table), helps(table);
            for (size_t i = 0; i < table; i++) {
                labels[i] = text();
                values[i] = text();
                helps[i] = text();
            }
            const char* title = text();
            if (in.ConsumeBool())
                qzv_menu_rows2(title, table ? labels.data() : nullptr, in.ConsumeBool() && table ? values.data() : nullptr,
                               in.ConsumeBool() && table ? helps.data() : nullptr, count, any_int(in), any_int(in),
                               any_int(in));
            else
                qzv_menu_rows(title, table ? labels.data() : nullptr, in.ConsumeBool() && table ? values.data() : nullptr,
                              count, any_int(in), any_int(in), any_int(in));
            break;
        }
        case 5: {
            const int n = in.ConsumeIntegralInRange(-3, 200);
            std::vector<float> fracs(size_t(n > 0 ? (n > MENU_ROWS_READ ? MENU_ROWS_READ : n) : 0));
            for (float& f : fracs) f = any_float(in);
            qzv_menu_sliders(fracs.empty() ? nullptr : fracs.data(), n);
            float f;
            qzv_menu_slider(any_int(in), any_int(in), any_int(in), in.ConsumeBool() ? &f : nullptr);
            qzv_menu_wheel(any_int(in));
            qzv_menu_click(any_int(in), any_int(in), in.ConsumeBool());
            break;
        }
        case 6: {
            const int n = in.ConsumeIntegralInRange(-2, 14);
            std::vector<const char*> names(size_t(n > 0 ? (n > 12 ? 12 : n) : 0));
            for (const char*& t : names) t = text();
            qzv_menu_tabs(names.empty() ? nullptr : names.data(), n, any_int(in));
            qzv_menu_tab_at(any_int(in), any_int(in));
            break;
        }
        case 7: {
            std::vector<uint8_t> snap(size_t(qzv_snap_size()), in.ConsumeIntegral<uint8_t>());
            float fx, fy;
            const void* s = in.ConsumeBool() ? snap.data() : nullptr;
            qzv_inventory(s, any_int(in), any_int(in), in.ConsumeBool());
            qzv_inv_hit(s, any_int(in), any_int(in), in.ConsumeBool(), in.ConsumeBool() ? &fx : nullptr, &fy);
            qzv_inv_wheel(any_int(in));
            qzv_inv_click(any_int(in), any_int(in), in.ConsumeBool());
            break;
        }
        case 8: {
            const int n = in.ConsumeIntegralInRange(-2, 300);
            std::vector<qzv_acoustic_door> doors(size_t(n > 0 ? n : 1));
            std::vector<qzv_acoustic_thing> things(size_t(n > 0 ? n : 1));
            qzv_acoustic_doors(in.ConsumeBool() ? doors.data() : nullptr, n);
            qzv_acoustic_things(in.ConsumeBool() ? things.data() : nullptr, n);
            std::vector<qzv_acoustic_tile> grid(4096);
            int32_t ceiling;
            qzv_acoustic_grid(in.ConsumeBool() ? grid.data() : nullptr, in.ConsumeBool() ? &ceiling : nullptr);
            qzv_acoustic_epoch();
            break;
        }
        case 9: {
            // The frame made (opaque, or transparent where the mask says).
            uint32_t px = in.ConsumeIntegral<uint32_t>();
            uint8_t mask = in.ConsumeIntegral<uint8_t>();
            qzv_compose(&px, 1, 1, in.ConsumeBool() ? &mask : nullptr, 0, 0, wh[0], wh[1]);
            break;
        }
        case 10: hud_reset(); break;
        default: {
            const bool on = in.ConsumeBool();
            g_rec.started = on;
            core_set_started(on);
            break;
        }
        }
    }
    core_set_started(false);
    g_level_number = 0;
    return 0;
}
