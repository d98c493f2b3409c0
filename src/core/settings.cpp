// settings: reading settings.txt into the viewer core's holders and writing
// single settings back (see settings.h).
//
// Reading: a plain file of at most SETTINGS_FILE_MAX bytes (a larger one is
// not read, with a log line; a named pipe, a device, a folder or a socket is
// left alone, with a log line, without waiting on it), read under the
// file's shared lock; lines end at LF, CR LF or a lone CR and hold at
// most 511 characters (the rest of a longer line is passed over), a key and
// a value of at most 63 characters each; "#" keys are comments; unknown keys
// are skipped; later lines win. Numbers are read whatever the process
// locale; a number that is not finite, or that no float holds, is passed
// over with a log line and the setting keeps its value; numbers out of a
// holder's range clamp to its nearer end.
// Saving: the file is locked against other saves (of any process) first,
// then read whole; every line of each key is replaced (or one line is
// appended; a key given twice counts once, with its first value), and the
// result goes to a temporary file of its own beside the target that is
// renamed over it, so a failed save never leaves the user's file cut or
// empty, and two processes saving at once never lose a change. A save
// waits at most LOCK_WAIT_MS in all for other programs. A link is followed
// to its file, whose permission bits and owner the new file keeps; a file
// with other names (hard links) is rewritten in place, after room for the
// whole new text was reserved (where the file system cannot reserve, a
// failed write puts the old text back). Every other line keeps its bytes
// and its line end. A read-only file, one that is not a plain file (a
// folder, a device), or one past SETTINGS_FILE_MAX (before or after the
// change) is left alone with one log line. Linux and Windows keep links
// alike; the system's calls are in a section of their own, the Windows
// half with a note on how it keeps them. Paths are UTF-8 text; Windows is
// handed their wide form (files_win.h), never a code page's.
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "cards.h"
#include "menu_draw.h"
#include "qzview_internal.h"
#include "render.h"
#include "smoothtext.h"
#include "startup_platform.h"
#include "ui.h"
#include "volume.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "files_win.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_posix.h"
#endif

view_settings g_view_set;
fx_switches g_fx_set;
glow_settings g_glow_set;
option_settings g_option_set;

namespace {

constexpr size_t LINE_MAX_CHARS = 511;
constexpr size_t WORD_MAX = 63;
constexpr size_t PATH_CAP = 4096;
constexpr int UI_FONT_SIZE_DEFAULT = 100;  // ui_font_size when the files do not set it

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "\\/";
unsigned long process_id() { return GetCurrentProcessId(); }
#else
constexpr const char* PATH_SEPARATORS = "/";
unsigned long process_id() { return (unsigned long)getpid(); }
#endif

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Applies a key whose value is a word (light_adaptation: "auto"); false
// for any other key.
bool apply_word(const char* key, const char* value) {
    auto is = [&](const char* k) { return strcmp(key, k) == 0; };
    if (is("conv_font")) g_option_set.qzv_conv_font_original = str_ieq(value, "original");
    else if (is("char_sheet")) g_option_set.qzv_sheet_full = !str_ieq(value, "original");
    else if (is("log_font")) g_option_set.log_font_original = str_ieq(value, "original");
    else if (is("ui_font_name")) settings_word_decode(value, g_option_set.ui_face_name, sizeof g_option_set.ui_face_name);
    else if (is("menu_font")) g_option_set.menu_font_original = str_ieq(value, "original");
    else if (is("menu_background")) {
        g_option_set.menu_leather = str_ieq(value, "leather");
        md_set_solid(!g_option_set.menu_leather);
    }
    else if (is("port_dlss_quality")) {
        g_view_set.port_dlss_quality = str_ieq(value, "quality")       ? 2
                              : str_ieq(value, "balanced")    ? 1
                              : str_ieq(value, "performance") ? 0
                              : str_ieq(value, "ultra")       ? 4
                                                              : 3;
    } else if (is("rt_quality")) g_view_set.rt_quality = str_ieq(value, "high");
    else if (is("light_adaptation") && str_ieq(value, "auto")) render_set_adaptation(-1.0f);
    else if (is("light_colour")) render_set_light_cat(str_ieq(value, "bradford"));
    else return false;
    return true;
}

// Applies one key and value; false for an unknown key. A numeric value that
// is not finite (or that no float holds) is passed over with a log line,
// and the setting keeps its value; a number past an int's range is the
// nearer end of that.
bool apply(const char* key, const char* value) {
    if (apply_word(key, value)) return true;
    float num = 0;
    if (core_setting_number(key, value, &num) == CORE_NOT_FINITE) return true;
    const int ival = core_int_of(num);  // truncated toward zero
    const bool on = ival != 0;
    auto is = [&](const char* k) { return strcmp(key, k) == 0; };

    if (is("vsync")) g_view_set.vsync = ival;
    else if (is("smooth_motion")) g_option_set.smooth_on = on;
    else if (is("ui_font")) ui_set_font(on ? 1 : 0);
    else if (is("ui_font_size")) st_set_size_pct(ival);
    else if (is("fx_hrtf")) g_option_set.fx_hrtf_set = clampi(ival, 0, 2);
    else if (is("fx_pan_fix")) g_option_set.fx_panfix_set = on;
    else if (is("dlss")) g_view_set.dlss = ival;
    else if (is("dlss5")) g_view_set.dlss5 = ival;
    else if (is("dlss5_style")) g_view_set.dlss5_style = ival;
    else if (is("dlss5_intensity")) g_view_set.dlss5_intensity = num;
    else if (is("dlss5_structure")) g_view_set.dlss5_structure = num;
    else if (is("dlss5_tone")) g_view_set.dlss5_tone = num;
    else if (is("dlss5_saturation")) g_view_set.dlss5_saturation = num;
    else if (is("exposure")) g_view_set.exposure = num;
    else if (is("raytracing")) g_view_set.raytracing = ival;
    else if (is("normal_maps")) g_view_set.normal_maps = ival;
    else if (is("gamma")) g_view_set.gamma = num;
    else if (is("bounce")) g_view_set.bounce = num;
    else if (is("sprite_normal_strength")) g_view_set.sprite_normal_strength = num;
    else if (is("sprite_ao_strength")) g_view_set.sprite_ao_strength = num;
    else if (is("sprite_height")) g_view_set.sprite_height = num;
    else if (is("texture_ao_strength")) g_view_set.texture_ao_strength = num;
    else if (is("texture_shadow")) g_view_set.texture_shadow = num;
    else if (is("texture_res")) g_option_set.tex_res = settings_tex_res(ival);
    else if (is("normal_map_res")) g_option_set.map_res[0] = settings_map_res(ival);
    else if (is("ao_map_res")) g_option_set.map_res[1] = settings_map_res(ival);
    else if (is("height_map_res")) g_option_set.map_res[2] = settings_map_res(ival);
    else if (is("rt_ray_length")) g_view_set.rt_ray_length = num;
    else if (is("mouse_sensitivity")) g_view_set.mouse_sensitivity = num;
    else if (is("fov")) g_view_set.fov = num;
    else if (is("light_adaptation")) render_set_adaptation(num);
    else if (is("hdr")) render_set_hdr(on);
    else if (is("hdr_peak")) render_set_hdr_levels(num, render_hdr_paper());
    else if (is("hdr_paper_white")) render_set_hdr_levels(render_hdr_peak_setting(), num);
    else if (is("object_shadows")) render_set_object_shadows(num != 0);
    else if (is("light_fade")) render_set_light_fade(num != 0);
    else if (is("flame_breath")) render_set_breath_depth(num);
    else if (is("campfire_swell")) render_set_campfire_depth(num);
    else if (is("flame_swell")) render_set_puff_depth(num);
    else if (is("invert_mouse")) g_view_set.invert_mouse = ival;
    else if (is("rt_bounces")) g_view_set.rt_bounces = ival;
    else if (is("sheen")) g_view_set.sheen = num;
    else if (is("port_normal_strength")) g_view_set.port_normal_strength = num;
    else if (is("torch_in_hand")) g_view_set.torch_in_hand = ival;
    else if (is("moving_light")) g_view_set.moving_light = ival;
    else if (is("fx_audio")) g_fx_set.fx_audio = on;
    else if (is("fx_acoustics")) g_fx_set.fx_acoustics = clampi(ival, 0, 2);
    else if (is("acoustics_wet")) g_option_set.ac_wet_set = clampi(ival, 0, 200);
    else if (is("acoustics_occlusion")) g_option_set.ac_occl_set = clampi(ival, 0, 100);
    else if (is("acoustics_tile_m")) g_option_set.ac_tile_set = clampf(num, 1.5f, 4.0f);
    else if (is("acoustics_detour")) g_option_set.ac_detour_set = on;
    else if (is("fx_footsteps")) g_option_set.fx_footsteps_set = on;
    else if (is("fx_step_volume")) g_option_set.fx_stepvol_set = clampi(ival, 0, 200);
    else if (is("fx_step_echo")) g_option_set.fx_stepecho_set = clampi(ival, 0, 200);
    else if (is("fx_hear_range")) g_option_set.fx_range_set = ival < 7 ? 6 : ival > 32 ? 32 : ival;
    else if (is("fx_feet_spread")) g_option_set.fx_feet_set = clampi(ival, 0, 800);
    else if (is("acoustics_quality")) g_option_set.ac_quality_set = clampi(ival, 0, 3);
    else if (vol_setting(key, num)) {  // a fog-and-smoke row, taken there
    } else if (is("fx_particles")) g_fx_set.fx_particles = on;
    else if (is("light_glowing_things")) {
        g_glow_set.light_glowing_things = on;
        world_glow_things = on;  // items 279 and 297 drawn glowing
    }
    else if (is("light_moonstone")) g_glow_set.light_moonstone = clampf(num, 0, 1);
    else if (is("light_fire_elemental")) g_glow_set.light_fire_elemental = clampf(num, 0, 1);
    else if (is("fx_campfire_smoke")) g_glow_set.fx_campfire_smoke = on;
    else if (is("fx_water_mist")) g_glow_set.fx_water_mist = on;
    else if (is("fx_decals")) g_fx_set.fx_decals = on;
    else if (is("fx_water")) g_fx_set.fx_water = on;
    else return false;
    return true;
}

// True when `line` is a line of `key`: the key followed by a blank or tab.
bool line_of_key(const std::string& text, size_t at, size_t end, const char* key) {
    size_t n = strlen(key);
    return end - at > n && text.compare(at, n, key) == 0 && (text[at + n] == ' ' || text[at + n] == '\t');
}

// The line of `text` that starts at `at`: where its characters end, and
// (in *next) where the next line starts. A line ends at LF, CR LF or a lone
// CR, or at the end of the text.
size_t line_end(const std::string& text, size_t at, size_t* next) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = *next = text.size();
    else *next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    return end;
}

// The longest wait for another program's save of the same file: a program
// that keeps the file's lock longer (stopped, or stuck on its disk) must
// not hang the host for good.
constexpr int LOCK_WAIT_MS = 5000;

enum class read_outcome { read, unreadable, too_large };

// Reads a whole settings file from `fd`, at most SETTINGS_FILE_MAX bytes of
// it: a longer one is not read on (too_large).
read_outcome read_whole(int fd, std::string* out) {
    char buf[8192];
    while (out->size() <= SETTINGS_FILE_MAX) {
#ifdef _WIN32
        int n = _read(fd, buf, unsigned(sizeof buf));
#else
        ssize_t n = read(fd, buf, sizeof buf);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read_outcome::unreadable;
        if (n == 0) return read_outcome::read;
        out->append(buf, size_t(n));
    }
    return read_outcome::too_large;
}

enum class open_outcome { opened, missing, not_plain, failed };

void sleep_ms(int ms) {
#ifdef _WIN32
    Sleep(DWORD(ms));
#else
    usleep(useconds_t(ms) * 1000);
#endif
}

// Calls `busy` until it returns false (true) or wait_ms have passed (false),
// sleeping 1, 2, 4, then 8 ms between calls.
template <class F> bool wait_while(int wait_ms, F busy) {
    for (int waited = 0, step = 1;;) {
        if (!busy()) return true;
        if (waited >= wait_ms) return false;
        sleep_ms(step);
        waited += step;
        step = std::min(step * 2, 8);
    }
}

// What is left of the one wait a save has for other programs (their saves,
// and on Windows whatever holds the file open).
struct save_wait {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int left_ms() const {
        const auto spent = std::chrono::steady_clock::now() - start;
        return std::max(0, LOCK_WAIT_MS - int(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()));
    }
};

// The file a save writes and what it keeps of it: a link is followed to
// the file itself, whose permission bits and owner the new file takes; a
// file that other names share (hard links) is rewritten in place.
struct save_target {
    char path[PATH_CAP] = "";
    save_wait wait;  // started as the save starts
    bool exists = false;
    bool shared = false;
    unsigned mode = 0;
#ifndef _WIN32
    uid_t uid = 0;
    gid_t gid = 0;
#endif
};

// A temporary name beside `target` that no other save (of this process or
// another) uses.
std::string temp_name(const char* target, unsigned attempt) {
    static unsigned counter;
    std::string dir = target;
    size_t slash = dir.find_last_of(PATH_SEPARATORS);
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    char name[96];
    snprintf(name, sizeof name, "%c.settings-%lu-%u-%u.tmp", PATH_SEPARATORS[0], process_id(), counter++,
             attempt);
    return dir + name;
}

// ---- the system's file calls ----------------------------------------------------------
// open_plain, try_lock, close_file, file_size, set_size, flush_file,
// create_new, keep_owner_and_mode and put_in_place, and the disk calls
// behind g_settings_disk, once for each system; the save itself, below,
// is one for both.

#ifndef _WIN32

// Opens the plain file at `real` (O_RDONLY or O_RDWR) without ever waiting:
// a named pipe that no program writes, a device, a folder or a socket is
// found out on the open file and closed again (not_plain), whatever the
// path named when it was looked at before.
open_outcome open_plain(const char* real, int access_mode, int* fd) {
    struct stat st;
    *fd = open(real, access_mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0) {
        if (errno == ENOENT) return open_outcome::missing;
        // A socket cannot be opened at all, a folder not to write.
        int err = errno;
        bool plain = stat(real, &st) != 0 || S_ISREG(st.st_mode);
        errno = err;
        return plain ? open_outcome::failed : open_outcome::not_plain;
    }
    if (fstat(*fd, &st) == 0 && S_ISREG(st.st_mode)) return open_outcome::opened;
    close(*fd);
    *fd = -1;
    return open_outcome::not_plain;
}

// Takes the file's lock (shared or exclusive) without waiting: false only
// while another program holds it (a file system without locks leaves the
// file unlocked, and that counts as taken).
bool try_lock(int fd, bool exclusive) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    return errno != EWOULDBLOCK && errno != EINTR;
}

// Closes a file of open_plain or create_new; its lock goes with it.
bool close_file(int fd) { return close(fd) == 0; }

int64_t file_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}
bool set_size(int fd, int64_t size) { return ftruncate(fd, off_t(size)) == 0; }
bool flush_file(int fd) { return fsync(fd) == 0; }

// A new file of this save's own at `path`: -1 with errno EEXIST when the
// name is taken.
int create_new(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

// Marks a call whose failure the save goes on without.
void ignore_failure(int) {}

// The old file's permission bits, and its owner where this process may
// give it (a user other than root may not: the new file stays theirs).
bool keep_owner_and_mode(int fd, const save_target& t) {
    ignore_failure(fchown(fd, t.uid, t.gid));
    return fchmod(fd, mode_t(t.mode)) == 0;
}

// Renames the written temporary file over the target.
bool put_in_place(const char* tmp, const char* target, int) { return rename(tmp, target) == 0; }

// Removes a file this save made (the path as the save found it).
void drop_file(const char* path) { remove(path); }

// Reserves the file's first `size` bytes on the disk, its length kept.
int reserve_space(int fd, int64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
    if (size <= 0) return 0;
    int r;
    do r = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    return errno == ENOSYS || errno == EINVAL ? EOPNOTSUPP : errno;
#else
    (void)fd, (void)size;
    return EOPNOTSUPP;
#endif
}

int64_t write_at(int fd, const void* data, size_t size, int64_t at) { return pwrite(fd, data, size, off_t(at)); }

#else

// Saving on Windows keeps the user's links as on Linux, where rename(2)
// replaces only the name given and flock guards the file itself:
// - A symbolic link (or a junction on the way) is followed to its file:
//   find_target opens the path, which Windows resolves, and takes the
//   file's own path from GetFinalPathNameByHandle; the save then replaces
//   that file and the link stays a link. A link to no file is left alone.
// - A file with other names (hard links: nNumberOfLinks above 1) is
//   rewritten in place through a handle of its own, as on Linux. A rename
//   (MoveFileEx, and ReplaceFile too, which swaps in the replacement's file
//   record) would leave the other names with the old text. Room for the
//   new text is reserved first (FileAllocationInfo), so a full disk leaves
//   the file as it was; where the file system cannot reserve, a failed
//   write puts the old text back.
// - Any other file is written to a temporary file beside it that is
//   renamed over it (MoveFileEx, written through): a process that dies
//   midway leaves the old file or the new one, never a part.
// Saves of one file take turns through a named mutex of the file's own
// path (the link's target's). Windows renames nothing over a file that any
// handle holds open (another save finding its target, a reader): the
// rename is tried again while the save's wait lasts. A file rewritten in
// place is also locked on one byte far past its text (LockFileEx), a lock
// that saves through its other names take too and readers take shared, as
// flock does on Linux.
// Paths are UTF-8 text, as everywhere inside; each call here hands the
// system their wide form (files_win.h).

// `path` in the system's wide form; empty when it does not convert (too
// long).
std::wstring wide_of(const char* path) {
    std::wstring w(PATH_CAP, L'\0');
    if (!win_wide(path, w.data(), w.size())) return std::wstring();
    w.resize(wcslen(w.c_str()));
    return w;
}

// Opens the plain file at `path` (O_RDONLY or O_RDWR) without ever
// waiting: a console, a device (NUL, COM1), a pipe or a folder is refused
// (not_plain).
open_outcome open_plain(const char* path, int access_mode, int* fd) {
    *fd = -1;
    const std::wstring wide = wide_of(path);
    if (path[0] && wide.empty()) {
        errno = ENAMETOOLONG;
        return open_outcome::failed;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | (access_mode == O_RDONLY ? 0 : GENERIC_WRITE),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return open_outcome::missing;
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return open_outcome::not_plain;
        errno = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ? EACCES : EIO;
        return open_outcome::failed;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return open_outcome::not_plain;
    }
    *fd = _open_osfhandle(intptr_t(h), access_mode | _O_BINARY);
    if (*fd >= 0) return open_outcome::opened;
    CloseHandle(h);
    return open_outcome::failed;
}

HANDLE handle_of(int fd) { return HANDLE(_get_osfhandle(fd)); }

OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED place = {};
    place.Offset = DWORD(offset);
    place.OffsetHigh = DWORD(offset >> 32);
    return place;
}

// The lock is one on SETTINGS_LOCK_BYTE: Windows keeps every handle but
// the holder's from the bytes it locks.
bool try_lock(int fd, bool exclusive) {
    OVERLAPPED place = at_offset(SETTINGS_LOCK_BYTE);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle_of(fd), flags, 0, 1, 0, &place)) return true;
    DWORD err = GetLastError();
    return err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING;
}

// Windows gives a closed file's lock back only some time later: the lock
// is given back first (where none is held, nothing happens).
bool close_file(int fd) {
    OVERLAPPED place = at_offset(SETTINGS_LOCK_BYTE);
    UnlockFileEx(handle_of(fd), 0, 1, 0, &place);
    return _close(fd) == 0;
}

int64_t file_size(int fd) { return _filelengthi64(fd); }
bool set_size(int fd, int64_t size) { return _chsize_s(fd, size) == 0; }
bool flush_file(int fd) { return _commit(fd) == 0; }

int create_new(const char* path) {
    const std::wstring wide = wide_of(path);
    if (wide.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// The new file takes its folder's permissions, as the old one had.
bool keep_owner_and_mode(int, const save_target&) { return true; }

// Windows renames nothing over a file that any handle holds open (another
// save looking at it, a reader, a virus scanner): the rename is tried again
// while the save's wait lasts.
bool put_in_place(const char* tmp, const char* target, int wait_ms) {
    const std::wstring from = wide_of(tmp), to = wide_of(target);
    if (from.empty() || to.empty()) return false;
    bool moved = false;
    wait_while(wait_ms, [&] {
        moved = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        const DWORD err = moved ? 0 : GetLastError();
        return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    });
    return moved;
}

// Removes a file this save made (the path as the save found it).
void drop_file(const char* path) { file_remove(path); }

int errno_of(DWORD err) { return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO; }

// Reserves room for the file's first `size` bytes without changing its
// length. An allocation below the file's length would cut it: a file that
// is as long already asks for nothing.
int reserve_space(int fd, int64_t size) {
    FILE_STANDARD_INFO now;
    if (!GetFileInformationByHandleEx(handle_of(fd), FileStandardInfo, &now, sizeof now)) return EOPNOTSUPP;
    if (size <= now.EndOfFile.QuadPart || size <= now.AllocationSize.QuadPart) return 0;
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(handle_of(fd), FileAllocationInfo, &room, sizeof room)) return 0;
    DWORD err = GetLastError();
    if (err == ERROR_INVALID_PARAMETER || err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED ||
        err == ERROR_CALL_NOT_IMPLEMENTED)
        return EOPNOTSUPP;
    return errno_of(err);
}

int64_t write_at(int fd, const void* data, size_t size, int64_t at) {
    OVERLAPPED place = at_offset(uint64_t(at));
    DWORD done = 0;
    if (WriteFile(handle_of(fd), data, DWORD(std::min<size_t>(size, 1u << 30)), &done, &place)) return done;
    errno = errno_of(GetLastError());
    return -1;
}

#endif

// Takes the file's lock (shared or exclusive), waiting at most wait_ms for
// another program's save. False when the wait ran out.
bool lock_file(int fd, bool exclusive, int wait_ms = LOCK_WAIT_MS) {
    return wait_while(wait_ms, [&] { return !try_lock(fd, exclusive); });
}

// The settings file opened for a save, held against other saves to the
// save's end; -1 while there is no file yet.
struct held_file {
    int fd = -1;
    bool made = false;  // the save made it (empty), there being none
#ifdef _WIN32
    HANDLE turn = nullptr;  // this file's turn among saves: a named mutex
#endif
    ~held_file() {
        if (fd >= 0) close_file(fd);
#ifdef _WIN32
        if (turn) {
            ReleaseMutex(turn);
            CloseHandle(turn);
        }
#endif
    }
};

#ifndef _WIN32

// Finds the file to write for `path`; false (with a log line) when the save
// must not touch it: not a plain file, read-only, or a link to nothing.
bool find_target(const char* path, save_target* t) {
    char real[PATH_CAP];
    if (!qzos_path(path, real, sizeof real)) {
        core_log("settings not saved: the path %s is too long\n", path);
        return false;
    }
    struct stat st;
    if (lstat(real, &st) != 0) {
        if (errno != ENOENT) {
            core_log("settings not saved: %s cannot be reached\n", real);
            return false;
        }
        qzb_str_copy(t->path, sizeof t->path, real);
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        char* resolved = realpath(real, nullptr);
        bool fits = resolved && strlen(resolved) < sizeof t->path;
        if (fits) qzb_str_copy(t->path, sizeof t->path, resolved);
        free(resolved);
        if (!fits || stat(t->path, &st) != 0) {
            core_log("settings not saved: %s is a link to no file\n", real);
            return false;
        }
    } else {
        qzb_str_copy(t->path, sizeof t->path, real);
    }
    if (!S_ISREG(st.st_mode)) {
        core_log("settings not saved: %s is not a plain file\n", t->path);
        return false;
    }
    // A file without write permission is left alone, also by a user whom
    // the system would let write it.
    if ((st.st_mode & 0222) == 0 || access(t->path, W_OK) != 0) {
        core_log("settings not saved: %s is read-only\n", t->path);
        return false;
    }
    return true;
}

// Opens and locks the file a save writes, so that the text it reads next
// is the latest and no other save changes it before this one has written.
// The lock held is on the file that the path names once the lock is taken:
// where another save renamed a new file over the path meanwhile, that one
// is locked in turn. A missing file is made (empty) to have one to lock.
// Fills in what `t` keeps of the file; false (with a log line) when the
// save must leave it. The wait is one for the whole save, however often
// another save replaces the file meanwhile: a program saving over and over
// delays this save by at most LOCK_WAIT_MS, and does not make it fail.
bool hold_target(save_target* t, held_file* h) {
    for (int attempt = 0; attempt == 0 || t->wait.left_ms() > 0; attempt++) {
        int fd = -1;
        bool made = false;
        open_outcome got = open_plain(t->path, O_RDWR, &fd);
        if (got == open_outcome::missing) {
            fd = open(t->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // another save made it: open that
            got = fd >= 0 ? open_outcome::opened : open_outcome::failed;
            made = fd >= 0;
        }
        if (got == open_outcome::not_plain) {
            core_log("settings not saved: %s is not a plain file\n", t->path);
            return false;
        }
        if (got != open_outcome::opened) {
            core_log("settings not saved: %s could not be opened (%s)\n", t->path, strerror(errno));
            return false;
        }
        held_file held;
        held.fd = fd;
        if (!lock_file(fd, true, t->wait.left_ms())) {
            core_log("settings not saved: another program has held %s for over %d seconds\n", t->path,
                     LOCK_WAIT_MS / 1000);
            return false;
        }
        struct stat mine, named;
        if (fstat(fd, &mine) != 0 || stat(t->path, &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino)
            continue;  // replaced while this save waited
        t->exists = true;
        t->shared = mine.st_nlink > 1;
        t->mode = mine.st_mode & 07777;
        t->uid = mine.st_uid;
        t->gid = mine.st_gid;
        h->fd = fd;
        h->made = made;
        held.fd = -1;
        return true;
    }
    core_log("settings not saved: %s was replaced again and again for over %d seconds while this save waited\n",
             t->path, LOCK_WAIT_MS / 1000);
    return false;
}

#else

// True when two full paths name the same place as Windows compares names:
// any letter case (the system's own case table), either separator.
bool same_path(std::wstring a, std::wstring b) {
    for (std::wstring* p : {&a, &b})
        for (wchar_t& c : *p)
            if (c == L'/') c = L'\\';
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The full path of `path` (the current folder put in front of a relative
// one, "." and ".." taken out); empty when there is none.
std::wstring full_path_of(const std::wstring& path) {
    std::wstring full(PATH_CAP, L'\0');
    const DWORD n = path.empty() ? 0 : GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return std::wstring();
    full.resize(n);
    return full;
}

// The path of the file open in `h`, every link on the way followed,
// without the "\\?\" that it comes with where the short form fits
// MAX_PATH. Empty when Windows cannot name it with a drive letter or a
// share.
std::wstring final_path(HANDLE h) {
    std::wstring got(PATH_CAP, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, got.data(), DWORD(got.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= got.size()) return std::wstring();
    got.resize(n);
    std::wstring path = got;
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() > 5 && path[5] == L':') path = path.substr(4);
    if (path.size() >= MAX_PATH) path = got;
    return path;
}

// Finds the file to write for `path`: through a link, the file it names.
// False (with a log line) when the save must not touch it: not a plain
// file, read-only, or a link to nothing.
bool find_target(const char* path, save_target* t) {
    qzb_str_copy(t->path, sizeof t->path, path);
    const std::wstring wide = wide_of(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // none there yet: the save makes it
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) {
            core_log("settings not saved: %s is a link to no file\n", path);
            return false;
        }
        return true;  // the save's own open says what is wrong
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    const bool known = disk && GetFileInformationByHandle(h, &info);
    const std::wstring full = full_path_of(wide);
    const std::wstring real = known && !full.empty() ? final_path(h) : std::wstring();
    char real_text[PATH_CAP];
    if (!real.empty() && !same_path(full, real) && win_utf8(real.c_str(), real_text, sizeof real_text))
        qzb_str_copy(t->path, sizeof t->path, real_text);
    CloseHandle(h);
    if (!disk || (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        core_log("settings not saved: %s is not a plain file\n", t->path);
        return false;
    }
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        core_log("settings not saved: %s is read-only\n", t->path);
        return false;
    }
    return true;
}

// The name of the mutex through which saves of the file at `path` take
// turns: a hash of its full path in capitals (the system's own case table),
// so that every name of the path that Windows takes for the same file
// gives the same mutex.
std::wstring turn_name(const char* path) {
    std::wstring full = full_path_of(wide_of(path));
    if (full.empty()) full = wide_of(path);
    for (wchar_t& c : full)
        if (c == L'/') c = L'\\';
    std::wstring upper(full.size() + 1, L'\0');
    const int n = full.empty() ? 0
                               : LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), int(full.size()),
                                               upper.data(), int(upper.size()), nullptr, nullptr, 0);
    upper.resize(n > 0 ? size_t(n) : 0);
    if (n <= 0) upper = full;
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : upper) {
        hash = (hash ^ uint8_t(c)) * 1099511628211ull;
        hash = (hash ^ uint8_t(c >> 8)) * 1099511628211ull;
    }
    char name[64];
    snprintf(name, sizeof name, "Local\\qzview-settings-%016llx", (unsigned long long)hash);
    return std::wstring(name, name + strlen(name));
}

// Waits for this file's turn, then opens it, so that the text read next is
// the latest and no other save changes it before this one has written. A
// file with other names is opened to write and locked too (saves through
// its other names wait for their turn there). One wait of at most
// LOCK_WAIT_MS for both. False (with a log line) when the save must leave
// the file.
bool hold_target(save_target* t, held_file* h) {
    // Without a mutex the save goes ahead on its own, as it must.
    if (HANDLE turn = CreateMutexW(nullptr, FALSE, turn_name(t->path).c_str())) {
        DWORD r = WaitForSingleObject(turn, DWORD(t->wait.left_ms()));
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
            CloseHandle(turn);
            core_log("settings not saved: another program has held %s for over %d seconds\n", t->path,
                     LOCK_WAIT_MS / 1000);
            return false;
        }
        h->turn = turn;
    }
    // Opened to read; a file with other names, which is rewritten in
    // place, again to write, and locked.
    for (int access_mode : {O_RDONLY, O_RDWR}) {
        if (h->fd >= 0) close_file(h->fd);
        if (access_mode == O_RDWR && g_settings_disk.reopening) g_settings_disk.reopening(t->path);
        switch (open_plain(t->path, access_mode, &h->fd)) {
        case open_outcome::opened: break;
        case open_outcome::missing:
            // Also when another program took the name away after the first
            // open: the file is made again, as on Linux (its other names
            // keep the old text).
            t->exists = false;
            t->shared = false;
            return true;
        case open_outcome::not_plain: core_log("settings not saved: %s is not a plain file\n", t->path); return false;
        case open_outcome::failed:
            core_log("settings not saved: %s could not be opened (%s)\n", t->path, strerror(errno));
            return false;
        }
        t->exists = true;
        BY_HANDLE_FILE_INFORMATION info;
        t->shared = GetFileInformationByHandle(handle_of(h->fd), &info) && info.nNumberOfLinks > 1;
        if (!t->shared) return true;
        if (access_mode == O_RDWR) break;
    }
    if (!lock_file(h->fd, true, t->wait.left_ms())) {
        core_log("settings not saved: another program has held %s for over %d seconds\n", t->path,
                 LOCK_WAIT_MS / 1000);
        return false;
    }
    return true;
}

#endif

// A file this save made, as nothing stood there, goes again when the save
// fails: the save leaves no empty file behind.
void drop_made(const save_target& t, const held_file& h) {
    if (h.made) drop_file(t.path);
}

// The held file's text (none while there is no file).
read_outcome read_held(const save_target& t, held_file* h, std::string* out) {
    if (h->fd < 0) return read_outcome::read;
    read_outcome got = read_whole(h->fd, out);
#ifdef _WIN32
    // Windows renames nothing over a file that is open: a file to be
    // replaced is closed now (its turn stays held).
    if (!t.shared) {
        close_file(h->fd);
        h->fd = -1;
    }
#else
    (void)t;
#endif
    return got;
}

bool write_all(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        int64_t n = g_settings_disk.write_at(fd, text.data() + at, text.size() - at, int64_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// A file with other names is rewritten in place (a new file would leave
// them with the old text), through the held file, and never left cut: room
// for the whole new text is reserved first, and without it the file stays
// as it was; where the file system cannot reserve room, a write that fails
// puts the old text back. (A process that dies between the write and the
// cut of a shorter text leaves the old text's last bytes after the new.)
// Logs its own failure.
bool write_in_place(const save_target& t, const held_file& h, const std::string& old, const std::string& text) {
    const int fd = h.fd;
    int err = g_settings_disk.reserve(fd, int64_t(text.size()));
    if (err != 0 && err != EOPNOTSUPP) {
        // Give back what was reserved past the file's end.
        const int64_t size = file_size(fd);
        if (size >= 0 && int64_t(text.size()) > size) set_size(fd, size);
        core_log("settings not saved: %s: no room for its new %zu bytes (%s)\n", t.path, text.size(), strerror(err));
        return false;
    }
    if (write_all(fd, text) && set_size(fd, int64_t(text.size())) && flush_file(fd)) return true;
    if (write_all(fd, old) && set_size(fd, int64_t(old.size())) && flush_file(fd))
        core_log("settings not saved: %s could not be written; its old text is back\n", t.path);
    else
        core_log("settings not saved: %s could not be written, nor its old text put back\n", t.path);
    return false;
}

// Writes a new file beside the target and renames it over the target: a
// reader sees the old file or the new one, never a part of either.
bool write_replacing(const save_target& t, const std::string& text) {
    std::string tmp;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; attempt++) {
        tmp = temp_name(t.path, attempt);
        fd = create_new(tmp.c_str());
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return false;
    bool ok = (!t.exists || keep_owner_and_mode(fd, t)) && write_all(fd, text) && flush_file(fd);
    ok = close_file(fd) && ok;
    ok = ok && put_in_place(tmp.c_str(), t.path, t.wait.left_ms());
    if (!ok) drop_file(tmp.c_str());
    return ok;
}

// Reads the settings file at `path` whole, under the file's shared lock (a
// save rewriting it in place is not seen half done). False, with a log line
// for all but a missing file, when there is nothing to read; what is not a
// plain file (a named pipe, a device, a folder, a socket) is left alone
// without waiting on it.
bool read_for_settings(const char* path, std::string* text) {
#ifdef _WIN32
    const char* real = path;
#else
    char real[PATH_CAP];
    if (!qzos_path(path, real, sizeof real)) {
        core_log("settings: the path %s is too long: not read\n", path);
        return false;
    }
#endif
    int fd = -1;
    switch (open_plain(real, O_RDONLY, &fd)) {
    case open_outcome::opened: break;
    case open_outcome::missing: {
#ifndef _WIN32
        struct stat st;
        if (lstat(real, &st) == 0 && S_ISLNK(st.st_mode))
            core_log("settings: %s is a link to no file: not read\n", real);
#endif
        return false;
    }
    case open_outcome::not_plain: core_log("settings: %s is not a plain file: left alone\n", real); return false;
    case open_outcome::failed: core_log("settings: %s could not be opened (%s)\n", real, strerror(errno)); return false;
    }
    if (!lock_file(fd, false))
        core_log("settings: another program has held %s for over %d seconds: read as it stands\n", real,
                 LOCK_WAIT_MS / 1000);
    read_outcome got = read_whole(fd, text);
    close_file(fd);
    if (got == read_outcome::too_large) {
        core_log("settings: %s is too large (over %zu bytes): not read\n", real, SETTINGS_FILE_MAX);
        return false;
    }
    if (got == read_outcome::unreadable) {
        core_log("settings: %s could not be read\n", real);
        return false;
    }
    return true;
}

// True when keys[k] is also one of the keys before it.
bool given_before(const char* const* keys, int k) {
    return std::any_of(keys, keys + k, [&](const char* key) { return strcmp(key, keys[k]) == 0; });
}

// A save of the held file: its text read under the lock, each key's lines
// given the new value, and the new text written. Logs its own failure.
bool save_held(const save_target& target, held_file& held, const char* const* keys, const char* const* values,
               int n) {
    std::string old;
    read_outcome got = read_held(target, &held, &old);
    if (got == read_outcome::too_large) {
        core_log("settings not saved: %s is too large (over %zu bytes)\n", target.path, SETTINGS_FILE_MAX);
        return false;
    }
    if (got == read_outcome::unreadable) {
        core_log("settings not saved: %s could not be read\n", target.path);
        return false;
    }
    // Every line of the keys takes its new value and keeps its line end
    // (the last line, without one, takes the one before it); the other
    // lines stay as they are. New lines take the file's last line end. A
    // key given twice counts once, with its first value.
    std::string text, eol = "\n";
    std::vector<bool> found(size_t(n), false);
    for (size_t at = 0, next; at < old.size(); at = next) {
        size_t end = line_end(old, at, &next);
        if (next > end) eol = old.substr(end, next - end);
        int k = 0;
        while (k < n && !line_of_key(old, at, end, keys[k])) k++;
        if (k < n) {
            text += std::string(keys[k]) + " " + values[k] + eol;
            found[size_t(k)] = true;
        } else {
            text.append(old, at, next - at);
        }
    }
    for (int k = 0; k < n; k++) {
        if (found[size_t(k)] || given_before(keys, k)) continue;
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += eol;
        text += std::string(keys[k]) + " " + values[k] + eol;
    }
    if (text.size() > SETTINGS_FILE_MAX) {
        core_log("settings not saved: %s would be too large (over %zu bytes)\n", target.path, SETTINGS_FILE_MAX);
        return false;
    }
    if (target.shared) return write_in_place(target, held, old, text);
    if (!write_replacing(target, text)) {
        core_log("settings not saved: %s could not be written\n", target.path);
        return false;
    }
    return true;
}

}  // namespace

settings_disk_calls g_settings_disk = {reserve_space, write_at};

int32_t settings_tex_res(int value) { return value == 256 || value == 512 ? value : 0; }

int32_t settings_map_res(int value) {
    if (value == 256 || value == 512) return value;
    return value < 0 ? -1 : 0;
}

void settings_defaults() {
    g_view_set = view_settings();
    g_fx_set = fx_switches();
    g_glow_set = glow_settings();
    g_option_set = option_settings();
    // The keys handed to the renderer and the interface start again too: a
    // key taken out of the file between two starts must not keep its value.
    render_settings_reset();
    st_set_size_pct(UI_FONT_SIZE_DEFAULT);
    // The holders of other modules that follow settings.
    world_glow_things = g_glow_set.light_glowing_things;
    md_set_solid(!g_option_set.menu_leather);
}

void read_settings(const char* path) {
    if (!path || !path[0]) return;
    std::string text;
    if (!read_for_settings(path, &text)) return;
    for (size_t at = 0, next; at < text.size(); at = next) {
        size_t end = line_end(text, at, &next);
        // A line of at most LINE_MAX_CHARS characters: the rest of a longer
        // one is passed over. A value is one word of at most 63 characters,
        // but for the face name, whose escaped form may be longer.
        char line[LINE_MAX_CHARS + 1];
        size_t n = std::min(end - at, LINE_MAX_CHARS);
        memcpy(line, text.data() + at, n);
        line[n] = 0;
        char key[WORD_MAX + 1], value[LINE_MAX_CHARS + 1];
        if (sscanf(line, "%63s %511s", key, value) != 2) continue;
        if (key[0] == '#') continue;
        if (strcmp(key, "ui_font_name") != 0) value[WORD_MAX] = 0;
        apply(key, value);
    }
}

bool settings_file(char* out, size_t size) {
    if (const char* named = core_env("QZVIEW_SETTINGS")) return fmt_path(out, size, "%s", named);
    return fmt_path(out, size, "%s\\settings.txt", core_data_dir());
}

bool settings_save(const char* key, const char* value) { return settings_save_many(&key, &value, 1); }

bool settings_save_many(const char* const* keys, const char* const* values, int n) {
    if (!keys || !values || n < 1) return false;
    for (int k = 0; k < n; k++)
        if (!keys[k] || !keys[k][0] || !values[k]) return false;
    char path[PATH_CAP];
    if (!settings_file(path, sizeof path)) {
        core_log("settings not saved: the settings file's path is too long\n");
        return false;
    }
    // With the data tree in memory the data folder may not be on disk yet:
    // make it, and the folders above it that are missing, so that the file
    // can land.
    const char* data = core_data_dir();
    if (!core_env("QZVIEW_SETTINGS") && data[0] && !core_make_dirs(data)) {
        core_log("settings not saved: the data folder %s could not be made\n", data);
        return false;
    }
    save_target target;
    held_file held;
    if (!find_target(path, &target) || !hold_target(&target, &held)) return false;
    bool saved = save_held(target, held, keys, values, n);
    if (!saved) drop_made(target, held);
    return saved;
}

namespace {
constexpr char HEX[] = "0123456789ABCDEF";
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool settings_word_encode(const char* text, char* out, size_t size) {
    if (!out || size == 0) return false;
    size_t n = 0;
    for (const uint8_t* p = (const uint8_t*)(text ? text : ""); *p; p++) {
        char piece[4];
        size_t len = 1;
        if (*p == ' ') piece[0] = '_';
        else if (*p == '_' || *p == '%' || *p < 33 || *p > 126) {
            piece[0] = '%', piece[1] = HEX[*p >> 4], piece[2] = HEX[*p & 15];
            len = 3;
        } else piece[0] = char(*p);
        if (n + len >= size) {
            out[n] = 0;
            return false;
        }
        memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = 0;
    return true;
}

bool settings_word_decode(const char* word, char* out, size_t size) {
    if (!out || size == 0) return false;
    size_t n = 0;
    for (const char* p = word ? word : ""; *p; p++) {
        char c = *p;
        if (c == '_') c = ' ';
        else if (c == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0 && (p[1] != '0' || p[2] != '0')) {
            c = char(hex_value(p[1]) * 16 + hex_value(p[2]));
            p += 2;
        }
        if (n + 1 >= size) {
            out[n] = 0;
            return false;
        }
        out[n++] = c;
    }
    out[n] = 0;
    return true;
}
