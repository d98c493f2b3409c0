// ngx_d3d_logic: see ngx_d3d_logic.h.
#include "ngx_d3d_logic.h"

#include <climits>
#include <cstdio>

#include "d3d_logic.h"

// The braced list fills nr_params in its declared order (intensity, structure, tone, skin, style,
// preset, auto_mask), so preset is always 0 here; reordering the fields of nr_params would
// silently move these values into other fields.
nr_params ngx_nr_settings(float intensity, float structure, float tone, int32_t style, const char* skin_env,
                          const char* automask_env) {
    return nr_params{intensity, structure, tone, d3d_env_float(skin_env, 1.0f),
                     style,     0,         d3d_env_int(automask_env, 0)};
}

// Writes 11 entries, well inside NGX_EVAL_PARAMS; the caller's array must still hold
// NGX_EVAL_PARAMS entries. The one mv_scale value scales both axes.
int ngx_dlss_eval_params(ngx_param* out, ID3D12Resource* colour, ID3D12Resource* depth, ID3D12Resource* motion,
                         ID3D12Resource* output, float jx, float jy, float mv_scale, uint32_t rw, uint32_t rh,
                         uint8_t reset) {
    int n = 0;
    out[n++] = ngx_resource("Color", colour);
    out[n++] = ngx_resource("Output", output);
    out[n++] = ngx_resource("Depth", depth);
    out[n++] = ngx_resource("MotionVectors", motion);
    out[n++] = ngx_f("Jitter.Offset.X", jx);
    out[n++] = ngx_f("Jitter.Offset.Y", jy);
    out[n++] = ngx_f("MV.Scale.X", mv_scale);
    out[n++] = ngx_f("MV.Scale.Y", mv_scale);
    out[n++] = ngx_i("Reset", reset);
    // The scene lies in the top-left corner of the output-sized textures.
    out[n++] = ngx_ui("DLSS.Render.Subrect.Dimensions.Width", rw);
    out[n++] = ngx_ui("DLSS.Render.Subrect.Dimensions.Height", rh);
    return n;
}

// Writes 19 entries. Unlike DLSS, the motion scale is fixed at 1 on both axes, and pre-exposure
// and exposure scale are fixed at 1. The two matrices go in as pointers, not copies.
int ngx_rr_eval_params(ngx_param* out, ID3D12Resource* colour, ID3D12Resource* depth, ID3D12Resource* motion,
                       ID3D12Resource* diffuse, ID3D12Resource* specular, ID3D12Resource* normals,
                       ID3D12Resource* output, float jx, float jy, uint32_t rw, uint32_t rh,
                       const float* world_to_view, const float* view_to_clip, uint8_t reset) {
    int n = 0;
    out[n++] = ngx_resource("Color", colour);
    out[n++] = ngx_resource("Output", output);
    out[n++] = ngx_resource("Depth", depth);
    out[n++] = ngx_resource("MotionVectors", motion);
    out[n++] = ngx_resource("DLSS.Input.DiffuseAlbedo", diffuse);
    out[n++] = ngx_resource("DLSS.Input.SpecularAlbedo", specular);
    out[n++] = ngx_resource("GBuffer.Normals", normals);    // roughness packed with the normals:
    out[n++] = ngx_resource("GBuffer.Roughness", normals);  // the same texture twice
    out[n++] = ngx_ptr("WorldToViewMatrix", const_cast<float*>(world_to_view));
    out[n++] = ngx_ptr("ViewToClipMatrix", const_cast<float*>(view_to_clip));
    out[n++] = ngx_f("Jitter.Offset.X", jx);
    out[n++] = ngx_f("Jitter.Offset.Y", jy);
    out[n++] = ngx_f("MV.Scale.X", 1.0f);
    out[n++] = ngx_f("MV.Scale.Y", 1.0f);
    out[n++] = ngx_i("Reset", reset);
    out[n++] = ngx_f("DLSS.Pre.Exposure", 1.0f);
    out[n++] = ngx_f("DLSS.Exposure.Scale", 1.0f);
    out[n++] = ngx_ui("DLSS.Render.Subrect.Dimensions.Width", rw);
    out[n++] = ngx_ui("DLSS.Render.Subrect.Dimensions.Height", rh);
    return n;
}

// a * b / c in 64 bits, kept inside int.
static int scaled(int a, int b, int c) {
    // A zero or negative output size gives 0, so a degenerate output yields an empty render
    // rectangle instead of a division by zero.
    if (c <= 0) return 0;
    // Both ints fit in long long, so the product cannot overflow; the division truncates toward
    // zero, e.g. scaled(960, 101, 1920) = 96960 / 1920 = 50.
    const long long v = (long long)a * b / c;
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

nr_subrects ngx_nr_subrects(const nr_rect& sub, int ow, int oh, int rw, int rh) {
    nr_subrects r;
    // Example: output 1920x1080, render 960x540, sub {100, 50, 800, 400} gives depth {50, 25, 400,
    // 200}. A sub of exactly 1920x1080, or one with width or height 0, takes the whole-picture
    // branch, and its x and y are ignored.
    if (sub.w > 0 && sub.h > 0 && (sub.w < ow || sub.h < oh)) {
        r.colour = sub;
        r.output = sub;
        r.depth = nr_rect{scaled(rw, sub.x, ow), scaled(rh, sub.y, oh), scaled(rw, sub.w, ow), scaled(rh, sub.h, oh)};
    } else {
        r.colour = nr_rect{0, 0, ow, oh};
        r.output = r.colour;
        r.depth = nr_rect{0, 0, rw, rh};
    }
    // Motion vectors share the depth rectangle because both are render-sized inputs.
    r.motion = r.depth;
    return r;
}

// The settings both the start and each evaluation set.
static int nr_settings_params(ngx_param* out, const nr_params& s) {
    // Seven entries, shared by the start and evaluation lists. The control mask is always a null
    // pointer, and any non-zero auto_mask is sent as 1 (e.g. 5 becomes 1).
    int n = 0;
    out[n++] = ngx_f("DLSSNR.Intensity", s.intensity);
    out[n++] = ngx_i("DLSSNR.Style", s.style);
    out[n++] = ngx_f("DLSSNR.LocalStructureStrength", s.structure);
    out[n++] = ngx_f("DLSSNR.LocalToneStrength", s.tone);
    out[n++] = ngx_f("DLSSNR.SkinStructureStrength", s.skin);
    out[n++] = ngx_ptr("DLSSNR.ControlMask", nullptr);
    out[n++] = ngx_i("DLSSNR.UseAutoMask", s.auto_mask != 0 ? 1 : 0);
    return n;
}

// 6 + 7 + 1 = 14 entries, inside NR_START_PARAMS.
int ngx_nr_start_params(ngx_param* out, int ow, int oh, const nr_params& s) {
    int n = 0;
    out[n++] = ngx_i("DLSSNR.Enabled", 1);
    out[n++] = ngx_i("DLSSNR.Width", ow);
    out[n++] = ngx_i("DLSSNR.Height", oh);
    out[n++] = ngx_i("CreationNodeMask", 1);
    out[n++] = ngx_i("VisibilityNodeMask", 1);
    out[n++] = ngx_i("DLSSNR.Hint.Render.Preset", s.preset);
    n += nr_settings_params(out + n, s);
    out[n++] = ngx_i("DLSSNR.UICorrection", 0);
    return n;
}

// 9 fixed entries, 16 subrectangle entries, 2 scales and 7 settings make 34, inside
// NR_EVAL_PARAMS. Depth is always declared not inverted.
int ngx_nr_eval_params(ngx_param* out, ID3D12Resource* colour_in, ID3D12Resource* depth, ID3D12Resource* motion,
                       ID3D12Resource* colour_out, int ow, int oh, int rw, int rh, float motion_scale, uint8_t reset,
                       const nr_params& s, const nr_rect& sub) {
    int n = 0;
    out[n++] = ngx_ptr("DLSSNR.Color", colour_in);
    out[n++] = ngx_ptr("DLSSNR.Depth", depth);
    out[n++] = ngx_ptr("DLSSNR.MVec", motion);
    out[n++] = ngx_ptr("DLSSNR.Output", colour_out);
    out[n++] = ngx_i("DLSSNR.Enabled", 1);
    out[n++] = ngx_i("DLSSNR.Width", ow);
    out[n++] = ngx_i("DLSSNR.Height", oh);
    out[n++] = ngx_i("DLSSNR.DepthInverted", 0);
    out[n++] = ngx_i("DLSSNR.Reset", reset);
    const nr_subrects r = ngx_nr_subrects(sub, ow, oh, rw, rh);
    // Each entry refers to a rectangle inside r, which lives until the function returns. The table
    // lets one loop emit x, y, w and h for all four inputs in the same order.
    struct named {
        const char* x;
        const char* y;
        const char* w;
        const char* h;
        const nr_rect& rect;
    };
    const named rects[] = {
        {"DLSSNR.ColorSubrectBaseX", "DLSSNR.ColorSubrectBaseY", "DLSSNR.ColorSubrectWidth",
         "DLSSNR.ColorSubrectHeight", r.colour},
        {"DLSSNR.OutputSubrectBaseX", "DLSSNR.OutputSubrectBaseY", "DLSSNR.OutputSubrectWidth",
         "DLSSNR.OutputSubrectHeight", r.output},
        {"DLSSNR.DepthSubrectBaseX", "DLSSNR.DepthSubrectBaseY", "DLSSNR.DepthSubrectWidth",
         "DLSSNR.DepthSubrectHeight", r.depth},
        {"DLSSNR.MVecSubrectBaseX", "DLSSNR.MVecSubrectBaseY", "DLSSNR.MVecSubrectWidth", "DLSSNR.MVecSubrectHeight",
         r.motion},
    };
    for (const named& k : rects) {
        out[n++] = ngx_i(k.x, k.rect.x);
        out[n++] = ngx_i(k.y, k.rect.y);
        out[n++] = ngx_i(k.w, k.rect.w);
        out[n++] = ngx_i(k.h, k.rect.h);
    }
    out[n++] = ngx_f("DLSSNR.MVecScaleX", motion_scale);
    out[n++] = ngx_f("DLSSNR.MVecScaleY", motion_scale);
    n += nr_settings_params(out + n, s);
    return n;
}

// snprintf writes at most NR_ERROR_CHARS bytes plus the terminator and returns the length it would
// have written. A return above NR_ERROR_CHARS therefore means the text was cut; a negative return
// also leaves here.
void ngx_nr_error_text(char* out, const char* reason, uint32_t code, const char* bridge_text) {
    const char* b = bridge_text ? bridge_text : "";
    const int len = snprintf(out, NR_ERROR_CHARS + 1, "%s (0x%08X)%s%s", reason ? reason : "", code, b[0] ? ": " : "", b);
    if (len <= (int)NR_ERROR_CHARS) return;
    // Cut: drop a UTF-8 character the cut split (continuation bytes and their lead).
    size_t n = NR_ERROR_CHARS;
    size_t k = n;
    while (k > 0 && ((unsigned char)out[k - 1] & 0xC0) == 0x80) k--;
    // After k steps back over continuation bytes, out[k - 1] is a lead byte when its top bit is
    // set. need is that character's byte count, and n - (k - 1) is how many of its bytes survived
    // the cut.
    if (k > 0 && ((unsigned char)out[k - 1] & 0x80)) {
        const unsigned char lead = (unsigned char)out[k - 1];
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Example: a 3-byte character starting at index 198 keeps bytes 198 and 199, and k stops
        // at 199. Since 200 - 198 = 2 < 3, n becomes 198 and the whole character is dropped. An
        // ASCII byte at 199 leaves n at 200.
        if (n - (k - 1) < need) n = k - 1;
    }
    out[n] = '\0';
}
