// The best-score file: lenient reading of stored and hostile contents, exact writing, failed writes, and when a game saves.
#include <gtest/gtest.h>

#include <kvwin/KnownFolders.h>

#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ScratchFolder.h"
#include "game/BestScoreFile.h"
#include "game/BlockGame.h"

namespace {

// The two texts tell apart how a write failed. The first is expected when nothing can be written
// into the folder, the second when the existing file refuses to be replaced. Both are compared
// word for word, so a change of wording has to be made here too.
constexpr const char* kPermissions = "The preset could not be saved. Check folder permissions.";
constexpr const char* kKept = "The preset could not be saved. The previous version was kept.";

std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The runtime error's text a call fails with, or "" when it succeeds.
template <typename F>
std::string failureOf(F&& f) {
    // Only runtime errors are turned into text; any other exception passes through and fails the
    // test. std::filesystem errors are runtime errors too, so one that escaped untranslated would
    // show up here as a wrong message.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class BestScoreFile : public ::testing::Test {
protected:
    // Members are constructed in the order of declaration, so the scratch folder exists before
    // userFolder is worked out. SetUp then insists that the result lies inside it.
    kv25test::ScratchFolder scratch;
    // The panel's per-user folder, here inside the scratch folder.
    std::filesystem::path userFolder = kvwin::userAppDataFolder() / "Brackwater" / "Korvel2+";
    std::filesystem::path file = userFolder / "tetris-score.txt";

    void SetUp() override {
        // rfind with position 0 matches only at the start, which makes this a prefix test. It has
        // to come before the folder is created: a fatal failure in SetUp ends it there and skips
        // the test body, so nothing is written elsewhere.
        ASSERT_EQ(userFolder.string().rfind(scratch.root().string(), 0), 0u) << "must not reach the real folder";
        std::filesystem::create_directories(userFolder);
    }

    void store(std::string_view content) { kv25test::writeBytes(file, bytesOf(content)); }
    struct ContentCase {
        const char* what;
        // A std::string and not a C string, because some contents contain NUL bytes.
        std::string content;
        int32_t expected;  // read with 0 as the current best
    };
    // The current best is 0 here, so content without a number and a stored zero look the same.
    // Tests that must tell them apart pass 77 or 300 instead.
    void expectReads(const std::vector<ContentCase>& cases) {
        for (const ContentCase& c : cases) {
            store(c.content);
            EXPECT_EQ(kv25::readBestScore(userFolder, 0), c.expected) << c.what;
        }
    }

    std::string stored() const {
        const std::vector<uint8_t> b = kv25test::readBytes(file);
        return std::string(b.begin(), b.end());
    }
};

// The rules in order: skip white space, accept at most one sign, read digits up to the first other
// character, and limit the result to 0 to 2000000000. Without any digit the current best is
// returned. No valid case yields 77, so that result can only mean "nothing read".
TEST(BestScoreText, FormattedReadOfOneInteger) {
    struct Case {
        const char* what;
        std::string text;
        int32_t expected;  // with 77 as the current best
    };
    // Some literals are split because an escape would otherwise swallow the digits after it:
    // "\xBF42" would be read as one long hex escape, and "\042" is the octal form of a quotation
    // mark. Strings with a NUL inside are given a length, as the constructor would otherwise stop
    // at that NUL.
    const Case cases[] = {
        {"plain", "12345", 12345},
        {"zero", "0", 0},
        {"spaces, digits, line end", "  42\n", 42},
        {"every white space", " \t\n\v\f\r42", 42},
        {"plus sign", "+42", 42},
        {"leading zeros", "00012", 12},
        {"trailing text ignored", "42abc 17", 42},
        {"stops at the first gap", "4 2", 4},
        {"hex prefix reads the 0", "0x1F", 0},
        {"decimal point", "12.9", 12},
        {"negative", "-5", 0},
        {"negative zero", "-0", 0},
        {"at the limit", "2000000000", 2000000000},
        {"above the limit", "2000000001", 2000000000},
        {"int32 max", "2147483647", 2000000000},
        {"beyond 32 bits", "99999999999999999999999999", 2000000000},
        {"beyond 32 bits, negative", "-99999999999999999999999999", 0},
        {"int32 min", "-2147483648", 0},
        {"digits then NUL", std::string("42\0" "9", 4), 42},
        // Not a number at the start: the current best stays.
        {"empty", "", 77},
        {"only white space", " \n\t ", 77},
        {"letters", "abc", 77},
        {"sign alone", "-", 77},
        {"sign then space", "- 5", 77},
        {"two signs", "+-5", 77},
        {"byte-order mark", "\xEF\xBB\xBF" "42", 77},
        {"NUL first", std::string("\0" "42", 3), 77},
        {"full-width digits", "\xEF\xBC\x91\xEF\xBC\x92", 77},
        {"high bytes", "\xFF\xFE" "1", 77},
    };
    for (const Case& c : cases) EXPECT_EQ(kv25::parseBestScore(c.text, 77), c.expected) << c.what;
    EXPECT_EQ(kv25::parseBestScore("abc", 0), 0);
}

// The written form has no sign, padding, separator or line end. The last check spells out the
// bytes, so it does not depend on the helper that the other cases share.
TEST(BestScoreText, DigitsOnly) {
    struct Case {
        int32_t score;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {7, "7"}, {12345, "12345"}, {2000000000, "2000000000"}};
    for (const Case& c : cases) EXPECT_EQ(kv25::bestScoreBytes(c.score), bytesOf(c.text)) << c.score;
    EXPECT_EQ(kv25::bestScoreBytes(12345), (std::vector<uint8_t>{0x31, 0x32, 0x33, 0x34, 0x35}));
}

TEST_F(BestScoreFile, MissingEmptyOrUnreadableKeepsTheCurrentBest) {
    EXPECT_EQ(kv25::bestScorePath(userFolder), file);
    EXPECT_EQ(kv25::readBestScore(userFolder, 0), 0);
    // Asking again with 300 shows that the caller's own value comes back, and not a fixed zero.
    EXPECT_EQ(kv25::readBestScore(userFolder, 300), 300);
    EXPECT_EQ(kv25::readBestScore(scratch / "no such folder", 300), 300);
    store("");
    EXPECT_EQ(kv25::readBestScore(userFolder, 300), 300);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // a folder in the file's place
    EXPECT_EQ(kv25::readBestScore(userFolder, 300), 300);
    // The directory is empty, so remove can delete it and clear the path for the next case.
    std::filesystem::remove(file);
    // Root can read a file whatever its mode, so this case would prove nothing under that account.
    if (::geteuid() != 0) {
        store("5000");
        ::chmod(file.c_str(), 0);
        EXPECT_EQ(kv25::readBestScore(userFolder, 300), 300);
    }
}

TEST_F(BestScoreFile, OnlyARegularFileIsReadAndNothingBlocks) {
    // A FIFO in the file's place: opening it for reading would wait for a writer forever.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // The read runs on a thread of its own, so a reader that blocks becomes a reported failure
    // after five seconds and does not hang the whole run.
    auto read = std::async(std::launch::async, [&] { return kv25::readBestScore(userFolder, 300); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocks";
        // Opening the write end completes the reader's pending open, and closing it gives the
        // reader end of file. Without this, the get below would wait forever.
        const int unblock = ::open(file.c_str(), O_WRONLY);  // lets the blocked reader go
        ::close(unblock);
    }
    EXPECT_EQ(read.get(), 300);
    std::filesystem::remove(file);
    std::filesystem::create_symlink("/dev/zero", file);  // a device: read as no number
    EXPECT_EQ(kv25::readBestScore(userFolder, 300), 300);
    // This removes the link itself, not the device it points to.
    std::filesystem::remove(file);

    // A folder path with a NUL byte names no file; writing to it fails as an unwritable folder would.
    using namespace std::string_literals;
    store("5000");
    // The s suffix keeps the NUL in the string. Passed on as a C string, the path would end at
    // "x", so the last check of this test makes sure that no entry of that shortened name was
    // created.
    const std::filesystem::path cut = userFolder / "x\0"s;
    EXPECT_EQ(kv25::readBestScore(cut, 300), 300);
    int32_t best = 0;
    EXPECT_EQ(failureOf([&] { kv25::writeBestScore(best, 10, cut); }), kPermissions);
    EXPECT_FALSE(std::filesystem::exists(userFolder / "x"));
}

// The parsing rules again, this time through a real file, so that reading the bytes and
// interpreting them are tested together.
TEST_F(BestScoreFile, StoredAndDamagedContents) {
    expectReads({
        {"written form", "9000", 9000},
        {"edited by hand", "  42\r\n", 42},
        {"negative", "-5", 0},
        {"above the limit", "2000000001", 2000000000},
        {"letters", "best", 0},
        {"truncated to a sign", "+", 0},
        {"binary junk", std::string("\x01\x02\x00\xFF", 4), 0},
    });
}

// Each file holds 8388608 filler bytes. A reader that looked only at a fixed-size start would miss
// the 42 and the 15. The long run of nines has to end at the limit instead of overflowing, and the
// zeros show that the number of digits alone does not decide what is too large.
TEST_F(BestScoreFile, OversizedFilesReadOnlyTheirNumber) {
    const size_t big = 8u << 20;  // 8 MiB
    expectReads({
        {"white space before the number", std::string(big, ' ') + "42", 42},
        {"a number with millions of digits", std::string(big, '9'), 2000000000},
        {"leading zeros, then a small number", std::string(big, '0') + "15", 15},
        {"number, then megabytes of junk", "1234" + std::string(big, 'x'), 1234},
        {"megabytes of junk", std::string(big, 'x'), 0},
    });
}

TEST_F(BestScoreFile, RoundTripIsExact) {
    for (int32_t score : {1, 9, 10, 9000, 12345, 1999999999, 2000000000}) {
        int32_t best = 0;
        // The best score is passed by reference and updated by the call, which is why it starts at
        // 0 and is compared with the new score afterwards.
        kv25::writeBestScore(best, score, userFolder);
        EXPECT_EQ(best, score);
        EXPECT_EQ(stored(), std::to_string(score));
        EXPECT_EQ(kv25::readBestScore(userFolder, 0), score);
        // The score file must be the folder's only entry, so a write may not leave a temporary
        // file behind.
        EXPECT_EQ(kv25test::folderNames(userFolder), std::vector<std::string>{"tetris-score.txt"});
    }
}

TEST_F(BestScoreFile, NewBestReplacesTheFileWhole) {
    // The old content is longer than the new. Writing over it in place without truncating would
    // leave the rest of the old text behind "12345".
    store("9000   trailing text an editor left");
    int32_t best = kv25::readBestScore(userFolder, 0);
    ASSERT_EQ(best, 9000);
    kv25::writeBestScore(best, 12345, userFolder);
    EXPECT_EQ(best, 12345);
    EXPECT_EQ(kv25test::readBytes(file), bytesOf("12345"));
    EXPECT_EQ(kv25test::folderNames(userFolder), std::vector<std::string>{"tetris-score.txt"});
}

TEST_F(BestScoreFile, FailedWriteKeepsTheOldFileButShowsTheNewBest) {
    store("9000");
    ::chmod(file.c_str(), 0444);  // the read-only attribute: the replacing move is refused
    int32_t best = 9000;
    EXPECT_EQ(failureOf([&] { kv25::writeBestScore(best, 12345, userFolder); }), kKept);
    // The caller's best has to be updated although the call throws, so the session goes on showing
    // 12345 while the disk still holds 9000.
    EXPECT_EQ(best, 12345);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(stored(), "9000");
    EXPECT_EQ(kv25test::folderNames(userFolder), std::vector<std::string>{"tetris-score.txt"});
}

TEST_F(BestScoreFile, MissingFolderIsNotCreated) {
    const std::filesystem::path missing = scratch / "config" / "Brackwater" / "Elsewhere";
    int32_t best = 0;
    // Saving does not create the folder; the caller has to provide it. The new best still reaches
    // the variable before the error is thrown.
    EXPECT_EQ(failureOf([&] { kv25::writeBestScore(best, 10, missing); }), kPermissions);
    EXPECT_EQ(best, 10);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(BestScoreFile, ReadOnlyFolderKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    store("9000");
    ::chmod(userFolder.c_str(), 0555);
    int32_t best = 9000;
    // Without write permission on the folder no new file can be made in it, yet the score file
    // itself stays writable. The unchanged 9000 below shows that the writer does not fall back on
    // overwriting it in place.
    EXPECT_EQ(failureOf([&] { kv25::writeBestScore(best, 12345, userFolder); }), kPermissions);
    ::chmod(userFolder.c_str(), 0755);
    EXPECT_EQ(stored(), "9000");
    EXPECT_EQ(kv25test::folderNames(userFolder), std::vector<std::string>{"tetris-score.txt"});
}

// A save is due when the game is over, its end has not been handled yet, and the score is strictly
// above the best. An equal score saves nothing, so 0 against 0 on a first run writes no file.
TEST(GameEnd, SavesOnlyTheFirstTimeAndOnlyABetterScore) {
    struct Case {
        const char* what;
        bool over, handledBefore;
        int32_t score, best;
        bool save;
    };
    const Case cases[] = {
        {"better score at the end", true, false, 12345, 9000, true},
        {"equal score", true, false, 9000, 9000, false},
        {"zero against zero", true, false, 0, 0, false},
        {"one point on a fresh user", true, false, 1, 0, true},
        {"worse score", true, false, 10, 9000, false},
        {"end already handled", true, true, 12345, 9000, false},
        {"still running with a better score", false, false, 12345, 9000, false},
    };
    for (const Case& c : cases) {
        kv25::BlockGame g;
        g.newGame(37);
        g.gameOver = c.over;
        g.score = c.score;
        bool handled = c.handledBefore;
        EXPECT_EQ(kv25::takeGameEnd(g, handled, c.best), c.save) << c.what;
        // The end counts as handled even when the score was too low to save. While the game is
        // still running the flag stays as it was, so the real end can still be taken later.
        EXPECT_EQ(handled, c.over || c.handledBefore) << c.what;
        // The best is deliberately left unchanged between the two calls. In the saving cases the
        // score would still beat it, so only the handled flag can stop a second save.
        EXPECT_FALSE(kv25::takeGameEnd(g, handled, c.best)) << c.what << ": a second tick";
    }
}

// A played-out game through the owner's tick steps: saved once, at its end, and read back by the next panel.
TEST_F(BestScoreFile, GameEndSavesOnceAndTheNextPanelReadsIt) {
    kv25::BlockGame game;
    game.newGame(37);
    game.paused = false;
    int32_t best = kv25::readBestScore(userFolder, 0);
    bool handled = false;
    int saves = 0;
    // The tick limit keeps a game that never ends from hanging the test; the assertion after the
    // loop then reports it.
    for (int tick = 0; tick < 100000; ++tick) {
        if (tick % 3 == 0) game.hardDrop();
        game.advance(0.04);
        // The order matters: takeGameEnd compares the score with the old best, and only then does
        // the write raise that best to the score.
        if (kv25::takeGameEnd(game, handled, best)) {
            kv25::writeBestScore(best, game.score, userFolder);
            ++saves;
        }
        // If the game ends early, the loop goes on polling until tick 51, which gives a repeated
        // save the chance to show up in the count.
        if (game.gameOver && tick > 50) break;
    }
    ASSERT_TRUE(game.gameOver);
    EXPECT_EQ(saves, 1);
    EXPECT_GT(best, 0);
    EXPECT_EQ(best, game.score);
    EXPECT_EQ(stored(), std::to_string(game.score));
    EXPECT_EQ(kv25::readBestScore(userFolder, 0), best);

    // A restart abandons nothing to the file: the next game in progress never saves.
    std::filesystem::remove(file);
    game.newGame(37);
    // The flag belongs to the owner of the game, who has to clear it for each new game; otherwise
    // the next end would be taken for one already handled.
    handled = false;
    game.paused = false;
    // The score beats the best and the flag is clear, so the running game is the only reason left
    // for refusing to save.
    game.score = best + 100;
    EXPECT_FALSE(kv25::takeGameEnd(game, handled, best));
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
