// A stand-in for the modules library's bind export, named as the library is, for the program's binding step:
// it refuses its first two calls (no panel yet), then binds a root of this process that carries the property.
#include <cstdint>

#include <kvwin/WinApi.h>

namespace {
int calls = 0;
}

extern "C" __attribute__((visibility("default"))) int32_t KV25NativeGuiBindStandalone(HWND window) {
    if (++calls <= 2 || !window) return 0;
    HWND root = GetAncestor(window, GA_ROOT);
    DWORD process = 0;
    GetWindowThreadProcessId(root, &process);
    if (process != GetCurrentProcessId()) return 0;
    return GetPropW(root, L"BKW_Korvel25_PresetHandshake_v2") != nullptr ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int32_t FakeBindCalls() {
    return calls;
}
