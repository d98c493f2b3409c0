// textscan: bounded reading of the data tree's text files, one line at a
// time. Every read stays inside [p, end) of the current line, so a file
// without a final newline or with a NUL inside cannot be overrun. Numbers
// saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct text_span {
    const char* p;
    const char* end;
};

// The next line of `text` (without its "\n") into `line`; false at the end.
inline bool text_next_line(text_span* text, text_span* line) {
    if (text->p >= text->end) return false;
    const char* nl = (const char*)memchr(text->p, '\n', size_t(text->end - text->p));
    const char* le = nl ? nl : text->end;
    line->p = text->p;
    line->end = le;
    text->p = nl ? nl + 1 : text->end;
    return true;
}

inline bool text_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline void text_skip_blanks(text_span* s) {
    while (s->p < s->end && text_is_blank(*s->p)) s->p++;
}

// The line starts with `word` (exact case); the cursor moves past it.
inline bool text_word(text_span* s, const char* word) {
    size_t n = strlen(word);
    if (size_t(s->end - s->p) < n || memcmp(s->p, word, n) != 0) return false;
    s->p += n;
    return true;
}

// A decimal integer after blanks, with an optional sign; saturates at
// +-2^40 so later casts see a plainly out-of-range value.
inline bool text_long(text_span* s, long long* out) {
    text_skip_blanks(s);
    const char* p = s->p;
    bool neg = false;
    if (p < s->end && (*p == '-' || *p == '+')) neg = *p++ == '-';
    if (p >= s->end || *p < '0' || *p > '9') return false;
    const long long cap = 1ll << 40;
    long long v = 0;
    while (p < s->end && *p >= '0' && *p <= '9') {
        if (v < cap) v = v * 10 + (*p - '0');
        p++;
    }
    if (v > cap) v = cap;
    *out = neg ? -v : v;
    s->p = p;
    return true;
}

inline int text_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A line copied into a NUL-ended buffer of `size` (cut to fit), for sscanf.
inline void text_copy_line(const text_span* line, char* buf, size_t size) {
    size_t n = size_t(line->end - line->p);
    if (n >= size) n = size - 1;
    memcpy(buf, line->p, n);
    buf[n] = 0;
}
