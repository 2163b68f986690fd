// Window properties: one registry per process, shared by every library that calls the window layer, keyed by
// window handle (an in-memory window, or an X11 window id as JUCE hands them out) and property name.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "WinState.h"

namespace kvwin::detail {

namespace {

struct Registry {
    std::mutex lock;  // properties are set on one thread and read on others (the plug-in's, the program's)
    std::map<std::pair<uintptr_t, std::wstring>, HANDLE, std::less<>> values;
};

Registry& registry() {
    static Registry r;
    return r;
}

uintptr_t key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

// A handle names a window when the in-memory system holds it or the X server knows it.
bool windowExists(HWND hwnd) {
    return findWindow(hwnd) != nullptr || nativeWindowExists(hwnd);
}

}  // namespace

void removeProperties(HWND hwnd) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    const uintptr_t k = key(hwnd);
    for (auto it = r.values.lower_bound(std::make_pair(k, std::wstring())); it != r.values.end() && it->first.first == k;)
        it = r.values.erase(it);
}

}  // namespace kvwin::detail

using namespace kvwin::detail;

extern "C" {

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value) {
    if (!hwnd || !windowExists(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.values[{key(hwnd), name}] = value;
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    if (!hwnd || !name) return nullptr;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.values.find(std::make_pair(key(hwnd), std::wstring(name)));
    return it == r.values.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    if (!hwnd || !name) return nullptr;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.values.find(std::make_pair(key(hwnd), std::wstring(name)));
    if (it == r.values.end()) return nullptr;
    HANDLE value = it->second;
    r.values.erase(it);
    return value;
}

}  // extern "C"
