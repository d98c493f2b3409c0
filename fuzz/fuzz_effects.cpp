// Fuzzes the effects and the light of burning things over what the host and
// the data folder hand them: the host's level block (the creatures a blood
// stain looks for, the objects that burn, burst and give light), the
// light-source table's text, and a sequence of calls with any numbers (NaN
// and the infinities among them): sound events, bursts of any item and fine
// position, the frame's emitters with any step, the CPU list's cards over
// any clock, the moving light's search. Parts (fuzz_parts.h): untagged the
// host's block (29440 bytes, zero-padded); 'l' the text of lights.txt; 'e'
// the calls. The renderer is the recording stand-in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base.h"
#include "cards.h"
#include "cards_frame.h"
#include "effects.h"
#include "fuzz_host_args.h"
#include "fuzz_parts.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"

static std::vector<uint8_t> g_block(LV_BLOCK_SIZE);
static Vtx g_out[CARDS_MAX];
static double g_now;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setenv("QZVIEW_DATA", "/nonexistent/qzfuzz-effects-data", 1);
        arena_ensure();
        g_rec.list_calls = false;
        qzv_init(nullptr, 64, 40);
        core_clock_ms = [] { return g_now; };
        ready = true;
    }
    std::vector<fuzz_part> parts = fuzz_split(data, size);
    const std::string& block = parts[0].bytes;
    std::fill(g_block.begin(), g_block.end(), 0);
    memcpy(g_block.data(), block.data(), block.size() < g_block.size() ? block.size() : g_block.size());
    if (const std::string* t = fuzz_part_of(parts, 'l')) light_table_parse(t->data(), t->size());

    memset(&g_level, 0, sizeof g_level);
    memset(&g_level_gpu, 0, sizeof g_level_gpu);
    g_level.level = 1;
    level_from_block(&g_level, g_block.data());
    for (int t = 0; t < MAP_TILES; t++) g_level_gpu.grid[t][2] = uint8_t(t % 3 == 0 ? TERRAIN_WATER : 0);
    g_level_number = 1;
    g_level_block = g_block.data();
    g_light_count = g_light_base = 0;
    burning_level_reset();
    moving_light_level_reset();
    cpu_particles_clear();
    fx_emitters_reset();
    g_rec.particles.clear();
    g_rec.decals.clear();

    const std::string* calls = fuzz_part_of(parts, 'e');
    FuzzedDataProvider in(calls ? (const uint8_t*)calls->data() : nullptr, calls ? calls->size() : 0);
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; step++) {
        g_fx_set.fx_particles = in.ConsumeBool();
        g_fx_set.fx_decals = in.ConsumeBool();
        g_glow_set.light_moonstone = fuzz_any_float(in);
        g_glow_set.light_fire_elemental = fuzz_any_float(in);
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            uint8_t heard = in.ConsumeIntegralInRange<uint8_t>(0, 2);
            float x = fuzz_any_float(in) * 64, y = fuzz_any_float(in), z = fuzz_any_float(in) * 64;
            qzv_fx_event(heard, x, y, z, fuzz_any_int(in, 8));
            break;
        }
        case 1: {
            obj_rec o{};
            o.item = uint16_t(in.ConsumeIntegralInRange(440, 465));
            o.x = in.ConsumeIntegral<uint8_t>();
            o.y = in.ConsumeIntegral<uint8_t>();
            const float pos[3] = {fuzz_any_float(in) * 64, fuzz_any_float(in), fuzz_any_float(in) * 64};
            part_burst(&o, pos);
            break;
        }
        case 2:
            g_camera = render_view{fuzz_any_float(in) * 64, fuzz_any_float(in), fuzz_any_float(in) * 64,
                                   fuzz_any_float(in) * 7, fuzz_any_float(in), 1.15f, 0};
            burning_frame();
            break;
        case 3: fx_emit_particles(fuzz_any_float(in)); break;
        case 4: {
            g_now += double(in.ConsumeIntegralInRange(-100, 5000));
            int room = in.ConsumeIntegralInRange(0, CARDS_MAX);
            int n = cpu_particle_cards(g_out, room, fuzz_any_int(in, 600));
            if (n < 0 || n > room || n % CARD_VERTS) __builtin_trap();
            break;
        }
        default:
            g_view_set.moving_light = 1;
            g_now += double(in.ConsumeIntegralInRange(0, 100000));
            moving_light_frame();
            break;
        }
        if (cpu_particles_held() > FX_CPU_PARTICLES || g_light_count > MAX_LIGHTS) __builtin_trap();
    }
    // The renderer's side is bounded there; here nothing may grow without end.
    if (g_rec.particles.size() > 1u << 22) __builtin_trap();
    g_level_number = 0;
    g_level_block = nullptr;
    return 0;
}
