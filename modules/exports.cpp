// Plain exports of the library besides the GMPI entry point.
#include "gmpi/Interfaces.h"

namespace {
// Sixteen profile entries; nothing in this system fills them.
const void* profileTable[16] = {};
}  // namespace

GMPI_EXPORT const void* KV25Profile(int index) {
    // Compared unsigned so negative indices fall outside the table too.
    const auto i = static_cast<unsigned int>(index);
    return i < 16u ? profileTable[i] : nullptr;
}
