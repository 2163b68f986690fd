// New random GUIDs, as the system's GUID creation gives them.
#pragma once

#include <cstdint>

#include "kvwin/Exports.h"

namespace kvwin {

// The GUID's field layout: "storage order" means these fields least significant byte first, then data4.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// Fills guid with 128 fresh random bits from the kernel; false when it gives none.
KVWIN_API bool createGuid(Guid& guid) noexcept;

}  // namespace kvwin
