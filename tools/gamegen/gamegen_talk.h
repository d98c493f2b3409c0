// gamegen_talk: conversations written for the conversation machine, and the
// tiny assembler they are written with (operations by name, labels for
// jumps and calls, imports by name).
//
// Assembler source: one operation or label a line (or several, separated by
// blanks); ";" starts a comment. "name:" defines a label at the next word.
// Operations take their argument from the next token: a number (decimal,
// negative, or 0x hex), a label, or an import's name (a function's id for
// `calli`, a variable's address elsewhere). Jumps land exactly on the word
// the operation names: `jump`/`call` take the label's address, `jz`, `jnz`
// and `branch` the label's distance from their argument's own address.
// "word N" puts one raw word (for unknown operation codes).
//
// Operation names, by code 0..41: nop add mul sub div mod or and not gt ge
// lt le eq ne jump jz jnz branch call calli return push push_local drop swap
// push_bp pop_bp bp_from_sp sp_from_bp push_zeros fetch store element nop34
// set_result push_result halt stop say nop40 negate.
#pragma once

#include <string>
#include <vector>

#include "gamegen.h"

// The code words of `source`; empty with a message in `error` (when given)
// for an unknown operation, label or import, or a missing argument.
std::vector<uint16_t> gg_conv_assemble(const std::string& source, const std::vector<gg_import>& imports = {},
                                       std::string* error = nullptr);

// The conversations of gg_add_talk, by slot.
constexpr int GG_TALK_GUARD = 2;    // greetings, menus, a filtered menu, a call, quests, saved variables
constexpr int GG_TALK_NAMES = 4;    // import names with blanks, line breaks, a backslash, 70 characters
constexpr int GG_TALK_LOOP = 5;     // never stops: the step limit, the benchmark
constexpr int GG_TALK_GUARD_VARIABLES = 16;

// One written conversation and the string block of its texts (its header
// word 5).
struct gg_talk {
    int slot = 0;
    gg_conversation conversation;
    gg_string_block strings;
};
std::vector<gg_talk> gg_talk_samples();
// The text of a string block file of the data tree as the unpacking writes
// it ("index: text" lines, "\\" and "\n" escaped), for tests and tools that
// skip the unpacking.
std::string gg_string_block_text(const std::vector<std::string>& strings);
// Puts the sample conversations and their string blocks into `g`, in place
// of whatever those slots held (the slot list grows when needed).
void gg_add_talk(gg_game& g);
