// Helpers shared by the tests: a private scratch folder per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qztest {

// A path given as UTF-8 text, as the library's paths are, as the standard
// library's path: the same bytes on Linux; on Windows its wide form (the
// standard library would read a narrow text there byte by byte).
inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The names in a folder, as UTF-8 (none when it cannot be listed).
inline std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(utf8_path(dir), ec)) {
        const std::u8string name = e.path().filename().u8string();
        out.insert(std::string(name.begin(), name.end()));
    }
    return out;
}

// A fresh, empty folder for the running test, removed when it goes.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "qz";
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / ("qz-" + std::to_string(getpid_()) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& rel) const { return (path_ / utf8_path(rel)).string(); }

private:
    static int getpid_();
    std::filesystem::path path_;
};

// The paths are UTF-8 text.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(utf8_path(path).parent_path());
    std::ofstream(utf8_path(path), std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(utf8_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A number as the rows of a table test show it: exact for every int and
// float, so a row's getter and its expectation compare as text and a
// failure prints both values.
inline std::string shown(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.9g", v);
    return text;
}

}  // namespace qztest

// Runs its body in a fresh copy of the test program (gtest's thread-safe
// death-test style re-executes it), so state a module decides once per
// process starts new; the copy's failures fail the test.
#define IN_OWN_PROCESS(...)                                  \
    do {                                                     \
        GTEST_FLAG_SET(death_test_style, "threadsafe");      \
        auto own_process_body = [&] { __VA_ARGS__; };        \
        EXPECT_EXIT(                                         \
            {                                                \
                own_process_body();                          \
                exit(::testing::Test::HasFailure() ? 1 : 0); \
            },                                               \
            ::testing::ExitedWithCode(0), "");               \
    } while (0)

#include <unistd.h>
inline int qztest::TempDir::getpid_() { return int(::getpid()); }

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace qztest {

// Sets a folder's modification time `hours` back (an hour unless told),
// so what is known of its entries counts as settled.
inline void backdate(const std::string& folder, int hours = 1) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(folder, ec);
    ASSERT_FALSE(ec) << folder;
    std::filesystem::last_write_time(folder, t - std::chrono::hours(hours), ec);
    ASSERT_FALSE(ec) << folder;
}

// The process's environment plus `extra` ("NAME=value" texts) as a
// null-ended list for posix_spawn; the texts are kept in `storage`.
inline std::vector<char*> environment_plus(const std::vector<std::string>& extra, std::vector<std::string>* storage) {
    for (char** e = environ; *e; e++) storage->push_back(*e);
    storage->insert(storage->end(), extra.begin(), extra.end());
    std::vector<char*> list;
    for (auto& e : *storage) list.push_back(e.data());
    list.push_back(nullptr);
    return list;
}

// Starts this test program again running only the tests `filter` names,
// with the environment plus `extra` ("NAME=value" texts); its standard
// output is thrown away, or with a `log` path both its outputs go there.
// The pid, or -1.
inline pid_t spawn_self(const std::string& filter, const std::vector<std::string>& extra,
                        const std::string& log = "") {
    std::vector<std::string> env_s;
    std::vector<char*> envp = environment_plus(extra, &env_s);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    std::string arg = "--gtest_filter=" + filter;
    char* argv[] = {self, arg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (log.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 2, 1);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for a child of spawn_self and reads the `bytes` bytes it wrote to
// `path`; empty when the child failed or wrote anything else.
inline std::vector<uint8_t> child_output(pid_t pid, const std::string& path, size_t bytes) {
    if (pid < 0) return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::string got = read_file(path);
    if (got.size() != bytes) return {};
    return std::vector<uint8_t>(got.begin(), got.end());
}

// Runs a shell command line with its standard error joined to its standard
// output, which is appended to `output`. Its exit code, or -1 when it could
// not run or did not exit.
inline int run_command(const std::string& cmd, std::string* output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program run to its end by run_program: its exit status (-1 when it did
// not exit, for instance ended by a signal) and its peak resident memory.
struct program_run {
    int status = -1;
    long peak_kb = 0;
};

// Runs the program `args[0]` with the arguments after it and the
// environment plus `extra` ("NAME=value"), both its outputs going to
// `log`, and waits for it.
inline program_run run_program(const std::vector<std::string>& args, const std::string& log,
                               const std::vector<std::string>& extra = {}) {
    program_run r;
    std::vector<std::string> env_s;
    std::vector<char*> envp = environment_plus(extra, &env_s), argv;
    std::vector<std::string> args_s = args;
    for (auto& a : args_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_kb = ru.ru_maxrss;
    return r;
}

}  // namespace qztest
#endif  // !_WIN32
