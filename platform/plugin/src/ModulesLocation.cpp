// Finds the modules library from the plug-in's own location; never from the environment.
#include "ModulesLocation.h"

#include <dlfcn.h>

namespace kv25plugin {

std::filesystem::path pluginModuleFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&pluginModuleFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    const auto file = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return (ec ? std::filesystem::path(info.dli_fname) : file).parent_path();
}

std::optional<std::filesystem::path> locateModulesLibrary(const std::filesystem::path& moduleFolder) {
    if (moduleFolder.empty()) return std::nullopt;
    // moduleFolder is <bundle>/Contents/x86_64-linux; the bundle's own folder is three levels up.
    const std::filesystem::path candidates[] = {
        moduleFolder / kModulesFileName,
        moduleFolder.parent_path().parent_path().parent_path() / kModulesFileName,
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // The real file: a link beside a bundle must not load a second copy, and the patch lies beside it.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            const auto real = std::filesystem::canonical(candidate, ec);
            return ec ? candidate : real;
        }
    }
    return std::nullopt;
}

}  // namespace kv25plugin
