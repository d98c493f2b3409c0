// ngx_api: this project's own declarations for talking to NVIDIA's NGX
// runtime, its feature libraries and the bridge library qz_nvngx. Written
// from what the renderers and the bridge need; no header of the NGX SDK is
// used. Shared by the Vulkan NGX layer, the Direct3D 12 NGX layer and the
// bridge, so one result type, one set of feature numbers and one parameter
// object serve them all.
//
// ABI notes (unverified on real hardware, only against this project's own
// stand-in libraries under wine):
// - Results are 32-bit values; 1 is success, anything else a failure.
// - The parameter object is a C++ object whose first word points at a table
//   of methods, each taking the object first (the x64 Windows ABI makes that
//   a plain C table). Which slots the real table has, and in which order, is
//   not known here: `ngx_parameter_slots` lists the seven methods the
//   renderers use, in the order this project chose. Check it against the
//   real runtime before relying on it on a card.
// - The progress callback of EvaluateFeature is never given (always none),
//   so its exact signature does not matter to the callers.
// The Direct3D 12 types only pass through as pointers: forward declarations
// suffice, and d3d12.h may be included beside this header.
#pragma once

#include <cstddef>
#include <cstdint>

struct ID3D12Device;
struct ID3D12GraphicsCommandList;
struct ID3D12Resource;

// ---- results, features, version ---------------------------------------------------

using ngx_result = uint32_t;
constexpr ngx_result NGX_OK = 1;
// The project's own failure code for a call with no NGX library behind it
// (the built-in Vulkan runtime here, the bridge before a successful load).
constexpr ngx_result NGX_FAIL_NO_RUNTIME = 0xBAD00001u;

constexpr int NGX_FEATURE_DLSS = 1;    // super sampling
constexpr int NGX_FEATURE_RR = 13;     // ray reconstruction
constexpr int NGX_FEATURE_DLSS5 = 18;  // neural rendering (through the bridge)
constexpr int NGX_VERSION = 0x15;      // the NGX interface version handed to Init

// ---- what the layers hand NGX ----------------------------------------------------------

constexpr int32_t NGX_LOG_OFF = 0;
constexpr int32_t NGX_LOG_VERBOSE = 2;
// DLSS and ray reconstruction creation flags: HDR, low-resolution motion
// vectors and auto exposure.
constexpr int32_t NGX_DLSS_CREATE_FLAGS = 67;

// The common-feature information handed to the core's Init. NGX keeps the
// pointer to the path list and reads it after Init returns: callers keep
// both in static storage (ngx_keep_search_paths, ngx_common.h).
struct ngx_feature_info {
    const wchar_t* const* paths;
    uint32_t path_count;
    uint8_t internal[64];          // zeroed
    void* log_callback;            // none
    int32_t log_level;             // NGX_LOG_OFF or NGX_LOG_VERBOSE
    uint8_t disable_other_sinks;   // 0: NGX's other logging sinks stay on
};

// The six render-preset hints of DLSS and of ray reconstruction, in the
// order DLAA, quality, balanced, performance, ultra performance, ultra quality.
constexpr int NGX_PRESET_HINTS = 6;
inline constexpr const char* NGX_DLSS_PRESET_HINTS[NGX_PRESET_HINTS] = {
    "DLSS.Hint.Render.Preset.DLAA",        "DLSS.Hint.Render.Preset.Quality",
    "DLSS.Hint.Render.Preset.Balanced",    "DLSS.Hint.Render.Preset.Performance",
    "DLSS.Hint.Render.Preset.UltraPerformance", "DLSS.Hint.Render.Preset.UltraQuality"};
inline constexpr const char* NGX_RR_PRESET_HINTS[NGX_PRESET_HINTS] = {
    "RayReconstruction.Hint.Render.Preset.DLAA",        "RayReconstruction.Hint.Render.Preset.Quality",
    "RayReconstruction.Hint.Render.Preset.Balanced",    "RayReconstruction.Hint.Render.Preset.Performance",
    "RayReconstruction.Hint.Render.Preset.UltraPerformance", "RayReconstruction.Hint.Render.Preset.UltraQuality"};

// ---- file names and the fixed path buffers -----------------------------------------

constexpr size_t NGX_PATH_CHARS = 260;  // wide characters, the final NUL included
inline constexpr const wchar_t* NGX_DRIVER_LIBRARY = L"_nvngx.dll";       // in the registry's NGXCore folder
inline constexpr const wchar_t* NGX_MODEL_LIBRARY = L"nvngx_dlssnr.dll";  // in the DLSS library folder
inline constexpr const wchar_t* NRB_BRIDGE_LIBRARY = L"qz_nvngx.dll";     // beside the host program

// ---- feature handles and the parameter object ---------------------------------------

struct NVSDK_NGX_Handle;  // made by CreateFeature; only its address is used
struct NVSDK_NGX_Parameter;

// The parameter object's methods by role (slot order unverified, see above).
struct ngx_parameter_slots {
    void (*set_ptr)(NVSDK_NGX_Parameter* p, const char* name, void* value);
    void (*set_d3d12_resource)(NVSDK_NGX_Parameter* p, const char* name, ID3D12Resource* value);
    void (*set_i)(NVSDK_NGX_Parameter* p, const char* name, int32_t value);
    void (*set_ui)(NVSDK_NGX_Parameter* p, const char* name, uint32_t value);
    void (*set_f)(NVSDK_NGX_Parameter* p, const char* name, float value);
    ngx_result (*get_i)(NVSDK_NGX_Parameter* p, const char* name, int32_t* value);
    void (*reset)(NVSDK_NGX_Parameter* p);
};

// Allocated and destroyed by the NGX core; callers never make one.
struct NVSDK_NGX_Parameter {
    const ngx_parameter_slots* slots;
};

// ---- the model library's entry points (what the bridge calls) ----------------------

// Never given; declared so the evaluate entry point has its full shape.
using ngx_progress_fn = void (*)(float progress, bool* stop);

// "NVSDK_NGX_D3D12_Init_Ext" of the model library: the bridge hands it the
// parameter object where the driver's core takes its common-feature record.
using ngx_model_init_fn = ngx_result (*)(uint64_t app_id, const wchar_t* data_dir, ID3D12Device* device, int version,
                                         NVSDK_NGX_Parameter* params);
// "NVSDK_NGX_D3D12_CreateFeature"
using ngx_d3d12_create_fn = ngx_result (*)(ID3D12GraphicsCommandList* list, int feature, NVSDK_NGX_Parameter* params,
                                           NVSDK_NGX_Handle** handle);
// "NVSDK_NGX_D3D12_EvaluateFeature"
using ngx_d3d12_evaluate_fn = ngx_result (*)(ID3D12GraphicsCommandList* list, const NVSDK_NGX_Handle* handle,
                                             const NVSDK_NGX_Parameter* params, ngx_progress_fn progress);
// "NVSDK_NGX_D3D12_ReleaseFeature"
using ngx_d3d12_release_fn = ngx_result (*)(NVSDK_NGX_Handle* handle);
// "NVFP4_GetLastError" (optional): the model library's explanation of its
// last failure, or null.
using ngx_last_error_fn = const char* (*)();

// ---- the driver core's Direct3D 12 entry points ---------------------------------------

// "NVSDK_NGX_D3D12_Init_Ext" of the driver's core (argument order as the
// renderer calls it; unverified on real hardware like the slot order).
using ngx_core_d3d12_init_fn = ngx_result (*)(uint64_t app_id, const wchar_t* data_dir, ID3D12Device* device,
                                              int version, const ngx_feature_info* info);
// "NVSDK_NGX_D3D12_Shutdown1"
using ngx_core_d3d12_shutdown_fn = ngx_result (*)(ID3D12Device* device);
// "NVSDK_NGX_D3D12_GetCapabilityParameters" and "NVSDK_NGX_D3D12_AllocateParameters"
using ngx_core_params_fn = ngx_result (*)(NVSDK_NGX_Parameter** params);
// "NVSDK_NGX_D3D12_DestroyParameters"
using ngx_core_destroy_fn = ngx_result (*)(NVSDK_NGX_Parameter* params);
// CreateFeature, EvaluateFeature and ReleaseFeature have the model
// library's shapes above (ngx_d3d12_create_fn, ...).

// ---- the bridge's exports, as its caller looks them up ----------------------------

using nrb_load_fn = int (*)(const wchar_t* path);
using nrb_init_fn = ngx_model_init_fn;
using nrb_create_fn = ngx_d3d12_create_fn;
using nrb_evaluate_fn = ngx_result (*)(ID3D12GraphicsCommandList* list, const NVSDK_NGX_Handle* handle,
                                       const NVSDK_NGX_Parameter* params);
using nrb_release_fn = ngx_d3d12_release_fn;
using nrb_error_fn = const char* (*)();
