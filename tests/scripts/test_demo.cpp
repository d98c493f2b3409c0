// The main job as a user starts it: scripts/demo itself, on a small
// synthetic game folder given as its argument, with this test's own build
// (already built, so the demo's build step has nothing to do) and scratch
// folders for everything it writes. It must end with 0 and name the frames
// it wrote, and each frame must show a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "gamegen.h"
#include "png.h"
#include "testutil.h"

namespace {

constexpr int W = 160, H = 100, FRAMES = 2;

// The frames the demo names, one "demo: frame PATH" line each.
std::vector<std::string> frames_named(const std::string& output) {
    std::vector<std::string> paths;
    std::istringstream lines(output);
    const std::string lead = "demo: frame ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(lead, 0) == 0) paths.push_back(line.substr(lead.size()));
    return paths;
}

// Why a frame does not show a level ("" when it does): a level has many
// colours, lit walls and floors and darker depths; a cleared or failed frame
// has one flat colour.
std::string not_a_level(const png_image& img) {
    std::set<uint32_t> colours;
    int lit = 0, lo = 255 * 3, hi = 0;
    for (int i = 0; i < img.width * img.height; i++) {
        const uint8_t* p = img.rgba + 4 * size_t(i);
        colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        const int lum = p[0] + p[1] + p[2];
        lit += lum > 3 * 40;
        lo = std::min(lo, lum);
        hi = std::max(hi, lum);
    }
    std::ostringstream why;
    if (colours.size() < 100) why << colours.size() << " colours; ";
    if (lit < img.width * img.height / 10) why << lit << " lit pixels; ";
    if (hi - lo < 3 * 60) why << "brightness only from " << lo / 3 << " to " << hi / 3 << "; ";
    return why.str();
}

}  // namespace

TEST(Demo, RendersFramesOfAGameFolderGivenToIt) {
    qztest::TempDir tmp;
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{7, false}));
    const std::string out_dir = tmp / "out";
    std::string output;
    const std::string cmd = "LP_NUM_THREADS=2 '" QZ_DEMO "' --build '" QZ_BUILD_DIR "' --out '" + out_dir +
                            "' --size " + std::to_string(W) + "x" + std::to_string(H) +
                            " --frames " + std::to_string(FRAMES) + " '" + tmp / "game" + "'";
    ASSERT_EQ(qztest::run_command(cmd, &output), 0) << output;
    EXPECT_NE(output.find("qzview: level 1: "), std::string::npos) << output;

    // Every path a Linux user reads is written with "/".
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.find('\\'), std::string::npos) << "a path with \"\\\": " << line;

    const std::vector<std::string> frames = frames_named(output);
    ASSERT_EQ(frames.size(), size_t(FRAMES)) << output;
    for (int f = 0; f < FRAMES; f++) {
        char name[32];
        snprintf(name, sizeof name, "/frame%03d.png", f);
        EXPECT_EQ(frames[size_t(f)], out_dir + "/frames" + name) << "in the folder the demo was given";
        uint64_t mark = arena_mark();
        png_image img{};
        ASSERT_TRUE(png_read(frames[size_t(f)].c_str(), &img)) << frames[size_t(f)] << " is not there\n" << output;
        EXPECT_EQ(img.width, W);
        EXPECT_EQ(img.height, H);
        EXPECT_EQ(not_a_level(img), "") << frames[size_t(f)] << " shows no level";
        arena_reset(mark);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(out_dir + "/root/lib/libqzview.so")) << "the install root";
}

// The demo's build takes as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says,
// all the cores without it. A stand-in cmake first on PATH notes each call
// and fails it, which ends the demo at its build step.
TEST(Demo, BuildTakesTheJobsCMakeBuildParallelLevelSays) {
    qztest::TempDir tmp;
    const std::string source = std::filesystem::path(QZ_DEMO).parent_path().parent_path().string();
    qztest::write_file(tmp / "build/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + source + "\n");
    qztest::write_file(tmp / "bin/cmake", "#!/bin/sh\necho \"cmake $*\" >> '" + tmp / "calls" + "'\nexit 1\n");
    std::filesystem::permissions(tmp / "bin/cmake", std::filesystem::perms::owner_all);
    struct Row {
        const char* level;  // null: unset
        const char* jobs;   // on the build's command line
    };
    std::string cores;
    ASSERT_EQ(qztest::run_command("nproc", &cores), 0);
    cores.erase(cores.find_last_not_of("\n") + 1);
    const Row rows[] = {{"1", "1"}, {"3", "3"}, {nullptr, cores.c_str()}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level ? r.level : "unset");
        std::filesystem::remove(tmp / "calls");
        std::filesystem::remove_all(tmp / "out");
        const std::string cmd = std::string(r.level ? "CMAKE_BUILD_PARALLEL_LEVEL=" + std::string(r.level)
                                                    : "unset CMAKE_BUILD_PARALLEL_LEVEL;") +
                                " PATH='" + tmp / "bin" + "':\"$PATH\" '" QZ_DEMO "' --build '" + tmp / "build" +
                                "' --out '" + tmp / "out" + "'";
        std::string output;
        EXPECT_NE(qztest::run_command(cmd, &output), 0) << output;
        const std::string calls = qztest::read_file(tmp / "calls");
        const std::string build = "cmake --build " + tmp / "build" + " -j ";
        const size_t at = calls.find(build);
        ASSERT_NE(at, std::string::npos) << calls << output;
        const size_t from = at + build.size();
        const std::string jobs = calls.substr(from, calls.find(' ', from) - from);
        EXPECT_EQ(jobs, r.jobs) << calls;
    }
}

// A game path or a build folder the demo cannot use is refused with a
// message before the package step and before anything is written: the
// output folder is not made. A stand-in cmake first on PATH fails any call,
// so a refusal that comes too late builds nothing either.
TEST(Demo, RefusesFoldersItCannotUseBeforeInstallingAnything) {
    qztest::TempDir tmp;
    qztest::write_file(tmp / "a-file", "not a game");
    qztest::write_file(tmp / "other/build/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + tmp / "other" + "\n");
    qztest::write_file(tmp / "bin/cmake", "#!/bin/sh\necho \"stand-in cmake $*\"\nexit 1\n");
    std::filesystem::permissions(tmp / "bin/cmake", std::filesystem::perms::owner_all);
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{7, false}));
    struct Row {
        std::string args;
        std::string says;
    };
    const Row rows[] = {
        {"'" + tmp / "a-file" + "'", "demo: the game folder " + tmp / "a-file" + " is not a folder"},
        {"'" + tmp / "no-game" + "'", "demo: the game folder " + tmp / "no-game" + " does not exist"},
        {"--build '" + tmp / "other/build" + "' '" + tmp / "game" + "'",
         "demo: " + tmp / "other/build" + " is the build folder of another source tree (" + tmp / "other" + ")"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args);
        std::filesystem::remove_all(tmp / "out");
        const std::string cmd =
            "PATH='" + tmp / "bin" + "':\"$PATH\" '" QZ_DEMO "' --out '" + tmp / "out" + "' " + r.args;
        std::string output;
        EXPECT_EQ(qztest::run_command(cmd, &output), 1) << output;
        EXPECT_NE(output.find(r.says + "\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("setup: "), std::string::npos) << "the package step ran:\n" << output;
        EXPECT_EQ(output.find("skipping package installation"), std::string::npos) << output;
        EXPECT_EQ(output.find("stand-in cmake"), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(tmp / "out")) << "the output folder was made";
    }
}
