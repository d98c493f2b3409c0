// scripts/test's command line: the configurations it builds and tests, in
// a copy of the script in a scratch tree whose neighbours (scripts/setup,
// scripts/wine-test) and whose cmake and ctest (first on PATH) are stand-ins
// that note their calls. Nothing is installed or built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// A scratch tree with the script and its stand-ins; `calls` gets one line a
// call: "setup", "configure DIR", "build DIR -j N", "ctest DIR",
// "wine-test ARGS".
struct script_tree {
    qztest::TempDir tmp;
    std::string calls = tmp / "calls";

    script_tree() {
        fs::create_directories(tmp / "src/scripts");
        fs::copy_file(QZ_TEST_SCRIPT, tmp / "src/scripts/test");
        const std::string note = " >> '" + calls + "'\n";
        stand_in("src/scripts/setup", "echo setup" + note);
        stand_in("src/scripts/wine-test", "echo \"wine-test $*\"" + note);
        stand_in("bin/cmake", "case \"$1\" in\n"
                              "  -S) echo \"configure $4\" ;;\n"
                              "  --build) echo \"build $2 $3 $4\" ;;\n"
                              "  *) echo \"cmake $*\" ;;\n"
                              "esac" + note);
        stand_in("bin/ctest", "echo \"ctest $2\"" + note);
    }
    void stand_in(const std::string& rel, const std::string& body) {
        qztest::write_file(tmp / rel, "#!/bin/sh\n" + body);
        fs::permissions(tmp / rel, fs::perms::owner_all);
    }
    // Runs the script with `args`; its exit code, its output in `*output`.
    int run(const std::vector<std::string>& args, std::string* output) {
        fs::remove(calls);
        std::string cmd = "cd '" + tmp.str() + "' && CMAKE_BUILD_PARALLEL_LEVEL=3 PATH='" + tmp / "bin" +
                          "':\"$PATH\" src/scripts/test";
        for (const std::string& a : args) cmd += " '" + a + "'";
        return qztest::run_command(cmd, output);
    }
    std::vector<std::string> called() const {
        std::vector<std::string> lines;
        std::istringstream in(qztest::read_file(calls));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The package step runs for root only.
std::vector<std::string> with_setup(std::vector<std::string> calls) {
    if (geteuid() == 0) calls.insert(calls.begin(), "setup");
    return calls;
}

}  // namespace

// Without a name all three configurations are built and tested, as CI runs
// it; a name (or several) runs only those, in the usual order. The Windows
// tests compare with the release build's maps tool, so that build is built
// for them (its tests are not run).
TEST(TestScript, RunsTheConfigurationsNamed) {
    const std::vector<std::string> release = {"configure build", "build build -j 3"},
                                   sanitizer = {"configure build-asan", "build build-asan -j 3"},
                                   windows = {"configure build-win", "build build-win -j 3"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return with_setup(all);
    };
    const std::vector<std::string> wine_stop = {"wine-test --root=build-win/wine --stop"};
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {{}, join({release, sanitizer, windows, {"ctest build", "ctest build-asan", "ctest build-win"}, wine_stop})},
        {{"release"}, join({release, {"ctest build"}})},
        {{"sanitizer"}, join({sanitizer, {"ctest build-asan"}})},
        {{"Windows"}, join({release, windows, {"ctest build-win"}, wine_stop})},
        {{"windows"}, join({release, windows, {"ctest build-win"}, wine_stop})},
        {{"sanitizer", "release"}, join({release, sanitizer, {"ctest build", "ctest build-asan"}})},
    };
    script_tree tree;
    for (const Row& r : rows) {
        std::string line;
        for (const std::string& a : r.args) line += " " + a;
        SCOPED_TRACE("scripts/test" + line);
        std::string output;
        EXPECT_EQ(tree.run(r.args, &output), 0) << output;
        EXPECT_EQ(tree.called(), r.calls) << output;
    }
}

// --help prints the usage and stops; a name the script does not know is
// refused with the usage. Neither installs nor builds anything.
TEST(TestScript, HelpAndUnknownNamesStartNothing) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Row rows[] = {
        {{"--help"}, 0, "usage: scripts/test [CONFIGURATION...]"},
        {{"-h"}, 0, "usage: scripts/test [CONFIGURATION...]"},
        {{"release", "--help"}, 0, "usage: scripts/test [CONFIGURATION...]"},
        {{"debug"}, 1, "test: unknown configuration debug (release, sanitizer or Windows)"},
        {{"release", "--all"}, 1, "test: unknown option --all"},
    };
    script_tree tree;
    for (const Row& r : rows) {
        std::string line;
        for (const std::string& a : r.args) line += " " + a;
        SCOPED_TRACE("scripts/test" + line);
        std::string output;
        EXPECT_EQ(tree.run(r.args, &output), r.status) << output;
        EXPECT_NE(output.find(r.says), std::string::npos) << output;
        for (const char* name : {"release", "sanitizer", "Windows", "CMAKE_BUILD_PARALLEL_LEVEL"})
            EXPECT_NE(output.find(name), std::string::npos) << name << " is not in the usage:\n" << output;
        EXPECT_EQ(tree.called(), std::vector<std::string>{}) << output;
        EXPECT_FALSE(fs::exists(tree.tmp / "src/build")) << "a build folder was made";
    }
}
