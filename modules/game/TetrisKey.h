// The game keys the game window delivers, each with a key-down flag.
#pragma once

#include <cstdint>

namespace kv25 {

enum class TetrisKey : int32_t {
    Rotate = 0,      // Up, W, X
    SoftDrop = 1,    // Down, S
    Left = 2,        // Left, A
    Right = 3,       // Right, D
    RotateBack = 4,  // Z
    HardDrop = 5,    // Space
    Hold = 6,        // C
    Enter = 7,
    Pause = 8,       // P
    Escape = 9,      // the window acts on key-down itself; only key-up is delivered
    FullScreen = 10, // F11; likewise
};

}  // namespace kv25
