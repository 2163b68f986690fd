// The module factory behind MP_GetFactory, and the library's resource table.
#include "gmpi/Factory.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace gmpi {
namespace {

using Key = std::pair<int32_t, std::wstring>;

std::map<Key, CreateFunction>& registry() {
    static std::map<Key, CreateFunction> modules;  // function-local: safe from initialisation order
    return modules;
}

struct Resource {
    ResourceProvider provider;
    bool loaded = false;
    std::string_view bytes;
};

std::map<std::pair<std::string, int32_t>, Resource>& resources() {
    static std::map<std::pair<std::string, int32_t>, Resource> table;
    return table;
}

class Factory final : public IMpFactory {
public:
    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override {
        if (returnInterface == nullptr) return MP_FAIL;
        if (iid == MP_IID_FACTORY || iid == MP_IID_UNKNOWN) {
            *returnInterface = static_cast<IMpFactory*>(this);
            return MP_OK;
        }
        *returnInterface = nullptr;
        return MP_NOSUPPORT;
    }
    // The factory lives as long as the library: counting is not needed.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    int32_t createInstance(const wchar_t* uniqueId, int32_t subType, const MpGuid& iid,
                           void** returnInterface) override {
        if (returnInterface == nullptr || uniqueId == nullptr) return MP_FAIL;
        *returnInterface = nullptr;
        const auto found = registry().find(Key{subType, uniqueId});
        if (found == registry().end()) return MP_NOSUPPORT;
        IMpUnknown* object = nullptr;
        try {
            object = found->second();
        } catch (...) {
            return MP_FAIL;
        }
        if (object == nullptr) return MP_FAIL;
        const int32_t r = object->queryInterface(iid, returnInterface);
        object->release();  // the interface holds the reference now, or the object is gone
        return r == MP_OK ? MP_OK : MP_NOSUPPORT;
    }
};

}  // namespace

int32_t registerModule(int32_t subType, const wchar_t* uniqueId, CreateFunction create) {
    registry().emplace(Key{subType, uniqueId}, create);  // emplace keeps the first registration
    return MP_OK;
}

int32_t registerResource(const char* type, int32_t id, ResourceProvider provider) {
    resources().emplace(std::pair<std::string, int32_t>{type, id}, Resource{provider, false, {}});
    return MP_OK;
}

}  // namespace gmpi

GMPI_EXPORT int32_t MP_GetFactory(void** returnInterface) {
    static gmpi::Factory factory;
    if (returnInterface == nullptr) return gmpi::MP_FAIL;
    *returnInterface = static_cast<gmpi::IMpFactory*>(&factory);
    return gmpi::MP_OK;
}

// On Windows the host reads the library's PE resources; here it asks the library by (type, id).
GMPI_EXPORT int32_t MP_GetResource(const char* type, int32_t id, const void** data, int64_t* size) {
    if (type == nullptr || data == nullptr || size == nullptr) return gmpi::MP_FAIL;
    auto& table = gmpi::resources();
    const auto found = table.find({type, id});
    if (found == table.end()) return gmpi::MP_NOSUPPORT;
    gmpi::Resource& r = found->second;
    if (!r.loaded) {
        r.bytes = r.provider();
        r.loaded = true;
    }
    *data = r.bytes.data();
    *size = static_cast<int64_t>(r.bytes.size());
    return gmpi::MP_OK;
}
