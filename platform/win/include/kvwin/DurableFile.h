// Durable whole-file replacement: a new file written and flushed beside the target, then renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kvwin {

enum class ReplaceResult {
    Replaced,    // the target holds the content, and the rename is on the device
    NotCreated,  // the temporary file could not be created (missing folder, no permission, name taken)
    NotWritten,  // writing or flushing failed; the temporary file was removed if possible
    NotMoved,    // the rename failed or could not be made durable; the temporary file was removed if possible
};

// Creates temporary exclusively (it must not exist), writes all size bytes, flushes them to the device,
// renames it over target and flushes target's folder. A target that is a read-only file (no write bit)
// is refused, as a replacing move refuses it on Windows. The temporary path must be in target's folder.
ReplaceResult replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                 const uint8_t* data, size_t size);

}  // namespace kvwin
