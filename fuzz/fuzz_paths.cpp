// Fuzzes the Linux file layer's path resolution with paths as a host or a
// data tree may name them (any bytes, "\" or "/", any letter case, "." and
// "..", runs of separators) against a small fixed tree of folders and
// files: qzos_path, which keeps folder listings and resolves from the
// longest part of a path that is there as written, must give what the plain
// walk from the top gives (each component kept when it is there as
// written, else the folder's first entry that is it in some ASCII case,
// and kept as written from the first one there in no case on), must never
// write past its buffer, and must tell `found` truly.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os_posix.h"

namespace {

namespace fs = std::filesystem;

bool ascii_ieq(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The plain walk from the top, with no kept listing: the reference.
// False when a component is longer than the layer takes.
bool walk(const std::string& path, std::string* out, bool* found) {
    std::string res = !path.empty() && (path[0] == '/' || path[0] == '\\') ? "/" : "";
    bool missing = false;
    size_t p = 0;
    while (p < path.size()) {
        while (p < path.size() && (path[p] == '/' || path[p] == '\\')) p++;
        if (p >= path.size()) break;
        size_t e = path.find_first_of("/\\", p);
        std::string comp = path.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? path.size() : e;
        if (comp.size() >= 256) return false;
        if (!missing && comp != "." && comp != "..") {
            std::string folder = res.empty() ? "." : res;
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            struct stat st;
            if (stat((folder + "/" + comp).c_str(), &st) != 0) {
                missing = true;
                if (DIR* d = opendir(folder.c_str())) {
                    while (struct dirent* ent = readdir(d))
                        if (ascii_ieq(comp, ent->d_name)) {
                            comp = ent->d_name;
                            missing = false;
                            break;
                        }
                    closedir(d);
                }
            }
        }
        if (!res.empty() && res.back() != '/') res += '/';
        res += comp;
    }
    *out = res;
    *found = !missing;
    return true;
}

fs::path g_top;

// The tree, under a folder of its own that is the fuzzer's current folder
// (removed when the process ends): names that differ only in case, a file
// beside a folder, a link that leads nowhere. Its folders' times are put
// back, so their listings are kept from the first lookup on.
void make_tree() {
    const fs::path top = g_top = fs::temp_directory_path() / ("qz-fuzz-paths-" + std::to_string(getpid()));
    fs::remove_all(top);
    atexit([] {
        std::error_code ec;
        fs::remove_all(g_top, ec);
    });
    for (const char* d : {"Data/Sub/deep", "Data/sub2", "DATA", "game/DATA/Sounds", "x.voc"}) fs::create_directories(top / d);
    for (const char* f : {"Data/Sub/A.txt", "Data/Sub/a.TXT", "Data/readme", "game/DATA/STRINGS.PAK",
                          "game/DATA/Sounds/SP01.VOC", "game/QZ.EXE"})
        if (FILE* out = fopen((top / f).c_str(), "wb")) fclose(out);
    std::error_code ec;
    fs::create_symlink("nowhere", top / "Data/link", ec);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::last_write_time(it->path(), old, ec);
    fs::last_write_time(top, old, ec);
    if (chdir(top.c_str()) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (make_tree(), true);
    (void)ready;
    if (size > 2 * QZOS_PATH_MAX) return 0;
    // The first byte chooses the output buffer's size; the rest is the path.
    const size_t cap = size ? 1 + data[0] * 17 : QZOS_PATH_MAX;
    std::string path(size ? (const char*)data + 1 : "", size ? size - 1 : 0);
    if (path.find('\0') != std::string::npos) path.resize(path.find('\0'));
    // The path is kept under the tree: an absolute one would walk the whole
    // machine, so its leading separators go.
    while (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);

    char* out = (char*)malloc(cap);
    bool found = false;
    const bool ok = qzos_path(path.c_str(), out, cap, &found);
    std::string want;
    bool want_found = false;
    const bool walked = walk(path, &want, &want_found);
    if (ok) {
        if (strlen(out) >= cap) abort();
        if (!walked || want != out || want_found != found) {
            fprintf(stderr, "path \"%s\": \"%s\" (found %d), the walk gives \"%s\" (found %d)\n", path.c_str(), out,
                    int(found), want.c_str(), int(want_found));
            abort();
        }
    } else if (walked && want.size() + 1 <= cap && want.size() < QZOS_PATH_MAX) {
        fprintf(stderr, "path \"%s\" refused, the walk gives \"%s\"\n", path.c_str(), want.c_str());
        abort();
    }
    free(out);
    return 0;
}
