// ngx_vk: see ngx_vk.h. DLSS and ray reconstruction through the runtime
// table: the driver's core on Windows (ngx_vk_win.cpp); elsewhere the
// built-in table (no SDK on this platform), which fails every call.
#include "ngx_vk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ngx_common.h"

// Passed as the application identifier to the runtime's init in ngxvk_start.
constexpr uint64_t NGX_APP_ID = 0x71A7C0DE51F7ull;  // the program's NGX application identifier

// ---- the built-in runtime: no NGX here ---------------------------------------------

static uint32_t none_exts(uint32_t* ni, const char*** i, uint32_t* nd, const char*** d) {
    *ni = 0;
    *i = nullptr;
    *nd = 0;
    *d = nullptr;
    // Reports success with empty lists, so ngxvk_extensions hands the renderer zero extensions
    // instead of printing a failure.
    return NGX_OK;
}
// Because init fails, ngxvk_start returns 0 before N.started is set. Every later DLSS or
// ray-reconstruction entry then stops at its own started or feature test, so with this table no
// feature is ever created.
static uint32_t none_init(uint64_t, const wchar_t*, VkInstance, VkPhysicalDevice, VkDevice, PFN_vkGetInstanceProcAddr,
                          PFN_vkGetDeviceProcAddr, const ngx_feature_info*, uint32_t) {
    return NGX_FAIL_NO_RUNTIME;
}
static uint32_t none_dev(VkDevice) { return NGX_FAIL_NO_RUNTIME; }
// Nulls the out pointer as well as failing, so a caller that tests the pointer, like the caps
// check in ngxvk_start, sees nothing.
static uint32_t none_pp(void** p) {
    *p = nullptr;
    return NGX_FAIL_NO_RUNTIME;
}
static uint32_t none_p(void*) { return NGX_FAIL_NO_RUNTIME; }
// The handle is nulled so N.feature or RR.feature stays null on failure.
static uint32_t none_create(VkDevice, VkCommandBuffer, int, void*, void** h) {
    *h = nullptr;
    return NGX_FAIL_NO_RUNTIME;
}
static uint32_t none_eval(VkCommandBuffer, void*, void*) { return NGX_FAIL_NO_RUNTIME; }
static void none_set_ptr(void*, const char*, void*) {}
static void none_set_i(void*, const char*, int32_t) {}
static void none_set_ui(void*, const char*, uint32_t) {}
static void none_set_f(void*, const char*, float) {}
// Leaves *value untouched, so ngxvk_start's avail stays 0 and DLSS is not offered.
static uint32_t none_get_i(void*, const char*, int32_t*) { return NGX_FAIL_NO_RUNTIME; }
static void none_reset(void*) {}

// Positional, in ngx_runtime's field order: none_dev fills shutdown, none_pp fills both
// capability_parameters and allocate_parameters, and none_p fills destroy_parameters and
// release_feature.
static const ngx_runtime NGX_NONE = {none_exts,    none_init,    none_dev,    none_pp,   none_pp,   none_p,
                                     none_create,  none_eval,    none_p,      none_set_ptr, none_set_i, none_set_ui,
                                     none_set_f,   none_get_i,   none_reset};

// ---- state ------------------------------------------------------------------------------

static const ngx_runtime* R = &NGX_NONE;
// Kept apart from R so that ngxvk_set_runtime(nullptr) can go back to the core after a test table
// was installed.
static const ngx_runtime* g_core = nullptr;  // the driver's core, once loaded (Windows)

// DLSS state shared by every entry point. The calls must come in order: load, extensions, start,
// dlss_create, evaluate, then release or stop.
static struct {
    // loaded is set by ngxvk_load and started by ngxvk_start; dlss_offered is the capability
    // answer read at start.
    uint8_t loaded, started, dlss_offered;
    VkDevice device;
    void* params;  // DLSS parameter object
    void* feature;
    // Static storage keeps this alive after init returns.
    ngx_feature_info info;
    // Counts failed evaluations; only the first one is printed.
    int eval_failures;
} N;

// Ray reconstruction has its own parameter object and feature, so it can exist beside DLSS. failed
// latches a create failure, so ngxvk_rr_create returns 0 at once until ngxvk_rr_release clears it.
static struct {
    void* params;
    void* feature;
    uint8_t failed;
    int eval_failures;
} RR;

// A negative value means the scale has not been read yet; mv_scale fills it on first use.
static float g_mv_scale = -1.0f;

// Indices into g_res; RES_ROLES is the count, seven.
enum { RES_COLOUR, RES_OUTPUT, RES_DEPTH, RES_MOTION, RES_DIFFUSE, RES_SPECULAR, RES_NORMALS, RES_ROLES };
// One record per role in static storage, so the pointers set into a parameter object outlive the
// call. DLSS and ray reconstruction share these records, and each evaluation overwrites them.
static ngxvk_resource g_res[RES_ROLES];

void ngxvk_set_runtime(const ngx_runtime* rt) {
    // Refused while started, because the live parameter objects and features came from the current
    // table.
    if (N.started) return;
    // For example, null with the Windows core loaded selects g_core; null on Linux selects
    // NGX_NONE.
    R = rt ? rt : g_core ? g_core : &NGX_NONE;
}

uint8_t ngxvk_load() {
    // Repeat calls after success do nothing.
    if (N.loaded) return 1;
#ifdef _WIN32
    const ngx_runtime* core = ngxvk_core_load();
    // A core that fails to load leaves loaded at 0, so a later call tries again.
    if (!core) return 0;
    g_core = core;
    // Only replaces the built-in table, so a test table installed before loading stays in effect.
    if (R == &NGX_NONE) R = core;
#endif
    // Elsewhere there is no driver library to find: "loaded" needs nothing.
    N.loaded = 1;
    return 1;
}

// All outputs are zeroed first, so every early return leaves empty lists.
void ngxvk_extensions(const char*** inst, uint32_t* n_inst, const char*** dev, uint32_t* n_dev) {
    *inst = nullptr;
    *dev = nullptr;
    *n_inst = 0;
    *n_dev = 0;
    if (!N.loaded) return;
    uint32_t ni = 0, nd = 0;
    const char** i = nullptr;
    const char** d = nullptr;
    uint32_t r = R->required_extensions(&ni, &i, &nd, &d);
    if (r != NGX_OK) {
        printf("ngx: the Vulkan extensions NGX needs could not be read (0x%08X)\n", r);
        fflush(stdout);
        return;
    }
    *inst = i;
    *n_inst = i ? ni : 0;
    *dev = d;
    *n_dev = d ? nd : 0;
}

uint8_t ngxvk_start(VkInstance instance, VkPhysicalDevice phys, VkDevice device, PFN_vkGetInstanceProcAddr gipa,
                    PFN_vkGetDeviceProcAddr gdpa, const wchar_t* data_dir, const wchar_t* const* paths, int n_paths) {
    if (!N.loaded) return 0;
    // A second start keeps the first session and returns 1.
    if (N.started) return 1;
    // NGX reads the information and the path list after Init returns: both static.
    ngx_feature_info_fill(&N.info, paths, n_paths, getenv("FLINT_NGX_LOG"));
    // R->init takes the information before the version; the core's own Init_Ext2 takes them in the
    // other order, and core_init swaps them.
    uint32_t r = R->init(NGX_APP_ID, data_dir, instance, phys, device, gipa, gdpa, &N.info, NGX_VERSION);
    if (r != NGX_OK) {
        printf("ngx: the Vulkan Init failed 0x%08X\n", r);
        fflush(stdout);
        return 0;
    }
    // started is set as soon as Init succeeds, before the capability query. A failed query
    // therefore still leaves NGX started, and ngxvk_stop must shut it down.
    N.started = 1;
    N.device = device;
    void* caps = nullptr;
    int32_t avail = 0;
    // DLSS is offered only when the query succeeds, returns a non-null object, and its integer
    // reads exactly 1.
    N.dlss_offered = (R->capability_parameters(&caps) == NGX_OK && caps &&
                      R->get_i(caps, "SuperSampling.Available", &avail) == NGX_OK && avail == 1)
                         ? 1 : 0;
    // If allocation fails, params stays null and ngxvk_dlss_available reports 0, even though start
    // itself returns 1.
    if (R->allocate_parameters(&N.params) != NGX_OK) N.params = nullptr;
    printf("ngx: started on Vulkan, DLSS %s\n", N.dlss_offered ? "available" : "NOT available");
    fflush(stdout);
    return 1;
}

// All three are needed: a session, the capability, and a parameter object to fill.
uint8_t ngxvk_dlss_available() { return N.started && N.dlss_offered && N.params ? 1 : 0; }

// The creation's values (the list both NGX layers set) through the runtime table.
static void set_create_params(void* p, int feature, int rw, int rh, int ow, int oh, int quality) {
    // ngx_create_params fills at most NGX_CREATE_PARAMS entries and returns how many it used.
    ngx_param list[NGX_CREATE_PARAMS];
    const int n = ngx_create_params(list, feature, (uint32_t)rw, (uint32_t)rh, (uint32_t)ow, (uint32_t)oh, quality);
    for (int k = 0; k < n; k++) {
        const ngx_param& v = list[k];
        // Each value goes through the setter matching its recorded type.
        if (v.type == NGX_PARAM_I) R->set_i(p, v.name, v.i);
        else R->set_ui(p, v.name, v.u);  // the lists hold only integers
    }
}

uint8_t ngxvk_dlss_create(VkDevice device, VkCommandBuffer cmd, int rw, int rh, int ow, int oh, int quality) {
    if (!ngxvk_dlss_available()) return 0;
    void* p = N.params;
    // Clears values from an earlier create or evaluation, because the same object N.params is
    // reused for every evaluation.
    R->reset(p);
    set_create_params(p, NGX_FEATURE_DLSS, rw, rh, ow, oh, quality);
    // On success N.feature is set, and ngxvk_dlss_evaluate tests only that.
    uint32_t r = R->create_feature(device, cmd, NGX_FEATURE_DLSS, p, &N.feature);
    if (r != NGX_OK) {
        N.feature = nullptr;
        printf("ngx: DLSS create failed 0x%08X\n", r);
        fflush(stdout);
        return 0;
    }
    printf("ngx: DLSS created %dx%d -> %dx%d (quality %d)\n", rw, rh, ow, oh, quality);
    fflush(stdout);
    return 1;
}

static ngxvk_resource* hand_over(int role, const ngxvk_image* img, uint8_t rw) {
    ngxvk_resource* r = &g_res[role];
    // Zeroing gives type 0 (image) and base mip level and base array layer 0. A null image yields
    // this zeroed record rather than a null pointer.
    memset(r, 0, sizeof *r);
    if (!img) return r;
    r->view = img->view;
    r->image = img->image;
    r->range.aspectMask = img->aspect;
    r->range.levelCount = 1;
    r->range.layerCount = 1;
    r->format = img->format;
    r->width = img->width;
    r->height = img->height;
    // Only the output role is handed over with read_write set.
    r->read_write = rw;
    return r;
}

static float mv_scale() {
    // The environment is read once; later calls return the cached value.
    if (g_mv_scale < 0.0f) g_mv_scale = ngx_mv_scale(getenv("QZ_MV_SCALE"));
    return g_mv_scale;
}

uint8_t ngxvk_dlss_evaluate(VkCommandBuffer cmd, const ngxvk_image* colour, const ngxvk_image* depth,
                            const ngxvk_image* motion, const ngxvk_image* output, float jx, float jy, int rw, int rh,
                            uint8_t reset) {
    // Needs a successful ngxvk_dlss_create; without one nothing is touched.
    if (!N.feature) return 0;
    void* p = N.params;
    R->set_ptr(p, "Color", hand_over(RES_COLOUR, colour, 0));
    R->set_ptr(p, "Output", hand_over(RES_OUTPUT, output, 1));
    R->set_ptr(p, "Depth", hand_over(RES_DEPTH, depth, 0));
    R->set_ptr(p, "MotionVectors", hand_over(RES_MOTION, motion, 0));
    R->set_f(p, "Jitter.Offset.X", jx);
    R->set_f(p, "Jitter.Offset.Y", jy);
    // The same scale is used for both axes.
    R->set_f(p, "MV.Scale.X", mv_scale());
    R->set_f(p, "MV.Scale.Y", mv_scale());
    // A nonzero reset tells the feature to start over rather than use its history.
    R->set_i(p, "Reset", reset);
    // This frame's render size goes in as the subrect dimensions.
    R->set_ui(p, "DLSS.Render.Subrect.Dimensions.Width", (uint32_t)rw);
    R->set_ui(p, "DLSS.Render.Subrect.Dimensions.Height", (uint32_t)rh);
    uint32_t r = R->evaluate_feature(cmd, N.feature, p);
    if (r == NGX_OK) return 1;
    // The post-increment prints only when the counter was 0, that is, for the first failure.
    if (N.eval_failures++ == 0) {
        printf("ngx: DLSS evaluate failed 0x%08X\n", r);
        fflush(stdout);
    }
    return 0;
}

void ngxvk_dlss_release() {
    // Nulling afterwards makes repeat calls do nothing. The parameter object stays for the next
    // create.
    if (N.feature) R->release_feature(N.feature);
    N.feature = nullptr;
}

uint8_t ngxvk_rr_ready() { return RR.feature ? 1 : 0; }

uint8_t ngxvk_rr_create(VkDevice device, VkCommandBuffer cmd, int rw, int rh, int ow, int oh, int quality) {
    // An existing feature is kept and 1 returned, even if different sizes are asked for;
    // ngxvk_rr_release must come first to recreate it.
    if (RR.feature) return 1;
    if (!N.started || RR.failed) return 0;
    // The parameter object is allocated on the first try and kept across creates until
    // ngxvk_rr_release.
    if (!RR.params && R->allocate_parameters(&RR.params) != NGX_OK) {
        RR.params = nullptr;
        RR.failed = 1;
        return 0;
    }
    void* p = RR.params;
    R->reset(p);
    // Same creation list as DLSS, with the ray-reconstruction feature number.
    set_create_params(p, NGX_FEATURE_RR, rw, rh, ow, oh, quality);
    uint32_t r = R->create_feature(device, cmd, NGX_FEATURE_RR, p, &RR.feature);
    if (r != NGX_OK) {
        RR.feature = nullptr;
        RR.failed = 1;
        printf("ngx: Ray Reconstruction create failed 0x%08X (its library missing, or the driver is too old)\n", r);
        fflush(stdout);
        return 0;
    }
    printf("ngx: Ray Reconstruction created %dx%d -> %dx%d (quality %d)\n", rw, rh, ow, oh, quality);
    fflush(stdout);
    return 1;
}

uint8_t ngxvk_rr_evaluate(VkCommandBuffer cmd, const ngxvk_image* colour, const ngxvk_image* depth,
                          const ngxvk_image* motion, const ngxvk_image* diffuse, const ngxvk_image* specular,
                          const ngxvk_image* normals, const ngxvk_image* output, float jx, float jy, int rw, int rh,
                          const float world_to_view[16], const float view_to_clip[16], uint8_t reset) {
    if (!RR.feature) return 0;
    void* p = RR.params;
    R->set_ptr(p, "Color", hand_over(RES_COLOUR, colour, 0));
    R->set_ptr(p, "Output", hand_over(RES_OUTPUT, output, 1));
    R->set_ptr(p, "Depth", hand_over(RES_DEPTH, depth, 0));
    R->set_ptr(p, "MotionVectors", hand_over(RES_MOTION, motion, 0));
    R->set_ptr(p, "DLSS.Input.DiffuseAlbedo", hand_over(RES_DIFFUSE, diffuse, 0));
    R->set_ptr(p, "DLSS.Input.SpecularAlbedo", hand_over(RES_SPECULAR, specular, 0));
    // One normals record is set into both the Normals and the Roughness slots.
    ngxvk_resource* n = hand_over(RES_NORMALS, normals, 0);
    R->set_ptr(p, "GBuffer.Normals", n);
    R->set_ptr(p, "GBuffer.Roughness", n);
    // The casts drop const only because set_ptr takes void*.
    R->set_ptr(p, "WorldToViewMatrix", (void*)world_to_view);
    R->set_ptr(p, "ViewToClipMatrix", (void*)view_to_clip);
    R->set_f(p, "Jitter.Offset.X", jx);
    R->set_f(p, "Jitter.Offset.Y", jy);
    // Unlike DLSS, the motion scale here is fixed at 1 and does not come from the environment.
    R->set_f(p, "MV.Scale.X", 1.0f);
    R->set_f(p, "MV.Scale.Y", 1.0f);
    R->set_i(p, "Reset", reset);
    // Exposure is fixed at 1 for both the pre-exposure and the scale.
    R->set_f(p, "DLSS.Pre.Exposure", 1.0f);
    R->set_f(p, "DLSS.Exposure.Scale", 1.0f);
    R->set_ui(p, "DLSS.Render.Subrect.Dimensions.Width", (uint32_t)rw);
    R->set_ui(p, "DLSS.Render.Subrect.Dimensions.Height", (uint32_t)rh);
    uint32_t r = R->evaluate_feature(cmd, RR.feature, p);
    if (r == NGX_OK) return 1;
    // As with DLSS, only the first failure is printed.
    if (RR.eval_failures++ == 0) {
        printf("ngx: Ray Reconstruction evaluate failed 0x%08X\n", r);
        fflush(stdout);
    }
    return 0;
}

void ngxvk_rr_release() {
    if (RR.feature) R->release_feature(RR.feature);
    if (RR.params) R->destroy_parameters(RR.params);
    RR.feature = nullptr;
    RR.params = nullptr;
    // Clearing failed lets a later ngxvk_rr_create try again.
    RR.failed = 0;
}

void ngxvk_stop(VkDevice device) {
    // Without a started session there is nothing to release.
    if (!N.started) return;
    // Features are released first, then the parameter objects, and the runtime is shut down last.
    ngxvk_rr_release();
    ngxvk_dlss_release();
    if (N.params) R->destroy_parameters(N.params);
    N.params = nullptr;
    R->shutdown(device);
    N.started = 0;
    N.dlss_offered = 0;
    // After this, ngxvk_start can begin a new session and ngxvk_set_runtime works again.
    N.device = VK_NULL_HANDLE;
}
