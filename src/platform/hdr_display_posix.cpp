// hdr_display_posix: the HDR display query of the render interface on
// Linux, where no display is reported in HDR mode: it always answers no.
// A file of its own, so that a program linking a stand-in of the renderer
// (the viewer core's tests) can answer the query itself.
#include "render.h"

uint8_t render_hdr_available(void) { return 0; }
