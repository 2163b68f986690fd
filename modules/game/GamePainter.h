// The game dialog's painter, its button table and the panel's text and label-box helpers it draws with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "game/BlockGame.h"
#include "gmpi/Drawing.h"

namespace kv25 {

// Left, top, right, bottom in panel design coordinates (1024 x 925, y downwards).
struct GameRect {
    float left, top, right, bottom;
    bool contains(float x, float y) const noexcept { return left <= x && x < right && top <= y && y < bottom; }
};

struct Srgb {
    uint8_t r, g, b;
};

inline constexpr GameRect kGameDialogRect{218, 164, 806, 820};  // 588 x 656
inline constexpr GameRect kGameBoardRect{246, 222, 486, 702};   // 240 x 480: ten 24-unit columns, twenty rows
inline constexpr float kGameDialogLeft = 218;
inline constexpr float kGameDialogTop = 164;

// A text in "Arial" 400, vertically centred in rect, leading-aligned or centred, no wrapping, in an sRGB colour.
// Its text format and brush are made for the call and released before it returns.
void drawText(GmpiDrawing_API::IMpDeviceContext* context, std::string_view utf8, GameRect rect, Srgb colour,
              bool leading, float size);
// A labelled box: filled, outlined half a unit inside, the label centred and shrunk to fit at no more than 11.
void drawLabelBox(GmpiDrawing_API::IMpDeviceContext* context, GameRect box, std::string_view utf8, bool selected,
                  bool enabled);

enum class GameButton : int32_t { None, FullScreen, Close, Main, NewGame, Left, Down, Right, Rotate, Drop, Hold, Back };

struct GameButtonSpec {
    GameButton button;
    GameRect rect;
    const char* label;  // the main button's label depends on the game: mainButtonLabel
};

// The eleven buttons in drawing order; the painter draws them and the click handler hit-tests them.
std::span<const GameButtonSpec> gameButtons() noexcept;
// The button whose half-open rectangle holds the panel point, or None.
GameButton gameButtonAt(float x, float y) noexcept;
// "RESTART" after a game over, else "START / RESUME" while paused, else "PAUSE".
const char* mainButtonLabel(const BlockGame& game) noexcept;

// What the painter reads of the panel: its game, best score and the two fixed rectangles.
struct GameView {
    const BlockGame& game;
    int32_t bestScore;
    GameRect dialog = kGameDialogRect;
    GameRect board = kGameBoardRect;
};

// Draws the whole dialog in panel design coordinates in whatever transform the caller has set; changes nothing.
void paintGame(GmpiDrawing_API::IMpDeviceContext* context, const GameView& view);

}  // namespace kv25
