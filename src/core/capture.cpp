// capture: the exports that take frames out of the renderer: a read-back
// of the next frame (or, with QZVIEW_COMPARE, a comparison run), a video recording into the root's "videos" folder, and
// a clipboard screenshot of the next frame that the renderer draws (served
// by the frame).
//
// All of them answer "nothing" (0, or no effect) before the renderer runs.
#include <cstdint>

#include "base.h"
#include "compare.h"
#include "qzrec.h"
#include "qzview.h"
#include "qzview_internal.h"

namespace {

uint8_t g_clip_wanted;

}  // namespace

bool capture_clipboard_pending() { return g_clip_wanted != 0; }

void capture_clipboard_serve() {
    g_clip_wanted = 0;
    qzrec_clipboard(core_window(), core_out_w(), core_out_h(), render_readback);
}

extern "C" {

QZV_API void qzv_want_shot(void) {
    // With QZVIEW_COMPARE the shot is a comparison run (one per process).
    if (core_env("QZVIEW_COMPARE")) {
        cmp_start();
        return;
    }
    if (core_started()) render_want_screenshot();
}

QZV_API int32_t qzv_readback(uint8_t* dst) {
    if (!core_started() || !dst) return 0;
    return render_readback(dst) ? 1 : 0;
}

QZV_API int32_t qzv_record(int32_t seconds) {
    if (!core_started()) return 0;
    char videos[CORE_PATH_MAX];
    if (!fmt_path(videos, sizeof videos, "%s\\videos", core_root_dir())) return 0;
    return qzrec_start(videos, core_out_w(), core_out_h(), seconds);
}

QZV_API int32_t qzv_recording(void) { return qzrec_seconds_left(); }

QZV_API void qzv_clipboard_shot(void) {
    if (core_started()) g_clip_wanted = 1;
}

}  // extern "C"
