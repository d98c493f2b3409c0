// tool_paths: UTF-8 text and std::filesystem paths. See tool_paths.h.
#include "tool_paths.h"

#include <vector>

#ifdef _WIN32
#include "files_win.h"
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

fs::path path_of(const std::string& text) {
    // Neither UTF-8 nor the ANSI code page gives more wide characters than
    // the text has bytes.
    std::vector<wchar_t> wide(text.size() + 1);
    if (!win_wide(text.c_str(), wide.data(), wide.size())) return fs::path();
    return fs::path(std::wstring(wide.data()));
}

std::string text_of(const fs::path& p) {
    const std::wstring& wide = p.native();
    std::vector<char> text(wide.size() * 3 + 1);
    if (!win_utf8(wide.c_str(), text.data(), text.size())) return std::string();
    return std::string(text.data());
}

#else

// Linux paths are bytes, taken and given as they are.
fs::path path_of(const std::string& text) { return fs::path(text); }

std::string text_of(const fs::path& p) { return p.native(); }

#endif
