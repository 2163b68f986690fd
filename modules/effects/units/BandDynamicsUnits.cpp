// Three-band linked dynamics and the linked peak compressor of the engine-set dynamics types.
#include "effects/units/BandDynamicsUnits.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"

namespace kv25 {
namespace {

// Two stereo-linked dynamics processors share the helpers here. The update functions turn control
// values into stored coefficients, which the per-sample functions only read while they advance the
// filter, envelope and gain state. Because the coefficients depend on the sample rate, an update
// has to follow each prepare. The three-band unit splits, measures, scales and sums its input,
// then high-passes the sum; the compressor derives one gain from the louder channel.
constexpr float kButterworthQ = 0.70710677f;

// A finite value outside the range takes the nearest limit, while NaN and both infinities take the
// fallback, so an infinite control does not become hi.
double clampOr(double v, double lo, double hi, double fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

// One-pole coefficient that leaves 1/e of the distance after the given time: 5 ms at 48000 Hz is
// 240 samples, so exp(-1/240) = 0.9958. The lower limit must stay above 0 to keep the division
// finite.
double timeCoefficient(double ms, double lo, double hi, double fallback, double rate) noexcept {
    return std::exp(-1.0 / (rate * 0.001 * clampOr(ms, lo, hi, fallback)));
}

// 10^(dB / 20) and its inverse through base 2, cheaper per sample than pow and log10.
double dbToGain(double db) noexcept { return std::exp2(db * 0.16609640474436813); }
// Needs v above 0; bandDynamicsProcess floors its argument at 1e-35 for this reason.
double log10Of(double v) noexcept { return std::log2(v) * 0.30102999566398120; }

}  // namespace

// Leaves every control at its default, so the caller's own settings have to be applied again
// afterwards.
void BandDynamicsUnit::prepare(double rate, int) noexcept {
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    const double t = std::tan(37.69911184307752 / sampleRate);  // a 12 Hz corner
    highPassA = 1.0 / (1.0 + t);
    highPassB = (1.0 - t) / (1.0 + t);
    // Without this, a rate change with unchanged crossovers would keep sections designed for the
    // old rate.
    designedLow = designedHigh = -1.0f;
    float defaults[32];
    std::fill(std::begin(defaults), std::end(defaults), NAN);  // every control takes its default
    updateBandDynamics(*this, defaults);
    reset();
}

// Clears the signal history and returns the band gains to 0 dB; coefficients and designed
// crossovers stay valid.
void BandDynamicsUnit::reset() noexcept {
    for (StereoBiquad& s : sections) s.clear();
    envelope.fill(0.0);
    gain.fill(0.0);
    previousSum.fill(0.0);
    highPassState.fill(0.0);
    meter = 0.0f;
}

double BandDynamicsUnit::tailSeconds() const noexcept {
    // The crossover sections ring out in well under a second; the 12 Hz high-pass (13 ms time constant)
    // then falls below its 1e-30 flush from any level in about 1 s.
    return 2.0;
}

// Control layout: c[0..14] holds five values per band, c[15] the amount, c[16..17] the crossovers,
// c[18..26] three times per band, c[27..31] the gain attack, the input and output gains and the
// two gain limits.
void updateBandDynamics(BandDynamicsUnit& u, const float* c) noexcept {
    const double rate = u.sampleRate;
    const float low = static_cast<float>(clampOr(c[16], 20.0, 0.1 * rate, 128.0));
    // A finite c[17] stays at least 1.2 times the low crossover: with low at 3000 Hz, a request
    // for 2000 Hz gives 3600. The max keeps the upper limit from falling under the lower one at
    // very small rates.
    const float high = static_cast<float>(clampOr(c[17], 1.2 * low, std::max(0.4 * rate, 1.2 * low), 2500.0));
    if (low != u.designedLow || high != u.designedHigh) {
        u.designedLow = low;
        u.designedHigh = high;
        for (int i = 0; i < 8; ++i) {
            const float f = i < 4 ? low : high;
            const int kind = (i % 4) < 2 ? kBiquadLowPass : kBiquadHighPass;
            // Two equal Butterworth sections in series give a fourth-order slope that is 6 dB down
            // at the crossover.
            designBiquadSection(u.sections[static_cast<std::size_t>(i)], rate, kind, f, 0.0f, kButterworthQ);
        }
    }
    for (int b = 0; b < 3; ++b) {
        const float* p = c + 5 * b;
        BandDynamicsUnit::Band& band = u.bands[static_cast<std::size_t>(b)];
        band.lower = clampOr(p[0], -100.0, 40.0, -24.0);
        // Keeps the thresholds in order, so a level can never call for boost and cut at once.
        band.upper = std::max(clampOr(p[1], -100.0, 40.0, -6.0), band.lower);
        band.upward = clampOr(p[2], 0.0, 100.0, 0.0) / 100.0;
        band.slope = 1.0 - 1.0 / clampOr(p[3], 1.0, 1000.0, 1.0);
        band.makeup = clampOr(p[4], -48.0, 48.0, 0.0);
        const float* t = c + 18 + 3 * b;
        band.attack = timeCoefficient(t[0], 0.0001, 3000.0, 3.0, rate);
        band.release = timeCoefficient(t[1], 0.0001, 3000.0, 5.0, rate);
        band.recovery = timeCoefficient(t[2], 0.0001, 3000.0, 20.0, rate);
    }
    u.gainAttack = timeCoefficient(c[27], 0.0001, 1000.0, 0.01, rate);
    u.amount = clampOr(c[15], 0.0, 100.0, 100.0) / 100.0;
    u.inputGain = dbToGain(clampOr(c[28], -48.0, 48.0, 0.0));
    u.outputGain = dbToGain(clampOr(c[29], -48.0, 48.0, 0.0));
    u.maxBoost = clampOr(c[30], 0.0, 60.0, 40.0);
    u.maxCut = clampOr(c[31], 0.0, 60.0, 40.0);
}

void bandDynamicsProcess(BandDynamicsUnit& u, float& left, float& right) noexcept {
    float* const io[2] = {&left, &right};
    double split[3][2];  // band, channel
    for (int ch = 0; ch < 2; ++ch) {
        const float x = static_cast<float>(guardSample(*io[ch]) * u.inputGain);
        auto pair = [&](int first, float v) noexcept {
            return biquadStep(u.sections[static_cast<std::size_t>(first + 1)],
                              biquadStep(u.sections[static_cast<std::size_t>(first)], v, ch), ch);
        };
        // The low crossover's high-pass output feeds both upper bands. Each section holds state,
        // so it must run exactly once per channel and sample.
        const float rest = pair(2, x);
        split[0][ch] = pair(0, x);
        split[1][ch] = pair(4, rest);
        split[2][ch] = pair(6, rest);
    }
    u.meter = 0.0f;
    double sum[2] = {0.0, 0.0};
    for (int b = 0; b < 3; ++b) {
        const BandDynamicsUnit::Band& band = u.bands[static_cast<std::size_t>(b)];
        const double l = split[b][0], r = split[b][1];
        const double level = u.levelDetector ? (std::fabs(l) + std::fabs(r)) * 0.5 : (l * l + r * r) * 0.5;
        double& env = u.envelope[static_cast<std::size_t>(b)];
        const double c = level > env ? band.attack : band.release;
        env = env * c + (1.0 - c) * level;
        // The mean square is doubled so that a full-scale sine on both channels, 0.5 on average,
        // reads 0 dB. The floor keeps silence out of the logarithm.
        const double db = u.levelDetector ? 20.0 * log10Of(std::max(env, 1e-35)) : 10.0 * log10Of(std::max(2.0 * env, 1e-35));
        double target = 0.0;
        // With lower -24 and upward 0.5, a level of -34 dB asks for +5 dB; with upper -6 and ratio
        // 4 (slope 0.75), +2 dB asks for -6 dB. Between the thresholds the target stays 0.
        if (db < band.lower) target = (band.lower - db) * band.upward;
        else if (db > band.upper) target = (band.upper - db) * band.slope;
        // Without the limit, silence would ask for hundreds of dB of boost at full upward gain.
        target = std::clamp(target, -u.maxCut, u.maxBoost);
        double& g = u.gain[static_cast<std::size_t>(b)];
        // A falling gain uses the attack and a rising one the recovery, whether it is releasing a
        // cut or building a boost.
        const double w = g > target ? u.gainAttack : band.recovery;
        g = g * w + (1.0 - w) * target;
        // Shows the deepest cut of the three bands as a positive number; boosts read 0 and makeup
        // is left out.
        u.meter = std::max(u.meter, static_cast<float>(-(g * u.amount)));
        const double bandGain = dbToGain(g * u.amount + band.makeup);
        sum[0] += l * bandGain;
        sum[1] += r * bandGain;
    }
    for (int ch = 0; ch < 2; ++ch) {
        // A constant sum has no difference from its predecessor, so only the decaying previous
        // output remains and DC dies away.
        double y = (sum[ch] - u.previousSum[static_cast<std::size_t>(ch)]) * u.highPassA +
                   u.highPassState[static_cast<std::size_t>(ch)] * u.highPassB;
        u.previousSum[static_cast<std::size_t>(ch)] = sum[ch];
        if (std::fabs(y) < 1e-30) y = 0.0;
        u.highPassState[static_cast<std::size_t>(ch)] = y;
        // Both outputs are guarded: a runaway state must not reach either side.
        *io[ch] = guardSample(static_cast<float>(y * u.outputGain));
    }
}

// Sets no coefficients: updateGainDynamics must run after a rate change, since they are computed
// from sampleRate.
void GainDynamicsState::prepare(double rate, int) noexcept {
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    reset();
}

void GainDynamicsState::reset() noexcept {
    envelope = 0.0f;
    reduction = 0.0f;
}

void updateGainDynamics(GainDynamicsState& s, const float* c) noexcept {
    auto coefficient = [&s](float ms) noexcept {
        return static_cast<float>(std::exp(-1000.0 / (clampOr(ms, 0.01, 2000.0, 0.01) * s.sampleRate)));
    };
    s.threshold = static_cast<float>(clampOr(c[0], -60.0, 20.0, -60.0));
    s.slope = static_cast<float>(1.0 - 1.0 / clampOr(c[1], 1.0, 100.0, 1.0));
    s.detectAttack = coefficient(c[2]);
    s.detectRelease = coefficient(c[3]);
    s.gainAttack = coefficient(c[4]);
    s.gainRelease = coefficient(c[5]);
    s.trim = static_cast<float>(clampOr(c[6], -24.0, 24.0, 0.0));
    s.makeup = static_cast<float>(clampOr(c[7], -24.0, 24.0, 0.0));
}

// Two smoothers in series: the first follows the peak, the second the reduction in dB computed
// from it.
float gainDynamicsStep(GainDynamicsState& s, float& left, float& right) noexcept {
    const float peak = std::max(std::fabs(left), std::fabs(right));
    const float c = peak > s.envelope ? s.detectAttack : s.detectRelease;
    float env = peak + (s.envelope - peak) * c;
    // The negated comparison also catches NaN, which would otherwise stay in the envelope for
    // good.
    if (!(env > 1e-20f)) env = 0.0f;
    s.envelope = env;
    // Trim shifts only the detected level, not the audio. An envelope of 0.5 (-6 dB) with
    // threshold -18 and slope 0.75 gives 9 dB of reduction.
    const float over = std::max(20.0f * std::log10(std::max(env, 1e-12f)) + s.trim - s.threshold, 0.0f) * s.slope;
    const float d = over > s.reduction ? s.gainAttack : s.gainRelease;
    float r = over + (s.reduction - over) * d;
    if (!(r > 1e-7f)) r = 0.0f;
    s.reduction = r;
    // Makeup joins after the smoothing, so the returned reduction does not include it.
    const float g = std::pow(10.0f, (s.makeup - r) / 20.0f);
    left *= g;
    right *= g;
    return r;
}

}  // namespace kv25
