// The stereo echo set of type 45: two delay lines with band-pass filtered feedback in three routings.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/units/EffectUnit.h"

namespace kv25 {

// A band-pass section {b0, 0, -b0; a1, a2} in transposed direct form.
struct EchoBandPass {
    double b0 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
};
float bandPassStep(EchoBandPass& section, float x) noexcept;

// Each line is one ring. An owner with rings to spare (the slot's history, which type 45 does not otherwise
// use) lends them with attachHistory: they become the first part of the lines and the unit allocates only the
// rest, so the 16 s lines cost only what the lent rings lack. Without a loan the unit owns its lines.
// An effect unit (EffectUnit.h).
struct StereoEchoUnit {
    float* lent[2] = {nullptr, nullptr};  // the rings offered for the next preparation, or none
    int32_t lentLength = 0;               // their length
    float* base[2] = {nullptr, nullptr};  // the lent rings in use, set by prepare
    int32_t baseLength = 0;               // samples of each line in them
    std::vector<float> extension[2];
    EchoBandPass filters[2];
    double delays[2] = {1.0, 1.0};  // samples
    double sampleRate = 48000.0;
    int32_t ringLength = 0;  // 0 until prepared
    int32_t write = 0;
    int32_t valid = 0;
    int32_t routing = 0;  // 0 stereo, 1 bounce, 2 serial
    float feedback = 0.0f;

    // Offers two rings of `length` samples to the next preparations (null rings or length 0: none). The
    // unit reads only what it wrote since its last reset, so what else the owner keeps there does not
    // matter; the rings must stay in place while the unit runs on them.
    void attachHistory(float* left, float* right, int32_t length) noexcept;
    // Lines of ceil(16 rate) + 8 samples, the part beyond the lent rings allocated; no echo until updated.
    void prepare(double rate, int maxBlock = 0);
    void reset() noexcept;  // filter states, index and count (reads stop at the count)
    double tailSeconds() const noexcept;
    void process(float& left, float& right) noexcept;

    float& at(int line, int32_t i) noexcept {
        return i < baseLength ? base[line][i] : extension[line][static_cast<std::size_t>(i - baseLength)];
    }
};

// c: c1..c7 (left time, right time, feedback %, centre Hz, width octaves, left and right multipliers); mode
// 0..5 (routing = mode / 2, odd modes count beats of the tempo).
void updateStereoEcho(StereoEchoUnit& unit, const float* c, int mode, double tempo) noexcept;
float readEchoLine(StereoEchoUnit& unit, int line) noexcept;
void stereoEchoProcess(StereoEchoUnit& unit, float& left, float& right) noexcept;

inline void StereoEchoUnit::process(float& left, float& right) noexcept { stereoEchoProcess(*this, left, right); }

static_assert(StereoEffectUnit<StereoEchoUnit>);

}  // namespace kv25
