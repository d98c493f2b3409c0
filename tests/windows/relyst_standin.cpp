// A stand-in for the maps tool in the viewer core's Windows tests: writes
// the arguments it was given, one a line, as UTF-8 to the file that
// QZ_STANDIN_ARGS names, writes a line on its standard output and exits
// with the code QZ_STANDIN_EXIT gives (0 without it). It takes its
// arguments and the file's name in the system's wide form, so what it
// writes is what the library handed over, letters beyond ASCII too.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (const wchar_t* out = _wgetenv(L"QZ_STANDIN_ARGS")) {
        if (FILE* f = _wfopen(out, L"wb")) {
            for (int i = 1; i < argc; i++) fprintf(f, "%s\n", utf8(argv[i]).c_str());
            fclose(f);
        }
    }
    printf("relyst stand-in on stdout\n");
    fflush(stdout);
    const char* code = getenv("QZ_STANDIN_EXIT");
    return code ? atoi(code) : 0;
}
