// File identity from the file's status, links followed.
#include "kvwin/FileIdentity.h"

#include <sys/stat.h>

namespace kvwin {

// Fills identity from one stat call: device and inode number, size, and the modification and
// status-change times in nanoseconds; when stat fails, identity stays as it was.
bool fileIdentity(const std::filesystem::path& path, FileIdentity& identity) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                ns(st.st_mtim), ns(st.st_ctim)};
    return true;
}

}  // namespace kvwin
