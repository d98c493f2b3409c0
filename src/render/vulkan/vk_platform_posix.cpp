// vk_platform_posix: the Linux half of the Vulkan back-end's system calls
// (see vk_state.h). There is no HDR display query here (the picture stays
// SDR; render_hdr_available answers 0 from the platform library), and the
// NGX log folder is made by the viewer's start-up.
#include "vk_state.h"

vk_display_query_fn vk_display_query() { return nullptr; }

void vk_make_log_dir(const wchar_t*) {}
