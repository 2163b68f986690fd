// GUID creation from getrandom.
#include "kvwin/Guid.h"

#include <cerrno>
#include <sys/random.h>
#include <sys/types.h>

namespace kvwin {

// Fills the GUID from 16 random bytes, looping until all have arrived; any error but EINTR returns
// false and leaves guid unchanged.
bool createGuid(Guid& guid) noexcept {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += size_t(r);
    }
    // Bytes are joined lowest first on every host: 01 02 03 04 gives data1 0x04030201.
    guid.data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    guid.data2 = uint16_t(bytes[4] | bytes[5] << 8);
    guid.data3 = uint16_t(bytes[6] | bytes[7] << 8);
    for (int k = 0; k < 8; ++k) guid.data4[k] = bytes[8 + k];
    return true;
}

}  // namespace kvwin
