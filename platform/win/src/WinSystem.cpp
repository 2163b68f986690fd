// The desktop settings the panel asks for.
#include "WinState.h"

using namespace kvwin::detail;


extern "C" {

BOOL SystemParametersInfoW(UINT action, UINT, LPVOID parameter, UINT) {
    if (action != SPI_GETCLIENTAREAANIMATION || parameter == nullptr || failing("SystemParametersInfoW")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<BOOL*>(parameter) = state().clientAreaAnimation ? TRUE : FALSE;
    return TRUE;
}

}  // extern "C"

namespace kvwin::sim {

void setClientAreaAnimation(bool on) {
    state().clientAreaAnimation = on;
}

}  // namespace kvwin::sim
