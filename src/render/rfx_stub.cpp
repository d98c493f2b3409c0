// rfx_stub: the five effect routines of the effect table and the table
// itself, as the Vulkan build defines them. The Vulkan back-end draws its
// particles and decals itself and ignores the table, so nothing calls these:
// the two set-up routines report failure and the others do nothing.
#include "render_common.h"

uint8_t rfx_particles_init(void*) { return 0; }
void rfx_particles_frame(void*, const float*, const float*, float, const float*, const float*, const float*,
                         const float*) {}
void rfx_particles_draw(void*, uint64_t, uint64_t) {}
uint8_t rfx_decals_init(void*) { return 0; }
void rfx_decals_draw(void*, const float*, uint64_t, uint64_t) {}

const fx_passes rfx_table = {rfx_particles_init, rfx_particles_frame, rfx_particles_draw, rfx_decals_init,
                             rfx_decals_draw};
