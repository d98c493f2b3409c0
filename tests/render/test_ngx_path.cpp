// The NGX layers' path buffers: joined and beside-the-program paths, and
// paths that do not fit (refused whole, never cut). Built natively and for
// Windows (wchar_t of 4 and of 2 bytes).
#include <gtest/gtest.h>

#include <string>

#include "ngx_api.h"
#include "ngx_path.h"

namespace {

constexpr size_t CAP = 32;  // a small buffer, so the edges are easy to reach

// "C:\" followed by n characters: a folder of n + 3 characters.
std::wstring folder_of(size_t n) { return L"C:\\" + std::wstring(n, L'f'); }

struct path_case {
    const char* what;
    std::wstring first;  // folder (join) or program path (beside)
    const wchar_t* file;
    size_t cap;
    bool ok;
    std::wstring expected;  // when ok
};

// Each case in a buffer of its capacity filled with "#" beforehand.
template <size_t N>
void check_cases(bool (*fill)(wchar_t*, size_t, const wchar_t*, const wchar_t*), const path_case (&cases)[N]) {
    for (const path_case& c : cases) {
        std::wstring out(c.cap, L'#');
        EXPECT_EQ(fill(out.data(), c.cap, c.first.c_str(), c.file), c.ok) << c.what;
        // A refused path leaves the buffer empty.
        EXPECT_EQ(std::wstring(out.c_str()), c.ok ? c.expected : L"") << c.what;
    }
}

TEST(NgxPath, Join) {
    const size_t file_len = 10;  // L"_nvngx.dll"
    const size_t fits = CAP - 1 - 1 - file_len - 3;  // folder characters after "C:\" that just fit
    const path_case cases[] = {
        {"driver core", L"C:\\Windows\\NGX", NGX_DRIVER_LIBRARY, NGX_PATH_CHARS, true,
         L"C:\\Windows\\NGX\\_nvngx.dll"},
        {"model library", L"D:\\qz\\dlss", NGX_MODEL_LIBRARY, NGX_PATH_CHARS, true, L"D:\\qz\\dlss\\nvngx_dlssnr.dll"},
        {"folder with its own separator", L"C:\\drv\\", NGX_DRIVER_LIBRARY, NGX_PATH_CHARS, true,
         L"C:\\drv\\\\_nvngx.dll"},
        {"fills the buffer exactly", folder_of(fits), NGX_DRIVER_LIBRARY, CAP, true,
         folder_of(fits) + L"\\_nvngx.dll"},
        {"one character too long", folder_of(fits + 1), NGX_DRIVER_LIBRARY, CAP, false, L""},
        {"far too long", folder_of(NGX_PATH_CHARS), NGX_DRIVER_LIBRARY, NGX_PATH_CHARS, false, L""},
        {"empty folder", L"", NGX_DRIVER_LIBRARY, CAP, false, L""},
    };
    check_cases(ngx_path_join, cases);
}

TEST(NgxPath, Beside) {
    const size_t file_len = 12;  // L"qz_nvngx.dll"
    const size_t fits = CAP - 1 - file_len - 4;  // folder characters after "C:\" (and its "\") that just fit
    const path_case cases[] = {
        {"host program", L"C:\\Games\\qz\\host.exe", NRB_BRIDGE_LIBRARY, NGX_PATH_CHARS, true,
         L"C:\\Games\\qz\\qz_nvngx.dll"},
        {"program at a drive's root", L"C:\\host.exe", NRB_BRIDGE_LIBRARY, NGX_PATH_CHARS, true, L"C:\\qz_nvngx.dll"},
        {"fills the buffer exactly", folder_of(fits) + L"\\a-long-program-name.exe", NRB_BRIDGE_LIBRARY, CAP, true,
         folder_of(fits) + L"\\qz_nvngx.dll"},
        {"one character too long", folder_of(fits + 1) + L"\\h.exe", NRB_BRIDGE_LIBRARY, CAP, false, L""},
        {"no folder", L"host.exe", NRB_BRIDGE_LIBRARY, NGX_PATH_CHARS, false, L""},
        {"only forward slashes", L"C:/Games/host.exe", NRB_BRIDGE_LIBRARY, NGX_PATH_CHARS, false, L""},
    };
    check_cases(ngx_path_beside, cases);
}

TEST(NgxPath, MissingArgumentsAreRefused) {
    wchar_t out[CAP] = L"untouched";
    EXPECT_FALSE(ngx_path_join(out, 0, L"C:\\drv", NGX_DRIVER_LIBRARY));
    EXPECT_EQ(std::wstring(out), L"untouched");  // no room even for the NUL: nothing written
    EXPECT_FALSE(ngx_path_join(nullptr, CAP, L"C:\\drv", NGX_DRIVER_LIBRARY));
    EXPECT_FALSE(ngx_path_join(out, CAP, nullptr, NGX_DRIVER_LIBRARY));
    EXPECT_EQ(std::wstring(out), L"");
    EXPECT_FALSE(ngx_path_join(out, CAP, L"C:\\drv", nullptr));
    EXPECT_FALSE(ngx_path_beside(out, CAP, nullptr, NRB_BRIDGE_LIBRARY));
    EXPECT_FALSE(ngx_path_beside(out, CAP, L"C:\\host.exe", nullptr));
    EXPECT_FALSE(ngx_path_beside(nullptr, CAP, L"C:\\host.exe", NRB_BRIDGE_LIBRARY));
}

}  // namespace
