// Slot type 18 "Motion": tremolo, harmonic tremolo, auto pan, vibrato, rotary, envelope wah, ring modulation and
// a single-sideband frequency shifter, all on the slot's two modulation phases.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotUtilities.h"
#include "effects/types/SlotTypeList.h"

namespace kv25 {
namespace {

// Renders one stereo sample per call as one of eight modulation effects, chosen by the mode. Two
// phases kept in the slot, each a fraction of a cycle, drive the motion: both channels are
// computed from their current values, and they advance once afterwards. Vibrato and rotary read
// delayed sound from the slot's history, and the rotary also feeds its output back there. The wah
// follows the slot's input envelope, while the frequency shifter keeps an input ring of its own.
// The Hilbert taps must be built by prepare before the shifter runs.
constexpr int kTaps = 63;          // the Hilbert filter; its centre tap is 31
constexpr int kCentre = 31;
constexpr float kTwoPiF = 6.2831855f;
constexpr float kPiF = 3.1415927f;

// Keeps a filter state usable: NaN and infinity become 0, since neither would ever decay out of a
// recursive filter, values below 1e-30 become 0 so silence is reached exactly, and the rest is
// held within -32..32.
inline float clampState(float s) noexcept {
    if (!std::isfinite(s) || std::fabs(s) < 1e-30f) return 0.0f;
    return s > 32.0f ? 32.0f : (s < -32.0f ? -32.0f : s);
}

struct MotionType {
    static constexpr int32_t kCode = 18;
    static constexpr const char* kName = "Motion";

    // Per channel: crossover low-pass (modes 1, 4), second low-pass (mode 4) or band state (mode 5),
    // state-variable low state (mode 5), feedback low-pass (mode 4).
    struct Channel {
        float crossover = 0.0f, second = 0.0f, low = 0.0f, feedback = 0.0f;
        // The shifter's input history, twice over, so that 63 taps back never wrap: index p and p + 63 agree.
        std::array<float, 2 * kTaps> ring{};
    };
    Channel channel[2];
    std::array<float, kTaps> taps{};  // coefficient x window of the odd taps, 0 for the even ones
    // Hz. Approaches the speed control gradually in mode 4 and holds its value in the other modes;
    // reset puts it at 0, so the rotary spins up from standstill.
    double rotorRate = 0.0;

    void prepare(EffectSlot&, double) {
        for (int l = 0; l < kTaps; ++l) {
            const int k = l - kCentre;
            // Even distances have no weight in a Hilbert filter, and skipping them also avoids
            // dividing by zero at the centre. Odd distances fall on even l, which is why process
            // steps through the taps by two.
            if (k % 2 == 0) {
                taps[static_cast<std::size_t>(l)] = 0.0f;
                continue;
            }
            const float coefficient = static_cast<float>(2.0 / (k * 3.141592653589793));
            const float window = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * 3.141592653589793 * l / 62.0));
            // The taps are antisymmetric about the centre: l = 30 gives about -0.637 x 0.998 =
            // -0.635, and l = 32 gives +0.635.
            taps[static_cast<std::size_t>(l)] = coefficient * window;
        }
    }
    void reset(EffectSlot&) noexcept {
        channel[0] = channel[1] = Channel{};
        rotorRate = 0.0;
    }
    void configure(EffectSlot&, const SlotChange&) noexcept {}
    double tailSeconds(const EffectSlot& slot) const noexcept {
        // The wah's state-variable filter at 40 Hz and damping 0.3 rings longest outside the rotary; the rotary's
        // feedback (at most 2 x 0.405 per pass of under 8 ms) adds its passes.
        double seconds = 2.0;
        if (slot.settings.mode == 4) {
            const double loop = 2.0 * std::fabs(static_cast<double>(slot.settings.controls[3])) * 0.0045;
            // Counts the passes until a level of 32 falls to 1e-30. With the control at 90 the
            // loop gain is 0.81, so about 344 passes of 8 ms add 2.75 s.
            if (loop > 0.0) seconds += std::log(1e-30 / 32.0) / std::log(loop) * 0.008;
        }
        return seconds;
    }

    void process(EffectSlot& slot, float& left, float& right) noexcept {
        const std::array<float, kMaxFxControls>& c = slot.controlValues;
        const int32_t mode = slot.settings.mode;
        const double rate = slot.sampleRate;
        const float b = c[1] * 0.01f;
        const int shape = static_cast<int>(std::round(c[4]));
        // Degrees to a fraction of a cycle. It is multiplied by the channel index, so only the
        // right channel is displaced; 90 puts it a quarter cycle ahead.
        const double offset = static_cast<double>(c[5]) / 360.0;
        const float ms = static_cast<float>(rate * 0.001);
        double& lfo = slot.lfoPhase[0];
        double& carrier = slot.lfoPhase[1];
        if (mode == 4) rotorRate += (static_cast<double>(c[0]) - rotorRate) * static_cast<double>(slot.driftCoefficients[3]);

        // Poles shared by both channels: the crossover at FREQUENCY and the rotary's 10 kHz feedback low-pass.
        const float crossoverPole = mode == 1 || mode == 4 ? slot.onePolePole(c[2]) : 0.0f;
        const float feedbackPole = mode == 4 ? slot.onePolePole(10000.0f) : 0.0f;
        const float x[2] = {left, right};
        float y[2];
        for (int i = 0; i < 2; ++i) {
            Channel& st = channel[i];
            const float t = lfoShape(lfo + i * offset, shape);
            const float in = x[i];
            switch (mode) {
                case 0: y[i] = (1.0f - (0.5f * t + 0.5f) * b) * in; break;
                case 1: {
                    const float low = EffectSlot::onePoleStep(in, crossoverPole, st.crossover);
                    // The two bands get opposite gains: at t = 1 the lows fall to 1 - b while the
                    // highs stay at 1, and at t = -1 it is the reverse. With b = 0 the bands add
                    // up to the input again.
                    y[i] = (1.0f - (0.5f - 0.5f * t) * b) * (in - low) + (1.0f - (0.5f * t + 0.5f) * b) * low;
                    break;
                }
                case 2: {
                    // Read without the channel offset, because both sides must share one phase for
                    // their gains to mirror each other and sum to 2.
                    const float u = lfoShape(lfo, shape);
                    y[i] = (1.0f + (i == 0 ? -1.0f : 1.0f) * b * u) * in;
                    break;
                }
                // Sweeps the delay around 8 ms, from 2 to 14 ms at full depth; the output is the
                // delayed sound alone.
                case 3: y[i] = slot.readHistory(i, ms * (6.0f * b * t + 8.0f)); break;
                case 4: {
                    // The offset can carry the phase past 1, so it is wrapped in double before the
                    // narrowing to float.
                    double cp = carrier + i * offset;
                    const float g = std::sin(kTwoPiF * static_cast<float>(cp - std::floor(cp)));
                    const float horn = slot.readHistory(i, (0.7f * b * g + 6.0f) * ms);
                    const float hornLow = EffectSlot::onePoleStep(horn, crossoverPole, st.crossover);
                    const float drum = slot.readHistory(i, (1.5f * b * t + 3.0f) * ms);
                    const float drumLow = EffectSlot::onePoleStep(drum, crossoverPole, st.second);
                    const float drive = 1.0f + 0.03f * c[6];
                    // The read swept by the carrier contributes what lies below the crossover, the
                    // one swept by the LFO what lies above it. Dividing by the drive afterwards
                    // leaves quiet signals near their level and limits peaks to about 1 / drive.
                    const float v = tableTanh(((drum - drumLow) * (1.0f - (t + 1.0f) * 0.32f * b) +
                                               (1.0f - (g + 1.0f) * 0.12f * b) * hornLow) * drive);
                    y[i] = v / drive;
                    // Both delayed reads pick this up again, which is why tailSeconds counts the
                    // gain twice.
                    slot.feedHistory(i, EffectSlot::onePoleStep(y[i], feedbackPole, st.feedback) * c[3] * 0.0045f);
                    break;
                }
                case 5: {
                    const float top = static_cast<float>(0.4 * rate);
                    // Full depth and an envelope of 1 raise the frequency six octaves, 100 Hz to
                    // 6400 Hz. The limit at 0.4 of the rate keeps the tangent below finite and
                    // positive.
                    float f = c[2] * std::exp2(6.0f * b * slot.inputEnvelope[0]);
                    f = f > top ? top : std::max(f, 40.0f);
                    const float g = std::tan(kPiF * f / static_cast<float>(rate));
                    const float k = 0.3f + 0.7f * (1.0f - b);
                    // Solves the trapezoidal filter for its band output directly, so both states
                    // must still hold the previous sample's values here; they are updated only
                    // from the results.
                    const float band = ((in - st.low) * g + st.second) / ((k + g) * g + 1.0f);
                    st.second = clampState(2.0f * band - st.second);
                    const float low = st.low + g * band;
                    st.low = clampState(2.0f * low - st.low);
                    y[i] = band;
                    break;
                }
                case 6: {
                    const float s = std::sin(kTwoPiF * static_cast<float>(carrier) + kTwoPiF * static_cast<float>(i * offset));
                    y[i] = in * (1.0f - b) + in * s * b;
                    break;
                }
                default: {
                    const int p = static_cast<int>(slot.sampleCounter % kTaps);
                    st.ring[static_cast<std::size_t>(p)] = in;
                    st.ring[static_cast<std::size_t>(p + kTaps)] = in;
                    // ring[(p - k) mod 63] for k = 0..62 is ring[p + 63 - k]; only the odd distances from the
                    // centre carry weight.
                    const float* r = &st.ring[static_cast<std::size_t>(p + kTaps)];
                    float h = 0.0f;
                    for (int l = 0; l < kTaps; l += 2) h += r[-l] * taps[static_cast<std::size_t>(l)];
                    const float angle = kTwoPiF * static_cast<float>(carrier);
                    // The centre tap delays the direct part by 31 samples, matching the Hilbert
                    // filter's delay; without that the unwanted sideband would not cancel. A
                    // rising carrier phase shifts up, a falling one down.
                    const float s = std::cos(angle) * r[-kCentre] - std::sin(angle) * h;
                    y[i] = in * (1.0f - b) + s * b;
                    break;
                }
            }
        }
        left = y[0];
        right = y[1];

        lfo += (mode == 4 ? rotorRate : static_cast<double>(c[0])) / rate;
        lfo -= std::floor(lfo);
        double r = std::min(0.4 * rate, static_cast<double>(c[2]));
        // With the option, c[6] scales the shift continuously: 0 gives 1, 50 gives 0 and 100 gives
        // -1. Without it, only the direction is chosen. The floor below also wraps a phase that
        // runs backwards.
        if (mode == 7) r *= slot.settings.motionOption ? (50.0 - static_cast<double>(c[6])) * 0.02 : (c[6] < 50.0f ? -1.0 : 1.0);
        // Replaces the rate taken from c[2], which is the crossover frequency in this mode. At 5
        // Hz the carrier turns at 3.655 Hz, so the two sweeps keep sliding against each other.
        if (mode == 4) r = rotorRate * 0.731;
        carrier += r / rate;
        carrier -= std::floor(carrier);
    }
};

}  // namespace

constinit const SlotTypeOps kMotionTypeOps = slotTypeOps<MotionType>();

}  // namespace kv25
