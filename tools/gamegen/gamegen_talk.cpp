// gamegen_talk: written conversations and their assembler. See gamegen_talk.h.
#include "gamegen_talk.h"

#include <cassert>
#include <cstdlib>
#include <map>
#include <sstream>

#include "gamegen_items.h"

namespace {

// Operations by code; `arg` tells what their argument is.
enum arg_kind { NONE, VALUE, ABSOLUTE, RELATIVE, FUNCTION };
// An entry's index in OPS is the code the assembler writes for it; arg decides whether a second
// word follows (any kind but NONE) and how a named argument resolves.
struct op_name {
    const char* name;
    arg_kind arg;
};
// Order is meaning: find_op returns the position, so moving an entry renumbers that operation in
// every assembled conversation; the 42 entries cover codes 0..41.
const op_name OPS[] = {
    {"nop", NONE},        {"add", NONE},         {"mul", NONE},        {"sub", NONE},        {"div", NONE},
    {"mod", NONE},        {"or", NONE},          {"and", NONE},        {"not", NONE},        {"gt", NONE},
    {"ge", NONE},         {"lt", NONE},          {"le", NONE},         {"eq", NONE},         {"ne", NONE},
    {"jump", ABSOLUTE},   {"jz", RELATIVE},      {"jnz", RELATIVE},    {"branch", RELATIVE}, {"call", ABSOLUTE},
    {"calli", FUNCTION},  {"return", NONE},      {"push", VALUE},      {"push_local", VALUE}, {"drop", NONE},
    {"swap", NONE},       {"push_bp", NONE},     {"pop_bp", NONE},     {"bp_from_sp", NONE}, {"sp_from_bp", NONE},
    {"push_zeros", NONE}, {"fetch", NONE},       {"store", NONE},      {"element", NONE},    {"nop34", NONE},
    {"set_result", NONE}, {"push_result", NONE}, {"halt", NONE},       {"stop", NONE},       {"say", NONE},
    {"nop40", NONE},      {"negate", NONE},
};
constexpr int OP_COUNT = int(sizeof OPS / sizeof OPS[0]);

// Linear, case-sensitive search; -1 for a name not in the table, which the first pass of
// gg_conv_assemble turns into an error.
int find_op(const std::string& name) {
    for (int i = 0; i < OP_COUNT; i++)
        if (name == OPS[i].name) return i;
    return -1;
}

// Cuts each line at its first ';' (a line without one is kept whole, as find gives npos) and
// splits the rest on blanks, so "top: push 1 ; loop" yields "top:", "push", "1"; no token is ever
// empty.
std::vector<std::string> tokens_of(const std::string& source) {
    std::vector<std::string> tokens;
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string w;
        while (words >> w) tokens.push_back(w);
    }
    return tokens;
}

bool number_of(const std::string& t, long* out) {
    // Needed because strtol on an empty text leaves end on the terminator, which the test below
    // would accept as 0.
    if (t.empty()) return false;
    char* end = nullptr;
    // Base 0 takes a sign, decimal, 0x hex and, with a leading 0, octal ("010" is 8); trailing
    // characters reject the token, while values beyond 16 bits pass.
    long v = strtol(t.c_str(), &end, 0);
    if (!end || *end) return false;
    *out = v;
    return true;
}

}  // namespace

// The first pass gives every label its word address and rejects unknown operations; the second
// writes the words, so a jump may name a label further down.
std::vector<uint16_t> gg_conv_assemble(const std::string& source, const std::vector<gg_import>& imports, std::string* error) {
    std::vector<std::string> tokens = tokens_of(source);
    // An empty source also gives an empty vector, but sets no message.
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return std::vector<uint16_t>();
    };
    // First pass: the labels' addresses.
    std::map<std::string, long> labels;
    long at = 0;
    // at counts words, not tokens: a label takes none, word and NONE operations one, the others
    // two. In "top: push 1 push 2 add drop branch top" top is 0 and branch sits at 6. A label
    // defined twice keeps its last address.
    for (size_t i = 0; i < tokens.size(); i++) {
        const std::string& t = tokens[i];
        if (t.back() == ':') {
            labels[t.substr(0, t.size() - 1)] = at;
        } else if (t == "word") {
            at++, i++;
        } else {
            int op = find_op(t);
            // Only this pass catches unknown names, which is why the second pass uses find_op's
            // result without testing for -1.
            if (op < 0) return fail("unknown operation " + t);
            at += OPS[op].arg == NONE ? 1 : 2;
            // Steps over the argument so it is not read as an operation; a missing final argument
            // just ends the loop, and the second pass reports it.
            if (OPS[op].arg != NONE) i++;
        }
    }
    // Second pass: the words.
    std::vector<uint16_t> code;
    for (size_t i = 0; i < tokens.size(); i++) {
        const std::string& t = tokens[i];
        if (t.back() == ':') continue;
        long v;
        if (t == "word") {
            // uint16_t keeps the low 16 bits, so "word -1" writes 0xFFFF.
            if (i + 1 >= tokens.size() || !number_of(tokens[i + 1], &v)) return fail("word needs a number");
            code.push_back(uint16_t(v));
            i++;
            continue;
        }
        const int op = find_op(t);
        const long here = long(code.size());
        code.push_back(uint16_t(op));
        if (OPS[op].arg == NONE) continue;
        if (++i >= tokens.size()) return fail(t + " needs an argument");
        const std::string& a = tokens[i];
        // A token that reads as a number is always taken as one, before labels and imports.
        if (number_of(a, &v)) {
        } else if (labels.count(a)) {
            // RELATIVE counts from the argument word: in the loop sample branch is at 6, its
            // argument at 7, top at 0, so v is -7, written 0xFFF9. Every other kind, calli too,
            // takes the label's address.
            v = OPS[op].arg == RELATIVE ? labels[a] - (here + 1) : labels[a];
        } else {
            bool found = false;
            // The first import of this name whose kind fits wins: calli matches only type 0x0111,
            // other operations only the rest, so in the guard "calli babl_menu" gives 0 and "push
            // npc_attitude" gives 3.
            for (const gg_import& im : imports) {
                bool function = im.type == 0x0111;
                if (im.name == a && function == (OPS[op].arg == FUNCTION)) {
                    v = im.id;
                    found = true;
                    break;
                }
            }
            if (!found) return fail("unknown label or import " + a);
        }
        code.push_back(uint16_t(v));
    }
    return code;
}

namespace {

// talk writes this sum into header word 5 and as the string block's number, so the two agree; the
// guard in slot 2 uses block 3842.
constexpr int TALK_BLOCK_BASE = 3840;   // string block of slot s: 3840 + s

gg_import function(const std::string& name, uint16_t id) { return {name, id, 0, 0x0111, 0}; }
gg_import variable(const std::string& name, uint16_t address) { return {name, address, 0, 0x010F, 0x0129}; }

// The imports are moved into the conversation before assembling and the assembler reads them from
// there, since `imports` is moved-from afterwards.
gg_talk talk(int slot, int variables, std::vector<gg_import> imports, const std::string& source,
             std::vector<std::string> strings) {
    gg_talk t;
    t.slot = slot;
    t.conversation.present = true;
    // Word 6 is the variable count, 16 for the guard, whose words 0..15 it uses.
    t.conversation.header = {0x0828, 0, 0, 0, 0, uint16_t(TALK_BLOCK_BASE + slot), uint16_t(variables), 0};
    t.conversation.imports = std::move(imports);
    std::string error;
    t.conversation.code = gg_conv_assemble(source, t.conversation.imports, &error);
    assert(error.empty() && "a sample conversation does not assemble");
    t.strings.number = TALK_BLOCK_BASE + slot;
    // say takes an index into this list as pushed, so "push 1 say" shows strings[1]; the samples
    // keep an empty string at index 0.
    t.strings.strings = std::move(strings);
    return t;
}

// The guard: words 0 play_name, 1 npc_name, 2 times met (kept between
// talks), 3 npc_attitude, 4..8 a menu's list, 9..13 its flags, 14 and 15
// scratch.
const char* const GUARD = R"(
        push 2 push 2 fetch push 1 add store        ; met = met + 1
        push 1 say                                  ; Halt, @GS0! ...
        push 4 push 2 store                         ; menu: strings 2, 3, 4
        push 5 push 3 store
        push 6 push 4 store
        push 7 push 0 store
        push 4 push 1 calli babl_menu drop drop     ; the list's address, one argument
        push_result push 1 eq
        jz not_who
        call tell_lord
        jump second
not_who:
        push_result push 2 eq
        jz leave
        push 6 say                                  ; Then pay the toll.
second:
        push 4 push 7 store                         ; filtered menu: strings 7, 8, 9, 10
        push 5 push 8 store
        push 6 push 9 store
        push 7 push 10 store
        push 8 push 0 store
        push 9 push 1 store                         ; their flags: 1, 0, 1, 1
        push 10 push 0 store
        push 11 push 1 store
        push 12 push 1 store
        push 9 push 4 push 2 calli babl_fmenu drop drop drop
        push_result push 7 eq
        jz not_toll
        push 14 push 3 store                        ; the toll: 10 + quest word 3
        push 14 push 1 calli get_quest drop drop
        push 15 push_result push 10 add store
        push 11 say                                 ; The toll is @GI15 gold.
        push 13 push 15 fetch push 9 sub store      ; quest word 3 = toll - 9
        push 14 push 13 push 2 calli set_quest drop drop drop
        push npc_attitude push npc_attitude fetch push 1 add store
        push 12 say                                 ; Go in peace.
        jump leave
not_toll:
        push_result push 9 eq
        jz leave
        push npc_attitude push 0 store              ; threatened
leave:
        push 14 push 4 store
        push 14 push 1 calli print drop drop        ; Farewell.
        stop
tell_lord:
        push 5 say
        return
)";

}  // namespace

std::vector<gg_talk> gg_talk_samples() {
    std::vector<gg_talk> talks;
    talks.push_back(talk(GG_TALK_GUARD, GG_TALK_GUARD_VARIABLES,
                         {variable("play_name", 0), variable("npc_name", 1), variable("npc_attitude", 3),
                          function("babl_menu", 0), function("babl_fmenu", 1), function("print", 2),
                          function("set_quest", 3), function("get_quest", 4)},
                         GUARD,
                         {"", "Halt, @GS0! I am @GS1, and we have met @GI2 times.", "Who are you?", "Let me pass.",
                          "Farewell.", "I guard the gate of @GS1's lord.", "Then pay the toll.", "Ask about the toll",
                          "Ask about the lord", "Threaten", "Leave", "The toll is @GI15 gold.", "Go in peace."}));
    // Both names come to 70 characters: 10 plus 60, and 14 plus 56.
    const std::string long_function = "long name " + std::string(60, 'f');
    const std::string long_variable = "long variable " + std::string(56, 'v');
    talks.push_back(talk(GG_TALK_NAMES, 2,
                         {function("a b", 10), function("line\r\nbreak", 11), function("back\\slash", 12),
                          function(long_function, 13), variable(long_variable, 1), variable("play_name", 0),
                          function("babl_menu", 0)},
                         "push 1 say stop", {"", "Hello @GS0."}));
    talks.push_back(talk(GG_TALK_LOOP, 1, {}, "top: push 1 push 2 add drop branch top", {"", "never said"}));
    return talks;
}

std::string gg_string_block_text(const std::vector<std::string>& strings) {
    std::string t = "# a string block\r\n";
    for (size_t i = 0; i < strings.size(); i++) {
        t += std::to_string(i) + ": ";
        // Each character is mapped on its own, so a backslash is doubled and a newline becomes
        // backslash-n without escaping twice; a carriage return is written unchanged, and an empty
        // string gives "0: ".
        for (char c : strings[i]) t += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
        t += "\r\n";
    }
    return t;
}

void gg_add_talk(gg_game& g) {
    for (gg_talk& t : gg_talk_samples()) {
        // Grows the list just enough for the slot (slot 5 needs six entries); slots passed over
        // get default conversations, and other slots stay as they were.
        if (g.conversations.size() <= size_t(t.slot)) g.conversations.resize(size_t(t.slot) + 1);
        g.conversations[size_t(t.slot)] = t.conversation;
        gg_set_string_block(g, t.strings);
    }
}
