// Type 46, "Time" and "Clock": frequency translation of each channel by single-sideband modulation of its
// analytic signal, with a feedback path through four dispersion stages and the slot's history.
#include "effects/types/AnalyticShiftType.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/units/FilterSetUnits.h"
#include "effects/slot/EffectSlot.h"
#include "effects/slot/SlotSample.h"
#include "effects/types/SlotTypeList.h"
#include "effects/types/UnitTypes.h"

namespace kv25 {
namespace {

constexpr int kStandardRates = 7;
constexpr double kStandardRate[kStandardRates] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
// The two chains' coefficients (chain A, then chain B, whose output is one sample late) at each standard rate.
constexpr double kChains[kStandardRates][2][6] = {
    {{0.09591618512, 0.5558526655, 0.8519903201, 0.9571786497, 0.9882396464, 0.9972192684},
     {0.3199326532, 0.7361249949, 0.9196582635, 0.9774318507, 0.9940239269, 0.9991926273}},
    {{0.09767279101, 0.5623398419, 0.8566202046, 0.9591388624, 0.9889262056, 0.9974091668},
     {0.3248253574, 0.742202157, 0.9227778985, 0.9786118609, 0.9944056119, 0.999249857}},
    {{0.11571974, 0.6161881895, 0.8880329651, 0.9711586105, 0.9928661333, 0.9984499197},
     {0.3706370115, 0.787116686, 0.9427506609, 0.9855945576, 0.9965396904, 0.9995599694}},
    {{0.11796134, 0.6225326999, 0.8916063583, 0.9724786508, 0.9932826128, 0.99855633},
     {0.3761718347, 0.7923106781, 0.9449842962, 0.9863469894, 0.9967612079, 0.9995913922}},
    {{0.1709944397, 0.7070098909, 0.9243536442, 0.9821505471, 0.9959077168, 0.9991642914},
     {0.4734625055, 0.8481964404, 0.9630626857, 0.9914258216, 0.9980812431, 0.9997667401}},
    {{0.1836789177, 0.7216856665, 0.9290585976, 0.9833713358, 0.9962069036, 0.9992285223},
     {0.4929884718, 0.8569239066, 0.9654861763, 0.9920333198, 0.9982254598, 0.9997849072}},
    {{0.3274227084, 0.8324055508, 0.9606128539, 0.9910933227, 0.9980195639, 0.9996051855},
     {0.6622750565, 0.9181478608, 0.9812217811, 0.9957897142, 0.9990835837, 0.9998905267}},
};
constexpr float kDispersion[4] = {0.17f, 0.307f, 0.444f, 0.581f};
constexpr double kFlushOutput = 1e-25;

inline double frac(double x) noexcept { return x - std::floor(x); }
inline float clamp01(float v) noexcept { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// The section settles as a whole once its inputs and outputs are all at most 1e-25: zeroing a tiny output
// alone turns the all-pass into y = x[n-2] - c x, whose gain of up to 1 + c per section let the feedback
// loop hold a signal just above the floor for ever. The returned value is the unflushed y.
inline double section(QuadratureSection& s, double c, double x) noexcept {
    const double y = c * (s.y2 - x) + s.x2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    if (std::fabs(s.y1) <= kFlushOutput && std::fabs(s.y2) <= kFlushOutput && std::fabs(s.x1) <= kFlushOutput &&
        std::fabs(s.x2) <= kFlushOutput)
        s = QuadratureSection{};
    return y;
}

// One stage of the feedback's dispersion: a first-order all-pass blended with its input by the colour.
inline float disperse(float& z, float k, float u, float colour) noexcept {
    const float y = z - k * u;
    z = guardSample(k * y + u);
    if (colour == 1.0f) return y;
    if ((u <= 0.0f && y >= 0.0f) || (u >= 0.0f && y <= 0.0f)) return colour * y + (1.0f - colour) * u;
    return u + colour * (y - u);
}

// One channel's analytic pair of m: both chains run section by section (they are independent, and side by
// side they overlap in the pipeline); a is chain A's output, b chain B's one sample late.
inline void quadrature(AnalyticShiftUnit& u, int ch, double m, double& a, double& b) noexcept {
    QuadratureSection (&chain)[2][6] = u.chains[ch];
    double x = m, y = m;
    for (int k = 0; k < 6; ++k) {
        x = section(chain[0][k], u.coefficients[0][k], x);
        y = section(chain[1][k], u.coefficients[1][k], y);
    }
    a = x;
    b = u.delayedB[ch];
    u.delayedB[ch] = y;
}

struct AnalyticShiftType : OneUnitType<AnalyticShiftUnit> {
    static constexpr int32_t kCode = 46;
    static constexpr const char* kName = "AnalyticShift";
    static constexpr bool kAdvancesHistory = true;

    void update(EffectSlot& slot, const DescriptorValues& c) noexcept {
        updateAnalyticShift(unit, c.data(), slot.settings.mode, slot.settings.tempo, slot.historyLength());
    }
    void process(EffectSlot& slot, float& left, float& right) noexcept { analyticShiftProcess(unit, left, right, slot); }
};

}  // namespace

void AnalyticShiftUnit::prepare(double rate, int) noexcept {
    *this = AnalyticShiftUnit{};
    setQuadratureRate(*this, rate);
}

double AnalyticShiftUnit::tailSeconds() const noexcept {
    // The slowest chain section has poles of radius sqrt(c) (c near 1); its outputs settle below 1e-25.
    double c = 0.0;
    for (const auto& chain : coefficients)
        for (double k : chain) c = std::max(c, k);
    const double ring = 2.0 * std::log(1e-25 / 32.0) / (0.5 * std::log(c)) + 64.0;
    // Below the quadrature band the two chains are no longer 90 degrees apart, and b cos - a sin can reach
    // sqrt 2 times the input: the loop's gain per pass is at most that times the feedback.
    const double passes = feedbackPasses(feedbackGain * 1.4142135623730951, 32.0);
    return ((passes + 1.0) * (feedbackDelay + 2.0) + 2.0 * ring) / sampleRate + 0.05;
}

void AnalyticShiftUnit::clear() noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        for (auto& chain : chains[ch])
            for (QuadratureSection& s : chain) s = QuadratureSection{};
        for (float& z : dispersion[ch]) z = 0.0f;
        delayedB[ch] = 0.0;
    }
    phase = 0.0;
}

double quadratureRateFor(double rate) noexcept {
    int best = 0;
    double bestDistance = std::fabs(std::log(rate / kStandardRate[0]));
    for (int i = 1; i < kStandardRates; ++i) {
        const double d = std::fabs(std::log(rate / kStandardRate[i]));
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return kStandardRate[best];
}

void setQuadratureRate(AnalyticShiftUnit& u, double rate) noexcept {
    u.sampleRate = rate;
    const double standard = quadratureRateFor(rate);
    const int row = static_cast<int>(std::find(kStandardRate, kStandardRate + kStandardRates, standard) - kStandardRate);
    for (int chain = 0; chain < 2; ++chain) std::copy(kChains[row][chain], kChains[row][chain] + 6, u.coefficients[chain]);
}

void updateAnalyticShift(AnalyticShiftUnit& u, const float* c, int mode, double tempo, int32_t ringLength) noexcept {
    const double rate = u.sampleRate;
    const double increment = static_cast<double>(c[0]) / 100.0 * static_cast<double>(c[1]) / rate;
    u.increment = std::isfinite(increment) ? increment : 0.0;
    const float s = c[2] / 100.0f, d = c[3] / 100.0f;
    u.signs[0] = s * (1.0f - std::fabs(d)) - d;
    u.signs[1] = -s * (1.0f - std::fabs(d)) - d;
    u.feedbackGain = clamp01(c[4] / 100.0f);
    u.blend = clamp01(0.5f + 0.005f * c[6]);
    u.colour = clamp01(c[7] / 100.0f);
    u.monoInput = c[8] >= 0.5f ? 1 : 0;
    u.swapSides = c[9] >= 0.5f ? 1 : 0;
    // A tempo that is not a positive finite number (the slot never stores one) counts as 120 BPM rather than
    // dividing by zero.
    const double bpm = std::isfinite(tempo) && tempo > 0.0 ? std::max(tempo, 20.0) : 120.0;
    const double ms = mode == 1 ? static_cast<double>(c[5]) * 60000.0 / bpm : static_cast<double>(c[5]);
    const double delay = ms * rate / 1000.0;
    const double hi = std::max(static_cast<double>(ringLength - 3), 1.0);
    u.feedbackDelay = static_cast<float>(std::isfinite(delay) ? std::clamp(delay, 1.0, hi) : 1.0);
}

void analyticShiftProcess(AnalyticShiftUnit& u, float& left, float& right, EffectSlot& slot) noexcept {
    float inputs[2] = {left, right};
    if (u.monoInput) inputs[0] = inputs[1] = (left + right) * 0.5f;
    const double angle = kTwoPi * u.phase;
    const double cs = std::cos(angle), sn = std::sin(angle);
    float outputs[2];
    for (int ch = 0; ch < 2; ++ch) {
        const double m = static_cast<double>(slot.readHistory(ch, u.feedbackDelay)) * u.feedbackGain + inputs[ch];
        double a, b;
        quadrature(u, ch, m, a, b);
        const double bc = b * cs, as = a * sn;
        outputs[ch] = guardSample(static_cast<float>(bc - u.signs[ch] * as));
        float f = static_cast<float>((1.0 - u.blend) * (bc - as) + u.blend * (bc + as));
        for (int k = 0; k < 4; ++k) f = disperse(u.dispersion[ch][k], kDispersion[k], f, u.colour);
        slot.history[static_cast<std::size_t>(ch)][static_cast<std::size_t>(slot.historyPos)] = sanitizeSample(guardSample(f));
    }
    left = u.swapSides ? outputs[1] : outputs[0];
    right = u.swapSides ? outputs[0] : outputs[1];
    u.phase = frac(u.phase + u.increment);
}

constinit const SlotTypeOps kAnalyticShiftTypeOps = slotTypeOps<AnalyticShiftType>();

}  // namespace kv25
