// string_block: the string block files of the data tree
// ("strings\blockNNNN.txt", one "index: text" line a string, as the
// unpacking writes them) read into heap strings by index. The item-kind
// data and the conversation machine both read their texts through this one
// reader, so a text reads the same in both.
//
// Format: a line that begins with an index (digits) and a colon holds that
// string; the text starts after the colon and one blank (when there is
// one) and ends at a carriage return or the line's end. "\\" is read as one
// backslash and "\n" as a line break, the two escapes the unpacking writes;
// any other backslash stays. Other lines (the "#" comments) are passed over;
// a later line for the same index replaces an earlier one.
//
// Limits on bad input: indices from STRING_BLOCK_MAX up (and lines without
// digits before the colon) are passed over, so a block holds at most
// STRING_BLOCK_MAX pointers whatever the file says ("2000000000: x" costs
// nothing); a text keeps at most STRING_TEXT_MAX characters. Memory that
// cannot be had leaves the block or the entry empty.
//
// Memory: the pointer array and each text are malloc blocks owned by the
// block until string_block_free. The file itself is read into the arena
// between a mark and a reset.
#pragma once

#include <cstdint>

// Indices kept: 0 .. STRING_BLOCK_MAX - 1.
constexpr int STRING_BLOCK_MAX = 1024;
// Characters kept of one text (without its NUL).
constexpr int STRING_TEXT_MAX = 2047;

struct string_block {
    char** strings = nullptr;  // `count` entries; null where the file has no text
    int32_t count = 0;         // the highest index read + 1
};

// Reads the text of a block file (`len` bytes, no NUL needed) into `out`,
// which must be empty (zero or freed).
void string_block_parse(const char* text, uint64_t len, string_block* out);
// Reads the block file at `path` (disk or in-memory store) into `out`,
// which must be empty. False when the file is missing or empty.
bool string_block_read(const char* path, string_block* out);
// Frees every text and the array; the block is empty afterwards.
void string_block_free(string_block* block);
// Text `index` of the block: the empty text for a negative index, one not
// below the count or an entry without text.
const char* string_block_get(const string_block* block, int index);
