// The stereo echo set of type 45: two delay lines with band-pass filtered feedback in three routings.
#pragma once

#include <cstdint>
#include <vector>

namespace kv25 {

// A band-pass section {b0, 0, -b0; a1, a2} in transposed direct form.
struct EchoBandPass {
    double b0 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
};
float bandPassStep(EchoBandPass& section, float x) noexcept;

// Each line is one ring: its first part is the slot's history ring of that channel (which type 45 does not
// otherwise use), the rest a block of its own, so the 16 s lines cost only what the history lacks.
struct StereoEchoUnit {
    float* base[2] = {nullptr, nullptr};  // the history rings, set by prepare
    std::vector<float> extension[2];
    int32_t baseLength = 0;
    EchoBandPass filters[2];
    double delays[2] = {1.0, 1.0};  // samples
    double sampleRate = 48000.0;
    int32_t ringLength = 0;  // 0 until prepared
    int32_t write = 0;
    int32_t valid = 0;
    int32_t routing = 0;  // 0 stereo, 1 bounce, 2 serial
    float feedback = 0.0f;

    // Lines of ceil(16 rate) + 8 samples over the two history rings of historyLength samples (allocates).
    void prepare(double rate, float* historyLeft, float* historyRight, int32_t historyLength);
    void reset() noexcept;  // filter states, index and count (reads stop at the count)
    double tailSeconds() const noexcept;

    float& at(int line, int32_t i) noexcept {
        return i < baseLength ? base[line][i] : extension[line][static_cast<std::size_t>(i - baseLength)];
    }
};

// c: c1..c7 (left time, right time, feedback %, centre Hz, width octaves, left and right multipliers); mode
// 0..5 (routing = mode / 2, odd modes count beats of the tempo).
void updateStereoEcho(StereoEchoUnit& unit, const float* c, int mode, double tempo) noexcept;
float readEchoLine(StereoEchoUnit& unit, int line) noexcept;
void stereoEchoProcess(StereoEchoUnit& unit, float& left, float& right) noexcept;

}  // namespace kv25
