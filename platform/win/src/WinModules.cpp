// Module lookup by file name, file names of modules and export lookup by name: the libraries already loaded in the process, found with
// dl_iterate_phdr; a module handle is the library's base address, as GetModuleHandleExW gives it.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "WinState.h"
#include "gmpi/Utf8.h"

namespace kvwin::detail {

namespace {

struct Found {
    std::string wanted;   // file name to match (empty: the program itself)
    uintptr_t base = 0;   // or the base to match
    uintptr_t foundBase = 0;
    std::string path;
};

uintptr_t baseOf(const dl_phdr_info* info) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD) return (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) & ~(page - 1);
    return info->dlpi_addr;
}

// Windows compares module names without letter case.
bool sameFileName(const std::string& path, const std::string& name) {
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.size() != name.size()) return false;
    for (size_t i = 0; i < file.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(file[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

int visit(dl_phdr_info* info, size_t, void* data) {
    auto* f = static_cast<Found*>(data);
    const std::string path = info->dlpi_name ? info->dlpi_name : "";
    const uintptr_t base = baseOf(info);
    const bool match = f->base ? base == f->base : (f->wanted.empty() ? path.empty() : sameFileName(path, f->wanted));
    if (!match) return 0;
    f->foundBase = base;
    f->path = path;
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
}  // namespace kvwin::detail

using namespace kvwin::detail;

extern "C" {

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    Found f;
    if (moduleName) {
        // File names here are ASCII; anything wider cannot name a loaded library.
        for (const wchar_t* p = moduleName; *p; ++p) {
            if (*p > 0x7F) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            f.wanted += static_cast<char>(*p);
        }
        if (f.wanted.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    dl_iterate_phdr(visit, &f);
    if (!f.foundBase) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(f.foundBase);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Found f;
    f.base = reinterpret_cast<uintptr_t>(module);
    if (!dl_iterate_phdr(visit, &f)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Look the name up in that library alone; it is loaded already, so this only takes a reference for a moment.
    void* handle = dlopen(f.path.empty() ? nullptr : f.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    dlclose(handle);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

// The absolute path of a loaded module by its base; null names the program.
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
        Found f;
        f.base = reinterpret_cast<uintptr_t>(module);
        if (!dl_iterate_phdr(visit, &f)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = f.path.empty() ? programPath() : f.path;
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

}  // extern "C"
