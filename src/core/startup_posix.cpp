// startup_posix: the Linux half of the viewer core's start-up (see
// startup_platform.h): files and folders through the Linux file layer, the
// monotonic clock, the install root found from the library's own folder
// (noted, absolute, when the library is loaded; the first folder with a
// "dlss" folder in it), and the maps tool started with fork and exec.
//
// Inputs: the library's own folder, the folders' paths. Limits: paths of
// at most 4095 bytes, the folders handed to the maps tool at most 1023; the
// tool's arguments go to it as an argument list, never through a shell. The
// library waits for the tool without a time limit.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "base.h"
#include "os_posix.h"
#include "qzview_internal.h"
#include "startup_platform.h"

namespace {

// "%s/%s" as a wide text; false when it does not convert.
bool to_wide(const char* text, wchar_t* out, size_t cap) {
    mbstate_t st{};
    const char* src = text;
    size_t n = mbsrtowcs(out, &src, cap, &st);
    if (n == size_t(-1) || src != nullptr) {
        out[0] = 0;
        return false;
    }
    return true;
}

// Copies a path with "\" turned into "/"; false when it does not fit.
bool slash_path(const char* in, char* out, size_t cap) {
    size_t n = strlen(in);
    if (n >= cap) return false;
    for (size_t i = 0; i <= n; i++) out[i] = in[i] == '\\' ? '/' : in[i];
    return true;
}

// The maps tool's start: its path and its two folders, "/" throughout.
struct maps_launch {
    char tool[CORE_PATH_MAX];
    char game[1024], data[1024];
};
maps_launch launch;

// The library's own folder, noted as the library is loaded: a host that
// loads it by a relative name may change folder before its first start.
struct self_dir_at_load {
    char dir[CORE_PATH_MAX] = "";
    bool ok = false;
    self_dir_at_load() { ok = qzos_self_dir((const void*)&find_dirs, dir, sizeof dir); }
};
const self_dir_at_load g_self_at_load;

}  // namespace

double core_monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

bool core_host_path(const char* text, char* out, size_t cap) {
    qzb_str_copy(out, cap, text ? text : "");
    return true;
}

// The install root: the first of the library's folder and the 7 above it
// that holds a "dlss" folder. With none, the library's own folder is the
// root (never the file system's root), and DLSS is not offered.
void find_dirs(install_dirs* d, const char* start) {
    d->root[0] = 0;
    d->dlss[0] = d->logs[0] = 0;
    char self[CORE_PATH_MAX];
    if (start[0])
        qzb_str_copy(self, sizeof self, start);
    else if (g_self_at_load.ok)
        qzb_str_copy(self, sizeof self, g_self_at_load.dir);
    else if (!qzos_self_dir((const void*)&find_dirs, self, sizeof self))
        return;
    static_assert(ROOT_SEARCH == QZOS_ROOT_SEARCH, "one search for the install root on Linux");
    char dir[CORE_PATH_MAX];
    if (qzos_install_root(self, dir, sizeof dir)) {
        qzb_str_copy(d->root, sizeof d->root, dir);
        char dlss[CORE_PATH_MAX], logs[CORE_PATH_MAX];
        if (!fmt_path(dlss, sizeof dlss, "%s/dlss", dir) || !fmt_path(logs, sizeof logs, "%s/logs", dir) ||
            !to_wide(dlss, d->dlss, CORE_PATH_MAX) || !to_wide(logs, d->logs, CORE_PATH_MAX)) {
            d->dlss[0] = d->logs[0] = 0;
            core_log("DLSS off: NGX cannot be given this folder's path (%s): use a folder with plain letters\n",
                     d->root);
        } else {
            qzos_mkdir(logs);
        }
        return;
    }
    qzb_str_copy(d->root, sizeof d->root, self);
}

bool maps_prepare(const char* root, const char* data, const char* game) {
    maps_launch& L = launch;
    char raw[CORE_PATH_MAX];
    if (!fmt_path(raw, sizeof raw, "%s/relyst/relyst-cli", root)) return false;
    if (!slash_path(raw, L.tool, sizeof L.tool)) return false;
    struct stat st;
    if (stat(L.tool, &st) != 0) return false;
    if (!slash_path(game, L.game, sizeof L.game) || !slash_path(data, L.data, sizeof L.data)) {
        core_log("the relief maps were not made: the folders' paths are too long\n");
        return false;
    }
    chmod(L.tool, st.st_mode | 0111);
    return true;
}

const char* maps_tool_path() { return launch.tool; }

int maps_run() {
    maps_launch& L = launch;
    // The argument list is passed as it is: no shell sees the folders' names.
    char* argv[] = {L.tool, (char*)"--qzr-game", L.game, L.data, nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        core_log("the relief maps were not made: relyst-cli did not start\n");
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(L.tool, argv);
        _exit(127);
    }
    // A wait that fails (a host that ignores SIGCHLD has its children
    // reaped for it) tells nothing of the tool's end: not made.
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
