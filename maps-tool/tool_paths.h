// tool_paths: the maps tool's paths as text and as std::filesystem paths.
// Inside the tool every path is UTF-8 text, on Windows as on Linux: the
// arguments (a wmain on Windows), the file layer's paths (base.h) and the
// messages. std::filesystem paths (wide on Windows) are made from that text
// and turned back into it only here, with the file layer's own conversion
// (files_win.h), so the tool and the file layer always name the same file.
// Never hand a std::string to a std::filesystem::path, nor take string()
// of one: on Windows those read and give text in other encodings.
//
// Bad input: text that is not valid UTF-8 is read in the ANSI code page,
// as the file layer reads it. A Windows name with no UTF-8 form (a lone
// surrogate) gives "": callers that list folders pass such names over.
#pragma once

#include <filesystem>
#include <string>

// The path that UTF-8 `text` names.
std::filesystem::path path_of(const std::string& text);
// `p` as UTF-8 text ("" when it has no UTF-8 form).
std::string text_of(const std::filesystem::path& p);
