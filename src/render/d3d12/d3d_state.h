// d3d_state: the Direct3D 12 back-end's state block `R` and what its files
// share (Windows builds only). R is one block made at load and never freed;
// render_init fills it, and render_shutdown (and a failed start) release
// every object in it and put it back to its zero state by assignment: the
// COM pointers live in `com` holders that release on reset, so the block is
// never cleared byte-wise.
//
// g_d3d_live counts the COM objects the back-end holds (R and the effect
// routines' blocks): 0 whenever the renderer is stopped. Tests read it.
#pragma once

#include <windows.h>

#include <d3d12.h>
#include <dxgi1_6.h>
#include <dxguids.h>

#include <cstdint>

#include "d3d_logic.h"
#include "lights.h"
#include "render_common.h"

extern int g_d3d_live;

// One COM pointer owned by the back-end: released (and uncounted) by reset,
// by assignment and at destruction.
template <class T>
struct com {
    T* p = nullptr;
    com() = default;
    com(const com&) = delete;
    com& operator=(const com&) = delete;
    com(com&& o) noexcept : p(o.p) { o.p = nullptr; }
    com& operator=(com&& o) noexcept {
        if (this != &o) {
            reset();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    ~com() { reset(); }
    void reset() {
        if (p) {
            p->Release();
            p = nullptr;
            g_d3d_live--;
        }
    }
    // The out-parameter of a creation; keep() counts what it made.
    T** put() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Counts an object a creation call put into c; true when it was made.
template <class T>
bool keep(com<T>& c, HRESULT hr) {
    if (FAILED(hr)) {
        if (c.p) {  // a failing call that still wrote a pointer
            c.p->Release();
            c.p = nullptr;
        }
        return false;
    }
    if (c.p) g_d3d_live++;
    return c.p != nullptr;
}

// Takes an object made elsewhere (a root signature from serialize).
template <class T>
bool adopt(com<T>& c, T* made) {
    c.reset();
    c.p = made;
    if (made) g_d3d_live++;
    return made != nullptr;
}

// The minimum feature level render_init asks of an adapter (12_0; tests on
// a software Vulkan underneath may lower it).
extern D3D_FEATURE_LEVEL g_d3d_min_level;

enum d3d_rtv_slot : int {
    RTV_SCENE = 0,
    RTV_MOTION = 1,
    RTV_DIFFUSE = 2,
    RTV_SPECULAR = 3,
    RTV_NORMALS = 4,
    RTV_PRESENT = 5,
    RTV_BACK0 = 6,  // and 7
    RTV_SLOTS = 8,
};

enum d3d_level_tex : int { TEX_ATLAS, TEX_RELIEF, TEX_GRID, TEX_SPRITE_RELIEF, TEX_OCCLUSION, TEX_COUNT };

struct d3d_state {
    uint8_t started = 0;
    render_config cfg{};
    char status[D3D_STATUS_CHARS] = "not started";
    char dlss_text[D3D_DLSS_TEXT_CHARS] = "DLSS unavailable";
    char gpu[D3D_GPU_NAME_BYTES] = "?";

    com<IDXGIFactory4> factory;
    com<ID3D12Device> device;
    com<ID3D12Device5> device5;
    com<ID3D12CommandQueue> queue;
    com<ID3D12CommandAllocator> alloc;
    com<ID3D12GraphicsCommandList> list;
    com<ID3D12GraphicsCommandList4> list4;
    com<ID3D12Fence> fence;
    HANDLE event = nullptr;
    uint64_t fence_value = 0;

    com<IDXGISwapChain3> swapchain;
    com<ID3D12Resource> back[2];

    com<ID3D12DescriptorHeap> rtv_heap, dsv_heap, srv_heap;
    UINT rtv_inc = 0, srv_inc = 0;

    com<ID3D12RootSignature> gfx_root, cs_root;
    com<ID3D12PipelineState> pso_scene, pso_present, pso_present_hdr, pso_probes, pso_scene_rth;
    com<ID3D12PipelineState> pso_scene_plain;  // the plain scene, held while the ray-traced one replaces it

    // Frame-sized targets and buffers.
    com<ID3D12Resource> scene, motion, diffuse, specular, normals, depth, upscaled, neural, present;
    com<ID3D12Resource> readback, consts, lights, tile_lights, sprites, ui, ui_up, probes[2];
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT present_fp{};
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT ui_fp{};
    uint64_t readback_bytes = 0;
    uint8_t* consts_map = nullptr;
    GLight* lights_map = nullptr;
    uint8_t* sprites_map = nullptr;
    uint8_t* ui_map = nullptr;

    uint8_t history_valid = 0, rt_usable = 0, rt_off = 0;
    int ui_w = 0, ui_h = 0, ui_scale = 1;
    uint8_t dlss_made = 0, d5_made = 0, dlss_on = 0, d5_on = 0;
    int dlss_quality = 0, render_w = 0, render_h = 0;
    uint32_t frame = 0;
    int d5_frames = 0, d5_fails = 0;
    uint8_t rr_wanted = 0, rr_active = 0;
    int rr_frames = 0, rr_fails = 0;

    // The level (render_upload) and the per-frame inputs.
    com<ID3D12Resource> vb, ib, tex[TEX_COUNT], hires;
    int nverts = 0, nindices = 0;
    int hires_scale = 0, hires_maps = 0, hires_colour = 0;
    com<ID3D12Resource> level_blas, level_tlas, sprite_blas, sprite_tlas, sprite_scratch, sprite_inst, sprite_pos;
    uint8_t* sprite_inst_map = nullptr;
    float* sprite_pos_map = nullptr;
    com<ID3D12Resource> atlas_up[2];
    d3d_atlas_rows atlas{0, -1, 0};
    uint8_t ui_new = 0;
    int sprite_count = 0;
    int light_count = 0;
    light_rec light_copy[MAX_LIGHTS]{};

    // The frame's temporal state.
    float prev_vp[16]{};

    // The present programs' root signature: b0 and a table of t0..t2 read
    // at a present set (4, 7 or 10), which stays inside the 16-slot heap.
    com<ID3D12RootSignature> present_root;
};

extern d3d_state& R;

// ---- shared by the back-end's files ------------------------------------------------

// Closes, executes and waits for the command list, then resets it. 0 when
// the list could not be closed or reset (the device was lost).
uint8_t submit_and_wait(void);
// Signals the fence and waits until the GPU has done everything queued.
void gpu_idle(void);
// A root signature on `dev` from a description (version 1), or null with a
// log line.
ID3D12RootSignature* serialize(ID3D12Device* dev, const D3D12_ROOT_SIGNATURE_DESC* desc);
// A root signature on `dev` from one of d3d_logic's layouts: its parameters
// and the ranges of its descriptor table (none: null, 0). Null with a log
// line when it cannot be made.
ID3D12RootSignature* root_from(ID3D12Device* dev, const d3d_root_param* params, int n, const d3d_srv_range* table,
                               int ranges, D3D12_ROOT_SIGNATURE_FLAGS flags);
// Buffers and textures in a heap of the given type.
// make_buffer_on takes the device (the effect routines are handed theirs),
// make_buffer uses the back-end's.
bool make_buffer_on(ID3D12Device* dev, com<ID3D12Resource>& out, D3D12_HEAP_TYPE heap, uint64_t bytes,
                    D3D12_RESOURCE_STATES state, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE);
bool make_buffer(com<ID3D12Resource>& out, D3D12_HEAP_TYPE heap, uint64_t bytes, D3D12_RESOURCE_STATES state,
                 D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE);
bool make_texture(com<ID3D12Resource>& out, int w, int h, DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags,
                  D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear);
void transition(ID3D12Resource* res, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to);
void uav_barrier(ID3D12Resource* res);
D3D12_CPU_DESCRIPTOR_HANDLE rtv_handle(int slot);
D3D12_CPU_DESCRIPTOR_HANDLE dsv_handle(void);
D3D12_CPU_DESCRIPTOR_HANDLE srv_cpu(int slot);
D3D12_GPU_DESCRIPTOR_HANDLE srv_gpu(int slot);
// A shader-resource view of a 2D texture at a heap slot.
void texture_view(ID3D12Resource* res, DXGI_FORMAT format, int slot);

// d3d_startup: the effect table and whether its routines started; the
// swap chain's buffers and their render-target views (slots 6 and 7).
extern const fx_passes* g_fxp;
extern uint8_t g_rp_ok, g_rd_ok;
bool back_buffer_views();

// d3d_level: release of the level's objects (render_upload); the
// high-resolution texture from render_set_hires's arguments (render_init
// installs the white stand-in with it before the renderer counts as started).
void level_release(void);
uint8_t hires_apply(const uint8_t* pixels, int size, int scale, int maps, int with_colour);
// The input elements of a vertex layout (at most D3D_SCENE_INPUT_COUNT).
void input_elements(D3D12_INPUT_ELEMENT_DESC* out, const d3d_input* in, int n);
// d3d_effects: release of the effect routines' objects (shutdown).
void fx_release(void);

// d3d_accel: the ray-tracing structures and the probe pass.
// accel_level_record records the level's structures on the upload's list
// after its copies (and makes the cards', and clears the probe buffers);
// what the list needs only until the submission goes to `temps`. True when
// done or not wanted (ray tracing unusable, no triangle); false with its
// log line when the level's structures could not be made.
constexpr int ACCEL_TEMPS = 3;
bool accel_level_record(com<ID3D12Resource> (&temps)[ACCEL_TEMPS]);
// Releases the level's and the cards' structures (the cards' position
// buffer outlives levels; render_shutdown releases it with R).
void accel_level_release(void);
// What this frame's ray-tracing step does.
d3d_rt_frame accel_plan(void);
// The frame's ray-tracing work: the cards' structures and the probe pass
// (compute root signature bound). Returns the top level the shadow rays use
// (0 when the plan runs no ray tracing).
D3D12_GPU_VIRTUAL_ADDRESS accel_frame(const render_view* cam, const d3d_rt_frame& plan, D3D12_GPU_VIRTUAL_ADDRESS cb);
