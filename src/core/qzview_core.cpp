// qzview_core: the viewer core's state that its parts read: the game
// folder, the data folder, the output size and whether the renderer runs
// (the start-up writes them; see qzview_internal.h), with the core's log
// line writer and its reading of the environment (UTF-8 text on both
// systems, through the file layer's env_get: some values are paths). Plain
// static state with no other dependency, so the settings and the HUD stand
// without the start-up in their tests. Host thread only.
#include "qzview_internal.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"

namespace {
char g_game_dir[CORE_PATH_MAX];
char g_data_dir[CORE_PATH_MAX];
int32_t g_out_w;
int32_t g_out_h;
bool g_started;
}  // namespace

const char* core_game_dir() { return g_game_dir; }
const char* core_data_dir() { return g_data_dir; }
int32_t core_out_w() { return g_out_w; }
int32_t core_out_h() { return g_out_h; }
bool core_started() { return g_started; }

void core_set_game_dir(const char* dir) { qzb_str_copy(g_game_dir, sizeof g_game_dir, dir ? dir : ""); }
void core_set_data_dir(const char* dir) { qzb_str_copy(g_data_dir, sizeof g_data_dir, dir ? dir : ""); }
void core_set_output(int32_t w, int32_t h) {
    g_out_w = w > 0 ? w : 0;
    g_out_h = h > 0 ? h : 0;
}
void core_set_started(bool on) { g_started = on; }

void core_log(const char* format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    // One write for the whole line when it fits, so lines of other writers
    // do not land inside it.
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, ap);
    if (n >= 0 && size_t(n) < sizeof line) {
        fprintf(stderr, "qzview: %s", line);
    } else {
        fputs("qzview: ", stderr);
        vfprintf(stderr, format, again);
    }
    va_end(again);
    va_end(ap);
}

int (*core_rand)() = std::rand;

bool core_steady() {
    static const bool steady = [] {
        const char* v = getenv("QZVIEW_STEADY");
        return v && v[0] && v[0] != '0';
    }();
    return steady;
}

const char* core_env(const char* name) {
    const char* v = env_get(name);  // UTF-8 on both systems: some values are paths
    return v && v[0] ? v : nullptr;
}

namespace {

// For a decimal number [p, end) that a double cannot hold: true when it is
// too large for one, false when too small. The order of magnitude of its
// first digit that is not 0, plus its exponent, tells them apart: the two
// cases lie hundreds of orders apart.
bool past_double_range(const char* p, const char* end) {
    if (p < end && *p == '-') p++;
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    const char* q = p;
    while (q < end && *q >= '0' && *q <= '9') {
        if (!found && *q != '0') {
            found = true;
            int_digits = 0;
        }
        if (found) int_digits++;
        q++;
    }
    if (found) magnitude = int_digits - 1;
    if (q < end && *q == '.') {
        q++;
        long long place = 0;
        while (q < end && *q >= '0' && *q <= '9') {
            place++;
            if (!found && *q != '0') {
                found = true;
                magnitude = -place;
            }
            q++;
        }
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        q++;
        bool negative = q < end && *q == '-';
        if (q < end && (*q == '-' || *q == '+')) q++;
        long long e = 0;
        for (; q < end && *q >= '0' && *q <= '9'; q++)
            if (e < 1000000) e = e * 10 + (*q - '0');
        magnitude += negative ? -e : e;
    }
    return magnitude >= 0;
}

}  // namespace

core_number_kind core_read_number(const char* text, float* out) {
    if (!text) {
        *out = 0.0f;
        return CORE_NO_NUMBER;
    }
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '+') {
        p++;
        if (*p == '-') {
            *out = 0.0f;
            return CORE_NO_NUMBER;
        }
    }
    const char* end = p + strlen(p);
    double v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec == std::errc::result_out_of_range) {
        if (past_double_range(p, r.ptr)) return CORE_NOT_FINITE;
        *out = 0.0f;  // too small for a double
        return CORE_NUMBER;
    }
    if (r.ec != std::errc()) {
        *out = 0.0f;
        return CORE_NO_NUMBER;
    }
    // "nan", "inf", "infinity", and numbers that only a double holds.
    if (!std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) return CORE_NOT_FINITE;
    *out = float(v);
    return CORE_NUMBER;
}

namespace {
void log_not_finite(const char* key, const char* text) {
    core_log("settings: %.63s %.63s passed over: not a finite number\n", key, text);
}
}  // namespace

core_number_kind core_setting_number(const char* key, const char* text, float* out) {
    core_number_kind kind = core_read_number(text, out);
    if (kind == CORE_NOT_FINITE) log_not_finite(key, text);
    return kind;
}

int core_int_of(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return int(v);
}

bool core_env_number(const char* name, float* out) {
    const char* v = core_env(name);
    if (!v) return false;
    float x;
    if (core_read_number(v, &x) == CORE_NOT_FINITE) {
        // Some variables are read at every frame: one line for each value.
        static uint64_t logged[16];
        static unsigned next;
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](const char* s) {
            for (; *s; s++) h = (h ^ uint8_t(*s)) * 1099511628211ull;
            h = (h ^ 0xff) * 1099511628211ull;  // the end of a text
        };
        mix(name);
        mix(v);
        bool seen = false;
        for (uint64_t l : logged) seen = seen || l == h;
        if (!seen) {
            logged[next++ % 16] = h;
            log_not_finite(name, v);
        }
        return false;
    }
    *out = x;
    return true;
}

bool core_env_int(const char* name, int* out) {
    float x;
    if (!core_env_number(name, &x)) return false;
    *out = core_int_of(x);
    return true;
}
