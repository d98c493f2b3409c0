// Helpers shared by the tests: a private scratch folder per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qztest {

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
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    static int getpid_();
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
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
