// A pin's value from the bytes the host hands over, for the audio side's and the GUI side's pins alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gmpi {

// A bool from one to four bytes (any bit set is true), any other type from exactly its own size; false, and the
// value untouched, for any other size.
template <class T>
bool readPinValue(T& value, int32_t size, const void* data) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        if (size < 1 || size > 4) return false;
        int32_t raw = 0;
        std::memcpy(&raw, data, static_cast<size_t>(size));
        value = raw != 0;
    } else {
        if (size != static_cast<int32_t>(sizeof(T))) return false;
        std::memcpy(&value, data, sizeof(T));
    }
    return true;
}

}  // namespace gmpi
