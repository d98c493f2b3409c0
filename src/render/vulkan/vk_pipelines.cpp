// vk_pipelines: the Vulkan back-end's set layouts, descriptor pool and sets,
// and its pipelines: the present pass (SDR and HDR), the scene pass (tile-grid
// shadows, ray traced, ray reconstruction) and the light probes' compute
// pass, with the descriptor writes the other files use; and the builders
// the effect passes make their own layouts, sets and pipelines with.
//
// Programs come from the embedded SPIR-V (qz_shaders.h); each module is
// destroyed once its pipeline is made. A pipeline that cannot be made is
// null: the present and raster scene pipelines stop the start, the others
// switch their feature off.
#include "vk_state.h"

#include "qz_shaders.h"

// The fixed states every full-screen and scene pipeline shares.
struct pipe_states {
    // Each create-info here is value-initialised, so every field not set in the constructor stays
    // zero. The object holds pointers into itself (dyn points at dyn_states, cb at blend), so it
    // is used where it is built; a copy would keep pointing into the original.
    VkPipelineInputAssemblyStateCreateInfo ia{};
    VkPipelineViewportStateCreateInfo vp{};
    VkPipelineRasterizationStateCreateInfo rs{};
    VkPipelineMultisampleStateCreateInfo ms{};
    VkPipelineDynamicStateCreateInfo dyn{};
    // Viewport and scissor are dynamic so one pipeline serves any target size; set_viewport
    // supplies both before drawing.
    VkDynamicState dyn_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    // Five blend states, one per colour target, which is the most scene_pipe_make allows;
    // cb.attachmentCount decides how many of them the pipeline uses.
    VkPipelineColorBlendAttachmentState blend[5]{};
    VkPipelineColorBlendStateCreateInfo cb{};
    VkPipelineShaderStageCreateInfo stages[2]{};

    // `targets` must lie in 1..5 to stay inside blend. The module handles are borrowed and stay
    // with the caller.
    pipe_states(VkShaderModule vs, VkShaderModule fs, int targets) {
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = 1;
        vp.scissorCount = 1;
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.polygonMode = VK_POLYGON_MODE_FILL;
        // With no culling, triangles of either winding are drawn, so frontFace has no effect.
        rs.cullMode = VK_CULL_MODE_NONE;
        rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        rs.lineWidth = 1.0f;
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dyn.dynamicStateCount = 2;
        dyn.pDynamicStates = dyn_states;
        // Blending stays off (value-initialised) while all four channels are written;
        // one_target_pipe_make replaces blend[0] when a pass needs blending.
        for (auto& b : blend)
            b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                               VK_COLOR_COMPONENT_A_BIT;
        cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        cb.attachmentCount = (uint32_t)targets;
        cb.pAttachments = blend;
        stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vs;
        // The entry names "vs" and "ps" must match the entry points inside each SPIR-V program, or
        // pipeline creation fails.
        stages[0].pName = "vs";
        stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fs;
        stages[1].pName = "ps";
    }
};

// The present program, built from modules that start_present owns and destroys: no vertex buffers,
// no depth attachment, one colour target of `format`, and present_layout. Returns null when the
// driver refuses.
static VkPipeline present_pipe_make(VkShaderModule vs, VkShaderModule fs, VkFormat format) {
    pipe_states st(vs, fs, 1);
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineRenderingCreateInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &format;
    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.pNext = &ri;
    ci.stageCount = 2;
    ci.pStages = st.stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &st.ia;
    ci.pViewportState = &st.vp;
    ci.pRasterizationState = &st.rs;
    ci.pMultisampleState = &st.ms;
    ci.pColorBlendState = &st.cb;
    ci.pDynamicState = &st.dyn;
    // present_layout must already exist; start_present makes it before calling here.
    ci.layout = g_vk.present_layout;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
    return p;
}

// A pipeline of "vs" and "ps" drawing into one colour target of `format`
// blended by `blend`, with the given vertex input (null: none) and, when
// `depth`, the scene's depth (D32F) tested less-or-equal without writes.
static VkPipeline one_target_pipe_make(const uint32_t* vs_words, size_t vs_bytes, const uint32_t* fs_words,
                                       size_t fs_bytes, VkPipelineLayout layout,
                                       const VkPipelineVertexInputStateCreateInfo* vertex_input, VkFormat format,
                                       const VkPipelineColorBlendAttachmentState& blend, bool depth) {
    // The modules are made here and destroyed below whatever the outcome, since a pipeline no
    // longer needs its modules once created.
    VkShaderModule vs = shader(vs_words, vs_bytes);
    VkShaderModule fs = shader(fs_words, fs_bytes);
    VkPipeline p = VK_NULL_HANDLE;
    if (vs && fs) {
        pipe_states st(vs, fs, 1);
        st.blend[0] = blend;
        // Used when the caller passes no vertex input: with no bindings, the vertex program draws
        // without vertex buffers.
        VkPipelineVertexInputStateCreateInfo none{};
        none.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        // This state is built every time but linked only when `depth` is set; without a depth
        // attachment the pipeline takes no depth state.
        VkPipelineDepthStencilStateCreateInfo ds{};
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ds.depthTestEnable = VK_TRUE;
        ds.depthWriteEnable = VK_FALSE;
        ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        VkPipelineRenderingCreateInfo ri{};
        ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        ri.colorAttachmentCount = 1;
        ri.pColorAttachmentFormats = &format;
        // D32_SFLOAT must match the format of the scene depth image the pass renders with.
        if (depth) ri.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.pNext = &ri;
        ci.stageCount = 2;
        ci.pStages = st.stages;
        ci.pVertexInputState = vertex_input ? vertex_input : &none;
        ci.pInputAssemblyState = &st.ia;
        ci.pViewportState = &st.vp;
        ci.pRasterizationState = &st.rs;
        ci.pMultisampleState = &st.ms;
        ci.pDepthStencilState = depth ? &ds : nullptr;
        ci.pColorBlendState = &st.cb;
        ci.pDynamicState = &st.dyn;
        ci.layout = layout;
        if (vkCreateGraphicsPipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS)
            p = VK_NULL_HANDLE;
    }
    if (vs) vkDestroyShaderModule(g_vk.d.device, vs, nullptr);
    if (fs) vkDestroyShaderModule(g_vk.d.device, fs, nullptr);
    return p;
}

// A full-screen pass with no vertex input and no depth attachment, drawing into one target of any
// `format`.
VkPipeline fullscreen_pipe_make(const uint32_t* vs_words, size_t vs_bytes, const uint32_t* fs_words, size_t fs_bytes,
                                VkPipelineLayout layout, VkFormat format,
                                const VkPipelineColorBlendAttachmentState& blend) {
    return one_target_pipe_make(vs_words, vs_bytes, fs_words, fs_bytes, layout, nullptr, format, blend, false);
}

// An effect pipeline drawn over the scene colour (RGBA16F) with the scene's
// depth.
VkPipeline effect_pipe_make(const uint32_t* vs_words, size_t vs_bytes, const uint32_t* fs_words, size_t fs_bytes,
                            VkPipelineLayout layout, const VkPipelineVertexInputStateCreateInfo* vertex_input,
                            const VkPipelineColorBlendAttachmentState& blend) {
    return one_target_pipe_make(vs_words, vs_bytes, fs_words, fs_bytes, layout, vertex_input,
                                VK_FORMAT_R16G16B16A16_SFLOAT, blend, true);
}

// A scene pipeline: SCENE_VS with a fragment program, the Vtx vertex input,
// depth test "less" with writes, n colour targets (colour, motion and, for
// ray reconstruction, the three guide targets).
VkPipeline scene_pipe_make(const uint32_t* fs_words, size_t fs_bytes, int n) {
    // The scene pass's colour targets in attachment order, of which the first n are used. For
    // example, n = 2 gives colour (RGBA16F) and motion (RG16F), the count start_scene and rt_start
    // pass; 3 to 5 add the guide targets in this order. The fragment program's outputs must follow
    // the same order.
    static const VkFormat TARGETS[5] = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16_SFLOAT,
                                        VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                        VK_FORMAT_R16G16B16A16_SFLOAT};
    // Outside 1..5 the count would run past TARGETS and the five blend states, so this returns
    // null before any module is made.
    if (n < 1 || n > 5) return VK_NULL_HANDLE;
    VkShaderModule vs = shader(SCENE_VS, SCENE_VS_size);
    VkShaderModule fs = shader(fs_words, fs_bytes);
    VkPipeline p = VK_NULL_HANDLE;
    // Starts as a failure code so the log below still has a value when a module could not be made
    // and no create call ran.
    VkResult r = VK_ERROR_INITIALIZATION_FAILED;
    if (vs && fs) {
        pipe_states st(vs, fs, n);
        // One interleaved vertex buffer at binding 0, advanced VTX_STRIDE bytes per vertex; all
        // six attributes read from it at their VTX_ offsets.
        VkVertexInputBindingDescription bind{0, (uint32_t)VTX_STRIDE, VK_VERTEX_INPUT_RATE_VERTEX};
        // Locations 0 to 5 must match the scene vertex program's input locations, and each format
        // must fit the field at its VTX_ offset.
        VkVertexInputAttributeDescription attr[6] = {
            {0, 0, VK_FORMAT_R32G32B32_SFLOAT, VTX_POS}, {1, 0, VK_FORMAT_R32G32B32_SFLOAT, VTX_PREV},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, VTX_UV},     {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, VTX_RECT},
            {4, 0, VK_FORMAT_R32G32B32_SFLOAT, VTX_NRM}, {5, 0, VK_FORMAT_R32G32B32A32_SFLOAT, VTX_COL}};
        VkPipelineVertexInputStateCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &bind;
        vi.vertexAttributeDescriptionCount = 6;
        vi.pVertexAttributeDescriptions = attr;
        VkPipelineDepthStencilStateCreateInfo ds{};
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ds.depthTestEnable = VK_TRUE;
        ds.depthWriteEnable = VK_TRUE;
        // Strict less-than with writes means the nearest surface wins and its depth is recorded.
        // The effect pipelines, which use less-or-equal without writes, can therefore still draw
        // at exactly that depth.
        ds.depthCompareOp = VK_COMPARE_OP_LESS;
        VkPipelineRenderingCreateInfo ri{};
        ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        ri.colorAttachmentCount = (uint32_t)n;
        ri.pColorAttachmentFormats = TARGETS;
        ri.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.pNext = &ri;
        ci.stageCount = 2;
        ci.pStages = st.stages;
        ci.pVertexInputState = &vi;
        ci.pInputAssemblyState = &st.ia;
        ci.pViewportState = &st.vp;
        ci.pRasterizationState = &st.rs;
        ci.pMultisampleState = &st.ms;
        ci.pDepthStencilState = &ds;
        ci.pColorBlendState = &st.cb;
        ci.pDynamicState = &st.dyn;
        // scene_layout must exist first: start_scene makes the layout before asking for the raster
        // pipeline, and rt_start, which also uses the scene layout, must run after start_scene.
        ci.layout = g_vk.scene_layout;
        r = vkCreateGraphicsPipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p);
        if (r != VK_SUCCESS) p = VK_NULL_HANDLE;
    }
    if (vs) vkDestroyShaderModule(g_vk.d.device, vs, nullptr);
    if (fs) vkDestroyShaderModule(g_vk.d.device, fs, nullptr);
    if (!p) logf_("render: the Vulkan scene pipeline failed (%d)\n", (int)r);
    return p;
}

// Writes a whole present set: the constants block at `c_offset`, sizeof(scene_consts) bytes long,
// and the three images. Samplers are null because these bindings are sampled images without
// samplers. Each view must be in SHADER_READ_ONLY_OPTIMAL when a draw uses the set.
static void write_present_set(VkDescriptorSet set, VkDeviceSize c_offset, VkImageView src) {
    VkDescriptorBufferInfo cb{g_vk.consts.buffer, c_offset, sizeof(scene_consts)};
    VkDescriptorImageInfo img[3] = {{VK_NULL_HANDLE, src, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                    {VK_NULL_HANDLE, g_vk.depth.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                    {VK_NULL_HANDLE, g_vk.ui.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet w[2]{};
    w[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[0].dstSet = set;
    w[0].dstBinding = BIND_C_BLOCK;
    w[0].descriptorCount = 1;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[0].pBufferInfo = &cb;
    w[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[1].dstSet = set;
    w[1].dstBinding = BIND_SRC;  // src, depth and ui in one write (consecutive bindings)
    w[1].descriptorCount = 3;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w[1].pImageInfo = img;
    vkUpdateDescriptorSets(g_vk.d.device, 2, w, 0, nullptr);
}

// Points BIND_SRC of both present sets at `src`, leaving the constants, depth and ui as written. A
// null set, such as the screenshot set when it could not be allocated, is skipped; with both null,
// the update writes nothing.
void write_present_src(VkImageView src) {
    VkDescriptorImageInfo img{VK_NULL_HANDLE, src, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w[2]{};
    VkDescriptorSet sets[2] = {g_vk.present_set, g_vk.present_set_shot};
    uint32_t n = 0;
    for (VkDescriptorSet s : sets) {
        if (!s) continue;
        w[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[n].dstSet = s;
        w[n].dstBinding = BIND_SRC;
        w[n].descriptorCount = 1;
        w[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w[n].pImageInfo = &img;
        n++;
    }
    vkUpdateDescriptorSets(g_vk.d.device, n, w, 0, nullptr);
}

// Allocates one set of `layout` from `pool`, returning null on failure, for example when the pool
// has no sets or descriptors left.
VkDescriptorSet alloc_set_in(VkDescriptorPool pool, VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet s = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(g_vk.d.device, &ai, &s) != VK_SUCCESS) s = VK_NULL_HANDLE;
    return s;
}

static VkDescriptorSet alloc_set(VkDescriptorSetLayout layout) { return alloc_set_in(g_vk.pool, layout); }

// A descriptor set layout of `n` bindings and a pipeline layout of that one
// set. False (both handles null) when either cannot be made.
bool make_set_and_pipeline_layout(const VkDescriptorSetLayoutBinding* bindings, uint32_t n, VkDescriptorSetLayout* dsl,
                                  VkPipelineLayout* layout) {
    VkDevice dev = g_vk.d.device;
    VkDescriptorSetLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = n;
    li.pBindings = bindings;
    // *dsl is nulled on failure so the caller's cleanup skips it.
    if (vkCreateDescriptorSetLayout(dev, &li, nullptr, dsl) != VK_SUCCESS) {
        *dsl = VK_NULL_HANDLE;
        return false;
    }
    VkPipelineLayoutCreateInfo pl{};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 1;
    // The pipeline layout has that one set at set 0 and no push-constant ranges.
    pl.pSetLayouts = dsl;
    if (vkCreatePipelineLayout(dev, &pl, nullptr, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The present set layout and pipelines, the shared descriptor pool and the
// two present sets: the frame's (constants at offset 0) and the screenshot
// pass's (the copy at offset 2048 whose HDR word is 0).
uint8_t start_present() {
    VkDevice dev = g_vk.d.device;
    VkDescriptorSetLayoutBinding b[4]{};
    // The constants block is seen by both stages; the three images by the fragment stage only.
    b[0] = {BIND_C_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    b[1] = {BIND_SRC, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    b[2] = {BIND_DEPTH, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    b[3] = {BIND_UI, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    if (!make_set_and_pipeline_layout(b, 4, &g_vk.present_dsl, &g_vk.present_layout)) return 0;
    // Sized for the four sets this file allocates from the pool. The two present sets need 1
    // uniform buffer and 3 images each. The scene and probe sets need 1 uniform buffer, 6 images,
    // 7 storage buffers and 1 acceleration structure each with ray tracing. That sums to 4 uniform
    // buffers, 18 images, 14 storage buffers and 2 acceleration structures, within these counts.
    VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4},
                                     {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 20},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
                                     {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 4;
    // The acceleration-structure entry comes last so that a count of 3 drops it on a device
    // without ray tracing, where that descriptor type is not available.
    pi.poolSizeCount = g_vk.d.rt_dev ? 4 : 3;
    pi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(dev, &pi, nullptr, &g_vk.pool) != VK_SUCCESS) {
        g_vk.pool = VK_NULL_HANDLE;
        return 0;
    }
    g_vk.present_set = alloc_set(g_vk.present_dsl);
    if (!g_vk.present_set) return 0;
    // The scene image, depth, ui and constants buffer must exist before this call, because their
    // views and buffer are written now.
    write_present_set(g_vk.present_set, 0, g_vk.scene.view);

    VkShaderModule vs = shader(PRESENT_VS, PRESENT_VS_size);
    VkShaderModule fs = shader(PRESENT_PS, PRESENT_PS_size);
    if (vs && fs) {
        // The same two modules build both pipelines, which differ only in target format:
        // R8G8B8A8_UNORM for SDR and RGBA16F for HDR.
        g_vk.present_pipe = present_pipe_make(vs, fs, VK_FORMAT_R8G8B8A8_UNORM);
        g_vk.present_pipe_hdr = present_pipe_make(vs, fs, VK_FORMAT_R16G16B16A16_SFLOAT);
    }
    if (vs) vkDestroyShaderModule(dev, vs, nullptr);
    if (fs) vkDestroyShaderModule(dev, fs, nullptr);
    g_vk.present_set_shot = alloc_set(g_vk.present_dsl);
    // The screenshot set reads its constants from CONSTANTS_SHOT_OFFSET in the same buffer; if the
    // set is null, only HDR is turned off.
    if (g_vk.present_set_shot) write_present_set(g_vk.present_set_shot, CONSTANTS_SHOT_OFFSET, g_vk.scene.view);
    if (!g_vk.present_pipe_hdr || !g_vk.present_set_shot) {
        // HDR output is off for the run; the SDR pipeline alone decides.
        if (g_vk.present_pipe_hdr) vkDestroyPipeline(dev, g_vk.present_pipe_hdr, nullptr);
        g_vk.present_pipe_hdr = VK_NULL_HANDLE;
    }
    // Start-up fails only on the SDR present pipeline; the HDR pipeline and the screenshot set are
    // optional.
    return g_vk.present_pipe ? 1 : 0;
}

// The scene set layout (9 bindings, 15 with ray tracing), its pipeline
// layout, the scene set and the raster scene pipeline.
uint8_t start_scene() {
    // Every binding is also visible to compute, so the probes compute pipeline can share this
    // layout.
    const VkShaderStageFlags all =
        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutBinding b[15] = {
        {BIND_C_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, all, nullptr},
        {BIND_LIGHTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_TILE_LIGHTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_ATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_NATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_GRID, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_SNATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_SAOATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_HATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        // ray tracing only
        {BIND_SCENE_AS, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, all, nullptr},
        {BIND_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},  // prev_probes in the probe set
        {BIND_VERTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_TRI_INDEX, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_SVERTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_OUT_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
    };
    // The six ray-tracing bindings sit last in the array, so a count of 9 takes only the raster
    // ones, while a device with rt_dev gets all 15.
    if (!make_set_and_pipeline_layout(b, g_vk.d.rt_dev ? 15 : 9, &g_vk.scene_dsl, &g_vk.scene_layout)) return 0;
    g_vk.scene_set = alloc_set(g_vk.scene_dsl);
    if (!g_vk.scene_set) return 0;
    // The raster scene pipeline draws colour and motion only (n = 2).
    g_vk.scene_pipe = scene_pipe_make(SCENE_PS, SCENE_PS_size, 2);
    return g_vk.scene_pipe ? 1 : 0;
}

// Builds a compute pipeline from one program and entry point `entry`; a null layout means
// scene_layout. The module is destroyed after the create call in either case, and any failure
// gives null.
VkPipeline compute_pipe_make(const uint32_t* words, size_t bytes, VkPipelineLayout layout, const char* entry) {
    VkShaderModule cs = shader(words, bytes);
    if (!cs) return VK_NULL_HANDLE;
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = cs;
    ci.stage.pName = entry;
    ci.layout = layout ? layout : g_vk.scene_layout;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
    vkDestroyShaderModule(g_vk.d.device, cs, nullptr);
    return p;
}

// With a ray-tracing device: the probe buffers, the probe set, the probes
// pipeline and the ray-traced scene pipeline (a failure there leaves ray
// tracing unavailable).
void rt_start() {
    if (!g_vk.d.rt_dev) return;
    // TRANSFER_DST is required for the zero fill below.
    const VkBufferUsageFlags pu = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bool ok = make_buf(&g_vk.probes[0], PROBE_BYTES, pu, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0) &&
              make_buf(&g_vk.probes[1], PROBE_BYTES, pu, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    // The probe set shares the scene set's layout, so it carries all fifteen bindings.
    if (ok) g_vk.probe_set = alloc_set(g_vk.scene_dsl);
    if (ok && g_vk.probe_set) {
        g_vk.probe_pipe = compute_pipe_make(PROBES_CS, PROBES_CS_size);
        g_vk.scene_pipe_rt = scene_pipe_make(SCENE_PS_RT, SCENE_PS_RT_size, 2);
    }
    // Both pipelines are needed. If either is missing, whichever exists is destroyed and nulled,
    // and both probe buffers are freed.
    if (!g_vk.probe_pipe || !g_vk.scene_pipe_rt) {
        logf_("render: ray tracing could not be started (shadows through the tile grid)\n");
        for (VkPipeline* p : {&g_vk.probe_pipe, &g_vk.scene_pipe_rt})
            if (*p) vkDestroyPipeline(g_vk.d.device, *p, nullptr), *p = VK_NULL_HANDLE;
        free_buf(&g_vk.probes[0]);
        free_buf(&g_vk.probes[1]);
        return;
    }
    // First contents: zeros, so a frame before any upload reads no garbage.
    if (cmd_begin()) {
        vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[0].buffer, 0, VK_WHOLE_SIZE, 0);
        vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[1].buffer, 0, VK_WHOLE_SIZE, 0);
        submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE);
    }
}

// Writes one buffer descriptor covering `range` bytes from offset 0; `type` must match the
// binding's type in the set's layout.
void write_buffer(VkDescriptorSet set, vk_binding binding, VkDescriptorType type, VkBuffer buf, VkDeviceSize range) {
    VkDescriptorBufferInfo bi{buf, 0, range};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pBufferInfo = &bi;
    vkUpdateDescriptorSets(g_vk.d.device, 1, &w, 0, nullptr);
}

// A sampled image with no sampler; `layout` is the layout the image will be in when read, such as
// the one sampled_layout gives.
void write_image(VkDescriptorSet set, vk_binding binding, VkImageView view, VkImageLayout layout) {
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, view, layout};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &ii;
    vkUpdateDescriptorSets(g_vk.d.device, 1, &w, 0, nullptr);
}

// The acceleration structure travels in the pNext chain instead of a buffer or image info, and
// always goes to BIND_SCENE_AS.
void write_accel(VkDescriptorSet set, VkAccelerationStructureKHR as) {
    VkWriteDescriptorSetAccelerationStructureKHR wa{};
    wa.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    wa.accelerationStructureCount = 1;
    wa.pAccelerationStructures = &as;
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.pNext = &wa;
    w.dstSet = set;
    w.dstBinding = BIND_SCENE_AS;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    vkUpdateDescriptorSets(g_vk.d.device, 1, &w, 0, nullptr);
}

// Premultiplied-alpha over: colour = src + dst × (1 − src alpha), while the destination's alpha is
// kept. For example, src (0.5, 0, 0, alpha 0.5) over dst (0, 0, 1, alpha 1) gives colour (0.5, 0,
// 0.5) with alpha still 1.
VkPipelineColorBlendAttachmentState premultiplied_blend() {
    VkPipelineColorBlendAttachmentState b{};
    b.blendEnable = VK_TRUE;
    b.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    b.colorBlendOp = VK_BLEND_OP_ADD;
    b.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    b.alphaBlendOp = VK_BLEND_OP_ADD;
    b.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    return b;
}
