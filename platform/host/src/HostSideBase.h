// The host interface a module sees, less the two output callbacks each kind of hosting records its own way.
#pragma once

#include "gmpi/Interfaces.h"

namespace kvhost {

// Refers to the hosting object's own fields, which outlive the module.
class HostSideBase : public gmpi::IMpAudioPluginHost {
public:
    HostSideBase(const float& sampleRate, const int& maxBlock, int& latency, bool& asleep)
        : sampleRate_(sampleRate), maxBlock_(maxBlock), latency_(latency), asleep_(asleep) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        if (out == nullptr) return gmpi::MP_FAIL;
        if (iid == gmpi::MP_IID_AUDIO_PLUGIN_HOST || iid == gmpi::MP_IID_UNKNOWN) {
            *out = static_cast<gmpi::IMpAudioPluginHost*>(this);
            return gmpi::MP_OK;
        }
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    // Owned by the hosting object, which outlives its plugin.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t setLatency(int32_t latency) override {
        latency_ = latency;
        return gmpi::MP_OK;
    }
    int32_t sleepRequest() override {
        asleep_ = true;
        return gmpi::MP_OK;
    }
    int32_t getBlockSize(int32_t& value) override {
        value = maxBlock_;
        return gmpi::MP_OK;
    }
    int32_t getSampleRate(float& value) override {
        value = sampleRate_;
        return gmpi::MP_OK;
    }

protected:
    ~HostSideBase() = default;

private:
    const float& sampleRate_;
    const int& maxBlock_;
    int& latency_;
    bool& asleep_;
};

}  // namespace kvhost
