// ngx_d3d_logic: the rules of the Direct3D 12 NGX layer (ngx_d3d.h) that
// need no device or library, built everywhere so that they are tested
// natively: the values set into NGX's parameter object before each
// creation and evaluation of DLSS, ray reconstruction and DLSS 5 (as
// ngx_param lists, ngx_common.h), the DLSS 5 settings from the
// configuration and the environment, its subrectangles and its error text.
//
// Inputs: sizes and rectangles from the renderer, settings from the
// configuration, texts from the environment and from NVIDIA's model library.
// Limits on bad input: subrectangle arithmetic is done in 64 bits (no
// overflow from a hostile rectangle); the error text is cut at
// NR_ERROR_CHARS bytes, only between UTF-8 characters; a null reason or
// bridge text reads as empty. Resources are only carried, never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ngx_common.h"

// The DLSS 5 settings, in the order the renderer hands them over.
struct nr_params {
    float intensity, structure, tone, skin;  // skin: skin structure strength
    int32_t style, preset, auto_mask;        // auto_mask 0 = off
};

constexpr int NR_MAX_PASSES = 3;
constexpr size_t NR_ERROR_CHARS = 200;  // the error text's length at most, without its end

// The settings render_init starts DLSS 5 with: intensity, structure, tone
// and style from the configuration, preset 0, skin strength 1 or the number
// in QZVIEW_D5SKIN, auto mask 0 or the integer in QZVIEW_D5AUTOMASK (each
// text as getenv gives it; set, not empty and a whole number, else the default).
nr_params ngx_nr_settings(float intensity, float structure, float tone, int32_t style, const char* skin_env,
                          const char* automask_env);

// ---- DLSS and ray reconstruction -----------------------------------------------------------

constexpr int NGX_EVAL_PARAMS = 24;
// The values set before evaluating DLSS (mv_scale from QZ_MV_SCALE) and
// ray reconstruction; the count written (at most NGX_EVAL_PARAMS).
int ngx_dlss_eval_params(ngx_param* out, ID3D12Resource* colour, ID3D12Resource* depth, ID3D12Resource* motion,
                         ID3D12Resource* output, float jx, float jy, float mv_scale, uint32_t rw, uint32_t rh,
                         uint8_t reset);
int ngx_rr_eval_params(ngx_param* out, ID3D12Resource* colour, ID3D12Resource* depth, ID3D12Resource* motion,
                       ID3D12Resource* diffuse, ID3D12Resource* specular, ID3D12Resource* normals,
                       ID3D12Resource* output, float jx, float jy, uint32_t rw, uint32_t rh,
                       const float* world_to_view, const float* view_to_clip, uint8_t reset);

// ---- DLSS 5 ---------------------------------------------------------------------------------

struct nr_rect {
    int x, y, w, h;
};
struct nr_subrects {
    nr_rect colour, output, depth, motion;  // colour and output in output pixels, the others in render pixels
};
// The subrectangles of an evaluation: `sub` itself for colour and output
// (scaled down to render pixels, truncated, for depth and motion) when its
// width and height are above 0 and it is smaller than the output in either
// direction; else the whole pictures.
nr_subrects ngx_nr_subrects(const nr_rect& sub, int ow, int oh, int rw, int rh);

constexpr int NR_START_PARAMS = 16;
constexpr int NR_EVAL_PARAMS = 40;
// The values set at start (output size ow x oh) and before each evaluation.
int ngx_nr_start_params(ngx_param* out, int ow, int oh, const nr_params& s);
int ngx_nr_eval_params(ngx_param* out, ID3D12Resource* colour_in, ID3D12Resource* depth, ID3D12Resource* motion,
                       ID3D12Resource* colour_out, int ow, int oh, int rw, int rh, float motion_scale, uint8_t reset,
                       const nr_params& s, const nr_rect& sub);

// "<reason> (0x<code>)[: <bridge text>]" into out (NR_ERROR_CHARS + 1
// bytes), cut at NR_ERROR_CHARS bytes between characters.
void ngx_nr_error_text(char* out, const char* reason, uint32_t code, const char* bridge_text);
