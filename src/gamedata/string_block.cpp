// string_block: block files of the data tree read by index. See string_block.h.
#include "string_block.h"

#include <cstdlib>
#include <cstring>

#include "base.h"
#include "textscan.h"

namespace {

// The index at the start of a line ("  12: text"): true with the index and
// the cursor just past the colon. Indices saturate above STRING_BLOCK_MAX.
bool line_index(text_span line, int* index, const char** text) {
    while (line.p < line.end && (*line.p == ' ' || *line.p == '\t')) line.p++;
    if (line.p >= line.end || *line.p < '0' || *line.p > '9') return false;
    int v = 0;
    while (line.p < line.end && *line.p >= '0' && *line.p <= '9') {
        if (v <= STRING_BLOCK_MAX) v = v * 10 + (*line.p - '0');
        line.p++;
    }
    if (line.p >= line.end || *line.p != ':') return false;
    *index = v;
    *text = line.p + 1;
    return true;
}

// The text after the colon, its escapes undone, as a new heap string (null
// when the memory cannot be had).
char* decode_text(const char* p, const char* end) {
    if (p < end && *p == ' ') p++;
    char buf[STRING_TEXT_MAX + 1];
    int n = 0;
    while (p < end && *p != '\r' && n < STRING_TEXT_MAX) {
        char c = *p++;
        if (c == '\\' && p < end && *p == '\\') {
            p++;
        } else if (c == '\\' && p < end && *p == 'n') {
            c = '\n';
            p++;
        }
        buf[n++] = c;
    }
    buf[n] = 0;
    char* s = (char*)malloc(size_t(n) + 1);
    if (s) memcpy(s, buf, size_t(n) + 1);
    return s;
}

}  // namespace

void string_block_parse(const char* text, uint64_t len, string_block* out) {
    out->strings = nullptr;
    out->count = 0;
    if (!text || len == 0) return;
    // First pass: the highest index in range sizes the array.
    int highest = -1;
    text_span all = {text, text + len}, line;
    while (text_next_line(&all, &line)) {
        int index;
        const char* rest;
        if (line_index(line, &index, &rest) && index < STRING_BLOCK_MAX && index > highest) highest = index;
    }
    if (highest < 0) return;
    char** strings = (char**)calloc(size_t(highest) + 1, sizeof(char*));
    if (!strings) return;
    out->strings = strings;
    out->count = highest + 1;
    all = {text, text + len};
    while (text_next_line(&all, &line)) {
        int index;
        const char* rest;
        if (!line_index(line, &index, &rest) || index > highest) continue;
        free(strings[index]);
        strings[index] = decode_text(rest, line.end);
    }
}

bool string_block_read(const char* path, string_block* out) {
    out->strings = nullptr;
    out->count = 0;
    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    bool ok = f.data && f.len;
    if (ok) string_block_parse((const char*)f.data, f.len, out);
    arena_reset(mark);
    return ok;
}

void string_block_free(string_block* block) {
    if (block->strings) {
        for (int i = 0; i < block->count; i++) free(block->strings[i]);
        free(block->strings);
    }
    block->strings = nullptr;
    block->count = 0;
}

const char* string_block_get(const string_block* block, int index) {
    if (!block || index < 0 || index >= block->count || !block->strings[index]) return "";
    return block->strings[index];
}
