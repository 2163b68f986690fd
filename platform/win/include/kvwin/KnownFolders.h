// The per-user folders the system keeps its files in.
#pragma once

#include <filesystem>

#include "kvwin/Exports.h"

namespace kvwin {

// Stands in for the roaming application-data folder: $XDG_CONFIG_HOME when it is an absolute path,
// else ".config" in the home folder ($HOME, else the password database). Empty when no home is known.
KVWIN_API std::filesystem::path userAppDataFolder();

}  // namespace kvwin
