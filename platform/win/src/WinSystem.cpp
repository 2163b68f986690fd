// Module file names (the ELF object that holds an address, by its load base) and the desktop settings asked for.
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "WinState.h"
#include "gmpi/Utf8.h"

using namespace kvwin::detail;

namespace {

struct Search {
    uintptr_t base = 0;
    bool found = false;
    bool program = false;
    std::string name;
};

// The object whose lowest loaded segment starts at the base GetModuleHandleExW gave.
int visit(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_addr + info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
    if (lowest != search->base) return 0;
    search->found = true;
    search->program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    search->name = search->program ? std::string() : std::string(info->dlpi_name);
    return 1;
}

std::string programPath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace

extern "C" {

DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (failing("GetModuleFileNameW")) {
        SetLastError(injectedError("GetModuleFileNameW"));
        return 0;
    }
    std::string path;
    if (module == nullptr) {
        path = programPath();
    } else {
        Search search;
        search.base = reinterpret_cast<uintptr_t>(module);
        dl_iterate_phdr(visit, &search);
        if (!search.found) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = search.program ? programPath() : search.name;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (path.empty() || ec) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::wstring wide = gmpi_text::utf8ToWide(absolute.string());
    // Windows truncates to the buffer, ends it with a zero and reports the shortage.
    if (wide.size() >= size) {
        wide.copy(fileName, size - 1);
        fileName[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wide.copy(fileName, wide.size());
    fileName[wide.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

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
