// One picture passed from the game renderer to the game window.
#pragma once

#include <cstdint>
#include <vector>

namespace kv25 {

struct TetrisFrame {
    int32_t width = 0;   // columns of pixels
    int32_t height = 0;  // rows of pixels
    int32_t requestedWidth = 0;   // device pixels the window will show it in; 0 or less asks for 588
    int32_t requestedHeight = 0;  // likewise; 0 or less asks for 656
    // width x height words, rows top-down; each word 0xAARRGGBB with premultiplied alpha (a top-down 32-bit DIB).
    std::vector<uint32_t> pixels;
};

}  // namespace kv25
