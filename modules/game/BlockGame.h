// The falling-blocks game's whole state and rules: a plain value the panel keeps and drives from its timer and input.
#pragma once

#include <cstdint>

namespace kv25 {

enum class PieceType : int32_t { I = 0, O = 1, T = 2, S = 3, Z = 4, J = 5, L = 6 };

inline constexpr int32_t kBoardRows = 22;     // rows 0 and 1 lie above the visible field
inline constexpr int32_t kBoardColumns = 10;
inline constexpr int32_t kHiddenRows = 2;
inline constexpr int32_t kPieceTypeCount = 7;
inline constexpr int32_t kSpawnColumn = 3;
inline constexpr int32_t kMaxLockResets = 15;
inline constexpr double kLockDelaySeconds = 0.5;
inline constexpr double kMaxStepSeconds = 0.1;  // longer ticks (a stalled window) count as this much

// Seconds per gravity row at a line count: 0.8 s shortened by 18 % every ten lines, never below 0.045 s.
double gravityInterval(int32_t lines) noexcept;

// Every operation is bounded, allocates nothing and never fails: one that cannot act does nothing and, where it
// has a result, returns false. Only the GUI thread touches a game.
struct BlockGame {
    uint32_t rngState = 0x9E3779B9u;  // xorshift32 state that shuffles the bag
    int32_t bag[kPieceTypeCount] = {};
    int32_t bagIndex = kPieceTypeCount;  // 7: the bag is used up
    double gravityTimer = 0.0;           // seconds towards the next gravity row
    double lockTimer = 0.0;              // seconds the current piece has rested
    int32_t lockResets = 0;              // lock-timer resets spent by the current piece
    int32_t board[kBoardRows][kBoardColumns] = {};  // 0 empty, else PieceType + 1
    int32_t current = 0;
    int32_t next = 0;
    int32_t held = -1;  // -1: the hold slot is empty
    int32_t column = kSpawnColumn;  // left edge of the current piece's 4 x 4 mask
    int32_t row = 0;                // top edge of that mask; negative above the well
    int32_t rotation = 0;           // quarter turns clockwise, 0..3
    int32_t score = 0;
    int32_t lines = 0;
    bool gameOver = false;
    bool paused = true;
    bool holdUsed = false;

    // Starts a new game, left paused; seed 0 plays as 37.
    void newGame(uint32_t seed) noexcept;
    // Gravity and lock delay for dt seconds of play (limited to 0..0.1 s).
    void advance(double dt) noexcept;
    // One column left (-1) or right (+1).
    bool shift(int32_t dx) noexcept;
    // A quarter turn clockwise (+1) or counter-clockwise (-1), with wall kicks.
    bool rotate(int32_t dir) noexcept;
    // One row down for 1 point.
    bool softDrop() noexcept;
    // Down to the landing row for 2 points a row, then locks.
    void hardDrop() noexcept;
    // Puts the piece into the hold slot, once per piece.
    void hold() noexcept;

    // Whether the current piece type fits at (c, r) in rotation k.
    bool fits(int32_t c, int32_t r, int32_t k) const noexcept;
    // The row where the current piece would come to rest.
    int32_t landingRow() const noexcept;
    // Writes the piece into the board, clears full rows, scores and deals the next piece.
    void lockPiece() noexcept;
    // Brings next in as the current piece at the top.
    void spawn() noexcept;
    // Deals one piece; every run of seven deals holds each type once.
    PieceType drawFromBag() noexcept;

    // Bit 4r + c is mask row r, mask column c of the piece's 4 x 4 box; rotation is taken modulo 4.
    // 0 for a value that names no piece type.
    static uint16_t pieceMask(PieceType type, int32_t rotation) noexcept;
};

}  // namespace kv25
