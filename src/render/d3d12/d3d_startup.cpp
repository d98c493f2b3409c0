// d3d_startup: render_init and render_shutdown of the Direct3D 12 back-end,
// the objects they make (device, queue, heaps, frame-sized targets and
// buffers, swap chain, root signatures, pipelines, the ray-tracing pieces,
// the effect routines' start), the status texts and the small getters and
// setters of the back-end.
//
// A failed step logs its one "render: " line and releases everything made
// so far (teardown), so a failed start leaves the renderer stopped with no
// object held; render_shutdown does the same after waiting for the GPU, so
// a restart makes a new swap chain for the same window.
#include "d3d_state.h"

#include <cstdio>
#include <cstring>

#include "base.h"
#include "d3d_ngx.h"
#include "d3d_shaders.h"
#include "hdr_display.h"
#include "ngx_d3d.h"

int g_d3d_live = 0;
// pick_device passes this level to D3D12CreateDevice, so any adapter that cannot reach it is
// skipped.
D3D_FEATURE_LEVEL g_d3d_min_level = D3D_FEATURE_LEVEL_12_0;
// R is one heap object used by reference. teardown resets it by assigning a fresh d3d_state, not
// by replacing the object.
d3d_state& R = *new d3d_state();

// Set by render_fx_attach and read in render_init's step 12; while it is null, no particles or
// decals are started.
const fx_passes* g_fxp = nullptr;
// Results of the particle and decal start-ups in render_init; teardown sets both back to 0.
uint8_t g_rp_ok = 0, g_rd_ok = 0;
// A count of DLSS creations, carried through d3d_quality_change. teardown does not reset it.
int g_dlss_made = 0;

// Effects attached after render_init are not started until the next render_init.
void render_fx_attach(const fx_passes* passes) { g_fxp = passes; }

// ---- small helpers shared by the back-end's files -------------------------------------

void gpu_idle(void) {
    // Returns without waiting when the queue, fence or event is missing, as in a start that failed
    // part-way.
    if (!R.queue || !R.fence || !R.event) return;
    // Each call signals a new, higher value, so the wait is always for work submitted before this
    // call.
    const uint64_t v = ++R.fence_value;
    if (FAILED(R.queue->Signal(R.fence.p, v))) return;
    // Blocks only when the GPU has not yet reached v. If SetEventOnCompletion fails, the wait is
    // skipped.
    if (R.fence->GetCompletedValue() < v && SUCCEEDED(R.fence->SetEventOnCompletion(v, R.event)))
        WaitForSingleObject(R.event, INFINITE);
}

// The list must be open for recording on entry. The allocator may only be reset once the GPU has
// finished with its commands, which is why gpu_idle comes first. The list is left open again, so
// recording can go on after a 1.
uint8_t submit_and_wait(void) {
    if (FAILED(R.list->Close())) return 0;
    ID3D12CommandList* lists[] = {R.list.p};
    R.queue->ExecuteCommandLists(1, lists);
    gpu_idle();
    // A 0 here leaves the list closed or the allocator not reset.
    if (FAILED(R.alloc->Reset()) || FAILED(R.list->Reset(R.alloc.p, nullptr))) return 0;
    return 1;
}

// Returns a new root signature for the caller to hold, or null after logging one line with the
// serializer's message.
ID3D12RootSignature* serialize(ID3D12Device* dev, const D3D12_ROOT_SIGNATURE_DESC* desc) {
    ID3DBlob* blob = nullptr;
    ID3DBlob* err = nullptr;
    HRESULT hr = D3D12SerializeRootSignature(desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &err);
    if (FAILED(hr) || !blob) {
        char text[256] = "?";
        if (err && err->GetBufferPointer() && err->GetBufferSize() > 0) {
            // The message is cut to fit the 256-byte buffer with its terminator. A 300-byte
            // message keeps 255 bytes.
            size_t n = err->GetBufferSize() < sizeof text - 1 ? err->GetBufferSize() : sizeof text - 1;
            memcpy(text, err->GetBufferPointer(), n);
            text[n] = 0;
            while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == 0)) text[--n] = 0;
        }
        logf_("render: root signature: %s\n", text);
        if (err) err->Release();
        if (blob) blob->Release();
        return nullptr;
    }
    if (err) err->Release();
    ID3D12RootSignature* rs = nullptr;
    // A null device gives a null result, the same as a failed creation.
    if (!dev || FAILED(dev->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                IID_PPV_ARGS(&rs))))
        rs = nullptr;
    blob->Release();
    return rs;
}

static D3D12_HEAP_PROPERTIES heap_props(D3D12_HEAP_TYPE type) {
    D3D12_HEAP_PROPERTIES hp{};
    hp.Type = type;
    // Node mask 1 means the first, and here only, GPU node.
    hp.CreationNodeMask = 1;
    hp.VisibleNodeMask = 1;
    return hp;
}

bool make_buffer(com<ID3D12Resource>& out, D3D12_HEAP_TYPE heap, uint64_t bytes, D3D12_RESOURCE_STATES state,
                 D3D12_RESOURCE_FLAGS flags) {
    return make_buffer_on(R.device.p, out, heap, bytes, state, flags);
}

// Makes a one-dimensional row-major buffer of the given size in one committed resource; keep
// stores it in out and reports success.
bool make_buffer_on(ID3D12Device* dev, com<ID3D12Resource>& out, D3D12_HEAP_TYPE heap, uint64_t bytes,
                    D3D12_RESOURCE_STATES state, D3D12_RESOURCE_FLAGS flags) {
    if (!dev) return false;
    D3D12_HEAP_PROPERTIES hp = heap_props(heap);
    D3D12_RESOURCE_DESC d{};
    d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    d.Width = bytes;
    d.Height = 1;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.SampleDesc.Count = 1;
    d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    d.Flags = flags;
    return keep(out, dev->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, state, nullptr,
                                                   IID_PPV_ARGS(out.put())));
}

bool make_texture(com<ID3D12Resource>& out, int w, int h, DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags,
                  D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear) {
    D3D12_HEAP_PROPERTIES hp = heap_props(D3D12_HEAP_TYPE_DEFAULT);
    D3D12_RESOURCE_DESC d{};
    d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    // Every texture has one mip level, no multisampling and a default-heap placement.
    d.Width = (UINT64)w;
    d.Height = (UINT)h;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.Format = format;
    d.SampleDesc.Count = 1;
    d.Flags = flags;
    return keep(out, R.device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, state, clear,
                                                        IID_PPV_ARGS(out.put())));
}

void transition(ID3D12Resource* res, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
    // A null resource or an unchanged state records no barrier.
    if (!res || from == to) return;
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition.pResource = res;
    b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    b.Transition.StateBefore = from;
    b.Transition.StateAfter = to;
    R.list->ResourceBarrier(1, &b);
}

// Makes later work on res wait for earlier unordered-access writes to it.
void uav_barrier(ID3D12Resource* res) {
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    b.UAV.pResource = res;
    R.list->ResourceBarrier(1, &b);
}

D3D12_CPU_DESCRIPTOR_HANDLE rtv_handle(int slot) {
    D3D12_CPU_DESCRIPTOR_HANDLE h;
    R.rtv_heap->GetCPUDescriptorHandleForHeapStart(&h);
    // Slots step by the device's descriptor size. With an increment of 32, slot 2 is the heap
    // start plus 64. Slots 0 to 5 hold the targets of make_views, and RTV_BACK0 onwards hold the
    // back buffers.
    h.ptr += (SIZE_T)slot * R.rtv_inc;
    return h;
}

// The depth heap holds a single view, so its start is the only handle.
D3D12_CPU_DESCRIPTOR_HANDLE dsv_handle(void) {
    D3D12_CPU_DESCRIPTOR_HANDLE h;
    R.dsv_heap->GetCPUDescriptorHandleForHeapStart(&h);
    return h;
}

D3D12_CPU_DESCRIPTOR_HANDLE srv_cpu(int slot) {
    D3D12_CPU_DESCRIPTOR_HANDLE h;
    R.srv_heap->GetCPUDescriptorHandleForHeapStart(&h);
    h.ptr += (SIZE_T)slot * R.srv_inc;
    return h;
}

// Uses the same slot arithmetic as srv_cpu, so a slot written through srv_cpu is the descriptor
// shaders reach through this handle.
D3D12_GPU_DESCRIPTOR_HANDLE srv_gpu(int slot) {
    D3D12_GPU_DESCRIPTOR_HANDLE h;
    R.srv_heap->GetGPUDescriptorHandleForHeapStart(&h);
    h.ptr += (UINT64)slot * R.srv_inc;
    return h;
}

void input_elements(D3D12_INPUT_ELEMENT_DESC* out, const d3d_input* in, int n) {
    static const DXGI_FORMAT FORMAT[5] = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                          DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
    for (int i = 0; i < n; i++) {
        // One to four floats map to the matching 32-bit float format; 3 gives R32G32B32_FLOAT. Any
        // other count, 0 or 5 for example, gives UNKNOWN. Every element reads buffer slot 0 per
        // vertex.
        const DXGI_FORMAT f = in[i].floats >= 1 && in[i].floats <= 4 ? FORMAT[in[i].floats] : DXGI_FORMAT_UNKNOWN;
        out[i] = D3D12_INPUT_ELEMENT_DESC{in[i].semantic, (UINT)in[i].index, f, 0, (UINT)in[i].offset,
                                          D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
    }
}

// Writes a one-mip 2D shader resource view of res into the shader-visible heap at slot.
void texture_view(ID3D12Resource* res, DXGI_FORMAT format, int slot) {
    D3D12_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = format;
    v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    v.Texture2D.MipLevels = 1;
    R.device->CreateShaderResourceView(res, &v, srv_cpu(slot));
}

// ---- status texts --------------------------------------------------------------------

static d3d_dlss_flags dlss_flags() { return d3d_dlss_flags{R.dlss_made, R.dlss_on, R.d5_made, R.d5_on}; }

// The text is copied through "%s", so it is never read as a format string, and it is cut to fit
// R.dlss_text.
static void write_dlss_text() { snprintf(R.dlss_text, sizeof R.dlss_text, "%s", d3d_dlss_text(dlss_flags())); }

// Combines the adapter name, output size, ray-tracing state, DLSS flags, quality and render size
// into R.status.
static void write_status() {
    d3d_status_line(R.status, sizeof R.status, R.gpu, R.cfg.width, R.cfg.height,
                    d3d_rt_text(R.rt_usable, R.rt_off), dlss_flags(), R.dlss_quality, R.render_w, R.render_h);
}

// ---- start -----------------------------------------------------------------------------

// Releases every object of R and of the effect routines and zeroes R.
static void teardown() {
    d3d_ngx_stop();  // NGX first, while the device it was started on lives
    fx_release();
    // The event is a plain handle rather than a holder, so it is closed before R is reset.
    if (R.event) CloseHandle(R.event);
    R.event = nullptr;
    R = d3d_state{};  // every holder releases its object
    g_rp_ok = g_rd_ok = 0;
    // HDR is switched off along with the rest, so a restart begins with it off.
    g_hdr.on = 0;
    g_hdr.wanted_now = 0;
}

// Waits for the GPU before releasing anything, since recorded work may still use the objects. A
// null line logs nothing because the caller logged already. Returns 0, so callers can write return
// fail(...).
static uint8_t fail(const char* line) {
    if (line) logf_("%s", line);
    gpu_idle();
    teardown();
    return 0;
}

static bool pick_device() {
    com<IDXGIAdapter1> adapter;
    // The loop ends when EnumAdapters1 fails, which happens once i passes the last adapter. The
    // first hardware adapter that makes a device wins.
    for (UINT i = 0; keep(adapter, R.factory->EnumAdapters1(i, adapter.put())); i++) {
        DXGI_ADAPTER_DESC1 desc{};
        if (FAILED(adapter->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) continue;
        if (!keep(R.device, D3D12CreateDevice(adapter.p, g_d3d_min_level, IID_PPV_ARGS(R.device.put())))) continue;
        static_assert(sizeof(WCHAR) == sizeof(uint16_t), "adapter names are UTF-16");
        // The adapter description is UTF-16 and is handed over as 16-bit units with its array
        // length.
        d3d_gpu_name(R.gpu, sizeof R.gpu, (const uint16_t*)desc.Description,
                     sizeof desc.Description / sizeof desc.Description[0]);
        return true;
    }
    return false;
}

static bool make_queue_and_heaps() {
    D3D12_COMMAND_QUEUE_DESC qd{};
    qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    // One direct queue, allocator and list serve every submission. The list is created open, ready
    // for recording.
    if (!keep(R.queue, R.device->CreateCommandQueue(&qd, IID_PPV_ARGS(R.queue.put())))) return false;
    if (!keep(R.alloc, R.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(R.alloc.put()))))
        return false;
    if (!keep(R.list, R.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, R.alloc.p, nullptr,
                                                   IID_PPV_ARGS(R.list.put()))))
        return false;
    if (!keep(R.fence, R.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(R.fence.put())))) return false;
    // Auto-reset event, so each successful wait rearms it for the next gpu_idle.
    R.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!R.event) return false;
    struct {
        com<ID3D12DescriptorHeap>* heap;
        D3D12_DESCRIPTOR_HEAP_TYPE type;
        UINT n;
        D3D12_DESCRIPTOR_HEAP_FLAGS flags;
    } heaps[] = {{&R.rtv_heap, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, RTV_SLOTS, D3D12_DESCRIPTOR_HEAP_FLAG_NONE},
                 {&R.dsv_heap, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE},
                 {&R.srv_heap, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, D3D_HEAP_SLOTS,
                  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE}};
    for (auto& h : heaps) {
        D3D12_DESCRIPTOR_HEAP_DESC hd{};
        hd.Type = h.type;
        hd.NumDescriptors = h.n;
        hd.Flags = h.flags;
        if (!keep(*h.heap, R.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(h.heap->put())))) return false;
    }
    // These increments drive rtv_handle, srv_cpu and srv_gpu.
    R.rtv_inc = R.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    R.srv_inc = R.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    return true;
}

static D3D12_CLEAR_VALUE colour_clear(DXGI_FORMAT f, float r, float g, float b, float a) {
    D3D12_CLEAR_VALUE c{};
    c.Format = f;
    c.Color[0] = r;
    c.Color[1] = g;
    c.Color[2] = b;
    c.Color[3] = a;
    return c;
}

// 5. The frame-sized targets and the buffers; null: all made, else the line.
static const char* make_targets() {
    // Every target has the output size W x H; the render size only narrows what is drawn into
    // them.
    const int W = R.cfg.width, H = R.cfg.height;
    const auto RT = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    const auto PSR = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    const auto UA = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    D3D12_CLEAR_VALUE c_scene = colour_clear(DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 1);
    D3D12_CLEAR_VALUE c_motion = colour_clear(DXGI_FORMAT_R16G16_FLOAT, 0, 0, 0, 0);
    D3D12_CLEAR_VALUE c_rgba8 = colour_clear(DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, 0, 0);
    D3D12_CLEAR_VALUE c_normals = colour_clear(DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 0);
    D3D12_CLEAR_VALUE c_present = colour_clear(DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, 0, 1);
    D3D12_CLEAR_VALUE c_depth{};
    c_depth.Format = DXGI_FORMAT_D32_FLOAT;
    c_depth.DepthStencil.Depth = 1.0f;
    // The chain stops at the first failure. Most targets start as pixel-shader resources and
    // present starts as a copy source. The clear values match what the passes clear to, with depth
    // cleared to 1.0.
    bool ok = make_texture(R.scene, W, H, DXGI_FORMAT_R16G16B16A16_FLOAT, RT, PSR, &c_scene) &&
              make_texture(R.motion, W, H, DXGI_FORMAT_R16G16_FLOAT, RT, PSR, &c_motion) &&
              make_texture(R.diffuse, W, H, DXGI_FORMAT_R8G8B8A8_UNORM, RT, PSR, &c_rgba8) &&
              make_texture(R.specular, W, H, DXGI_FORMAT_R8G8B8A8_UNORM, RT, PSR, &c_rgba8) &&
              make_texture(R.normals, W, H, DXGI_FORMAT_R16G16B16A16_FLOAT, RT, PSR, &c_normals) &&
              make_texture(R.depth, W, H, DXGI_FORMAT_R32_TYPELESS, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL, PSR,
                           &c_depth) &&
              make_texture(R.upscaled, W, H, DXGI_FORMAT_R16G16B16A16_FLOAT, UA, PSR, nullptr) &&
              make_texture(R.neural, W, H, DXGI_FORMAT_R16G16B16A16_FLOAT, UA, PSR, nullptr) &&
              make_texture(R.present, W, H, DXGI_FORMAT_R8G8B8A8_UNORM, RT, D3D12_RESOURCE_STATE_COPY_SOURCE,
                           &c_present) &&
              make_buffer(R.consts, D3D12_HEAP_TYPE_UPLOAD, D3D_CONST_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ) &&
              make_buffer(R.lights, D3D12_HEAP_TYPE_UPLOAD, D3D_LIGHT_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ) &&
              make_buffer(R.tile_lights, D3D12_HEAP_TYPE_UPLOAD, D3D_TILE_LIGHT_BYTES,
                          D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!ok) return "render: out of GPU memory\n";

    // The interface texture and its upload buffer at the interface size.
    R.ui_scale = render_ui_scale_for(R.cfg.ui_scale, H);
    // The interface size is the output size divided by the scale, with each side at least 1. At
    // 1920 x 1080 with scale 2 it is 960 x 540. A failure of this texture or its upload buffer
    // does not stop the start.
    R.ui_w = W / R.ui_scale;
    R.ui_h = H / R.ui_scale;
    if (R.ui_w < 1) R.ui_w = 1;
    if (R.ui_h < 1) R.ui_h = 1;
    if (make_texture(R.ui, R.ui_w, R.ui_h, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE, PSR, nullptr)) {
        D3D12_RESOURCE_DESC ud;
    R.ui->GetDesc(&ud);
        UINT64 total = 0;
        // The footprint records the padded row pitch for later uploads, and total gives the upload
        // buffer's size.
        R.device->GetCopyableFootprints(&ud, 0, 1, 0, &R.ui_fp, nullptr, nullptr, &total);
        make_buffer(R.ui_up, D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_STATE_GENERIC_READ);
    }

    // An empty read range tells D3D12 the CPU reads nothing back. consts, lights and sprites stay
    // mapped until teardown.
    D3D12_RANGE none{0, 0};
    void* p = nullptr;
    if (FAILED(R.consts->Map(0, &none, &p)) || !p) return "render: out of GPU memory\n";
    R.consts_map = (uint8_t*)p;
    // The constants and lights start zeroed.
    memset(R.consts_map, 0, D3D_CONST_BYTES);
    p = nullptr;
    if (FAILED(R.lights->Map(0, &none, &p)) || !p) return "render: out of GPU memory\n";
    R.lights_map = (GLight*)p;
    memset((void*)R.lights_map, 0, D3D_LIGHT_BYTES);
    if (!make_buffer(R.sprites, D3D12_HEAP_TYPE_UPLOAD, D3D_SPRITE_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ))
        return "render: out of GPU memory (sprites)\n";
    p = nullptr;
    if (FAILED(R.sprites->Map(0, &none, &p)) || !p) return "render: out of GPU memory (sprites)\n";
    R.sprites_map = (uint8_t*)p;
    p = nullptr;
    if (FAILED(R.tile_lights->Map(0, &none, &p)) || !p) return "render: out of GPU memory\n";
    // Every byte of the tile lights is set to 0xFF once, then the buffer is unmapped with its
    // whole range marked written.
    memset(p, 0xFF, D3D_TILE_LIGHT_BYTES);
    D3D12_RANGE all{0, D3D_TILE_LIGHT_BYTES};
    R.tile_lights->Unmap(0, &all);

    // The read-back buffer from the present target's footprint.
    D3D12_RESOURCE_DESC pd;
    R.present->GetDesc(&pd);
    UINT64 total = 0;
    // The read-back buffer takes the present target's padded footprint, so a whole present image
    // fits in one copy.
    R.device->GetCopyableFootprints(&pd, 0, 1, 0, &R.present_fp, nullptr, nullptr, &total);
    if (!make_buffer(R.readback, D3D12_HEAP_TYPE_READBACK, total, D3D12_RESOURCE_STATE_COPY_DEST))
        return "render: out of GPU memory\n";
    R.readback_bytes = total;
    return nullptr;
}

// 6. Views: render targets, depth, the three present sets.
static void make_views() {
    // RTV slots 0 to 5 follow this order; SCENE_TARGETS lists the first five formats in the same
    // order.
    ID3D12Resource* rts[] = {R.scene.p, R.motion.p, R.diffuse.p, R.specular.p, R.normals.p, R.present.p};
    for (int i = 0; i < 6; i++) R.device->CreateRenderTargetView(rts[i], nullptr, rtv_handle(i));
    D3D12_DEPTH_STENCIL_VIEW_DESC dv{};
    dv.Format = DXGI_FORMAT_D32_FLOAT;
    dv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    R.device->CreateDepthStencilView(R.depth.p, &dv, dsv_handle());
    struct {
        ID3D12Resource* picture;
        int slot;
    } sets[] = {{R.scene.p, D3D_SLOT_SET_SCENE}, {R.upscaled.p, D3D_SLOT_SET_UPSCALED}, {R.neural.p, D3D_SLOT_SET_NEURAL}};
    // Each present set is three adjacent views starting at its slot: the picture, the depth and
    // the interface texture. The present root's table can then address any set by its first slot.
    for (auto& s : sets) {
        texture_view(s.picture, DXGI_FORMAT_R16G16B16A16_FLOAT, s.slot);
        texture_view(R.depth.p, DXGI_FORMAT_R32_FLOAT, s.slot + 1);
        texture_view(R.ui.p, DXGI_FORMAT_R8G8B8A8_UNORM, s.slot + 2);
    }
}

bool back_buffer_views() {
    // Two buffers, matching BufferCount in make_swapchain.
    for (UINT i = 0; i < 2; i++) {
        if (!keep(R.back[i], R.swapchain->GetBuffer(i, IID_PPV_ARGS(R.back[i].put())))) return false;
        R.device->CreateRenderTargetView(R.back[i].p, nullptr, rtv_handle(RTV_BACK0 + (int)i));
    }
    return true;
}

// 7. The swap chain for the window.
static bool make_swapchain() {
    DXGI_SWAP_CHAIN_DESC1 sd{};
    sd.Width = (UINT)R.cfg.width;
    sd.Height = (UINT)R.cfg.height;
    sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.SampleDesc.Count = 1;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 2;
    // Flip-discard with two buffers; STRETCH lets the buffers be scaled to the window.
    sd.Scaling = DXGI_SCALING_STRETCH;
    sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    com<IDXGISwapChain1> chain1;
    if (!keep(chain1, R.factory->CreateSwapChainForHwnd(R.queue.p, (HWND)R.cfg.window, &sd, nullptr, nullptr,
                                                         chain1.put())))
        return false;
    // DXGI's own Alt+Enter full-screen switch is turned off for this window; a failure here is
    // ignored.
    R.factory->MakeWindowAssociation((HWND)R.cfg.window, DXGI_MWA_NO_ALT_ENTER);
    // The swap chain is kept through the interface R.swapchain holds, queried from the one that
    // was created.
    if (!keep(R.swapchain, chain1->QueryInterface(IID_PPV_ARGS(R.swapchain.put())))) return false;
    return back_buffer_views();
}

// The descriptor ranges of a table.
static void table_ranges(D3D12_DESCRIPTOR_RANGE* out, const d3d_srv_range* r, int n) {
    // Every range is an SRV range, placed at the offset of its layout entry within the table.
    for (int i = 0; i < n; i++) {
        out[i] = D3D12_DESCRIPTOR_RANGE{};
        out[i].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
        out[i].NumDescriptors = (UINT)r[i].count;
        out[i].BaseShaderRegister = (UINT)r[i].reg;
        out[i].OffsetInDescriptorsFromTableStart = (UINT)r[i].offset;
    }
}

// 8. The root signatures (graphics, compute, and the present programs',
// whose own table keeps a present set's slot inside the heap), from the
// layouts d3d_logic holds.
ID3D12RootSignature* root_from(ID3D12Device* dev, const d3d_root_param* params, int n, const d3d_srv_range* table,
                               int ranges, D3D12_ROOT_SIGNATURE_FLAGS flags) {
    D3D12_DESCRIPTOR_RANGE r[D3D_SCENE_RANGES] = {};
    D3D12_ROOT_PARAMETER p[D3D_CS_PARAMS] = {};
    // The counts are checked against the fixed local arrays before anything is written to them.
    if (n < 0 || n > D3D_CS_PARAMS || ranges < 0 || ranges > D3D_SCENE_RANGES) {
        logf_("render: root signature: %d parameters and %d ranges do not fit\n", n, ranges);
        return nullptr;
    }
    table_ranges(r, table, ranges);
    static const D3D12_ROOT_PARAMETER_TYPE TYPE[] = {D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_ROOT_PARAMETER_TYPE_SRV,
                                                     D3D12_ROOT_PARAMETER_TYPE_UAV,
                                                     D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE};
    for (int i = 0; i < n; i++) {
        // kind indexes TYPE in the order CBV, SRV, UAV, table. Every table parameter shares the
        // same ranges array r.
        p[i].ParameterType = TYPE[params[i].kind];
        if (params[i].kind == D3D_ROOT_TABLE) {
            p[i].DescriptorTable.NumDescriptorRanges = (UINT)ranges;
            p[i].DescriptorTable.pDescriptorRanges = r;
        } else {
            p[i].Descriptor.ShaderRegister = (UINT)params[i].reg;
        }
    }
    D3D12_ROOT_SIGNATURE_DESC rd{};
    rd.NumParameters = (UINT)n;
    rd.pParameters = p;
    rd.Flags = flags;
    // r and p are locals, so serialize must finish with the description before this returns, which
    // it does.
    return serialize(dev, &rd);
}

static_assert(D3D_GFX_PARAMS <= D3D_CS_PARAMS && D3D_PRESENT_PARAMS <= D3D_CS_PARAMS &&
                  D3D_PRESENT_RANGES <= D3D_SCENE_RANGES,
              "root_from's arrays hold every layout");

static bool make_roots() {
    const auto IA = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    ID3D12Device* dev = R.device.p;
    // Graphics and present roots allow an input layout; compute has none. The && stops at the
    // first root that fails.
    return adopt(R.gfx_root, root_from(dev, D3D_GFX_ROOT, D3D_GFX_PARAMS, D3D_SCENE_TABLE, D3D_SCENE_RANGES, IA)) &&
           adopt(R.cs_root, root_from(dev, D3D_CS_ROOT, D3D_CS_PARAMS, D3D_SCENE_TABLE, D3D_SCENE_RANGES,
                                      D3D12_ROOT_SIGNATURE_FLAG_NONE)) &&
           adopt(R.present_root,
                 root_from(dev, D3D_PRESENT_ROOT, D3D_PRESENT_PARAMS, D3D_PRESENT_TABLE, D3D_PRESENT_RANGES, IA));
}

// A graphics pipeline of two programs into `n` targets, with or without
// depth; a scene pipeline (the card vertex layout, the graphics root
// signature) when `scene`, else a present pipeline (its own signature).
static bool make_pso(com<ID3D12PipelineState>& out, const char* vs, const char* ps, const DXGI_FORMAT* targets,
                     int n, bool depth, bool scene) {
    // A program missing from the build fails without a log line.
    const d3d_program* v = d3d_find_program(vs);
    const d3d_program* f = d3d_find_program(ps);
    if (!v || !f) return false;
    D3D12_INPUT_ELEMENT_DESC layout[D3D_SCENE_INPUT_COUNT];
    input_elements(layout, D3D_SCENE_INPUTS, D3D_SCENE_INPUT_COUNT);
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d{};
    d.pRootSignature = scene ? R.gfx_root.p : R.present_root.p;
    d.VS = {v->bytes, v->size};
    d.PS = {f->bytes, f->size};
    // Blending stays off and every target writes all channels.
    for (int i = 0; i < 8; i++) d.BlendState.RenderTarget[i].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    d.SampleMask = 0xFFFFFFFFu;
    d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    d.RasterizerState.DepthClipEnable = TRUE;
    // Depth uses LESS against the 1.0 clear, so the nearest surface stays. Present pipelines have
    // no depth.
    if (depth) {
        d.DepthStencilState.DepthEnable = TRUE;
        d.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
        d.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
        d.DSVFormat = DXGI_FORMAT_D32_FLOAT;
    }
    // Only scene pipelines read vertices; present pipelines get no input layout.
    if (scene) d.InputLayout = {layout, (UINT)D3D_SCENE_INPUT_COUNT};
    d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    d.NumRenderTargets = (UINT)n;
    for (int i = 0; i < n; i++) d.RTVFormats[i] = targets[i];
    d.SampleDesc.Count = 1;
    HRESULT hr = R.device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(out.put()));
    if (!keep(out, hr)) {
        logf_("render: pipeline state failed 0x%08lX\n", (unsigned long)hr);
        return false;
    }
    return true;
}

// Two targets give the scene and motion. Five add the diffuse, specular and normals guides that
// ray reconstruction reads.
static const DXGI_FORMAT SCENE_TARGETS[5] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16_FLOAT,
                                             DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,
                                             DXGI_FORMAT_R16G16B16A16_FLOAT};

// 11. Ray tracing: DXR 1.1, the interfaces, its pipelines and the probe
// buffers; any piece missing leaves it unusable.
static void ray_tracing_check() {
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 o5{};
    if (FAILED(R.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &o5, sizeof o5)) ||
        o5.RaytracingTier < D3D12_RAYTRACING_TIER_1_1) {
        logf_("render: this GPU has no DXR 1.1: shadows are traced through the tile grid instead\n");
        return;
    }
    // Both the newer device and the newer list interfaces are needed; without either, ray tracing
    // stays unusable.
    if (!keep(R.device5, R.device->QueryInterface(IID_PPV_ARGS(R.device5.put()))) ||
        !keep(R.list4, R.list->QueryInterface(IID_PPV_ARGS(R.list4.put()))))
        return;
    const d3d_program* cs = d3d_find_program("PROBES_CS");
    if (cs) {
        D3D12_COMPUTE_PIPELINE_STATE_DESC cd{};
        cd.pRootSignature = R.cs_root.p;
        cd.CS = {cs->bytes, cs->size};
        keep(R.pso_probes, R.device->CreateComputePipelineState(&cd, IID_PPV_ARGS(R.pso_probes.put())));
    }
    // rt is held locally and becomes R.pso_scene only when every piece exists.
    com<ID3D12PipelineState> rt;
    make_pso(rt, "SCENE_VS", "SCENE_PS_RT", SCENE_TARGETS, 2, true, true);
    make_pso(R.pso_scene_rth, "SCENE_VS", "SCENE_PS_RTH", SCENE_TARGETS, 5, true, true);
    for (auto& pb : R.probes)
        make_buffer(pb, D3D12_HEAP_TYPE_DEFAULT, D3D_PROBE_BYTES, D3D12_RESOURCE_STATE_ALL_SHADER_RESOURCE,
                    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    // All pieces must exist. Pieces made before a failure stay held until teardown, but rt_usable
    // stays 0, which d3d_rr_step and the getters check.
    if (R.pso_probes && rt && R.pso_scene_rth && R.probes[0] && R.probes[1]) {
        // The plain scene pipeline is kept so it can still be used, and the ray-traced one takes
        // its place.
        R.pso_scene_plain = static_cast<com<ID3D12PipelineState>&&>(R.pso_scene);
        R.pso_scene = static_cast<com<ID3D12PipelineState>&&>(rt);
        R.rt_usable = 1;
    }
}

uint8_t render_init(const render_config* cfg) {
    // A restart shuts down first, so the swap chain for the same window can be made again.
    if (R.started) render_shutdown();
    // Runs even when nothing was started, so no leftovers from a failed earlier start remain.
    teardown();  // nothing held from before
    if (!cfg) return fail("render: no start-up record\n");
    // 1.
    R.cfg = *cfg;
    render_config_normalise(&R.cfg);
    // The size is checked after normalising, so limits apply to the values actually used.
    if (R.cfg.width < 1 || R.cfg.height < 1 || R.cfg.width > D3D_TEX_MAX_SIDE || R.cfg.height > D3D_TEX_MAX_SIDE) {
        logf_("render: output size %dx%d is outside 1..%d\n", R.cfg.width, R.cfg.height, D3D_TEX_MAX_SIDE);
        return fail(nullptr);
    }
    // 2-3.
    if (!keep(R.factory, CreateDXGIFactory1(IID_PPV_ARGS(R.factory.put())))) return fail("render: no DXGI\n");
    if (!pick_device()) return fail("render: no D3D12 GPU\n");
    // 4-6.
    if (!make_queue_and_heaps()) return fail("render: out of GPU memory\n");
    if (const char* line = make_targets()) return fail(line);
    make_views();
    // 7.
    if (R.cfg.window && !make_swapchain()) return fail("render: swap chain failed\n");
    // 8.
    if (!make_roots()) return fail("render: root signature failed\n");
    // 9. The programs come from the build.
    if (!D3D_DXIL_BUILT)
        return fail("render: the shader programs were not built (no DXIL compiler at build time): "
                    "Direct3D 12 cannot draw\n");
    // make_pso reads R.gfx_root and R.present_root, so it must run after make_roots. R.pso_scene
    // must exist before ray_tracing_check, which may move it.
    bool scene = make_pso(R.pso_scene, "SCENE_VS", "SCENE_PS", SCENE_TARGETS, 2, true, true);
    static const DXGI_FORMAT rgba8 = DXGI_FORMAT_R8G8B8A8_UNORM, rgba16 = DXGI_FORMAT_R16G16B16A16_FLOAT;
    bool present = make_pso(R.pso_present, "PRESENT_VS", "PRESENT_PS", &rgba8, 1, false, false);
    // The HDR present pipeline is optional; its failure does not stop the start.
    make_pso(R.pso_present_hdr, "PRESENT_VS", "PRESENT_PS", &rgba16, 1, false, false);
    if (!scene || !present) return fail(nullptr);
    // 10-11.
    R.rt_off = R.cfg.raytracing ? 0 : 1;
    ray_tracing_check();
    // 12.
    g_rp_ok = g_fxp && g_fxp->particles_init ? g_fxp->particles_init(R.device.p) : 0;
    g_rd_ok = g_fxp && g_fxp->decals_init ? g_fxp->decals_init(R.device.p) : 0;
    // 13.
    R.dlss_quality = R.cfg.dlss_quality;
    // The render size must be known before d3d_ngx_start, which makes DLSS at it.
    render_size_for_output(R.dlss_quality, R.cfg.width, R.cfg.height, &R.render_w, &R.render_h);
    // 14-15. The NGX data folder; NGX, DLSS and DLSS 5.
    if (R.cfg.log_dir && R.cfg.log_dir[0]) CreateDirectoryW(R.cfg.log_dir, nullptr);
    d3d_ngx_start();
    // 16.
    R.dlss_on = R.dlss_made ? R.cfg.dlss : 0;
    R.d5_on = R.cfg.dlss5 ? 1 : 0;
    R.rr_wanted = R.cfg.rt_high ? 1 : 0;
    // The 1 x 1 white high-resolution texture until one is given.
    if (!hires_apply(nullptr, 0, 0, 0, 0)) return fail("render: out of GPU memory\n");
    render_common_set_output(R.cfg.width, R.cfg.height);
    g_hdr.countdown = 0;
    // 17.
    write_dlss_text();
    write_status();
    R.started = 1;
    return 1;
}

void render_shutdown(void) {
    // Without a device nothing is in flight, so only the state is cleared.
    if (!R.device) {
        teardown();
        return;
    }
    gpu_idle();
    // The counters are logged before teardown zeroes them.
    if (R.rr_frames || R.rr_fails)
        logf_("Ray Reconstruction: %d frames, %d failed (shown with DLSS upscaling)\n", R.rr_frames, R.rr_fails);
    if (R.d5_made)
        logf_("DLSS 5: %d frames through the neural model, %d failed (shown with DLSS alone)\n", R.d5_frames,
              R.d5_fails);
    teardown();
}

// ---- getters and setters -------------------------------------------------------------

const char* render_status(void) { return R.status; }
const char* render_dlss_text(void) { return R.dlss_text; }

void render_sizes(int* rw, int* rh, int* ow, int* oh) {
    bool dlss = R.dlss_made && R.dlss_on;
    // When DLSS is off or was not made, the render size equals the output size. Any null pointer
    // is skipped.
    if (rw) *rw = dlss ? R.render_w : R.cfg.width;
    if (rh) *rh = dlss ? R.render_h : R.cfg.height;
    if (ow) *ow = R.cfg.width;
    if (oh) *oh = R.cfg.height;
}

uint8_t render_dlss_available(void) { return R.dlss_made; }
uint8_t render_dlss_on(void) { return R.dlss_on; }
int render_dlss_quality(void) { return R.dlss_quality; }

uint8_t render_set_dlss(uint8_t on) {
    // Cannot turn on without a made DLSS. Clearing history_valid makes the next frame start its
    // temporal data afresh.
    R.dlss_on = on && R.dlss_made ? 1 : 0;
    R.history_valid = 0;
    write_dlss_text();
    return R.dlss_on;
}

uint8_t render_set_dlss_quality(int q) {
    // The change works on a copy of the state; d3d_quality_change makes DLSS again through
    // d3d_dlss_remake.
    d3d_quality_state s{R.dlss_quality, R.render_w, R.render_h, R.dlss_made, R.dlss_on, g_dlss_made};
    const int old_q = R.dlss_quality;
    if (!s.made) return 0;
    // Waits first, since the remake releases features that recorded frames may still use.
    gpu_idle();
    bool fell_back = false;
    uint8_t ok = d3d_quality_change(&s, q, R.cfg.width, R.cfg.height, d3d_dlss_remake, nullptr, &fell_back);
    // A successful call that keeps the same quality leaves R untouched.
    if (ok && s.quality == old_q) return 1;
    // Otherwise the result is copied back even after a failure, so R matches what
    // d3d_quality_change left made.
    R.dlss_quality = s.quality;
    R.render_w = s.render_w;
    R.render_h = s.render_h;
    R.dlss_made = s.made;
    R.dlss_on = s.on;
    g_dlss_made = s.made_count;
    if (fell_back) {
        // The requested quality is clamped only to pick a name for the log; q = -1 names quality
        // 0.
        int nq = q < 0 ? 0 : q >= DLSS_QUALITIES ? DLSS_QUALITIES - 1 : q;
        logf_("render: DLSS %s could not be made: %s again\n", DLSS_QN[nq], DLSS_QN[old_q]);
    }
    R.history_valid = 0;
    // The remake released ray reconstruction, so it is marked inactive until d3d_rr_step makes it
    // again.
    R.rr_active = 0;
    write_dlss_text();
    logf_("render: DLSS mode %s: %dx%d -> %dx%d (made %d)\n", DLSS_QN[R.dlss_quality], R.render_w, R.render_h,
          R.cfg.width, R.cfg.height, g_dlss_made);
    return ok;
}

uint8_t render_dlss5_available(void) { return R.d5_made; }
// Reports on only when the wish is set and DLSS 5 was made at start.
uint8_t render_dlss5_on(void) { return R.d5_on && R.d5_made ? 1 : 0; }

uint8_t render_set_dlss5(uint8_t on) {
    // The wish is kept even when DLSS 5 was not made; the return reports the state that takes
    // effect.
    R.d5_on = on ? 1 : 0;
    R.history_valid = 0;
    write_dlss_text();
    return R.d5_on && R.d5_made ? 1 : 0;
}

void render_set_dlss5_style(int style) {
    // The style is stored in the configuration and also passed on to the NGX layer.
    R.cfg.dlss5_style = style;
    ngx_nr_set_style(style);
}

void render_set_dlss5_params(float intensity, float structure) {
    R.cfg.dlss5_intensity = intensity;
    R.cfg.dlss5_structure = structure;
    // Intensity and structure are stored either way but reach NGX only when DLSS 5 was made; the
    // tone comes from the configuration.
    if (R.d5_made) ngx_nr_set_params(intensity, structure, R.cfg.dlss5_tone);
}

uint8_t render_raytracing(void) { return R.rt_usable && !R.rt_off ? 1 : 0; }
uint8_t render_raytracing_available(void) { return R.rt_usable; }

void render_set_raytracing(uint8_t on) {
    // Only the switch changes. render_raytracing still requires rt_usable.
    R.rt_off = on ? 0 : 1;
    R.history_valid = 0;
}

void render_set_rt_high(uint8_t on) {
    R.rr_wanted = on ? 1 : 0;
    R.history_valid = 0;
}
uint8_t render_rt_high_wanted(void) { return R.rr_wanted; }
uint8_t render_rt_high_active(void) { return R.rr_active; }

uint8_t render_hdr_available(void) {
    // Without a swap chain, a window-less start, HDR is never available.
    if (!R.swapchain) return 0;
    return hdr_display(R.cfg.window, nullptr);
}

// This back-end draws no volumes; the description is ignored.
void render_volume(const vol_desc*) {}
uint8_t render_volume_available(void) { return 0; }
