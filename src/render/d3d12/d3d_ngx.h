// d3d_ngx: where the Direct3D 12 back-end meets its NGX layer (ngx_d3d.h):
// the start of NGX, DLSS and DLSS 5 in render_init, the DLSS remake of a
// quality change, the stop, and the frame's upscaling step. Windows builds
// only; the state is the back-end's block R.
#pragma once

#include <cstdint>

struct scene_consts;

// render_init: NGX with the configuration's DLSS library folder (the data
// folder made already), DLSS at the render size, then DLSS 5 on cards that
// try it. Sets DLSS-made and DLSS-5-made; failures leave them 0.
void d3d_ngx_start();
// render_set_dlss_quality's creation: releases ray reconstruction and DLSS,
// makes DLSS for quality q at rw x rh and submits. 1 made.
uint8_t d3d_dlss_remake(void* ctx, int q, int rw, int rh);
// Before the device goes: releases every NGX feature and stops NGX.
void d3d_ngx_stop();
// The frame's ray-reconstruction step: with ray tracing usable and not
// switched off, a level structure, DLSS active (`dlss`), the scene-with-guides
// pipeline and ray reconstruction wanted, the feature is made when not ready
// (into the recorded list); active = the feature is ready, else 0. Sets
// R.rr_active; a creation or a change of active sets *reset.
void d3d_rr_step(bool dlss, bool* reset);
// The frame's upscaling step into the recorded list, with DLSS active
// (`dlss`): ray reconstruction when active, else DLSS, then DLSS 5 when made
// and on (d3d_upscale_steps); counts the results and, when DLSS 5
// succeeded, sets the saturation word of `c` and of the mapped constants;
// then binds the frame's heap, graphics root signature and b0 again. The
// present set.
// The matrices stay valid until the list has run.
int d3d_upscale(bool dlss, float jx, float jy, uint8_t reset, const float view[16], const float proj[16],
                scene_consts& c);
