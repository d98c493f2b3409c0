// vk_effects: particles and decals on the Vulkan back-end. Their passes are
// not made yet: the render interface's calls keep nothing and report
// nothing made, and the frame's three places for them do nothing. Their
// start belongs at render_init's marked place, their resources at
// render_shutdown's.
#include "vk_state.h"

void pass_particles(const frame_plan&) {}
void pass_decals(const frame_plan&) {}
void pass_effects(const frame_plan&) {}

void render_particles_spawn(const particle_rec*, int) {}

void render_particles_clear(void) {}

int render_particles_live(void) { return 0; }

void render_decals_add(float, float, float, int, float, float, const float*) {}

void render_decals_clear(void) {}

int render_decals_count(void) { return 0; }
