// Draws the falling-blocks dialog: title bar, playfield with grid, cells, ghost and piece, score column with
// previews, on-screen buttons, help lines and the pause or game-over banner.
#include "game/GamePainter.h"

#include <algorithm>
#include <string>

namespace kv25 {

namespace {

using namespace GmpiDrawing_API;

// The grid lines are placed at multiples of this from the board's corner, so ten columns and
// twenty visible rows need a board rectangle of 240 x 480 units; with another size the lines no
// longer end at its edges.
constexpr float kCell = 24;          // playfield cell size
constexpr float kPreviewPitch = 17;  // preview squares are 15 units on a 17-unit pitch
// Used for captions and help lines, and also the upper limit from which drawLabelBox shrinks a
// label.
constexpr float kLabelSize = 11;

constexpr Srgb kDialogBackground{27, 27, 26};
constexpr Srgb kDialogBorder{145, 145, 139};
constexpr Srgb kPlayfield{15, 16, 15};
constexpr Srgb kGrid{48, 48, 46};
constexpr Srgb kHighlight{238, 230, 210};
constexpr Srgb kPreview{209, 199, 182};
constexpr Srgb kBright{238, 238, 234};  // title, score value, banner text
constexpr Srgb kDim{205, 205, 200};     // captions, best score, level, help lines

// Reference-counted objects of the context, released when the holder goes.
template <class T>
struct Held {
    // The create calls write their result straight into p through its address. It stays null when
    // nothing was made, so each user tests it before drawing.
    T* p = nullptr;
    Held() = default;
    // A copy would release the same reference a second time, so holders are passed by reference
    // only.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p) p->release();
    }
};

// The result goes into the caller's holder, which must still be empty: overwriting a filled p
// would lose its reference without releasing it. Failure shows only as a null brush.p.
void makeBrush(IMpDeviceContext* context, Srgb c, Held<IMpSolidColorBrush>& brush) {
    const MP1_COLOR colour = colorFromSrgb(c.r, c.g, c.b);
    context->createSolidColorBrush(&colour, &brush.p);
}

MP1_RECT toRect(GameRect r) {
    return MP1_RECT{r.left, r.top, r.right, r.bottom};
}

void fill(IMpDeviceContext* context, GameRect r, Srgb c) {
    Held<IMpSolidColorBrush> brush;
    makeBrush(context, c, brush);
    if (!brush.p) return;  // the context could not make it: the element is left out
    const MP1_RECT rect = toRect(r);
    context->fillRectangle(&rect, brush.p);
}

// Piece colour of a colour code, one shade lighter per code; codes are clamped to 1..7.
Srgb pieceColour(int32_t code) {
    // The codes are those of the board cells, PieceType + 1. Code 1 gives (181, 173, 154) and code
    // 7 gives (217, 203, 184), so with the clamp no channel can overflow its byte.
    const int v = std::clamp(code, 1, kPieceTypeCount);
    return Srgb{static_cast<uint8_t>(175 + 6 * v), static_cast<uint8_t>(168 + 5 * v), static_cast<uint8_t>(149 + 5 * v)};
}

// Lives for one paint call and keeps the view by reference, so the view must outlast it. The
// context must not be null, which paintGame checks first.
struct Painter {
    IMpDeviceContext* context;
    const GameView& view;

    // Takes board coordinates, hidden rows included, and drops whatever lies outside the visible
    // field. A newly spawned piece fills only rows 0 and 1, so nothing but its ghost shows until
    // it moves down.
    void cell(int32_t column, int32_t row, int32_t code, bool outlineOnly) const {
        if (column < 0 || column >= kBoardColumns || row < kHiddenRows || row >= kBoardRows) return;
        const float left = view.board.left + kCell * static_cast<float>(column);
        const float top = view.board.top + kCell * static_cast<float>(row - kHiddenRows);
        // One unit is left free on each side so that the grid lines stay visible between cells.
        // Column 3, row 2 gives a square from 73 to 95 right of the board's left edge and 1 to 23
        // below its top.
        const MP1_RECT square{left + 1, top + 1, left + kCell - 1, top + kCell - 1};
        Held<IMpSolidColorBrush> brush;
        makeBrush(context, pieceColour(code), brush);
        if (!brush.p) return;
        if (outlineOnly) {
            context->drawRectangle(&square, brush.p, 1.0f);
            return;
        }
        context->fillRectangle(&square, brush.p);
        Held<IMpSolidColorBrush> highlight;
        makeBrush(context, kHighlight, highlight);
        if (highlight.p)
            context->drawLine(MP1_POINT{square.left, square.top}, MP1_POINT{square.right, square.top}, highlight.p,
                              1.0f);
    }

    // The piece is shown in its spawn rotation, below a 22-unit label line. For O, mask 0x0066
    // sets bits 1, 2, 5 and 6, so the squares start at x + 17 and x + 34, in rows y + 30 and y +
    // 47.
    void preview(int32_t type, float x, float y, const char* label) const {
        drawText(context, label, GameRect{x, y, x + 112, y + 22}, kDim, true, kLabelSize);
        if (type < 0) return;  // an empty hold slot
        const uint16_t mask = BlockGame::pieceMask(static_cast<PieceType>(type), 0);
        Held<IMpSolidColorBrush> brush;
        makeBrush(context, kPreview, brush);
        if (!brush.p) return;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                if (!(mask & (1u << (4 * i + j)))) continue;
                const float l = x + kPreviewPitch * static_cast<float>(j);
                const float t = y + 30 + kPreviewPitch * static_cast<float>(i);
                const MP1_RECT square{l, t, l + 15, t + 15};
                context->fillRectangle(&square, brush.p);
            }
    }

    // Paints from back to front with nothing clipped or sorted, so the order of the steps decides
    // what covers what. An element whose brush could not be made is skipped and the rest still
    // appears.
    void paint() const {
        const BlockGame& game = view.game;
        Held<IMpSolidColorBrush> background, border, grid;
        makeBrush(context, kDialogBackground, background);
        makeBrush(context, kDialogBorder, border);
        makeBrush(context, kGrid, grid);

        const MP1_RECT dialog = toRect(view.dialog);
        if (background.p) context->fillRectangle(&dialog, background.p);
        if (border.p) context->drawRectangle(&dialog, border.p, 1.0f);

        drawText(context, "TAKE A BREAK \u00B7 TETRIS", GameRect{238, 176, 625, 206}, kBright, true, 13);
        const auto buttons = gameButtons();
        // The first two table entries belong to the title bar; the loop further down draws the
        // rest from index 2. Reordering the table must keep this split.
        for (size_t b = 0; b < 2; ++b) drawLabelBox(context, buttons[b].rect, buttons[b].label, false, true);

        fill(context, view.board, kPlayfield);
        const GameRect& board = view.board;
        if (grid.p) {
            // The bounds are inclusive so that the closing edge is drawn too: 21 horizontal and,
            // below, 11 vertical lines.
            for (int k = 0; k <= kBoardRows - kHiddenRows; ++k) {
                const float y = board.top + kCell * static_cast<float>(k);
                context->drawLine(MP1_POINT{board.left, y}, MP1_POINT{board.right, y}, grid.p, 1.0f);
            }
            for (int k = 0; k <= kBoardColumns; ++k) {
                const float x = board.left + kCell * static_cast<float>(k);
                context->drawLine(MP1_POINT{x, board.top}, MP1_POINT{x, board.bottom}, grid.p, 1.0f);
            }
        }

        for (int r = kHiddenRows; r < kBoardRows; ++r)
            for (int c = 0; c < kBoardColumns; ++c)
                if (game.board[r][c] != 0) cell(c, r, game.board[r][c], false);

        // Searched downwards from the piece's present row, so a resting piece has its ghost
        // exactly beneath it.
        const int32_t landing = game.landingRow();
        const uint16_t mask = BlockGame::pieceMask(static_cast<PieceType>(game.current), game.rotation);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                if (!(mask & (1u << (4 * i + j)))) continue;
                cell(game.column + j, landing + i, game.current + 1, true);  // the ghost first, so the piece hides it
                cell(game.column + j, game.row + i, game.current + 1, false);
            }

        drawText(context, "SCORE", GameRect{518, 222, 778, 242}, kDim, true, kLabelSize);
        drawText(context, std::to_string(game.score), GameRect{518, 245, 778, 275}, kBright, true, 22);
        drawText(context, "HI " + std::to_string(view.bestScore), GameRect{518, 282, 778, 307}, kDim, true, kLabelSize);
        // The level uses the same lines / 10 as the score multiplier and the gravity interval: 37
        // lines show level 4, and clears then score fourfold.
        drawText(context,
                 "LEVEL " + std::to_string(game.lines / 10 + 1) + " / LINES " + std::to_string(game.lines),
                 GameRect{518, 318, 778, 345}, kDim, true, kLabelSize);

        preview(game.next, 518, 366, "NEXT");
        // held is -1 while the slot is empty, which leaves just the caption.
        preview(game.held, 662, 366, "HOLD");

        for (size_t b = 2; b < buttons.size(); ++b) {
            // The main button's table label is a placeholder here, since its wording follows the
            // game's state.
            const char* label = buttons[b].button == GameButton::Main ? mainButtonLabel(game) : buttons[b].label;
            drawLabelBox(context, buttons[b].rect, label, false, true);
        }

        drawText(context, "A / D: MOVE \u00B7 S: DOWN", GameRect{246, 724, 778, 747}, kDim, false, kLabelSize);
        drawText(context, "W / X / Z: ROTATE \u00B7 SPACE: DROP \u00B7 C: HOLD", GameRect{246, 752, 778, 775}, kDim,
                 false, kLabelSize);

        // Comes last so that it covers the cells. A new game starts paused, so the banner also
        // shows before the first move; when both flags are set, game over wins.
        if (game.paused || game.gameOver) {
            const GameRect banner{board.left, 414, board.right, 478};  // fixed constants, not from the board
            const MP1_RECT rect = toRect(banner);
            if (background.p) context->fillRectangle(&rect, background.p);
            drawText(context, game.gameOver ? "GAME OVER" : "PAUSED", banner, kBright, false, 18);
        }
    }
};

// Both painting and hit testing read this table, so moving a rectangle moves the picture and the
// clickable area together.
constexpr GameButtonSpec kButtons[] = {
    {GameButton::FullScreen, {632, 176, 752, 206}, "FULL SCREEN"},
    {GameButton::Close, {762, 176, 792, 206}, "\u00D7"},
    {GameButton::Main, {518, 474, 640, 509}, "PAUSE"},
    {GameButton::NewGame, {650, 474, 778, 509}, "NEW GAME"},
    {GameButton::Left, {518, 522, 595, 557}, "\u2190"},
    {GameButton::Down, {609, 522, 686, 557}, "\u2193"},
    {GameButton::Right, {701, 522, 778, 557}, "\u2192"},
    {GameButton::Rotate, {518, 570, 640, 605}, "ROTATE"},
    {GameButton::Drop, {650, 570, 778, 605}, "DROP"},
    {GameButton::Hold, {518, 618, 640, 653}, "HOLD"},
    {GameButton::Back, {650, 618, 778, 653}, "BACK"},
};

// The holder must come in empty; it stays null when the context yields no factory or the format
// cannot be made.
Held<IMpTextFormat>& makeFormat(IMpDeviceContext* context, float size, Held<IMpTextFormat>& format) {
    IMpFactory* factory = nullptr;
    context->getFactory(&factory);
    if (factory)
        factory->createTextFormat("Arial", nullptr, MP1_FONT_WEIGHT_NORMAL, MP1_FONT_STYLE_NORMAL,
                                  MP1_FONT_STRETCH_NORMAL, size, nullptr, &format.p);
    return format;
}

}  // namespace

// Text is centred vertically and kept on one line, so a string too long for rect is not wrapped.
// Format and brush are made anew on each call and released on return, early returns included.
void drawText(IMpDeviceContext* context, std::string_view utf8, GameRect rect, Srgb colour, bool leading, float size) {
    Held<IMpTextFormat> format;
    makeFormat(context, size, format);
    if (!format.p) return;
    format.p->setTextAlignment(leading ? MP1_TEXT_ALIGNMENT_LEADING : MP1_TEXT_ALIGNMENT_CENTER);
    format.p->setParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT_CENTER);
    format.p->setWordWrapping(MP1_WORD_WRAPPING_NO_WRAP);
    Held<IMpSolidColorBrush> brush;
    makeBrush(context, colour, brush);
    if (!brush.p) return;
    const MP1_RECT layout = toRect(rect);
    // The length is passed explicitly, so the view need not end in a null character.
    context->drawTextU(utf8.data(), static_cast<int32_t>(utf8.size()), format.p, &layout, brush.p,
                       MP1_DRAW_TEXT_OPTIONS_NONE);
}

// Measures the label at full size first, then draws it at a size that fits the box.
void drawLabelBox(IMpDeviceContext* context, GameRect box, std::string_view utf8, bool selected, bool enabled) {
    fill(context, box, selected ? Srgb{209, 199, 182} : Srgb{27, 27, 27});
    {
        Held<IMpSolidColorBrush> border;
        makeBrush(context, Srgb{87, 87, 84}, border);
        // The half-unit inset keeps a one-unit stroke, centred on its path, wholly inside the box.
        const MP1_RECT inset{box.left + 0.5f, box.top + 0.5f, box.right - 0.5f, box.bottom - 0.5f};
        if (border.p) context->drawRectangle(&inset, border.p, 1.0f);
    }
    float measured = 0;
    {
        Held<IMpTextFormat> format;
        makeFormat(context, kLabelSize, format);
        if (format.p) {
            MP1_SIZE extent{};
            format.p->getTextExtentU(utf8.data(), static_cast<int32_t>(utf8.size()), &extent);
            measured = extent.width;
        }
    }
    // Scales down only, leaving 8 units of the width free. In a 122-unit box, a label measured at
    // 152 gets 11 x 114 / 152 = 8.25. The inner limits of 1 avoid a division by zero for empty or
    // unmeasured text, which keeps size 11 there, and a negative size in a very narrow box.
    const float size =
        std::min(kLabelSize, kLabelSize * std::max(1.0f, box.right - box.left - 8) / std::max(1.0f, measured));
    // Disabled takes precedence over selected for the text colour; the fill depends on selected
    // alone.
    const Srgb colour = !enabled ? Srgb{110, 110, 107} : selected ? Srgb{24, 24, 24} : Srgb{238, 238, 234};
    drawText(context, utf8, box, colour, false, size);
}

std::span<const GameButtonSpec> gameButtons() noexcept {
    return kButtons;
}

// The first match in table order wins, and a point on no button gives None.
GameButton gameButtonAt(float x, float y) noexcept {
    for (const GameButtonSpec& b : kButtons)
        if (b.rect.contains(x, y)) return b.button;
    return GameButton::None;
}

// gameOver is tested before paused, in line with the banner.
const char* mainButtonLabel(const BlockGame& game) noexcept {
    return game.gameOver ? "RESTART" : game.paused ? "START / RESUME" : "PAUSE";
}

// A null context draws nothing. The view is used only during the call.
void paintGame(IMpDeviceContext* context, const GameView& view) {
    if (context) Painter{context, view}.paint();
}

}  // namespace kv25
