// The viewer library exports exactly the qzv_ functions that include/qzview.h
// declares and the export list names: nothing else of the library's (no
// Vulkan entry points, no internal qzv_ routines), checked with nm -D on the
// built library. dlopen then finds each of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testutil.h"

namespace {

std::set<std::string> defined_dynamic_symbols(const std::string& lib) {
    std::set<std::string> names;
    std::string cmd = "nm -D --defined-only '" + lib + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string addr, kind, name;
        if (in >> addr >> kind >> name) names.insert(name);
    }
    pclose(p);
    return names;
}

std::set<std::string> matches(const std::string& path, const std::string& pattern) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    std::string s = text.str();
    std::set<std::string> names;
    std::regex re(pattern);
    for (std::sregex_iterator it(s.begin(), s.end(), re), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

TEST(Exports, ExactlyTheDeclaredFunctions) {
    std::set<std::string> header = matches(QZVIEW_HEADER, R"(QZV_API\s[^;(]*\b(qzv_\w+)\s*\()");
    std::set<std::string> listed = matches(QZVIEW_MAP, R"(\b(qzv_\w+)\s*;)");
    std::set<std::string> exported = defined_dynamic_symbols(QZVIEW_SO);
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(listed, header) << "the export list and the header name the same functions";
    EXPECT_EQ(exported, header) << "the library exports those and nothing else";

    void* lib = dlopen(QZVIEW_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string& name : header) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    for (const char* name : {"qzv_pick", "qzv_frame", "qzv_level"}) EXPECT_TRUE(header.count(name)) << name;
    for (const char* name : {"qzv_ui_ready", "qzv_screen", "qzv_game_file", "ui_start", "render_init", "vkCreateInstance",
                             "arena_alloc", "level_build", "pick_card", "creature_frame", "cards_frame", "models_load",
                             "world_door_quads", "md_rows", "inventory_attach_panel", "acoustic_tile",
                             "option_face_count", "settings_word_encode"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// A host that loads the library by a relative name and then changes
// folder: the library still finds its install root, and the settings in
// the root's data folder.
TEST(Exports, RelativeLoadThenChangedFolderFindsTheRoot) {
    qztest::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "root/lib");
    std::filesystem::create_directories(tmp.path() / "root/dlss");
    std::filesystem::copy_file(QZVIEW_SO, tmp.path() / "root/lib/libqzview.so");
    qztest::write_file(tmp / "root/data/settings.txt", "fov 77\nvsync 0\n");
    IN_OWN_PROCESS({
        for (const char* v : {"QZVIEW_DATA", "QZVIEW_SETTINGS", "QZVIEW_TEST"}) unsetenv(v);
        ASSERT_EQ(chdir((tmp / "root").c_str()), 0);
        void* lib = dlopen("lib/libqzview.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        ASSERT_EQ(chdir("/"), 0);
        auto init = (int32_t(*)(void*, int32_t, int32_t))dlsym(lib, "qzv_init");
        auto fov = (float (*)(void))dlsym(lib, "qzv_fov");
        auto shutdown = (void (*)(void))dlsym(lib, "qzv_shutdown");
        ASSERT_TRUE(init && fov && shutdown);
        init(nullptr, 64, 64);
        EXPECT_NEAR(fov(), 77.0f * 3.1415927f / 180.0f, 1e-5f) << "the root's settings were read";
        shutdown();
    });
}

}  // namespace
