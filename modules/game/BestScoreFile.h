// The game's best score, kept per user in "tetris-score.txt": its reader, its writer and the rule for when a game saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kv25 {

struct BlockGame;

inline constexpr char kBestScoreFileName[] = "tetris-score.txt";
inline constexpr int32_t kMaxBestScore = 2000000000;

// The file in the per-user folder ("Brackwater/Korvel2+" in the application-data folder).
std::filesystem::path bestScorePath(const std::filesystem::path& userFolder);

// A formatted read of one decimal integer from the start of text (leading white space skipped, optional sign,
// anything after the digits ignored), limited to 0..2000000000; a number beyond that range in either direction
// gives the nearer limit. current when the text does not start with a number.
int32_t parseBestScore(std::string_view text, int32_t current) noexcept;

// The stored score read as above; current when the file is missing, unreadable, empty or holds no number.
// Reads only as far as the number goes, so a huge file costs no memory.
int32_t readBestScore(const std::filesystem::path& userFolder, int32_t current);

// The file's content: decimal digits only, no sign for non-negative values, no line end.
std::vector<uint8_t> bestScoreBytes(int32_t score);

// What the panel's high-score write does: bestScore takes the score first, so it shows the new best even when the
// write then fails. Under the preset library's mutex the stored score is read again: bestScore becomes the larger
// of the two, and the file is replaced whole only when the score beats it. Throws the lock's or the atomic
// writer's runtime error; creates no folder.
void writeBestScore(int32_t& bestScore, int32_t score, const std::filesystem::path& userFolder);

// The end-of-game step of a game tick: the first call that finds the game over marks it handled and says whether
// its score beats bestScore and must be saved. Every new game start clears gameOverHandled.
bool takeGameEnd(const BlockGame& game, bool& gameOverHandled, int32_t bestScore) noexcept;

}  // namespace kv25
