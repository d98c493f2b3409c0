// ngx_common: what the Vulkan and the Direct3D 12 NGX layers do alike and
// needs no system call: the logging level NGX is started with, the
// motion-vector scale from QZ_MV_SCALE, the search-path list kept in static
// storage (NGX reads it after Init returns), and the parameter lists of the
// DLSS and ray-reconstruction creations as tables applied to a parameter
// object.
//
// Inputs: environment texts (any bytes, or null) and the caller's folders.
// Limits on bad input: a QZ_MV_SCALE that is not a whole finite number is
// ignored with a line on standard output (the scale stays 1); at most
// NGX_SEARCH_PATHS folders are kept, and a folder that is null, empty or does
// not fit NGX_PATH_CHARS is left out with a line (never cut: a cut path
// could name another folder). Not reentrant: the kept list is one per
// process (per DLL on Windows).
#pragma once

#include <cstdint>

#include "ngx_api.h"

// NGX_LOG_VERBOSE when FLINT_NGX_LOG exists (its value, even empty, does
// not matter), else NGX_LOG_OFF. `value` is getenv's answer.
int32_t ngx_log_level(const char* value);

// The motion-vector scale from QZ_MV_SCALE's text: 1 when it is null or
// empty; the number when the whole text is one finite number; else 1 and
// "ngx: QZ_MV_SCALE \"...\" is not a number: the scale stays 1" printed.
float ngx_mv_scale(const char* text);

constexpr int NGX_SEARCH_PATHS = 4;
// Copies the caller's folders into static storage and returns that list
// (null when none was kept) with its length in *kept. A later call replaces
// the list.
const wchar_t* const* ngx_keep_search_paths(const wchar_t* const* paths, int count, uint32_t* kept);

// The common-feature information for Init: the kept search paths, the
// logging level from FLINT_NGX_LOG's value (getenv's answer), everything
// else zero.
void ngx_feature_info_fill(ngx_feature_info* info, const wchar_t* const* paths, int count, const char* log_env);

// ---- parameter lists ---------------------------------------------------------------------

enum ngx_param_type : uint8_t {
    NGX_PARAM_PTR,       // set a pointer
    NGX_PARAM_RESOURCE,  // set a Direct3D 12 resource
    NGX_PARAM_I,         // set a signed integer
    NGX_PARAM_UI,        // set an unsigned integer
    NGX_PARAM_F,         // set a float
};

// One value to set into a parameter object.
struct ngx_param {
    const char* name;
    ngx_param_type type;
    void* p;  // NGX_PARAM_PTR, NGX_PARAM_RESOURCE
    int32_t i;
    uint32_t u;
    float f;
};
ngx_param ngx_ptr(const char* name, void* value);
ngx_param ngx_resource(const char* name, ID3D12Resource* value);
ngx_param ngx_i(const char* name, int32_t value);
ngx_param ngx_ui(const char* name, uint32_t value);
ngx_param ngx_f(const char* name, float value);

// Sets each value through the object's methods, in order.
void ngx_params_apply(NVSDK_NGX_Parameter* params, const ngx_param* list, int count);

// The values set before creating DLSS (NGX_FEATURE_DLSS) or ray
// reconstruction (NGX_FEATURE_RR) of render size rw x rh to output size
// ow x oh at an NGX quality value; the count written (at most
// NGX_CREATE_PARAMS), 0 for another feature.
constexpr int NGX_CREATE_PARAMS = 20;
int ngx_create_params(ngx_param* out, int feature, uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh,
                      int32_t quality);
