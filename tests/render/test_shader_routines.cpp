// The scene programs' shared routines run on lavapipe in a test-only compute
// program and compared with a C++ reference over a table of cases: the PCG
// hash and its [0, 1) and angle forms; floor height and the solid test for
// every tile type, slope and edge; the light list (torch slot, tile entries,
// early end, entries past the light count, points outside the grid); and the
// grid shadow march (through open tiles, into a wall, stopping short of the
// target, under a raised floor).
#include "layout.h"
#include "render.h"
#include "vk_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// ROUTINES_CS_size counts bytes: run divides it by 4 for the word copy and passes it whole as
// codeSize.
extern const uint32_t ROUTINES_CS[];
extern const uint32_t ROUTINES_CS_size;

namespace {

// The routine a case runs, read from op[0] of each test_case.
constexpr uint32_t OP_RANDOM = 0, OP_SOLID = 1, OP_LIST = 2, OP_MARCH = 3;
// Each case owns RESULT_WORDS result words; the longest use is a light list of the torch, up to
// SLOTS entries and the end marker, 10 words in all.
constexpr int RESULT_WORDS = 12;
constexpr int SLOTS = 8;

// One case as three 16-byte rows: a is the point or march origin, b the march target, op[0] the
// routine and op[1] the random state; the assert keeps the 48-byte stride the program reads.
struct test_case {
    float a[4];
    float b[4];
    uint32_t op[4];
};
static_assert(sizeof(test_case) == 48);

// ---- reference -----------------------------------------------------------------------

uint32_t pcg(uint32_t v) {
    // Reference PCG hash in 32-bit unsigned arithmetic, which wraps; the test compares it with the
    // program's first result word exactly, so every constant and shift must match.
    uint32_t s = v * 747796405u + 2891336453u;
    uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return (w >> 22u) ^ w;
}

// The host copy of the map image: one RGBA8 texel per tile, byte 0 the tile type and byte 1 the
// floor step, stored row by row as x + MAP_SIZE * z, the order the buffer-to-image copy expects.
struct map {
    uint8_t g[MAP_TILES][4] = {};
    const uint8_t* at(int x, int z) const { return g[x + MAP_SIZE * z]; }
    void set(int x, int z, uint8_t type, uint8_t step) {
        g[x + MAP_SIZE * z][0] = type;
        g[x + MAP_SIZE * z][1] = step;
    }
};

// Types 6 to 9 are ramps adding 0 to 1 of a step across the tile; e.g. type 8 with step 3 at fx
// 0.3 gives a floor of 3.3 * STEP_HEIGHT.
float slope_of(int type, float fx, float fz) {
    return type == 6 ? fz : type == 7 ? 1 - fz : type == 8 ? fx : type == 9 ? 1 - fx : 0;
}

// A point is solid outside tiles 0..63, in a type-0 tile, on the closed side of a half tile (types
// 2 to 5), below its floor or above CEIL_Y; other types are open across the whole tile.
bool solid_ref(const map& m, float x, float y, float z) {
    float flx = std::floor(x), flz = std::floor(z);
    if (flx < 0 || flz < 0 || flx > 63 || flz > 63) return true;
    const uint8_t* t = m.at((int)flx, (int)flz);
    if (t[0] == 0) return true;
    float fx = x - flx, fz = z - flz;
    // Each half-tile type keeps one side of a diagonal open; e.g. type 2 at fx 0.7, fz 0.3 is open
    // because 0.3 <= 0.7.
    bool open = t[0] == 2 ? fz <= fx : t[0] == 3 ? fx + fz <= 1 : t[0] == 4 ? fx + fz >= 1 : t[0] == 5 ? fz >= fx : true;
    if (!open) return true;
    float floor_y = (t[1] + slope_of(t[0], fx, fz)) * STEP_HEIGHT;
    // The 0.002 margin makes a point exactly on the floor open, so the dy 0 cases of the test read
    // open while dy -0.01 reads solid.
    return y < floor_y - 0.002f || y > CEIL_Y;
}

// Samples the segment at n evenly spaced fractions, about 0.06 apart, capped at 160; s starts at 1
// so the origin itself is never tested. E.g. length 8 gives n = (int)133.33 + 1 = 134.
bool march_ref(const map& m, const float o[3], const float t[3]) {
    float v[3] = {t[0] - o[0], t[1] - o[1], t[2] - o[2]};
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    int n = std::min(160, (int)(len * 16.66667f) + 1);
    for (int s = 1; s < n; s++) {
        float f = (float)s / (float)n;
        // Samples within 0.06 of the target are skipped, so a target lying just inside a wall can
        // still be reached.
        if (f * len > len - 0.06f) break;
        if (solid_ref(m, o[0] + v[0] * f, o[1] + v[1] * f, o[2] + v[2] * f)) return false;
    }
    return true;
}

// ---- the device side --------------------------------------------------------------------

struct buffer {
    // A buffer with its memory and a persistent host mapping set by make.
    VkBuffer b = VK_NULL_HANDLE;
    VkDeviceMemory m = VK_NULL_HANDLE;
    void* p = nullptr;
};

class Routines : public ::testing::Test {
protected:
    // started_ is set only after the device exists, so TearDown does nothing when creation failed.
    void SetUp() override {
        ASSERT_EQ(vkd_create(&d_, nullptr, nullptr), 1);
        started_ = true;
    }
    // Waits for the queue first so nothing is destroyed while in use; handles left null by an
    // early failure are skipped.
    void TearDown() override {
        if (!started_) return;
        vkDeviceWaitIdle(d_.device);
        for (buffer* b : {&cases_, &results_, &consts_, &lights_, &tiles_, &staging_}) {
            if (b->b) vkDestroyBuffer(d_.device, b->b, nullptr);
            if (b->m) vkFreeMemory(d_.device, b->m, nullptr);
        }
        if (view_) vkDestroyImageView(d_.device, view_, nullptr);
        if (image_) vkDestroyImage(d_.device, image_, nullptr);
        if (image_mem_) vkFreeMemory(d_.device, image_mem_, nullptr);
        if (pipe_) vkDestroyPipeline(d_.device, pipe_, nullptr);
        if (layout_) vkDestroyPipelineLayout(d_.device, layout_, nullptr);
        if (pool_) vkDestroyDescriptorPool(d_.device, pool_, nullptr);
        if (dsl_) vkDestroyDescriptorSetLayout(d_.device, dsl_, nullptr);
        if (module_) vkDestroyShaderModule(d_.device, module_, nullptr);
        vkd_destroy_device(&d_);
        vkd_destroy_instance(&d_);
    }

    // Returns the first memory type allowed by the mask that has every wanted flag, or 0 when none
    // does.
    uint32_t memory(uint32_t allowed, VkMemoryPropertyFlags want) {
        for (uint32_t i = 0; i < d_.mem.memoryTypeCount; i++)
            if ((allowed & (1u << i)) && (d_.mem.memoryTypes[i].propertyFlags & want) == want) return i;
        return 0;
    }

    // Host-visible coherent memory lets memcpy reach the device and results be read back without
    // flushes; the contents start zeroed.
    void make(buffer* b, VkDeviceSize size, VkBufferUsageFlags usage) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = usage;
        ASSERT_EQ(vkCreateBuffer(d_.device, &ci, nullptr, &b->b), VK_SUCCESS);
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(d_.device, b->b, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex =
            memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        ASSERT_EQ(vkAllocateMemory(d_.device, &ai, nullptr, &b->m), VK_SUCCESS);
        ASSERT_EQ(vkBindBufferMemory(d_.device, b->b, b->m, 0), VK_SUCCESS);
        ASSERT_EQ(vkMapMemory(d_.device, b->m, 0, VK_WHOLE_SIZE, 0, &b->p), VK_SUCCESS);
        memset(b->p, 0, (size_t)size);
    }

    // Runs the program over `cases` with the grid, the light records
    // (176 bytes each) and the tile entries given; the result words.
    std::vector<uint32_t> run(const std::vector<test_case>& cases, const map& m, const std::vector<float>& lights,
                              const std::vector<int32_t>& tiles) {
        // A failed ASSERT inside make only returns from make, hence the HasFatalFailure check
        // before any copy.
        const uint32_t n = (uint32_t)cases.size();
        make(&cases_, sizeof(test_case) * n, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        make(&results_, 4ull * RESULT_WORDS * n, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        // The constant block is left all zero.
        make(&consts_, 1168, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        // Sizes are in bytes: four per float or int32 element.
        make(&lights_, lights.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        make(&tiles_, tiles.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        // The staging buffer holds the whole map, copied into the image at dispatch time.
        make(&staging_, sizeof m.g, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        if (HasFatalFailure()) return {};
        memcpy(cases_.p, cases.data(), sizeof(test_case) * n);
        memcpy(lights_.p, lights.data(), lights.size() * 4);
        memcpy(tiles_.p, tiles.data(), tiles.size() * 4);
        memcpy(staging_.p, m.g, sizeof m.g);

        // An unsigned-integer image so the shader reads tile types and steps back as whole
        // numbers.
        VkImageCreateInfo ic{};
        ic.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ic.imageType = VK_IMAGE_TYPE_2D;
        ic.format = VK_FORMAT_R8G8B8A8_UINT;
        ic.extent = {MAP_SIZE, MAP_SIZE, 1};
        ic.mipLevels = ic.arrayLayers = 1;
        ic.samples = VK_SAMPLE_COUNT_1_BIT;
        ic.tiling = VK_IMAGE_TILING_OPTIMAL;
        ic.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        EXPECT_EQ(vkCreateImage(d_.device, &ic, nullptr, &image_), VK_SUCCESS);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(d_.device, image_, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        EXPECT_EQ(vkAllocateMemory(d_.device, &ai, nullptr, &image_mem_), VK_SUCCESS);
        vkBindImageMemory(d_.device, image_, image_mem_, 0);
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = image_;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = ic.format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        EXPECT_EQ(vkCreateImageView(d_.device, &vi, nullptr, &view_), VK_SUCCESS);

        const VkShaderStageFlags cs = VK_SHADER_STAGE_COMPUTE_BIT;
        // These binding numbers, all in set 0, must be the ones the compute program declares.
        VkDescriptorSetLayoutBinding b[6] = {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, cs, nullptr},
                                             {18, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, cs, nullptr},
                                             {22, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, cs, nullptr},
                                             {23, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, cs, nullptr},
                                             {40, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, cs, nullptr},
                                             {41, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, cs, nullptr}};
        VkDescriptorSetLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        li.bindingCount = 6;
        li.pBindings = b;
        EXPECT_EQ(vkCreateDescriptorSetLayout(d_.device, &li, nullptr, &dsl_), VK_SUCCESS);
        VkPipelineLayoutCreateInfo pl{};
        pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pl.setLayoutCount = 1;
        pl.pSetLayouts = &dsl_;
        EXPECT_EQ(vkCreatePipelineLayout(d_.device, &pl, nullptr, &layout_), VK_SUCCESS);
        // The pool holds exactly one set: one uniform buffer, one sampled image and four storage
        // buffers.
        VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                         {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4}};
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pi.maxSets = 1;
        pi.poolSizeCount = 3;
        pi.pPoolSizes = sizes;
        EXPECT_EQ(vkCreateDescriptorPool(d_.device, &pi, nullptr, &pool_), VK_SUCCESS);
        VkDescriptorSetAllocateInfo sa{};
        sa.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        sa.descriptorPool = pool_;
        sa.descriptorSetCount = 1;
        sa.pSetLayouts = &dsl_;
        VkDescriptorSet set = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateDescriptorSets(d_.device, &sa, &set), VK_SUCCESS);
        // Paired by index with bindings below: constants at 0, lights at 22, tiles at 23, cases at
        // 40, results at 41.
        VkDescriptorBufferInfo bi[5] = {{consts_.b, 0, VK_WHOLE_SIZE}, {lights_.b, 0, VK_WHOLE_SIZE},
                                        {tiles_.b, 0, VK_WHOLE_SIZE},  {cases_.b, 0, VK_WHOLE_SIZE},
                                        {results_.b, 0, VK_WHOLE_SIZE}};
        // No sampler; the image must be in SHADER_READ_ONLY_OPTIMAL at dispatch, which the second
        // barrier arranges.
        VkDescriptorImageInfo ii{VK_NULL_HANDLE, view_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const uint32_t bindings[5] = {0, 22, 23, 40, 41};
        VkWriteDescriptorSet w[6]{};
        // Writes 0 to 4 are the buffers, write 5 the map image.
        for (int i = 0; i < 6; i++) {
            w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w[i].dstSet = set;
            w[i].descriptorCount = 1;
            if (i < 5) {
                w[i].dstBinding = bindings[i];
                w[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                w[i].pBufferInfo = &bi[i];
            } else {
                w[i].dstBinding = 18;
                w[i].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                w[i].pImageInfo = &ii;
            }
        }
        vkUpdateDescriptorSets(d_.device, 6, w, 0, nullptr);

        // Copied into a uint32_t vector so pCode points at word-aligned storage.
        std::vector<uint32_t> words(ROUTINES_CS, ROUTINES_CS + ROUTINES_CS_size / 4);
        VkShaderModuleCreateInfo mi{};
        mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mi.codeSize = ROUTINES_CS_size;
        mi.pCode = words.data();
        EXPECT_EQ(vkCreateShaderModule(d_.device, &mi, nullptr, &module_), VK_SUCCESS);
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = module_;
        // The program's entry point name.
        ci.stage.pName = "cs";
        ci.layout = layout_;
        EXPECT_EQ(vkCreateComputePipelines(d_.device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipe_), VK_SUCCESS);

        // vkd_begin opens d_.cmd, which every command below records into.
        EXPECT_EQ(vkd_begin(&d_), 1);
        VkCommandBuffer cmd = d_.cmd;
        // Leaving UNDEFINED discards the old contents, which is fine because the copy overwrites
        // the whole image.
        image_barrier(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {MAP_SIZE, MAP_SIZE, 1};
        // bufferRowLength and bufferImageHeight of 0 mean the staging data is tightly packed, as
        // map::g is.
        vkCmdCopyBufferToImage(cmd, staging_.b, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        image_barrier(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipe_);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &set, 0, nullptr);
        // Groups of 64, rounded up so every case gets an invocation; e.g. 1300 cases need 21
        // groups.
        vkCmdDispatch(cmd, (n + 63) / 64, 1, 1);
        // Makes the compute writes visible to the host before the mapped results are read.
        VkMemoryBarrier2 mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
        mb.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        mb.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
        mb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
        mb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
        VkDependencyInfo di{};
        di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        di.memoryBarrierCount = 1;
        di.pMemoryBarriers = &mb;
        vkCmdPipelineBarrier2(cmd, &di);
        // Waits for the submission, so the results can be read straight from the mapped buffer.
        EXPECT_EQ(vkd_submit_wait(&d_, VK_NULL_HANDLE, VK_NULL_HANDLE), 1);
        const uint32_t* out = (const uint32_t*)results_.p;
        return std::vector<uint32_t>(out, out + (size_t)RESULT_WORDS * n);
    }

    // A broad barrier over all stages and all memory, moving the map image between layouts.
    void image_barrier(VkImageLayout from, VkImageLayout to) {
        VkImageMemoryBarrier2 b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image_;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDependencyInfo di{};
        di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        di.imageMemoryBarrierCount = 1;
        di.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(d_.cmd, &di);
    }

    vk_device_ctx d_{};
    bool started_ = false;
    buffer cases_, results_, consts_, lights_, tiles_, staging_;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory image_mem_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout dsl_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkShaderModule module_ = VK_NULL_HANDLE;
    VkPipeline pipe_ = VK_NULL_HANDLE;
};

// Builds a case: a is the point or origin, b the target, op[1] the random state; unused fields
// stay zero.
test_case make_case(uint32_t op, float x, float y, float z, float tx = 0, float ty = 0, float tz = 0,
                    uint32_t state = 0) {
    test_case c{};
    c.a[0] = x, c.a[1] = y, c.a[2] = z;
    c.b[0] = tx, c.b[1] = ty, c.b[2] = tz;
    c.op[0] = op;
    c.op[1] = state;
    return c;
}

// Reinterprets a result word's bits as a float without changing them.
float as_float(uint32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}

TEST_F(Routines, MatchTheReferenceOverATableOfCases) {
    // The map: an open room x 10..20, z 10..20; tiles of every type along
    // z 12 (x 10 + type); floor steps and slopes along z 14; a raised
    // block (step 12) at 15, 17.
    map m;
    // Tiles outside the room stay type 0 and so are solid.
    for (int z = 10; z <= 20; z++)
        for (int x = 10; x <= 20; x++) m.set(x, z, 1, 0);
    // Row z 12 holds type t at x 10 + t, from solid type 0 to type 10, all at step 0.
    for (int t = 0; t <= 10; t++) m.set(10 + t, 12, (uint8_t)t, 0);
    // Ramps 6 to 9 at x 16..19 on step 3; x 11 below is a plain floor at step 5.
    for (int t = 6; t <= 9; t++) m.set(10 + t, 14, (uint8_t)t, 3);
    m.set(11, 14, 1, 5);
    m.set(15, 17, 1, 12);

    // Lights: 3 records (torch slot on, two lights), count 2 in slot 0's info.w.
    constexpr int LIGHT_FLOATS = 44;
    // Three 44-float records; the rest stay zero.
    std::vector<float> lights(3 * LIGHT_FLOATS, 0.0f);
    lights[7] = 3.0f;   // slot 0 col.w: the torch is on
    lights[11] = 2.0f;  // slot 0 info.w: two level lights
    // Every tile starts with all SLOTS places empty (-1).
    std::vector<int32_t> tiles((size_t)MAP_TILES * SLOTS, -1);
    // Writes a tile's list from place 0, leaving later places empty.
    auto entries = [&](int x, int z, std::vector<int32_t> e) {
        for (size_t k = 0; k < e.size(); k++) tiles[(size_t)(x + MAP_SIZE * z) * SLOTS + k] = e[k];
    };
    entries(11, 11, {1, 2});               // two lights, then the end
    entries(12, 11, {2, -1, 1});           // ends at the first empty entry
    entries(13, 11, {1, 3, 2});            // 3 is past the count: the list ends there
    entries(14, 11, {0, 1});               // 0 is no light: the end
    entries(15, 11, {1, 1, 1, 1, 1, 1, 1, 1});  // all eight places

    std::vector<test_case> cases;
    // States around zero, the sign bit and the top of the range, as well as the hash's own added
    // constant.
    const uint32_t states[] = {0u, 1u, 17u, 26699u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 2891336453u};
    for (uint32_t s : states) cases.push_back(make_case(OP_RANDOM, 0, 0, 0, 0, 0, 0, s));
    // Solid test: each type at several points of its tile and heights.
    const float fr[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    // 11 types times 25 points times 4 heights: 1100 cases, the heights on each side of the floor
    // and of 4.
    for (int t = 0; t <= 10; t++)
        for (float fx : fr)
            for (float fz : fr)
                for (float y : {0.01f, 1.0f, 3.99f, 4.01f})
                    cases.push_back(make_case(OP_SOLID, 10 + t + fx, y, 12 + fz));
    // Slopes and steps: just above and below the floor.
    for (int x = 11; x <= 19; x++)
        for (float fx : fr)
            for (float fz : fr)
                for (float dy : {-0.01f, 0.0f, 0.01f}) {
                    // Each case sits 0.01 below, on or 0.01 above the floor the reference computes
                    // for that point.
                    const uint8_t* t = m.at(x, 14);
                    float floor_y = (t[1] + slope_of(t[0], fx, fz)) * STEP_HEIGHT;
                    cases.push_back(make_case(OP_SOLID, x + fx, floor_y + dy, 14 + fz));
                }
    // Outside the grid and at its edges.
    for (float x : {-0.5f, 0.0f, 63.5f, 64.0f, 70.0f}) cases.push_back(make_case(OP_SOLID, x, 1.0f, 12.5f));
    // Light lists.
    for (int x = 10; x <= 16; x++) cases.push_back(make_case(OP_LIST, x + 0.5f, 1.0f, 11.5f));
    // Points outside the grid: the expected list is only the torch and the end marker.
    cases.push_back(make_case(OP_LIST, -3.0f, 1.0f, 11.5f));
    cases.push_back(make_case(OP_LIST, 11.5f, 1.0f, 70.0f));
    // Marches: open, into the wall of z 9, into the raised block, stopping
    // 0.06 short of a target just inside a wall, long ones (160 steps).
    const float marches[][6] = {{11, 1, 11, 19, 1, 19},   {15, 1, 15, 15, 1, 8},     {14, 1, 17.5f, 17, 1, 17.5f},
                                {14, 3.5f, 17.5f, 17, 3.5f, 17.5f}, {12, 1, 15.5f, 12, 1, 9.97f}, {12, 1, 15.5f, 12, 1, 9.9f},
                                {10.5f, 2, 10.5f, 20.5f, 2, 20.5f}, {10.5f, 2, 19.5f, 60, 2, 19.5f}, {15, 0.5f, 19, 15, 4.2f, 19}};
    // Each march row is the origin followed by the target.
    for (const auto& mc : marches) cases.push_back(make_case(OP_MARCH, mc[0], mc[1], mc[2], mc[3], mc[4], mc[5]));

    // All cases go through the device in one dispatch.
    std::vector<uint32_t> out = run(cases, m, lights, tiles);
    ASSERT_EQ(out.size(), cases.size() * RESULT_WORDS);

    int marched_blocked = 0, marched_clear = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const test_case& c = cases[i];
        const uint32_t* r = &out[i * RESULT_WORDS];
        switch (c.op[0]) {
        case OP_RANDOM: {
            // Only r[0] is hashed; r[1] and r[2] are expected from the low 24 bits of the state
            // itself.
            uint32_t v = c.op[1];
            EXPECT_EQ(r[0], pcg(v)) << v;
            // The [0, 1) form must match exactly; the angle form only to within a few ulps.
            EXPECT_EQ(as_float(r[1]), (float)(v & 0xFFFFFFu) * 5.960464e-08f) << v;
            EXPECT_FLOAT_EQ(as_float(r[2]), (float)(v & 0xFFFFFFu) * 3.74507e-07f) << v;
            EXPECT_LT(as_float(r[1]), 1.0f);
            break;
        }
        case OP_SOLID: {
            bool want = solid_ref(m, c.a[0], c.a[1], c.a[2]);
            EXPECT_EQ(r[0], want ? 1u : 0u) << "solid at " << c.a[0] << " " << c.a[1] << " " << c.a[2];
            break;
        }
        case OP_LIST: {
            // Expected list: torch slot 0, then tile entries while they lie in 1..2 (the light
            // count), then the end marker; e.g. tile 13, 11 with {1, 3, 2} gives {0, 1,
            // 0xFFFFFFFF}.
            std::vector<uint32_t> want = {0};  // the torch first
            int x = (int)std::floor(c.a[0]), z = (int)std::floor(c.a[2]);
            if (x >= 0 && z >= 0 && x < MAP_SIZE && z < MAP_SIZE)
                for (int k = 0; k < SLOTS; k++) {
                    int32_t e = tiles[(size_t)(x + MAP_SIZE * z) * SLOTS + k];
                    if (e < 1 || e > 2) break;
                    want.push_back((uint32_t)e);
                }
            want.push_back(0xFFFFFFFFu);
            for (size_t k = 0; k < want.size(); k++) EXPECT_EQ(r[k], want[k]) << "list at " << c.a[0] << " place " << k;
            break;
        }
        case OP_MARCH: {
            bool want = march_ref(m, c.a, c.b);
            EXPECT_EQ(r[0], want ? 1u : 0u) << "march from " << c.a[0] << " " << c.a[1] << " " << c.a[2];
            (want ? marched_clear : marched_blocked)++;
            break;
        }
        }
    }
    // Both outcomes must occur more than twice, so the march table tests both blocked and clear
    // paths.
    EXPECT_GT(marched_blocked, 2);
    EXPECT_GT(marched_clear, 2);
}

}  // namespace
