// The host's own small sources for what the modules leave to the host: envelopes, LFOs, the legacy voice.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kvinst {

inline constexpr double kTwoPi = 6.283185307179586;

// Pitch-law control (0.1 per octave, 0.5 = 440 Hz) to Hz.
inline double controlToHz(double c) noexcept { return 440.0 * std::exp2(10.0 * c - 5.0); }

// Catalogue numbers of the rows the host's sources read (README table).
namespace row {
inline constexpr int kEnhanced = 500, kFilterModel = 507;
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
inline constexpr int kLfoFineDepth[5] = {91, 350, 375, 329, 77};  // added to the pitch depth
inline constexpr int kLfoVelocity[2] = {156, 141}, kLfoAftertouch[2] = {136, 128};  // LFO 1 and 2 depth
// The legacy voice: each layer's filters (low-pass, second low-pass, high-pass) and their envelope.
inline constexpr int kLayerLp[4] = {98, 376, 361, 314}, kLayerLp2[4] = {80, 371, 355, 328};
inline constexpr int kLayerHp[4] = {63, 311, 310, 309};
inline constexpr int kLayerResLp[4] = {259, 317, 358, 360}, kLayerResLp2[4] = {258, 339, 352, 336};
inline constexpr int kLayerResHp[4] = {257, 349, 357, 324};
inline constexpr int kLayerFilterAttack[4] = {12, 284, 275, 281}, kLayerFilterDecay[4] = {45, 305, 298, 302};
inline constexpr int kLayerFilterSustain[4] = {216, 422, 425, 421}, kLayerFilterRelease[4] = {198, 410, 413, 403};
inline constexpr int kLayerFilterEnvOn[4] = {140, 381, 397, 387};
inline constexpr int kLayerPan[4] = {165, 399, 400, 401};
// Per layer: the envelope of its LFOs (switched by ADSRONOFF; the pitch one also by LFO n PITCH ONOFF).
inline constexpr int kLfoEnvOn[4] = {123, 390, 382, 380}, kLfoPitchEnvOn[4] = {130, 385, 391, 386};
inline constexpr int kLfoPitchAttack[4] = {19, 273, 277, 278}, kLfoPitchDecay[4] = {46, 307, 306, 308};
inline constexpr int kLfoPitchSustain[4] = {220, 415, 420, 419}, kLfoPitchRelease[4] = {202, 411, 402, 408};
inline constexpr int kLfoCutAttack[4] = {16, 274, 282, 280}, kLfoCutDecay[4] = {51, 300, 297, 304};
inline constexpr int kLfoCutSustain[4] = {228, 417, 414, 423}, kLfoCutRelease[4] = {196, 409, 406, 412};
// Per layer: cutoff, resonance and pan LFOs (amount, rate, shape, depth, on).
inline constexpr int kCutLfoAmount[4] = {34, 293, 294, 296}, kCutLfoRate[4] = {106, 347, 318, 367};
inline constexpr int kCutLfoShape[4] = {245, 326, 364, 315}, kCutLfoDepth[4] = {85, 321, 345, 334};
inline constexpr int kCutLfoOn[4] = {137, 384, 396, 388};
inline constexpr int kResLfoAmount[4] = {260, 291, 289, 292}, kResLfoRate[4] = {262, 332, 327, 331};
inline constexpr int kResLfoShape[4] = {261, 343, 362, 377}, kResLfoDepth[4] = {263, 365, 322, 351};
inline constexpr int kResLfoOn[4] = {264, 395, 394, 398};
inline constexpr int kPanLfoAmount[4] = {265, 285, 287, 286}, kPanLfoRate[4] = {266, 320, 359, 346};
inline constexpr int kPanLfoShape[4] = {267, 370, 340, 373}, kPanLfoDepth[4] = {268, 342, 335, 316};
inline constexpr int kPanLfoOn[4] = {269, 392, 383, 389};
// Global: the pitch envelope and its amount, the envelopes of the global LFOs, the global filter LFO.
inline constexpr int kGlobalPitch = 71;
inline constexpr int kGlobalPitchEnv[4] = {14, 54, 210, 187};
inline constexpr int kGlobalLfoPitchEnv[4] = {8, 47, 229, 192}, kGlobalLfoPitchEnvOn = 146;
inline constexpr int kFilterLfoEnv[4] = {17, 53, 218, 206}, kFilterLfoEnvOn = 132;
inline constexpr int kFilterLfoRate = 86, kFilterLfoShape = 252, kFilterLfoDepth = 110, kFilterLfoAmount = 35;
inline constexpr int kFilterLfoOn = 129, kFilterType = 253;
// Sources and colour before the ladder.
inline constexpr int kSub1 = 105, kSub2 = 83, kNoiseWhite = 96, kNoisePink = 104;
inline constexpr int kDistortion = 59, kMetalizer = 101, kSignalTrim = 95;
// The legacy effects after the amplifier.
inline constexpr int kDelayTime = 236, kDelayLeft = 60, kDelayRight = 61, kEcho = 62, kDelayFeedback = 237;
inline constexpr int kDelayFeedbackLeft = 69, kDelayFeedbackRight = 70, kDelayLowPass = 113, kDelayMix = 119;
inline constexpr int kDelayVelocity = 121, kDelayAftertouch = 131;
inline constexpr int kReverbSize = 230, kReverbDamping = 58, kReverbWidth = 238, kReverbLowPass = 114;
inline constexpr int kReverbMix = 118, kReverbVelocity = 150, kReverbAftertouch = 152, kFxStereo = 145;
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
        for (const auto* group : {row::kLfoRate, row::kLfoShape, row::kLfoPitchDepth, row::kLfoPitchOn,
                                  row::kLfoFineDepth})
            r.insert(r.end(), group, group + 5);
        for (const auto* group :
             {row::kLayerLp, row::kLayerLp2, row::kLayerHp, row::kLayerResLp, row::kLayerResLp2, row::kLayerResHp,
              row::kLayerFilterAttack, row::kLayerFilterDecay, row::kLayerFilterSustain, row::kLayerFilterRelease,
              row::kLayerFilterEnvOn, row::kLayerPan, row::kLfoEnvOn, row::kLfoPitchEnvOn, row::kLfoPitchAttack,
              row::kLfoPitchDecay, row::kLfoPitchSustain, row::kLfoPitchRelease, row::kLfoCutAttack,
              row::kLfoCutDecay, row::kLfoCutSustain, row::kLfoCutRelease, row::kCutLfoAmount, row::kCutLfoRate,
              row::kCutLfoShape, row::kCutLfoDepth, row::kCutLfoOn, row::kResLfoAmount, row::kResLfoRate,
              row::kResLfoShape, row::kResLfoDepth, row::kResLfoOn, row::kPanLfoAmount, row::kPanLfoRate,
              row::kPanLfoShape, row::kPanLfoDepth, row::kPanLfoOn, row::kGlobalPitchEnv, row::kGlobalLfoPitchEnv,
              row::kFilterLfoEnv})
            r.insert(r.end(), group, group + 4);
        r.insert(r.end(), {row::kLfoVelocity[0], row::kLfoVelocity[1], row::kLfoAftertouch[0], row::kLfoAftertouch[1],
                           row::kGlobalPitch, row::kGlobalLfoPitchEnvOn, row::kFilterLfoEnvOn, row::kFilterLfoRate,
                           row::kFilterLfoShape, row::kFilterLfoDepth, row::kFilterLfoAmount, row::kFilterLfoOn,
                           row::kFilterType, row::kSub1, row::kSub2, row::kNoiseWhite, row::kNoisePink,
                           row::kDistortion, row::kMetalizer, row::kSignalTrim, row::kDelayTime, row::kDelayLeft,
                           row::kDelayRight, row::kEcho, row::kDelayFeedback, row::kDelayFeedbackLeft,
                           row::kDelayFeedbackRight, row::kDelayLowPass, row::kDelayMix, row::kDelayVelocity,
                           row::kDelayAftertouch, row::kReverbSize, row::kReverbDamping, row::kReverbWidth,
                           row::kReverbLowPass, row::kReverbMix, row::kReverbVelocity, row::kReverbAftertouch,
                           row::kFxStereo});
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
    // n steps, step i's value to out(i, value). A step is a function of the stage, the value and the rates alone, so
    // once one leaves the stage and the value's bits as they were, the rest of the slice repeats it.
    template <class Out>
    void run(const Rates& r, int n, Out&& out) noexcept {
        for (int i = runUntilHeld(r, n, out); i < n; ++i) out(i, value);
    }
    // The steps of run up to that one (out(i, value) for each): answers where the rest of the slice begins, every
    // value from there on being value.
    template <class Out>
    int runUntilHeld(const Rates& r, int n, Out&& out) noexcept {
        for (int i = 0; i < n; ++i) {
            const Stage s = stage;
            const uint64_t before = std::bit_cast<uint64_t>(value);
            out(i, step(r));
            if (stage == s && std::bit_cast<uint64_t>(value) == before) return i + 1;
        }
        return n;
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

// Topology-preserving two-pole state-variable section; coefficients are set once per slice.
struct Svf {
    double a1 = 1.0, a2 = 0.0, a3 = 0.0, k = 2.0;
    double ic1 = 0.0, ic2 = 0.0;

    // resonance 0..1: Q from 0.5 up to 20.
    void set(double hz, double rate, double resonance) noexcept {
        if (!std::isfinite(hz)) hz = 1000.0;
        if (!std::isfinite(resonance)) resonance = 0.0;
        const double g = std::tan(kTwoPi * 0.5 * std::clamp(hz, 10.0, 0.45 * rate) / rate);
        k = 2.0 - 1.95 * std::clamp(resonance, 0.0, 1.0);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void clear() noexcept { ic1 = ic2 = 0.0; }
    // Low-pass and high-pass outputs of one step.
    void step(double x, double& low, double& high) noexcept {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        // Silence must end in exact zeros, not a run of subnormal states.
        if (std::fabs(ic1) < 1e-20) ic1 = 0.0;
        if (std::fabs(ic2) < 1e-20) ic2 = 0.0;
        low = v2;
        high = x - k * v1 - v2;
    }
};

// One legacy layer's filters in series: a four-pole low-pass, a two-pole low-pass and a two-pole high-pass.
struct LayerFilter {
    Svf lp[2], lp2, hp;

    void set(double rate, double lpControl, double lp2Control, double hpControl, double lpRes, double lp2Res,
             double hpRes) noexcept {
        lp[0].set(controlToHz(lpControl), rate, lpRes);
        lp[1].set(controlToHz(lpControl), rate, lpRes * 0.5);  // the second section keeps the peak single
        lp2.set(controlToHz(lp2Control), rate, lp2Res);
        hp.set(controlToHz(hpControl), rate, hpRes);
    }
    void clear() noexcept {
        lp[0].clear();
        lp[1].clear();
        lp2.clear();
        hp.clear();
    }
    double step(double x) noexcept {
        double low, high;
        lp[0].step(x, low, high);
        lp[1].step(low, low, high);
        lp2.step(low, low, high);
        hp.step(low, low, high);
        return high;
    }
};

// White and pink noise (a three-pole approximation of -3 dB per octave).
struct Noise {
    uint32_t state = 0x9E3779B9u;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;

    double white() noexcept {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state >> 8) * (2.0 / 16777216.0) - 1.0;
    }
    double pink(double w) noexcept {
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        return (b0 + b1 + b2 + w * 0.1848) * 0.25;
    }
    void clear() noexcept { b0 = b1 = b2 = 0.0; }
};

// A stereo feedback delay with a low-pass in its loop and cross-feed between the sides. The lines are sized
// once; only what was written since the last clear is cleared again.
struct StereoDelay {
    static constexpr double kMaxSeconds = 2.0;
    std::vector<float> line[2];
    int size = 0, position = 0, written = 0;
    double low[2] = {};

    void prepare(double rate) {
        size = static_cast<int>(kMaxSeconds * rate) + 4;
        for (auto& l : line) l.assign(static_cast<size_t>(size), 0.0f);
        clear();
    }
    void clear() noexcept {
        const int n = std::min(written, size);
        for (auto& l : line) {
            if (l.empty()) continue;
            // The written region ends at position and may wrap.
            for (int i = 0, p = position; i < n; ++i) {
                p = p == 0 ? size - 1 : p - 1;
                l[static_cast<size_t>(p)] = 0.0f;
            }
        }
        position = written = 0;
        low[0] = low[1] = 0.0;
    }
    // delay in samples (1..size-2), feedback 0..0.95, cross 0..1, lowCoefficient 0..1 (1 = open).
    void step(double in[2], const int delay[2], const double feedback[2], double cross, double lowCoefficient,
              double out[2]) noexcept {
        if (size == 0) {
            out[0] = out[1] = 0.0;
            return;
        }
        double tap[2];
        for (int c = 0; c < 2; ++c) {
            int p = position - delay[c];
            if (p < 0) p += size;
            tap[c] = line[c][static_cast<size_t>(p)];
            low[c] += (tap[c] - low[c]) * lowCoefficient;
            if (std::fabs(low[c]) < 1e-20) low[c] = 0.0;
        }
        for (int c = 0; c < 2; ++c) {
            const double fb = (1.0 - cross) * low[c] + cross * low[1 - c];
            const double w = std::clamp(in[c] + feedback[c] * fb, -32.0, 32.0);
            line[c][static_cast<size_t>(position)] = std::fabs(w) < 1e-20 ? 0.0f : static_cast<float>(w);
            out[c] = tap[c];
        }
        position = position + 1 == size ? 0 : position + 1;
        written = std::min(written + 1, size);
    }
};

// A small reverb: four delay lines in a feedback matrix with damping in the loop, read out in stereo.
struct SmallReverb {
    static constexpr int kLines = 4;
    static constexpr double kLineSeconds[kLines] = {0.0297, 0.0371, 0.0411, 0.0437};
    std::vector<float> line[kLines];
    int length[kLines] = {};
    int position[kLines] = {};
    double damp[kLines] = {};
    bool dirty = false;

    void prepare(double rate) {
        for (int k = 0; k < kLines; ++k) {
            length[k] = std::max(2, static_cast<int>(kLineSeconds[k] * rate));
            line[k].assign(static_cast<size_t>(length[k]), 0.0f);
        }
        dirty = true;
        clear();
    }
    void clear() noexcept {
        if (!dirty) return;
        for (int k = 0; k < kLines; ++k) {
            std::fill(line[k].begin(), line[k].end(), 0.0f);
            position[k] = 0;
            damp[k] = 0.0;
        }
        dirty = false;
    }
    // gain: per-pass loop gain for the set decay; dampCoefficient 0..1 (1 = no damping); width 0..1.
    void step(const double in[2], const double gain[kLines], double dampCoefficient, double width,
              double out[2]) noexcept {
        if (length[0] == 0) {
            out[0] = out[1] = 0.0;
            return;
        }
        double y[kLines];
        for (int k = 0; k < kLines; ++k) {
            y[k] = line[k][static_cast<size_t>(position[k])];
            damp[k] += (y[k] - damp[k]) * dampCoefficient;
            if (std::fabs(damp[k]) < 1e-20) damp[k] = 0.0;
        }
        // Householder reflection: lossless mixing of the four lines.
        const double half = 0.5 * (damp[0] + damp[1] + damp[2] + damp[3]);
        const double feed[kLines] = {in[0], in[1], in[0], in[1]};
        for (int k = 0; k < kLines; ++k) {
            const double w = std::clamp(feed[k] + gain[k] * (damp[k] - half), -32.0, 32.0);
            line[k][static_cast<size_t>(position[k])] = std::fabs(w) < 1e-20 ? 0.0f : static_cast<float>(w);
            position[k] = position[k] + 1 == length[k] ? 0 : position[k] + 1;
        }
        dirty = true;
        const double a = 0.5 * (y[0] + y[2]), b = 0.5 * (y[1] + y[3]);
        const double mid = 0.5 * (a + b), side = 0.5 * (a - b) * width;
        out[0] = mid + side;
        out[1] = mid - side;
    }
};

// A legacy shape position (7 positions over 0..10) as an oscillator shape 0..3 (0 sine, 1 saw, 2 square,
// 3 triangle).
inline int shapeOfRow(float value) noexcept {
    const double p = std::isfinite(value) ? std::round(std::fmin(std::fmax(value, 0.0f), 10.0f) * 0.6) : 0.0;
    return std::min(3, (static_cast<int>(p) + 1) / 2);
}

}  // namespace kvinst
