// conv: conversation files and saved variables. See conv.h.
#include "conv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "game_files.h"
#include "textscan.h"

// Saved variables per conversation slot. conv_forget zeroes them, conv_load fills them from text,
// and conv_save writes only the slots whose count is above zero. The machine copies a running
// conversation's first memory words into and out of its slot.
int16_t g_glob[CONV_SLOTS][CONV_VARS];
int32_t g_glob_n[CONV_SLOTS];

namespace {

constexpr size_t PATH_SIZE = 700;
// CONV_TEXT_SIZE is both the size of conv_extract's scratch buffer and the cost charged against
// the archive's allowance for a text that did not fit.
constexpr uint64_t CONV_TEXT_SIZE = 1 << 20;        // one conversation's text
constexpr uint64_t SAVE_TEXT_SIZE = 512 * 1024;     // conversations.txt
// conv_save starts a slot line or a value only while at least this much room is left. A value is "
// %d" of an int16_t, at most 7 characters, which leaves room for the "\r\n" that closes the line.
constexpr uint64_t SAVE_VALUE_ROOM = 16;            // room kept for one value
// A record is name_len + 10 bytes: the 2-byte name length, the name, then four 16-bit words read
// at rec, rec+2, rec+4 and rec+6.
constexpr uint64_t IMPORT_FIXED = 10;               // length word + 4 words
constexpr int WORDS_PER_LINE = 16;
// The text all conversations of one CNV.ARK may make: a byte of the archive
// gives at most a few characters (a 16-byte header about 140), so slots that
// share one conversation are cut past this, with a log line.
constexpr uint64_t TEXT_PER_BYTE = 8;
constexpr const char* SAVE_COMMENT = "# what each conversation remembers: conversation, then its variables\r\n";

// All archive numbers are little-endian, built byte by byte so unaligned offsets work.
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// A text being composed in a fixed arena buffer. `full` is set (and the text
// left as it was) when an append would not fit.
struct text_buf {
    char* p;
    // len excludes the terminating NUL. cap is the whole buffer, so at most cap-1 characters plus
    // the NUL are held.
    uint64_t len;
    uint64_t cap;
    bool full;
};

void put(text_buf* t, const char* format, ...) QZ_PRINTF_LIKE(2, 3);
// vsnprintf returns the length it wanted. A result that reaches the remaining room means the
// output was truncated, so the partial output is cut back at the old length and every later put
// returns at once. Example: cap 10, len 6, appending "abcd" gives n 4, which is not below 4, so
// the buffer is marked full.
void put(text_buf* t, const char* format, ...) {
    if (t->full) return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(t->p + t->len, size_t(t->cap - t->len), format, ap);
    va_end(ap);
    if (n < 0 || uint64_t(n) >= t->cap - t->len) {
        t->p[t->len] = 0;
        t->full = true;
        return;
    }
    t->len += uint64_t(n);
}

// Blanks and control bytes would split or end the line, DEL is unprintable, and the backslash is
// escaped so that conv_name_unescape never takes a literal one for an escape.
bool name_byte_escaped(uint8_t c) { return c <= ' ' || c == 0x7F || c == '\\'; }

// Composes the text of the conversation at `o`; false when it does not fit.
bool compose(text_buf* t, const uint8_t* d, uint64_t len, int slot, uint64_t o) {
    // The header is eight words at offset o. Word 7 is used as the import count and word 2 as the
    // count of code words.
    uint16_t w[CONV_HEADER_WORDS];
    for (int i = 0; i < CONV_HEADER_WORDS; i++) w[i] = rd16(d + o + 2 * i);
    put(t, "# conversation %d from CNV.ARK, as the game's machine runs it (see src\\conv); edit freely\r\n", slot);
    put(t, "header");
    for (int i = 0; i < CONV_HEADER_WORDS; i++) put(t, " %04x", w[i]);
    put(t, "\r\n");
    uint64_t pos = o + 2 * CONV_HEADER_WORDS;
    // The loop stops at the declared import count or at the first record that would run past the
    // file, so a truncated archive yields fewer import lines.
    for (int k = 0; k < w[7] && pos + 2 <= len; k++) {
        uint64_t name_len = rd16(d + pos);
        if (pos + name_len + IMPORT_FIXED > len) break;
        const uint8_t* rec = d + pos + 2 + name_len;
        put(t, "import ");
        // A name is one word of the line, written whole: bytes that would end
        // or split the line, and the backslash itself, as "\xx" (two hex digits).
        for (uint64_t i = 0; i < name_len && !t->full; i++) {
            uint8_t c = d[pos + 2 + i];
            if (name_byte_escaped(c))
                put(t, "\\%02x", c);
            else
                put(t, "%c", char(c));
        }
        // The first two words are written as unsigned decimals and the last two as hex.
        // read_import reads them back in that order.
        put(t, " %d %d %04x %04x\r\n", rd16(rec), rd16(rec + 2), rd16(rec + 4), rd16(rec + 6));
        pos += name_len + IMPORT_FIXED;
    }
    put(t, "code %d\r\n", w[2]);
    // The "code" line gives word 2 as it stands, even when fewer words remain. For example, with
    // w[2] = 100 and 40 bytes left, only 20 words follow.
    uint64_t words = pos < len ? (len - pos) / 2 : 0;
    if (words > w[2]) words = w[2];
    for (uint64_t i = 0; i < words; i++) {
        // Sixteen words go on a line, and the last word also ends its line: 20 words give one line
        // of 16 and one of 4.
        bool last_on_line = (i + 1) % WORDS_PER_LINE == 0 || i + 1 == words;
        put(t, "%04x%s", rd16(d + pos + 2 * i), last_on_line ? "\r\n" : " ");
    }
    return !t->full;
}

// Reads a decimal number (optional sign) at *p, not passing `end`.
bool read_number(const char** p, const char* end, long* value) {
    // Leading spaces and tabs are skipped. Every digit is consumed, but accumulation stops once
    // the value reaches 1000000000. On failure *p is left unchanged.
    const char* s = *p;
    while (s < end && (*s == ' ' || *s == '\t')) s++;
    bool neg = false;
    if (s < end && (*s == '-' || *s == '+')) neg = *s++ == '-';
    if (s >= end || *s < '0' || *s > '9') return false;
    long v = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        if (v < 1000000000L) v = v * 10 + (*s - '0');
        s++;
    }
    *value = neg ? -v : v;
    *p = s;
    return true;
}

}  // namespace

int64_t conv_text(const uint8_t* d, uint64_t len, int slot, char* out, uint64_t cap) {
    // After the count word comes a table of 4-byte offsets. Slot i's offset lies at 2+4i, so slot
    // 3 needs len of at least 18. An offset of 0 marks an empty slot.
    if (!d || !out || cap == 0 || slot < 0 || len < 2) return 0;
    uint64_t i = uint64_t(slot);
    if (i >= rd16(d) || len < 4 * i + 6) return 0;
    uint64_t o = rd32(d + 2 + 4 * i);
    if (o == 0 || o + 2 * CONV_HEADER_WORDS > len) return 0;
    text_buf t = {out, 0, cap, false};
    // This keeps out NUL-ended even if compose appends nothing.
    out[0] = 0;
    if (!compose(&t, d, len, slot, o)) return -1;
    return int64_t(t.len);
}

// Only a backslash followed by two hex digits is decoded. Any other backslash is copied as is.
// Output is cut at size-1 bytes, and a decoded "\00" ends the resulting string early.
void conv_name_unescape(const char* p, const char* end, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    while (p < end && n + 1 < size) {
        int hi, lo;
        if (*p == '\\' && end - p >= 3 && (hi = text_hex_digit(p[1])) >= 0 && (lo = text_hex_digit(p[2])) >= 0) {
            out[n++] = char(hi * 16 + lo);
            p += 3;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = 0;
}

int conv_extract(const char* root, const char* game, conv_tally* tally, bool (*there)(const char* path)) {
    if (!there) there = file_readable;
    // The counts are gathered while the table is walked and copied to tally only at the end.
    conv_tally count;
    if (!root || !game) return 0;
    char path[PATH_SIZE];
    if (!fmt_path(path, sizeof path, "%s\\DATA\\CNV.ARK", game)) return 0;
    // The scratch text comes from the arena and is released by the reset below, whatever happens
    // in between.
    uint64_t mark = arena_mark();
    file_data f = game_file_read(path, &count.found);
    int written = 0;
    if (f.data && f.len >= 2) {
        const uint8_t* d = f.data;
        uint64_t n = rd16(d);
        count.read = true;
        count.file_len = f.len;
        count.slots = int(n);
        char* text = (char*)arena_alloc(CONV_TEXT_SIZE);
        // The whole archive's text allowance. For a 10000-byte CNV.ARK that is 80000 + 1048576
        // bytes across all its conversations.
        uint64_t text_left = TEXT_PER_BYTE * f.len + CONV_TEXT_SIZE;
        for (uint64_t i = 0; i < n; i++) {
            if (f.len < 4 * i + 6) {
                count.table_cut_from = int(i);
                break;
            }
            uint64_t o = rd32(d + 2 + 4 * i);
            // Empty slots are neither counted as named nor given a file.
            if (o == 0) continue;
            count.named++;
            // Once the allowance is used up, later slots are still counted as named but get
            // nothing.
            if (count.cut_from >= 0) continue;
            if (o + 2 * CONV_HEADER_WORDS > f.len) {
                count.outside++;
                continue;
            }
            char target[PATH_SIZE];
            if (!fmt_path(target, sizeof target, "%s\\conversations\\%03d.txt", root, int(i))) continue;
            // An existing file is kept and counts as done without costing any allowance.
            if (there(target)) {
                count.done++;
                continue;
            }
            int64_t text_len = conv_text(d, f.len, int(i), text, CONV_TEXT_SIZE);
            // A text that did not fit cost its whole buffer to compose.
            uint64_t cost = text_len < 0 ? CONV_TEXT_SIZE : uint64_t(text_len);
            // cut_from makes every later named slot skip at the check above, so the log line
            // appears once.
            if (cost > text_left) {
                logf_("conv: conversations from %d on are not made: CNV.ARK's %llu bytes cannot hold more text\n",
                      int(i), (unsigned long long)f.len);
                count.cut_from = int(i);
                continue;
            }
            text_left -= cost;
            // A text that was too long has still been charged its buffer before it is dropped.
            if (text_len < 0) {
                logf_("conv: conversation %d is too long for its text file\n", int(i));
                count.too_long++;
                continue;
            }
            make_dirs_for(target);
            // done counts only writes that succeeded.
            if (file_write(target, text, uint64_t(text_len))) {
                written++;
                count.done++;
            }
        }
    }
    arena_reset(mark);
    if (tally) *tally = count;
    return written;
}

void conv_forget(void) {
    memset(g_glob, 0, sizeof g_glob);
    memset(g_glob_n, 0, sizeof g_glob_n);
}

int conv_save(const char* root) {
    if (!root) return 0;
    char path[PATH_SIZE];
    if (!fmt_path(path, sizeof path, "%s\\conversations.txt", root)) return 0;
    uint64_t mark = arena_mark();
    // One byte of the buffer is kept outside cap.
    text_buf t = {(char*)arena_alloc(SAVE_TEXT_SIZE), 0, SAVE_TEXT_SIZE - 1, false};
    put(&t, "%s", SAVE_COMMENT);
    for (int s = 0; s < CONV_SLOTS; s++) {
        // The count is capped at CONV_VARS, and slots with no values are not written at all.
        int n = g_glob_n[s] < CONV_VARS ? g_glob_n[s] : CONV_VARS;
        if (n <= 0) continue;
        if (t.len + SAVE_VALUE_ROOM > t.cap) break;
        put(&t, "conv %d", s);
        // When room runs short, a line can hold fewer values than its count. conv_load then sets
        // the slot's count to the number of values actually read.
        for (int i = 0; i < n && t.len + SAVE_VALUE_ROOM <= t.cap; i++) put(&t, " %d", g_glob[s][i]);
        put(&t, "\r\n");
    }
    make_dirs_for(path);
    // The file is written even when the text was cut short.
    int ok = file_write(path, t.p, t.len) ? 1 : 0;
    arena_reset(mark);
    return ok;
}

int conv_load(const char* root) {
    // Clearing first makes every slot missing from the file load with count 0.
    conv_forget();
    if (!root) return 0;
    char path[PATH_SIZE];
    if (!fmt_path(path, sizeof path, "%s\\conversations.txt", root)) return 0;
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    // The result is 1 for any non-empty file, even one with no line that parses.
    int result = f.data && f.len ? 1 : 0;
    const char* p = (const char*)f.data;
    const char* end = p + f.len;
    while (p && p < end) {
        // Lines are split at LF. A CR before it stays in the line, and read_number stops at it.
        const char* eol = (const char*)memchr(p, '\n', size_t(end - p));
        const char* line_end = eol ? eol : end;
        const char* s = p;
        long slot;
        // The line must start with "conv". Because read_number skips blanks, "conv 5" and "conv5"
        // both give slot 5. The comment line and slots outside 0..CONV_SLOTS-1 are skipped.
        if (line_end - s >= 4 && memcmp(s, "conv", 4) == 0 && (s += 4, read_number(&s, line_end, &slot)) && slot >= 0 &&
            slot < CONV_SLOTS) {
            int n = 0;
            long v;
            while (n < CONV_VARS && read_number(&s, line_end, &v)) g_glob[slot][n++] = int16_t(v);
            g_glob_n[slot] = n;
        }
        p = eol ? eol + 1 : end;
    }
    arena_reset(mark);
    return result;
}
