// Durable replacement with open(O_EXCL), write, fsync, rename and an fsync of the folder.
#include "kvwin/DurableFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvwin {

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool isReadOnlyFile(const std::filesystem::path& path) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;  // absent: nothing to refuse
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Makes a rename in the folder durable. File systems that cannot sync a folder, or a folder that cannot
// be opened for reading, leave the rename as durable as the system makes it.
bool syncFolder(const std::filesystem::path& folder) noexcept {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return ok;
}

}  // namespace

ReplaceResult replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                 const uint8_t* data, size_t size) {
    // rw for everyone, less the umask: a normal file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return ReplaceResult::NotCreated;

    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;  // a late write error can surface here
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return ReplaceResult::NotWritten;
    }

    if (isReadOnlyFile(target) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return ReplaceResult::NotMoved;
    }
    return syncFolder(target.parent_path()) ? ReplaceResult::Replaced : ReplaceResult::NotMoved;
}

}  // namespace kvwin
