// Durable replacement with open(O_EXCL), write, fsync, rename and an fsync of the folder; temporary names;
// non-blocking reads of regular files.
#include "kvwin/DurableFile.h"

#include <cerrno>
#include <climits>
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

constexpr long kDefaultNameMax = 255;  // NAME_MAX of the common Linux file systems

}  // namespace

bool containsNul(const std::filesystem::path& path) noexcept {
    return path.native().find('\0') != std::string::npos;
}

std::filesystem::path temporaryPathBeside(const std::filesystem::path& target, std::string_view suffix) {
    std::string name = target.filename().native();
    const std::filesystem::path folder = target.parent_path();
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = kDefaultNameMax;
    if (name.size() + suffix.size() > size_t(limit) && size_t(limit) > suffix.size()) {
        size_t keep = size_t(limit) - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // not mid-character
        name.resize(keep);
    }
    name += suffix;
    return folder / name;
}

ReplaceResult replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                 const uint8_t* data, size_t size) {
    if (containsNul(target) || containsNul(temporary)) return ReplaceResult::NotCreated;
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

RegularFileReader::RegularFileReader(const std::filesystem::path& path) noexcept {
    if (containsNul(path)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RegularFileReader::~RegularFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

int RegularFileReader::next() noexcept {
    if (at_ == filled_) {
        if (fd_ < 0) return -1;
        ssize_t n;
        do n = ::read(fd_, buffer_, sizeof buffer_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            return -1;
        }
        at_ = 0;
        filled_ = size_t(n);
    }
    return buffer_[at_++];
}

}  // namespace kvwin
