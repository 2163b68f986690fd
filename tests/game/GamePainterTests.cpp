// The game painter through the recording context: golden call logs of whole dialogs, the stated edge cases as
// checks on the log, and a PNG of the dialog over a dimmed panel with pixel probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/GamePainter.h"
#include "kvhost/CairoDrawing.h"

namespace kv25 {
namespace {

using namespace GmpiDrawing_API;

// Each call paints onto a fresh surface and recorder, so no calls from an earlier picture can mix
// into the log. The log is returned by value and outlives the recorder.
std::vector<std::string> paintLog(const BlockGame& game, int32_t best) {
    kvhost::OffscreenSurface surface(1024, 925);
    kvhost::RecordingContext recorder(surface.context());
    paintGame(&recorder, GameView{game, best});
    return recorder.calls();
}

size_t count(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}

// A line that is not in the log gives log.size(), one past the last real index.
size_t indexOf(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<size_t>(std::find(log.begin(), log.end(), line) - log.begin());
}

// rfind with start position 0 can match only at the beginning of a line. Tests use it for text
// calls whose line goes on after the part they check.
bool hasPrefix(const std::vector<std::string>& log, const std::string& prefix) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A game with locked cells, a held piece, a score and cleared lines.
BlockGame playedGame() {
    // The argument of newGame is fixed and the moves are scripted, so the same game comes out on
    // every run. The golden log depends on this.
    BlockGame g;
    g.newGame(37);
    // A new game starts paused, as the PAUSED banner on a fresh game shows. Without this line the
    // log would not be that of a running game.
    g.paused = false;
    for (int i = 0; i < 3; ++i) g.hardDrop();
    g.hold();
    g.shift(-1);
    // Score and lines are set last, so they replace whatever the hard drops earned. With ten lines
    // to a level, 17 lines put the game on level 2.
    g.score = 1234;
    g.lines = 17;
    return g;
}

BlockGame overGame() {
    BlockGame g;
    g.newGame(5);
    g.paused = false;
    // Pieces are dropped without steering until the stack ends the game. The cap of 200 drops
    // keeps the test from hanging if gameOver is never set.
    for (int i = 0; i < 200 && !g.gameOver; ++i) g.hardDrop();
    return g;
}

// Joins the log into one text, a call per line, and compares it with the stored file as a whole.
// The ASSERT leaves only this helper, so a missing file does not stop the caller from checking its
// other logs.
void compareWithGolden(const std::vector<std::string>& log, const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(KV25_SOURCE_DIR) / "tests/game/golden" / (name + ".txt");
    std::ostringstream text;
    for (const std::string& l : log) text << l << '\n';
    // The variable only has to exist, whatever its value. In such a run the file is rewritten and
    // nothing is compared, so the test passes whatever was painted.
    if (std::getenv("KV25_UPDATE_GOLDEN")) {
        // Binary mode, here and when reading, keeps '\n' as one byte on Windows too, so the
        // comparison does not depend on the platform that wrote the file.
        std::ofstream(path, std::ios::binary) << text.str();
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (run with KV25_UPDATE_GOLDEN=1 to write it)";
    std::ostringstream stored;
    stored << in.rdbuf();
    EXPECT_EQ(text.str(), stored.str()) << name;
}

// One log for each state with its own look: paused, running and over. A wanted change to the
// painter alters these files, which must then be written again.
TEST(GamePainter, GoldenCallLogs) {
    BlockGame fresh;
    fresh.newGame(37);
    compareWithGolden(paintLog(fresh, 0), "painter-new-game");
    compareWithGolden(paintLog(playedGame(), 4321), "painter-running");
    compareWithGolden(paintLog(overGame(), 99), "painter-game-over");
}

TEST(GamePainter, DrawingOrderAndFixedParts) {
    BlockGame fresh;
    fresh.newGame(37);
    const auto log = paintLog(fresh, 0);
    // Guards the fixed indices below: a shorter log stops the test here instead of being read past
    // its end.
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0], "createSolidColorBrush #1b1b1a");
    EXPECT_EQ(log[1], "createSolidColorBrush #91918b");
    EXPECT_EQ(log[2], "createSolidColorBrush #30302e");
    // The dialog is 806 - 218 = 588 units wide and 820 - 164 = 656 high. Its background must come
    // right after the three brushes, since whatever is drawn before it would be covered.
    EXPECT_EQ(log[3], "fillRectangle 218,164,806,820 #1b1b1a");
    EXPECT_EQ(log[4], "drawRectangle 218,164,806,820 #91918b 1");
    EXPECT_TRUE(hasPrefix(log, "drawText \"TAKE A BREAK \u00B7 TETRIS\" Arial/400/13/"));
    // 21 horizontal and 11 vertical grid lines.
    size_t grid = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        // Colour and width are matched as well as the call name, because the highlights on locked
        // cells are drawLine calls too.
        return l.rfind("drawLine", 0) == 0 && l.find("#30302e 1") != std::string::npos;
    });
    EXPECT_EQ(grid, 32u);
    // The outer grid lines fix the cell size: 486 - 246 = 240 units for 10 columns and 702 - 222 =
    // 480 for 20 rows, so 24 units each way.
    EXPECT_EQ(count(log, "drawLine 246,222,486,222 #30302e 1"), 1u);
    EXPECT_EQ(count(log, "drawLine 246,702,486,702 #30302e 1"), 1u);
    EXPECT_EQ(count(log, "drawLine 486,222,486,702 #30302e 1"), 1u);
    // Buttons: filled in (27, 27, 27), outlined half a unit inside, in the table's order.
    EXPECT_EQ(count(log, "fillRectangle 632,176,752,206 #1b1b1b"), 1u);
    // Moving each side in by 0.5 puts a stroke of width 1 wholly inside the box: the left one
    // covers 632 to 633.
    EXPECT_EQ(count(log, "drawRectangle 632.5,176.5,751.5,205.5 #575754 1"), 1u);
    EXPECT_LT(indexOf(log, "fillRectangle 518,474,640,509 #1b1b1b"), indexOf(log, "fillRectangle 650,618,778,653 #1b1b1b"));
    EXPECT_TRUE(hasPrefix(log, "drawText \"A / D: MOVE \u00B7 S: DOWN\" Arial/400/11/22"));
}

TEST(GamePainter, StatesShowTheirButtonAndBanner) {
    BlockGame fresh;
    fresh.newGame(37);
    auto log = paintLog(fresh, 0);
    EXPECT_TRUE(hasPrefix(log, "drawText \"START / RESUME\""));
    // The banner box spans the playfield's full width, 246 to 486, and starts 192 units, or 8
    // rows, below its top.
    EXPECT_EQ(count(log, "fillRectangle 246,414,486,478 #1b1b1a"), 1u);
    EXPECT_TRUE(hasPrefix(log, "drawText \"PAUSED\" Arial/400/18/22"));
    EXPECT_EQ(log.back().rfind("drawText \"PAUSED\"", 0), 0u) << "the banner is drawn last";

    fresh.paused = false;
    log = paintLog(fresh, 0);
    // The closing quote is part of the prefix. Without it this line would also match "PAUSED", and
    // the next check could not tell the button from the banner.
    EXPECT_TRUE(hasPrefix(log, "drawText \"PAUSE\""));
    EXPECT_FALSE(hasPrefix(log, "drawText \"PAUSED\""));
    EXPECT_EQ(count(log, "fillRectangle 246,414,486,478 #1b1b1a"), 0u);

    BlockGame over = overGame();
    // Game over outranks the pause flag, so button and banner must be the same for both values of
    // paused.
    for (bool paused : {false, true}) {
        over.paused = paused;
        log = paintLog(over, 0);
        EXPECT_TRUE(hasPrefix(log, "drawText \"RESTART\""));
        EXPECT_TRUE(hasPrefix(log, "drawText \"GAME OVER\""));
        EXPECT_FALSE(hasPrefix(log, "drawText \"PAUSED\""));
    }
}

// The level is lines / 10 + 1 in whole numbers: 9 lines still give level 1, 10 give level 2.
// Negative scores are printed with their sign, neither hidden nor raised to zero.
TEST(GamePainter, ScoreColumnTexts) {
    struct Case {
        int32_t lines;
        int32_t best;
        const char* level;
        const char* hi;
    };
    for (const Case& c : {Case{0, 0, "LEVEL 1 / LINES 0", "HI 0"}, Case{9, -5, "LEVEL 1 / LINES 9", "HI -5"},
                          Case{10, 2000000000, "LEVEL 2 / LINES 10", "HI 2000000000"}}) {
        BlockGame g;
        g.newGame(37);
        g.lines = c.lines;
        g.score = -12;
        const auto log = paintLog(g, c.best);
        EXPECT_TRUE(hasPrefix(log, std::string("drawText \"") + c.level + "\" Arial/400/11/021 518,318,778,345 #cdcdc8"))
            << c.level;
        EXPECT_TRUE(hasPrefix(log, std::string("drawText \"") + c.hi + "\" Arial/400/11/021 518,282,778,307 #cdcdc8"));
        EXPECT_TRUE(hasPrefix(log, "drawText \"-12\" Arial/400/22/021 518,245,778,275 #eeeeea"));
    }
}

TEST(GamePainter, PreviewsAndCells) {
    BlockGame g;
    g.newGame(37);
    auto log = paintLog(g, 0);
    // An empty hold slot: its label and no squares; the next piece has four.
    EXPECT_TRUE(hasPrefix(log, "drawText \"HOLD\" Arial/400/11/021 662,366,774,388 #cdcdc8"));
    // Counts fills by colour over the whole log, not by place. Four therefore also means that
    // nothing else in this picture is filled with #d1c7b6.
    size_t previewSquares = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("fillRectangle", 0) == 0 && l.find("#d1c7b6") != std::string::npos;
    });
    EXPECT_EQ(previewSquares, 4u);

    // A fresh piece partly above the field: only its visible cells are drawn, each over its ghost's turn.
    BlockGame h;
    h.newGame(37);
    // Piece, rotation and place are set by hand, so the expected cells do not depend on which
    // piece newGame deals.
    h.current = static_cast<int32_t>(PieceType::T);
    h.rotation = 0;
    h.column = 3;
    h.row = 1;  // mask row 0 lies in board row 1, hidden
    log = paintLog(h, 0);
    const std::string colourT = "#c1b7a4";  // code 3
    // The falling piece is made of filled squares and its ghost of outlines in the same colour, so
    // the call name tells them apart.
    size_t pieceCells = std::count_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.rfind("fillRectangle", 0) == 0 && l.find(colourT) != std::string::npos;
    });
    size_t ghostCells = std::count_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.rfind("drawRectangle", 0) == 0 && l.find(colourT) != std::string::npos;
    });
    // Bit 4 * i + j of the mask stands for row i, column j of the piece's 4 x 4 box. Board rows 0
    // and 1 are hidden, so with h.row = 1 the cells of mask row 0 do not count and those of mask
    // row 1, in board row 2, do.
    const uint16_t mask = BlockGame::pieceMask(PieceType::T, 0);
    size_t visible = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) visible += (mask >> (4 * i + j) & 1) && h.row + i >= 2;
    EXPECT_EQ(pieceCells, visible);
    // In an empty field the ghost lies at the bottom, so all four of its cells are visible even
    // while part of the piece is not.
    EXPECT_EQ(ghostCells, 4u);

    // A piece resting on its landing row: each ghost cell comes just before the piece cell that covers it.
    h.row = h.landingRow();
    log = paintLog(h, 0);
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("drawRectangle", 0) != 0 || log[i].find(colourT) == std::string::npos) continue;
        // "drawRectangle " is 14 characters long, so this cuts out the coordinates up to the next
        // space, such as "247,679,269,701".
        const std::string rect = log[i].substr(14, log[i].find(' ', 14) - 14);
        // One other call stands between the outline and the fill, hence i + 2. The fill has to
        // come later and cover the same rectangle, or the outline would show on the piece.
        EXPECT_EQ(log[i + 2], "fillRectangle " + rect + " " + colourT) << "the piece hides its ghost";
    }

    // Locked cells: a code above 7 takes the colour of code 7; the highlight runs along the top edge.
    BlockGame k;
    k.newGame(37);
    // Board row 21 is visible row 19, with its top at 222 + 19 * 24 = 678. The square is inset by
    // one unit on each side, which gives 679 to 701, and 247 to 269 in column 0.
    k.board[21][0] = 9;
    // The opposite corner: column 9 starts at 246 + 9 * 24 = 462 and row 2 is the first visible
    // one, so the square begins at 463,223.
    k.board[2][9] = 1;
    log = paintLog(k, 0);
    EXPECT_EQ(count(log, "fillRectangle 247,679,269,701 #d9cbb8"), 1u);
    EXPECT_EQ(count(log, "drawLine 247,679,269,679 #eee6d2 1"), 1u);
    EXPECT_EQ(count(log, "fillRectangle 463,223,485,245 #b5ad9a"), 1u);
}

TEST(GamePainter, LabelBoxStates) {
    kvhost::OffscreenSurface surface(200, 100);
    kvhost::RecordingContext recorder(surface.context());
    struct Case {
        bool selected, enabled;
        const char* fill;
        const char* text;
    };
    for (const Case& c : {Case{false, true, "#1b1b1b", "#eeeeea"}, Case{true, true, "#d1c7b6", "#181818"},
                          Case{false, false, "#1b1b1b", "#6e6e6b"}}) {
        // The recorder is shared by the cases and all of them draw the same outline. Without
        // clearing, the second case would count it twice.
        recorder.clear();
        drawLabelBox(&recorder, GameRect{10, 10, 110, 40}, "OK", c.selected, c.enabled);
        const auto& log = recorder.calls();
        EXPECT_EQ(count(log, std::string("fillRectangle 10,10,110,40 ") + c.fill), 1u) << c.fill;
        EXPECT_EQ(count(log, "drawRectangle 10.5,10.5,109.5,39.5 #575754 1"), 1u);
        EXPECT_TRUE(hasPrefix(log, std::string("drawText \"OK\" Arial/400/11/221 10,10,110,40 ") + c.text)) << c.text;
    }
    // A label wider than the box shrinks to fit within 8 units of margin.
    recorder.clear();
    drawLabelBox(&recorder, GameRect{0, 0, 30, 20}, "START / RESUME", false, true);
    // The text is the last call of drawLabelBox, after fill and outline.
    const std::string text = recorder.calls().back();
    // Skips the 10 characters of "Arial/400/"; stof then stops at the slash after the size.
    // Searching for the font name matters because the label itself contains a slash.
    const float size = std::stof(text.substr(text.find("Arial/400/") + 10));
    EXPECT_LT(size, 11.0f);
    EXPECT_GT(size, 1.0f);
}

TEST(GamePainter, PictureOfTheDialogOverTheDimmedPanel) {
    kvhost::OffscreenSurface surface(1024, 925);
    IMpDeviceContext* context = surface.context();
    // The context is used directly here, without the recorder, so the page, the dimming and the
    // dialog end up as real pixels on one surface.
    context->beginDraw();
    const MP1_COLOR page = colorFromSrgb(60, 70, 80);
    context->clear(&page);
    IMpSolidColorBrush* dim = nullptr;
    const MP1_COLOR black{0, 0, 0, 0.64f};
    context->createSolidColorBrush(&black, &dim);
    const MP1_RECT all{0, 0, 1024, 925};
    context->fillRectangle(&all, dim);
    // The brush belongs to this test from its creation and is not needed after the one fill.
    dim->release();
    BlockGame g = playedGame();
    paintGame(context, GameView{g, 4321});
    context->endDraw();
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    std::string error;
    EXPECT_TRUE(surface.writePng(std::string(KV25_ARTEFACT_DIR) + "/game-painter.png", &error)) << error;
    // The mask drops the alpha byte and leaves 0xRRGGBB.
    auto rgb = [&](int x, int y) { return surface.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(223, 169), 0x1B1B1Au) << "dialog background";
    // Half border and half background give about (0x91 + 0x1B) / 2 = 0x56 in red, well above the
    // limit, while the bare background would give 0x1B.
    EXPECT_GT(rgb(218, 500) >> 16, 0x40u) << "the border, a unit wide on the dialog's edge, half covers pixel 218";
    // The middle of the top left cell, which must stay empty in playedGame for this colour to
    // hold.
    EXPECT_EQ(rgb(246 + 12, 222 + 12), 0x0F100Fu) << "empty playfield cell";
    // Black at 0.64 leaves 36 % of each channel: 60, 70 and 80 become 21.6, 25.2 and 28.8, rounded
    // to 0x16, 0x19 and 0x1D. The blend works on the sRGB values themselves, not on linear light.
    EXPECT_EQ(rgb(100, 100), 0x16191Du) << "the panel page under 64 % black";
}

}  // namespace
}  // namespace kv25
