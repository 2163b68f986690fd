// The motion module driving the oscillator bank, wired block by block as the host wires the voice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModuleFixture.h"
#include "parameters/ModulePins.h"
#include "parameters/ParameterTable.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;
constexpr int kBuses = 12;
// Oscillator bank pins.
constexpr const kv25::ModuleSpec& kBankPins = kv25::analogBankModule;
constexpr int kBankPitch = kv25::pinId(kBankPins, "Pitch 1"), kBankShape = kv25::pinId(kBankPins, "Shape 1"),
              kBankEnhanced = kv25::pinId(kBankPins, "Enhanced"), kBankVoiceId = kv25::pinId(kBankPins, "Voice ID"),
              kBankBus = kv25::pinId(kBankPins, "Motion bus 0"), kBankOut = kv25::pinId(kBankPins, "OSC 1 L");
// Motion pins and parameters.
constexpr int kMotionEnhanced = kv25::pinId(kv25::motionModule, "Enhanced");
constexpr int kMotionEnable = kv25::parameterId("MOTION ENABLE"), kMotionTrim = kv25::parameterId("MOTION OUTPUT TRIM");
constexpr int kRouteAmounts[] = {kv25::parameterId("MOTION 1 AMOUNT"), kv25::parameterId("MOTION 2 AMOUNT"),
                                 kv25::parameterId("MOTION 3 AMOUNT"), kv25::parameterId("MOTION 4 AMOUNT")};

class VoiceChain {
public:
    // motionOn: "Enhanced" and MOTION ENABLE of the motion module; trimDb: MOTION OUTPUT TRIM.
    VoiceChain(bool motionOn, float trimDb)
        : motion_(createModule("BKW Korvel2Plus Motion", kRate, kBlock)),
          bank_(createModule("BKW Korvel2Plus Analog Bank", kRate, kBlock)) {
        motion_->setFloat(0, kMotionEnhanced, motionOn ? 1.0f : 0.0f);
        motion_->setParameter(0, kMotionEnable, motionOn ? 1.0f : 0.0f);
        motion_->setParameter(0, kMotionTrim, trimDb);
        for (int p : kRouteAmounts) motion_->setParameter(0, p, 0.0f);  // only the trim moves the buses
        bank_->setHostConnection("Voice/Active", 1.0f);
        bank_->setInt(0, kBankVoiceId, 3);
        bank_->setFloat(0, kBankEnhanced, 1.0f);
        for (int j = 0; j < 4; ++j) {
            bank_->setInt(0, kBankShape + j, 1);  // saw
            std::fill_n(bank_->input(kBankPitch + j), kBlock, 0.5f);
        }
        for (int b = 0; b < kBuses; ++b) bank_->setStreaming(0, kBankBus + b, true);
    }

    // Runs one block: motion first, its buses copied into the bank's bus inputs.
    void block() {
        motion_->process(kBlock);
        for (int b = 0; b < kBuses; ++b) std::copy_n(motion_->output(b), kBlock, bank_->input(kBankBus + b));
        bank_->process(kBlock);
        const float* out = bank_->output(kBankOut);
        left_.insert(left_.end(), out, out + kBlock);
    }

    const std::vector<float>& left() const { return left_; }
    const float* bus(int b) const { return motion_->output(b); }

private:
    std::unique_ptr<kvhost::AudioModule> motion_, bank_;
    std::vector<float> left_;
};

double rms(const std::vector<float>& x, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// Motion switched off gives the bank its neutral buses: the same sound as buses 0..3 and 11 held at 1.
TEST(VoiceChain, MotionOffIsTheNeutralBank) {
    VoiceChain chain(false, -6.0f);
    auto reference = createModule("BKW Korvel2Plus Analog Bank", kRate, kBlock);
    reference->setHostConnection("Voice/Active", 1.0f);
    reference->setInt(0, kBankVoiceId, 3);
    reference->setFloat(0, kBankEnhanced, 1.0f);
    for (int j = 0; j < 4; ++j) {
        reference->setInt(0, kBankShape + j, 1);
        std::fill_n(reference->input(kBankPitch + j), kBlock, 0.5f);
    }
    for (int b = 0; b < kBuses; ++b) {
        reference->setStreaming(0, kBankBus + b, true);
        std::fill_n(reference->input(kBankBus + b), kBlock, (b <= 3 || b == 11) ? 1.0f : 0.0f);
    }
    std::vector<float> expected;
    for (int k = 0; k < 100; ++k) {
        chain.block();
        reference->process(kBlock);
        expected.insert(expected.end(), reference->output(kBankOut), reference->output(kBankOut) + kBlock);
    }
    ASSERT_EQ(chain.left().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(chain.left()[i], expected[i]) << i;
}

// With motion on, MOTION OUTPUT TRIM -6 dB reaches the bank as a common level of 10^(-0.3).
TEST(VoiceChain, OutputTrimScalesTheBankOnceTheFadeHasSettled) {
    VoiceChain on(true, -6.0f);
    VoiceChain off(false, -6.0f);
    for (int k = 0; k < 150; ++k) {  // 0.2 s: the 12 ms fade has long settled
        on.block();
        off.block();
    }
    EXPECT_NEAR(on.bus(11)[kBlock - 1], std::pow(10.0, -0.3), 1e-6);
    const size_t settled = 100 * kBlock;
    EXPECT_NEAR(rms(on.left(), settled) / rms(off.left(), settled), std::pow(10.0, -0.3), 1e-4);
    EXPECT_GT(rms(off.left(), settled), 0.01) << "the reference voice sounds";
}

}  // namespace
