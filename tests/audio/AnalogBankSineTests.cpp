// The bank's quick sine against the 1-ulp one it replaced: the voice rendered both ways, on a demanding patch
// (sine FM and ring on every sub-voice of a detuned, spread, drifting stack, its pitches, FM depth and pan moving),
// stays within a millionth of its peak on every output, on every lane path, alone and batched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "audio/AnalogBankVoice.h"
#include "dsp/SimdPath.h"
#include "parameters/ParameterTable.h"

namespace {

// Renders the same two voices with the sine switch off and then on, and compares the two results
// sample by sample. demandingSettings fixes the parameters, render feeds moving inputs block by
// block and collects the outputs, and the test relates the largest difference to the peak. The
// lane path and the sine form are shared settings assigned through returned references, so they
// must be set before render is called. Each render builds new voices with the same seeds and
// inputs, so within one pass only the switch differs.
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kSeconds = 2;
constexpr int kVoices = 2;

// Every output of every voice, each one sample after another.
using Render = std::vector<std::array<std::vector<float>, 12>>;

// The voice number varies the routing: voice 0 gets FM route 0, ring pair 1 and ratio 1.5, voice 1
// gets route 1, pair 2 and ratio 1.75. A batch therefore holds voices that differ in more than
// pitch.
BankSettings demandingSettings(int voice) {
    BankSettings s{};
    s.smoothing = kv25::parameterSmoothingCoefficient(kRate, kv25::kAnalogBankSmoothingSeconds);
    s.fmRoute = voice % 3;
    s.ringPair = (voice + 1) % 3;
    s.fmRatio = 1.5 + 0.25 * voice;
    s.ringBalance = 0.3;
    s.wantedStack = 4;
    s.gainCompensation = true;
    s.keepLow = true;
    s.motionVoiceOffset = 0.0;
    const double fine[4] = {3.0, -7.0, 0.0, 11.0};
    for (int j = 0; j < 4; ++j) {
        s.fine[j] = fine[j];
        // Shape 0 is the sine, so all four oscillators go through the code under comparison.
        s.shape[j] = 0;
    }
    // Values are matched to the smoothed parameters by position, so their order must follow the
    // bank's own indexing. If kBankSmoothedCount grew, the added targets would silently be 0.
    const double target[kBankSmoothedCount] = {40.0, 60.0, 50.0, 20.0, 60.0, 70.0, 80.0};
    std::copy(target, target + kBankSmoothedCount, s.target);
    return s;
}

// kVoices voices for kSeconds, one by one or in one batch call per block.
Render render(bool batched) {
    std::vector<AnalogBankVoice> voices(kVoices);
    std::vector<BankSettings> settings;
    std::vector<std::array<double, kBankSmoothedCount>> smoothed(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        voices[static_cast<size_t>(v)].prepare();
        // The seed depends on the voice alone (11 and 12), which gives every call of render the
        // same starting state.
        voices[static_cast<size_t>(v)].reset(kRate, 11 + v);
        settings.push_back(demandingSettings(v));
        // Starting at 0, away from the targets, brings the parameter glides into the comparison.
        smoothed[static_cast<size_t>(v)].fill(0.0);
    }
    // These buffers live outside the block loop and are never resized, so the pointers handed to
    // the voices stay valid. They start zeroed, and buses not written below stay at 0.
    std::vector<std::array<std::array<float, kBlock>, 4>> pitch(kVoices);
    std::vector<std::array<std::array<float, kBlock>, kv25::kMotionBusCount>> bus(kVoices);
    std::vector<std::array<std::array<float, kBlock>, 12>> out(kVoices);
    Render r(kVoices);
    // 2 s at 48000 Hz is 96000 frames, exactly 1500 blocks of 64. A length that is not a multiple
    // of kBlock would render past the end by part of a block.
    for (int frame = 0; frame < kSeconds * static_cast<int>(kRate); frame += kBlock) {
        std::vector<BankInputs> in(kVoices);
        std::vector<BankOutputs> outs(kVoices);
        std::vector<AnalogBankVoice*> voicePointers;
        std::vector<double (*)[kBankSmoothedCount]> smoothedPointers;
        for (int v = 0; v < kVoices; ++v) {
            const size_t vi = static_cast<size_t>(v);
            for (int i = 0; i < kBlock; ++i) {
                // Time counts from the start of the render, not of the block, so the modulation
                // has no jumps at block edges.
                const double t = (frame + i) / kRate;
                for (int j = 0; j < 4; ++j)
                    pitch[vi][static_cast<size_t>(j)][static_cast<size_t>(i)] =
                        static_cast<float>(0.45 + 0.03 * j + 0.02 * v + 0.01 * std::sin(2.0 * kv25::kPi * (5.0 + j) * t));
                auto& b = bus[vi];
                for (int k = 0; k < 4; ++k) b[static_cast<size_t>(kv25::kBusLevel1 + k)][static_cast<size_t>(i)] = 1.0f;
                // The depth swings between -0.2 and 0.2 and passes through zero, so both signs of
                // FM are covered.
                b[kv25::kBusFmDepth][static_cast<size_t>(i)] = static_cast<float>(0.2 * std::sin(2.0 * kv25::kPi * 0.7 * t));
                b[kv25::kBusPan][static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kv25::kPi * 0.3 * t + v));
                b[kv25::kBusEnableFade][static_cast<size_t>(i)] = 1.0f;
                b[kv25::kBusTrim][static_cast<size_t>(i)] = 1.0f;
            }
            for (int j = 0; j < 4; ++j) in[vi].pitch[j] = pitch[vi][static_cast<size_t>(j)].data();
            for (int k = 0; k < kv25::kMotionBusCount; ++k) in[vi].bus[k] = bus[vi][static_cast<size_t>(k)].data();
            for (int k = 0; k < 8; ++k) outs[vi].osc[k] = out[vi][static_cast<size_t>(k)].data();
            outs[vi].cutoffMotion = out[vi][8].data();
            outs[vi].resonanceMotion = out[vi][9].data();
            outs[vi].chorusMotion = out[vi][10].data();
            outs[vi].dimensionMotion = out[vi][11].data();
            voicePointers.push_back(&voices[vi]);
            // The voice takes a pointer to a plain array, so the std::array's storage is viewed as
            // one. It is the same storage in every block, which lets the smoothing carry on across
            // blocks.
            smoothedPointers.push_back(reinterpret_cast<double (*)[kBankSmoothedCount]>(smoothed[vi].data()));
        }
        if (batched) {
            const std::vector<double> rates(kVoices, kRate);
            AnalogBankVoice::renderTogether(voicePointers.data(), settings.data(), smoothedPointers.data(), in.data(),
                                            outs.data(), rates.data(), kVoices, kBlock);
        } else {
            for (int v = 0; v < kVoices; ++v)
                voices[static_cast<size_t>(v)].render(settings[static_cast<size_t>(v)], *smoothedPointers[static_cast<size_t>(v)],
                                                      in[static_cast<size_t>(v)], outs[static_cast<size_t>(v)], kBlock, kRate);
        }
        // The next block overwrites out, so its samples are appended here first.
        for (int v = 0; v < kVoices; ++v)
            for (int k = 0; k < 12; ++k)
                r[static_cast<size_t>(v)][static_cast<size_t>(k)].insert(r[static_cast<size_t>(v)][static_cast<size_t>(k)].end(),
                                                                          out[static_cast<size_t>(v)][static_cast<size_t>(k)].begin(),
                                                                          out[static_cast<size_t>(v)][static_cast<size_t>(k)].end());
    }
    return r;
}

// Restores the bank's lane path and sine form.
class BankSine : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a broken comparison does not leave the slower sine or
    // another path set for later tests.
    void TearDown() override {
        kv25::detail::bankLanePath() = savedPath_;
        kv25::detail::bankQuickSine() = true;
    }

private:
    kv25::detail::SimdPath savedPath_ = kv25::detail::bankLanePath();
};

TEST_F(BankSine, TheQuickSineStaysWithinAMillionthOfThePeakOfTheFullOne) {
    std::vector<kv25::detail::SimdPath> paths = {kv25::detail::SimdPath::Sse2};
    // AVX2 instructions fault on a processor without them, so this path is added only after the
    // check.
    if (kv25::detail::cpuHasAvx2()) paths.push_back(kv25::detail::SimdPath::Avx2);
    for (kv25::detail::SimdPath path : paths) {
        kv25::detail::bankLanePath() = path;
        for (bool batched : {false, true}) {
            SCOPED_TRACE(testing::Message() << (path == kv25::detail::SimdPath::Avx2 ? "avx2" : "sse2")
                                            << (batched ? " batched" : " alone"));
            kv25::detail::bankQuickSine() = false;
            const Render full = render(batched);
            kv25::detail::bankQuickSine() = true;
            const Render quick = render(batched);
            bool anyDifference = false;
            double worstRatio = 0.0;
            for (int v = 0; v < kVoices; ++v) {
                // Only the eight oscillator outputs are compared; 8 to 11 carry the motion
                // signals.
                for (int k = 0; k < 8; ++k) {
                    const std::vector<float>& a = full[static_cast<size_t>(v)][static_cast<size_t>(k)];
                    const std::vector<float>& b = quick[static_cast<size_t>(v)][static_cast<size_t>(k)];
                    double peak = 0.0, worst = 0.0;
                    for (size_t i = 0; i < a.size(); ++i) {
                        peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
                        worst = std::max(worst, std::fabs(static_cast<double>(b[i]) - a[i]));
                        anyDifference = anyDifference || a[i] != b[i];
                    }
                    // A silent output would make the bound below zero and the ratio a division by
                    // zero, so the test stops here. With a peak of 0.5 the allowed difference is
                    // 5e-7, about eight float steps at that level.
                    ASSERT_GT(peak, 0.05) << "voice " << v << " output " << k;
                    EXPECT_LE(worst, 1e-6 * peak) << "voice " << v << " output " << k;
                    worstRatio = std::max(worstRatio, worst / peak);
                }
            }
            // The comparison holds two forms: the switch reaches the voice.
            EXPECT_TRUE(anyDifference);
            RecordProperty("worst_difference_over_peak", testing::PrintToString(worstRatio));
        }
    }
}

}  // namespace
