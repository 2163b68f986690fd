// What identifies one version of a file: a reader may keep what it learned from a file while this stays the same.
#pragma once

#include <cstdint>
#include <filesystem>

#include "kvwin/Exports.h"

namespace kvwin {

// Device, file number, size, and the modification and change times in nanoseconds. Any write, replacement or
// rename onto the path changes at least one of them (the change time cannot be set back by a program).
struct FileIdentity {
    uint64_t device = 0, file = 0, size = 0;
    int64_t modified = 0, changed = 0;
    bool operator==(const FileIdentity&) const = default;
};

// False when the path cannot be examined.
KVWIN_API bool fileIdentity(const std::filesystem::path& path, FileIdentity& identity) noexcept;

}  // namespace kvwin
