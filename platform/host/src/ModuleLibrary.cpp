// Loads a module library with dlopen and reaches its factory and resources by export name.
#include <dlfcn.h>

#include "kvhost/Host.h"

namespace kvhost {

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string narrow(std::wstring_view wide) {
    std::string out;
    for (wchar_t w : wide) {
        const auto cp = static_cast<char32_t>(w);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::shared_ptr<ModuleLibrary> ModuleLibrary::open(const std::string& path, std::string* error) {
    std::shared_ptr<ModuleLibrary> lib(new ModuleLibrary());
    lib->path_ = path;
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
    lib->manifestText_ = std::string(*text);
    auto manifest = Manifest::parse(lib->manifestText_, error);
    if (!manifest) return nullptr;
    lib->manifest_ = std::move(*manifest);
    return lib;
}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

int32_t ModuleLibrary::createInstance(std::string_view moduleId, int32_t subType, const gmpi::MpGuid& iid,
                                      void** out) const {
    const std::wstring id = widen(moduleId);
    return factory_->createInstance(id.c_str(), subType, iid, out);
}

std::optional<std::string_view> ModuleLibrary::resource(const char* type, int32_t id) const {
    if (getResource_ == nullptr) return std::nullopt;
    const void* data = nullptr;
    int64_t size = 0;
    if (getResource_(type, id, &data, &size) != gmpi::MP_OK || data == nullptr || size < 0) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

void* ModuleLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace kvhost
