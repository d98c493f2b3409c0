// vk_volume: the fog-and-smoke volume on the Vulkan back-end. Its passes are
// not made yet: render_volume keeps nothing, the volume is reported
// unavailable and the frame's two places for it do nothing. Its start
// belongs at render_init's marked place, its resources at render_shutdown's.
#include "vk_state.h"

void pass_volume(const frame_plan&) {}
void pass_fog_composite(const frame_plan&) {}

// The fog-and-smoke volume, particles and decals come with their passes;
// until then the calls keep nothing and report nothing made.
void render_volume(const vol_desc*) {}

uint8_t render_volume_available(void) { return 0; }
