// Controller side of the kit: the controller base with its host, handle and reference count.
#pragma once

#include <cstdint>

#include "gmpi/GuiInterfaces.h"

namespace GmpiSdk {

// Implements the controller and parameter-observer interfaces; the object deletes itself at count 0.
class Controller : public gmpi::IMpController, public gmpi::IMpParameterObserver {
public:
    Controller() = default;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    virtual ~Controller();

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override;

    int32_t parameterChanged(int32_t, int32_t, int32_t, const void*, int32_t) override { return gmpi::MP_OK; }
    // Default hand-over: fetches the controller host and the own handle; -2 without a controller host.
    int32_t setHost(gmpi::IMpUnknown* host) override;
    int32_t open() override { return gmpi::MP_OK; }
    int32_t setPinDefault(int32_t, int32_t, const char*) override { return gmpi::MP_OK; }
    int32_t setPin(int32_t, int32_t, int32_t, const void*) override { return gmpi::MP_OK; }
    int32_t notifyPin(int32_t, int32_t) override { return gmpi::MP_OK; }
    int32_t onDelete() override { return gmpi::MP_OK; }
    int32_t preSaveState() override { return gmpi::MP_OK; }

    gmpi::IMpControllerHost* getHost() const noexcept { return host_; }
    int32_t getHandle() const noexcept { return handle_; }

protected:
    // Stores the host's controller interface (replacing any earlier one); false when it offers none.
    bool acquireHost(gmpi::IMpUnknown* host);

    gmpi::IMpControllerHost* host_ = nullptr;
    int32_t handle_ = -1;

private:
    int32_t refCount_ = 1;
};

}  // namespace GmpiSdk
