// orig: the game's own arithmetic for chance and progress, bit-exact: one
// shared random generator (a 32-bit linear congruential state), dice, skill
// checks, resistance to damage, the player's experience and levels, and the
// experience a kill gives. Only the random number has a caller (the sound
// engine's effects); the rest is there for hosts and tools.
//
// Inputs: plain numbers; nothing is read from files. Limits on bad input:
// every product is formed in 64 bits (or unsigned 32 bits where the game
// wraps), so no argument overflows a signed number; counts of 0 or less
// roll nothing and leave the state alone. qz_dice rolls `count` times, so
// its work grows with `count` (the game's counts are small).
//
// State: g_seed, one process-wide number, zero at start. Not thread-safe:
// callers on several threads serialise (the sound engine draws only under
// its lock).
#pragma once

#include <cstdint>

// The player's progress as qz_player_get_exp keeps it.
struct qz_progress {
    uint32_t exp;       // experience
    uint8_t level;      // 1..16
    uint8_t points;     // points to spend
    uint8_t exp_high;   // the highest experience / 3000 reached so far
};

// Highest level; experience above QZ_EXP_CAP gains nothing.
constexpr int QZ_LEVEL_MAX = 16;
constexpr uint32_t QZ_EXP_CAP = 96000;

// Sets the state to the low 16 bits of `seed`; returns them.
uint32_t qz_srand(uint32_t seed);
// The state; qz_set_seed sets all 32 bits.
uint32_t qz_seed(void);
void qz_set_seed(uint32_t state);
// Steps the state (x 22695477 + 1) and returns its bits 16..30 (0..32767).
int qz_rand(void);
// qz_rand() % n; 0 without a step for n of 0 or less.
int qz_rand_mod(int n);
// n x qz_rand() / 32768, rounded toward zero.
int qz_rand_scaled(int n);
// `count` rolls of 1 + (sides x qz_rand()) >> 15, summed; `count` itself
// without a step unless both are above 0.
int qz_dice(int count, int sides);
// skill + qz_rand() % 31 - difficulty: 2 above 28, 1 above 15, -1 below 3, else 0.
int qz_skill_check(int skill, int difficulty);
// `damage`, or 0 when the resistance stops it (one draw for kinds 1-3 bits).
int qz_resist(int resist, int damage, int kind);
// Adds `amount` (signed 16-bit) to the experience; returns the levels gained.
int qz_player_get_exp(qz_progress* progress, int amount, int rank);
// The experience a kill gives.
int qz_kill_exp(int base, int spread);
