// The game's rule routines: the generator's sequence, dice, skill checks,
// resistance, experience and levels, and the experience of a kill.
#include <gtest/gtest.h>

#include <climits>

#include "orig.h"

namespace {

// The next qz_rand() from the state, without moving it.
int peek() {
    // The state is saved and restored so that the draw seen here is the one the next rule call
    // makes.
    uint32_t s = qz_seed();
    int r = qz_rand();
    qz_set_seed(s);
    return r;
}

// A state whose next draw satisfies `want`.
template <class F>
uint32_t state_where(F want) {
    // This returns the first state, counting up from 0, whose next draw passes the test.
    for (uint32_t s = 0;; s++) {
        qz_set_seed(s);
        if (want(peek())) return s;
    }
}

}  // namespace

TEST(Rules, TheSequence) {
    // Each draw steps the state as s * 22695477 + 1 and returns bits 16 to 30 of the new state.
    // From 0 the state becomes 1 and the draw is 0; the next state, 22695478, gives 22695478 >> 16
    // = 346.
    qz_set_seed(0);
    EXPECT_EQ(qz_rand(), 0);
    EXPECT_EQ(qz_seed(), 1u);
    EXPECT_EQ(qz_rand(), 346);
    EXPECT_EQ(qz_seed(), 22695478u);
    // qz_srand keeps and returns only the low 16 bits of its argument: 0x12345 becomes 0x2345.
    EXPECT_EQ(qz_srand(0x12345), 0x2345u);
    EXPECT_EQ(qz_seed(), 0x2345u);
    qz_set_seed(0xFFFFFFFFu);
    const int r = qz_rand();
    EXPECT_EQ(qz_seed(), 0xFFFFFFFFu * 22695477u + 1u) << "the state wraps at 32 bits";
    EXPECT_EQ(r, int((qz_seed() >> 16) & 0x7FFF));
}

TEST(Rules, DrawsThatMoveNothing) {
    struct Case {
        const char* what;
        int (*call)();
        int result;
    };
    // These inputs return without drawing at all. A base of 0 or less gives 4 x base + 2 and no
    // rolls, for example -3 giving -10. Without a shared bit the full damage comes back, while a
    // shared bit 2 alone stops the damage without a draw.
    const Case cases[] = {
        {"rand_mod(0)", [] { return qz_rand_mod(0); }, 0},
        {"rand_mod(-3)", [] { return qz_rand_mod(-3); }, 0},
        {"dice(0, 6)", [] { return qz_dice(0, 6); }, 0},
        {"dice(-2, 6)", [] { return qz_dice(-2, 6); }, -2},
        {"dice(2, 0)", [] { return qz_dice(2, 0); }, 2},
        {"kill_exp(0, 0)", [] { return qz_kill_exp(0, 0); }, 2},
        {"kill_exp(-3, 0)", [] { return qz_kill_exp(-3, 0); }, -10},
        {"kill_exp(0, 256): only the spread's low byte counts", [] { return qz_kill_exp(0, 256); }, 2},
        {"resist without a shared bit", [] { return qz_resist(4, 9, 8); }, 9},
        {"resist a kind without bits 0 and 1", [] { return qz_resist(4, 9, 4); }, 0},
    };
    for (const Case& c : cases) {
        qz_set_seed(1234);
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(qz_seed(), 1234u) << c.what;
    }
}

TEST(Rules, Dice) {
    qz_set_seed(99);
    // A 1-sided die always rolls 1, but each roll still draws once.
    EXPECT_EQ(qz_dice(3, 1), 3);
    uint32_t after = qz_seed();
    qz_set_seed(99);
    qz_rand(), qz_rand(), qz_rand();
    EXPECT_EQ(after, qz_seed()) << "three rolls, three steps";

    // One roll: 1 + (sides x r) >> 15, the product in unsigned 32 bits.
    qz_set_seed(state_where([](int r) { return r == 32767; }));
    // With the highest draw, 32767, the product 100000 x 32767 still fits in 32 bits; with 200000
    // sides it wraps before the shift.
    EXPECT_EQ(qz_dice(1, 100000), 1 + int((100000u * 32767u) >> 15));
    qz_set_seed(state_where([](int r) { return r == 32767; }));
    EXPECT_EQ(qz_dice(1, 200000), 1 + int(uint32_t(200000u * 32767u) >> 15)) << "the product wraps";
    qz_set_seed(state_where([](int r) { return r == 0; }));
    EXPECT_EQ(qz_dice(1, 6), 1);
}

TEST(Rules, Scaled) {
    qz_set_seed(state_where([](int r) { return r == 32767; }));
    // The product is formed in 64 bits, so INT_MAX and INT_MIN scale without overflow.
    EXPECT_EQ(qz_rand_scaled(INT_MAX), int(int64_t(INT_MAX) * 32767 / 32768)) << "no overflow";
    qz_set_seed(state_where([](int r) { return r == 32767; }));
    EXPECT_EQ(qz_rand_scaled(INT_MIN), int(int64_t(INT_MIN) * 32767 / 32768));
    qz_set_seed(state_where([](int r) { return r == 16384; }));
    // A draw of 16384 is half, so -3 x 16384 / 32768 is -1.5, which becomes -1.
    EXPECT_EQ(qz_rand_scaled(-3), -1) << "rounded toward zero";
}

// Skill 10 against 10: -1 for a draw % 31 of 0..2, 0 for 3..15, 1 for 16..28,
// 2 for 29 and 30.
TEST(Rules, SkillCheck) {
    // 3000 states are enough to reach every remainder mod 31, which the loop at the end checks.
    bool seen[31] = {};
    for (uint32_t s = 0; s < 3000; s++) {
        qz_set_seed(s);
        const int d = peek() % 31;
        seen[d] = true;
        const int want = d <= 2 ? -1 : d <= 15 ? 0 : d <= 28 ? 1 : 2;
        ASSERT_EQ(qz_skill_check(10, 10), want) << "draw " << d;
    }
    for (bool b : seen) EXPECT_TRUE(b);
    qz_set_seed(5);
    // Extreme skills give the extreme results, 2 and -1.
    EXPECT_EQ(qz_skill_check(INT_MAX, INT_MIN), 2) << "no overflow";
    EXPECT_EQ(qz_skill_check(INT_MIN, INT_MAX), -1);
}

TEST(Rules, Resist) {
    struct Case {
        const char* what;
        int resist, kind;
        int draw_mod3;   // the draw % 3
        int result;      // of damage 9
    };
    // The draw % 3 is compared with the resist: with bit 0 shared, a draw below resist 1 stops the
    // damage. Resist 3 stops every draw. Kind 3 against resist 2 stops at draw 1 but not at draw
    // 2.
    const Case cases[] = {
        {"bit 0 shared, 0 below resist 1", 1, 1, 0, 0},
        {"bit 0 shared, 1 not below resist 1", 1, 1, 1, 9},
        {"resist 3 always stops bits 0 and 1", 3, 1, 2, 0},
        {"resist 2, draw 1", 2, 3, 1, 0},
        {"resist 2, draw 2", 2, 3, 2, 9},
        {"a shared bit above bit 1 stops it", 5, 5, 2, 0},
    };
    for (const Case& c : cases) {
        uint32_t s = state_where([&](int r) { return r % 3 == c.draw_mod3; });
        qz_set_seed(s);
        EXPECT_EQ(qz_resist(c.resist, 9, c.kind), c.result) << c.what;
        // Unlike the no-draw cases, each of these takes exactly one draw.
        EXPECT_NE(qz_seed(), s) << c.what << ": one draw";
    }
}

TEST(Rules, Experience) {
    struct Case {
        const char* what;
        qz_progress before;
        int amount, rank;
        qz_progress after;
        int levels;
    };
    // 40000 as a signed 16-bit number is 40000 - 65536 = -25536, which turns the gain into a loss.
    // A level above 2 x rank + 2 halves the gain, as level 5 against rank 1, where the limit is 4.
    const Case cases[] = {
        {"3000 at once: five levels and 5 + 1 points", {0, 1, 0, 0}, 3000, 0, {3000, 6, 6, 1}, 5},
        {"up to 96009", {95999, 16, 0, 31}, 10, 7, {96009, 16, 1, 32}, 0},
        {"above 96000 nothing changes", {96009, 16, 0, 32}, 10, 7, {96009, 16, 0, 32}, 0},
        {"a loss", {100, 2, 0, 0}, -50, 0, {50, 2, 0, 0}, 0},
        {"a loss never below 0", {100, 2, 0, 0}, -150, 0, {0, 2, 0, 0}, 0},
        {"the amount is a signed 16-bit number", {30000, 2, 0, 10}, 40000, 0, {30000 - 25536, 2, 0, 10}, 0},
        {"half the gain above 2 x rank + 2", {0, 5, 0, 0}, 100, 1, {51, 5, 0, 0}, 0},
        {"the full gain at 2 x rank + 2", {0, 4, 0, 0}, 100, 1, {100, 4, 0, 0}, 0},
        {"a point each 3000", {2999, 16, 0, 0}, 1, 7, {3000, 16, 1, 1}, 0},
        {"level 15 rises to 16 and no further", {95990, 15, 0, 31}, 20, 7, {96010, 16, 2, 32}, 1},
        {"level 0 gains no level", {0, 0, 0, 0}, 600, 0, {600, 0, 0, 0}, 0},
        {"one threshold reached exactly", {499, 1, 0, 0}, 1, 0, {500, 2, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        qz_progress p = c.before;
        EXPECT_EQ(qz_player_get_exp(&p, c.amount, c.rank), c.levels) << c.what;
        EXPECT_EQ(p.exp, c.after.exp) << c.what;
        EXPECT_EQ(p.level, c.after.level) << c.what;
        EXPECT_EQ(p.points, c.after.points) << c.what;
        EXPECT_EQ(p.exp_high, c.after.exp_high) << c.what;
    }
}

TEST(Rules, KillExperience) {
    // 4 x base + 2 and two rolls of (base x r) >> 15.
    qz_set_seed(0);  // draws 0, then 346
    // From state 0 the draws are 0 and 346: 4 x 100 + 2 = 402, plus (100 x 0) >> 15 = 0, plus (100
    // x 346) >> 15 = 1, which gives 403.
    EXPECT_EQ(qz_kill_exp(100, 0), 402 + 0 + (100 * 346 >> 15));
    // The spread: x (r % 24 + 24) as a signed 16-bit number, / 16 toward zero.
    qz_set_seed(0);
    int v = 402 + (100 * 346 >> 15);
    // The third draw, after the two rolls, sets the spread factor.
    qz_rand(), qz_rand();
    int r = qz_rand();
    qz_set_seed(0);
    EXPECT_EQ(qz_kill_exp(100, 1), int16_t(v * (r % 24 + 24)) / 16);
    // A large base wraps in 16 bits instead of overflowing.
    qz_set_seed(7);
    // The spread product wraps in 16 bits, so even a base of 100000 lands within 16-bit range /
    // 16.
    int big = qz_kill_exp(100000, 1);
    EXPECT_GE(big, -32768 / 16);
    EXPECT_LE(big, 32767 / 16);
}
