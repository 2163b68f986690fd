// Loads a module library with dlopen and reaches its factory and resources by export name.
#include <dlfcn.h>

#include "gmpi/Utf8.h"
#include "kvhost/Host.h"

namespace kvhost {

// Opens a module's shared library, fetches its factory and manifest, and keeps them together with
// the handle. open has to succeed at every step: load, factory, manifest resource, parse. An early
// return drops the shared_ptr, whose destructor unloads the library again. Afterwards
// createInstance and resource call through the function pointers found here, so nothing obtained
// from them may be used once the library is unloaded.
std::shared_ptr<ModuleLibrary> ModuleLibrary::open(const std::string& path, std::string* error) {
    std::shared_ptr<ModuleLibrary> lib(new ModuleLibrary());
    lib->path_ = path;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL lets
    // several modules export the same names without one binding to another's.
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->handle_ == nullptr) {
        if (error) *error = std::string("Could not load the module library: ") + dlerror();
        return nullptr;
    }
    auto getFactory = reinterpret_cast<MP_GetFactoryFn>(dlsym(lib->handle_, "MP_GetFactory"));
    lib->getResource_ = reinterpret_cast<MP_GetResourceFn>(dlsym(lib->handle_, "MP_GetResource"));
    void* factory = nullptr;
    if (getFactory == nullptr || getFactory(&factory) != gmpi::MP_OK || factory == nullptr) {
        if (error) *error = "The library has no GMPI factory.";
        return nullptr;
    }
    lib->factory_ = static_cast<gmpi::IMpFactory*>(factory);
    const auto text = lib->resource("GMPXML", 1);
    if (!text) {
        if (error) *error = "The library carries no module manifest.";
        return nullptr;
    }
    // Copied because the resource view points at memory the module provides.
    lib->manifestText_ = std::string(*text);
    auto manifest = Manifest::parse(lib->manifestText_, error);
    if (!manifest) return nullptr;
    lib->manifest_ = std::move(*manifest);
    return lib;
}

ModuleLibrary::~ModuleLibrary() {
    // The handle is null when dlopen itself failed.
    if (handle_ != nullptr) dlclose(handle_);
}

int32_t ModuleLibrary::createInstance(std::string_view moduleId, int32_t subType, const gmpi::MpGuid& iid,
                                      void** out) const {
    const std::wstring id = gmpi_text::utf8ToWide(moduleId);
    return factory_->createInstance(id.c_str(), subType, iid, out);
}

// A module without MP_GetResource is treated like one that lacks the resource. The view is not a
// copy and is not necessarily null-terminated.
std::optional<std::string_view> ModuleLibrary::resource(const char* type, int32_t id) const {
    if (getResource_ == nullptr) return std::nullopt;
    const void* data = nullptr;
    int64_t size = 0;
    if (getResource_(type, id, &data, &size) != gmpi::MP_OK || data == nullptr || size < 0) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

void* ModuleLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace kvhost
