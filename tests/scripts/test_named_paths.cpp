// The paths of the repository that README.md (in `backticks`) and the
// scripts name must exist: in the source tree, or for build/... in the
// build tree after a build. A path may hold placeholders, which match any
// name there: "*", NNN (digits), <name>, a|b (either), and "..." (anything
// below). Paths that start elsewhere (ROOT/..., DATA/..., /etc/..., $dir/...)
// are not the repository's and are left alone.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The first folders of the repository's paths: those of the source tree when
// this test was written, any it has now, and the build folder. The other
// build folders and the demo's output are made by a user's runs, in any
// state: what the README says of them is not checked.
std::set<std::string> repository_roots(const std::string& source) {
    std::set<std::string> roots = {"bench",   "bridge", "cmake",   "fuzz",  "include", "launcher", "maps-tool",
                                   "scripts", "shaders", "src",    "tests", "tools",   "build"};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(source, ec)) {
        const std::string name = e.path().filename().string();
        const bool made_by_runs = name.rfind("build", 0) == 0 || name == "out";
        if (e.is_directory() && name[0] != '.' && !made_by_runs) roots.insert(name);
    }
    return roots;
}

struct named_path {
    std::string path;
    std::string where;  // file:line
};

// The words of `text` that are repository paths: in a README (`backticks`
// set) only those inside backticks, in a script every word. A word is a path
// when it holds a "/" and its first folder is one of `roots`; the
// punctuation after it is not part of it.
std::vector<named_path> paths_in(const std::string& text, const std::string& file, bool backticks,
                                 const std::set<std::string>& roots) {
    std::vector<named_path> found;
    const std::regex word(R"((^|[\s"'=(`:])([A-Za-z][A-Za-z0-9_.-]*/[A-Za-z0-9_.*<>|/-]*))");
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        number++;
        std::vector<std::string> spans;
        if (backticks) {
            for (size_t a = line.find('`'); a != std::string::npos; a = line.find('`', a + 1)) {
                const size_t b = line.find('`', a + 1);
                if (b == std::string::npos) break;
                spans.push_back(line.substr(a + 1, b - a - 1));
                a = b;
            }
        } else {
            spans.push_back(line);
        }
        for (const std::string& span : spans)
            for (auto m = std::sregex_iterator(span.begin(), span.end(), word); m != std::sregex_iterator(); ++m) {
                std::string p = (*m)[2].str();
                while (!p.empty() && (p.back() == '.' || p.back() == '/') && !p.ends_with("..."))
                    p.pop_back();
                if (roots.count(p.substr(0, p.find('/'))))
                    found.push_back({p, file + ":" + std::to_string(number)});
            }
    }
    return found;
}

// A path's folder or file name as a pattern.
std::regex component_pattern(const std::string& name) {
    std::string re;
    for (size_t i = 0; i < name.size(); i++) {
        const char c = name[i];
        if (c == '*') {
            re += ".*";
        } else if (c == '<') {
            const size_t end = name.find('>', i);
            re += "[^/]+";
            i = end == std::string::npos ? name.size() : end;
        } else if (c == 'N' && name.compare(i, 3, "NNN") == 0) {
            re += "[0-9]+";
            while (i + 1 < name.size() && name[i + 1] == 'N') i++;
        } else if (c == '|') {
            re += "|";
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
            re += c;
        } else {
            re += '\\';
            re += c;
        }
    }
    return std::regex("(" + re + ")");
}

// Whether the path exists below `base`, its placeholders matching any name.
bool exists_below(const fs::path& base, const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty()) parts.push_back(part);
    std::vector<fs::path> at = {base};
    for (const std::string& part : parts) {
        if (part == "...") return true;  // anything below what exists so far
        std::vector<fs::path> next;
        const bool pattern = part.find_first_of("*<|") != std::string::npos || part.find("NNN") != std::string::npos;
        for (const fs::path& dir : at) {
            std::error_code ec;
            if (!pattern) {
                if (fs::exists(dir / part, ec)) next.push_back(dir / part);
                continue;
            }
            const std::regex re = component_pattern(part);
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (std::regex_match(e.path().filename().string(), re)) next.push_back(e.path());
        }
        at = std::move(next);
        if (at.empty()) return false;
    }
    return true;
}

// The named paths that do not exist, one "file:line: path" line each; build/
// paths are looked for in the build tree, unless `build` is empty.
std::string missing(const std::vector<named_path>& named, const std::string& source, const std::string& build) {
    std::string list;
    for (const named_path& n : named) {
        const bool in_build = n.path.rfind("build/", 0) == 0;
        if (in_build && build.empty()) continue;
        if (!(in_build ? exists_below(build, n.path.substr(6)) : exists_below(source, n.path)))
            list += n.where + ": " + n.path + "\n";
    }
    return list;
}

// The build tree is the one the README describes (the release build with its
// benchmarks) only in such a build.
std::string described_build() { return QZ_BUILD_DESCRIBED ? QZ_BUILD_DIR : ""; }

}  // namespace

// The reading of paths and placeholders on a small tree.
TEST(NamedPaths, WordsAndPlaceholders) {
    qztest::TempDir tmp;
    for (const char* f : {"src/core/qzview.map", "src/render/vk_load.cpp", "src/render/vk_load.h",
                          "data/walls/256/007.png", "tests/windows/model/v1/x.dll", "scripts/demo"})
        qztest::write_file(tmp / f, "x");
    const std::set<std::string> roots = {"src", "data", "tests", "scripts", "build"};
    struct {
        const char* text;
        bool backticks;
        std::vector<std::string> paths;
    } reading[] = {
        {"the list `src/core/qzview.map`, and src/not/quoted.", true, {"src/core/qzview.map"}},
        {"`build/tools/gamegen OUT [--minimal|--full]` and `ROOT/lib/x.so`", true, {"build/tools/gamegen"}},
        {"`src/render/`: the folder; `cmake --install build --prefix ROOT`", true, {"src/render"}},
        {"`PKG_CONFIG_PATH=ROOT/lib/pkgconfig` `/etc/apt/x` `$dir/src/y`", true, {}},
        {"  scripts/setup\n  \"$build/tools/qzhost\" --lib x; cat src/a.txt)", false, {"scripts/setup", "src/a.txt"}},
        {"see `DATA/relyst/upscaled/...` and `data/walls|floors/...`", true, {"data/walls|floors/..."}},
    };
    for (const auto& r : reading) {
        std::vector<std::string> got;
        for (const named_path& n : paths_in(r.text, "f", r.backticks, roots)) got.push_back(n.path);
        EXPECT_EQ(got, r.paths) << r.text;
    }
    struct {
        const char* path;
        bool exists;
    } matching[] = {
        {"src/core/qzview.map", true},         {"src/core/qzview.mop", false},
        {"src/render/vk_load.*", true},        {"src/render/vk_save.*", false},
        {"data/walls|floors/256|512/NNN.png", true}, {"data/floors|roofs/256/NNN.png", false},
        {"data/walls/256/NNN_m.png", false},   {"tests/windows/model/<variant>/x.dll", true},
        {"tests/windows/model/<variant>/y.dll", false}, {"src/...", true}, {"lib/...", false},
    };
    for (const auto& m : matching) EXPECT_EQ(exists_below(tmp.path(), m.path), m.exists) << m.path;
    EXPECT_EQ(missing({{"src/core/qzview.map", "a:1"}, {"src/gone.h", "a:2"}, {"build/x", "a:3"}}, tmp.str(), ""),
              "a:2: src/gone.h\n");
}

TEST(NamedPaths, ThoseTheReadmeNamesExist) {
    const std::string source = QZ_SOURCE_DIR;
    const std::vector<named_path> named =
        paths_in(qztest::read_file(source + "/README.md"), "README.md", true, repository_roots(source));
    ASSERT_FALSE(named.empty()) << "README.md names no path of the repository";
    EXPECT_EQ(missing(named, source, described_build()), "") << "README.md names paths that do not exist";
}

TEST(NamedPaths, ThoseTheScriptsNameExist) {
    const std::string source = QZ_SOURCE_DIR;
    const std::set<std::string> roots = repository_roots(source);
    std::string missed;
    for (const auto& e : fs::directory_iterator(source + "/scripts")) {
        if (!e.is_regular_file()) continue;
        const std::string name = "scripts/" + e.path().filename().string();
        missed += missing(paths_in(qztest::read_file(e.path().string()), name, false, roots), source,
                          described_build());
    }
    EXPECT_EQ(missed, "") << "the scripts name paths that do not exist";
}
