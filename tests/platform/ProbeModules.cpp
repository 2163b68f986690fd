// Test-only module library: modules that record what the kit calls, and one whose creation throws.
#include <string_view>
#include <vector>

#include "ProbeLog.h"
#include "gmpi/Factory.h"
#include "gmpi/MpBase2.h"

namespace {

// Gives the host tests modules whose behaviour they can predict, and keeps a log of the calls
// these receive. The registrations at the end run while the library loads and give the factory its
// create functions and manifest. Probe then records each update, MIDI message and render into one
// global array, which the tests read and clear through two exported functions. All instances share
// that log, while the update count is kept per instance.
ProbeCall probeLog[kProbeLogCapacity];
int probeLogSize = 0;

// Calls beyond the capacity are dropped silently. There is no locking, so modules must not run on
// several threads at once.
void record(ProbeCall c) {
    if (probeLogSize < kProbeLogCapacity) probeLog[probeLogSize++] = c;
}

class Probe final : public gmpi::MpBase2 {
public:
    Probe() {
        // The ids must match the pins of "Test Probe" in kManifest, which is what the host reads.
        registerPin(0, &a_);
        registerPin(1, &b_);
        registerPin(2, &midi_);
        registerPin(3, &out_);
        registerPin(4, &count_);
        registerPin(5, &in_);
    }
    void updatePins() override {
        // Counted before it is sent, so the first update gives 1.
        ++updates_;
        record({kProbeUpdate, blockPosition(), a_.isUpdated() ? 1 : 0, b_.isUpdated() ? 1 : 0});
        // B > 0.5 keeps the output streaming; A > 0.5 allows sleep.
        out_.setStreaming(b_.getValue() > 0.5f);
        // Until this has run once the module has no routine and nothing is rendered.
        selectRenderBlock(&Probe::renderBlock);
        allowSleep(a_.getValue() > 0.5f);
        count_ = updates_;
    }
    void receiveMidi(int pinId, const unsigned char* bytes, int size) override {
        // An empty message is recorded as -1, a value no byte can have.
        record({kProbeMidi, blockPosition(), pinId, size > 0 ? bytes[0] : -1});
    }
    void renderBlock(int count) noexcept {
        record({kProbeRender, blockPosition(), count, 0});
        const float* in = in_.getBuffer();
        float* out = out_.getBuffer();
        // Index 0 is the start of this stretch, not of the whole block: the kit splits blocks at
        // events, so A stays constant throughout the loop.
        for (int i = 0; i < count; ++i) out[i] = in[i] + a_.getValue();
    }

private:
    gmpi::FloatInPin a_;
    gmpi::FloatInPin b_;
    gmpi::MidiInPin midi_;
    gmpi::AudioOutPin out_;
    gmpi::IntOutPin count_;
    gmpi::AudioInPin in_;
    int updates_ = 0;
};

// Allocates in its members, then fails: the factory must answer -1 and nothing may leak.
class Thrower final : public gmpi::MpBase2 {
public:
    // Throws only after the vector is filled and a pin registered. The destructor of Thrower does
    // not run then, but its members and base are still destroyed.
    Thrower() : buffer_(4096, 1.0f) {
        registerPin(0, &out_);
        throw std::bad_alloc();
    }

private:
    std::vector<float> buffer_;
    gmpi::AudioOutPin out_;
};

constexpr std::string_view kManifest =
    "<?xml version='1.0' encoding='utf-8'?>\r\n<PluginList>\r\n"
    "  <Plugin id=\"Test Probe\" name=\"Probe\" category=\"Test\">\r\n    <Audio>\r\n"
    "      <Pin id=\"0\" name=\"A\" datatype=\"float\" />\r\n"
    "      <Pin id=\"1\" name=\"B\" datatype=\"float\" />\r\n"
    "      <Pin id=\"2\" name=\"MIDI\" datatype=\"midi\" />\r\n"
    "      <Pin id=\"3\" name=\"Out\" datatype=\"float\" rate=\"audio\" direction=\"out\" />\r\n"
    "      <Pin id=\"4\" name=\"Count\" datatype=\"int\" direction=\"out\" />\r\n"
    "      <Pin id=\"5\" name=\"In\" datatype=\"float\" rate=\"audio\" />\r\n"
    "    </Audio>\r\n  </Plugin>\r\n"
    "  <Plugin id=\"Test Thrower\" name=\"Thrower\" category=\"Test\">\r\n    <Audio>\r\n"
    "      <Pin id=\"0\" name=\"Out\" datatype=\"float\" rate=\"audio\" direction=\"out\" />\r\n"
    "    </Audio>\r\n  </Plugin>\r\n</PluginList>";

[[maybe_unused]] const int32_t r1 = gmpi::registerModule(0, L"Test Probe", &gmpi::createModule<Probe>);
// A second registration of the same key is ignored: the first create function stays.
[[maybe_unused]] const int32_t r2 = gmpi::registerModule(0, L"Test Probe", &gmpi::createModule<Thrower>);
[[maybe_unused]] const int32_t r3 = gmpi::registerModule(0, L"Test Thrower", &gmpi::createModule<Thrower>);
// The returned view refers to a string literal, so it stays valid as long as the library is
// loaded.
[[maybe_unused]] const int32_t r4 = gmpi::registerResource("GMPXML", 1, [] { return kManifest; });

}  // namespace

GMPI_EXPORT int kv25ProbeLog(const ProbeCall** calls) {
    *calls = probeLog;
    // The caller gets the live array, not a copy, and may read only this many entries.
    return probeLogSize;
}

// Resets the count alone; old entries stay in the array until they are overwritten.
GMPI_EXPORT void kv25ProbeClear() { probeLogSize = 0; }
