// The process's window-property registry. Any handle will do as a key: in-memory windows and X11 window ids alike.
#include "kvwin/WindowProps.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct Registry {
    std::mutex lock;  // properties are set on one thread and may be read on another
    std::map<std::pair<HWND, std::wstring>, HANDLE> values;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

extern "C" {

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    if (hwnd == nullptr || name == nullptr) return FALSE;
    Registry& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.values[{hwnd, name}] = data;
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    if (hwnd == nullptr || name == nullptr) return nullptr;
    Registry& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.values.find({hwnd, name});
    return found == r.values.end() ? nullptr : found->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    if (hwnd == nullptr || name == nullptr) return nullptr;
    Registry& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.values.find({hwnd, name});
    if (found == r.values.end()) return nullptr;
    HANDLE data = found->second;
    r.values.erase(found);
    return data;
}

}  // extern "C"
