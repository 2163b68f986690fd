// What the game window reports to its owner; an empty member is skipped.
#pragma once

#include <functional>

#include "game/TetrisFrame.h"
#include "game/TetrisKey.h"

namespace kv25 {

struct GameCallbacks {
    std::function<void(TetrisFrame&)> onFrame;                   // a picture must be drawn into the frame
    std::function<void(float x, float y)> onPointerMove;         // frame units
    std::function<void(float x, float y, bool down)> onPointerButton;
    std::function<void(TetrisKey key, bool down)> onKey;
    std::function<void()> onTick;                                // each 16 ms tick, before the frame is drawn
    std::function<void()> onFocusLost;                           // input suspended for any reason
    std::function<void()> onClose;                               // the user closed the window (it is gone)
    std::function<void(bool on)> onFullScreenChanged;            // a switch completed, with the new state
};

}  // namespace kv25
