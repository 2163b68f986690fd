// Per-user folders from the XDG base-directory variables.
#include "kvwin/KnownFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kvwin {

namespace {

std::filesystem::path absoluteFromEnv(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return {};  // relative values are to be ignored
    return std::filesystem::path(value);
}

std::filesystem::path homeFolder() {
    if (std::filesystem::path home = absoluteFromEnv("HOME"); !home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));  // 16 KiB when the system gives no hint
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path userAppDataFolder() {
    if (std::filesystem::path config = absoluteFromEnv("XDG_CONFIG_HOME"); !config.empty()) return config;
    const std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / ".config";
}

}  // namespace kvwin
