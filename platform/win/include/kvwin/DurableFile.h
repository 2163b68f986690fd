// File calls of the atomic writer and the small readers: durable whole-file replacement (a new file written and
// flushed beside the target, then renamed over it), temporary names that fit, and reading regular files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kvwin/Exports.h"

namespace kvwin {

enum class ReplaceResult {
    Replaced,    // the target holds the content, and the rename is on the device
    NotCreated,  // the temporary file could not be created (missing folder, no permission, name taken)
    NotWritten,  // writing or flushing failed; the temporary file was removed if possible
    NotMoved,    // the rename failed or could not be made durable; the temporary file was removed if possible
};

// True when the path holds a NUL byte: the system would read it only up to there, so such a path is refused.
KVWIN_API bool containsNul(const std::filesystem::path& path) noexcept;

// target followed by suffix, beside it; when that name would pass the folder's file-name limit, the target's
// name is shortened (at a UTF-8 character boundary) so that the name with the suffix fits.
KVWIN_API std::filesystem::path temporaryPathBeside(const std::filesystem::path& target, std::string_view suffix);

// Creates temporary exclusively (it must not exist), writes all size bytes, flushes them to the device,
// renames it over target and flushes target's folder. A target that is a read-only file (no write bit)
// is refused, as a replacing move refuses it on Windows. The temporary path must be in target's folder. A path
// with a NUL byte is not created.
KVWIN_API ReplaceResult replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                 const uint8_t* data, size_t size);

// Reads a file byte by byte through a buffer. Opens without blocking and reads only a regular file, so a FIFO,
// a device or a folder in the file's place reads as nothing instead of blocking or failing late.
class KVWIN_API RegularFileReader {
public:
    explicit RegularFileReader(const std::filesystem::path& path) noexcept;
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    // The next byte, or -1 at the end or after a read error.
    int next() noexcept;

private:
    int fd_ = -1;
    uint8_t buffer_[4096];
    size_t at_ = 0, filled_ = 0;
};

}  // namespace kvwin
