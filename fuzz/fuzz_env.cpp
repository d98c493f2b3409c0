// Fuzzes the numbers the viewer core takes from the environment: each line
// of the input is the value of one of the variables below (an empty line
// leaves it unset); the core is started against the recording stand-in of
// the renderer and the HUD setters that read the environment are called.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzview.h"
#include "render_recorder.h"

static const char* const VARS[] = {
    "QZVIEW_NORMALS",   "QZVIEW_NSTRENGTH", "QZVIEW_MOVING_LIGHT", "QZVIEW_SPRITE_AO", "QZVIEW_SPRITE_HEIGHT",
    "QZVIEW_TEXTURE_AO", "QZVIEW_TEXTURE_SHADOW", "QZVIEW_TEXRES",  "QZVIEW_MAPRES",    "QZVIEW_SHEEN",
    "QZVIEW_RTHIGH",    "QZVIEW_RT",        "QZVIEW_DLSS5",        "QZVIEW_PUFF",      "QZVIEW_BREATH",
    "QZVIEW_CAMPFIRE",  "QZVIEW_ADAPT",     "QZVIEW_D5TONE",       "QZVIEW_D5INT",     "QZVIEW_HAND",
    "QZVIEW_FX_PARTICLES", "QZVIEW_FX_DECALS", "QZVIEW_FX_WATER",  "QZVIEW_SHADEK",    "QZVIEW_MAGIC_TEST",
    "QZVIEW_VIT_TEST",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setenv("QZVIEW_DATA", "/nonexistent/qzfuzz-env-data", 1);
        ready = true;
    }
    std::string in((const char*)data, size);
    size_t at = 0;
    for (const char* name : VARS) {
        size_t eol = in.find('\n', at);
        std::string value = at < in.size() ? in.substr(at, eol == std::string::npos ? std::string::npos : eol - at) : "";
        at = eol == std::string::npos ? in.size() : eol + 1;
        if (value.empty() || value.find('\0') != std::string::npos) unsetenv(name);
        else setenv(name, value.c_str(), 1);
    }
    g_rec = render_recorder();
    qzv_init(nullptr, 320, 200);
    qzv_shade_scale(1.0f);
    const uint8_t runes[3] = {1, 2, 3}, spells[3] = {4, 5, 6};
    const int32_t vitals[5] = {10, 20, 30, 40, 50};
    qzv_hud_magic(runes, spells);
    qzv_hud_vitals(vitals);
    qzv_shutdown();
    return 0;
}
