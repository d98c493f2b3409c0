// Fuzzes the fog-and-smoke rows from the outside: the first line of the
// input is QZVIEW_VOL_SET (read by the next frame's description), the rest
// a run of host calls of 8 bytes each (call, row, step, a float) with the
// text calls taking the float's bytes as their text. Against the recording
// stand-in of the renderer; saves go to a scratch settings file.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string settings = "/tmp/qzfuzz-vol-" + std::to_string(getpid()) + ".txt";
    static bool ready = false;
    if (!ready) {
        setenv("QZVIEW_SETTINGS", settings.c_str(), 1);
        ready = true;
    }
    std::string in((const char*)data, size);
    size_t eol = in.find('\n');
    std::string env = in.substr(0, eol);
    if (env.empty() || env.find('\0') != std::string::npos) unsetenv("QZVIEW_VOL_SET");
    else setenv("QZVIEW_VOL_SET", env.c_str(), 1);
    vol_reset_for_tests();
    g_level_number = 1;
    g_rec = render_recorder();
    g_rec.volume_available = size & 1;
    vol_frame();
    const vol_desc& d = vol_last_desc();
    if (d.on && (d.cells < 3 || d.cells > 8 || d.reach < 12 || d.reach > 32)) abort();

    size_t at = eol == std::string::npos ? in.size() : eol + 1;
    char buf[48];
    for (; at + 8 <= in.size(); at += 8) {
        const uint8_t* op = (const uint8_t*)in.data() + at;
        const int row = (int8_t)op[1];
        const int step = (int8_t)op[2];
        float f;
        memcpy(&f, op + 4, 4);
        char text[5];
        memcpy(text, op + 4, 4);
        text[4] = 0;
        switch (op[0] % 6) {
        case 0: qzv_vol_value(row, step, buf, 1 + op[3] % (int)sizeof buf); break;
        case 1: qzv_vol_set(row, text); break;
        case 2: qzv_vol_set_frac(row, f); break;
        case 3: qzv_vol_preset(row); break;
        case 4: {
            const char *label, *help;
            int32_t type;
            float frac;
            if (qzv_vol_row(row, &label, &help, &type, &frac) && !std::isnan(frac) && frac != -1.0f &&
                (frac < -1e-4f || frac > 1.0001f))
                abort();  // a number row's value left its range
            break;
        }
        default: vol_covers(f, f, op[3] & 1); break;
        }
    }
    vol_frame();
    g_level_number = 0;
    unlink(settings.c_str());
    return 0;
}
