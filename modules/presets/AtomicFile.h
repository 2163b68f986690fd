// Whole-file writes that leave either the complete old content or the complete new content on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// Writes content (at most 16 MiB) to a temporary file beside target (target's name, ".tmp-" and a fresh
// preset id; the name shortened when that would pass the file-name limit), flushes it and renames it over target; returns once the rename is on the device. On
// failure throws a preset error and target keeps its previous state. On Linux, paths are UTF-8 bytes; a path
// with a NUL byte fails as a folder that cannot be written.
void writeFileAtomically(const std::filesystem::path& target, const std::vector<uint8_t>& content);

// The panel's argument order.
inline void writeFileAtomically(const std::vector<uint8_t>& content, const std::filesystem::path& target) {
    writeFileAtomically(target, content);
}
