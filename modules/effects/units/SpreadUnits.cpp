// The quadrature spread, the output stage and the triangle ensemble.
#include "effects/units/SpreadUnits.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/units/FiveBandEq.h"

namespace kv25 {
namespace {

// Three stereo effects that each process one sample pair in place, with a prepare step that sets
// the rate and an update step that turns control values into coefficients. The spread writes the
// mono sum to a ring and adds a rotating mix of its taps to the left and subtracts it from the
// right. The output stage filters, then scales mid and side. The ensemble sums modulated delay
// voices for each channel and runs the result through a spread of its own. An update uses the
// stored sample rate, so it has to follow prepare.
constexpr float kButterworthQ = 0.70710677f;
constexpr double kInnerSpreadHz = 0.454875;  // the ensemble's own spread rotation
// Multipliers on incrementBase, one per voice. At full rate the base is 1 Hz, so the first left
// voice turns at 0.980 Hz and the first right one at 1.020 Hz, and the two channels drift apart by
// a cycle in about 25 s.
constexpr double kLeftFactors[kEnsembleVoices] = {0.98047633813782, 1.06216530692896, 0.88997673807671, 1.29683985019968,
                                                  0.70710678207728, 1.54221142683967, 0.59460354016584};
constexpr double kRightFactors[kEnsembleVoices] = {1.01991239073748, 0.93711546224249, 1.10745232905972, 1.41421259002237,
                                                   0.77378253192343, 1.6817923990502,  0.64841980260262};
// Starting phases in cycles, within 0..1 as the triangle in ensembleProcess expects.
constexpr double kLeftStarts[kEnsembleVoices] = {0.5509638062, 0.1970867679, 0.6140064585, 0.5634435032,
                                                 0.8561158919, 0.03100715254, 0.6985867369};
constexpr double kRightStarts[kEnsembleVoices] = {0.7931876614, 0.0277709799, 0.734415104, 0.08088024966,
                                                  0.9899041519, 0.8140940563, 0.688344446};

// fmax returns the other operand for a NaN, so a NaN comes out as lo; an infinity goes to the
// nearer bound.
inline double clampLow(double v, double lo, double hi) noexcept { return std::fmin(std::fmax(v, lo), hi); }
inline double clampOr(double v, double lo, double hi, double fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Linear read of a ring at a position (index 0 after the last element).
inline float ringAt(const std::vector<float>& ring, double position) noexcept {
    // The position must lie in 0 <= position < n; callers wrap it first. Truncation is then a
    // floor, and the last element interpolates towards element 0.
    const int32_t n = static_cast<int32_t>(ring.size());
    const int32_t i = saturatingTrunc(position);
    const double f = position - static_cast<double>(i);
    const float y0 = ring[static_cast<std::size_t>(i)];
    const float y1 = ring[static_cast<std::size_t>(i + 1 == n ? 0 : i + 1)];
    return static_cast<float>(static_cast<double>(y0) + (static_cast<double>(y1) - static_cast<double>(y0)) * f);
}

}  // namespace

void StereoSpreadUnit::prepare(double rate, int) {
    sampleRate = std::max(rate, 1000.0);
    // The longest tap, at size 100, is 115 x 1.18^3 = 188.95 ms plus one sample, so 210 ms holds
    // it.
    ring.assign(static_cast<std::size_t>(saturatingTrunc(std::ceil(0.21 * sampleRate)) + 8), 0.0f);
    updateStereoSpread(*this, 0.0f, 100.0f, static_cast<float>(kInnerSpreadHz), 0.0f);
    reset();
}

void StereoSpreadUnit::reset() noexcept {
    std::fill(ring.begin(), ring.end(), 0.0f);
    write = 0;
    phase = 0.0;
}

void updateStereoSpread(StereoSpreadUnit& u, float size, float amount, float rateHz, float phaseDegrees) noexcept {
    const double s = clampLow(size, 0.0, 100.0);
    // Size 0 at 48000 Hz gives 720 samples, and the four delays become 721, 850.6, 1003.5 and
    // 1184. The extra sample is added after the scaling, so it does not grow with the taps.
    double tap = (s + 15.0) * u.sampleRate / 1000.0;
    for (double& d : u.delays) {
        d = tap + 1.0;
        tap *= 1.18;
    }
    u.amount = static_cast<float>(clampLow(amount, 0.0, 100.0) * 0.005);
    u.increment = clampLow(rateHz, 0.01, 4.0) * kTwoPi / u.sampleRate;
    u.offset = clampLow(phaseDegrees, 0.0, 360.0) * kPi / 180.0;
}

float readSpreadTap(const StereoSpreadUnit& u, double delay) noexcept {
    // One wrap is enough because a delay never exceeds the ring length.
    double p = static_cast<double>(u.write) - delay;
    if (p < 0.0) p += static_cast<double>(u.ring.size());
    return ringAt(u.ring, p);
}

void stereoSpreadProcess(StereoSpreadUnit& u, float& left, float& right) noexcept {
    if (u.ring.empty()) return;
    const float mono = (left + right) * 0.5f;
    u.ring[static_cast<std::size_t>(u.write)] = std::isfinite(mono) ? mono : 0.0f;  // kept, it would sound for the ring's length
    const double t = u.offset + u.phase;
    // The taps work in pairs a quarter turn apart: at t = 0 only taps 1 and 3 sound, at a quarter
    // turn only 0 and 2. Each pair is a difference, so a constant input cancels once the ring has
    // filled.
    const double e = (readSpreadTap(u, u.delays[0]) - readSpreadTap(u, u.delays[2])) * std::sin(t) -
                     (readSpreadTap(u, u.delays[1]) - readSpreadTap(u, u.delays[3])) * std::cos(t);
    const float o = static_cast<float>(e * u.amount);
    // Opposite signs leave the sum of left and right unchanged apart from rounding.
    left += o;
    right -= o;
    if (++u.write == static_cast<int32_t>(u.ring.size())) u.write = 0;
    u.phase += u.increment;
    // A single subtraction suffices: at 4 Hz and the lowest rate of 1000 the step is only 0.025
    // radians.
    if (u.phase >= kTwoPi) u.phase -= kTwoPi;
}

void updateOutputStage(OutputStageUnit& u, const float* c) noexcept {
    u.gain = static_cast<float>(std::pow(10.0, static_cast<double>(c[0]) / 20.0));
    u.width = c[1] / 100.0f;
    u.monoBass = c[2] >= 0.5f ? 1 : 0;
    u.cut = c[5] >= 0.5f ? 1 : 0;
    // Keeps the corners below half the sample rate, 21600 Hz at 48000.
    const double top = 0.45 * u.sampleRate;
    const float bass = static_cast<float>(clampLow(c[3], 10.0, top)), low = static_cast<float>(clampLow(c[4], 10.0, top));
    // Both sections of a pair share corner and Q, so together they are about 6 dB down at the
    // corner.
    designBiquadSection(u.sections[2], u.sampleRate, kBiquadHighPass, bass, 0.0f, kButterworthQ);
    designBiquadSection(u.sections[3], u.sampleRate, kBiquadHighPass, bass, 0.0f, kButterworthQ);
    designBiquadSection(u.sections[0], u.sampleRate, kBiquadHighPass, low, 0.0f, kButterworthQ);
    designBiquadSection(u.sections[1], u.sampleRate, kBiquadHighPass, low, 0.0f, kButterworthQ);
}

void outputStageProcess(OutputStageUnit& u, float& left, float& right) noexcept {
    float l = left, r = right;
    if (u.cut) {
        // The last argument selects the channel's filter memory; both channels share the
        // coefficients.
        l = biquadStep(u.sections[1], biquadStep(u.sections[0], l, 0), 0);
        r = biquadStep(u.sections[1], biquadStep(u.sections[0], r, 1), 1);
    }
    // Taken after the cut, so the width and the mono bass work on the filtered channels.
    float side = (l - r) * 0.5f;
    if (u.monoBass) side = biquadStep(u.sections[3], biquadStep(u.sections[2], side, 0), 0);  // both guard
    const float mid = (l + r) * 0.5f;
    // Width 0 leaves mid on both sides, 1 restores l and r, and 2 doubles the difference.
    const float s = side * u.width;
    left = (mid + s) * u.gain;
    right = (mid - s) * u.gain;
}

void OutputStageUnit::prepare(double rate, int) noexcept {
    *this = OutputStageUnit{};
    // Has to follow the assignment above, which puts the rate back to its default, and precede the
    // update, which designs the filters with it.
    sampleRate = rate;
    const float flat[6] = {0.0f, 100.0f, 0.0f, 10.0f, 10.0f, 0.0f};
    updateOutputStage(*this, flat);
}

// Counts both pairs whatever the switches say, since with both on the side signal passes through
// all four sections.
double OutputStageUnit::tailSeconds() const noexcept {
    // Two sections in a row on each path, each ringing for the time of its poles.
    return (2.0 * biquadRingSamples(sections[0]) + 2.0 * biquadRingSamples(sections[2])) / sampleRate + 0.05;
}

void EnsembleUnit::reset() noexcept { resetEnsemble(*this); }

double EnsembleUnit::tailSeconds() const noexcept {
    const double samples = static_cast<double>(lines[0].size() + spread.ring.size());
    return (samples + biquadRingSamples(input)) / sampleRate + 0.05;
}

void EnsembleUnit::prepare(double rate, int) {
    sampleRate = rate;
    // The deepest voice reaches 2 x 10.1 ms plus one sample back, which 24 ms covers: about 971 of
    // 1160 samples at 48000 Hz.
    for (std::vector<float>& line : lines)
        line.assign(static_cast<std::size_t>(saturatingTrunc(std::ceil(0.024 * rate)) + 8), 0.0f);
    input = StereoBiquad{};
    designBiquadSection(input, rate, kBiquadHighPass, 242.595f, 0.0f, 0.7306570410728455f);
    spread.prepare(rate);
    // With both mixes at 0 and one voice the unit passes its input through until the first update.
    incrementBase = depth = 0.0;
    ensembleMix = dimensionMix = 0.0f;
    voices = 1;
    resetEnsemble(*this);
}

void updateEnsemble(EnsembleUnit& u, const float* c) noexcept {
    // Voice 1 is the direct signal, so 8 voices use all seven delayed ones, the limit of the phase
    // and factor arrays.
    int32_t v = std::isfinite(c[0]) ? std::clamp(saturatingRound(c[0]), 1, 8) : 4;
    if (v == 5 || v == 7) ++v;  // 1, 2, 3, 4, 6 or 8 voices
    u.voices = v;
    // The percentage is squared: 50 gives a base of 0.25 Hz, 100 gives 1 Hz.
    const double rate = clampOr(static_cast<double>(c[1]), 0.0, 100.0, 50.0) / 100.0;
    u.incrementBase = rate * rate / u.sampleRate;
    // Runs from 0.1 ms at 0 % to 10.1 ms at 100 %, so some modulation remains at the lowest
    // setting.
    u.depth = clampOr(static_cast<double>(c[2]), 0.0, 100.0, 50.0) * 0.0001 + 0.0001;
    u.ensembleMix = sineSquaredPercent(c[3]);
    u.dimensionMix = sineSquaredPercent(c[5]);
    updateStereoSpread(u.spread, static_cast<float>(clampOr(c[4], 0.0, 100.0, 50.0)), 100.0f,
                       static_cast<float>(kInnerSpreadHz), 0.0f);
}

void resetEnsemble(EnsembleUnit& u) noexcept {
    for (std::vector<float>& line : u.lines) std::fill(line.begin(), line.end(), 0.0f);
    u.input.clear();
    u.spread.reset();
    std::copy(std::begin(kLeftStarts), std::end(kLeftStarts), u.phases[0]);
    std::copy(std::begin(kRightStarts), std::end(kRightStarts), u.phases[1]);
    u.write = 0;
    u.running = 0;
}

void ensembleProcess(EnsembleUnit& u, float& left, float& right) noexcept {
    if (u.lines[0].empty()) return;
    // A non-finite sample would stay in the filter and the lines, so all state is cleared and this
    // pair becomes silence.
    if (!std::isfinite(left) || !std::isfinite(right)) {
        left = right = 0.0f;
        resetEnsemble(u);
        return;
    }
    // Latches until the next reset. The phases wait for the first non-zero sample, so the
    // modulation starts from the same point relative to the sound.
    if (left != 0.0f || right != 0.0f) u.running = 1;
    const int32_t n = static_cast<int32_t>(u.lines[0].size());
    const double reach = u.sampleRate * u.depth;
    const double hi = static_cast<double>(n - 2);
    float out[2] = {left, right};
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<float>& line = u.lines[ch];
        const float x = out[ch];
        // Written even with one voice, so the line already holds recent input when voices are
        // added.
        line[static_cast<std::size_t>(u.write)] = biquadStep(u.input, x, ch) * 1.0010586f;
        if (u.voices < 2) continue;
        const double* factors = ch == 0 ? kLeftFactors : kRightFactors;
        double* phases = u.phases[ch];
        float g = x * 0.44512677f;
        for (int v = 0; v < u.voices - 1; ++v) {
            // The triangle is 0 at phase 0, 1 at 0.25 and 2 at 0.5. At 50 % detune and 48000 Hz
            // reach is 244.8, so the delay sweeps from 1 to 490.6 samples.
            const double delay = std::clamp(1.0 + (2.0 - 4.0 * std::fabs(phases[v] - 0.5)) * reach, 1.0, hi);
            double p = static_cast<double>(u.write) - delay;
            if (p < 0.0) p += static_cast<double>(n);
            g += ringAt(line, p);
            if (u.running) {
                const double next = phases[v] + factors[v] * u.incrementBase;
                phases[v] = next - std::floor(next);
            }
        }
        out[ch] = x + (g - x) * u.ensembleMix;
    }
    // Both lines share this index, so it moves only after both channels are done.
    if (++u.write == n) u.write = 0;
    float a = out[0], b = out[1];
    // Works on copies and runs even at a mix of 0, which keeps its ring and phase current.
    stereoSpreadProcess(u.spread, a, b);
    left = out[0] + (a - out[0]) * u.dimensionMix;
    right = out[1] + (b - out[1]) * u.dimensionMix;
}

}  // namespace kv25
