// The kit's returned-string object: what a GUI module hands the host to fill (resource URIs, entered text, paths).
#pragma once

#include <cstdint>
#include <string>

#include "gmpi/GuiInterfaces.h"

namespace gmpi_gui {

// Held by value by its user: counting does not free it.
class MpString final : public gmpi::IString {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        if (returnInterface == nullptr) return gmpi::MP_FAIL;
        if (iid == gmpi::MP_IID_RETURNSTRING || iid == gmpi::MP_IID_UNKNOWN) {
            *returnInterface = static_cast<gmpi::IString*>(this);
            return gmpi::MP_OK;
        }
        *returnInterface = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setData(const char* data, int32_t size) override {
        text.assign(data != nullptr ? data : "", data != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
        return gmpi::MP_OK;
    }
    int32_t getSize() override { return static_cast<int32_t>(text.size()); }
    const char* getData() override { return text.c_str(); }

    std::string text;
};

}  // namespace gmpi_gui
