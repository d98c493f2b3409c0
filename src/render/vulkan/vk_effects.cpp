// vk_effects: particles and decals on the Vulkan back-end. Their passes are
// not made yet: the render interface's calls keep nothing and report
// nothing made.
#include "vk_state.h"

void render_particles_spawn(const P*, int) {}

void render_particles_clear(void) {}

int render_particles_live(void) { return 0; }

void render_decals_add(float, float, float, int, float, float, const float*) {}

void render_decals_clear(void) {}

int render_decals_count(void) { return 0; }
