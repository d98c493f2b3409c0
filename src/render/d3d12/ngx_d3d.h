// ngx_d3d: the Direct3D 12 renderer's link to NVIDIA's NGX runtime.
//
// ngx_d3d.cpp drives the driver's NGX core directly: it finds _nvngx.dll
// through the registry (ngx_core_win.h), checks its eight Direct3D 12 entry
// points, starts NGX and makes, evaluates and releases DLSS super sampling
// (feature 1) and ray reconstruction (feature 13). dlss5.cpp runs DLSS 5
// neural rendering (feature 18) through the engine's bridge qz_nvngx.dll
// beside the host program, with a parameter object of the driver's core.
//
// Every failure prints one "ngx: " line on standard output (not the log)
// and returns 0; the renderer goes on without the feature. Results of NGX
// are 32-bit values, 1 meaning success. Textures are Direct3D 12 resources
// the caller has put in the pixel-shader-resource state (inputs) and in
// unordered access (outputs); the command lists are the caller's, who
// submits them. Resources, devices and lists only pass through: nothing
// here reads them, so tests run the layer with stand-in pointers.
//
// State is kept once per process (the driver library and the bridge stay
// loaded once loaded; a ray reconstruction that failed to be made is not
// tried again). Windows builds only; one thread (the renderer's).
#pragma once

#include <cstdint>

#include "ngx_api.h"
#include "ngx_d3d_logic.h"

// ---- NGX, DLSS and ray reconstruction (ngx_d3d.cpp) ------------------------------------

// Loads the driver's core (first time), starts NGX on the device with the
// data folder (may be null) and the DLSS library folders NGX searches;
// 1 when started (then also when already started).
uint8_t ngx_start(ID3D12Device* device, const wchar_t* data_dir, const wchar_t* const* paths, int path_count);
// Started, DLSS offered by the driver and a parameter object for it.
uint8_t ngx_dlss_available();
// Makes DLSS for render size rw x rh to output size ow x oh at an NGX
// quality value (DLSS_NGX_Q). The caller submits the list afterwards.
uint8_t ngx_dlss_create(ID3D12GraphicsCommandList* list, uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh,
                        int32_t quality);
// Records DLSS into the list: the scene lies in the top-left rw x rh of the
// output-sized inputs. 0 without a feature or when NGX fails.
uint8_t ngx_dlss_evaluate(ID3D12GraphicsCommandList* list, ID3D12Resource* colour, ID3D12Resource* depth,
                          ID3D12Resource* motion, ID3D12Resource* output, float jitter_x, float jitter_y, uint32_t rw,
                          uint32_t rh, uint8_t reset);
void ngx_dlss_release();

uint8_t ngx_rr_ready();
// 1 at once when made; 0 when NGX is not started or a creation failed
// before in this process.
uint8_t ngx_rr_create(ID3D12GraphicsCommandList* list, uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh,
                      int32_t quality);
// Normals and roughness come packed in one texture. The matrices are 16
// floats each and must stay valid until the list has run.
uint8_t ngx_rr_evaluate(ID3D12GraphicsCommandList* list, ID3D12Resource* colour, ID3D12Resource* depth,
                        ID3D12Resource* motion, ID3D12Resource* diffuse_albedo, ID3D12Resource* specular_albedo,
                        ID3D12Resource* normals_roughness, ID3D12Resource* output, float jitter_x, float jitter_y,
                        uint32_t rw, uint32_t rh, const float world_to_view[16], const float view_to_clip[16],
                        uint8_t reset);
void ngx_rr_release();

// Releases DLSS 5, ray reconstruction and DLSS with their parameter objects,
// then shuts NGX down on the device. Nothing unless started. The driver
// library stays loaded.
void ngx_stop(ID3D12Device* device);

// For dlss5.cpp: NGX started; a parameter object of the driver's core (null
// when it gives none); its destruction.
uint8_t ngx_started();
NVSDK_NGX_Parameter* ngx_allocate_parameters();
void ngx_destroy_parameters(NVSDK_NGX_Parameter* params);

// ---- DLSS 5 neural rendering (dlss5.cpp) --------------------------------------------------

// Needs NGX started. Loads the bridge beside the host program (first time),
// the model library at model_path through it, and makes up to
// min(passes, NR_MAX_PASSES) model passes at the output size; 1 when at
// least the first was made. The caller submits the list afterwards.
uint8_t ngx_nr_start(ID3D12Device* device, ID3D12GraphicsCommandList* list, const wchar_t* model_path,
                     const wchar_t* data_dir, int out_w, int out_h, const nr_params* settings, int passes);
// Records model pass `pass` into the list: colour_in is the DLSS output,
// depth and motion at render size, colour_out the neural picture.
uint8_t ngx_nr_evaluate(ID3D12GraphicsCommandList* list, ID3D12Resource* colour_in, ID3D12Resource* depth,
                        ID3D12Resource* motion, ID3D12Resource* colour_out, int out_w, int out_h, int render_w,
                        int render_h, float motion_scale, uint8_t reset, int pass);
// Settings for the next evaluations.
void ngx_nr_set_params(float intensity, float structure, float tone);
void ngx_nr_set_style(int style);
int ngx_nr_style();
// The subrectangle in output pixels (width or height 0 or less: the whole picture).
void ngx_nr_subrect(int x, int y, int w, int h);
int ngx_nr_passes();
// The last failure's text ("" until one).
const char* ngx_nr_error();
// Releases the passes and the parameter object (the bridge stays loaded).
void ngx_nr_stop();
