// The game's rules: masks, the bag, moves and kicks, gravity, lock delay, clears, scoring, hold and the end of a game.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "game/BlockGame.h"

using kv25::BlockGame;
using kv25::PieceType;

// The panel keeps the game as a plain member and copies it freely.
static_assert(std::is_trivially_copyable_v<BlockGame> && std::is_standard_layout_v<BlockGame>);

namespace {

constexpr const char* kNames = "IOTSZJL";

// Every field, so that "nothing changed" can be checked whole.
bool sameState(const BlockGame& a, const BlockGame& b) {
    for (int r = 0; r < kv25::kBoardRows; ++r)
        for (int c = 0; c < kv25::kBoardColumns; ++c)
            if (a.board[r][c] != b.board[r][c]) return false;
    for (int i = 0; i < kv25::kPieceTypeCount; ++i)
        if (a.bag[i] != b.bag[i]) return false;
    return a.rngState == b.rngState && a.bagIndex == b.bagIndex && a.gravityTimer == b.gravityTimer &&
           a.lockTimer == b.lockTimer && a.lockResets == b.lockResets && a.current == b.current && a.next == b.next &&
           a.held == b.held && a.column == b.column && a.row == b.row && a.rotation == b.rotation &&
           a.score == b.score && a.lines == b.lines && a.gameOver == b.gameOver && a.paused == b.paused &&
           a.holdUsed == b.holdUsed;
}

int cellCount(uint16_t mask) { return __builtin_popcount(mask); }

// One quarter turn clockwise inside the top-left 3 x 3 corner: (r, c) -> (c, 2 - r).
uint16_t turnedOnce(uint16_t mask) {
    uint16_t out = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (mask & (1u << (4 * r + c))) out |= uint16_t(1u << (4 * c + (2 - r)));
    return out;
}

// One random player action or tick; hard drops are rarer so that stacks grow and rows clear.
void playRandomStep(BlockGame& g, std::mt19937& choose) {
    switch (choose() % 9) {
    case 0: g.shift(-1); break;
    case 1: g.shift(1); break;
    case 2: g.rotate(1); break;
    case 3: g.rotate(-1); break;
    case 4: g.softDrop(); break;
    case 5: g.hold(); break;
    case 6: if (choose() % 4 == 0) g.hardDrop(); break;
    default: g.advance(0.001 * double(choose() % 120)); break;
    }
}

// A running game on an empty board with the chosen piece at the spawn place.
class GameTest : public ::testing::Test {
protected:
    BlockGame g;

    void SetUp() override {
        g.newGame(37);
        g.paused = false;
    }

    void place(PieceType type, int32_t column, int32_t row, int32_t rotation = 0) {
        g.current = int32_t(type);
        g.column = column;
        g.row = row;
        g.rotation = rotation;
        ASSERT_TRUE(g.fits(column, row, rotation));
    }

    // Fills a board row with a marker, leaving the given columns empty.
    void fillRow(int32_t row, std::vector<int32_t> holes = {}, int32_t cell = 7) {
        for (int c = 0; c < kv25::kBoardColumns; ++c) g.board[row][c] = cell;
        for (int32_t c : holes) g.board[row][c] = 0;
    }

    int filledCells() const {
        int n = 0;
        for (const auto& r : g.board)
            for (int32_t cell : r) n += cell != 0;
        return n;
    }
};

TEST(PieceMasks, FourCellsEachAndTurnsFollowTheQuarterTurnRule) {
    for (int t = 0; t < kv25::kPieceTypeCount; ++t) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(cellCount(BlockGame::pieceMask(PieceType(t), k)), 4) << kNames[t] << k;
        if (t == int(PieceType::I) || t == int(PieceType::O)) continue;
        uint16_t m = BlockGame::pieceMask(PieceType(t), 0);
        for (int k = 1; k < 4; ++k) {
            m = turnedOnce(m);
            EXPECT_EQ(BlockGame::pieceMask(PieceType(t), k), m) << kNames[t] << " rotation " << k;
        }
        EXPECT_EQ(turnedOnce(m), BlockGame::pieceMask(PieceType(t), 0)) << kNames[t] << " four turns";
    }
    const uint16_t iMasks[4] = {0x00F0, 0x4444, 0x0F00, 0x2222};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(BlockGame::pieceMask(PieceType::I, k), iMasks[k]);
        EXPECT_EQ(BlockGame::pieceMask(PieceType::O, k), 0x0066);
    }
}

TEST(PieceMasks, RotationIsTakenModuloFourAndUnknownTypesHaveNoCells) {
    for (int k : {4, 5, 7, -1, -3, 1001}) {
        const int wrapped = ((k % 4) + 4) % 4;
        EXPECT_EQ(BlockGame::pieceMask(PieceType::T, k), BlockGame::pieceMask(PieceType::T, wrapped)) << k;
    }
    EXPECT_EQ(BlockGame::pieceMask(PieceType(-1), 0), 0);
    EXPECT_EQ(BlockGame::pieceMask(PieceType(7), 0), 0);
}

TEST(Gravity, IntervalByLevel) {
    struct Case {
        int32_t lines;
        double seconds;
    };
    const Case cases[] = {{0, 0.8},         {9, 0.8},         {10, 0.656},       {19, 0.656},
                          {20, 0.53792},    {30, 0.4410944},  {40, 0.3616974},   {90, 0.1340956},
                          {140, 0.0497146}, {149, 0.0497146}, {150, 0.045},      {1000000, 0.045}};
    for (const Case& c : cases) EXPECT_NEAR(kv25::gravityInterval(c.lines), c.seconds, 5e-8) << c.lines;
}

TEST(Bag, SeedThirtySevenDealsTheKnownOrder) {
    BlockGame g;
    g.newGame(37);
    EXPECT_EQ(g.current, int32_t(PieceType::Z));
    EXPECT_EQ(g.next, int32_t(PieceType::T));
    std::string dealt;
    for (int i = 0; i < 21; ++i) {
        dealt += kNames[g.current];
        g.spawn();  // the empty board never blocks
    }
    EXPECT_EQ(dealt, "ZTLJOSI" "JSZLITO" "TSOJZLI");
}

TEST(Bag, SeedZeroPlaysLikeThirtySeven) {
    BlockGame a, b;
    a.newGame(0);
    b.newGame(37);
    EXPECT_TRUE(sameState(a, b));
    for (BlockGame* g : {&a, &b}) {
        g->paused = false;
        for (int i = 0; i < 30 && !g->gameOver; ++i) {
            g->shift(i % 3 - 1);
            g->rotate(1);
            g->advance(0.05);
            g->hardDrop();
        }
    }
    EXPECT_TRUE(sameState(a, b));
}

TEST(Bag, EverySevenDealsHoldEachTypeOnce) {
    for (uint32_t seed : {1u, 2u, 37u, 12345u, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        BlockGame g;
        g.newGame(seed);
        // newGame dealt next and spawn dealt one more: continue the runs from there.
        std::vector<int32_t> deals = {g.bag[0], g.bag[1]};
        EXPECT_EQ(g.current, g.bag[0]);
        EXPECT_EQ(g.next, g.bag[1]);
        for (int i = 0; i < 68; ++i) deals.push_back(int32_t(g.drawFromBag()));
        for (size_t run = 0; run + 7 <= deals.size(); run += 7) {
            std::array<int, 7> seen{};
            for (size_t k = run; k < run + 7; ++k) {
                ASSERT_GE(deals[k], 0);
                ASSERT_LT(deals[k], 7);
                ++seen[size_t(deals[k])];
            }
            EXPECT_EQ(seen, (std::array<int, 7>{1, 1, 1, 1, 1, 1, 1})) << "seed " << seed << " run " << run / 7;
        }
    }
}

TEST(Bag, SameSeedAndCallsPlayOutIdentically) {
    auto play = [](uint32_t seed) {
        BlockGame g;
        g.newGame(seed);
        g.paused = false;
        std::mt19937 choose(7);
        for (int i = 0; i < 3000 && !g.gameOver; ++i) playRandomStep(g, choose);
        return g;
    };
    EXPECT_TRUE(sameState(play(99), play(99)));
    EXPECT_FALSE(sameState(play(99), play(100)));
}

TEST(Lifecycle, NewGameStartsPausedAndClean) {
    BlockGame g;
    EXPECT_TRUE(g.paused);
    EXPECT_EQ(g.held, -1);
    EXPECT_EQ(g.bagIndex, 7);
    EXPECT_EQ(g.rngState, 0x9E3779B9u);
    g.newGame(5);
    g.paused = false;
    g.hold();
    for (int i = 0; i < 5; ++i) g.hardDrop();
    g.board[10][4] = 3;
    g.gameOver = true;
    g.newGame(5);
    BlockGame fresh;
    fresh.newGame(5);
    EXPECT_TRUE(sameState(g, fresh));
    EXPECT_TRUE(g.paused);
    EXPECT_FALSE(g.gameOver);
    EXPECT_EQ(g.held, -1);
    EXPECT_EQ(g.score, 0);
    EXPECT_EQ(g.lines, 0);
}

// Paused and over alike: no operation the player reaches changes anything.
TEST(Lifecycle, PausedOrOverIgnoresPlay) {
    for (const bool over : {false, true}) {
        BlockGame g;
        g.newGame(37);
        g.row = 5;  // room to fall, move and turn
        g.lockTimer = 0.2;
        if (over) {
            g.paused = false;
            g.gameOver = true;
        }
        const BlockGame before = g;
        g.advance(0.1);
        g.advance(5.0);
        EXPECT_FALSE(g.shift(-1));
        EXPECT_FALSE(g.shift(1));
        EXPECT_FALSE(g.rotate(1));
        EXPECT_FALSE(g.rotate(-1));
        EXPECT_FALSE(g.softDrop());
        g.hardDrop();
        g.hold();
        EXPECT_TRUE(sameState(g, before)) << (over ? "over" : "paused");
    }
}

TEST_F(GameTest, FitsChecksWallsFloorAndCellsButNotAboveTheWell) {
    place(PieceType::O, 3, 0);  // cells at mask rows 0..1, columns 1..2
    EXPECT_TRUE(g.fits(-1, 5, 0));   // mask column 0 is empty, so column -1 is fine
    EXPECT_FALSE(g.fits(-2, 5, 0));
    EXPECT_TRUE(g.fits(7, 5, 0));
    EXPECT_FALSE(g.fits(8, 5, 0));
    EXPECT_TRUE(g.fits(3, 20, 0));   // lowest cells on row 21
    EXPECT_FALSE(g.fits(3, 21, 0));
    EXPECT_TRUE(g.fits(3, -2, 0));   // every cell above the well
    EXPECT_TRUE(g.fits(3, -100, 0));
    g.board[10][5] = 1;
    EXPECT_FALSE(g.fits(4, 9, 0));
    EXPECT_TRUE(g.fits(5, 9, 0));
    g.board[0][8] = 1;
    EXPECT_FALSE(g.fits(6, -1, 0));  // the lower cells reach row 0
    EXPECT_TRUE(g.fits(5, -1, 0));
    EXPECT_TRUE(g.fits(6, -2, 0));   // above the well nothing is looked up
}

TEST_F(GameTest, LandingRowRestsOnFloorAndStacks) {
    place(PieceType::Z, 3, 0);  // mask rows 0..1
    EXPECT_EQ(g.landingRow(), 20);
    g.board[15][4] = 2;  // under the Z's lower cells (columns 4 and 5)
    EXPECT_EQ(g.landingRow(), 13);
    g.row = 13;
    EXPECT_EQ(g.landingRow(), 13);
}

TEST_F(GameTest, ShiftMovesUntilBlocked) {
    place(PieceType::T, 3, 5);  // 0x0072: columns 0..2
    int moves = 0;
    while (g.shift(-1)) ++moves;
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(g.column, 0);
    const BlockGame before = g;
    EXPECT_FALSE(g.shift(-1));
    EXPECT_TRUE(sameState(g, before));
    g.board[6][3] = 1;  // beside the T's lower row
    EXPECT_FALSE(g.shift(1));
    EXPECT_EQ(g.column, 0);
}

TEST_F(GameTest, MovesResetTheLockTimerFifteenTimesPerPiece) {
    place(PieceType::T, 3, 20);  // resting on the floor
    for (int i = 0; i < 15; ++i) {
        g.lockTimer = 0.3;
        ASSERT_TRUE(i % 2 == 0 ? g.shift(i % 4 == 0 ? 1 : -1) : g.rotate(1)) << i;
        EXPECT_EQ(g.lockTimer, 0.0) << i;
        EXPECT_EQ(g.lockResets, i + 1);
    }
    g.lockTimer = 0.3;
    const int32_t column = g.column;
    EXPECT_TRUE(g.shift(column > 0 ? -1 : 1));  // the 16th still moves
    EXPECT_NE(g.column, column);
    EXPECT_EQ(g.lockTimer, 0.3);
    EXPECT_EQ(g.lockResets, 15);
    EXPECT_TRUE(g.rotate(1));
    EXPECT_EQ(g.lockTimer, 0.3);

    // The timer runs on: with no resets left, resting for 0.2 s more locks it.
    const int32_t next = g.next;
    g.row = g.landingRow();
    g.advance(0.1);
    EXPECT_EQ(g.current, int32_t(PieceType::T));
    g.advance(0.1);
    EXPECT_EQ(g.current, next);
    EXPECT_EQ(g.lockResets, 0);
}

TEST_F(GameTest, HoldSwapKeepsSpentResets) {
    g.hold();  // empty slot: Z held, T current
    g.hardDrop();
    ASSERT_FALSE(g.holdUsed);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(g.shift(i % 2 ? 1 : -1));
    EXPECT_EQ(g.lockResets, 4);
    g.hold();  // swap Z back in
    EXPECT_EQ(g.current, int32_t(PieceType::Z));
    EXPECT_EQ(g.lockResets, 4);
    g.hardDrop();
    EXPECT_EQ(g.lockResets, 0);
}

TEST_F(GameTest, RotateOnOIsRefusedWithoutSideEffects) {
    place(PieceType::O, 3, 19);
    g.lockTimer = 0.25;
    g.lockResets = 3;
    const BlockGame before = g;
    EXPECT_FALSE(g.rotate(1));
    EXPECT_FALSE(g.rotate(-1));
    EXPECT_TRUE(sameState(g, before));
}

TEST_F(GameTest, RotateTurnsBothWaysInPlaceOnAnOpenBoard) {
    place(PieceType::T, 3, 5);
    struct Step {
        int32_t dir, rotation;
    };
    const Step steps[] = {{1, 1}, {1, 2}, {1, 3}, {1, 0}, {-1, 3}, {-1, 2}, {-1, 1}, {-1, 0}};
    for (const Step& s : steps) {
        ASSERT_TRUE(g.rotate(s.dir));
        EXPECT_EQ(g.rotation, s.rotation);
        EXPECT_EQ(g.column, 3);
        EXPECT_EQ(g.row, 5);
    }
}

TEST_F(GameTest, WallKicks) {
    struct Case {
        const char* what;
        PieceType type;
        int32_t column, row, rotation, dir;
        std::vector<std::array<int32_t, 2>> blocked;  // (row, column) cells to fill first
        bool turns;
        int32_t column2, row2;
    };
    const Case cases[] = {
        // Vertical I in column 0: (0,0), (-1,0), (+1,0) and (-2,0) leave the well; (+2,0) fits.
        {"I off the left wall", PieceType::I, -2, 5, 1, 1, {}, true, 0, 5},
        // Vertical I in column 9 turned back to horizontal: only (-2,0) keeps all four cells in the well.
        {"I off the right wall", PieceType::I, 8, 5, 3, -1, {}, true, 6, 5},
        {"left kick first", PieceType::T, 3, 5, 0, 1, {{7, 4}}, true, 2, 5},
        {"right kick before far left", PieceType::T, 3, 5, 0, 1, {{7, 4}, {7, 3}}, true, 4, 5},
        // Blocked in place and one column either way: (-2,0) comes before (+2,0), though both fit.
        {"far left before far right", PieceType::T, 3, 5, 0, 1, {{7, 3}, {7, 4}, {7, 5}}, true, 1, 5},
        // Nothing fits on the row or at (0,-1): (-1,-1) comes before (+1,-1), though both fit.
        {"up-left before up-right", PieceType::T, 3, 10, 0, 1,
         {{12, 2}, {12, 3}, {12, 4}, {12, 5}, {12, 6}, {9, 4}}, true, 2, 9},
        // Horizontal I turned upright: (+1,-1) comes before (0,-2), though both fit.
        {"up-right before two up", PieceType::I, 3, 10, 0, 1,
         {{12, 3}, {12, 4}, {12, 5}, {12, 7}, {13, 6}}, true, 4, 9},
        // Horizontal I on the floor turned upright: nothing sideways or one row up fits; two rows up does.
        {"I up from the floor", PieceType::I, 3, 20, 0, 1, {}, true, 3, 18},
        // An upright I against the left wall with column 1 filled beside it: every offset is blocked.
        {"no room", PieceType::I, -2, 10, 1, 1,
         {{8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}, false, -2, 10},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& cell : c.blocked) g.board[cell[0]][cell[1]] = 1;
        place(c.type, c.column, c.row, c.rotation);
        const BlockGame before = g;
        EXPECT_EQ(g.rotate(c.dir), c.turns) << c.what;
        EXPECT_EQ(g.column, c.column2) << c.what;
        EXPECT_EQ(g.row, c.row2) << c.what;
        if (c.turns) {
            EXPECT_EQ(g.rotation, (c.rotation + c.dir) & 3) << c.what;
        } else {
            EXPECT_TRUE(sameState(g, before)) << c.what;
        }
    }
}

TEST_F(GameTest, SoftDropScoresAndLeavesTheLockTimer) {
    place(PieceType::T, 3, 5);
    g.gravityTimer = 0.4;
    g.lockTimer = 0.125;
    g.lockResets = 2;
    EXPECT_TRUE(g.softDrop());
    EXPECT_EQ(g.row, 6);
    EXPECT_EQ(g.score, 1);
    EXPECT_EQ(g.gravityTimer, 0.0);
    EXPECT_EQ(g.lockTimer, 0.125);
    EXPECT_EQ(g.lockResets, 2);

    g.row = g.landingRow();
    g.gravityTimer = 0.4;
    const BlockGame resting = g;
    EXPECT_FALSE(g.softDrop());
    EXPECT_TRUE(sameState(g, resting));
}

TEST_F(GameTest, HardDropScoresTwoARowAndLocks) {
    // The Z of seed 37 spawns at row 0 and lands at row 20.
    ASSERT_EQ(g.current, int32_t(PieceType::Z));
    const int32_t next = g.next;
    g.hardDrop();
    EXPECT_EQ(g.score, 40);
    EXPECT_EQ(g.board[20][3], 5);
    EXPECT_EQ(g.board[20][4], 5);
    EXPECT_EQ(g.board[21][4], 5);
    EXPECT_EQ(g.board[21][5], 5);
    EXPECT_EQ(filledCells(), 4);
    EXPECT_EQ(g.current, next);
    EXPECT_EQ(g.row, 0);

    place(PieceType::O, 0, 20);  // already resting
    g.hardDrop();
    EXPECT_EQ(g.score, 40);
    EXPECT_EQ(filledCells(), 8);
    EXPECT_EQ(g.board[21][1], 2);
}

TEST_F(GameTest, AdvanceClampsItsStep) {
    struct Case {
        double dt, counted;
    };
    const Case cases[] = {{1.0, 0.1},  {0.1, 0.1},   {0.05, 0.05}, {0.0, 0.0},
                          {-1.0, 0.0}, {1e300, 0.1}, {-std::numeric_limits<double>::infinity(), 0.0},
                          {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const Case& c : cases) {
        SetUp();
        g.gravityTimer = 0.5;
        g.advance(c.dt);
        EXPECT_EQ(g.gravityTimer, 0.5 + c.counted) << c.dt;
        EXPECT_EQ(g.row, 0) << c.dt;
    }
    // The lock delay counts the limited step too.
    for (const Case& c : cases) {
        SetUp();
        place(PieceType::T, 3, 20);
        g.advance(c.dt);
        EXPECT_EQ(g.lockTimer, c.counted) << c.dt;
        EXPECT_EQ(g.current, int32_t(PieceType::T)) << c.dt;
    }
}

TEST_F(GameTest, GravityFallsOneRowPerInterval) {
    for (int32_t lines : {0, 10, 20, 90, 150, 400}) {
        SetUp();
        g.lines = lines;
        const double interval = kv25::gravityInterval(lines);
        double left = interval - 1e-9;
        while (left > 0) {
            const double step = std::min(left, 0.1);
            g.advance(step);
            left -= step;
        }
        EXPECT_EQ(g.row, 0) << lines;
        g.advance(2e-9);
        EXPECT_EQ(g.row, 1) << lines;
        EXPECT_NEAR(g.gravityTimer, 1e-9, 1e-12) << lines;
    }
}

TEST_F(GameTest, FastGravityFallsSeveralRowsInOneStep) {
    g.lines = 150;  // 0.045 s a row
    g.advance(0.1);
    EXPECT_EQ(g.row, 2);
    EXPECT_NEAR(g.gravityTimer, 0.01, 1e-12);
}

TEST_F(GameTest, RestingPieceLocksAfterHalfASecond) {
    place(PieceType::T, 3, 20);
    const int32_t next = g.next;
    g.advance(0.1);
    g.advance(0.1);
    g.advance(0.1);
    g.advance(0.1);
    EXPECT_EQ(g.current, int32_t(PieceType::T));
    EXPECT_NEAR(g.lockTimer, 0.4, 1e-12);
    g.advance(0.1);
    EXPECT_EQ(g.current, next);
    EXPECT_EQ(g.board[21][4], 3);
    EXPECT_EQ(g.lockTimer, 0.0);
}

TEST_F(GameTest, LockTimerStartsOverWhenThePieceCanFallAgain) {
    place(PieceType::T, 3, 18);  // cells on rows 18 and 19
    g.board[20][5] = 1;  // a ledge under the T's right end
    g.advance(0.1);
    g.advance(0.1);
    g.advance(0.1);
    EXPECT_NEAR(g.lockTimer, 0.3, 1e-12);
    g.lockResets = 15;  // so the move itself does not reset the timer
    ASSERT_TRUE(g.shift(-1));  // off the ledge
    g.advance(0.0);
    EXPECT_EQ(g.lockTimer, 0.0);
    EXPECT_EQ(g.current, int32_t(PieceType::T));
}

TEST_F(GameTest, GravityOnARestingPieceSpendsTheInterval) {
    place(PieceType::T, 3, 20);
    g.gravityTimer = 0.75;
    g.advance(0.1);  // 0.85 >= 0.8: the interval is taken off although the piece cannot fall
    EXPECT_EQ(g.row, 20);
    EXPECT_NEAR(g.gravityTimer, 0.05, 1e-12);
}

TEST_F(GameTest, ClearScoresByRowsAndLevelBeforeTheClear) {
    struct Case {
        int32_t linesBefore, rows, points;
    };
    const Case cases[] = {{0, 0, 0},       {0, 1, 100},     {0, 2, 300},   {0, 3, 500},
                          {0, 4, 800},     {9, 4, 800},     {10, 4, 1600}, {19, 1, 200},
                          {9, 2, 300},     {25, 3, 1500},   {149, 4, 12000}};
    for (const Case& c : cases) {
        SetUp();
        g.lines = c.linesBefore;
        for (int32_t r = 0; r < c.rows; ++r) fillRow(21 - r, {0});
        place(PieceType::I, -2, 18, 1);  // upright in column 0, rows 18..21
        g.lockPiece();
        EXPECT_EQ(g.score, c.points) << c.linesBefore << " + " << c.rows;
        EXPECT_EQ(g.lines, c.linesBefore + c.rows);
        EXPECT_EQ(filledCells(), 4 - c.rows) << c.rows;  // what is left of the I
        for (int32_t r = 22 - (4 - c.rows); r < 22; ++r) EXPECT_EQ(g.board[r][0], 1) << r;
    }
}

TEST_F(GameTest, ClearWithARowBetweenShiftsTheRowsAbove) {
    fillRow(21, {0}, 2);
    fillRow(20, {0, 5, 6}, 3);
    fillRow(19, {0}, 4);
    g.board[18][7] = 6;
    place(PieceType::I, -2, 18, 1);
    g.lockPiece();
    EXPECT_EQ(g.lines, 2);
    EXPECT_EQ(g.score, 300);
    // The old row 20 with the I's cell, then the old row 18.
    const int32_t row21[10] = {1, 3, 3, 3, 3, 0, 0, 3, 3, 3};
    const int32_t row20[10] = {1, 0, 0, 0, 0, 0, 0, 6, 0, 0};
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(g.board[21][c], row21[c]) << c;
        EXPECT_EQ(g.board[20][c], row20[c]) << c;
    }
    EXPECT_EQ(filledCells(), 8 + 2);
    for (int c = 0; c < 10; ++c) EXPECT_EQ(g.board[0][c] + g.board[1][c], 0);
}

TEST_F(GameTest, FullHiddenRowIsCleared) {
    fillRow(1, {3, 4, 5, 6});
    g.board[21][0] = 5;
    place(PieceType::I, 3, 0);  // mask row 1: board row 1, columns 3..6
    g.lockPiece();
    EXPECT_EQ(g.lines, 1);
    EXPECT_EQ(g.score, 100);
    EXPECT_EQ(filledCells(), 1);
    EXPECT_EQ(g.board[21][0], 5);
    EXPECT_FALSE(g.gameOver);
}

TEST_F(GameTest, HoldOncePerPieceAndSwapBack) {
    // Seed 37: Z current, T next, then L.
    g.hold();
    EXPECT_EQ(g.held, int32_t(PieceType::Z));
    EXPECT_EQ(g.current, int32_t(PieceType::T));
    EXPECT_EQ(g.next, int32_t(PieceType::L));
    EXPECT_TRUE(g.holdUsed);
    const BlockGame once = g;
    g.hold();
    EXPECT_TRUE(sameState(g, once));

    g.hardDrop();  // T locks, L comes in
    EXPECT_FALSE(g.holdUsed);
    ASSERT_TRUE(g.shift(1));
    ASSERT_TRUE(g.rotate(1));
    g.softDrop();
    g.gravityTimer = 0.3;
    g.lockTimer = 0.2;
    const int32_t next = g.next;
    g.hold();
    EXPECT_EQ(g.current, int32_t(PieceType::Z));
    EXPECT_EQ(g.held, int32_t(PieceType::L));
    EXPECT_EQ(g.next, next);  // a swap deals nothing
    EXPECT_EQ(g.column, 3);
    EXPECT_EQ(g.row, 0);
    EXPECT_EQ(g.rotation, 0);
    EXPECT_EQ(g.gravityTimer, 0.0);
    EXPECT_EQ(g.lockTimer, 0.0);
    EXPECT_TRUE(g.holdUsed);
    EXPECT_FALSE(g.gameOver);
}

TEST_F(GameTest, BlockedHoldSwapEndsTheGame) {
    g.hold();
    g.hardDrop();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.softDrop());  // the L out of the way
    g.board[1][4] = 1;  // where the held Z would come back (mask row 1, column 1)
    g.hold();
    EXPECT_TRUE(g.gameOver);
    EXPECT_EQ(g.current, int32_t(PieceType::Z));
    EXPECT_TRUE(g.holdUsed);
}

TEST_F(GameTest, LockingAboveTheWellEndsTheGameUntouched) {
    // Row 3 blocked under columns 3..7, so a horizontal I at the top can only turn upright by the upward kick.
    for (int c = 3; c <= 7; ++c) g.board[3][c] = 2;
    place(PieceType::I, 3, 0);
    ASSERT_TRUE(g.rotate(1));
    ASSERT_EQ(g.row, -1);
    const BlockGame before = g;
    g.hardDrop();
    EXPECT_TRUE(g.gameOver);
    BlockGame expected = before;
    expected.gameOver = true;
    EXPECT_TRUE(sameState(g, expected));  // no cell written, nothing scored, nothing dealt
}

TEST_F(GameTest, BlockedSpawnEndsTheGameWithThePieceCurrent) {
    g.next = int32_t(PieceType::I);
    g.board[1][6] = 3;  // the I's rotation-0 cells: row 1, columns 3..6
    g.spawn();
    EXPECT_TRUE(g.gameOver);
    EXPECT_EQ(g.current, int32_t(PieceType::I));
    EXPECT_EQ(g.column, 3);
    EXPECT_EQ(g.row, 0);
    // Cells of the spawn box that the piece does not need leave it free.
    SetUp();
    g.next = int32_t(PieceType::I);
    g.board[0][3] = g.board[2][6] = g.board[3][4] = 3;
    g.spawn();
    EXPECT_FALSE(g.gameOver);
}

TEST_F(GameTest, OnlyNewGameLeavesTheEnd) {
    for (int i = 0; i < 40 && !g.gameOver; ++i) g.hardDrop();  // stacks in the middle until a spawn is blocked
    ASSERT_TRUE(g.gameOver);
    EXPECT_GT(g.score, 0);
    g.paused = true;  // the pause key still flips the flag
    g.paused = false;
    const BlockGame over = g;
    g.advance(0.1);
    g.shift(1);
    g.rotate(1);
    g.softDrop();
    g.hardDrop();
    g.hold();
    EXPECT_TRUE(sameState(g, over));
    g.newGame(37);
    EXPECT_FALSE(g.gameOver);
    EXPECT_TRUE(g.paused);
}

// Long random play: the falling piece always fits while the game runs, and every field stays in range.
TEST(Invariants, HoldUnderRandomPlay) {
    std::mt19937 choose(2024);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        BlockGame g;
        g.newGame(seed);
        g.paused = false;
        int games = 0;
        for (int step = 0; step < 4000; ++step) {
            playRandomStep(g, choose);
            if (g.gameOver) {
                ++games;
                g.newGame(seed + 1000u * uint32_t(games));
                g.paused = false;
                continue;
            }
            ASSERT_TRUE(g.fits(g.column, g.row, g.rotation)) << "seed " << seed << " step " << step;
            ASSERT_GE(g.current, 0);
            ASSERT_LT(g.current, 7);
            ASSERT_GE(g.next, 0);
            ASSERT_LT(g.next, 7);
            ASSERT_GE(g.held, -1);
            ASSERT_LT(g.held, 7);
            ASSERT_GE(g.rotation, 0);
            ASSERT_LT(g.rotation, 4);
            ASSERT_GE(g.lockResets, 0);
            ASSERT_LE(g.lockResets, 15);
            ASSERT_LT(g.lockTimer, 0.5);
            ASSERT_LT(g.gravityTimer, kv25::gravityInterval(g.lines) + 0.1);
            for (const auto& r : g.board)
                for (int32_t cell : r) ASSERT_TRUE(cell >= 0 && cell <= 7);
            for (int32_t r = 0; r < 22; ++r) {
                bool full = true;
                for (int32_t cell : g.board[r]) full = full && cell != 0;
                ASSERT_FALSE(full) << "row " << r << " left full";
            }
        }
    }
}

}  // namespace
