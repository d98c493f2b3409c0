// The NGX layers' rules that need no library: the logging level, the
// motion-vector scale, the kept search paths, the parameter lists reaching
// the right methods of the parameter object, and DLSS 5's settings,
// subrectangles and error text. The values each list holds are checked
// under wine against the recording stand-in core (tests/windows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ngx_common.h"
#include "ngx_d3d_logic.h"

namespace {

// Only the existence of the variable matters: null turns logging off, and any text, even empty or
// "0", makes it verbose.
TEST(NgxCommon, LoggingLevelFollowsTheVariablesExistence) {
    EXPECT_EQ(ngx_log_level(nullptr), NGX_LOG_OFF);
    EXPECT_EQ(ngx_log_level(""), NGX_LOG_VERBOSE);
    EXPECT_EQ(ngx_log_level("0"), NGX_LOG_VERBOSE);
}

TEST(NgxCommon, MotionVectorScale) {
    struct row {
        const char* text;
        float scale;
        bool said;
    };
    // Each row gives the text, the scale expected and whether a line is printed; unset and empty
    // give 1 silently, while text that is not a whole finite number, such as "0.5x", "nan", "inf"
    // or a lone space, also gives 1 but prints the line below.
    const row rows[] = {
        {nullptr, 1.0f, false}, {"", 1.0f, false},   {"0.5", 0.5f, false}, {"2", 2.0f, false},
        {"0", 0.0f, false},     {"half", 1.0f, true}, {"0.5x", 1.0f, true}, {"nan", 1.0f, true},
        {"inf", 1.0f, true},    {" ", 1.0f, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(not set)");
        // The message goes to stdout, so it is captured for each row to check both its presence
        // and its exact text.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ngx_mv_scale(r.text), r.scale);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(!said.empty(), r.said) << said;
        if (r.said) {
            EXPECT_EQ(said, std::string("ngx: QZ_MV_SCALE \"") + r.text + "\" is not a number: the scale stays 1\n");
        }
    }
}

// NGX reads the list after Init returns: it must not point into the caller's
// buffers. Folders that would be cut, empty ones and those past the limit
// are left out with a line.
TEST(NgxCommon, SearchPathsAreKeptInStaticStorage) {
    std::wstring first = L"C:\\qz\\dlss";
    const std::wstring too_long(NGX_PATH_CHARS, L'x');
    const std::wstring longest(NGX_PATH_CHARS - 1, L'y');
    // Index 0 fits, 1 is null, 2 is empty, 3 has NGX_PATH_CHARS characters with no room for the
    // NUL, 4 has one fewer and fits, and 5 to 7 are ordinary; the expected output keeps 0, 4, 5
    // and 6, so the list holds four.
    const wchar_t* paths[] = {first.c_str(), nullptr, L"", too_long.c_str(), longest.c_str(),
                              L"D:\\a",      L"D:\\b",  L"D:\\c"};
    uint32_t kept = 99;
    testing::internal::CaptureStdout();
    const wchar_t* const* list = ngx_keep_search_paths(paths, 8, &kept);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(kept, uint32_t(NGX_SEARCH_PATHS));
    // Changing the caller's string after the call must not change list[0], so the folders live in
    // storage the function owns.
    first.assign(L"C:\\other");
    EXPECT_STREQ(list[0], L"C:\\qz\\dlss");
    EXPECT_EQ(std::wstring(list[1]), longest);
    EXPECT_STREQ(list[2], L"D:\\a");
    EXPECT_STREQ(list[3], L"D:\\b");
    EXPECT_EQ(said,
              "ngx: DLSS library folder 1 is empty: NGX does not search it\n"
              "ngx: DLSS library folder 2 is empty: NGX does not search it\n"
              "ngx: DLSS library folder 3 is too long: NGX does not search it\n"
              "ngx: DLSS library folder 7 is one too many: NGX does not search it\n");

    // A null array gives a null list and a count of 0.
    EXPECT_EQ(ngx_keep_search_paths(nullptr, 3, &kept), nullptr);
    EXPECT_EQ(kept, 0u);

    ngx_feature_info info;
    // The 0xAB fill exposes any field left unset; the "" log text gives verbose as ngx_log_level
    // does, and every internal byte must be zeroed.
    memset(&info, 0xAB, sizeof info);
    ngx_feature_info_fill(&info, paths, 1, "");
    EXPECT_EQ(info.path_count, 1u);
    // paths[0] must read the string's contents as reassigned above, unlike the list kept by
    // ngx_keep_search_paths.
    EXPECT_STREQ(info.paths[0], L"C:\\other");
    EXPECT_EQ(info.log_level, NGX_LOG_VERBOSE);
    EXPECT_EQ(info.log_callback, nullptr);
    EXPECT_EQ(info.disable_other_sinks, 0);
    for (uint8_t b : info.internal) EXPECT_EQ(b, 0);
}

// A parameter object whose methods record what reaches them.
std::vector<std::string> g_calls;
// Each recorder appends one line of kind, name and value (or set/null for pointers), so g_calls
// lists the calls in the order the parameter object received them.
void rec_ptr(NVSDK_NGX_Parameter*, const char* n, void* v) { g_calls.push_back(std::string("ptr ") + n + (v ? " set" : " null")); }
void rec_res(NVSDK_NGX_Parameter*, const char* n, ID3D12Resource* v) {
    g_calls.push_back(std::string("res ") + n + (v ? " set" : " null"));
}
void rec_i(NVSDK_NGX_Parameter*, const char* n, int32_t v) { g_calls.push_back(std::string("i ") + n + " " + std::to_string(v)); }
void rec_ui(NVSDK_NGX_Parameter*, const char* n, uint32_t v) {
    g_calls.push_back(std::string("ui ") + n + " " + std::to_string(v));
}
void rec_f(NVSDK_NGX_Parameter*, const char* n, float v) { g_calls.push_back(std::string("f ") + n + " " + std::to_string(v)); }
// Reading an integer answers NGX_OK without writing the value or recording anything.
ngx_result rec_get_i(NVSDK_NGX_Parameter*, const char*, int32_t*) { return NGX_OK; }
void rec_reset(NVSDK_NGX_Parameter*) { g_calls.push_back("reset"); }
// Positional initialiser: the order must match the member order of ngx_parameter_slots for each
// call to reach its recorder.
const ngx_parameter_slots REC = {rec_ptr, rec_res, rec_i, rec_ui, rec_f, rec_get_i, rec_reset};

TEST(NgxCommon, ParameterListsReachTheirMethods) {
    NVSDK_NGX_Parameter p{&REC};
    int thing = 0;
    const ngx_param list[] = {ngx_ptr("P", &thing), ngx_resource("R", reinterpret_cast<ID3D12Resource*>(&thing)),
                              ngx_i("I", -3), ngx_ui("U", 4000000000u), ngx_f("F", 0.5f), ngx_ptr("N", nullptr)};
    g_calls.clear();
    // Six entries, one of each kind plus a null pointer, must reach their matching slots in list
    // order; 4000000000 checks that an unsigned value above INT32_MAX arrives intact.
    ngx_params_apply(&p, list, 6);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ptr P set", "res R set", "i I -3", "ui U 4000000000", "f F 0.500000",
                                                 "ptr N null"}));
    g_calls.clear();
    // A null parameter object makes apply do nothing, a null array makes create_params return 0,
    // and the count it fills must not exceed NGX_CREATE_PARAMS.
    ngx_params_apply(nullptr, list, 6);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ngx_create_params(nullptr, NGX_FEATURE_DLSS5, 1, 1, 1, 1, 0), 0);
    ngx_param created[NGX_CREATE_PARAMS];
    EXPECT_LE(ngx_create_params(created, NGX_FEATURE_RR, 1, 1, 2, 2, 0), NGX_CREATE_PARAMS);
}

TEST(NgxDlss5, SettingsFromConfigurationAndEnvironment) {
    struct row {
        const char* skin;
        const char* automask;
        float want_skin;
        int want_mask;
    };
    const row rows[] = {
        {nullptr, nullptr, 1.0f, 0}, {"", "", 1.0f, 0},      {"0.25", "2", 0.25f, 2},
        {"soft", "on", 1.0f, 0},     {"1e40", "9e99", 1.0f, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.skin ? r.skin : "-") + " / " + (r.automask ? r.automask : "-"));
        // The first four settings pass through unchanged and preset stays 0; of the two texts,
        // "0.25" and "2" are taken, while words, empty, unset and out-of-range values ("1e40" for
        // a float, "9e99") give skin 1 and mask 0.
        const nr_params s = ngx_nr_settings(0.7f, 0.6f, 0.5f, 4, r.skin, r.automask);
        EXPECT_EQ(s.intensity, 0.7f);
        EXPECT_EQ(s.structure, 0.6f);
        EXPECT_EQ(s.tone, 0.5f);
        EXPECT_EQ(s.style, 4);
        EXPECT_EQ(s.preset, 0);
        EXPECT_EQ(s.skin, r.want_skin);
        EXPECT_EQ(s.auto_mask, r.want_mask);
    }
}

// Field-by-field comparison of two rectangles.
bool same(const nr_rect& a, const nr_rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Output 320 x 200 from render 160 x 100.
TEST(NgxDlss5, Subrectangles) {
    const nr_rect whole_out{0, 0, 320, 200}, whole_render{0, 0, 160, 100};
    struct row {
        const char* what;
        nr_rect sub;
        nr_rect out, render;
    };
    // The output is twice the render size on each axis, so render rectangles halve with
    // truncation: {33, 21, 101, 77} gives {16, 10, 50, 38}; empty, negative or oversized
    // subrectangles mean the whole frame.
    const row rows[] = {
        {"whole output", {0, 0, 320, 200}, whole_out, whole_render},
        {"larger than the output", {0, 0, 640, 400}, whole_out, whole_render},
        {"width 0", {10, 10, 0, 50}, whole_out, whole_render},
        {"negative height", {10, 10, 50, -1}, whole_out, whole_render},
        {"part (truncated down)", {33, 21, 101, 77}, {33, 21, 101, 77}, {16, 10, 50, 38}},
        {"full width, part height", {0, 50, 320, 100}, {0, 50, 320, 100}, {0, 25, 160, 50}},
        {"huge offset does not overflow", {2000000000, 0, 10, 10}, {2000000000, 0, 10, 10}, {1000000000, 0, 5, 5}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // colour and output take the output-space rectangle, depth and motion the render-space
        // one; an x of 2000000000 must come out as 1000000000, although 2000000000 × 160 would not
        // fit in 32 bits.
        const nr_subrects s = ngx_nr_subrects(r.sub, 320, 200, 160, 100);
        EXPECT_TRUE(same(s.colour, r.out));
        EXPECT_TRUE(same(s.output, r.out));
        EXPECT_TRUE(same(s.depth, r.render));
        EXPECT_TRUE(same(s.motion, r.render));
    }
}

TEST(NgxDlss5, ErrorText) {
    char out[NR_ERROR_CHARS + 1];
    // The format is the message, then the code as 0x with eight upper-case hex digits, then ": "
    // and the bridge text only when that text is neither empty nor null.
    ngx_nr_error_text(out, "model evaluation failed", 0xBAD00001u, "out of memory");
    EXPECT_STREQ(out, "model evaluation failed (0xBAD00001): out of memory");
    ngx_nr_error_text(out, "cannot load the engine's bridge qz_nvngx.dll", 0x7E, "");
    EXPECT_STREQ(out, "cannot load the engine's bridge qz_nvngx.dll (0x0000007E)");
    ngx_nr_error_text(out, "no parameter object", 0, nullptr);
    EXPECT_STREQ(out, "no parameter object (0x00000000)");

    // Cut at 200 bytes; a character the cut would split goes whole.
    const std::string head = "r (0x00000001): ";  // 16 bytes
    struct row {
        const char* what;
        std::string bridge;
        std::string expected;
    };
    // The head is 16 bytes, so 300 ASCII bytes are cut to 184 for 200 in all; in two the two-byte
    // sequence would straddle the cut and the text stops at 199, three stops at 198, and in the
    // last row the sequence ends at byte 199 and is kept, giving exactly 200.
    const std::string ascii(300, 'a');
    const std::string two = std::string(183, 'b') + "\xC3\xA9" + "cc";  // the two-byte character at 199..200
    const std::string three = std::string(182, 'b') + "\xE2\x82\xAC" + "cc";  // three bytes at 198..200
    const row rows[] = {
        {"ASCII", ascii, (head + ascii).substr(0, 200)},
        {"two-byte character split", two, head + std::string(183, 'b')},
        {"three-byte character split", three, head + std::string(182, 'b')},
        {"character ends at 200", std::string(182, 'b') + "\xC3\xA9" + "cc", head + std::string(182, 'b') + "\xC3\xA9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The '#' fill makes a missing terminator or stray write show in the string compared.
        memset(out, '#', sizeof out);
        ngx_nr_error_text(out, "r", 1, r.bridge.c_str());
        EXPECT_EQ(std::string(out), r.expected);
        EXPECT_LE(strlen(out), NR_ERROR_CHARS);
    }
}

}  // namespace
