// The host's sources of one voice, stage by stage: note signals and envelopes, modulation, the oscillator
// mixer with the legacy oscillators, and the legacy amplifier after the ladder.
// The 256-bit lanes of the loops below never cross a call outside this file.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "HostVoice.h"

#include "dsp/SimdPath.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvinst {
namespace {

struct SignalName {
    const char* name;
    int index;
    bool output;
};
constexpr SignalName kSignals[] = {
    {"pitch", kPitch, true}, {"gate", kGate, true}, {"modWheel", kModWheel, true},
    {"aftertouch", kAftertouch, true}, {"lfo1Rate", kLfo1Rate, true}, {"lfo2Rate", kLfo2Rate, true},
    {"lfo3Rate", kLfo3Rate, true}, {"lfo4Rate", kLfo4Rate, true}, {"lfo5Rate", kLfo5Rate, true},
    {"osc1Pitch", kOsc1Pitch, true}, {"osc2Pitch", kOsc2Pitch, true}, {"osc3Pitch", kOsc3Pitch, true},
    {"osc4Pitch", kOsc4Pitch, true}, {"mixL", kMixL, true}, {"mixR", kMixR, true}, {"cutoff", kCutoff, true},
    {"resonance", kResonance, true}, {"filterEnvelope", kFilterEnvelope, true}, {"highpass", kHighpass, true},
    {"microLp1", kMicroLp1, true}, {"microLp1Resonance", kMicroLp1Res, true}, {"microLp2", kMicroLp2, true},
    {"microLp2Resonance", kMicroLp2Res, true}, {"microHp", kMicroHp, true},
    {"microHpResonance", kMicroHpRes, true}, {"legacySignal", kLegacySignal, true},
    {"legacyCutoff", kLegacyCutoff, true}, {"legacyResonance", kLegacyResonance, true},
    {"legacyL", kLegacyL, true}, {"legacyR", kLegacyR, true}, {"level", kLevel, true}, {"on", kOn, true},
    {"pan", kPan, true},
    {"glidedPitch", kGlided, false}, {"lfo1Tuned", kLfo1Tuned, false}, {"lfo2Tuned", kLfo2Tuned, false},
    {"lfo3Tuned", kLfo3Tuned, false}, {"lfo4Tuned", kLfo4Tuned, false}, {"lfo5Tuned", kLfo5Tuned, false},
    {"lfo1Phase", kLfo1Phase, false}, {"lfo2Phase", kLfo2Phase, false}, {"lfo3Phase", kLfo3Phase, false},
    {"lfo4Phase", kLfo4Phase, false}, {"lfo5Phase", kLfo5Phase, false}, {"osc1L", kOsc1L, false},
    {"osc1R", kOsc1R, false}, {"osc2L", kOsc2L, false}, {"osc2R", kOsc2R, false}, {"osc3L", kOsc3L, false},
    {"osc3R", kOsc3R, false}, {"osc4L", kOsc4L, false}, {"osc4R", kOsc4R, false},
    {"ladderOut", kLadderOut, false}, {"outL", kOutL, false}, {"outR", kOutR, false},
};
constexpr const char* kStageNames[kStageCount] = {"notes", "modulation", "mixer", "legacy"};

// Level of the enhanced pair into the stereo branch (whose gain is 40 sqrt 2) and of the legacy pair at
// the default MASTER LEVEL.
constexpr double kAnalogLevel = 0.02;
constexpr double kLegacyLevel = 0.3;
constexpr double kDefaultMasterLevel = 0.405;
// Filter envelope depth in pitch-law control units (3 octaves) when the filter envelope is on.
constexpr double kFilterEnvelopeDepth = 0.3;

double octaveControl(double octaveRow, double noteRow, double fineRow) {
    const double oct = std::isfinite(octaveRow) ? std::round(octaveRow) - 4.0 : 0.0;
    const double note = std::isfinite(noteRow) ? std::round(noteRow) : 0.0;
    const double fine = std::isfinite(fineRow) ? fineRow * 0.1 : 0.0;  // tenths of a semitone
    return oct * 0.1 + (note + fine) / 120.0;
}

// A low-pass row as a pitch-law control: 0.1 per step, 9 (the first low-pass's top) and 10 (the second's)
// beyond the filters' ceiling, so the defaults leave the sound open; 2 is 155 Hz.
double lowPassControl(double v) noexcept { return v * 0.1 + 0.15; }

// An LFO shape row (7 positions over 0..10).
int lfoShape(double v) noexcept { return static_cast<int>(std::clamp(std::round(v * 0.6), 0.0, 6.0)); }

double layerLevel(const Rows& rows, int j) {
    return rows(row::kOscOn[j]) > 5.0 ? std::clamp(rows(row::kOscLevel[j]) * 0.1, 0.0, 1.0) : 0.0;
}

// The per-sample loops below, four samples at a time: each lane does the scalar tail's operations in its order.

// Four floats widened to two pairs of doubles.
inline void widen(__m128 v, __m128d& lo, __m128d& hi) noexcept {
    lo = _mm_cvtps_pd(v);
    hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
}
inline __m128 narrow(__m128d lo, __m128d hi) noexcept { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }

bool wideLoops() noexcept;

// One value over a block, four or (on AVX2) eight samples a store (std::fill_n is written a sample at a time).
[[gnu::target("avx2")]] void fillBlockAvx2(float* out, int n, float v) noexcept {
    const __m256 x = _mm256_set1_ps(v);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        _mm256_storeu_ps(out + i, x);
        _mm256_storeu_ps(out + i + 8, x);
        _mm256_storeu_ps(out + i + 16, x);
        _mm256_storeu_ps(out + i + 24, x);
    }
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, x);
    for (; i < n; ++i) out[i] = v;
}
void fillBlock(float* out, int n, float v) noexcept {
    if (wideLoops()) {
        fillBlockAvx2(out, n, v);
        return;
    }
    const __m128 x = _mm_set1_ps(v);
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, x);
    for (; i < n; ++i) out[i] = v;
}

// out[i] = float(op(x[i], c)), op in double: op takes two doubles or two pairs of them (+ and x do both).
template <class Op>
void mapBlock(float* out, const float* x, double c, int n, Op op) noexcept {
    const __m128d cv = _mm_set1_pd(c);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128d x0, x1;
        widen(_mm_loadu_ps(x + i), x0, x1);
        _mm_storeu_ps(out + i, narrow(op(x0, cv), op(x1, cv)));
    }
    for (; i < n; ++i) out[i] = static_cast<float>(op(static_cast<double>(x[i]), c));
}

// out[i] = float(x[i] + offset) and float(x[i] x g), the sum and the product in double.
void offsetBlock(float* out, const float* x, double offset, int n) noexcept {
    mapBlock(out, x, offset, n, [](auto a, auto b) { return a + b; });
}
void scaleBlock(float* out, const float* x, double g, int n) noexcept {
    mapBlock(out, x, g, n, [](auto a, auto b) { return a * b; });
}

// An envelope's n values into out as floats: its steps until it holds, then its held value four samples a store.
void runInto(Envelope& e, const Envelope::Rates& r, int n, float* out) noexcept {
    const int held = e.runUntilHeld(r, n, [out](int i, double v) { out[i] = static_cast<float>(v); });
    fillBlock(out + held, n - held, static_cast<float>(e.value));
}

// top[i] = the greatest of 0 and each e[j][i] in turn by std::max(top, e) (maxps gives its second operand unless the
// first is greater, as std::max does), in one pass.
void topOf(float* top, const float* const* e, int count, int n) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 t = _mm_setzero_ps();
        for (int j = 0; j < count; ++j) t = _mm_max_ps(_mm_loadu_ps(e[j] + i), t);
        _mm_storeu_ps(top + i, t);
    }
    for (; i < n; ++i) {
        float t = 0.0f;
        for (int j = 0; j < count; ++j) t = std::max(t, e[j][i]);
        top[i] = t;
    }
}

// env[i] = top[i] > 0 ? env[i] / top[i] : 0.
void divideByTop(float* env, const float* top, int n) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 t = _mm_loadu_ps(top + i);
        _mm_storeu_ps(env + i, _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), _mm_div_ps(_mm_loadu_ps(env + i), t)));
    }
    for (; i < n; ++i) env[i] = top[i] > 0.0f ? env[i] / top[i] : 0.0f;
}

// Four floats and four doubles, for the loops built both for the baseline and for AVX2 (one body, the same
// operations lane by lane, so the same bits on either).
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Mask4 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

#define KV25_HOST_INLINE __attribute__((always_inline)) inline

KV25_HOST_INLINE Float4 load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
KV25_HOST_INLINE void store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof v); }
// Floats to doubles and back, in one instruction each on AVX2 (the generic conversions go in halves there); only ever
// inlined into the AVX2 entries below when wide.
template <class To, bool kWide, class From>
KV25_HOST_INLINE To convert(From v) noexcept {
    if constexpr (!kWide)
        return __builtin_convertvector(v, To);
    else if constexpr (sizeof(To) > sizeof(From))
        return __builtin_ia32_cvtps2pd256(v);
    else
        return __builtin_ia32_cvtpd2ps256(v);
}

// Whether those loops take their AVX2 forms.
bool wideLoops() noexcept {
    static const bool wide = kv25::detail::preferredSimdPath() == kv25::detail::SimdPath::Avx2;
    return wide;
}

// The enhanced pair in one pass over the frame: mixL[i] and mixR[i] the sums, from 0 and layer by layer in turn, of
// float(g x e x osc[i]) (the product in double), e each layer's envelope relative to the loudest (0 where none
// sounds), as dividing each envelope by the loudest and then adding each layer's terms in a pass of its own did.
struct MixLayers {
    float* mixL;
    float* mixR;
    const float* top;
    int layers;
    const double* g;
    const float* const* env;
    const float* const* oscL;
    const float* const* oscR;

    template <bool kWide>
    KV25_HOST_INLINE void run(int n) const noexcept {
        int i = 0;
        // Eight samples an iteration, as two fours: the layers' pointers are read once for both.
        for (; i + 8 <= n; i += 8) {
            const Float4 t0 = load4(top + i), t1 = load4(top + i + 4);
            const Mask4 sounding0 = t0 > 0.0f, sounding1 = t1 > 0.0f;
            Float4 l0 = {}, r0 = {}, l1 = {}, r1 = {};
            for (int j = 0; j < layers; ++j) {
                const float *e = env[j] + i, *xl = oscL[j] + i, *xr = oscR[j] + i;
                const Double4 e0 = g[j] * convert<Double4, kWide>(reinterpret_cast<Float4>(reinterpret_cast<Mask4>(load4(e) / t0) & sounding0));
                const Double4 e1 = g[j] * convert<Double4, kWide>(reinterpret_cast<Float4>(reinterpret_cast<Mask4>(load4(e + 4) / t1) & sounding1));
                l0 += convert<Float4, kWide>(e0 * convert<Double4, kWide>(load4(xl)));
                l1 += convert<Float4, kWide>(e1 * convert<Double4, kWide>(load4(xl + 4)));
                r0 += convert<Float4, kWide>(e0 * convert<Double4, kWide>(load4(xr)));
                r1 += convert<Float4, kWide>(e1 * convert<Double4, kWide>(load4(xr + 4)));
            }
            store4(mixL + i, l0);
            store4(mixL + i + 4, l1);
            store4(mixR + i, r0);
            store4(mixR + i + 4, r1);
        }
        for (; i < n; ++i) {
            float l = 0.0f, r = 0.0f;
            for (int j = 0; j < layers; ++j) {
                const double e = g[j] * (top[i] > 0.0f ? env[j][i] / top[i] : 0.0f);
                l += static_cast<float>(e * oscL[j][i]);
                r += static_cast<float>(e * oscR[j][i]);
            }
            mixL[i] = l;
            mixR[i] = r;
        }
    }
};

// With every pitch LFO off, the oscillators' pitches, the cutoff, the filter envelope and the level four samples at a
// time; the scalar loop's operations lane by lane (the LFOs' zero terms added once: a -0 pitch comes out +0 as in
// that sum). Returns the frames done.
struct PitchesWithoutLfos {
    const float* glided;
    const double* offset;
    const float* fenv;
    const float* amp;
    double cutoff, fenvDepth, level;
    float* const* out;

    template <bool kWide>
    KV25_HOST_INLINE int run(int n) const noexcept {
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const Double4 g = convert<Double4, kWide>(load4(glided + i));
            for (int j = 0; j < 4; ++j) store4(out[kOsc1Pitch + j] + i, convert<Float4, kWide>((g + offset[j]) + 0.0));
            const Double4 f = fenvDepth * convert<Double4, kWide>(load4(fenv + i));
            store4(out[kCutoff] + i, convert<Float4, kWide>(cutoff + f));
            store4(out[kFilterEnvelope] + i, convert<Float4, kWide>(f));
            store4(out[kLevel] + i, convert<Float4, kWide>(convert<Double4, kWide>(load4(amp + i)) * level));
        }
        return i;
    }
};

template <class Loop>
void runBaseline(const Loop& loop, int n) noexcept {
    loop.template run<false>(n);
}
template <class Loop>
[[gnu::target("avx2"), gnu::flatten]] void runAvx2(const Loop& loop, int n) noexcept {
    loop.template run<true>(n);
}
template <class Loop>
int runBaselineCounted(const Loop& loop, int n) noexcept {
    return loop.template run<false>(n);
}
template <class Loop>
[[gnu::target("avx2"), gnu::flatten]] int runAvx2Counted(const Loop& loop, int n) noexcept {
    return loop.template run<true>(n);
}

}  // namespace

HostSignal hostSignal(const std::string& name) {
    for (const SignalName& s : kSignals)
        if (name == s.name) return {s.index, s.output};
    return {};
}

int hostStage(const std::string& name) {
    for (int k = 0; k < kStageCount; ++k)
        if (name == kStageNames[k]) return k;
    return -1;
}

void HostVoice::prepare(double rate) {
    delay_.prepare(rate);
    reverb_.prepare(rate);
}

void HostVoice::start(int note, float velocity, bool retrigger) noexcept {
    note_ = note;
    velocity_ = velocity;
    gate_ = true;
    if (!retrigger) return;
    amp_.trigger();
    filter_.trigger();
    for (Envelope& e : layer_) e.trigger();
    restartLfo_ = true;
    for (int j = 0; j < 4; ++j) {
        layerFilterEnv_[j].trigger();
        lfoPitchEnv_[j].trigger();
        lfoCutEnv_[j].trigger();
        cutLfo_[j].restart(0.0);
        resLfo_[j].restart(0.0);
        panLfo_[j].restart(0.0);
        layerFilter_[j].clear();
    }
    globalPitchEnv_.trigger();
    globalLfoPitchEnv_.trigger();
    filterLfoEnv_.trigger();
    filterLfo_.restart(0.0);
    sub_[0].phase = sub_[1].phase = 0.0;
    noise_.clear();
    // A new note starts without the last note's echoes.
    delay_.clear();
    reverb_.clear();
    reverbLow_[0] = reverbLow_[1] = 0.0;
}

void HostVoice::release(const Rows& rows, double rate) noexcept {
    gate_ = false;
    amp_.release(rate, rows(row::kAmpRelease));
    filter_.release(rate, rows(row::kFilterRelease));
    for (int j = 0; j < 4; ++j) {
        layer_[j].release(rate, rows(row::kLayerRelease[j]));
        layerFilterEnv_[j].release(rate, rows(row::kLayerFilterRelease[j]));
        lfoPitchEnv_[j].release(rate, rows(row::kLfoPitchRelease[j]));
        lfoCutEnv_[j].release(rate, rows(row::kLfoCutRelease[j]));
    }
    globalPitchEnv_.release(rate, rows(row::kGlobalPitchEnv[3]));
    globalLfoPitchEnv_.release(rate, rows(row::kGlobalLfoPitchEnv[3]));
    filterLfoEnv_.release(rate, rows(row::kFilterLfoEnv[3]));
}

void HostVoice::kill() noexcept {
    gate_ = false;
    amp_.kill();
    filter_.kill();
    for (Envelope& e : layer_) e.kill();
    for (int j = 0; j < 4; ++j) {
        layerFilterEnv_[j].kill();
        lfoPitchEnv_[j].kill();
        lfoCutEnv_[j].kill();
    }
    globalPitchEnv_.kill();
    globalLfoPitchEnv_.kill();
    filterLfoEnv_.kill();
}

bool HostVoice::finished(const Rows& rows) const noexcept {
    if (rows(row::kGlobalAmpOn) > 0.5 && amp_.stage == Envelope::Idle) return true;
    // Layers that are off or silent do not keep the voice.
    for (int j = 0; j < 4; ++j)
        if (layerLevel(rows, j) > 0.0 && layer_[j].stage != Envelope::Idle) return false;
    return true;
}

double HostVoice::velocityGain(const Rows& rows, float pressure) const noexcept {
    return (1.0 - rows(row::kVelocityAmp) * (1.0 - velocity_)) * (1.0 + rows(row::kAftertouchAmp) * pressure);
}

void HostVoice::run(int stage, const StageContext& c, int n) noexcept {
    switch (stage) {
        case kStageNotes: notes(c, n); break;
        case kStageModulation: modulation(c, n); break;
        case kStageMixer: mixer(c, n); break;
        case kStageLegacy: legacy(c, n); break;
        default: break;
    }
}

void HostVoice::notes(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    const double up = rows(row::kBendUp), down = -rows(row::kBendDown);
    const double b = c.bend;
    // Bend range: the rows as fractions of an octave; two semitones when both are 0.
    const double semis = (up == 0.0 && down == 0.0) ? 2.0 * b : 12.0 * (b >= 0.0 ? up * b : down * b);
    const double expression = rows(row::kVelocityPitch) * velocity_ + rows(row::kAftertouchPitch) * c.pressure;
    fillBlock(c.out[kPitch], n, static_cast<float>((note_ - 69 + semis) / 120.0 + 0.5 + expression));
    fillBlock(c.out[kGate], n, gate_ ? 1.0f : 0.0f);
    fillBlock(c.out[kModWheel], n, c.wheel);
    fillBlock(c.out[kAftertouch], n, c.pressure);
    for (int k = 0; k < 5; ++k) fillBlock(c.out[kLfo1Rate + k], n, static_cast<float>(rows(row::kLfoRate[k]) * 0.1));
    const Envelope::Rates ampRates =
        Envelope::rates(c.rate, rows(row::kAmpAttack), rows(row::kAmpDecay), rows(row::kAmpSustain) * 0.1);
    const Envelope::Rates filterRates =
        Envelope::rates(c.rate, rows(row::kFilterAttack), rows(row::kFilterDecay), rows(row::kFilterSustain) * 0.2);
    float* fenv = c.out[kFilterEnv];
    runInto(filter_, filterRates, n, fenv);
    // The voice's level after the filters is the loudest sounding layer's envelope (times the global one when
    // it is on); the mixer weighs each layer by its envelope relative to that, so a layer's own envelope
    // shapes it while the whole voice still ends when the last envelope does, even where a resonant filter
    // keeps ringing on its own.
    float* amp = c.out[kAmpEnvelope];
    float* top = c.out[kLayerTop];
    const float* sounding[4];
    int count = 0;
    for (int j = 0; j < 4; ++j) {
        const Envelope::Rates r = Envelope::rates(c.rate, rows(row::kLayerAttack[j]), rows(row::kLayerDecay[j]),
                                                  rows(row::kLayerSustain[j]) * 0.1);
        float* e = c.out[kLayer1Env + j];
        runInto(layer_[j], r, n, e);
        if (layerLevel(rows, j) > 0.0) sounding[count++] = e;
    }
    topOf(top, sounding, count, n);
    const bool globalAmp = rows(row::kGlobalAmpOn) > 0.5;
    const int held = amp_.runUntilHeld(ampRates, n, [=](int i, double a) { amp[i] = globalAmp ? static_cast<float>(top[i] * a) : top[i]; });
    if (globalAmp)
        scaleBlock(amp + held, top + held, amp_.value, n - held);
    else
        std::copy(top + held, top + n, amp + held);
    if (rows(row::kEnhanced) < 0.5) legacyEnvelopes(rows, c.rate, n);
}

void HostVoice::legacyEnvelopes(const Rows& rows, double rate, int n) noexcept {
    auto run = [&](Envelope& e, const int (&adsr)[4], double sustainScale) {
        const Envelope::Rates r = Envelope::rates(rate, rows(adsr[0]), rows(adsr[1]), rows(adsr[2]) * sustainScale);
        double v = e.value;
        for (int i = 0; i < n; ++i) v = e.step(r);
        return v;
    };
    for (int j = 0; j < 4; ++j) {
        const int filterRows[4] = {row::kLayerFilterAttack[j], row::kLayerFilterDecay[j], row::kLayerFilterSustain[j],
                                   row::kLayerFilterRelease[j]};
        const int pitchRows[4] = {row::kLfoPitchAttack[j], row::kLfoPitchDecay[j], row::kLfoPitchSustain[j],
                                  row::kLfoPitchRelease[j]};
        const int cutRows[4] = {row::kLfoCutAttack[j], row::kLfoCutDecay[j], row::kLfoCutSustain[j],
                                row::kLfoCutRelease[j]};
        layerFilterLevel_[j] = run(layerFilterEnv_[j], filterRows, 0.1);
        lfoPitchLevel_[j] = run(lfoPitchEnv_[j], pitchRows, 0.1);
        lfoCutLevel_[j] = run(lfoCutEnv_[j], cutRows, 0.1);
    }
    globalPitchLevel_ = run(globalPitchEnv_, row::kGlobalPitchEnv, 0.1);
    globalLfoPitchLevel_ = run(globalLfoPitchEnv_, row::kGlobalLfoPitchEnv, 0.1);
    filterLfoLevel_ = run(filterLfoEnv_, row::kFilterLfoEnv, 0.1);
}

// A pitch LFO's depth in the legacy engine: its fine depth added, scaled by its envelope where switched on,
// and for LFOs 1 and 2 by velocity and aftertouch.
double HostVoice::legacyLfoDepth(const Rows& rows, int k, double depth, float pressure) const noexcept {
    depth += rows(row::kLfoFineDepth[k]);
    if (k < 4) {
        if (rows(row::kLfoEnvOn[k]) > 0.5 && rows(row::kLfoPitchEnvOn[k]) > 0.5) depth *= lfoPitchLevel_[k];
    } else if (rows(row::kGlobalLfoPitchEnvOn) > 0.5) {
        depth *= globalLfoPitchLevel_;
    }
    if (k < 2) depth *= 1.0 + rows(row::kLfoVelocity[k]) * velocity_ + rows(row::kLfoAftertouch[k]) * pressure;
    return depth;
}

void HostVoice::modulation(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    const float* glided = c.in[kGlided];
    double depth[5];
    int shape[5];
    const bool legacyEngine = rows(row::kEnhanced) < 0.5;
    for (int k = 0; k < 5; ++k) {
        depth[k] = rows(row::kLfoPitchOn[k]) > 0.5 ? rows(row::kLfoPitchDepth[k]) : 0.0;
        if (legacyEngine && rows(row::kLfoPitchOn[k]) > 0.5) depth[k] = legacyLfoDepth(rows, k, depth[k], c.pressure);
        shape[k] = static_cast<int>(std::clamp(std::round(rows(row::kLfoShape[k]) * 0.6), 0.0, 6.0));
        // "Phase out" is in half cycles (a phase parameter of 90 degrees gives -0.5).
        if (restartLfo_) lfo_[k].restart(0.5 * c.in[kLfo1Phase + k][0]);
    }
    restartLfo_ = false;
    double offset[4];
    // The global pitch envelope, by GLOBAL PITCH (0.2: two octaves at the envelope's peak).
    const double globalPitch = legacyEngine ? rows(row::kGlobalPitch) * globalPitchLevel_ : 0.0;
    for (int j = 0; j < 4; ++j)
        offset[j] = octaveControl(rows(row::kOscOctave[j]), rows(row::kOscNote[j]), rows(row::kOscFine[j])) + globalPitch;
    const double fenvDepth = rows(row::kFilterEnvOn) > 0.5 ? kFilterEnvelopeDepth : 0.0;
    const double cutoff = rows(row::kCutoff) * 0.1 + rows(row::kVelocityCutoff) * velocity_ +
                          rows(row::kAftertouchCutoff) * c.pressure;
    const double level = velocityGain(rows, c.pressure) * kAnalogLevel;
    const float* amp = c.out[kAmpEnvelope];
    const float* fenv = c.out[kFilterEnv];
    int i = 0;
    // With every pitch LFO off their terms are all 0: four samples at a time.
    if (depth[0] == 0.0 && depth[1] == 0.0 && depth[2] == 0.0 && depth[3] == 0.0 && depth[4] == 0.0) {
        const PitchesWithoutLfos pitches{glided, offset, fenv, amp, cutoff, fenvDepth, level, c.out};
        i = wideLoops() ? runAvx2Counted(pitches, n) : runBaselineCounted(pitches, n);
    }
    for (; i < n; ++i) {
        double lfo[5];
        for (int k = 0; k < 5; ++k)
            lfo[k] = depth[k] != 0.0 ? depth[k] * lfo_[k].step(controlToHz(c.in[kLfo1Tuned + k][i]), c.rate, shape[k]) : 0.0;
        for (int j = 0; j < 4; ++j) c.out[kOsc1Pitch + j][i] = static_cast<float>(glided[i] + offset[j] + lfo[j] + lfo[4]);
        c.out[kCutoff][i] = static_cast<float>(cutoff + fenvDepth * fenv[i]);
        c.out[kFilterEnvelope][i] = static_cast<float>(fenvDepth * fenv[i]);
        c.out[kLevel][i] = static_cast<float>(amp[i] * level);
    }
    fillBlock(c.out[kResonance], n, static_cast<float>(rows(row::kResonance) * 0.05));
    fillBlock(c.out[kHighpass], n, static_cast<float>(rows(row::kHighpass) * 0.1));
    // The micro filters take oscillator 1's filter rows, as its page shows them.
    fillBlock(c.out[kMicroLp1], n, static_cast<float>(lowPassControl(rows(row::kLayerLp[0]))));
    fillBlock(c.out[kMicroLp2], n, static_cast<float>(lowPassControl(rows(row::kLayerLp2[0]))));
    fillBlock(c.out[kMicroHp], n, static_cast<float>(rows(row::kLayerHp[0]) * 0.1));
    fillBlock(c.out[kMicroLp1Res], n, static_cast<float>(std::clamp(rows(row::kLayerResLp[0]) * 0.1, 0.0, 1.0)));
    fillBlock(c.out[kMicroLp2Res], n, static_cast<float>(std::clamp(rows(row::kLayerResLp2[0]) * 0.1, 0.0, 1.0)));
    fillBlock(c.out[kMicroHpRes], n, static_cast<float>(std::clamp(rows(row::kLayerResHp[0]) * 0.1, 0.0, 1.0)));
    fillBlock(c.out[kOn], n, 1.0f);
    fillBlock(c.out[kPan], n, static_cast<float>(std::clamp(rows(row::kMasterPan) / 20.0, -0.5, 0.5)));
}

void HostVoice::mixer(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    float* mixL = c.out[kMixL];
    float* mixR = c.out[kMixR];
    float* legacy = c.out[kLegacySignal];
    fillBlock(legacy, n, 0.0f);
    const bool enhanced = rows(row::kEnhanced) >= 0.5;
    const float* top = c.out[kLayerTop];
    if (enhanced) {
        // Each sounding layer weighed by its envelope relative to the loudest, which the level after the filters
        // carries.
        double g[4];
        const float *env[4], *oscL[4], *oscR[4];
        int layers = 0;
        for (int j = 0; j < 4; ++j) {
            g[layers] = layerLevel(rows, j);
            if (g[layers] <= 0.0) continue;
            env[layers] = c.out[kLayer1Env + j];
            oscL[layers] = c.in[kOsc1L + 2 * j];
            oscR[layers++] = c.in[kOsc1R + 2 * j];
        }
        const MixLayers mix{mixL, mixR, top, layers, g, env, oscL, oscR};
        if (wideLoops())
            runAvx2(mix, n);
        else
            runBaseline(mix, n);
    } else {
        fillBlock(mixL, n, 0.0f);
        fillBlock(mixR, n, 0.0f);
    }
    for (int j = 0; j < 4 && !enhanced; ++j) {
        const double g = layerLevel(rows, j);
        if (g <= 0.0) continue;
        float* env = c.out[kLayer1Env + j];
        divideByTop(env, top, n);
        // The legacy oscillators run only in the legacy engine; their increments move linearly across the
        // slice between its first and last pitch.
        const float* pitch = c.out[kOsc1Pitch + j];
        const double dt0 = controlToHz(pitch[0]) / c.rate, dt1 = controlToHz(pitch[n - 1]) / c.rate;
        const double slope = n > 1 ? (dt1 - dt0) / (n - 1) : 0.0;
        const int shape = shapeOfRow(static_cast<float>(rows(row::kOscShape[j])));
        LayerFilter& f = layerFilter_[j];
        setLayerFilter(rows, c.rate, n, j);
        for (int i = 0; i < n; ++i)
            legacy[i] += static_cast<float>(0.25 * g * env[i] * f.step(osc_[j].step(dt0 + slope * i, shape)));
    }
    if (!enhanced) legacyLayers(c, n, legacy);
    // FILTER MODEL 0 in the enhanced engine: the analog filter passes the legacy pair on, so the bank's pair goes
    // through the legacy ladder (mono, as the ladder is).
    if (enhanced && legacyFilterModel(rows))
        for (int i = 0; i < n; ++i) legacy[i] = 0.5f * (mixL[i] + mixR[i]);
    const float* cutoff = c.out[kCutoff];
    offsetBlock(c.out[kLegacyCutoff], cutoff, filterLfoOffset_, n);
    std::copy_n(c.out[kResonance], n, c.out[kLegacyResonance]);
}

// A layer's filter controls for this slice: the rows in pitch-law control units (0.1 per octave, see
// lowPassControl; HP 0 is 14 Hz), the layer's filter envelope (3 octaves) and cutoff LFO on both low-passes, its
// resonance LFO on the resonances (0..10 as 0..1).
void HostVoice::setLayerFilter(const Rows& rows, double rate, int n, int j) noexcept {
    double cut = 0.0, res = 0.0;
    if (rows(row::kCutLfoOn[j]) > 0.5) {
        const double envelope = rows(row::kLfoEnvOn[j]) > 0.5 ? lfoCutLevel_[j] : 1.0;
        cut = rows(row::kCutLfoAmount[j]) * rows(row::kCutLfoDepth[j]) * envelope *
              cutLfo_[j].step(controlToHz(rows(row::kCutLfoRate[j]) * 0.1) * n, rate, lfoShape(rows(row::kCutLfoShape[j])));
    }
    if (rows(row::kResLfoOn[j]) > 0.5)
        res = rows(row::kResLfoAmount[j]) * rows(row::kResLfoDepth[j]) *
              resLfo_[j].step(controlToHz(rows(row::kResLfoRate[j]) * 0.1) * n, rate, lfoShape(rows(row::kResLfoShape[j])));
    const double envelope = rows(row::kLayerFilterEnvOn[j]) > 0.5 ? kFilterEnvelopeDepth * layerFilterLevel_[j] : 0.0;
    layerFilter_[j].set(rate, lowPassControl(rows(row::kLayerLp[j])) + envelope + cut,
                        lowPassControl(rows(row::kLayerLp2[j])) + envelope + cut,
                        rows(row::kLayerHp[j]) * 0.1, rows(row::kLayerResLp[j]) * 0.1 + res,
                        rows(row::kLayerResLp2[j]) * 0.1 + res, rows(row::kLayerResHp[j]) * 0.1);
}

// The rest of the legacy voice before the ladder: sub-oscillators an octave and two below layer 1, white and
// pink noise, distortion, the metalizer's fold and the signal trim; and, for the amplifier after the ladder,
// the layers' pans and the global filter LFO.
void HostVoice::legacyLayers(const StageContext& c, int n, float* legacy) noexcept {
    const Rows& rows = c.rows;
    const double sub1 = std::clamp(rows(row::kSub1) / 52.0, 0.0, 1.0) * 0.25;
    const double sub2 = std::clamp(rows(row::kSub2) / 52.0, 0.0, 1.0) * 0.25;
    const double white = std::clamp(rows(row::kNoiseWhite), 0.0, 1.0) * 0.25;
    const double pink = std::clamp(rows(row::kNoisePink), 0.0, 1.0) * 0.25;
    const double dt = controlToHz(c.out[kOsc1Pitch][0]) / c.rate;
    const double drive = 1.0 + std::clamp(rows(row::kDistortion), 0.0, 50.0) * 0.2;
    const double fold = std::clamp(rows(row::kMetalizer), 0.0, 30.0) / 10.0;
    const double trim = std::pow(10.0, (std::clamp(rows(row::kSignalTrim), 0.0, 18.0) - 18.0) / 20.0);
    const float* top = c.out[kLayerTop];
    for (int i = 0; i < n; ++i) {
        double x = legacy[i];
        if (sub1 > 0.0) x += sub1 * top[i] * sub_[0].step(0.5 * dt, 2);
        if (sub2 > 0.0) x += sub2 * top[i] * sub_[1].step(0.25 * dt, 2);
        if (white > 0.0 || pink > 0.0) {
            const double w = noise_.white();
            x += top[i] * (white * w + pink * noise_.pink(w));
        }
        if (drive > 1.0) x = std::tanh(drive * x) / std::tanh(drive);
        if (fold > 0.0) x = std::sin(1.5707963267948966 * (1.0 + fold) * x) / (1.0 + 0.5 * fold);
        legacy[i] = static_cast<float>(x * trim);
    }

    // The voice's pan: the sounding layers' pans (-5..5) and pan LFOs, weighted by level.
    double weight = 0.0, pan = 0.0;
    for (int j = 0; j < 4; ++j) {
        const double g = layerLevel(rows, j);
        if (g <= 0.0) continue;
        double p = rows(row::kLayerPan[j]) / 5.0;
        if (rows(row::kPanLfoOn[j]) > 0.5)
            p += rows(row::kPanLfoAmount[j]) * 2.0 * (rows(row::kPanLfoDepth[j]) / 10.0) *
                 panLfo_[j].step(controlToHz(rows(row::kPanLfoRate[j]) * 0.1) * n, c.rate, lfoShape(rows(row::kPanLfoShape[j])));
        pan += g * p;
        weight += g;
    }
    layerPan_ = weight > 0.0 ? std::clamp(pan / weight, -1.0, 1.0) : 0.0;

    // The global filter LFO onto the ladder's cutoff, by its amount (0..10) and depth (0..0.05).
    filterLfoOffset_ = 0.0;
    if (rows(row::kFilterLfoOn) > 0.5) {
        const double envelope = rows(row::kFilterLfoEnvOn) > 0.5 ? filterLfoLevel_ : 1.0;
        filterLfoOffset_ = rows(row::kFilterLfoAmount) * rows(row::kFilterLfoDepth) * envelope *
                           filterLfo_.step(controlToHz(rows(row::kFilterLfoRate) * 0.1) * n, c.rate,
                                           lfoShape(rows(row::kFilterLfoShape)));
    }
}

void HostVoice::legacy(const StageContext& c, int n) noexcept {
    const Rows& rows = c.rows;
    const float* x = c.in[kLadderOut];
    // In the enhanced engine (the legacy filter model) the stereo branch sets the voice's level and envelope.
    const bool enhanced = rows(row::kEnhanced) >= 0.5;
    const float* amp = enhanced ? nullptr : c.out[kAmpEnvelope];
    const double p = enhanced ? 0.0 : std::clamp(rows(row::kMasterPan) / 10.0 + layerPan_, -1.0, 1.0);
    const double g = enhanced ? 1.0 : kLegacyLevel * velocityGain(rows, c.pressure) * rows(row::kMasterLevel) / kDefaultMasterLevel;
    const double gl = std::sqrt(1.0 - p) * g, gr = std::sqrt(1.0 + p) * g;
    float* l = c.out[kLegacyL];
    float* r = c.out[kLegacyR];
    const __m128d glv = _mm_set1_pd(gl), grv = _mm_set1_pd(gr);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128d x0, x1, a0 = _mm_set1_pd(1.0), a1 = a0;
        widen(_mm_loadu_ps(x + i), x0, x1);
        if (amp != nullptr) widen(_mm_loadu_ps(amp + i), a0, a1);
        const __m128d p0 = _mm_mul_pd(x0, a0), p1 = _mm_mul_pd(x1, a1);
        _mm_storeu_ps(l + i, narrow(_mm_mul_pd(p0, glv), _mm_mul_pd(p1, glv)));
        _mm_storeu_ps(r + i, narrow(_mm_mul_pd(p0, grv), _mm_mul_pd(p1, grv)));
    }
    for (; i < n; ++i) {
        const double a = amp != nullptr ? amp[i] : 1.0;
        l[i] = static_cast<float>(x[i] * a * gl);
        r[i] = static_cast<float>(x[i] * a * gr);
    }
    if (!enhanced) legacyEffects(c, n, l, r);
}

// A one-pole low-pass coefficient from a LP CUT row (-20..20): -20 leaves it open, otherwise
// 1 kHz x 2^(v/4).
static double lowCutCoefficient(double v, double rate) noexcept {
    if (!(v > -20.0)) return 1.0;
    const double hz = std::min(1000.0 * std::exp2(std::min(v, 20.0) / 4.0), 0.45 * rate);
    return 1.0 - std::exp(-kTwoPi * hz / rate);
}

// The legacy effects on the voice's pair: a stereo delay and a small reverb, each mixed in by its MIX row
// (raised by velocity and aftertouch), their wet sum widened by FX STEREO.
void HostVoice::legacyEffects(const StageContext& c, int n, float* l, float* r) noexcept {
    const Rows& rows = c.rows;
    const double delayMix = std::clamp(rows(row::kDelayMix) + rows(row::kDelayVelocity) * velocity_ +
                                           rows(row::kDelayAftertouch) * c.pressure, 0.0, 1.0);
    const double reverbMix = std::clamp(rows(row::kReverbMix) + rows(row::kReverbVelocity) * velocity_ +
                                            rows(row::kReverbAftertouch) * c.pressure, 0.0, 1.0);
    if (delayMix <= 0.0 && reverbMix <= 0.0) return;

    // Delay: TIME 0..10 from 20 ms to 1.8 s, each side by 2^(DelayL/R / 5); FEEDBACK 0..10 to 0.9, each side
    // scaled by its own feedback row over 4; ECHO 0..7 cross-feeds the sides (ping-pong at 7).
    const double base = 0.02 * std::exp2(std::clamp(rows(row::kDelayTime), 0.0, 10.0) * 0.65);
    int delay[2];
    double feedback[2];
    for (int s = 0; s < 2; ++s) {
        const double side = std::exp2(std::clamp(rows(s == 0 ? row::kDelayLeft : row::kDelayRight), -5.0, 5.0) / 5.0);
        delay[s] = std::clamp(static_cast<int>(base * side * c.rate), 1, std::max(1, delay_.size - 2));
        const double own = std::clamp(rows(s == 0 ? row::kDelayFeedbackLeft : row::kDelayFeedbackRight), 0.0, 10.0) / 4.0;
        feedback[s] = std::clamp(0.09 * std::clamp(rows(row::kDelayFeedback), 0.0, 10.0) * own, 0.0, 0.95);
    }
    const double cross = std::clamp(rows(row::kEcho) / 7.0, 0.0, 1.0);
    const double delayLow = lowCutCoefficient(rows(row::kDelayLowPass), c.rate);

    // Reverb: SIZE 0..10 sets the decay time from 0.2 s to 2.3 s, DAMPING 0..10 the loop's low-pass from
    // 20 kHz down to 300 Hz, WIDTH 0..10 the stereo width.
    const double rt60 = 0.2 * std::exp2(std::clamp(rows(row::kReverbSize), 0.0, 10.0) * 0.35);
    double gain[SmallReverb::kLines];
    for (int k = 0; k < SmallReverb::kLines; ++k) gain[k] = std::pow(10.0, -3.0 * reverb_.length[k] / (rt60 * c.rate));
    const double dampHz = std::min(20000.0 * std::exp2(-std::clamp(rows(row::kReverbDamping), 0.0, 10.0) * 0.6), 0.45 * c.rate);
    const double damp = 1.0 - std::exp(-kTwoPi * dampHz / c.rate);
    const double width = std::clamp(rows(row::kReverbWidth) / 10.0, 0.0, 1.0);
    const double reverbLow = lowCutCoefficient(rows(row::kReverbLowPass), c.rate);
    const double spread = 1.0 + 10.0 * std::clamp(rows(row::kFxStereo), 0.0, 0.3);

    for (int i = 0; i < n; ++i) {
        double in[2] = {l[i], r[i]};
        double wet[2] = {0.0, 0.0};
        if (delayMix > 0.0) {
            double d[2];
            delay_.step(in, delay, feedback, cross, delayLow, d);
            wet[0] += delayMix * d[0];
            wet[1] += delayMix * d[1];
        }
        if (reverbMix > 0.0) {
            double v[2];
            reverb_.step(in, gain, damp, width, v);
            for (int s = 0; s < 2; ++s) {
                reverbLow_[s] += (v[s] - reverbLow_[s]) * reverbLow;
                if (std::fabs(reverbLow_[s]) < 1e-20) reverbLow_[s] = 0.0;
                wet[s] += reverbMix * reverbLow_[s];
            }
        }
        const double mid = 0.5 * (wet[0] + wet[1]), side = 0.5 * (wet[0] - wet[1]) * spread;
        l[i] = static_cast<float>(in[0] + mid + side);
        r[i] = static_cast<float>(in[1] + mid - side);
    }
}

}  // namespace kvinst
