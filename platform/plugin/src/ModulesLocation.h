// Where the plug-in finds the modules library: beside its own module file, else beside its bundle.
#pragma once

#include <filesystem>
#include <optional>

namespace kv25plugin {

inline constexpr const char* kModulesFileName = "Korvel2PlusModules.sem";

// The folder of the loaded plug-in module (.../Korvel2Plus.vst3/Contents/x86_64-linux).
std::filesystem::path pluginModuleFolder();

// The first existing candidate for a plug-in module in that folder, links resolved; none when neither exists.
std::optional<std::filesystem::path> locateModulesLibrary(const std::filesystem::path& moduleFolder);

}  // namespace kv25plugin
