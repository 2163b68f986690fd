// The host's own small sources for what the modules leave to the host: envelopes, LFOs, the legacy voice.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kvinst {

inline constexpr double kTwoPi = 6.283185307179586;

// Pitch-law control (0.1 per octave, 0.5 = 440 Hz) to Hz.
inline double controlToHz(double c) noexcept { return 440.0 * std::exp2(10.0 * c - 5.0); }

// Catalogue numbers of the rows the host's sources read (README table).
namespace row {
inline constexpr int kEnhanced = 500;
inline constexpr int kAmpAttack = 15, kAmpDecay = 55, kAmpSustain = 211, kAmpRelease = 200;
inline constexpr int kFilterAttack = 23, kFilterDecay = 41, kFilterSustain = 215, kFilterRelease = 193;
inline constexpr int kFilterEnvOn = 133, kCutoff = 32, kResonance = 208, kHighpass = 74;
inline constexpr int kVelocityAmp = 126, kMasterPan = 116, kMidiChannel = 117;
inline constexpr int kBendUp = 72, kBendDown = 73;
inline constexpr int kOscOn[4] = {1, 270, 271, 272};
inline constexpr int kOscLevel[4] = {93, 372, 366, 337};
inline constexpr int kOscOctave[4] = {256, 313, 356, 325};
inline constexpr int kOscNote[4] = {255, 363, 354, 330};
inline constexpr int kOscFine[4] = {254, 312, 338, 323};
inline constexpr int kOscShape[4] = {250, 368, 333, 344};
// Each layer's own amplitude envelope, and whether the global one multiplies them.
inline constexpr int kLayerAttack[4] = {10, 276, 283, 279};
inline constexpr int kLayerDecay[4] = {38, 299, 303, 301};
inline constexpr int kLayerSustain[4] = {213, 424, 416, 418};
inline constexpr int kLayerRelease[4] = {204, 404, 405, 407};
inline constexpr int kGlobalAmpOn = 153;
inline constexpr int kMasterLevel = 115;
// Expression: aftertouch and velocity onto pitch, cutoff and level.
inline constexpr int kAftertouchPitch = 124, kAftertouchCutoff = 139, kAftertouchAmp = 148;
inline constexpr int kVelocityPitch = 142, kVelocityCutoff = 151;
inline constexpr int kLfoRate[5] = {99, 374, 319, 353, 89};
inline constexpr int kLfoShape[5] = {239, 369, 348, 341, 242};
inline constexpr int kLfoPitchDepth[5] = {29, 288, 295, 290, 27};
inline constexpr int kLfoPitchOn[5] = {125, 393, 378, 379, 122};
}  // namespace row

// Every row the host's sources read.
inline const std::vector<int>& hostRows() {
    static const std::vector<int> rows = [] {
        std::vector<int> r = {row::kAmpAttack, row::kAmpDecay, row::kAmpSustain, row::kAmpRelease,
                              row::kFilterAttack, row::kFilterDecay, row::kFilterSustain, row::kFilterRelease,
                              row::kFilterEnvOn, row::kCutoff, row::kResonance, row::kHighpass, row::kVelocityAmp,
                              row::kMasterPan, row::kMidiChannel, row::kBendUp, row::kBendDown};
        r.insert(r.end(), {row::kGlobalAmpOn, row::kMasterLevel, row::kAftertouchPitch, row::kAftertouchCutoff,
                           row::kAftertouchAmp, row::kVelocityPitch, row::kVelocityCutoff});
        for (const auto* group : {row::kOscOn, row::kOscLevel, row::kOscOctave, row::kOscNote, row::kOscFine,
                                  row::kOscShape, row::kLayerAttack, row::kLayerDecay, row::kLayerSustain,
                                  row::kLayerRelease})
            r.insert(r.end(), group, group + 4);
        for (const auto* group : {row::kLfoRate, row::kLfoShape, row::kLfoPitchDepth, row::kLfoPitchOn})
            r.insert(r.end(), group, group + 5);
        return r;
    }();
    return rows;
}

// Linear attack, one-pole decay to the sustain level, linear release to exactly 0. Times from a row value v:
// 1 ms x 2^v (v = 3 gives 8 ms, v = 10 about 1 s, v = 11 about 2 s).
struct Envelope {
    enum Stage : uint8_t { Idle, Attack, Decay, Release };
    Stage stage = Idle;
    double value = 0.0;
    double releaseStep = 0.0;

    // Per-sample steps of one slice, from the rows.
    struct Rates {
        double attackStep, decayCoefficient, sustain;
    };
    static double seconds(double v) noexcept { return 0.001 * std::exp2(std::fmin(std::fmax(v, 0.0), 12.0)); }
    static Rates rates(double rate, double attackRow, double decayRow, double sustain) noexcept {
        // The decay's time constant is a quarter of its time, so it is within 2% of the sustain by then.
        return {1.0 / (seconds(attackRow) * rate), 1.0 - std::exp(-4.0 / (seconds(decayRow) * rate)),
                std::fmin(std::fmax(sustain, 0.0), 1.0)};
    }
    void trigger() noexcept { stage = Attack; }
    void release(double rate, double releaseRow) noexcept {
        if (stage == Idle) return;
        stage = Release;
        releaseStep = value / (seconds(releaseRow) * rate);
    }
    void kill() noexcept {
        stage = Idle;
        value = 0.0;
    }
    double step(const Rates& r) noexcept {
        switch (stage) {
            case Attack:
                value += r.attackStep;
                if (value >= 1.0) {
                    value = 1.0;
                    stage = Decay;
                }
                break;
            case Decay:
                value += (r.sustain - value) * r.decayCoefficient;
                break;
            case Release:
                value -= releaseStep;
                if (value <= 0.0) kill();
                break;
            default:
                break;
        }
        return value;
    }
};

// LFO of seven shapes (the legacy rows' positions): sine, triangle, saw up, saw down, square, and two
// stepped random ones.
struct Lfo {
    double phase = 0.0;
    uint32_t random = 0x2545F491u;
    double held = 0.0;

    void restart(double startPhase) noexcept {
        phase = startPhase - std::floor(startPhase);
        held = 0.0;
    }
    double step(double hz, double rate, int shape) noexcept {
        double y;
        switch (shape) {
            case 1: y = 1.0 - 4.0 * std::fabs(phase - 0.5); break;
            case 2: y = 2.0 * phase - 1.0; break;
            case 3: y = 1.0 - 2.0 * phase; break;
            case 4: y = phase < 0.5 ? 1.0 : -1.0; break;
            case 5:
            case 6: y = held; break;
            default: y = std::sin(kTwoPi * phase); break;
        }
        phase += std::isfinite(hz) ? hz / rate : 0.0;
        if (phase >= 1.0) {
            phase -= std::floor(phase);
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            held = static_cast<double>(random >> 8) * (2.0 / 16777216.0) - 1.0;
        }
        return y;
    }
};

// One legacy oscillator: saw, square, triangle or sine with polyBLEP on the steps.
struct LegacyOscillator {
    double phase = 0.0;

    static double blep(double t, double dt) noexcept {
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt) {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    }
    double step(double dt, int shape) noexcept {
        double y;
        switch (shape) {
            case 0: y = std::sin(kTwoPi * phase); break;
            case 2: {
                y = phase < 0.5 ? 1.0 : -1.0;
                y += blep(phase, dt);
                double t = phase + 0.5;
                t -= std::floor(t);
                y -= blep(t, dt);
                break;
            }
            case 3: y = 1.0 - 4.0 * std::fabs(phase - 0.5); break;
            default: y = 2.0 * phase - 1.0 - blep(phase, dt); break;
        }
        phase += dt;
        if (phase >= 1.0) phase -= std::floor(phase);
        return y;
    }
};

// A legacy shape position (7 positions over 0..10) as an oscillator shape 0..3 (0 sine, 1 saw, 2 square,
// 3 triangle).
inline int shapeOfRow(float value) noexcept {
    const double p = std::isfinite(value) ? std::round(std::fmin(std::fmax(value, 0.0f), 10.0f) * 0.6) : 0.0;
    return std::min(3, (static_cast<int>(p) + 1) / 2);
}

}  // namespace kvinst
