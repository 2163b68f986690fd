// The circuit set's preparation, reset, control mapping and per-sample process.
#include "effects/units/CircuitSet.h"

#include <algorithm>
#include <cmath>

#include "dsp/Numeric.h"
#include "effects/slot/SlotCurves.h"
#include "effects/units/FiveBandEq.h"

namespace kv25 {
namespace {

// Runs one of seven stereo processes picked by mode: a driven curve with tone filter, a filtered
// delay, a two-section equalizer, a pair of circuit channels, an all-pass chain, a mid/side width
// stage or a dynamics curve. updateCircuitSet reads a control array whose slots change meaning
// with the mode and writes the fields that process then uses per sample. prepare comes first,
// because it sizes the delay rings and sets the rate the control mapping needs. resetCircuitSet
// clears signal memory and keeps settings, and tailSeconds estimates the ring-out from the current
// mode's fields.
constexpr int32_t kCircuitCodes[11] = {0, 4, 12, 13, 18, 19, 1, 14, 15, 16, 17};
// exp(-120) times 32 is about 2.5e-51, while the smallest subnormal float is about 1.4e-45, so
// some 13 nepers remain as margin.
constexpr double kSilenceSpan = 120.0;  // nepers from full scale (32) to well below the smallest float

// Non-finite input becomes lo before rounding, so +infinity gives lo and not hi. Callers use the
// result as an array index or case number.
int32_t roundedClamp(float v, int32_t lo, int32_t hi) noexcept {
    return std::clamp(saturatingRound(std::isfinite(v) ? v : static_cast<float>(lo)), lo, hi);
}

// Sends non-finite values to lo, +infinity included, so a NaN delay control becomes the 1 ms
// minimum.
double clampd(double v, double lo, double hi) noexcept {
    if (!std::isfinite(v)) return lo;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Seconds a section rings from full scale to its state flush.
double biquadRingSeconds(const StereoBiquad& s, double rate) noexcept { return biquadRingSamples(s) / rate; }

// Passes of a loop of gain g before a full-scale value falls below the smallest float.
double loopPasses(double g) noexcept {
    // Only the magnitude matters for decay, and zero or NaN gain counts as no repeats.
    g = std::fabs(g);
    if (!(g > 0.0)) return 0.0;
    // A gain of 0.5 needs about 173 passes and 0.94 about 1939. The cap keeps the logarithm below
    // zero, so unity gain gives a large finite count and not a division by zero.
    return kSilenceSpan / -std::log(std::min(g, 0.9999));
}

}  // namespace

// Reads a fractional delay behind the write position by linear interpolation. With write = 1000
// and delay = 480.25, p is 519.75, so the result is a quarter of slot 519 plus three quarters of
// slot 520. An unallocated ring reads as silence.
float readStereoDelay(const CircuitStereoDelay& d, int channel) noexcept {
    const std::vector<float>& ring = d.rings[static_cast<std::size_t>(channel & 1)];
    const int32_t n = static_cast<int32_t>(ring.size());
    if (n == 0) return 0.0f;
    double p = static_cast<double>(d.write) - d.delay[static_cast<std::size_t>(channel & 1)];
    while (p < 0.0) p += n;
    // Adding n to a tiny negative p can round to exactly n. The clamp then gives slot n - 1 with t
    // = 1, which yields slot 0 as it should.
    const int32_t i = std::min(static_cast<int32_t>(p), n - 1);
    const float t = static_cast<float>(p - i);
    const float a = ring[static_cast<std::size_t>(i)];
    const float b = ring[static_cast<std::size_t>(i + 1 == n ? 0 : i + 1)];
    return a + (b - a) * t;
}

void CircuitSetUnit::prepare(double rate, int) {
    sampleRate = std::isfinite(rate) ? std::max(rate, 1.0) : 48000.0;
    // The longest delay control is 3000 ms, so 3.01 seconds plus 8 slots always exceeds it: about
    // 144488 slots against 144000 at 48 kHz. Raising the control's limit means raising this too.
    const std::size_t length = static_cast<std::size_t>(3.01 * sampleRate) + 8;
    for (std::vector<float>& ring : stereoDelay.rings) ring.assign(length, 0.0f);
    for (int ch = 0; ch < 2; ++ch) {
        // Filters 0 and 1 belong to the left channel, 2 and 3 to the right; process chains them by
        // these indices.
        StateVariableFilter& first = lowCutFilters[static_cast<std::size_t>(2 * ch)];
        StateVariableFilter& second = lowCutFilters[static_cast<std::size_t>(2 * ch + 1)];
        first.prepare(sampleRate);
        first.setMode(StateVariableFilter::HighPass);
        first.setCutoffQ(19.98f, 0.681f);
        second.prepare(sampleRate);
        second.setMode(StateVariableFilter::HighPass);
        second.setCutoffQ(29.71f, 0.718f);
    }
    // One-pole smoothing with a 45.7 ms time constant for the power and 1 ms for the gain.
    powerCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.0457 * sampleRate)));
    gainCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * sampleRate)));
    power = 0.0f;
    gain = 1.0f;
    transfer.prepare(sampleRate);
    for (CircuitChannel& ch : channels) ch.prepareCircuits(sampleRate);
    // The constant is 2 pi times 5, giving the DC blocker a corner near 5 Hz, or a coefficient of
    // about 0.99935 at 48 kHz.
    dcCoefficient = static_cast<float>(std::exp(-31.41592653589793 / sampleRate));
    resetCircuitSet(*this);
}

void CircuitSetUnit::reset() noexcept { resetCircuitSet(*this); }

void resetCircuitSet(CircuitSetUnit& u) noexcept {
    // The rings are zeroed in place, so their length survives and a reset allocates nothing.
    for (std::vector<float>& ring : u.stereoDelay.rings) std::fill(ring.begin(), ring.end(), 0.0f);
    u.stereoDelay.write = 0;
    for (StereoBiquad& f : u.stereoDelay.echoFilters) f.clear();
    u.toneFilter.clear();
    for (StateVariableFilter& f : u.lowCutFilters) f.clear();
    u.transfer.reset();
    // A slot reset also empties the comb ring, which a circuit change to the ring's other circuit keeps.
    for (CircuitChannel& ch : u.channels) ch.resetCircuits(true);
    for (StereoBiquad& s : u.equalizer) s.clear();
    for (CircuitSetUnit::Oversampler& o : u.oversampler) o = CircuitSetUnit::Oversampler{};
    u.dcInput.fill(0.0f);
    u.dcOutput.fill(0.0f);
    for (auto& states : u.phaseStates) states.fill(0.0f);
}

// Modes with feedback derive their time from the decay per pass; mode 5 has no memory and falls to
// 0. Since it reads the designed fields, the answer is current only after updateCircuitSet.
double CircuitSetUnit::tailSeconds() const noexcept {
    const double rate = sampleRate;
    switch (mode) {
        case 0: return 1.5 + biquadRingSeconds(toneFilter, rate);
        case 1: {
            const double longest = std::max(stereoDelay.delay[0], stereoDelay.delay[1]) / rate;
            const double ring = std::max(biquadRingSeconds(stereoDelay.echoFilters[0], rate),
                                         biquadRingSeconds(stereoDelay.echoFilters[1], rate));
            // The added pass accounts for the first trip through the delay. A 500 ms delay at
            // feedback 0.5 gives about 174 passes, or 87 seconds before the filter ring is
            // counted.
            return (longest + ring) * (loopPasses(stereoDelay.feedback) + 1.0) + 0.1;
        }
        case 2: return biquadRingSeconds(equalizer[0], rate) + biquadRingSeconds(equalizer[1], rate) + 0.05;
        case 3: return std::max(channels[0].tailSeconds(), channels[1].tailSeconds()) + 0.05;
        case 4: {
            // The coefficient's magnitude is the pole radius of a stage, so 0.9 decays in about
            // 1139 samples. A zero coefficient makes the stage a plain one-sample delay with no
            // decay to wait for.
            const double a = std::fabs(static_cast<double>(phaseCoefficient));
            const double perStage = a > 0.0 ? kSilenceSpan / -std::log(std::min(a, 0.99999)) / rate : 0.0;
            return perStage * (stageCount + 1) + 0.05;
        }
        case 6: return 1.5;
        default: return 0.0;
    }
}

// Maps one mode's controls and leaves the other modes' fields as they were. The array must reach
// index 8 for mode 3 and index 28 for mode 6.
void updateCircuitSet(CircuitSetUnit& u, int32_t mode, const float* c) noexcept {
    const double rate = u.sampleRate;
    // The clamp means the default case below is reached by mode 6 alone.
    u.mode = std::clamp(mode, 0, 6);
    switch (u.mode) {
        case 0: {
            u.drive = c[0] * 0.01f;
            u.circuit = roundedClamp(c[1], 0, 16);
            u.filterPosition = roundedClamp(c[2], 0, 2);
            u.savedCurve = roundedClamp(c[6], 0, 2);
            // A NaN drive differs from every cache, so it always recomputes.
            if (!(u.drive == u.lastDrive)) {
                u.lastDrive = u.drive;
                // Drive 0 gives a gain of about 0.339 and drive 1 about 30.2, a span of 39 dB.
                u.preGain = static_cast<float>(std::pow(10.0, 1.95 * u.drive) * 0.369655 / 1.0911);
                const double t = 0.75675 * std::pow(10.0, 0.25 * u.drive);
                // Squared because process compares it with a mean-square power: drive 0 gives
                // about 0.573 and drive 1 about 1.81.
                u.threshold = static_cast<float>(t * t);
            }
            designBiquadSection(u.toneFilter, rate, c[5] >= 0.5f ? kBiquadHighPass : kBiquadLowPass, c[3], 0.0f, c[4]);
            break;
        }
        case 1: {
            CircuitStereoDelay& d = u.stereoDelay;
            // Milliseconds become fractional samples, so 500 ms at 48 kHz is 24000. The new value
            // applies at once, so a change moves the read point in one jump.
            d.delay[0] = clampd(c[0], 1.0, 3000.0) * rate / 1000.0;
            d.delay[1] = clampd(c[1], 1.0, 3000.0) * rate / 1000.0;
            // Percent becomes a loop gain, capped below 1 so that repeats shrink and loopPasses
            // stays moderate.
            d.feedback = static_cast<float>(clampd(c[2] * 0.01, 0.0, 0.94));
            const float tone = static_cast<float>(clampd(c[3], 10.0, 0.45 * rate));
            const float q = static_cast<float>(clampd(c[4], 0.05, 20.0));
            for (StereoBiquad& f : d.echoFilters) designBiquadSection(f, rate, kBiquadBandPass, tone, 0.0f, q);
            d.crossFeed = c[5] >= 0.5f ? 1 : 0;
            break;
        }
        case 2: {
            static constexpr int kHighKinds[3] = {kBiquadHighShelf, kBiquadBell, kBiquadLowPass};
            // The first section uses the control number directly as the biquad kind, so it depends
            // on kinds 0..2 keeping their values. The second goes through the table above.
            designBiquadSection(u.equalizer[0], rate, roundedClamp(c[6], 0, 2), c[0], c[1], c[2]);
            designBiquadSection(u.equalizer[1], rate, kHighKinds[roundedClamp(c[7], 0, 2)], c[3], c[4], c[5]);
            break;
        }
        case 3: {
            for (CircuitChannel& ch : u.channels) {
                // The control is a menu position, not a circuit code: position 1 selects code 4
                // and position 6 code 1. Mode 0 uses its circuit number without this table.
                ch.selectCircuit(kCircuitCodes[roundedClamp(c[5], 0, 10)]);
                ch.selectResponse(roundedClamp(c[3], 0, 8));
                ch.selectSlope(c[4] >= 0.5f);
                ch.balance = static_cast<float>(clampd(c[6] * 0.01, 0.0, 1.0));
                ch.phaseStageCount = roundedClamp(c[8], 1, kMaxPhaseStages);
                ch.configureBands(c[0], c[1] * 0.01f);
            }
            u.driveGain = static_cast<float>(std::pow(10.0, 0.05 * c[2]));
            u.outputGain = static_cast<float>(std::pow(10.0, 0.05 * c[7]));
            break;
        }
        case 4: {
            u.stageCount = roundedClamp(c[1], 1, kMaxPhaseStages);
            // First-order all-pass design, with the phase turning through 90 degrees per stage at
            // the control frequency. At 48 kHz, 1000 Hz gives about -0.877 and a quarter of the
            // rate gives 0. The clamp keeps tan away from its pole.
            const double t = std::tan(kPi * clampd(c[0], 10.0, 0.45 * rate) / rate);
            u.phaseCoefficient = static_cast<float>((t - 1.0) / (t + 1.0));
            break;
        }
        case 5:
            u.level = static_cast<float>(std::pow(10.0, 0.05 * c[0]));
            u.width = c[1] * 0.01f;
            break;
        default:
            setupDynamicsCurve(u.transfer, c[24], c[25], c[26], c[27], c);
            u.transferOption = c[28] >= 0.5f ? 1 : 0;
            break;
    }
}

// Processes one stereo sample in place using the fields of the current mode.
void CircuitSetUnit::process(float& left, float& right) noexcept {
    float* const io[2] = {&left, &right};
    switch (mode) {
        case 0: {
            // Position 1 filters ahead of the curve and position 2 after it; 0 skips the filter.
            // Both places share one set of states, and just one of them runs per sample.
            if (filterPosition == 1) {
                left = biquadStep(toneFilter, left, 0);
                right = biquadStep(toneFilter, right, 1);
            }
            if (circuit == 4) {
                // Circuit 4 is a compressor: two high-passes per channel, then a single gain for
                // both channels, so the stereo image does not shift when one side is louder.
                const float a = multimodeFilterStep(lowCutFilters[1], multimodeFilterStep(lowCutFilters[0], left)) * preGain;
                const float b = multimodeFilterStep(lowCutFilters[3], multimodeFilterStep(lowCutFilters[2], right)) * preGain;
                const float p = guardSample(power + ((a * a + b * b) * 0.5f - power) * powerCoefficient);
                power = p;
                // The exponent acts on power, so output power above the threshold grows as p^0.1,
                // a ratio of 10:1. Power 10 dB over gives a gain of about 0.355, or -9 dB. Testing
                // p first also avoids dividing by zero.
                const float target = p > threshold ? std::pow(threshold / p, 0.45f) : 1.0f;
                gain += (target - gain) * gainCoefficient;
                left = circuitSoftClip(gain * a);
                right = circuitSoftClip(b * gain);
            } else {
                const CircuitCurveSelector selector{circuit, savedCurve, drive};
                auto curve = [&selector](double q) noexcept {
                    return static_cast<double>(circuitCurve(selector, static_cast<float>(q)));
                };
                for (int ch = 0; ch < 2; ++ch) {
                    Oversampler& o = oversampler[static_cast<std::size_t>(ch)];
                    const double x = *io[ch];
                    // Two all-pass branches double the rate, and doing it again gives four samples
                    // in time order, q0 to q3, for the curve to shape.
                    const double u0 = allpassChain3(x, o.up1, 0);
                    const double u1 = allpassChain3(x, o.up1, 3);
                    const double q0 = allpassChain3(u0, o.up2, 0);
                    const double q1 = allpassChain3(u0, o.up2, 3);
                    const double q2 = allpassChain3(u1, o.up2, 0);
                    const double q3 = allpassChain3(u1, o.up2, 3);
                    // Downsampling averages an even branch with the odd branch of the preceding
                    // sample. z2 carries q1 into d1 and q3 into the next call's d0, so these
                    // statements cannot be reordered; z1 does the same one level down.
                    const double d0 = (allpassChain3(curve(q0), o.down2, 0) + o.z2) * 0.5;
                    o.z2 = allpassChain3(curve(q1), o.down2, 3);
                    const double d1 = (allpassChain3(curve(q2), o.down2, 0) + o.z2) * 0.5;
                    o.z2 = allpassChain3(curve(q3), o.down2, 3);
                    const double y = (allpassChain3(d0, o.down1, 0) + o.z1) * 0.5;
                    o.z1 = allpassChain3(d1, o.down1, 3);
                    *io[ch] = static_cast<float>(y);
                }
            }
            // These two circuits are followed by a first-order DC blocker, placed ahead of the
            // post filter.
            if (circuit == 12 || circuit == 13) {
                for (std::size_t ch = 0; ch < 2; ++ch) {
                    const float x = *io[ch];
                    // Flushed like every other state here: a plain leak would sit on the smallest subnormal.
                    const float y = guardSample(x - dcInput[ch] + dcCoefficient * dcOutput[ch]);
                    dcInput[ch] = x;
                    dcOutput[ch] = y;
                    *io[ch] = y;
                }
            }
            if (filterPosition == 2) {
                left = biquadStep(toneFilter, left, 0);
                right = biquadStep(toneFilter, right, 1);
            }
            break;
        }
        case 1: {
            CircuitStereoDelay& d = stereoDelay;
            // Before prepare the rings have no slots to write, so the input passes unchanged.
            if (d.rings[0].empty()) break;
            // Reading comes before writing, while the slot at write still holds the oldest sample.
            const float a = biquadStep(d.echoFilters[0], readStereoDelay(d, 0), 0);
            const float b = biquadStep(d.echoFilters[1], readStereoDelay(d, 1), 1);
            const std::size_t w = static_cast<std::size_t>(d.write);
            if (d.crossFeed) {
                // Cross feed sends the mono input into ring 0, ring 0's echo into ring 1, and ring
                // 1's echo back with feedback. Delays of 300 and 400 ms give echoes left at 300,
                // right at 700 and left again at 1000 ms.
                d.rings[0][w] = guardSample((left + right) * 0.5f + b * d.feedback);
                d.rings[1][w] = a;
            } else {
                d.rings[0][w] = guardSample(a * d.feedback + left);
                d.rings[1][w] = guardSample(b * d.feedback + right);
            }
            // One write position serves both rings, which relies on prepare giving them equal
            // lengths.
            if (++d.write == static_cast<int32_t>(d.rings[0].size())) d.write = 0;
            // The output is the filtered echo alone; the dry input is not mixed in.
            left = a;
            right = b;
            break;
        }
        case 2:
            for (StereoBiquad& section : equalizer) {
                left = biquadStep(section, left, 0);
                right = biquadStep(section, right, 1);
            }
            break;
        case 3:
            left = channels[0].processCircuit(left, driveGain, 2) * outputGain;
            right = channels[1].processCircuit(right, driveGain, 2) * outputGain;
            break;
        case 4:
            for (std::size_t ch = 0; ch < 2; ++ch) {
                float x = *io[ch];
                std::array<float, kMaxPhaseStages>& s = phaseStates[ch];
                for (int32_t i = 0; i < stageCount; ++i) {
                    // One state per stage is enough: y = c x + s, then s = x - c y, which passes
                    // every frequency at unit gain and changes just the phase. The state update
                    // needs the new y, so the order matters.
                    const float y = phaseCoefficient * x + s[static_cast<std::size_t>(i)];
                    // Flushed: with a coefficient near -1 an unflushed state parks on a subnormal for good.
                    s[static_cast<std::size_t>(i)] = guardSample(x - phaseCoefficient * y);
                    x = y;
                }
                *io[ch] = x;
            }
            break;
        case 5: {
            const float m = (left + right) * 0.5f;
            // Width scales the side signal: 0 gives mono and 1 leaves the image unchanged. Left 1
            // and right 0 at width 0.5 become 0.75 and 0.25 before level.
            const float s = (left - right) * 0.5f * width;
            left = (m + s) * level;
            right = (m - s) * level;
            break;
        }
        default:
            transfer.option = transferOption != 0;
            dynamicsCurveProcess(transfer, left, right);
            break;
    }
}

}  // namespace kv25
