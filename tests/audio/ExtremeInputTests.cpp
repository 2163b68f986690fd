// Every registered module, every input pin: a block of NaN, an infinity or a huge value, then normal input
// again. One block later every audio output is finite and back at its normal level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace {

constexpr int kBlock = 64;
constexpr int kWarmBlocks = 8;   // before the bad block
constexpr int kAfterBlocks = 6;  // after it; the first of them may still carry it
// Normal level: four times the undisturbed output, or twice what the output stage still takes for a signal
// (a saturated filter legitimately reaches about 24).
constexpr float kSignalLimit = 32.0f;

bool isBuilt(const kvhost::PluginDecl& plugin) {
    void* object = nullptr;
    if (modulesLibrary()->createInstance(plugin.id, gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_IID_PLUGIN2, &object) != gmpi::MP_OK)
        return false;
    static_cast<gmpi::IMpPlugin2*>(object)->release();
    return true;
}

// The value a control pin rests at: its parameter's default, its host connection's value, its own default.
float restingValue(const kvhost::PluginDecl& plugin, const kvhost::PinDecl& pin) {
    if (pin.parameterId >= 0 && plugin.parameter(pin.parameterId)) return std::stof(plugin.parameter(pin.parameterId)->defaultValue);
    if (pin.hostConnect == "Voice/Active" || pin.name == "Enhanced") return 1.0f;
    if (pin.hostConnect == "Time/BPM") return 120.0f;
    if (pin.hostConnect == "Voice/VirtualVoiceId") return 3.0f;
    if (pin.name == "Width") return 1.0f;
    if (!pin.defaultValue.empty() && pin.datatype != "bool") return std::stof(pin.defaultValue);
    return 0.0f;
}

float normalSample(const kvhost::PinDecl& pin, int64_t n) {
    return static_cast<float>(0.5 + 0.3 * std::sin(0.02 * static_cast<double>(n) + pin.id));
}

struct Outputs {
    std::vector<std::vector<float>> out;  // by output index
};

// Runs the module with every input normal except `bad` for one block (bad < 0: all normal).
Outputs run(const kvhost::PluginDecl& plugin, int badPin, float badValue) {
    auto m = createModule(plugin.id, 48000.0f, kBlock);
    Outputs r;
    if (!m) return r;
    m->setHostConnection("Voice/Active", 1.0f);
    m->setHostConnection("Voice/VirtualVoiceId", 3.0f);
    m->setHostConnection("Time/BPM", 120.0f);
    std::vector<const kvhost::PinDecl*> audioIn, audioOut;
    for (const kvhost::PinDecl& pin : plugin.audioPins) {
        if (pin.audioRate) {
            (pin.out ? audioOut : audioIn).push_back(&pin);
            if (!pin.out) m->setStreaming(0, pin.id, true);
        } else if (!pin.out && pin.datatype == "float") {
            m->setFloat(0, pin.id, restingValue(plugin, pin));
        } else if (!pin.out && pin.datatype == "int") {
            m->setInt(0, pin.id, static_cast<int32_t>(restingValue(plugin, pin)));
        }
    }
    r.out.resize(audioOut.size());
    const kvhost::PinDecl* bad = badPin >= 0 ? plugin.audioPin(badPin) : nullptr;
    for (int b = 0; b < kWarmBlocks + 1 + kAfterBlocks; ++b) {
        const bool hit = bad && b == kWarmBlocks;
        if (bad && !bad->audioRate && (b == kWarmBlocks || b == kWarmBlocks + 1)) {
            if (bad->datatype == "int") {
                const int32_t v = hit ? (badValue > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min())
                                      : static_cast<int32_t>(restingValue(plugin, *bad));
                m->setInt(0, bad->id, v);
            } else {
                m->setFloat(0, bad->id, hit ? badValue : restingValue(plugin, *bad));
            }
        }
        for (const kvhost::PinDecl* pin : audioIn)
            for (int i = 0; i < kBlock; ++i)
                m->input(pin->id)[i] = hit && pin == bad ? badValue : normalSample(*pin, m->time() + i);
        m->process(kBlock);
        for (size_t k = 0; k < audioOut.size(); ++k) r.out[k].insert(r.out[k].end(), m->output(audioOut[k]->id), m->output(audioOut[k]->id) + kBlock);
    }
    return r;
}

TEST(ExtremeInputs, EveryModuleIsBackToNormalOneBlockAfterABadValueOnAnyInput) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    int checked = 0;
    std::ostringstream report;
    for (const auto& plugin : modulesLibrary()->manifest().plugins()) {
        if (!isBuilt(plugin)) continue;
        const Outputs reference = run(plugin, -1, 0.0f);
        for (const kvhost::PinDecl& pin : plugin.audioPins) {
            if (pin.out || (pin.datatype != "float" && pin.datatype != "int")) continue;
            for (const float v : values) {
                if (pin.datatype == "int" && !std::isfinite(v)) continue;  // an int pin carries only its extremes
                const Outputs hit = run(plugin, pin.id, v);
                for (size_t k = 0; k < hit.out.size(); ++k) {
                    float normal = 1.0f;
                    for (float y : reference.out[k]) normal = std::max(normal, std::fabs(y));
                    float worst = 0.0f;
                    bool finite = true;
                    for (size_t i = static_cast<size_t>((kWarmBlocks + 2) * kBlock); i < hit.out[k].size(); ++i) {
                        finite = finite && std::isfinite(hit.out[k][i]);
                        worst = std::max(worst, std::fabs(hit.out[k][i]));
                    }
                    if (!finite || worst > std::max(4.0f * normal, kSignalLimit))
                        report << plugin.id << " pin " << pin.id << " \"" << pin.name << "\" = " << v << ": output " << k
                               << " peak " << worst << " (normal " << normal << ")\n";
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(report.str(), "");
    EXPECT_GT(checked, 500);
}

}  // namespace
