// The shimmer network: preparation, control load, reset, the freeze stage, the refresh every 32 samples and
// the per-sample path.
#include "effects/units/SpaceNetwork.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/Numeric.h"
#include "dsp/Xorshift.h"
#include "effects/slot/FxCatalogue.h"
#include "effects/slot/SlotSample.h"
#include "effects/units/WalshHadamard.h"

namespace kv25 {
namespace {

// Control indices of the Space type that the network reads.
enum : int {
    kDecay = 0, kSize = 1, kDamping = 2, kDiffusion = 3, kWidth = 4, kPredelay = 5, kFreeze = 6, kLowCut = 7,
    kDuck = 8, kPitch = 9, kShiftMix = 10, kModulation = 11, kModRate = 12, kGateThresh = 13, kGateAttack = 14,
    kGateRelease = 15
};

constexpr std::array<double, 4> kDiffuserTimes = {0.0047, 0.0079, 0.0113, 0.0171};
constexpr std::array<double, SpaceNetwork::kNetworkLines> kSizeTable = {0.0297, 0.0371, 0.0411, 0.0437,
                                                                        0.0533, 0.0599, 0.0677, 0.0719};
// ln 0.001, a fall of 60 dB: exp(kLn001 x n / decaySamples) is the gain after n samples of decay.
constexpr double kLn001 = -6.907755278982137;
constexpr int kFirstNetworkLine = 10;

int32_t ceilLength(double samples) noexcept { return saturatingTrunc(std::ceil(samples)); }

void design(std::array<NetworkBiquad, 2>& pair, double rate, double lowCut, double damping) noexcept {
    pair[0].designHighPass(rate, lowCut);
    pair[1].designLowPass(rate, damping);
}

// Writes the limited value back into the settings as well as to the smoothers, because reset() and
// the freeze switch in process() read settings.controls directly. Targets are set without a jump,
// so the sound glides there.
void loadControls(SpaceNetwork& n) noexcept {
    n.shimmerSmoother.setTarget(n.settings.shimmerFeedback ? 1.0f : 0.0f);
    const FxCatalogueEntry& entry = findFxCatalogueEntry(14);
    for (int i = 0; i < SpaceNetwork::kControls; ++i) {
        const CatalogueControl& spec = entry.controls[static_cast<std::size_t>(i)];
        float v = n.settings.controls[static_cast<std::size_t>(i)];
        if (!std::isfinite(v)) v = spec.defaultValue;
        v = std::clamp(v, spec.minimum, spec.maximum);
        n.settings.controls[static_cast<std::size_t>(i)] = v;
        n.controlSmoothers[static_cast<std::size_t>(i)].setTarget(v);
    }
}

}  // namespace

void NetworkBiquad::designHighPass(double rate, double f) noexcept {
    f = f > 0.45 * rate ? 0.45 * rate : (f < 5.0 ? 5.0 : f);
    const double w = kTwoPi * f / rate, cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), a0 = 1.0 + alpha;
    b0 = b2 = (1.0 + cw) / 2.0 / a0;
    b1 = -(1.0 + cw) / a0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

void NetworkBiquad::designLowPass(double rate, double f) noexcept {
    f = f > 0.45 * rate ? 0.45 * rate : (f < 5.0 ? 5.0 : f);
    const double w = kTwoPi * f / rate, cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), a0 = 1.0 + alpha;
    // The b terms add up to 1 + a1 + a2, which gives unity at DC. At a quarter of the rate cos w
    // is 0: b0 = b2 = 0.293, b1 = 0.586, a2 = 0.172, and 1.172 / 1.172 = 1.
    b0 = b2 = (1.0 - cw) / 2.0 / a0;
    b1 = (1.0 - cw) / a0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

float NetworkBiquad::step(float xf) noexcept {
    const double x = xf;
    const double y = b0 * x + s1;
    // s1 takes the old s2, so it has to be updated before s2.
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    auto tidy = [](double s) { return std::isfinite(s) && std::fabs(s) >= 1e-25 ? s : 0.0; };
    s1 = tidy(s1);
    s2 = tidy(s2);
    return sanitizeSample(static_cast<float>(y));
}

float SpaceNetwork::readLine(const DelayLine& line, double delay) noexcept {
    const int32_t length = line.length();
    // The interpolation reaches back to the next whole sample beyond the delay, hence the one
    // sample in reserve.
    if (length == 0 || !std::isfinite(delay) || delay + 1.0 > static_cast<double>(line.filled)) return 0.0f;
    delay = std::clamp(delay, 0.0, static_cast<double>(length - 2));
    // Length 10, write index 2 and delay 3.25 give p = 8.75: slot 8 (4 back) weighs 0.25 and slot
    // 9 (3 back) 0.75.
    const double p = static_cast<double>(line.writeIndex) - delay + length;
    // p lies in 2 .. 2 length - 1, so one subtraction takes the whole part onto the ring.
    const int32_t whole = saturatingTrunc(p);
    const int32_t i = whole >= length ? whole - length : whole;
    const float t = static_cast<float>(p - std::floor(p));
    const float a = line.buffer[static_cast<std::size_t>(i)];
    return a + t * (line.buffer[static_cast<std::size_t>(i + 1 == length ? 0 : i + 1)] - a);
}

void SpaceNetwork::writeLine(DelayLine& line, float x) noexcept {
    const int32_t length = line.length();
    if (length == 0) return;
    line.buffer[static_cast<std::size_t>(line.writeIndex)] = sanitizeSample(x);
    line.writeIndex = line.writeIndex + 1 == length ? 0 : line.writeIndex + 1;
    line.filled = std::min(line.filled + 1, length - 1);
}

void copySpaceNetworkControls(SpaceNetwork& network, const EffectSlotSettings& settings) noexcept {
    network.settings = settings;
    loadControls(network);
}

// The order matters: the smoothers get their rates before loadControls sets targets, and reset()
// comes last because it jumps to the control values loadControls has limited.
void SpaceNetwork::prepare(double rate, int) {
    if (!std::isfinite(rate)) rate = 48000.0;
    rate = std::clamp(rate, 8000.0, 384000.0);
    sampleRate = rate;
    lines[0].resize(ceilLength(0.185 * rate) + 8);
    lines[1].resize(ceilLength(0.185 * rate) + 8);
    for (int k = 0; k < 4; ++k) {
        // The diffusers are read at length - 2, so the 4.7 ms one at 48 kHz is 226 + 3 = 229 slots
        // long and delays by 227 samples. The right side is 7.1 % longer, so the two sides do not
        // ring alike.
        lines[static_cast<std::size_t>(2 + k)].resize(ceilLength(kDiffuserTimes[static_cast<std::size_t>(k)] * rate) + 3);
        lines[static_cast<std::size_t>(6 + k)].resize(ceilLength(kDiffuserTimes[static_cast<std::size_t>(k)] * rate * 1.071) + 3);
    }
    // refresh() stretches the table times by at most 3.0; the factor 3.02 and the 8 extra slots
    // keep the longest delay clear of the end.
    for (int l = 0; l < kNetworkLines; ++l)
        lines[static_cast<std::size_t>(kFirstNetworkLine + l)].resize(ceilLength(kSizeTable[static_cast<std::size_t>(l)] * rate * 3.02) + 8);
    for (std::vector<float>& b : freezeBuffers) b.assign(static_cast<std::size_t>(std::max(saturatingRound(0.15 * rate), 1)), 0.0f);
    inputShifter.prepare(rate);
    shimmerShifter.prepare(rate);
    auto c = [rate](double t) { return static_cast<float>(1.0 - std::exp(-1.0 / (t * rate))); };
    fastAttack = c(0.001);
    fastRelease = c(0.02);
    slowAttack = c(0.004);
    slowRelease = c(0.15);
    dcCoefficient = c(0.07957747154594767);  // 2 Hz
    for (RampSmoother& s : controlSmoothers) s.setRate(rate, 0.03f);
    shimmerSmoother.setRate(rate, 0.03f);
    freezeSmoother.setRate(rate, 0.008f);
    sizeSmoother.setRate(rate, 0.01f);
    outputSmoother.setRate(rate, 0.01f);
    loadControls(*this);
    reset();
}

void SpaceNetwork::reset() noexcept {
    clear();
    // A countdown of 0 makes the next process() call refresh at once, and delaysSet = false makes
    // that refresh place the delays directly instead of gliding up from 0.
    captureIndex = loopIndex = refreshCountdown = 0;
    capturing = looping = freezeHeld = delaysSet = clearPending = shimmerActive = false;
    shimmerSmoother.jumpTo(settings.shimmerFeedback ? 1.0f : 0.0f);
    freezePeak = 0.0f;
    lfoPhase = 0.0;
    fastLevel = slowLevel = 0.0f;
    randomState = 0x1B98486Eu;
    randomValue = std::bit_cast<float>(0x3E424370u);  // 0.18971038
    gateGain = settings.shimmerGate ? 0.0f : 1.0f;
    outputSmoother.jumpTo(1.0f);
    freezeSmoother.jumpTo(0.0f);
    sizeSmoother.jumpTo(settings.controls[kSize] * 0.01f);
    for (int i = 0; i < kControls; ++i) {
        controlSmoothers[static_cast<std::size_t>(i)].jumpTo(settings.controls[static_cast<std::size_t>(i)]);
        effective[static_cast<std::size_t>(i)] = settings.controls[static_cast<std::size_t>(i)];
    }
    currentDelay = delayStep = lineGain = {};
}

// A press records 0.15 s while the live signal passes through, then crossfades to the recording as
// a loop. A release crossfades back, with the loop still running until the fade ends. Comparing
// with freezeHeld makes the two resets act on the change of the switch, not while it rests.
void SpaceNetwork::freezeStep(float& left, float& right) noexcept {
    const bool held = effective[kFreeze] >= 0.5f;
    if (held && !freezeHeld) {
        capturing = true;
        looping = false;
        freezePeak = 0.0f;
        captureIndex = loopIndex = 0;
        freezeSmoother.jumpTo(0.0f);
        // An earlier silent capture may have faded the output to 0; a new press or a release
        // brings it back and cancels the pending clear.
        outputSmoother.setTarget(1.0f);
        clearPending = false;
    } else if (!held && freezeHeld) {
        capturing = false;
        freezeSmoother.setTarget(0.0f);
        outputSmoother.setTarget(1.0f);
        clearPending = false;
    }
    freezeHeld = held;
    const int32_t length = static_cast<int32_t>(freezeBuffers[0].size());
    if (capturing) {
        freezePeak = std::max({freezePeak, std::fabs(left), std::fabs(right)});
        freezeBuffers[0][static_cast<std::size_t>(captureIndex)] = left;
        freezeBuffers[1][static_cast<std::size_t>(captureIndex)] = right;
        if (++captureIndex >= length) {
            capturing = false;
            looping = true;
            loopIndex = 0;
            freezeSmoother.setTarget(1.0f);
            // The output fades to 0 and process() then empties the network, so the old tail ends
            // too. The output stays at 0 until the switch is released.
            if (freezePeak < 1e-7f) {  // silence was captured
                outputSmoother.setTarget(0.0f);
                clearPending = true;
            }
        }
    }
    float a = 0.0f, b = 0.0f;
    if (looping) {
        const std::vector<float>& l0 = freezeBuffers[0];
        const std::vector<float>& l1 = freezeBuffers[1];
        const int32_t i = loopIndex;
        const int32_t fade = std::max(saturatingTrunc(0.006 * sampleRate), 1);
        if (i < fade) {
            // The jump from the loop's end back to its start fades out over the first 6 ms of each pass.
            const float d = static_cast<float>(i) / static_cast<float>(fade);
            // Smoothstep from 1 to 0. At i = 0 the result is the loop's last sample again, so the
            // wrap makes no step; half way through the fade half the difference is left.
            const float w = 1.0f - (3.0f - 2.0f * d) * d * d;
            a = l0[static_cast<std::size_t>(i)] + w * (l0[static_cast<std::size_t>(length - 1)] - l0[0]);
            b = l1[static_cast<std::size_t>(i)] + w * (l1[static_cast<std::size_t>(length - 1)] - l1[0]);
        } else {
            a = l0[static_cast<std::size_t>(i)];
            b = l1[static_cast<std::size_t>(i)];
        }
        loopIndex = i + 1 == length ? 0 : i + 1;
    }
    const float g = freezeSmoother.advance();
    left += (a - left) * g;
    right += (b - right) * g;
    if (!held && g <= 0.0f) looping = false;
}

// Turns the smoothed controls into coefficients, delays and gains, so the costly pow, exp and
// trigonometry run once in 32 samples.
void SpaceNetwork::refresh(float size) noexcept {
    const double rate = sampleRate;
    const double factor = std::clamp(static_cast<double>(size), 0.0, 1.0) * 2.55 + 0.45;
    gateAttack = static_cast<float>(1.0 - std::exp(-1.0 / (std::max(effective[kGateAttack] * 0.001, 1e-5) * rate)));
    gateRelease = static_cast<float>(1.0 - std::exp(-1.0 / (std::max(effective[kGateRelease] * 0.001, 1e-5) * rate)));
    gateThreshold = static_cast<float>(std::pow(10.0, effective[kGateThresh] * 0.05));
    const float lowCut = effective[kLowCut], damping = effective[kDamping];
    highPassOn = lowCut > 20.01f;
    lowPassOn = damping < 17999.0f;
    for (auto& pair : lineFilters) design(pair, rate, lowCut, damping);
    for (auto& pair : inputFilters) design(pair, rate, lowCut, damping);
    const double decaySamples = std::clamp(static_cast<double>(effective[kDecay]), 0.1, 30.0) * rate;
    // Kept up while the shimmer fades out too, since process() uses these filters until the fade
    // reaches 0.
    if (settings.shimmerFeedback || shimmerSmoother.current() > 0.0f) {
        limiterRelease = static_cast<float>(std::exp(kLn001 / decaySamples));
        for (auto& pair : shimmerFilters) design(pair, rate, std::max(lowCut, 35.0f), std::min(damping, 14000.0f));
    }
    // Without modulation, whole-sample delays avoid the treble loss of linear interpolation, which
    // would add up with repeated passes round the network.
    const bool whole = std::fabs(effective[kModulation]) < 1e-4f;
    for (int l = 0; l < kNetworkLines; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        double t = rate * kSizeTable[i] * factor;
        if (whole) t = std::round(t);
        const float target = static_cast<float>(std::clamp(t, 2.0, static_cast<double>(lines[kFirstNetworkLine + i].length() - 3)));
        if (!delaysSet) currentDelay[i] = target;
        // 1/32 of the way: process() adds the step once per sample, so the delay arrives as the
        // next refresh is due. A straight jump would click.
        delayStep[i] = (target - currentDelay[i]) * 0.03125f;
        // Longer lines lose more per pass, so all eight decay at one rate: 4800 samples with 96000
        // of decay give 0.001^0.05 = 0.708, and 20 passes make -60 dB.
        lineGain[i] = static_cast<float>(std::exp(kLn001 * static_cast<double>(target) / decaySamples));
    }
    delaysSet = true;
}

void SpaceNetwork::clear() noexcept {
    for (DelayLine& line : lines) line.clear();
    for (auto& pair : lineFilters)
        for (NetworkBiquad& b : pair) b.clear();
    for (auto* group : {&inputFilters, &shimmerFilters})
        for (auto& pair : *group)
            for (NetworkBiquad& b : pair) b.clear();
    inputShifter.reset();
    shimmerShifter.reset();
    dcState = {};
    limiterPeak = 0.0f;
    shimmerActive = false;
}

// A sample passes through freeze, the level followers, the input pitch shift, the filters,
// predelay and diffusers, then the network's read, mix, shimmer and write-back, and last the gate,
// ducking and width. The refresh comes before the line reads so that they use the new delays and
// gains.
void SpaceNetwork::process(float& left, float& right) noexcept {
    if (freezeBuffers[0].empty()) return;
    const FxCatalogueEntry& entry = findFxCatalogueEntry(14);
    for (int i = 0; i < kControls; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // Freeze is a switch tested against 0.5, so it bypasses its smoother and acts on the next
        // sample.
        const float v = i == kFreeze ? settings.controls[k] : controlSmoothers[k].advance();
        effective[k] = std::clamp(v, entry.controls[k].minimum, entry.controls[k].maximum);
    }
    const double rate = sampleRate;
    float L = sanitizeSample(left), R = sanitizeSample(right);
    freezeStep(L, R);

    // Measured after the freeze stage, so a frozen loop counts for the gate and the ducking as
    // live input does. The fast follower drives the gate, the slow one the ducking.
    const float p = std::max(std::fabs(L), std::fabs(R));
    fastLevel += (p - fastLevel) * (p > fastLevel ? fastAttack : fastRelease);
    slowLevel += (p - slowLevel) * (p > slowLevel ? slowAttack : slowRelease);

    double phase = lfoPhase + effective[kModRate] / rate;
    phase -= std::floor(phase);
    // A phase lower than before has wrapped, so a new random value is drawn once per LFO cycle and
    // held.
    if (phase < lfoPhase) {
        randomValue = nextBipolar(randomState);
    }
    lfoPhase = phase;
    // A negative depth chooses the held random value, otherwise a triangle: phase 0 gives -1, 0.25
    // gives 0 and 0.5 gives 1.
    const float lfo = effective[kModulation] < 0.0f ? randomValue : static_cast<float>(1.0 - 4.0 * std::fabs(phase - 0.5));

    // Runs on the sample that finds 0, then counts down from 31: a period of 32 samples, which has
    // to match the 1/32 in refresh().
    if (refreshCountdown-- < 1) {
        sizeSmoother.setTarget(std::clamp(std::fabs(effective[kModulation]) * 0.005f * lfo + effective[kSize] * 0.01f, 0.0f, 1.0f));
        refresh(sizeSmoother.current());
        refreshCountdown = 31;
    }
    sizeSmoother.advance();

    const bool hq = settings.highQuality;
    inputShifter.process(L, R, effective[kPitch], effective[kShiftMix] * 0.01f, hq);
    const float magnitudeL = std::fabs(L), magnitudeR = std::fabs(R);

    // Input stage.
    float in[2];
    // Diffusion 0 to 100 gives 0.15 to 0.7; a value below 1 keeps the all-pass loops stable.
    const float g = effective[kDiffusion] * 0.0055f + 0.15f;
    for (int c = 0; c < 2; ++c) {
        float x = c == 0 ? L : R;
        dcState[c] += (x - dcState[c]) * dcCoefficient;
        x -= dcState[c];
        if (highPassOn) x = inputFilters[static_cast<std::size_t>(c)][0].step(x);
        if (lowPassOn) x = inputFilters[static_cast<std::size_t>(c)][1].step(x);
        // Written before it is read: delay 1 is then the sample just written, so a predelay of 0
        // adds no delay.
        writeLine(lines[static_cast<std::size_t>(c)], x);
        const float y = readLine(lines[static_cast<std::size_t>(c)], effective[kPredelay] * rate * 0.001 + 1.0);
        float u = y;
        for (int k = 0; k < 4; ++k) {
            DelayLine& d = lines[static_cast<std::size_t>(2 + 4 * c + k)];
            // Schroeder all-pass: it smears the sound in time at equal level for all frequencies.
            // The line is read before it is written, and both uses of g must agree, or the
            // response stops being flat.
            const float r = readLine(d, d.length() - 2);
            const float w = r - g * u;
            writeLine(d, u + g * w);
            u = w;
        }
        in[c] = y + (u - y) * effective[kDiffusion] * 0.01f;
    }

    // Network read and mixing.
    float tap[kNetworkLines];
    for (int l = 0; l < kNetworkLines; ++l) {
        const std::size_t i = static_cast<std::size_t>(l);
        currentDelay[i] += delayStep[i];
        float t = readLine(lines[kFirstNetworkLine + i], currentDelay[i]);
        if (highPassOn) t = lineFilters[i][0].step(t);
        if (lowPassOn) t = lineFilters[i][1].step(t);
        tap[l] = sanitizeSample(t);
    }
    float q[kNetworkLines];
    for (int l = 0; l < kNetworkLines; ++l) q[l] = tap[l];
    walshHadamard(q, kNetworkLines);
    // 1/sqrt 8 undoes the transform's growth, so the mixing keeps the energy and the loss per pass
    // comes from lineGain and the line filters. tap stays unmixed for the output.
    for (float& v : q) v *= 0.35355338f;

    // Shimmer.
    const float s = shimmerSmoother.advance();
    const float E = s * std::clamp(effective[kShiftMix] * 0.0055f, 0.0f, 0.55f);
    float f[kNetworkLines];
    if (E > 0.0f) {
        const float A = 0.5f * (q[0] + q[2] + q[4] + q[6]);
        const float B = 0.5f * (q[1] + q[3] + q[5] + q[7]);
        float a2 = A, b2 = B;
        shimmerShifter.process(a2, b2, effective[kPitch], 1.0f, hq);
        a2 = shimmerFilters[0][1].step(shimmerFilters[0][0].step(a2));
        b2 = shimmerFilters[1][1].step(shimmerFilters[1][0].step(b2));
        // A is the even lines' part along (0.5, 0.5, 0.5, 0.5). Adding M to those four turns it
        // into (1 - E) A + 0.95 E a2, so the shifted sound replaces part of the feedback instead
        // of piling on top of it.
        const float M = (0.95f * a2 - A) * E / 2.0f;
        const float N = (0.95f * b2 - B) * E / 2.0f;
        float peak = 0.0f;
        for (int l = 0; l < kNetworkLines; ++l) {
            f[l] = q[l] + ((l & 1) == 0 ? M : N);
            peak = std::max(peak, std::fabs(f[l]));
        }
        if (!shimmerActive) limiterPeak = std::max(limiterPeak, peak);
        // The held level rises with the input at once and falls 60 dB over the decay time, which
        // keeps the pitched feedback from building up far above what was played. At a held level
        // of 0.4 a peak of 1.0 scales all eight lines by 0.8, so their balance stays.
        limiterPeak = std::max({magnitudeL, magnitudeR, limiterRelease * limiterPeak});
        const float limit = std::max(2.0f * limiterPeak, 1e-9f);
        if (peak > limit)
            for (float& v : f) v *= limit / peak;
        shimmerActive = true;
    } else {
        // Runs once when the fade has reached 0, so that switching on again does not bring back
        // old sound.
        if (shimmerActive) {
            shimmerShifter.reset();
            for (auto& pair : shimmerFilters)
                for (NetworkBiquad& b : pair) b.clear();
            limiterPeak = 0.0f;
            shimmerActive = false;
        }
        for (int l = 0; l < kNetworkLines; ++l) f[l] = q[l];
    }

    for (int l = 0; l < kNetworkLines; ++l) {
        DelayLine& line = lines[kFirstNetworkLine + static_cast<std::size_t>(l)];
        if (line.length() > 0) writeLine(line, lineGain[static_cast<std::size_t>(l)] * f[l] + in[l & 1] * 0.22f);
    }
    const float oL = 0.25f * (tap[0] + tap[2] + tap[4] + tap[6]);
    const float oR = 0.25f * (tap[1] + tap[3] + tap[5] + tap[7]);

    const float target = !settings.shimmerGate || fastLevel >= gateThreshold ? 1.0f : 0.0f;
    gateGain += (target - gateGain) * (target > gateGain ? gateAttack : gateRelease);

    const float o = outputSmoother.advance();
    // A level of 0.5 with ducking at 20 gives 1 / (1 + 1), half the output.
    const float duck = 1.0f / (slowLevel * effective[kDuck] * 0.1f + 1.0f);
    const float mid = (oL + oR) * 0.5f;
    const float side = (oL - oR) * 0.5f * effective[kWidth] * 0.01f;
    const float gain = gateGain * duck * o * 1.9952623f;  // +6 dB
    left = sanitizeSample((mid + side) * gain);
    right = sanitizeSample((mid - side) * gain);

    // Waits until the output gain is 0, as emptying the lines while they are heard would click.
    if (clearPending && o <= 0.0f) {
        clear();
        clearPending = false;
    }
}

}  // namespace kv25
