// extract: the game folder becomes the data tree (see extract.h).
//
// Steps, in order: strings, palette, pictures, spells, terrain, classes,
// weapon offsets, creatures, sounds (songs and speech converted, the songs
// also kept as they are; the timbre banks and sound table copied),
// conversations, screens, lights, objects, textures and levels. Each output
// is made only when missing (in_tree: what file_read would read); where
// something other than a file stands in its place, it is kept in memory.
//
// Limits on what a few bytes can make: the pictures of one archive and the
// frames of one creature page may hold at most PIXELS_PER_BYTE pixels for
// every byte of their file (plus one whole picture); the files one
// unpacking writes before the textures and levels (whose count and sizes
// are fixed) at most OUTPUT_MAX bytes; a level's overlay block at most
// OVERLAY_MAX bytes. STRINGS.PAK's decoding has limits of its own (gr.h).
// Every file of the game folder is read through game_file_read, which
// refuses one larger than its kind can be (game_files.h); a file that
// several steps or outputs need (PALS.DAT, ALLPALS.DAT, OBJECTS.DAT, a
// creature animation's pages, a song) is read once per unpacking.
//
// Whatever a step left out of what its input promised, what a limit cut,
// the files that could not be written (with the system's reason) and those
// kept in memory in place of what stands in the data folder are logged as
// "extract: " lines, one per step and reason with a count, and kept in the
// caller's report (extract.h).
#include "extract.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "audio.h"
#include "base.h"
#include "conv.h"
#include "game_files.h"
#include "gr.h"
#include "png.h"

namespace {

constexpr size_t PATH_CAP = 700;
constexpr uint64_t TEXT_CAP = 1u << 20;
constexpr uint64_t PALS_SIZE = 6144;
constexpr uint64_t ALLPALS_MIN = 512;
constexpr int MAX_PICTURE_SIDE = 255;
constexpr int CREATURE_KINDS = 64;
constexpr int ANIMATIONS = 32;
constexpr uint64_t ASSOC_MIN = 384;
constexpr uint64_t SCREEN_BYTES = 64000;
constexpr uint64_t MAP_BLOCK = 31752;
constexpr uint64_t TEXMAP_MIN = 122;
constexpr int WALL_TEXTURES = 210;
constexpr int FLOOR_TEXTURES = 52;
constexpr int LEVELS = 9;
constexpr uint64_t PANEL_ENTRY = 9462;
constexpr int PANEL_W = 83, PANEL_H = 114;
constexpr const char* CRLF = "\r\n";

// Pixels a GR archive or a creature page may decode to, per byte of the
// file: the game's run-length pictures hold a few pixels a byte, raw ones
// one; 64 leaves room for pictures of large even areas while entries that
// share one header, or frames that share one stream, are cut.
constexpr uint64_t PIXELS_PER_BYTE = 64;
constexpr uint64_t PICTURE_PIXELS_MAX = uint64_t(MAX_PICTURE_SIDE) * MAX_PICTURE_SIDE;
// Bytes one unpacking writes before the textures and levels. The game's
// tree is some tens of megabytes; a folder that claims more is cut here.
constexpr uint64_t OUTPUT_MAX = 256ull << 20;
// The overlay block of a level is 384 bytes in the game; a block that
// runs on to the next offset or the file's end is cut to that.
constexpr uint64_t OVERLAY_MAX = 384;
// Room kept after the data and game folders for the names the unpacking
// forms under them ("\sprites\creatures\63\p1_254.png" and the like).
constexpr size_t NAME_ROOM = 48;

// ---- little helpers ----------------------------------------------------------

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A text being built in the arena. `full` is set (and the text left as it
// was) when an append does not fit; such a text is not written.
struct text_buf {
    char* p;
    size_t len;
    size_t cap;
    bool full;
};

// Texts are written front to back and end in a NUL: the buffer is not cleared.
text_buf text_new(uint64_t cap = TEXT_CAP) { return {(char*)arena_alloc_raw(cap), 0, size_t(cap), false}; }

}  // namespace

// Appends formatted text; returns the length before the append. Text that
// does not fit sets `full` and is dropped: the caller does not write a
// text that was cut.
size_t outf(text_buf* t, const char* format, ...) QZ_PRINTF_LIKE(2, 3);
size_t outf(text_buf* t, const char* format, ...) {
    size_t before = t->len;
    if (t->full) return before;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(t->p + t->len, t->cap - t->len, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= t->cap - t->len) {
        t->p[t->len] = 0;
        t->full = true;
        return before;
    }
    t->len += size_t(n);
    return before;
}

namespace {

// True when the data or game folder (`which`) leaves room for every name
// the unpacking forms under it; else one log line: with a folder that long
// no file could be made, and the unpacking fails instead of making nothing.
bool folder_fits(const char* folder, const char* which) {
    if (strlen(folder) + NAME_ROOM < PATH_CAP) return true;
    logf_("extract: the %s folder's path is too long (%zu characters; at most %zu): %.60s...\n", which,
          strlen(folder), PATH_CAP - NAME_ROOM - 1, folder);
    return false;
}

// Forms "root\rel..." into a 700-character buffer; a path that would not
// fit is refused with a log line instead of naming another file.
bool make_path(char* out, const char* format, ...) QZ_PRINTF_LIKE(2, 3);
bool make_path(char* out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out, PATH_CAP, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= PATH_CAP) {
        logf_("extract: path too long, skipped: %.60s...\n", out);
        out[0] = 0;
        return false;
    }
    path_native(out);
    return true;
}

// The running unpacking's report, or null.
extract_report* g_report;

// Logs what a step left out ("extract: " and the text) and keeps it in the
// report.
void left_out(const char* format, ...) QZ_PRINTF_LIKE(1, 2);
void left_out(const char* format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    logf_("extract: %s\n", line);
    if (!g_report) return;
    if (g_report->left_out < EXTRACT_REPORT_LINES)
        qzb_str_copy(g_report->lines[g_report->left_out], EXTRACT_REPORT_LINE, line);
    g_report->left_out++;
}

// The name of a game file under the game folder, for log lines: the path
// after "GAME\" (every game path is formed that way).
const char* game_rel(const char* path, const char* game) { return path + strlen(game) + 1; }

// Why a game file gives nothing to make from, into `out`: what its read
// found (missing, empty, not a regular file, over its limit: the "files: "
// line before it gives the details), or that it is shorter than `need`
// bytes (`exact`: other than `need` bytes).
void input_problem(char* out, size_t size, const char* path, const char* game, const file_data& f, file_status found,
                   uint64_t need, bool exact = false) {
    const char* rel = game_rel(path, game);
    if (!f.data)
        snprintf(out, size, "%s %s", rel, file_status_text(found));
    else if (exact)
        snprintf(out, size, "%s is %llu bytes, not %llu", rel, (unsigned long long)f.len, (unsigned long long)need);
    else
        snprintf(out, size, "%s is %llu bytes; at least %llu are needed", rel, (unsigned long long)f.len,
                 (unsigned long long)need);
}

// Appends a reason to a text of reasons, "; " between them.
void add_reason(char* buf, size_t size, const char* format, ...) QZ_PRINTF_LIKE(3, 4);
void add_reason(char* buf, size_t size, const char* format, ...) {
    size_t n = strlen(buf);
    if (n && n + 2 < size) {
        memcpy(buf + n, "; ", 3);
        n += 2;
    }
    if (n + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf + n, size - n, format, ap);
    va_end(ap);
}

// The bytes this unpacking has written (textures and levels aside), and
// whether it stopped at OUTPUT_MAX.
struct output_count {
    uint64_t written;
    bool full;
};
output_count g_output;

// True when `len` more bytes fit the unpacking's total; the first file that
// does not is named in a log line, and nothing more is made after it.
bool output_room(const char* path, uint64_t len) {
    if (!g_output.full && len <= OUTPUT_MAX - g_output.written) {
        g_output.written += len;
        return true;
    }
    if (!g_output.full)
        left_out("the unpacking has written %llu MB, as much as one may; %s and what would follow are not made",
                 (unsigned long long)(g_output.written >> 20), path);
    g_output.full = true;
    return false;
}

// The name of an output under the data folder, for log lines: the path
// after the data folder's (every output's path begins with it).
size_t g_root_len;
const char* data_rel(const char* path) {
    size_t n = strlen(path);
    return g_root_len < n ? path + g_root_len + 1 : path;
}

// Why a write failed: the system's error, taken right after the write.
const char* write_error_text(int err) { return err ? strerror(err) : "the system gave no reason"; }

// The files of this unpacking that could not be written: how many, and the
// first one's name under the data folder with the system's reason. Said in
// one line when the unpacking ends (or, where a failed write fails the
// unpacking, by that step's own line, with the last one's reason).
struct unwritten_files {
    int count;
    char first[PATH_CAP];
    int first_error, last_error;
};
unwritten_files g_unwritten;

// Counts a file that could not be written, `err` the system's reason.
void note_unwritten(const char* path, int err) {
    g_unwritten.last_error = err;
    if (g_unwritten.count++ > 0) return;
    qzb_str_copy(g_unwritten.first, sizeof g_unwritten.first, data_rel(path));
    g_unwritten.first_error = err;
}

// The data folder is at fault for what the unpacking could not make.
void blame_data_folder() {
    if (g_report) g_report->data_folder_fault = true;
}

// A file whose loss fails the unpacking could not be written, `err` the
// system's reason.
void cannot_write(const char* path, int err) {
    logf_("extract: cannot write %s: %s\n", path, write_error_text(err));
    blame_data_folder();
}

// The paths of the tree where something other than a file stands in the
// data folder (a user's folder, a FIFO, a device, an entry that does not
// open): what is made for them is kept in the store in their place. How
// many, and the first with what stands there.
struct occupied_paths {
    int count;
    char first[PATH_CAP];
    path_kind first_kind;
};
occupied_paths g_occupied;

// Keeps an output in the store when something other than a file stands at
// its path on disk: what is made for it goes there (a user's folder is
// never replaced, a FIFO never opened to write) and file_read finds it past
// what stands there. Counted once for the line that says so.
void keep_if_occupied(const char* path, path_kind there) {
    if (there == path_kind::none || there == path_kind::file || !file_memory_keep(path)) return;
    if (g_occupied.count++ > 0) return;
    qzb_str_copy(g_occupied.first, sizeof g_occupied.first, data_rel(path));
    g_occupied.first_kind = there;
}

// True when the data tree holds the output at `path` as file_read reads it:
// a regular file on disk (the user's, or made before), else the store's
// copy. Something else at the path on disk is no file (keep_if_occupied).
bool in_tree(const char* path) {
    path_kind there = file_on_disk(path);
    if (there == path_kind::file || mem_find(path)) return true;
    keep_if_occupied(path, there);
    return false;
}

// For an output made whatever stands at its path (a list written again, a
// file of an older form made again): keeps it in the store when what
// stands there is no file.
void claim_output(const char* path) {
    path_kind there = file_on_disk(path);
    if (there != path_kind::file) keep_if_occupied(path, there);
}

// Writes a file of the unpacking, counted against its total.
bool write_file(const char* path, const void* bytes, uint64_t len) {
    if (!output_room(path, len)) return false;
    make_dirs_for(path);
    errno = 0;
    if (file_write(path, bytes, len)) return true;
    note_unwritten(path, errno);
    return false;
}

// A text that was cut is never written.
bool write_text(const char* path, const text_buf& t) { return !t.full && write_file(path, t.p, t.len); }

// Writes an RGBA picture whose bytes were counted against the total.
bool write_counted_picture(const char* path, const uint8_t* rgba, int w, int h) {
    errno = 0;
    if (png_write(path, rgba, w, h, 4)) return true;
    note_unwritten(path, errno);
    return false;
}

// An RGBA picture of the unpacking, counted against its total.
bool write_picture(const char* path, const uint8_t* rgba, int w, int h) {
    return output_room(path, uint64_t(w) * uint64_t(h) * 4) && write_counted_picture(path, rgba, w, h);
}

// The pixels one archive or creature page may still decode to: at most
// PIXELS_PER_BYTE for each byte of its file, plus one whole picture.
struct pixel_allowance {
    uint64_t left;
    explicit pixel_allowance(uint64_t file_len) : left(PIXELS_PER_BYTE * file_len + PICTURE_PIXELS_MAX) {}
    // Takes a decoded picture's pixels; false once the allowance is spent.
    bool take(int w, int h) {
        uint64_t n = uint64_t(w) * uint64_t(h);
        if (n > left) {
            left = 0;
            return false;
        }
        left -= n;
        return true;
    }
};

// True when the file at `path` exists and begins with `prefix`. The disk copy
// is looked at first and then the in-memory store, so a tree kept in memory
// is recognised as made on a second run.
bool starts_with(const char* path, const char* prefix) {
    uint64_t mark = arena_mark();
    file_data d = file_read(path);
    size_t n = strlen(prefix);
    bool yes = d.data && d.len >= n && memcmp(d.data, prefix, n) == 0;
    arena_reset(mark);
    return yes;
}

// Indices through the main palette to RGBA. `clear0`: index 0 transparent.
void indices_to_rgba(const uint8_t* idx, int count, const uint8_t* pal, bool clear0, uint8_t* rgba) {
    for (int i = 0; i < count; i++) {
        const uint8_t* c = pal + 3 * idx[i];
        rgba[4 * i + 0] = c[0];
        rgba[4 * i + 1] = c[1];
        rgba[4 * i + 2] = c[2];
        rgba[4 * i + 3] = (clear0 && idx[i] == 0) ? 0 : 255;
    }
}

// The last "." of a file name, or null.
const char* last_dot(const char* name) { return strrchr(name, '.'); }

// A file name taken from the game folder is used only when it cannot leave
// the folder it is written into.
bool safe_name(const char* name) {
    return name[0] && !strchr(name, '\\') && !strchr(name, '/') && !strstr(name, "..") && !strchr(name, ':');
}

// Lists the names of a folder of the game ("%s\SOUND\*" and the like)
// through the file layer's listing: every entry, whatever it is (a
// folder, or a symbolic link in a loop, named as a song is a song the
// folder promises and the unpacking cannot read); each name (UTF-8) goes to
// the callback; a folder that cannot be listed gives none.
template <typename F>
void list_folder(const char* pattern, F&& each) {
    char name[FIND_NAME_MAX];
    file_find* h = file_find_first(pattern, name, sizeof name, true);
    if (!h) return;
    do each((const char*)name);
    while (file_find_next(h, name, sizeof name));
    file_find_close(h);
}

// ---- step 1: strings -----------------------------------------------------------

struct str_state {
    const char* root;
    int block;
    bool making;
    text_buf text;
    int written;
    int failed;
    // Strings left out of a block being made: its text file is full.
    int dropped;
    int dropped_block, dropped_index;  // the first
};

void str_flush(str_state* s) {
    if (s->block < 0 || !s->making) return;
    char path[PATH_CAP];
    if (make_path(path, "%s\\strings\\block%04d.txt", s->root, s->block) && write_text(path, s->text)) {
        s->written++;
        return;
    }
    if (s->failed++ == 0) cannot_write(path, g_unwritten.last_error);
}

}  // namespace

int str_each(void* user, int block, int index, const char* text, int length) {
    str_state* s = (str_state*)user;
    if (block != s->block) {
        str_flush(s);
        s->block = block;
        s->text.len = 0;
        char path[PATH_CAP];
        s->making = make_path(path, "%s\\strings\\block%04d.txt", s->root, block) && !in_tree(path);
        if (s->making)
            outf(&s->text,
                 "# STRINGS.PAK block %d, one string a line: \"index: text\" (\\n = a new line). Edit freely; "
                 "delete to extract it again.%s",
                 block, CRLF);
    }
    if (!s->making) return 0;
    // Room for the index, the text with every character possibly doubled,
    // and 32 characters to spare.
    if (s->text.len + 2 * size_t(length) + 32 + 16 > s->text.cap) {
        if (s->dropped++ == 0) {
            s->dropped_block = block;
            s->dropped_index = index;
        }
        return 0;
    }
    outf(&s->text, "%d: ", index);
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\r') continue;
        if (c == '\n') {
            s->text.p[s->text.len++] = '\\';
            s->text.p[s->text.len++] = 'n';
        } else if (c == '\\') {
            s->text.p[s->text.len++] = '\\';
            s->text.p[s->text.len++] = '\\';
        } else {
            s->text.p[s->text.len++] = c;
        }
    }
    outf(&s->text, "%s", CRLF);
    return 0;
}

namespace {

// True when blocks.txt names only block files that exist.
bool strings_present(const char* root) {
    char path[PATH_CAP];
    if (!make_path(path, "%s\\strings\\blocks.txt", root)) return false;
    uint64_t mark = arena_mark();
    file_data list = file_read(path);
    bool all = list.data != nullptr;
    const char* p = (const char*)list.data;
    const char* end = p + list.len;
    while (all && p < end) {
        const char* eol = (const char*)memchr(p, '\n', size_t(end - p));
        if (!eol) eol = end;
        if (*p >= '0' && *p <= '9') {
            int block = 0;
            for (const char* q = p; q < eol && *q >= '0' && *q <= '9' && block < 100000; q++) block = block * 10 + (*q - '0');
            char bp[PATH_CAP];
            all = make_path(bp, "%s\\strings\\block%04d.txt", root, block) && in_tree(bp);
        }
        p = eol + 1;
    }
    arena_reset(mark);
    return all;
}

// The block numbers of the archive's directory, as one "%d" line each.
void write_blocks_list(const char* root, const file_data& pak) {
    if (pak.len < 4) return;
    uint64_t k = u16(pak.data);
    uint64_t at = 2 + 4 * k;
    if (at + 2 > pak.len) return;
    uint64_t b = u16(pak.data + at);
    text_buf t = text_new(16 * b + 64);
    for (uint64_t i = 0; i < b; i++) {
        uint64_t e = at + 2 + 6 * i;
        if (e + 6 > pak.len) break;
        outf(&t, "%d%s", int(u16(pak.data + e)), CRLF);
    }
    char path[PATH_CAP];
    if (!make_path(path, "%s\\strings\\blocks.txt", root)) return;
    claim_output(path);
    write_text(path, t);
}

int step_strings(const char* root, const char* game) {
    if (strings_present(root)) return 0;
    char path[PATH_CAP];
    if (!make_path(path, "%s\\DATA\\STRINGS.PAK", game)) return -1;
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data pak = game_file_read(path, &found);
    if (!pak.data) {
        logf_("extract: %s %s\n", path, file_status_text(found));
        arena_reset(mark);
        return -1;
    }
    str_state s{root, -1, false, text_new(), 0, 0, 0, 0, 0};
    strings_cut cut;
    bool ok = strings_each(pak, str_each, &s, &cut);
    if (!ok) {
        logf_("extract: STRINGS.PAK is not as expected\n");
        arena_reset(mark);
        return -1;
    }
    if (cut.blocks)
        left_out("STRINGS.PAK: blocks holding more than %d strings: %d (the first: block %d); the strings past that are "
                 "not read",
                 STRINGS_PER_BLOCK_MAX, cut.blocks, cut.first_block);
    if (cut.total)
        left_out("STRINGS.PAK decodes to more than %llu characters; block %d from string %d on and the blocks after it "
                 "are not read",
                 (unsigned long long)STRINGS_TOTAL_MAX, cut.stop_block, cut.stop_index);
    str_flush(&s);
    if (s.dropped)
        left_out("left out %d of the strings of STRINGS.PAK: they do not fit their block's text file (the first: "
                 "block %d, string %d)",
                 s.dropped, s.dropped_block, s.dropped_index);
    write_blocks_list(root, pak);
    arena_reset(mark);
    // The first block that could not be written is named where it failed.
    char folder[PATH_CAP];
    if (s.failed > 1 && make_path(folder, "%s\\strings", root))
        logf_("extract: cannot write %d string blocks in %s\n", s.failed, folder);
    return s.failed ? -1 : s.written;
}

// ---- step 3: pictures -------------------------------------------------------------

struct archive {
    const char* file;
    const char* folder;
};

const archive ARCHIVES[] = {
    {"OBJECTS.GR", "sprites\\objects"},       {"TMOBJ.GR", "sprites\\wall_objects"},
    {"DOORS.GR", "sprites\\doors"},           {"PANELS.GR", "ui\\panels"},
    {"INV.GR", "ui\\inventory"},              {"COMPASS.GR", "ui\\compass"},
    {"FLASKS.GR", "ui\\flasks"},              {"BUTTONS.GR", "ui\\buttons"},
    {"CURSORS.GR", "ui\\cursors"},            {"OPTBTNS.GR", "ui\\options"},
    {"CHAINS.GR", "ui\\chains"},              {"DRAGONS.GR", "ui\\dragons"},
    {"SCRLEDGE.GR", "ui\\scroll_edge"},       {"SPELLS.GR", "ui\\spells"},
    {"EYES.GR", "ui\\eyes"},                  {"HEADS.GR", "ui\\heads"},
    {"CHARHEAD.GR", "ui\\character_heads"},   {"ARMOR_M.GR", "ui\\armour_male"},
    {"ARMOR_F.GR", "ui\\armour_female"},      {"BODIES.GR", "ui\\bodies"},
    {"WEAPONS.GR", "ui\\weapons"},            {"POWER.GR", "ui\\power"},
    {"CONVERSE.GR", "ui\\converse"},          {"LFTI.GR", "ui\\lfti"},
    {"ANIMO.GR", "ui\\animo"},                {"VIEWS.GR", "ui\\views"},
    {"3DWIN.GR", "ui\\3dwin"},                {"QUESTION.GR", "ui\\question"},
    {"GENHEAD.GR", "ui\\generated_heads"},    {"OPBTN.GR", "ui\\opbtn"},
    {"OPTB.GR", "ui\\optb"},                  {"CHRBTNS.GR", "ui\\character_buttons"},
    {"TMFLAT.GR", "sprites\\flat_objects"},
};

// What one step left out for one reason (each archive's pictures, or each
// creature kind's frames on each page), said in one line when the step
// ends, so that a folder of many hostile files does not give a line for
// each: the first in full, the others counted.
struct step_losses {
    int hits = 0;
    int owners = 0;          // archives or creature kinds hit
    int last_owner = -1;
    uint64_t left = 0;       // pictures or frames not made
    char first[EXTRACT_REPORT_LINE] = "";
    // `count` things of `owner` are left out; the rest says which and why,
    // kept when it is the step's first loss of this reason.
    QZ_PRINTF_LIKE(4, 5) void add(int owner, uint64_t count, const char* format, ...) {
        if (owner != last_owner) owners++;
        last_owner = owner;
        left += count;
        if (hits++ > 0) return;
        va_list ap;
        va_start(ap, format);
        vsnprintf(first, sizeof first, format, ap);
        va_end(ap);
    }
    // One line: `alone` and the first when it is the only one, else the
    // count of `things` of `owner`/`owners_word` and `why`.
    void say(const char* alone, const char* things, const char* owner, const char* owners_word,
             const char* why) const {
        if (hits == 1)
            left_out("%s%s", alone, first);
        else if (hits > 1)
            left_out("left out %llu %s of %d %s: %s (the first: %s)", (unsigned long long)left, things, owners,
                     owners == 1 ? owner : owners_word, why, first);
    }
};

// What the pixel allowances of one step cut: `count` things of `owner` in
// `file` from `from` on.
void allowance_cut(step_losses& cuts, int owner, const char* file, const char* what, int from, int count,
                   uint64_t len) {
    cuts.add(owner, uint64_t(count - from), "%s: %s from %d on are not made: its %llu bytes cannot hold more", file,
             what, from, (unsigned long long)len);
}
void say_allowance_cuts(const step_losses& cuts, const char* things, const char* owner, const char* owners) {
    cuts.say("", things, owner, owners, "their files' bytes cannot hold more");
}

// PANELS.GR holds headerless 83 x 114 pictures, opaque throughout.
int panels(const char* root, const archive& a, const file_data& gr, const uint8_t* pal, step_losses& cuts) {
    int made = 0, done = 0;  // done: made now or there already
    uint64_t n = u16(gr.data + 1);
    pixel_allowance allowance(gr.len);
    uint64_t past_end = n;  // the first entry whose table slot or bytes lie past the file's end
    for (uint64_t i = 0; i < n && !g_output.full; i++) {
        uint64_t e = 3 + 4 * i;
        uint64_t off = e + 4 <= gr.len ? u32(gr.data + e) : gr.len + 1;
        // An entry that begins at the very end is empty: the walk ends there.
        if (off >= gr.len) {
            if (off > gr.len) past_end = i;
            break;
        }
        uint64_t next = gr.len;
        if (i + 1 < n) {
            next = e + 8 <= gr.len ? u32(gr.data + e + 4) : gr.len + 1;
            if (next > gr.len) {
                past_end = i;
                break;
            }
        }
        if (next < off || next - off != PANEL_ENTRY) continue;
        char path[PATH_CAP];
        if (!make_path(path, "%s\\%s\\%03d.png", root, a.folder, int(i))) continue;
        if (in_tree(path)) {
            done++;
            continue;
        }
        if (!allowance.take(PANEL_W, PANEL_H)) {
            allowance_cut(cuts, int(&a - ARCHIVES), a.file, "its panels", int(i), int(n), gr.len);
            break;
        }
        if (!output_room(path, PANEL_W * PANEL_H * 4)) break;
        uint64_t mark = arena_mark();
        uint8_t* rgba = (uint8_t*)arena_alloc(PANEL_W * PANEL_H * 4);
        indices_to_rgba(gr.data + off, PANEL_W * PANEL_H, pal, false, rgba);
        bool ok = write_counted_picture(path, rgba, PANEL_W, PANEL_H);
        arena_reset(mark);
        if (!ok) {
            cannot_write(path, g_unwritten.last_error);
            return -1;
        }
        made++;
        done++;
    }
    if (done == 0 && !g_output.full)
        left_out("left out the panels of %s: none of its %llu entries is a whole %d x %d panel within its %llu bytes",
                 a.file, (unsigned long long)n, PANEL_W, PANEL_H, (unsigned long long)gr.len);
    else if (past_end < n && !g_output.full)
        left_out("left out %llu of the %llu entries of %s: they lie past its end (%llu bytes)",
                 (unsigned long long)(n - past_end), (unsigned long long)n, a.file, (unsigned long long)gr.len);
    return made;
}

// The pictures of an archive other than PANELS.GR, each through its
// auxiliary palette (ALLPALS.DAT) and the main palette, index 0 clear.
int archive_pictures(const char* root, const archive& a, const file_data& gr, const file_data& allpals,
                     const uint8_t* pal, step_losses& cuts, step_losses& unreadable) {
    int count = gr_count(gr);
    uint8_t* idx = (uint8_t*)arena_alloc(MAX_PICTURE_SIDE * MAX_PICTURE_SIDE);
    uint8_t* rgba = (uint8_t*)arena_alloc(MAX_PICTURE_SIDE * MAX_PICTURE_SIDE * 4);
    pixel_allowance allowance(gr.len);
    int made = 0, done = 0, failed = 0;  // done: made now or there already
    for (int i = 0; i < count && !g_output.full; i++) {
        char path[PATH_CAP];
        if (!make_path(path, "%s\\%s\\%03d.png", root, a.folder, i)) continue;
        if (in_tree(path)) {
            done++;
            continue;
        }
        int w = 0, h = 0;
        if (!gr_picture(gr, i, allpals.data, idx, &w, &h)) {
            failed++;
            continue;
        }
        if (w <= 0 || h <= 0) continue;  // an empty entry
        if (!allowance.take(w, h)) {
            allowance_cut(cuts, int(&a - ARCHIVES), a.file, "its pictures", i, count, gr.len);
            break;
        }
        if (!output_room(path, uint64_t(w) * uint64_t(h) * 4)) break;
        indices_to_rgba(idx, w * h, pal, true, rgba);
        if (!write_counted_picture(path, rgba, w, h)) {
            cannot_write(path, g_unwritten.last_error);
            return -1;
        }
        made++;
        done++;
    }
    if (count == 0)
        left_out("left out the pictures of %s: its %llu bytes hold no picture", a.file, (unsigned long long)gr.len);
    else if (failed)
        unreadable.add(int(&a - ARCHIVES), uint64_t(failed),
                       "%d of the %d pictures of %s: they cannot be read from its %llu bytes", failed, count, a.file,
                       (unsigned long long)gr.len);
    return made;
}

int step_pictures(const char* root, const char* game, const uint8_t* pal) {
    char pp[PATH_CAP];
    if (!make_path(pp, "%s\\DATA\\ALLPALS.DAT", game)) return -1;
    // One read of the auxiliary palettes serves every archive.
    uint64_t outer = arena_mark();
    file_status found = file_status::missing;
    file_data allpals = game_file_read(pp, &found);
    if (allpals.len < ALLPALS_MIN) {
        char why[PATH_CAP + 64];
        input_problem(why, sizeof why, pp, game, allpals, found, ALLPALS_MIN);
        logf_("extract: %s\n", why);
        arena_reset(outer);
        return -1;
    }
    int made = 0;
    step_losses cuts, unreadable;
    for (const archive& a : ARCHIVES) {
        char gp[PATH_CAP];
        if (!make_path(gp, "%s\\DATA\\%s", game, a.file)) {
            made = -1;
            break;
        }
        uint64_t mark = arena_mark();
        file_data gr = game_file_read(gp, &found);
        if (!gr.data) {
            logf_("extract: %s %s\n", game_rel(gp, game), file_status_text(found));
            made = -1;
            break;
        }
        int result = strcmp(a.file, "PANELS.GR") == 0 && gr.len >= 20
                         ? panels(root, a, gr, pal, cuts)
                         : archive_pictures(root, a, gr, allpals, pal, cuts, unreadable);
        arena_reset(mark);
        if (result < 0) {
            made = -1;
            break;
        }
        made += result;
    }
    unreadable.say("left out ", "pictures", "archive", "archives", "they cannot be read from their files' bytes");
    say_allowance_cuts(cuts, "pictures", "archive", "archives");
    arena_reset(outer);
    return made;
}

// ---- step 4: spells ------------------------------------------------------------------

// The rune alphabet, by rune number.
const char* const RUNES[24] = {"ash", "bel", "cor", "dun", "eth", "fal", "gor", "hel", "ith", "jur", "kel", "lum",
                               "mor", "nex", "ost", "pyr", "quel", "ren", "sol", "tor", "ul", "ven", "wyr", "xal"};

// The spells, in the order of the game's table: six a circle.
const char* const SPELLS[48] = {
    "glow",          "mend_minor",    "spark",        "ward_minor",   "detect_life",  "calm",
    "night_sight",   "leap",          "cure_poison",  "dart",         "slow_fall",    "sense_traps",
    "mend",          "ward",          "lantern",      "stealth",      "open",         "water_walk",
    "fire_bolt",     "fly_short",     "mend_major",   "shock",        "confuse",      "ward_fire",
    "invisibility",  "haste",         "ice_bolt",     "paralyse",     "reveal",       "levitate",
    "lightning",     "fly",           "mend_full",    "fear",         "ward_major",   "telekinesis",
    "fire_storm",    "summon",        "restore",      "gate",         "freeze_time",  "armour_of_stone",
    "flame_wind",    "resurrect",     "tremor",       "ironflesh",    "mass_paralyse", "annihilate",
};

const char* rune(int n) { return n < 24 ? RUNES[n] : "-"; }

int step_spells(const char* root, const char* game) {
    char out[PATH_CAP], exe[PATH_CAP];
    if (!make_path(out, "%s\\magic\\spells.txt", root) || in_tree(out)) return 0;
    if (!make_path(exe, "%s\\QZ.EXE", game)) return 0;
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data f = game_file_read(exe, &found);
    int made = 0;
    uint64_t at = 0;
    for (uint64_t i = 1; f.len > 4 && i + 5 <= f.len; i++)
        if (memcmp(f.data + i, "FBOV", 4) == 0) {
            at = i;
            break;
        }
    if (!at) {
        char why[PATH_CAP + 64];
        if (f.len > 4)
            snprintf(why, sizeof why, "QZ.EXE holds no spell table (no \"FBOV\" after its first byte)");
        else
            input_problem(why, sizeof why, exe, game, f, found, 5);
        left_out("left out the spell list: %s", why);
    } else {
        uint64_t table = 0x3200;
        if (at + 12 <= f.len) {
            uint64_t where = uint64_t(u32(f.data + at + 8)) + 0x248;
            if (where + 2 <= f.len) table = uint64_t(u16(f.data + where)) * 16 + 0x3200;
        }
        text_buf t = text_new(16384);
        outf(&t, "# the spells (QZ.EXE's table): spell circle runes(3, - none) category aim strength name%s", CRLF);
        int spells = 0;
        for (; spells < 48 && table + 4 * uint64_t(spells) + 4 <= f.len; spells++) {
            const uint8_t* r = f.data + table + 4 * spells;
            int word = u16(r + 1);
            outf(&t, "spell %d %d %s %s %s %d %d %d %s%s", spells, spells / 6 + 1, rune((word >> 10) & 31),
                 rune((word >> 5) & 31), rune(word & 31), r[0] >> 3, r[0] & 7, r[3], SPELLS[spells], CRLF);
        }
        if (write_text(out, t)) made = 1;
        if (spells < 48)
            left_out("left out %d of the 48 spells: QZ.EXE's spell table at 0x%llx runs past its end (%llu bytes)",
                     48 - spells, (unsigned long long)table, (unsigned long long)f.len);
    }
    arena_reset(mark);
    return made;
}

// ---- steps 5 to 7: terrain, classes, weapon offsets ----------------------------------

int step_terrain(const char* root, const char* game) {
    char out[PATH_CAP], in[PATH_CAP];
    if (!make_path(out, "%s\\levels\\terrain.txt", root) || in_tree(out)) return 0;
    if (!make_path(in, "%s\\DATA\\TERRAIN.DAT", game)) return 0;
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data f = game_file_read(in, &found);
    int made = 0;
    if (f.len < 1024) {
        char why[PATH_CAP + 64];
        input_problem(why, sizeof why, in, game, f, found, 1024);
        left_out("left out the terrain list: %s", why);
    } else {
        text_buf t = text_new(16384);
        outf(&t, "# floor textures that are not plain floor (TERRAIN.DAT): floor <texture> water | lava%s", CRLF);
        for (int tex = 0; tex < 256; tex++) {
            int kind = u16(f.data + 512 + 2 * tex) >> 4;
            if (kind == 1 || kind == 2) outf(&t, "floor %d %s%s", tex, kind == 1 ? "water" : "lava", CRLF);
        }
        made = write_text(out, t);
    }
    arena_reset(mark);
    return made;
}

int step_classes(const char* root, const char* game) {
    char out[PATH_CAP], in[PATH_CAP];
    if (!make_path(out, "%s\\character\\classes.txt", root) || in_tree(out)) return 0;
    if (!make_path(in, "%s\\DATA\\SKILLS.DAT", game)) return 0;
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data f = game_file_read(in, &found);
    int made = 0;
    if (f.len < 40) {
        char why[PATH_CAP + 64];
        input_problem(why, sizeof why, in, game, f, found, 40);
        left_out("left out the class list: %s", why);
    } else {
        text_buf t = text_new(64 * 1024);
        outf(&t, "# the classes (SKILLS.DAT): base strength, dexterity, intelligence; bonus points dealt out at random%s", CRLF);
        outf(&t, "# (1-4 at a time, an attribute at most 30); 5 skill sets ('/'): one skill is given, more: one is picked.%s", CRLF);
        outf(&t, "# Skills: 0 attack 1 defense 2 unarmed 3 sword 4 axe 5 mace 6 missile 7 mana 8 lore 9 casting 10 traps%s", CRLF);
        outf(&t, "# 11 search 12 track 13 sneak 14 repair 15 charm 16 picklock 17 acrobat 18 appraise 19 swimming%s", CRLF);
        uint64_t s = 32;
        for (int n = 0; n < 8; n++) {
            const uint8_t* c = f.data + 4 * n;
            outf(&t, "class %d str %d dex %d int %d bonus %d sets", n, c[0], c[1], c[2], c[3]);
            for (int set = 0; set < 5 && s < f.len; set++) {
                if (set) outf(&t, " /");
                int count = f.data[s++];
                for (int k = 0; k < count && s < f.len; k++) outf(&t, " %d", f.data[s++]);
            }
            outf(&t, "%s", CRLF);
        }
        made = write_text(out, t);
    }
    arena_reset(mark);
    return made;
}

int step_weapon_offsets(const char* root, const char* game) {
    char out[PATH_CAP], in[PATH_CAP];
    if (!make_path(out, "%s\\ui\\weapons\\offsets.txt", root) || in_tree(out)) return 0;
    if (!make_path(in, "%s\\DATA\\WEAPONS.DAT", game)) return 0;
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data f = game_file_read(in, &found);
    int made = 0;
    if (f.len != 448) {
        char why[PATH_CAP + 64];
        input_problem(why, sizeof why, in, game, f, found, 448, true);
        left_out("left out the weapon picture offsets: %s", why);
    } else {
        text_buf t = text_new(16384);
        outf(&t,
             "# weapon pictures (ui\\weapons\\NNN.png) in the original's 176 x 112 view: picture, left, top. 0-111 right "
             "hand, 112-223 left; 28 a kind: sword, axe, mace, fist%s",
             CRLF);
        for (int p = 0; p < 224; p++) {
            int h = p < 112 ? 0 : 1;
            int q = p - 112 * h;
            int k = q / 28, r = p % 28;
            int left_at = 224 * h + 56 * k + r;
            outf(&t, "%d %d %d%s", p, f.data[left_at], 111 - f.data[left_at + 28], CRLF);
        }
        made = write_text(out, t);
    }
    arena_reset(mark);
    return made;
}

// ---- step 8: creatures --------------------------------------------------------------

// True when the creature's anim.txt is missing or of the older form.
bool anim_needs_making(const char* path, bool* older) {
    *older = starts_with(path, "# creature");
    return *older || !in_tree(path);
}

// The buffers of the creature step, taken once for all 64 kinds.
struct creature_buffers {
    uint8_t* raw;
    uint8_t* rgba;
    text_buf text;
};

// The two pages of one animation, read once for every kind that uses it.
struct animation_pages {
    char path[2][PATH_CAP];
    file_data file[2];
    file_status found[2];  // what each read found
    crit_page_info* info[2];
    bool read[2];  // present and read by crit_page
};

// Reads both pages of `anim` into the arena; true when a frame of either
// decodes (the kinds on this animation will have pictures).
bool read_animation(const char* game, int anim, animation_pages& p, const creature_buffers& b) {
    bool frames = false;
    for (int page = 0; page < 2; page++) {
        p.read[page] = false;
        p.file[page] = file_data{};
        p.found[page] = file_status::missing;
        if (!make_path(p.path[page], "%s\\CRIT\\CR%02oPAGE.N%02d", game, anim, page)) continue;
        p.file[page] = game_file_read(p.path[page], &p.found[page]);
        p.read[page] = p.file[page].data && crit_page(p.file[page].data, p.file[page].len, p.info[page]);
        int w, h, hx, hy;
        for (int fr = 0; p.read[page] && !frames && fr < p.info[page]->frame_count; fr++)
            frames = crit_frame(p.file[page].data, p.file[page].len, p.info[page], fr, b.raw, &w, &h, &hx, &hy);
    }
    return frames;
}

int creature(const char* root, const char* game, int kind, const uint8_t* assoc, const uint8_t* pal,
             const animation_pages& pages, creature_buffers& b, step_losses& cuts, step_losses& unreadable) {
    int anim = assoc[256 + 2 * kind];
    int palette = assoc[256 + 2 * kind + 1];
    char txt[PATH_CAP];
    if (!make_path(txt, "%s\\sprites\\creatures\\%02d\\anim.txt", root, kind)) return 0;
    bool older = false;
    bool make_text = anim_needs_making(txt, &older);

    int made = 0;
    text_buf& t = b.text;
    t.len = 0;
    t.full = false;
    const char* name = (const char*)assoc + 8 * anim;
    outf(&t, "# tarnel creature v2: %d (object 0x%X): animation %.8s (CRIT\\CR%02oPAGE), its palette %d%s", kind, kind + 64, name,
         anim, palette, CRLF);
    outf(&t, "# page P slots ... | page P segment G frames... | page P frame F width height hotspot_x hotspot_y%s", CRLF);

    uint8_t* raw = b.raw;
    uint8_t* rgba = b.rgba;
    for (int page = 0; page < 2; page++) {
        if (!pages.read[page]) continue;
        const file_data& f = pages.file[page];
        const crit_page_info* info = pages.info[page];
        outf(&t, "page %d slots", page);
        for (int s = 0; s < info->slot_count; s++) outf(&t, " %d", info->slots[s]);
        outf(&t, "%s", CRLF);
        for (int g = 0; g < info->segment_count; g++) {
            outf(&t, "page %d segment %d", page, g);
            for (int k = 0; k < 8; k++) outf(&t, " %d", info->segments[g][k]);
            outf(&t, "%s", CRLF);
        }
        int aux = palette < info->palette_count ? palette : 0;
        pixel_allowance allowance(f.len);
        int failed = 0;  // frames to make that cannot be read
        for (int fr = 0; fr < info->frame_count && !g_output.full; fr++) {
            char fp[PATH_CAP];
            bool have_path = make_path(fp, "%s\\sprites\\creatures\\%02d\\p%d_%03d.png", root, kind, page, fr);
            bool make_picture = have_path && (older || !in_tree(fp));
            // Nothing to write for this frame: no need to decode it.
            if (!make_picture && !make_text) continue;
            int w = 0, h = 0, hx = 0, hy = 0;
            if (!crit_frame(f.data, f.len, info, fr, raw, &w, &h, &hx, &hy)) {
                failed++;
                continue;
            }
            if (!allowance.take(w, h)) {
                char what[64];
                snprintf(what, sizeof what, "the frames of creature %d", kind);
                allowance_cut(cuts, kind, game_rel(pages.path[page], game), what, fr, info->frame_count, f.len);
                break;
            }
            if (make_picture && w > 0 && h > 0 && output_room(fp, uint64_t(w) * uint64_t(h) * 4)) {
                for (int i = 0; i < w * h; i++) {
                    uint8_t m = info->palettes[aux][raw[i] & 31];
                    const uint8_t* c = pal + 3 * m;
                    rgba[4 * i + 0] = c[0];
                    rgba[4 * i + 1] = c[1];
                    rgba[4 * i + 2] = c[2];
                    rgba[4 * i + 3] = m == 0 ? 0 : 255;
                }
                if (write_counted_picture(fp, rgba, w, h)) made++;
            }
            outf(&t, "page %d frame %d %d %d %d %d%s", page, fr, w, h, hx, hy, CRLF);
        }
        if (failed)
            unreadable.add(kind, uint64_t(failed),
                           "%d of the %d frames of creature %d in %s: they cannot be read from its %llu bytes", failed,
                           info->frame_count, kind, game_rel(pages.path[page], game), (unsigned long long)f.len);
    }
    if (make_text && write_text(txt, t)) made++;
    return made;
}

int step_creatures(const char* root, const char* game, const uint8_t* pal) {
    char in[PATH_CAP];
    if (!make_path(in, "%s\\CRIT\\ASSOC.ANM", game)) return 0;
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data assoc = game_file_read(in, &found);
    if (assoc.len < ASSOC_MIN) {
        char why[PATH_CAP + 64];
        input_problem(why, sizeof why, in, game, assoc, found, ASSOC_MIN);
        left_out("left out the %d creature kinds: %s", CREATURE_KINDS, why);
        arena_reset(mark);
        return 0;
    }
    // Kinds naming an animation that does not exist are not made.
    int named = 0, first_bad = -1;
    for (int kind = 0; kind < CREATURE_KINDS; kind++) {
        int anim = assoc.data[256 + 2 * kind];
        if (anim < ANIMATIONS) {
            named++;
            continue;
        }
        logf_("extract: creature %d names animation %d, which does not exist; skipped\n", kind, anim);
        if (first_bad < 0) first_bad = kind;
    }
    if (named < CREATURE_KINDS)
        left_out("left out %d of the %d creature kinds: they name animations that do not exist (the first: kind %d, "
                 "animation %d)",
                 CREATURE_KINDS - named, CREATURE_KINDS, first_bad, assoc.data[256 + 2 * first_bad]);

    creature_buffers b = {(uint8_t*)arena_alloc(MAX_PICTURE_SIDE * MAX_PICTURE_SIDE),
                          (uint8_t*)arena_alloc(MAX_PICTURE_SIDE * MAX_PICTURE_SIDE * 4), text_new(256 * 1024)};
    animation_pages pages;
    for (crit_page_info*& info : pages.info) info = (crit_page_info*)arena_alloc(sizeof(crit_page_info));
    int made = 0, framed = 0;
    step_losses cuts, unreadable;
    const char* first_unread = nullptr;
    char first_unread_path[PATH_CAP] = "";
    // Pages the game folder has that cannot be read, of animations whose
    // other page gives the kinds their frames: how many, and the first.
    int pages_unread = 0;
    char first_page_unread[PATH_CAP] = "";
    const char* first_page_why = "";
    // Animation by animation, so that each page is read once however many
    // kinds share it.
    for (int anim = 0; anim < ANIMATIONS; anim++) {
        int users = 0;
        for (int kind = 0; kind < CREATURE_KINDS; kind++) users += assoc.data[256 + 2 * kind] == anim;
        if (!users) continue;
        uint64_t m = arena_mark();
        if (read_animation(game, anim, pages, b)) {
            framed += users;
            for (int page = 0; page < 2; page++) {
                if (pages.read[page] || pages.found[page] == file_status::missing) continue;
                if (pages_unread++ > 0) continue;
                qzb_str_copy(first_page_unread, sizeof first_page_unread, game_rel(pages.path[page], game));
                first_page_why = pages.found[page] == file_status::read ? "cannot be read as an animation page"
                                                                        : file_status_text(pages.found[page]);
            }
        } else if (!first_unread) {
            qzb_str_copy(first_unread_path, sizeof first_unread_path, game_rel(pages.path[0], game));
            first_unread = first_unread_path;
        }
        for (int kind = 0; kind < CREATURE_KINDS; kind++)
            if (assoc.data[256 + 2 * kind] == anim)
                made += creature(root, game, kind, assoc.data, pal, pages, b, cuts, unreadable);
        arena_reset(m);
    }
    unreadable.say("left out ", "frames", "creature kind", "creature kinds", "they cannot be read from their pages");
    say_allowance_cuts(cuts, "frames", "creature kind", "creature kinds");
    if (pages_unread == 1)
        left_out("left out the frames of %s: it %s", first_page_unread, first_page_why);
    else if (pages_unread > 1)
        left_out("left out the frames of %d creature pages: they cannot be read (the first: %s %s)", pages_unread,
                 first_page_unread, first_page_why);
    if (framed < named)
        left_out("left out the frames of %d of the %d creature kinds: their animation pages are missing or hold no "
                 "frame that can be read (the first: %s)",
                 named - framed, named, first_unread ? first_unread : "?");
    arena_reset(mark);
    return made;
}

// ---- step 9: sounds ------------------------------------------------------------------------

// What a step of many files was to make: how many its input promised, how
// many of those are there (made now or before), and the first one missing.
struct file_tally {
    int promised = 0;
    int done = 0;
    char first_missing[64] = "";
    void count(bool there, const char* name) {
        promised++;
        if (there)
            done++;
        else if (!first_missing[0])
            qzb_str_copy(first_missing, sizeof first_missing, name);
    }
};

// What the sound step was to make: the songs and speech converted, the
// copies, and the files of SOUND whose names cannot be used.
struct sound_tallies {
    file_tally converted, copied, refused;
};

// One file of SOUND, read once: a song becomes music\NAME.mid and is kept
// as it is in music\NAME.xmi (the game's own music needs it), speech
// becomes sound\speech\NAME.wav. Each output is made only when missing.
// The tallies count what the input gave: a file cut by the unpacking's
// total, or one that could not be written, is said in a line of its own.
int sound_file(const char* root, const char* game, const char* name, sound_tallies& tally) {
    if (g_output.full) return 0;
    const char* dot = last_dot(name);
    if (!dot) return 0;
    bool xmi = str_ieq(dot, ".XMI"), voc = str_ieq(dot, ".VOC");
    if (!xmi && !voc) return 0;
    if (!safe_name(name)) {
        logf_("extract: SOUND file name \"%s\" is not a plain name; skipped\n", name);
        tally.refused.count(false, name);
        return 0;
    }
    int stem = int(dot - name);
    char out[PATH_CAP], copy[PATH_CAP], in[PATH_CAP];
    if (!make_path(out, "%s\\%s\\%.*s.%s", root, xmi ? "music" : "sound\\speech", stem, name, xmi ? "mid" : "wav") ||
        !make_path(in, "%s\\SOUND\\%s", game, name)) {
        tally.refused.count(false, name);
        return 0;
    }
    bool keeps = xmi && make_path(copy, "%s\\music\\%.*s.xmi", root, stem, name);
    bool convert = !in_tree(out), keep = keeps && !in_tree(copy);
    if (!convert) tally.converted.count(true, name);
    if (keeps && !keep) tally.copied.count(true, name);
    if (!convert && !keep) return 0;
    uint64_t mark = arena_mark();
    file_data f = game_file_read(in);
    int made = 0;
    if (convert) {
        bool converted = false;
        if (f.data) {
            uint64_t cap = 4 * f.len + 4096;
            uint8_t* buf = (uint8_t*)arena_try_alloc(cap);
            uint64_t len = 0;
            converted = buf && (xmi ? xmi_to_mid(f, buf, cap, &len) : voc_to_wav(f, buf, cap, &len));
            made += converted && write_file(out, buf, len);
        }
        if (!g_output.full) tally.converted.count(converted, name);
    }
    if (keep) {
        made += f.data && write_file(copy, f.data, f.len);
        if (!g_output.full) tally.copied.count(f.data != nullptr, name);
    }
    arena_reset(mark);
    return made;
}

int copy_file(const char* from, const char* to, const char* name, file_tally& tally) {
    if (in_tree(to)) {
        tally.count(true, name);
        return 0;
    }
    uint64_t mark = arena_mark();
    file_status found = file_status::missing;
    file_data f = game_file_read(from, &found);
    int made = f.data && write_file(to, f.data, f.len) ? 1 : 0;
    arena_reset(mark);
    // A source the game folder lacks promised nothing; one that could not
    // be written is said with the files that could not be.
    if (found != file_status::missing && !g_output.full) tally.count(f.data != nullptr, name);
    return made;
}

// The songs and speech of SOUND, converted and (the songs) kept, then the
// copies of its timbre banks and sound table.
int step_sounds(const char* root, const char* game) {
    char pattern[PATH_CAP];
    if (!make_path(pattern, "%s\\SOUND\\*", game)) return 0;
    int made = 0;
    sound_tallies tally;
    list_folder(pattern, [&](const char* name) { made += sound_file(root, game, name, tally); });
    const char* fixed[3][2] = {{"QZ.MT", "sound\\qz.mt"}, {"QZ.AD", "sound\\qz.ad"}, {"SOUNDS.DAT", "sound\\sounds.dat"}};
    for (auto& c : fixed) {
        char from[PATH_CAP], to[PATH_CAP];
        if (make_path(from, "%s\\SOUND\\%s", game, c[0]) && make_path(to, "%s\\%s", root, c[1]))
            made += copy_file(from, to, c[0], tally.copied);
    }
    const file_tally &refused = tally.refused, &converted = tally.converted, &copied = tally.copied;
    if (refused.promised)
        left_out("left out %d of the songs and speech files of SOUND: their names cannot be names in the data folder "
                 "(the first: %s)",
                 refused.promised, refused.first_missing);
    if (converted.done < converted.promised)
        left_out("left out %d of the %d songs and speech files of SOUND: they cannot be read or converted (the "
                 "first: %s)",
                 converted.promised - converted.done, converted.promised, converted.first_missing);
    if (copied.done < copied.promised)
        left_out("left out %d of the %d copies of SOUND's files: they are empty or cannot be read (the first: %s)",
                 copied.promised - copied.done, copied.promised, copied.first_missing);
    return made;
}

// ---- step 10: conversations ------------------------------------------------------------

int step_conversations(const char* root, const char* game) {
    conv_tally tally;
    int made = conv_extract(root, game, &tally, in_tree);
    char path[PATH_CAP];
    if (!make_path(path, "%s\\DATA\\CNV.ARK", game)) return made;
    if (!tally.read) {
        left_out("left out the conversations: %s %s", game_rel(path, game),
                 tally.found == file_status::read ? "is shorter than 2 bytes" : file_status_text(tally.found));
    } else if (tally.named == 0 && tally.table_cut_from < 0) {
        left_out("left out the conversations: %s (%llu bytes) names none", game_rel(path, game),
                 (unsigned long long)tally.file_len);
    } else {
        if (tally.table_cut_from >= 0)
            left_out("left out the conversations of %s from slot %d on: its table of %d slots runs past its end "
                     "(%llu bytes)",
                     game_rel(path, game), tally.table_cut_from, tally.slots, (unsigned long long)tally.file_len);
        if (tally.done < tally.named) {
            char why[256] = "";
            if (tally.outside) add_reason(why, sizeof why, "%d lie past its end (%llu bytes)", tally.outside,
                                          (unsigned long long)tally.file_len);
            if (tally.cut_from >= 0)
                add_reason(why, sizeof why, "its bytes cannot hold the text from slot %d on", tally.cut_from);
            if (tally.too_long) add_reason(why, sizeof why, "%d are too long for their text files", tally.too_long);
            if (!why[0]) add_reason(why, sizeof why, "their files cannot be written");
            left_out("left out %d of the %d conversations of %s: %s", tally.named - tally.done, tally.named,
                     game_rel(path, game), why);
        }
    }
    return made;
}

// ---- step 11: screens --------------------------------------------------------------------

int step_screens(const char* root, const char* game, const uint8_t* pal) {
    const char* screens[] = {"MAIN", "OPSCR", "CHARGEN", "CONV", "PRES1", "PRES2", "WIN1", "WIN2", "BLNKMAP"};
    int made = 0;
    file_tally tally;  // the screens whose file the game folder has
    for (const char* s : screens) {
        char out[PATH_CAP], in[PATH_CAP];
        if (!make_path(out, "%s\\ui\\screens\\%s.png", root, s) || !make_path(in, "%s\\DATA\\%s.BYT", game, s))
            continue;
        if (in_tree(out)) {
            tally.count(true, s);
            continue;
        }
        uint64_t mark = arena_mark();
        file_status found = file_status::missing;
        file_data f = game_file_read(in, &found);
        if (found == file_status::missing) {
            arena_reset(mark);
            continue;  // a screen the game folder lacks promised nothing
        }
        bool whole = f.len >= SCREEN_BYTES;
        if (whole) {
            uint8_t* rgba = (uint8_t*)arena_alloc(SCREEN_BYTES * 4);
            indices_to_rgba(f.data, int(SCREEN_BYTES), pal, false, rgba);
            made += write_picture(out, rgba, 320, 200);
        }
        arena_reset(mark);
        // One that could not be written is said with the files that could not be.
        if (!g_output.full) tally.count(whole, s);
    }
    if (tally.done < tally.promised)
        left_out("left out %d of the %d screens: their files are shorter than %llu bytes or cannot be read (the "
                 "first: %s.BYT)",
                 tally.promised - tally.done, tally.promised, (unsigned long long)SCREEN_BYTES, tally.first_missing);
    return made;
}

// ---- steps 12 and 13: lights and objects ----------------------------------------------------

constexpr uint64_t OBJECTS_LIGHTS_MIN = 3458;
constexpr uint64_t OBJECTS_MIN = 3474;
constexpr uint64_t COMOBJ_MIN = 5634;

// A game file that more than one step reads, read on its first use and
// kept until the unpacking ends. A step asks for it before taking its own
// arena mark, so that its reset leaves the file in place.
struct shared_input {
    char path[PATH_CAP];
    bool ok;  // the path was formed
    bool tried = false;
    file_data data;
    file_status found = file_status::missing;  // what its read found
    shared_input(const char* game, const char* data_file) { ok = make_path(path, "%s\\DATA\\%s", game, data_file); }
    const file_data& get() {
        if (ok && !tried) data = game_file_read(path, &found);
        tried = true;
        return data;
    }
};

int step_lights(const char* root, const char* game, shared_input& objects_dat) {
    char out[PATH_CAP];
    if (!make_path(out, "%s\\objects\\lights.txt", root) || in_tree(out) || !objects_dat.ok) return 0;
    const file_data& f = objects_dat.get();
    uint64_t mark = arena_mark();
    int made = 0;
    if (f.len < OBJECTS_LIGHTS_MIN) {
        char why[PATH_CAP + 64];
        input_problem(why, sizeof why, objects_dat.path, game, f, objects_dat.found, OBJECTS_LIGHTS_MIN);
        left_out("left out the light list: %s", why);
    } else {
        text_buf t = text_new(16384);
        outf(&t, "# tarnel light sources (from OBJECTS.DAT at 0xd62), one line per object 144-159:%s", CRLF);
        outf(&t, "#   light OBJECT DURATION BRIGHTNESS%s", CRLF);
        outf(&t, "# DURATION: a lit light loses one point of quality (its fuel, up to 63) every DURATION%s", CRLF);
        outf(&t, "# ticks of 21 seconds (0 = never burns out). BRIGHTNESS 0-4 (0 = no light: the unlit ones).%s", CRLF);
        outf(&t, "# Edit freely; delete to extract it again.%s", CRLF);
        for (int m = 0; m < 16; m++) outf(&t, "light %d %d %d%s", 144 + m, f.data[3426 + 2 * m], f.data[3426 + 2 * m + 1], CRLF);
        made = write_text(out, t);
    }
    arena_reset(mark);
    return made;
}

const int SLOT_MAP[10] = {-1, 1, -1, 3, 2, 4, -1, -1, 0, 9};

// The name of item kind k: the text after "\n<k>: " in block 4, up to the
// line's end, at most 79 characters.
void item_name(const file_data& names, int k, char out[80]) {
    out[0] = 0;
    if (!names.data) return;
    char key[16];
    int kn = snprintf(key, sizeof key, "\n%d: ", k);
    const char* p = (const char*)names.data;
    const char* end = p + names.len;
    for (const char* q = p; q + kn <= end; q++) {
        if (memcmp(q, key, size_t(kn)) != 0) continue;
        q += kn;
        int n = 0;
        while (q < end && *q != '\r' && *q != '\n' && n < 79) out[n++] = *q++;
        out[n] = 0;
        return;
    }
}

int step_objects(const char* root, const char* game, shared_input& objects_dat) {
    char out[PATH_CAP], com[PATH_CAP], blk[PATH_CAP];
    if (!make_path(out, "%s\\objects\\objects.txt", root)) return 0;
    if (starts_with(out, "# tarnel objects v7")) return 0;
    claim_output(out);
    if (!make_path(com, "%s\\DATA\\COMOBJ.DAT", game) || !objects_dat.ok ||
        !make_path(blk, "%s\\strings\\block0004.txt", root))
        return 0;
    const file_data& o = objects_dat.get();
    uint64_t mark = arena_mark();
    file_status com_found = file_status::missing;
    file_data c = game_file_read(com, &com_found), names = file_read(blk);
    int made = 0;
    if (c.len < COMOBJ_MIN || o.len < OBJECTS_MIN) {
        char why[PATH_CAP + 64];
        if (c.len < COMOBJ_MIN)
            input_problem(why, sizeof why, com, game, c, com_found, COMOBJ_MIN);
        else
            input_problem(why, sizeof why, objects_dat.path, game, o, objects_dat.found, OBJECTS_MIN);
        left_out("left out the object list: %s", why);
    } else {
        text_buf t = text_new(TEXT_CAP);
        static const char* const HEADER[] = {
            "# tarnel objects v7: what the original knows about each kind (from COMOBJ.DAT and OBJECTS.DAT). The engine",
            "# reads this file; edit freely; delete to extract it again.",
            "#   obj N  pick (can be picked up) kind (0 a thing: those with a plural stack, 1 a weapon or armour,",
            "#          3 a container) mass (tenths of a stone) value (gold)",
            "#          height radius  qclass (3: always the last quality word) qtype (quality words: strings block 5",
            "#          from qtype * 6)  look (1: \"You see ...\", 0: a decoration with its own text) owner (can belong",
            "#          to someone)   # raw COMOBJ bytes, name",
            "#   armour N  slot (0 helm, 1 chest, 2 gloves, 3 leggings, 4 boots, 9 ring, -1 a shield: a hand)",
            "#          protection durability",
            "#   container N  capacity (tenths of a stone, 0 no limit) accepts (-1 anything, an object, 512 runes,",
            "#          513 ammunition, 514 maps and scrolls, 515 food)",
            "#   food N  nutrition (what eating it adds to hunger, 0-255; below 0: a drink)",
            "#   weapon N  slash bash stab (damage of each attack) skill (3 sword, 4 axe, 5 mace, 6 unarmed)",
            "#          durability (255 never breaks) power_min rate power_max (the swing: power from min to max",
            "#          as the charge goes 0-100, the charge rising by rate every 1/16 s; damage x power / 128)",
            "#   critter N  hp armour (body arms legs head; 255 none) attack (skill) defense strength",
            "#          material (its record's byte 0x10: bits 6-7 its weapon, 4-5 its hide (1 metal: QZ.EXE 0x25039's clang),",
            "#          0-3 its walking sound) death (byte 8 bits 0-2: 1 its dying sound, effect 6)",
            "#          a1 a2 a3 (each: bonus damage chance%) xp (experience value: a kill gives 5-6 x it)",
            "#   launcher N  ammo (the object it shoots: 16 sling stones, 17 crossbow bolts, 18 arrows)",
        };
        for (const char* line : HEADER) outf(&t, "%s%s", line, CRLF);
        for (int k = 0; k < 512; k++) {
            const uint8_t* r = c.data + 2 + 11 * k;
            int word = u16(r + 1);
            char name[80];
            item_name(names, k, name);
            outf(&t,
                 "obj %3d  pick %d kind %d mass %4u value %4u height %3d radius %d qclass %d qtype %2d look %d owner %d   # "
                 "%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x  %s%s",
                 k, (r[3] >> 5) & 1, r[3] >> 6, unsigned(word >> 4), unsigned(u16(r + 4)), r[0], word & 7, (r[6] >> 2) & 3,
                 r[10] & 15, (r[10] >> 4) & 1, r[7] >> 7, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
                 name, CRLF);
        }
        for (int m = 0; m < 32; m++) {
            const uint8_t* a = o.data + 178 + 4 * m;
            int slot = a[3] <= 9 ? SLOT_MAP[a[3]] : -1;
            if (a[0] == 0 && a[3] == 0) {
                if (a[1] == 255) continue;
                slot = -1;
            }
            outf(&t, "armour %3d  slot %d protection %d durability %d   # raw %02x %02x %02x %02x%s", 32 + m, slot, a[0], a[1],
                 a[0], a[1], a[2], a[3], CRLF);
        }
        for (int m = 0; m < 16; m++) {
            const uint8_t* b = o.data + 3378 + 3 * m;
            outf(&t, "container %3d  capacity %d accepts %d%s", 128 + m, b[0], int(int16_t(u16(b + 1))), CRLF);
        }
        for (int m = 0; m < 16; m++) {
            const uint8_t* w = o.data + 2 + 8 * m;
            outf(&t, "weapon %3d  slash %d bash %d stab %d skill %d durability %d power_min %d rate %d power_max %d%s", m, w[0],
                 w[1], w[2], w[6], w[7], w[3], w[4], w[5], CRLF);
        }
        for (int m = 0; m < 64; m++) {
            const uint8_t* r = o.data + 306 + 48 * m;
            if (r[4] == 0) continue;
            outf(&t,
                 "critter %3d  hp %d armour %d %d %d %d attack %d defense %d strength %d a1 %d %d %d a2 %d %d %d a3 %d %d %d "
                 "xp %d material %d death %d%s",
                 64 + m, r[4], r[0], r[1], r[2], r[3], r[17], r[18], r[5], int(int8_t(r[19])), r[20], r[21],
                 int(int8_t(r[22])), r[23], r[24], int(int8_t(r[25])), r[26], r[27], u16(r + 40), r[16], r[8] & 7, CRLF);
        }
        for (int m = 0; m < 8; m++) {
            int ammo = o.data[154 + 3 * m + 2];
            if (ammo <= 2) outf(&t, "launcher %3d  ammo %d%s", 24 + m, 16 + ammo, CRLF);
        }
        for (int m = 0; m < 16; m++) outf(&t, "food %3d  nutrition %d%s", 176 + m, int(int8_t(o.data[3458 + m])), CRLF);
        made = write_text(out, t);
    }
    arena_reset(mark);
    return made;
}

// ---- step 14: textures and levels -------------------------------------------------------------

const char* const CORE_MISSING =
    "extract: the original files are missing or wrong in %s (PALS.DAT, W64.TR, F32.TR, LEV.ARK)\n";

// A texture of a .TR file: s x s indices, or null when the file does not
// hold it whole.
const uint8_t* tr_texture(const file_data& tr, int number, int* side) {
    if (tr.len < 4 || tr.data[0] != 2) return nullptr;
    uint64_t s = tr.data[1];
    uint64_t count = u16(tr.data + 2);
    if (uint64_t(number) >= count || 4 + 4 * count > tr.len) return nullptr;
    uint64_t off = u32(tr.data + 4 + 4 * uint64_t(number));
    if (off > tr.len || s * s > tr.len - off) return nullptr;
    *side = int(s);
    return tr.data + off;
}

// Block `b` of LEV.ARK: its bytes and size (up to the next higher offset in
// the directory, or the end of the file). False when it does not exist.
bool ark_block(const file_data& ark, uint64_t b, const uint8_t** at, uint64_t* size) {
    uint64_t count = u16(ark.data);
    if (b >= count || 2 + 4 * count > ark.len) return false;
    uint64_t off = u32(ark.data + 2 + 4 * b);
    if (off == 0 || off >= ark.len) return false;
    uint64_t end = ark.len;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t o = u32(ark.data + 2 + 4 * i);
        if (o > off && o < end) end = o;
    }
    *at = ark.data + off;
    *size = end - off;
    return true;
}

// Builds a level's text; false when it does not fit its buffer.
bool level_text(text_buf& t, int n, const uint8_t* map, const uint8_t* texmap, const uint8_t* overlay, uint64_t overlay_len) {
    outf(&t, "# Velmar Grimhollow level %d (LEV.ARK blocks %d, %d, %d), written by tarnel%s", n, n - 1, n + 8, n + 17, CRLF);
    outf(&t, "# Edit freely: the engine reads this file. Delete it to have it extracted again from game\\DATA\\LEV.ARK.%s", CRLF);
    outf(&t, "walls");
    for (int i = 0; i < 48; i++) outf(&t, " %u", unsigned(u16(texmap + 2 * i)));
    outf(&t, "%sfloors", CRLF);
    for (int i = 0; i < 10; i++) outf(&t, " %u", unsigned(u16(texmap + 96 + 2 * i)));
    outf(&t, "%sdoors", CRLF);
    for (int i = 0; i < 6; i++) outf(&t, " %u", unsigned(texmap[116 + i]));
    outf(&t, "%s# tile x y type height floor wall door nomagic unknown8 first_object  (y 0 = south; type 0 solid 1 open 2-5 "
             "diagonal open SE SW NE NW 6-9 slope N S E W)%s",
         CRLF, CRLF);
    for (int i = 0; i < 4096; i++) {
        unsigned a = u16(map + 4 * i), b = u16(map + 4 * i + 2);
        outf(&t, "tile %d %d %u %u %u %u %u %u %u %u%s", i & 63, i >> 6, a & 15, (a >> 4) & 15, (a >> 10) & 15, b & 63, a >> 15,
             (a >> 14) & 1, (a >> 8) & 3, b >> 6, CRLF);
    }
    outf(&t, "# object index item flags z heading y x quality next owner link [19 more bytes for 0-255, hex]%s", CRLF);
    const uint8_t* obj = map + 16384;
    for (int j = 0; j < 1024; j++) {
        const uint8_t* r = j < 256 ? obj + 27 * j : obj + 27 * 256 + 8 * (j - 256);
        unsigned w0 = u16(r), w1 = u16(r + 2), w2 = u16(r + 4), w3 = u16(r + 6);
        outf(&t, "object %d %u %u %u %u %u %u %u %u %u %u", j, w0 & 511, w0 >> 9, w1 & 127, (w1 >> 7) & 7, (w1 >> 10) & 7, w1 >> 13,
             w2 & 63, w2 >> 6, w3 & 63, w3 >> 6);
        if (j < 256) {
            outf(&t, " ");
            for (int k = 0; k < 19; k++) outf(&t, "%02x", r[8 + k]);
        }
        outf(&t, "%s", CRLF);
    }
    outf(&t, "# the rest of the level block (not decoded yet): offset, then bytes in hex%s", CRLF);
    for (size_t off = 29440; off < MAP_BLOCK; off += 32) {
        outf(&t, "rest %zu ", off);
        for (size_t k = off; k < off + 32 && k < MAP_BLOCK; k++) outf(&t, "%02x", map[k]);
        outf(&t, "%s", CRLF);
    }
    outf(&t, "# LEV.ARK block %d (not decoded yet; 384 bytes when present)%s", n + 8, CRLF);
    for (uint64_t off = 0; overlay && off < overlay_len; off += 32) {
        outf(&t, "overlay %zu ", size_t(off));
        for (uint64_t k = off; k < off + 32 && k < overlay_len; k++) outf(&t, "%02x", overlay[k]);
        outf(&t, "%s", CRLF);
    }
    return !t.full;
}

}  // namespace

const char* extract_archive_folder(const char* name) {
    for (const archive& a : ARCHIVES)
        if (name && str_ieq(a.file, name)) return a.folder;
    return nullptr;
}

bool extract_main_palette(const uint8_t* pals, uint64_t len, uint8_t out[768]) {
    if (!pals || len != PALS_SIZE) return false;
    for (int i = 0; i < 768; i++) {
        int v = pals[i] & 63;
        out[i] = uint8_t(v * 4 + v / 16);
    }
    return true;
}

int extract_list(char (*names)[48], int n) {
    int k = 0;
    for (int i = 0; i < WALL_TEXTURES && k < n; i++) snprintf(names[k++], 48, "textures\\walls\\%03d.png", i);
    for (int i = 0; i < FLOOR_TEXTURES && k < n; i++) snprintf(names[k++], 48, "textures\\floors\\%03d.png", i);
    for (int i = 1; i <= LEVELS && k < n; i++) snprintf(names[k++], 48, "levels\\level%d.txt", i);
    return k;
}

namespace {

// The textures and the level files. `main_pal`: the main palette when the
// caller has read PALS.DAT already (the unpacking reads it once), else null.
int core_files(const char* root, const char* game, const uint8_t* main_pal) {
    char names[WALL_TEXTURES + FLOOR_TEXTURES + LEVELS][48];
    int total = extract_list(names, WALL_TEXTURES + FLOOR_TEXTURES + LEVELS);
    bool all = true;
    for (int i = 0; i < total && all; i++) {
        char p[PATH_CAP];
        all = make_path(p, "%s\\%s", root, names[i]) && in_tree(p);
    }
    if (all) return 0;

    char pp[PATH_CAP], wp[PATH_CAP], fp[PATH_CAP], lp[PATH_CAP];
    if (!make_path(pp, "%s\\DATA\\PALS.DAT", game) || !make_path(wp, "%s\\DATA\\W64.TR", game) ||
        !make_path(fp, "%s\\DATA\\F32.TR", game) || !make_path(lp, "%s\\DATA\\LEV.ARK", game))
        return -1;
    uint64_t mark = arena_mark();
    uint8_t pal[768];
    bool pal_ok = main_pal != nullptr;
    if (main_pal) {
        memcpy(pal, main_pal, sizeof pal);
    } else {
        file_data pals = game_file_read(pp);
        pal_ok = extract_main_palette(pals.data, pals.len, pal);
    }
    file_data w64 = game_file_read(wp), f32 = game_file_read(fp), ark = game_file_read(lp);
    if (!pal_ok || ark.len <= 1 || w64.len <= 3 || f32.len <= 3) {
        char data_dir[PATH_CAP];
        logf_(CORE_MISSING, make_path(data_dir, "%s\\DATA", game) ? data_dir : game);
        arena_reset(mark);
        return -1;
    }
    int made = 0;
    for (int i = 0; i < WALL_TEXTURES + FLOOR_TEXTURES; i++) {
        bool wall = i < WALL_TEXTURES;
        int number = wall ? i : i - WALL_TEXTURES;
        char path[PATH_CAP];
        if (!make_path(path, "%s\\textures\\%s\\%03d.png", root, wall ? "walls" : "floors", number) || in_tree(path)) continue;
        int side = 0;
        const uint8_t* tex = tr_texture(wall ? w64 : f32, number, &side);
        if (!tex) {
            logf_("extract: %s texture %d missing\n", wall ? "W64.TR" : "F32.TR", number);
            arena_reset(mark);
            return -1;
        }
        errno = 0;
        if (!png_write_indexed(path, tex, side, side, pal)) {
            cannot_write(path, errno);
            arena_reset(mark);
            return -1;
        }
        made++;
    }
    for (int n = 1; n <= LEVELS; n++) {
        char path[PATH_CAP];
        if (!make_path(path, "%s\\levels\\level%d.txt", root, n) || in_tree(path)) continue;
        const uint8_t *map = nullptr, *texmap = nullptr, *overlay = nullptr;
        uint64_t map_len = 0, tex_len = 0, overlay_len = 0;
        if (!ark_block(ark, uint64_t(n - 1), &map, &map_len) || map_len != MAP_BLOCK ||
            !ark_block(ark, uint64_t(n + 17), &texmap, &tex_len) || tex_len < TEXMAP_MIN) {
            logf_("extract: LEV.ARK level %d is not as expected\n", n);
            arena_reset(mark);
            return -1;
        }
        if (!ark_block(ark, uint64_t(n + 8), &overlay, &overlay_len)) overlay = nullptr;
        if (overlay && overlay_len > OVERLAY_MAX) {
            logf_("extract: LEV.ARK block %d runs on for %llu bytes; level %d keeps its first %llu\n", n + 8,
                  (unsigned long long)overlay_len, n, (unsigned long long)OVERLAY_MAX);
            overlay_len = OVERLAY_MAX;
        }
        uint64_t m = arena_mark();
        text_buf t = text_new(TEXT_CAP);
        if (!level_text(t, n, map, texmap, overlay, overlay_len)) {
            logf_("extract: LEV.ARK level %d does not fit its text file\n", n);
            arena_reset(mark);
            return -1;
        }
        make_dirs_for(path);
        errno = 0;
        bool ok = file_write(path, t.p, t.len);
        int err = errno;
        arena_reset(m);
        if (!ok) {
            cannot_write(path, err);
            arena_reset(mark);
            return -1;
        }
        made++;
    }
    arena_reset(mark);
    return made;
}

// Every step in order; the shared inputs stay in the arena until the
// caller's reset.
int run_steps(const char* root, const char* game) {
    int made = 0;
    int r = step_strings(root, game);
    if (r < 0) return -1;
    made += r;

    char pp[PATH_CAP];
    if (!make_path(pp, "%s\\DATA\\PALS.DAT", game)) return -1;
    uint8_t pal[768];
    {
        uint64_t mark = arena_mark();
        file_status found = file_status::missing;
        file_data pals = game_file_read(pp, &found);
        bool ok = extract_main_palette(pals.data, pals.len, pal);
        arena_reset(mark);
        if (!ok) {
            char why[PATH_CAP + 64];
            input_problem(why, sizeof why, pp, game, pals, found, PALS_SIZE, true);
            logf_("extract: %s; a palette file of exactly 6144 bytes is needed\n", why);
            return -1;
        }
    }

    r = step_pictures(root, game, pal);
    if (r < 0) return -1;
    made += r;
    made += step_spells(root, game);
    made += step_terrain(root, game);
    made += step_classes(root, game);
    made += step_weapon_offsets(root, game);
    made += step_creatures(root, game, pal);
    made += step_sounds(root, game);
    made += step_conversations(root, game);
    made += step_screens(root, game, pal);
    shared_input objects_dat(game, "OBJECTS.DAT");
    made += step_lights(root, game, objects_dat);
    made += step_objects(root, game, objects_dat);
    r = core_files(root, game, pal);
    if (r < 0) return -1;
    if (g_occupied.count) {
        bool one = g_occupied.count == 1;
        const char* what = g_occupied.first_kind == path_kind::folder ? "a folder"
                                                                      : "a FIFO, a device or an entry that does not open";
        left_out("left out %d file%s of the data folder: something other than a file stands where %s (%s%s: %s); the "
                 "game's own %s kept in memory in %s place",
                 g_occupied.count, one ? "" : "s", one ? "it goes" : "they go", one ? "" : "the first: ",
                 g_occupied.first, what, one ? "is" : "are", one ? "its" : "their");
        blame_data_folder();
    }
    if (g_unwritten.count) {
        left_out("left out %d file%s that cannot be written under the data folder (the first: %s: %s)",
                 g_unwritten.count, g_unwritten.count == 1 ? "" : "s", g_unwritten.first,
                 write_error_text(g_unwritten.first_error));
        blame_data_folder();
    }
    return made + r;
}

}  // namespace

int extract_core(const char* root, const char* game) {
    if (!root || !game || !folder_fits(root, "data") || !folder_fits(game, "game")) return -1;
    g_root_len = strlen(root);
    g_unwritten = unwritten_files{};
    g_occupied = occupied_paths{};
    return core_files(root, game, nullptr);
}

int extract_missing(const char* root, const char* game, extract_report* report) {
    if (report) *report = extract_report{};
    if (!root || !game) return -1;
    if (!folder_fits(root, "data")) {
        if (report) report->data_folder_fault = true;
        return -1;
    }
    if (!folder_fits(game, "game")) return -1;
    g_output = output_count{};
    g_root_len = strlen(root);
    g_unwritten = unwritten_files{};
    g_occupied = occupied_paths{};
    g_report = report;
    uint64_t mark = arena_mark();
    int made = run_steps(root, game);
    arena_reset(mark);
    g_report = nullptr;
    return made;
}

int extract_missing(const char* root, const char* game) { return extract_missing(root, game, nullptr); }
