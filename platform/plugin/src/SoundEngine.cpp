// The engine the plug-in plays until the hosted instrument is part of the build: silence.
#include "SoundEngine.h"

#include <algorithm>

namespace kv25plugin {

namespace {

class SilentEngine final : public SoundEngine {
public:
    bool prepare(double, int) override { return true; }
    void release() override {}
    void setParameter(int, float) noexcept override {}
    void midi(const uint8_t*, int) noexcept override {}
    void setTempo(double) noexcept override {}
    void render(float* left, float* right, int frames) noexcept override {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
    }
};

}  // namespace

std::unique_ptr<SoundEngine> makeSoundEngine(std::shared_ptr<kvhost::ModuleLibrary>) {
    return std::make_unique<SilentEngine>();
}

}  // namespace kv25plugin
