// vk_volume: the fog-and-smoke volume on the Vulkan back-end. Its passes are
// not made yet: render_volume keeps nothing and the volume is reported
// unavailable.
#include "vk_state.h"

// The fog-and-smoke volume, particles and decals come with their passes;
// until then the calls keep nothing and report nothing made.
void render_volume(const vol_desc*) {}

uint8_t render_volume_available(void) { return 0; }
