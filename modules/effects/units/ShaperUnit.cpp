// The wave shaper's set-up, curves, resonant filter and per-sample path.
#include "effects/units/ShaperUnit.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/slot/SlotSample.h"
#include "effects/units/CircuitGainTables.h"
#include "effects/units/DriveCircuits.h"
#include "effects/units/DrivePoints.h"

namespace kv25 {
namespace {

// NaN compares false with both bounds and would slip through the clamp, so the finite test has to
// come first. An infinity also takes the fallback, not the nearer bound.
double clampOr(double v, double lo, double hi, double fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

int32_t roundedClamp(float v, int32_t lo, int32_t hi) noexcept {
    return std::clamp(saturatingRound(std::isfinite(v) ? v : static_cast<float>(lo)), lo, hi);
}

// One trapezoidal step of each channel's stage, the left in the low lane and the right in the high one; returns
// band and low through the references. The two states are flushed together below 1e-30: flushing one alone
// while the other carries a value re-injects it (a limit cycle).
void tptStep(TptStage& left, TptStage& right, __m128d x, __m128d& band, __m128d& low) noexcept {
    const __m128d a1 = _mm_setr_pd(left.a1, right.a1), a2 = _mm_setr_pd(left.a2, right.a2);
    const __m128d a3 = _mm_setr_pd(left.a3, right.a3);
    const __m128d s1 = _mm_setr_pd(left.ic1, right.ic1), s2 = _mm_setr_pd(left.ic2, right.ic2);
    const __m128d in = _mm_sub_pd(x, s2);
    band = _mm_add_pd(_mm_mul_pd(a1, s1), _mm_mul_pd(a2, in));
    low = _mm_add_pd(_mm_add_pd(s2, _mm_mul_pd(a2, s1)), _mm_mul_pd(a3, in));
    const __m128d two = _mm_set1_pd(2.0);
    // Trapezoidal integrators: the next state is twice the output less the old state, so band and
    // low must be worked out first.
    const __m128d ic1 = _mm_sub_pd(_mm_mul_pd(two, band), s1), ic2 = _mm_sub_pd(_mm_mul_pd(two, low), s2);
    const __m128d sign = _mm_set1_pd(-0.0), floor = _mm_set1_pd(1e-30);
    const __m128d small = _mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, ic1), floor), _mm_cmplt_pd(_mm_andnot_pd(sign, ic2), floor));
    // A non-finite state clears both too: kept, it would silence the filter for good.
    const __m128d finite = _mm_cmple_pd(_mm_andnot_pd(sign, _mm_add_pd(ic1, ic2)), _mm_set1_pd(std::numeric_limits<double>::max()));
    // The mask works per lane: a comparison with NaN is false, so a NaN sum clears both states of
    // that channel and leaves the other channel alone.
    const __m128d keep = _mm_andnot_pd(small, finite);
    alignas(16) double k1[2], k2[2];
    _mm_store_pd(k1, _mm_and_pd(keep, ic1));
    _mm_store_pd(k2, _mm_and_pd(keep, ic2));
    left.ic1 = k1[0];
    right.ic1 = k1[1];
    left.ic2 = k2[0];
    right.ic2 = k2[1];
}

// g is tan(pi f / rate) and k the damping 1/Q; g = 1 with k = 1 makes all three factors 1/3. The
// states stay, so a stage can be retuned while it runs.
void designStage(TptStage& s, double g, double k) noexcept {
    s.k = k;
    s.a1 = 1.0 / ((g + k) * g + 1.0);
    s.a2 = s.a1 * g;
    s.a3 = s.a2 * g;
}

}  // namespace

void ShaperUnit::prepare(double rate, int) {
    driveCurveTable();  // built here, off the audio thread, before the first update needs it
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    for (ButterworthPair& pair : pairs) setupButterworthPair(pair, sampleRate, 4);
    // Held below half the rate, where the tangent would run off to infinity: at 8000 Hz the corner
    // becomes 3920 Hz. The resonant stages are not designed here; updateShaper does that from
    // sampleRate, so it has to run after prepare.
    const double g = std::tan(kPi * std::min(0.49 * sampleRate, 6000.0) / sampleRate);
    for (TptStage& s : darkFilter) designStage(s, g, 1.0);
    reset();
}

void ShaperUnit::reset() noexcept {
    for (auto& channel : filter)
        for (TptStage& s : channel) s.ic1 = s.ic2 = 0.0;
    for (TptStage& s : darkFilter) s.ic1 = s.ic2 = 0.0;
    for (ButterworthPair& pair : pairs) clearFilterPair(pair);
    previous.fill(0.0f);
}

double ShaperUnit::tailSeconds() const noexcept {
    // Each resonant stage decays with the time constant Q / (pi f) = 1 / (k pi f); from full scale to the
    // 1e-30 flush takes about 75 of them. The curves map silence to silence.
    const TptStage& s = filter[0][0];
    // updateShaper gives all six stages the same design, so the first stands for them. a2 is a1 g,
    // and the quotient gives g back; an undesigned stage has a2 = 0, hence f = 0 and no ringing
    // time.
    const double g = s.a2 / s.a1;  // tan(pi f / rate)
    const double f = std::atan(g) * sampleRate / kPi;
    // With Q 15 at 10 Hz and three stages: 75 x 3 x 15 / (10 pi), about 107 s.
    const double stagesRing = filterOn && f > 0.0 ? 75.0 * stages / (s.k * kPi * f) : 0.0;
    return stagesRing + 0.05;
}

void updateShaper(ShaperUnit& u, int32_t mode, const float* c, bool highQuality) noexcept {
    u.curve = std::clamp(mode, 0, 7);
    u.driveDb = static_cast<float>(clampOr(c[0], 0.0, 48.0, 0.0));
    u.curveSwitch = c[1] >= 0.5f ? 1 : 0;
    const double d = std::pow(10.0, u.driveDb / 20.0);
    u.cubicScale = 0.1 * d;
    // Together the two factors are pi/2 times D, so quiet signals gain the full drive while the
    // ceiling sinks as D^-0.25. At 0 dB an input of 10 lands on the first crest, sin(pi/2), and
    // comes out as 10.
    u.foldInner = std::pow(d, 1.25) * 0.15707963267948966;
    u.foldOuter = std::pow(d, -0.25) * 10.0;
    u.circuit = makeDriveCircuit(u.driveDb, u.curve + 1);
    const double base = (u.curve == 2 || u.curve == 7) ? 0.0 : 10.5;
    double gain = std::pow(10.0, (base + clampOr(c[2], -120.0, 120.0, 0.0)) / 20.0);
    // Curve 7 uses the switch for its triangle fold, so the switch must not be taken as auto gain
    // there.
    if (u.curve != 7) gain *= circuitMakeupGain(u.driveDb, u.curve + 1, u.curveSwitch != 0);
    u.outputGain = static_cast<float>(gain);
    u.filterOn = c[3] >= 0.5f ? 1 : 0;
    u.kind = roundedClamp(c[6], 0, 4);
    u.stages = roundedClamp(c[7], 1, 3);
    u.filterAfter = c[8] >= 0.5f ? 1 : 0;
    u.dark = c[9] >= 0.5f ? 1 : 0;
    u.oversampling = highQuality ? 1 : 0;
    const double q = clampOr(c[5], 0.5, 15.0, 0.5);
    // r is 0 at Q 0.5 and 1 at Q 15; half way, at 7.75, it is already about 0.86.
    const double r = std::log(1.0 + std::expm1(5.0) * (q - 0.5) / 14.5) / 5.0;  // the resonance law inverted
    u.filterGain = (u.kind == 1 || u.kind == 4) ? 1.0 : std::pow(10.0, stageCascadeGainDb(u.stages, u.kind == 3, r) / 20.0);
    const double g = std::tan(kPi * clampOr(c[4], 10.0, 0.49 * u.sampleRate, 10.0) / u.sampleRate);
    const double k = 1.0 / std::clamp(q, 0.1, 40.0);
    for (auto& channel : u.filter)
        for (TptStage& s : channel) designStage(s, g, k);
}

float shaperCurve(const ShaperUnit& u, float x) noexcept {
    switch (u.curve) {
        case 2: {
            const double v = std::clamp(u.cubicScale * x, -1.0, 1.0);
            // The slope is 0 at v = 1 and v = -1, so the curve meets the clamp without a corner,
            // at an output of 10 either way. At 0 dB an input of 5 gives v = 0.5 and 0.4583 x 15 =
            // 6.875.
            return static_cast<float>((v - v * v * v / 3.0) * 15.0);
        }
        case 7: {
            double s = std::sin(u.foldInner * x);
            if (u.curveSwitch) s = std::asin(s);
            return static_cast<float>(u.foldOuter * s);
        }
        default: return driveCircuitStep(u.circuit, x);
    }
}

// Has to stay in step with shaperCurve case by case, or the high-quality switch would change the
// character of the sound.
void shaperCurvePoints(const ShaperUnit& u, const float* x, float* y) noexcept {
    switch (u.curve) {
        case 2: cubicPoints(u.cubicScale, 1.0, 15.0, x, y); return;  // k = 1 leaves the scaled input as it is
        case 7: sineFoldPoints({u.foldInner, u.foldOuter}, u.curveSwitch != 0, x, y); return;
        default: driveCircuitPoints(u.circuit, x, y); return;
    }
}

void shaperFilterProcess(ShaperUnit& u, float& left, float& right) noexcept {
    __m128d x = _mm_cvtps_pd(_mm_setr_ps(left, right, 0.0f, 0.0f));
    for (int i = 0; i < u.stages; ++i) {
        TptStage& l = u.filter[0][static_cast<std::size_t>(i)];
        TptStage& r = u.filter[1][static_cast<std::size_t>(i)];
        __m128d band, low;
        tptStep(l, r, x, band, low);
        const __m128d k = _mm_setr_pd(l.k, r.k);
        const __m128d high = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k, band)), low);
        switch (u.kind) {
            case 0: x = low; break;
            // Equals x - 2 k band, the all-pass; the notch below equals x - k band.
            case 1: x = _mm_sub_pd(_mm_add_pd(low, high), _mm_mul_pd(k, band)); break;
            case 2: x = high; break;
            case 3: x = band; break;
            default: x = _mm_add_pd(low, high); break;
        }
    }
    alignas(16) float out[4];
    // The gain is applied once, after the whole cascade. The conversion fills the two low floats,
    // and _mm_store_ps needs the aligned array.
    _mm_store_ps(out, _mm_cvtpd_ps(_mm_mul_pd(x, _mm_set1_pd(u.filterGain))));
    left = out[0];
    right = out[1];
}

void shaperProcess(ShaperUnit& u, float& left, float& right) noexcept {
    if (u.filterOn && !u.filterAfter) shaperFilterProcess(u, left, right);
    float* const io[2] = {&left, &right};
    float b[2], y[2];
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const float in = *io[ch];
        // An exponent of all ones means infinity or NaN, which becomes silence here; std::clamp
        // would let NaN through to the curve.
        b[ch] = hasFullExponent(in) ? 0.0f : std::clamp(in, -kSlotSampleLimit, kSlotSampleLimit);
    }
    if (u.oversampling) {
        oversampledCurvePair(u.pairs[0], u.pairs[1], u.previous.data(), b,
                             [&u](const float* x, float* out) noexcept { shaperCurvePoints(u, x, out); }, y);
    } else {
        for (std::size_t ch = 0; ch < 2; ++ch) y[ch] = shaperCurve(u, b[ch]);
    }
    for (std::size_t ch = 0; ch < 2; ++ch) {
        // Stored after the curve has run, because the oversampled path needs the input before this
        // one. It is kept up without oversampling too, so that switching over starts from the true
        // last input.
        u.previous[ch] = b[ch];
        *io[ch] = y[ch] * u.outputGain;
    }
    if (u.filterOn && u.filterAfter) shaperFilterProcess(u, left, right);
    if (u.dark) {
        __m128d band, low;
        tptStep(u.darkFilter[0], u.darkFilter[1], _mm_cvtps_pd(_mm_setr_ps(left, right, 0.0f, 0.0f)), band, low);
        alignas(16) float out[4];
        _mm_store_ps(out, _mm_cvtpd_ps(low));
        left = out[0];
        right = out[1];
    }
}

}  // namespace kv25
