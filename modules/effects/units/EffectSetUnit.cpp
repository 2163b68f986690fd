// The effect set's processors, their set-ups and the per-mode dispatch.
#include "effects/units/EffectSetUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/Numeric.h"
#include "effects/units/DriveCircuits.h"
#include "effects/units/DrivePoints.h"
#include "effects/units/FiveBandEq.h"

namespace kv25 {
namespace {

// Runs nine stereo processors behind one mode number: a control-rate update turns raw parameter
// values into coefficients, and the per-sample dispatch runs the processor that the stored mode
// selects. The update, the dispatch, the tail and the meter must agree on the mode numbers.
// Preparation comes first, because it sizes the chorus lines, builds tables and hands out the
// rate. Modes 0, 6 and 7 share one output gain, and 0 and 7 also share the drive, filter pairs and
// previous inputs, so a mode change has to come through the update.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Infinities take the fallback too, not the nearer bound, and a caller can pass NaN to ask for the
// default.
double clampOr(double v, double lo, double hi, double fallback) noexcept {
    if (!std::isfinite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

// A section's two state words are flushed together: flushing one alone while the other still carries a
// value re-injects it (a limit cycle just above the flush level, never silent on silence).
void storeStates(double& z1, double& z2, double v1, double v2) noexcept {
    const bool tiny = std::fabs(v1) < 1e-28 && std::fabs(v2) < 1e-28;
    z1 = tiny ? 0.0 : v1;
    z2 = tiny ? 0.0 : v2;
}

struct VowelRow {
    double frequency[4], bandwidth[4], level[4];
};
constexpr VowelRow kVowels[5] = {
    {{650, 1080, 2650, 2900}, {80, 90, 120, 130}, {0, -6, -7, -8}},
    {{400, 1620, 2400, 2800}, {40, 80, 100, 120}, {0, -12, -9, -12}},
    {{290, 1870, 2800, 3250}, {40, 90, 100, 120}, {0, -15, -18, -20}},
    {{400, 800, 2600, 2800}, {40, 80, 100, 120}, {0, -10, -12, -12}},
    {{202, 1400, 2200, 3800}, {40, 60, 100, 120}, {0, -12, -19, -20}},
};

// The output cascade of the bucket chorus: corner Hz and damping of each low-pass section.
constexpr double kCascadeDesign[BucketChorus::kCascade][2] = {
    {3473.110553966372, 1.0540410673337894}, {5588.477484697908, 1.488455549791323},
    {9924.500954618512, 3.7120158112258443}, {12361.781492954728, 3.954728379961934},
    {8180.61276416722, 2.4265106988775003},
};

// The sections run in parallel, so the slowest one sets the ring; their lengths are not added up.
double vowelRingSeconds(const VowelNetwork& v) noexcept {
    double longest = 0.0;
    for (const VowelNetwork::Section& s : v.sections) {
        StereoBiquad poles;  // only its denominator counts for the ring
        poles.a1 = static_cast<float>(s.a1);
        poles.a2 = static_cast<float>(s.a2);
        longest = std::max(longest, biquadRingSamples(poles));
    }
    return longest / v.sampleRate;
}

}  // namespace

// Clamps before comparing, so NaN never enters the cache, where it would compare unequal and force
// a redesign at each call. The rate is not cached: after a rate change the valid flag has to be
// cleared.
void setupVowelNetwork(VowelNetwork& v, float morphIn, float shiftIn, float focusIn, float dryIn) noexcept {
    const double morph = clampOr(morphIn, 0.0, 1.0, 0.0);
    const double shift = clampOr(shiftIn, 0.1, 10.0, 1.0);
    const double focus = clampOr(focusIn, 0.1, 10.0, 1.0);
    const double dry = clampOr(dryIn, -120.0, 0.0, -120.0);
    const std::array<double, 4> values{morph, shift, focus, dry};
    if (v.valid && values == v.cache) return;
    v.cache = values;
    v.valid = 1;
    // Four steps join the five rows, and the raised cosine flattens the blend at both ends of a
    // step. Morph 0.375 gives p = 1.5, row 1 and u = 0.5, so the first formant lies at 345 Hz,
    // midway between 400 and 290. Morph 1 is held to row 3 with u = 1, which gives the last row.
    const double p = 4.0 * morph;
    const int row = std::min(static_cast<int>(p), 3);
    const double u = 0.5 - 0.5 * std::cos(kPi * (p - row));
    const VowelRow& a = kVowels[row];
    const VowelRow& b = kVowels[row + 1];
    auto lerp = [u](double x, double y) { return x + (y - x) * u; };
    v.dryWeight = dry <= -119.999 ? 0.0 : std::pow(10.0, dry / 20.0);
    const double rate = v.sampleRate;
    for (std::size_t i = 0; i < 4; ++i) {
        const double f = std::clamp(lerp(a.frequency[i], b.frequency[i]) * shift, 10.0, 0.45 * rate);
        const double w = kTwoPi * f / rate;
        const double bw = lerp(a.bandwidth[i], b.bandwidth[i]) / focus;
        // k is sin(w) / 2Q with Q = f / bw. The band-pass has unit gain at its centre and a zero
        // b1, so none is stored and the weight alone sets the peak level.
        const double k = bw * std::sin(w) / (2.0 * f);
        const double l = 1.0 / (1.0 + k);
        VowelNetwork::Section& s = v.sections[i];
        s.b0 = k * l;
        s.b2 = -k * l;
        s.a1 = -2.0 * std::cos(w) * l;
        s.a2 = (1.0 - k) * l;
        // Focus narrows the bands and raises them together: 4 gives a quarter of the bandwidth and
        // about 2.3 times the weight.
        s.weight = std::pow(10.0, lerp(a.level[i], b.level[i]) / 20.0) * 5.925 * std::pow(focus, 0.6);
    }
}

float vowelNetworkStep(VowelNetwork& v, float input) noexcept {
    const double x = std::isfinite(input) ? input : 0.0;
    double sum = x * v.dryWeight;
    for (VowelNetwork::Section& s : v.sections) {
        const double y = s.b0 * x + s.z1;
        storeStates(s.z1, s.z2, s.z2 - s.a1 * y, s.b2 * x - s.a2 * y);
        sum += y * s.weight;
    }
    return std::isfinite(sum) ? static_cast<float>(sum) : 0.0f;
}

void BucketChorus::prepare(double rate) {
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    // At 48 kHz this is 2432 samples, while the deepest sweep the update allows reaches 3 + 3.28
    // ms, about 301 samples, plus the taps around it.
    const std::size_t n = static_cast<std::size_t>(std::ceil(0.05 * sampleRate)) + 32;
    for (std::vector<float>& line : lines) line.assign(n, 0.0f);
    for (int i = 0; i < kCascade; ++i) {
        const double w = kTwoPi * std::min(0.45 * sampleRate, kCascadeDesign[i][0]) / sampleRate;
        // The second design value divides the sine directly, so it acts as twice the Q: a larger
        // one makes the section ring longer.
        const double alpha = std::sin(w) / kCascadeDesign[i][1];
        const double f = 1.0 / (1.0 + alpha);
        Section& s = cascade[static_cast<std::size_t>(i)];
        s.b0 = s.b2 = (1.0 - std::cos(w)) / 2.0 * f;
        s.b1 = (1.0 - std::cos(w)) * f;
        s.a1 = -2.0 * std::cos(w) * f;
        s.a2 = (1.0 - alpha) * f;
    }
    c1 = static_cast<float>(std::exp(-45.647956579448596 / sampleRate));
    c2 = static_cast<float>(std::exp(-89.68731316507262 / sampleRate));
    // 12-point Lagrange basis over the nodes -5..6 at 513 fractional positions.
    table.assign(static_cast<std::size_t>((kPhases + 1) * kTaps), 0.0);
    // Row i holds the tap weights for a position i / 512 of the way between two samples. Row 0 is
    // 1 at tap 5 and 0 elsewhere. The extra row 512 lets the reader blend upwards from row 511.
    for (int i = 0; i <= kPhases; ++i) {
        const double p = static_cast<double>(i) / kPhases;
        for (int j = 0; j < kTaps; ++j) {
            double basis = 1.0;
            for (int m = 0; m < kTaps; ++m)
                if (m != j) basis *= (p - (m - 5)) / static_cast<double>(j - m);
            table[static_cast<std::size_t>(i * kTaps + j)] = basis;
        }
    }
    clear();
}

void BucketChorus::clear() noexcept {
    for (std::vector<float>& line : lines) std::fill(line.begin(), line.end(), 0.0f);
    write = 0;
    preInput = {};
    preOutput = {};
    for (auto& s : cascadeStates) s.fill(0.0);
    phase = 0.0;
}

// Takes a sample through two high-pass stages, the delay line, the interpolated read and the
// low-pass cascade. Both channels share one write position and one phase, which therefore advance
// once, after the loop. Before preparation the lines are empty and samples pass unchanged.
void bucketChorusProcess(BucketChorus& c, float& left, float& right) noexcept {
    const int32_t length = static_cast<int32_t>(c.lines[0].size());
    if (length == 0) return;
    float* const io[2] = {&left, &right};
    const float coefficients[2] = {c.c1, c.c2};
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const float in = *io[ch];
        float y = std::isfinite(in) ? in : 0.0f;
        for (std::size_t stage = 0; stage < 2; ++stage) {
            const float k = coefficients[stage];
            const float out = (y - c.preInput[ch][stage]) * (k + 1.0f) * 0.5f + k * c.preOutput[ch][stage];
            c.preInput[ch][stage] = y;
            y = std::fabs(out) < 1e-28f ? 0.0f : out;
            c.preOutput[ch][stage] = y;
        }
        std::vector<float>& line = c.lines[ch];
        line[static_cast<std::size_t>(c.write)] = y;

        double t = c.phase + c.startPhase + (ch == 1 ? c.stereoOffset : 0.0);
        t -= std::floor(t);
        // The triangle runs from -1 at t = 0 to 1 at t = 0.5 and back. At 48 kHz and a depth of
        // 0.3165 ms the delay sweeps from about 142.3 to 172.7 samples. The lower limit keeps the
        // newest tap, 5 samples nearer than n, behind the write position; the upper one keeps the
        // oldest, 6 samples further, inside the line.
        const double delay = std::clamp(c.sampleRate * 0.001 * ((1.0 - 4.0 * std::fabs(t - 0.5)) * c.depthMs + 3.2805872372880405),
                                        6.0, static_cast<double>(length - 8));
        const int32_t n = static_cast<int32_t>(delay);
        const double f = delay - n;
        // Splits the fraction into a table row and a remainder for blending with the next row: a
        // delay of 142.3 gives n = 142, q = 153 and r = 0.6.
        const int32_t q = std::min(static_cast<int32_t>(512.0 * f), 511);
        const double r = 512.0 * f - q;
        const double* row0 = &c.table[static_cast<std::size_t>(q * BucketChorus::kTaps)];
        const double* row1 = row0 + BucketChorus::kTaps;
        double sum = 0.0;
        for (int32_t k = 0; k < BucketChorus::kTaps; ++k) {
            // Tap 5 reads exactly n samples back and lower taps read newer ones. Adding the length
            // once is enough to wrap, because the delay limits keep the index above -length.
            int32_t index = c.write - k - n + 5;
            if (index < 0) index += length;
            const double weight = row0[k] + (row1[k] - row0[k]) * r;
            sum += weight * line[static_cast<std::size_t>(index)];
        }
        std::array<double, 2 * BucketChorus::kCascade>& z = c.cascadeStates[ch];
        for (int i = 0; i < BucketChorus::kCascade; ++i) {
            const BucketChorus::Section& s = c.cascade[static_cast<std::size_t>(i)];
            double& z1 = z[static_cast<std::size_t>(2 * i)];
            double& z2 = z[static_cast<std::size_t>(2 * i + 1)];
            const double out = s.b0 * sum + z1;
            storeStates(z1, z2, s.b1 * sum - s.a1 * out + z2, s.b2 * sum - s.a2 * out);
            sum = out;
        }
        const double result = sum * 1.0181318978994898;
        *io[ch] = std::isfinite(result) ? static_cast<float>(result) : 0.0f;
    }
    if (++c.write == length) c.write = 0;
    const double p = c.phase + c.rateHz / c.sampleRate;
    c.phase = p - std::floor(p);
}

void EffectSetUnit::prepare(double rate, int) {
    driveCurveTable();  // built here, off the audio thread, before the first update needs it
    sampleRate = std::isfinite(rate) && rate >= 1.0 ? rate : 48000.0;
    tank.prepare(sampleRate);
    bands.prepare(sampleRate);
    compressor.prepare(sampleRate);
    setupPeakCompressor(compressor, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, false);
    for (StereoBiquad& s : fiveBand) s = StereoBiquad{};
    chorus.prepare(sampleRate);
    for (VowelNetwork& v : vowels) {
        // A fresh network drops the cached settings; otherwise the set-up would find its four
        // values unchanged and keep coefficients made for the old rate.
        v = VowelNetwork{};
        // The formant clamp runs from 10 Hz to 0.45 x rate, and std::clamp needs its bounds in
        // that order; a rate of 20 would put the upper one at 9.
        v.sampleRate = std::max(sampleRate, 1000.0);
        setupVowelNetwork(v, kNaN, kNaN, kNaN, kNaN);
    }
    for (ButterworthPair& pair : pairs) setupButterworthPair(pair, sampleRate, 4);
    reset();
}

void EffectSetUnit::reset() noexcept {
    for (ButterworthPair& pair : pairs) clearFilterPair(pair);
    previous.fill(0.0f);
    tank.reset();
    bands.reset();
    compressor.reset();
    for (StereoBiquad& s : fiveBand) s.clear();
    for (VowelNetwork& v : vowels) v.clear();
    chorus.clear();
}

// Sections in series add their rings, while the vowel channels share their settings, so the first
// stands for both. For the chorus, a fall from 1 to 1e-28 at 45.65 nepers per second takes about
// 1.41 s of the 2 s.
double EffectSetUnit::tailSeconds() const noexcept {
    switch (mode) {
        case 0:
        case 7: return 0.05;  // the decimators' ring
        case 1: {
            double samples = 0.0;
            for (const StereoBiquad& s : fiveBand) samples += biquadRingSamples(s);
            return samples / sampleRate;
        }
        case 2: return plateTankTailSeconds(tank.parameters);
        case 3: return bands.tailSeconds();
        case 5: return vowelRingSeconds(vowels[0]) + 0.01;
        // The line, then the pre-filters' 7 Hz pole falling to their 1e-28 flush, then the cascade.
        case 8: return 2.0;
        default: return 0.0;
    }
}

float EffectSetUnit::meter() const noexcept {
    if (mode == 3) return bands.meter;
    if (mode == 4) return compressor.reductionDb;
    return 0.0f;
}

// Sets up the selected processor alone; the others keep their earlier settings. The layout of c
// depends on the mode, and mode 1 reads c[15], so it needs at least 16 values.
void updateEffectSet(EffectSetUnit& u, int32_t mode, const float* c, bool highQuality, bool bandDynamicsOption) noexcept {
    u.mode = std::clamp(mode, 0, 8);
    u.oversampling = highQuality ? 1 : 0;
    switch (u.mode) {
        case 0:
            u.circuit = std::clamp(saturatingRound(std::isfinite(c[0]) ? c[0] : 1.0f), 1, 7);
            u.drive = c[1];
            u.driveCircuit = makeDriveCircuit(u.drive, u.circuit);
            u.outputGain = static_cast<float>(circuitMakeupGain(c[1], u.circuit, c[2] >= 0.5f) *
                                              std::pow(10.0, (clampOr(c[3], -120.0, 120.0, 0.0) + 10.5) / 20.0));
            break;
        case 1: designFiveBand(u.fiveBand, u.sampleRate, c, c[15] / 100.0f); break;
        case 2: {
            PlateTankParameters p = plateTankParametersFrom(c);
            setupPlateTank(u.tank, p);
            break;
        }
        case 3: {
            ThreeBandDynamicsSettings s = threeBandDynamicsSettings(c, bandDynamicsOption);
            setupThreeBandDynamics(u.bands, s);
            break;
        }
        case 4: setupPeakCompressor(u.compressor, c[0], c[1], c[2], c[3], c[4], c[5], c[6] >= 0.5f); break;
        case 5:
            for (VowelNetwork& v : u.vowels) setupVowelNetwork(v, c[0] / 100.0f, c[1], c[2], c[3]);
            break;
        case 6: {
            // The negated test makes NaN mute as well as zero and negative levels.
            if (!(c[0] > 0.0f)) {
                u.outputGain = 0.0f;
                break;
            }
            const double r = c[0] / 100.0;
            // An exponential taper in dB: just above 0 percent it starts near -70 dB, 50 percent
            // gives about -10 dB and 100 percent gives 12 dB, a gain of about 3.98.
            const double db = 82.0 * std::expm1(-2.0 * r) / std::expm1(-2.0) - 70.0;
            u.outputGain = static_cast<float>(std::pow(10.0, db / 20.0));
            break;
        }
        case 7:
            u.drive = c[0];
            u.fold = makeSineFold(u.drive);
            u.triangle = c[1] >= 0.5f ? 1 : 0;
            u.outputGain = static_cast<float>(std::pow(10.0, clampOr(c[2], -120.0, 120.0, 0.0) / 20.0));
            break;
        default: {
            BucketChorus& ch = u.chorus;
            ch.rateHz = clampOr(c[0], 0.01, 10.0, 0.452);
            // The triangle swings both ways, so half the requested depth goes to either side:
            // 0.633 ms becomes 0.3165.
            ch.depthMs = clampOr(c[1], 0.0, 6.0, 0.633) / 2.0;
            ch.stereoOffset = clampOr(c[2], 0.0, 180.0, 23.3) / 360.0;
            ch.startPhase = clampOr(c[3], 0.0, 360.0, 0.0) / 360.0;
            break;
        }
    }
}

void effectSetProcess(EffectSetUnit& u, float& left, float& right) noexcept {
    switch (u.mode) {
        case 0:
        case 7: {
            const bool folder = u.mode == 7;
            auto curve = [&u, folder](float z) noexcept {
                return folder ? sineFoldStep(u.fold, z, u.triangle != 0) : driveCircuitStep(u.driveCircuit, z);
            };
            float* const io[2] = {&left, &right};
            const float x[2] = {left, right};
            float y[2];
            if (u.oversampling) {
                auto points = [&u, folder](const float* at, float* out) noexcept {
                    if (folder) return sineFoldPoints(u.fold, u.triangle != 0, at, out);
                    driveCircuitPoints(u.driveCircuit, at, out);
                };
                oversampledCurvePair(u.pairs[0], u.pairs[1], u.previous.data(), x, points, y);
            } else {
                for (std::size_t ch = 0; ch < 2; ++ch) y[ch] = curve(x[ch]);
            }
            for (std::size_t ch = 0; ch < 2; ++ch) {
                // Stored with oversampling off as well, so that switching it on finds the true
                // preceding sample. It must follow the curve call, which is handed the older
                // value.
                u.previous[ch] = x[ch];
                *io[ch] = y[ch] * u.outputGain;
            }
            break;
        }
        case 1: fiveBandStep(u.fiveBand, left, right); break;
        case 2: plateTankProcess(u.tank, left, right); break;
        case 3: threeBandDynamicsProcess(u.bands, left, right); break;
        case 4: peakCompressorStep(u.compressor, left, right); break;
        case 5:
            left = vowelNetworkStep(u.vowels[0], left);
            right = vowelNetworkStep(u.vowels[1], right);
            break;
        case 6:
            left *= u.outputGain;
            right *= u.outputGain;
            break;
        default: bucketChorusProcess(u.chorus, left, right); break;
    }
}

void EffectSetUnit::process(float& left, float& right) noexcept { effectSetProcess(*this, left, right); }

}  // namespace kv25
