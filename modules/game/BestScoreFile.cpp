// The best-score file: a decimal number read leniently and written whole through the atomic writer.
#include "game/BestScoreFile.h"

#include <algorithm>
#include <string>

#include <kvwin/DurableFile.h>

#include "game/BlockGame.h"
#include "presets/AtomicFile.h"
#include "presets/PresetLibrary.h"

namespace kv25 {

namespace {

bool isSpace(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }  // the "C" locale's white space

// Reads characters through next() (-1 at the end) as one formatted integer read.
template <typename Next>
int32_t scanBestScore(Next next, int32_t current) {
    int c = next();
    while (isSpace(c)) c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = next();
    }
    if (c < '0' || c > '9') return current;
    // Accumulate up to just past the limit, then keep consuming digits without growing.
    int64_t magnitude = 0;
    for (; c >= '0' && c <= '9'; c = next())
        if (magnitude <= kMaxBestScore) magnitude = magnitude * 10 + (c - '0');
    if (negative) return 0;
    return magnitude > kMaxBestScore ? kMaxBestScore : int32_t(magnitude);
}

}  // namespace

std::filesystem::path bestScorePath(const std::filesystem::path& userFolder) { return userFolder / kBestScoreFileName; }

int32_t parseBestScore(std::string_view text, int32_t current) noexcept {
    size_t at = 0;
    return scanBestScore([&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1; },
                         current);
}

int32_t readBestScore(const std::filesystem::path& userFolder, int32_t current) {
    // Opened without blocking, and only a regular file is read: a FIFO, a device or a folder in the file's
    // place yields no number, as a damaged file does.
    kvwin::RegularFileReader file(bestScorePath(userFolder));
    return scanBestScore([&]() -> int { return file.next(); }, current);
}

std::vector<uint8_t> bestScoreBytes(int32_t score) {
    const std::string text = std::to_string(score);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void writeBestScore(int32_t& bestScore, int32_t score, const std::filesystem::path& userFolder) {
    bestScore = score;
    // Every panel of the user shares the file, and each read it once: what is stored now is read under the
    // library mutex, and a lower score never replaces it.
    withPresetLibraryLock([&] {
        const int32_t stored = readBestScore(userFolder, 0);
        bestScore = std::max(score, stored);
        if (score > stored) writeFileAtomically(bestScorePath(userFolder), bestScoreBytes(bestScore));
    });
}

bool takeGameEnd(const BlockGame& game, bool& gameOverHandled, int32_t bestScore) noexcept {
    if (!game.gameOver || gameOverHandled) return false;
    gameOverHandled = true;
    return game.score > bestScore;
}

}  // namespace kv25
