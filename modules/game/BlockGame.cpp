// The falling-blocks game's rules: collision, moves with wall kicks, gravity, lock delay, line clears and the bag.
#include "game/BlockGame.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv25 {

namespace {

constexpr uint16_t kMasks[kPieceTypeCount][4] = {
    {0x00F0, 0x4444, 0x0F00, 0x2222},  // I
    {0x0066, 0x0066, 0x0066, 0x0066},  // O
    {0x0072, 0x0262, 0x0270, 0x0232},  // T
    {0x0036, 0x0462, 0x0360, 0x0231},  // S
    {0x0063, 0x0264, 0x0630, 0x0132},  // Z
    {0x0071, 0x0226, 0x0470, 0x0322},  // J
    {0x0074, 0x0622, 0x0170, 0x0223},  // L
};

// One list for every piece and both directions, as (column, row) with negative rows upwards.
constexpr int32_t kKicks[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {-2, 0}, {2, 0}, {0, -1}, {-1, -1}, {1, -1}, {0, -2}};

// Points for 0..4 rows cleared at once, before the level multiplier.
constexpr int32_t kClearPoints[5] = {0, 100, 300, 500, 800};

// Just below one half, so that v in [0, 2) times it times (i + 1) stays below i + 1.
const float kBelowHalf = std::bit_cast<float>(0x3EFFFFFDu);

}  // namespace

double gravityInterval(int32_t lines) noexcept {
    return std::max(0.8 * std::pow(0.82, double(lines / 10)), 0.045);
}

uint16_t BlockGame::pieceMask(PieceType type, int32_t rotation) noexcept {
    const auto t = uint32_t(type);
    if (t >= uint32_t(kPieceTypeCount)) return 0;
    return kMasks[t][rotation & 3];
}

bool BlockGame::fits(int32_t c0, int32_t r0, int32_t k) const noexcept {
    const uint16_t mask = pieceMask(PieceType(current), k);
    for (int32_t bit = 0; bit < 16; ++bit) {
        if (!(mask & (1u << bit))) continue;
        const int32_t c = c0 + (bit & 3);
        const int32_t r = r0 + (bit >> 2);
        if (c < 0 || c >= kBoardColumns || r >= kBoardRows) return false;
        if (r >= 0 && board[r][c] != 0) return false;  // cells above the well are open
    }
    return true;
}

int32_t BlockGame::landingRow() const noexcept {
    int32_t r = row;
    while (fits(column, r + 1, rotation)) ++r;
    return r;
}

bool BlockGame::shift(int32_t dx) noexcept {
    if (gameOver || paused || !fits(column + dx, row, rotation)) return false;
    column += dx;
    if (lockResets < kMaxLockResets) {
        lockTimer = 0.0;
        ++lockResets;
    }
    return true;
}

bool BlockGame::rotate(int32_t dir) noexcept {
    if (gameOver || paused || current == int32_t(PieceType::O)) return false;
    const int32_t target = (rotation + dir) & 3;
    for (const auto& kick : kKicks) {
        if (!fits(column + kick[0], row + kick[1], target)) continue;
        column += kick[0];
        row += kick[1];
        rotation = target;
        if (lockResets < kMaxLockResets) {
            lockTimer = 0.0;
            ++lockResets;
        }
        return true;
    }
    return false;
}

bool BlockGame::softDrop() noexcept {
    if (gameOver || paused || !fits(column, row + 1, rotation)) return false;
    score += 1;
    row += 1;
    gravityTimer = 0.0;
    return true;
}

void BlockGame::hardDrop() noexcept {
    if (gameOver || paused) return;
    const int32_t target = landingRow();
    score += 2 * (target - row);
    row = target;
    lockPiece();
}

void BlockGame::hold() noexcept {
    if (gameOver || paused || holdUsed) return;
    const int32_t previous = held;
    held = current;
    if (previous < 0) {
        spawn();
    } else {
        // A swap is no spawn: the resets already spent stay spent.
        current = previous;
        rotation = 0;
        gravityTimer = 0.0;
        lockTimer = 0.0;
        column = kSpawnColumn;
        row = 0;
        if (!fits(kSpawnColumn, 0, 0)) gameOver = true;
    }
    holdUsed = true;
}

void BlockGame::lockPiece() noexcept {
    const uint16_t mask = pieceMask(PieceType(current), rotation);
    for (int32_t bit = 0; bit < 16; ++bit) {
        if (!(mask & (1u << bit))) continue;
        const int32_t c = column + (bit & 3);
        const int32_t r = row + (bit >> 2);
        if (r < 0 || r >= kBoardRows || c < 0 || c >= kBoardColumns) {
            // Only an upward kick can leave a cell above the well; locking there ends the game.
            gameOver = true;
            return;
        }
        board[r][c] = current + 1;
    }

    int32_t cleared = 0;
    for (int32_t n = kBoardRows - 1; n >= 0;) {
        const bool full = std::all_of(board[n], board[n] + kBoardColumns, [](int32_t cell) { return cell != 0; });
        if (!full) {
            --n;
            continue;
        }
        for (int32_t r = n; r >= 1; --r) std::copy(board[r - 1], board[r - 1] + kBoardColumns, board[r]);
        std::fill(board[0], board[0] + kBoardColumns, 0);
        ++cleared;  // row n now holds the row above it and is examined again
    }

    // A lock clears at most four rows in play; a board set up with more full rows scores as four.
    score += (lines / 10 + 1) * kClearPoints[std::min(cleared, 4)];
    lines += cleared;
    spawn();
}

void BlockGame::spawn() noexcept {
    current = next;
    next = int32_t(drawFromBag());
    column = kSpawnColumn;
    row = 0;
    rotation = 0;
    gravityTimer = 0.0;
    lockTimer = 0.0;
    lockResets = 0;
    holdUsed = false;
    if (!fits(kSpawnColumn, 0, 0)) gameOver = true;  // the blocked piece stays current
}

PieceType BlockGame::drawFromBag() noexcept {
    if (bagIndex >= kPieceTypeCount) {
        for (int32_t i = 0; i < kPieceTypeCount; ++i) bag[i] = i;
        uint32_t s = rngState;
        for (int32_t i = kPieceTypeCount - 1; i >= 1; --i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            rngState = s;
            // v = top 24 bits / 2^23 in [0, 2), exact in single precision; both products round in single precision.
            const float v = float(s >> 8) / 8388608.0f;
            const float scaled = (v * kBelowHalf) * float(i + 1);
            const int32_t j = std::clamp(int32_t(scaled), 0, i);
            std::swap(bag[i], bag[j]);
        }
        bagIndex = 0;
    }
    return PieceType(bag[bagIndex++]);
}

void BlockGame::newGame(uint32_t seed) noexcept {
    rngState = seed != 0 ? seed : 37u;  // xorshift32 stays at 0 forever
    for (auto& r : board) std::fill(r, r + kBoardColumns, 0);
    bagIndex = kPieceTypeCount;
    next = int32_t(drawFromBag());
    held = -1;
    score = 0;
    lines = 0;
    gameOver = false;
    paused = true;
    spawn();
}

void BlockGame::advance(double dt) noexcept {
    if (paused || gameOver) return;
    // Written so that a NaN counts as no time, like a negative step.
    const double d = dt > 0.0 ? std::min(dt, kMaxStepSeconds) : 0.0;
    gravityTimer += d;

    const double interval = gravityInterval(lines);
    while (gravityTimer >= interval) {
        gravityTimer -= interval;
        if (!fits(column, row + 1, rotation)) break;  // the interval taken off stays taken off
        ++row;
    }

    if (fits(column, row + 1, rotation)) {
        lockTimer = 0.0;
    } else {
        lockTimer += d;
        if (lockTimer >= kLockDelaySeconds) lockPiece();
    }
}

}  // namespace kv25
