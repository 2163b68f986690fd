// A text the host writes into: what popups, text entries and file dialogs hand back across the boundary.
#pragma once

#include <string>

#include "gmpi/GuiInterfaces.h"

namespace gmpi_gui {

// Lives on the caller's stack for one call; counting does not free it.
class ReturnString final : public gmpi::IString {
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
        if (size < 0 || (size > 0 && data == nullptr)) return gmpi::MP_FAIL;
        text.assign(data, static_cast<size_t>(size));
        return gmpi::MP_OK;
    }
    int32_t getSize() override { return static_cast<int32_t>(text.size()); }
    const char* getData() override { return text.c_str(); }

    std::string text;
};

}  // namespace gmpi_gui
