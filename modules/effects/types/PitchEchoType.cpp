// Type 44, "Standard", "Upper Feedback", "Lower Feedback": pitched repeats that regenerate through the slot's
// history, each pass shifted again, or fed back through a second pair of readers an octave up or down.
#include "effects/types/PitchEchoType.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/units/FilterSetUnits.h"
#include "dsp/SincResampler.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotSample.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"
#include "effects/units/EffectUnit.h"
#include "effects/units/FiveBandEq.h"

namespace kv25 {
namespace {

// Produces pitch-shifted echoes by reading the slot's history at a moving distance and writing the
// input plus feedback back into it. A control update turns the values into four readers and four
// filters, and does nothing while they are unchanged. For each sample and channel, the main
// reader's filtered output becomes the wet signal, and either that or a second, octave-shifted
// reader supplies the feedback. Reads come before the write at the slot's position, which this
// code does not move. Prepare must set the sample rate before the first update.
constexpr float kButterworthQ = 0.7071f;
constexpr double kMinimumDelay = 8.0;  // samples

inline double frac(double x) noexcept { return x - std::floor(x); }

// Larger shifts get longer windows, since their taps sweep faster and would otherwise cross-fade
// too often. The upper limit keeps the nearest tap, delay - window / 2, at 8 samples or more: an
// octave at 48 kHz wants 5760, but a delay of 2401 allows 4786. The outer maximum keeps the
// clamp's bounds in order for very short delays.
double windowFor(double shift, double rate, double delay) noexcept {
    const double m = std::fabs(shift);
    const double seconds = m < 4.0 ? 0.03 : (m < 8.0 ? 0.06 : (m < 16.0 ? 0.12 : 0.24));
    return std::clamp(seconds * rate, kMinimumDelay, std::max(2.0 * (delay - kMinimumDelay), kMinimumDelay));
}

// Ratio and window must be set before the derived values, which are computed from them. Phase and
// jitter offsets are left alone, so a control change does not restart the sweep.
void setReader(PitchReader& r, double delay, double shift, double rate) noexcept {
    r.delay = delay;
    r.shift = shift;
    r.ratio = std::exp2(shift / 12.0);
    r.window = windowFor(shift, rate, delay);
    derivePitchReader(r);
}

struct PitchEchoType : OneUnitType<PitchEchoUnit> {
    static constexpr int32_t kCode = 44;
    static constexpr const char* kName = "PitchEcho";
    static constexpr bool kAdvancesHistory = true;

    void update(EffectSlot& slot, const DescriptorValues& values) noexcept {
        DescriptorValues c = values;
        // One beat lasts 60000 / tempo ms, so 120 gives 500 ms times the division's beats in place
        // of the time control.
        if (slot.settings.tempoSync)
            c[0] = static_cast<float>(60000.0 / slot.settings.tempo * divisionToBeats(slot.settings.syncDivision));
        updatePitchEcho(unit, c.data(), slot.settings.mode, static_cast<double>(slot.historyLength() - 8));
    }
    void process(EffectSlot& slot, float& left, float& right) noexcept { pitchEchoProcess(unit, left, right, slot); }
};

}  // namespace

// Starting from a fresh unit also resets the remembered controls and mode to -1; no clamped mode
// equals that, so the next update recomputes everything for the new rate.
void PitchEchoUnit::prepare(double rate, int) noexcept {
    *this = PitchEchoUnit{};
    sampleRate = rate;
    for (PitchReader& r : readers) setReader(r, r.delay, r.shift, rate);  // also builds the sinc table, off the audio thread
}

double PitchEchoUnit::tailSeconds() const noexcept {
    double longest = 0.0;
    for (const PitchReader& r : readers) longest = std::max(longest, r.delay + r.window + jitterDepth + kSincTaps);
    double ring = 0.0;
    for (const StereoBiquad& s : sections) ring += biquadRingSamples(s);
    const double passes = feedbackPasses(feedback, 32.0);
    // Each pass takes the loop's delay; the filters' own ring is added once (twice, for the slow start of
    // repeated poles), since inside the loop it decays at least as fast as the passes.
    return ((passes + 1.0) * longest + 2.0 * ring) / sampleRate + 0.05;
}

// Leaves the delays, ratios and remembered controls in place, so no new update is needed
// afterwards. Reseeding makes the jitter sequence repeat from each reset.
void PitchEchoUnit::clear() noexcept {
    for (StereoBiquad& s : sections) s.clear();
    for (PitchReader& r : readers) {
        r.phase = 0.0;
        r.offsets[0] = r.offsets[1] = 0.0;
    }
    random = kPitchEchoSeed;
}

void updatePitchEcho(PitchEchoUnit& u, const float* c, int mode, double maxDelay) noexcept {
    const int m = std::clamp(mode, 0, 2);
    // A NaN control never compares equal, so it leads to a recomputation on each call.
    if (m == u.appliedMode && std::equal(c, c + 8, u.applied.begin())) return;
    u.appliedMode = m;
    std::copy(c, c + 8, u.applied.begin());
    u.mode = m;
    const double rate = u.sampleRate;
    // The inner fmax returns 0 for NaN, which the ordinary comparison of std::clamp would let
    // through.
    u.feedback = std::fmin(std::fmax(c[2] / 100.0f, 0.0f), 1.0f);
    u.jitterDepth = std::fmax(static_cast<double>(c[3]) * rate / 1000.0, 0.0);
    const float top = static_cast<float>(0.45 * rate);
    const float low = std::fmin(std::fmax(c[4], 10.0f), top), high = std::fmin(std::fmax(c[5], 10.0f), top);
    designBiquadSection(u.sections[0], rate, kBiquadHighPass, low, 0.0f, kButterworthQ);
    designBiquadSection(u.sections[1], rate, kBiquadHighPass, low, 0.0f, kButterworthQ);
    designBiquadSection(u.sections[2], rate, kBiquadLowPass, high, 0.0f, kButterworthQ);
    designBiquadSection(u.sections[3], rate, kBiquadLowPass, high, 0.0f, kButterworthQ);
    const double hi = std::max(maxDelay, kMinimumDelay);
    const double octave = m == 1 ? 12.0 : -12.0;
    for (int ch = 0; ch < 2; ++ch) {
        const double sign = ch == 0 ? -1.0 : 1.0;
        // The stereo offset is split evenly: 400 ms with an offset of 20 gives 390 ms left and 410
        // ms right, or 18721 and 19681 samples at 48 kHz.
        const double ms = static_cast<double>(c[0]) + sign * static_cast<double>(c[6]) / 2.0;
        double delay = 1.0 + ms * rate / 1000.0;
        delay = std::isfinite(delay) ? std::clamp(delay, kMinimumDelay, hi) : kMinimumDelay;
        // Half of the detune goes to each side, left down and right up: a value of 10 gives -0.05
        // and +0.05 semitones.
        const double detune = sign * static_cast<double>(c[7]) / 200.0;
        setReader(u.readers[ch], delay, static_cast<double>(c[1]) + detune, rate);
        setReader(u.readers[2 + ch], delay, octave + detune, rate);
    }
}

void derivePitchReader(PitchReader& r) noexcept {
    // Upward shifts give a negative step: the delay shrinks by ratio - 1 samples per sample, so
    // the read position advances at the ratio's speed. Below 0.03 semitones the sweep narrows
    // towards a fixed delay.
    r.increment = (1.0 - r.ratio) / r.window;
    const double m = std::fabs(r.shift) / 0.03;
    r.sweep = m < 1.0 ? m : 1.0;
    r.sincRow = sincRowForSpeed(r.ratio);
}

// Two taps half a window apart sweep through the delay, weighted by sine squared and its
// complement, which sum to 1. Each tap's weight is zero where its phase wraps, so the jump across
// the window is not heard.
float readPitchTap(PitchReader& r, int channel, const EffectSlot& slot, PitchEchoUnit& u) noexcept {
    double inc = r.increment;
    if (inc == 0.0) {
        if (u.jitterDepth == 0.0) return slot.readHistory(channel, r.delay);
        inc = 1.0 / r.window;  // a still shift keeps the taps moving so the jitter is heard
    }
    const double next = frac(r.phase + inc);
    const double a = r.sweep;
    const double s = std::sin(kPi * r.phase);
    const float w0 = static_cast<float>(s * s);
    const float weights[2] = {w0, 1.0f - w0};
    // Reading faster than about 1.02 times, roughly a third of a semitone up, can alias, so high
    // quality switches to the band-limited reader there.
    const bool windowed = slot.settings.highQuality && r.ratio > 1.02;
    const ResampleSource source{slot.history[static_cast<std::size_t>(channel & 1)].data(), slot.historyLength(),
                                slot.historyPos, slot.historyFill};
    const float* row = windowed ? sincRowCoefficients(r.sincRow) : nullptr;
    float result = 0.0f;
    for (int i = 0; i < 2; ++i) {
        const double tp = frac(r.phase + 0.5 * i);
        const double reach = (tp - 0.5) * r.window * a + r.delay + r.offsets[i] * u.jitterDepth;
        // The window alone respects the minimum, but a negative jitter offset can pull a tap
        // closer than that.
        const double d = reach > kMinimumDelay ? reach : kMinimumDelay;
        const float sample = windowed ? windowedResampleQuickRow(d, row, source) : slot.readHistory(channel, d);
        result += weights[i] * sample;
        // A phase change of more than half a cycle can only be a wrap, in either direction. The
        // new offset thus arrives while the tap is almost silent.
        if (u.jitterDepth > 0.0 && std::fabs(frac(0.5 * i + next) - tp) > 0.5)
            r.offsets[i] = static_cast<double>(nextBipolar(u.random));  // a new offset at each wrap
    }
    r.phase = next;
    return result;
}

void pitchEchoProcess(PitchEchoUnit& u, float& left, float& right, EffectSlot& slot) noexcept {
    float* io[2] = {&left, &right};
    const bool octaveLoop = u.mode != 0 && u.feedback > 0.0f;
    for (int ch = 0; ch < 2; ++ch) {
        const float tap = readPitchTap(u.readers[ch], ch, slot, u);
        const float wet = biquadStep(u.sections[2], biquadStep(u.sections[0], tap, ch), ch);
        // Feeding the wet signal back shifts every pass again: +7 semitones gives 7, 14, 21. With
        // the octave loop upward, the history rises by 12 per pass instead and the output gives 7,
        // 19, 31.
        float back = wet;
        if (octaveLoop) {
            const float octave = readPitchTap(u.readers[2 + ch], ch, slot, u);
            back = biquadStep(u.sections[3], biquadStep(u.sections[1], octave, ch), ch);
        }
        // The dry input has to be stored before the wet signal replaces it in the output variable.
        slot.history[static_cast<std::size_t>(ch)][static_cast<std::size_t>(slot.historyPos)] =
            sanitizeSample(*io[ch] + back * u.feedback);
        *io[ch] = wet;
    }
}

constinit const SlotTypeOps kPitchEchoTypeOps = slotTypeOps<PitchEchoType>();

}  // namespace kv25
