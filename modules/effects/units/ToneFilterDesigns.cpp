// Resonance-law designs of the tone filter units, interpolated from measured breakpoint tables.
#include "effects/units/ToneFilterDesigns.h"

#include <cmath>
#include <initializer_list>

#include "dsp/Numeric.h"

namespace kv25 {

namespace {


// Turns a cutoff in Hz and a resonance of 0..1 into the coefficients of three filter units: a
// fourth-order resonator, a ladder and a state-variable band filter. Each design routine clamps
// its arguments, returns early when they equal the ones stored in the unit, and otherwise stores
// them, interpolates between the two table columns around the resonance and writes the results
// into the unit. The unit's sample rate must be set beforehand. It is not part of the comparison,
// so after a rate change a stored value has to differ before a redesign takes place.
inline double lerp(double a, double b, double t) noexcept { return a + t * (b - a); }

// Holding the cutoff to 0.44 of the rate (21120 Hz at 48000) keeps the tangents below away from
// their pole at half the rate. A NaN cutoff becomes 1 Hz, because fmax returns its other operand.
inline float clampCutoff(float cutoff, double rate) noexcept {
    const float limit = static_cast<float>(0.44 * rate);
    return std::fmin(std::fmax(cutoff, 1.0f), limit);
}

// NaN becomes 0 here, so the segment searches and the comparisons with stored values see ordinary
// numbers.
inline float clampResonance(float r) noexcept { return std::fmin(std::fmax(r, 0.0f), 1.0f); }

struct ResonatorEntry {
    double a1, a2, a3, a4, w2, w3;
};

// Single precision like the resonance itself, so a resonance of 0.95 lands on the last entry exactly.
constexpr float kResonatorBreaks[7] = {0.0f, 0.03f, 0.1f, 0.3f, 0.6f, 0.85f, 0.95f};

// Per voicing and breakpoint: analog denominator s^4 + a1 s^3 + a2 s^2 + a3 s + a4 and output weights.
constexpr ResonatorEntry kResonatorTable[3][7] = {
    {{4.60164289638, 7.77467430598, 4.30231522876, 0.380852394888, -0.0317160957912, -0.361038795807},
     {5.34831842096, 9.52275056373, 5.37511028546, 0.721524292496, -0.0264485961379, -0.682736114381},
     {6.38044471976, 11.536842799, 6.62430383969, 1.5912524161, -0.0140689076047, -1.50729562076},
     {5.33682648101, 9.33052956274, 5.32126474966, 2.84843660389, -0.118183936239, -2.69808798084},
     {5.45265166943, 9.65807892175, 5.52213761532, 5.43665580841, -0.179028130168, -5.14867032414},
     {5.60912378727, 10.0041349737, 5.70910003604, 7.7962738889, -0.209704598647, -7.38378764957},
     {5.59173742883, 9.96178342789, 5.6922842275, 8.61165375172, -0.242008839347, -8.15634034437}},
    {{6.56925123437, 12.5350792184, 6.67804593926, 0.316502144136, 0.00989426081394, 0.355003888528},
     {6.62086733075, 12.6570119963, 6.74863703034, 0.66367166033, 0.01952653803, 0.744395404932},
     {6.63327481782, 12.6829244894, 6.76335455038, 1.46745713349, 0.042606698503, 1.64591432994},
     {6.63674601637, 12.6831092159, 6.76441542612, 3.7544154225, 0.108916661055, 4.21098486829},
     {6.63368127, 12.6622371251, 6.75665313639, 7.16756365952, 0.210895614833, 8.0393955083},
     {6.59978925396, 12.5725028596, 6.71874338587, 9.93962702759, 0.306597089549, 11.1485328609},
     {6.49996061906, 12.3420720078, 6.6158429073, 10.849400773, 0.370636385302, 12.1681679897}},
    {{4.04712543695, 6.13214231647, 4.12720666198, 1.04112934565, 0.0222944082324, 0.832622951275},
     {4.048463127, 6.13262496231, 4.12706306666, 1.16503052299, 0.0249532515742, 0.931709911725},
     {4.04956362737, 6.13304750321, 4.1271808745, 1.45425708549, 0.0311665766413, 1.16301376822},
     {4.05137115649, 6.13351279149, 4.12782839485, 2.28086207173, 0.0489625988363, 1.82409062066},
     {4.05346326568, 6.13356927063, 4.12870522046, 3.52105788392, 0.0757773630115, 2.81594717332},
     {4.05378078725, 6.13146363505, 4.12817824459, 4.55303284507, 0.0984927081364, 3.64123644995},
     {4.04769444232, 6.12205715135, 4.12169298026, 4.95736474498, 0.108458122446, 3.96451182929}},
};

// The scale multiplies the cutoff before the tangent is taken; k and the gain go to the unit, the
// gain as a linear factor.
struct LadderEntry {
    double scale, k, db;
};

// Per pole count 1..4 at resonance 0, 0.3, 0.6, 0.9: frequency scale, feedback and gain in dB.
constexpr LadderEntry kLadderTable[4][4] = {
    {{0.931768048455, 0.027585205695, 0.237895462097},
     {0.973752423846, 1.249799433, -0.110694092698},
     {0.993166958046, 2.43258410983, -0.26631341959},
     {1.00119961872, 3.60056682182, -0.32972758359}},
    {{0.969764534052, 0.0249597841005, 0.209274840844},
     {0.979958170813, 1.2507241353, 0.0442360454764},
     {0.990902190662, 2.44638783255, -0.130839467388},
     {1.00016437683, 3.6077002302, -0.277369847178}},
    {{0.982560280345, 0.0221540580793, 0.181052190671},
     {0.986290902221, 1.24408751475, 0.0912227750517},
     {0.991812459382, 2.44668059421, -0.0405302331515},
     {0.999582645897, 3.61191955399, -0.224931503626}},
    {{0.989374242381, 0.0186767050084, 0.146338444606},
     {0.99070549985, 1.23697084559, 0.0983180755948},
     {0.993659197531, 2.44106317131, 0.00606026694115},
     {0.999402205016, 3.61343629251, -0.17605860684}},
};
constexpr double kLadderMaxK = 3.995;  // feedback at full resonance, just below self-oscillation (4)

struct BandEntry {
    float q, db;
};

// Rows: low-pass 12/24, high-pass 12/24, band-pass 12/24; columns: resonance 0, 0.3, 0.6, 0.9.
constexpr BandEntry kBandTable[6][4] = {
    {{0.501629f, -0.122581f}, {1.94925f, -6.99317f}, {4.2375f, -10.7804f}, {19.355f, -13.4096f}},
    {{0.500732f, -0.195993f}, {1.31012f, -7.05115f}, {1.81528f, -10.9047f}, {2.65892f, -13.7077f}},
    {{0.52106f, -0.174094f}, {2.03792f, -7.1571f}, {4.43077f, -10.9629f}, {20.2404f, -13.6046f}},
    {{0.526124f, -0.406923f}, {1.38743f, -7.43525f}, {1.92022f, -11.3006f}, {2.79686f, -14.0533f}},
    {{0.513316f, -0.131876f}, {1.99641f, -7.07565f}, {4.34095f, -10.8764f}, {19.8315f, -13.5146f}},
    {{0.512723f, -0.212321f}, {1.3535f, -7.25369f}, {1.87433f, -11.1207f}, {2.72413f, -13.8634f}},
};
// Reached by the 12 dB slopes from a resonance of about 0.96, where the Q law climbs towards 400;
// the 24 dB law ends near 3.1.
constexpr float kMaxBandQ = 50.0f;

}  // namespace

void designResonator(ToneFilterAUnit& u, int voicing, float cutoff, float resonance) noexcept {
    const int v = voicing < 0 ? 0 : (voicing > 2 ? 2 : voicing);
    const float fc = clampCutoff(cutoff, u.sampleRate);
    const float res = clampResonance(resonance);
    if (v == u.voicing && fc == u.cutoff && res == u.resonance) return;
    u.voicing = v;
    u.cutoff = fc;
    u.resonance = res;
    // Stops at 5 so that seg + 1 is still a column. A resonance of 0.2 gives seg 2 (0.1 to 0.3)
    // and t = 0.5; anything above 0.95 has t held at 1 and so gets the last entry.
    int seg = 0;
    while (seg < 5 && kResonatorBreaks[seg + 1] <= res) ++seg;
    const double lower = kResonatorBreaks[seg], upper = kResonatorBreaks[seg + 1];
    const double t = std::fmin(std::fmax((static_cast<double>(res) - lower) / (upper - lower), 0.0), 1.0);
    const ResonatorEntry& p = kResonatorTable[v][seg];
    const ResonatorEntry& q = kResonatorTable[v][seg + 1];
    const double a1 = lerp(p.a1, q.a1, t), a2 = lerp(p.a2, q.a2, t), a3 = lerp(p.a3, q.a3, t);
    double a4 = lerp(p.a4, q.a4, t), w2 = lerp(p.w2, q.w2, t), w3 = lerp(p.w3, q.w3, t);
    // Routh-Hurwitz bound of the quartic with a 0.1 % margin
    const double bound = 0.999 * (a1 * a2 * a3 - a3 * a3) / (a1 * a1);
    if (a4 > bound) {
        // The output weights shrink by the same factor as a4, which keeps their ratios to it.
        const double r = bound / a4;
        a4 *= r;
        w2 *= r;
        w3 *= r;
    }
    u.a1 = a1;
    u.a2 = a2;
    u.a3 = a3;
    u.a4 = a4;
    u.w2 = w2;
    u.w3 = w3;
    // The tangent prewarps the cutoff, so the digital filter meets the analog one at fc.
    const double g = std::tan(kPi * fc / u.sampleRate);
    u.g = g;
    // Horner steps, each using the one before, so their order matters. Written out, f1 is a2 g +
    // a3 g^2 + a4 g^3, and n is 1 / (1 + a1 g + a2 g^2 + a3 g^3 + a4 g^4).
    u.f3 = a4 * g;
    u.f2 = (u.f3 + a3) * g;
    u.f1 = (u.f2 + a2) * g;
    u.n = 1.0 / (1.0 + g * (a1 + u.f1));
}

void designLadder(ToneFilterBUnit& u, int poles, float cutoff, float resonance) noexcept {
    const int p = poles < 1 ? 1 : (poles > 4 ? 4 : poles);
    const float fc = clampCutoff(cutoff, u.sampleRate);
    const float res = clampResonance(resonance);
    if (p == u.designedPoles && fc == u.cutoff && res == u.resonance) return;
    u.designedPoles = p;
    u.poles = p;
    u.cutoff = fc;
    u.resonance = res;
    // Columns are 0.3 apart. A resonance of 0.45 gives seg 1 and t = 0.5, so four poles get k =
    // 1.839; a resonance of 1 truncates to 3 and is held to 2, the last segment.
    const int32_t truncated = saturatingTrunc(res / 0.3);
    const int seg = truncated < 2 ? truncated : 2;
    const double t = std::fmin(std::fmax((res - 0.3 * seg) / 0.3, 0.0), 1.0);
    const LadderEntry& a = kLadderTable[p - 1][seg];
    const LadderEntry& b = kLadderTable[p - 1][seg + 1];
    const double scale = lerp(a.scale, b.scale, t);
    double k = lerp(a.k, b.k, t);
    const double db = lerp(a.db, b.db, t);
    // Above 0.9 the scale and gain stay at their last column while the feedback goes on rising
    // from that column's value, so there is no jump: with four poles, 0.95 gives about 3.804.
    if (res > 0.9) k = lerp(kLadderTable[p - 1][3].k, kLadderMaxK, (res - 0.9) / 0.1);
    const double T = std::tan(kPi * scale * fc / u.sampleRate);
    // Gain of a one-pole stage with trapezoidal integration, between 0 and 1.
    const double g = T / (1.0 + T);
    u.g = g;
    u.k = k;
    // Solves the delay-free feedback around four stages; the fourth power of g is used for every
    // pole count.
    u.n = 1.0 / (1.0 + k * g * g * g * g);
    u.outputGain = std::pow(10.0, 0.05 * db);
}

void setupSvfBand(BandFilterUnit& u, int kind, uint8_t slope24, float cutoff, float resonance) noexcept {
    const int kd = kind < 0 ? 0 : (kind > 2 ? 2 : kind);
    // Reduced to 0 or 1 because it is compared with the stored slope and also added into the table
    // row: kind 1 with the steep slope reads row 3, high-pass 24.
    const uint8_t steep = slope24 ? 1 : 0;
    const float fc = clampCutoff(cutoff, u.sampleRate);
    const float res = clampResonance(resonance);
    if (kd == u.kind && steep == u.slope24 && fc == u.cutoff && res == u.resonance) return;
    u.kind = kd;
    u.slope24 = steep;
    u.cutoff = fc;
    u.resonance = res;
    const double r100 = 100.0 * static_cast<double>(res);
    const int32_t truncated = saturatingTrunc(r100 / 30.0);
    const int h = truncated < 2 ? truncated : 2;
    const double t = std::fmin(std::fmax((r100 - 30.0 * h) / 30.0, 0.0), 1.0);
    const double m = 0.3 * h, o = m + 0.3;
    const double d = steep ? 2.0 : 1.0;
    // Closed-form Q: 0.5 at resonance 0, rising with the fourth root. The cap of 0.995 keeps the
    // divisor above zero when d is 1.
    auto qLaw = [d](double r) noexcept { return 0.5 / (1.0 - std::pow(std::fmin(r, 0.995) / d, 0.25)); };
    const BandEntry* row = kBandTable[2 * kd + steep];
    // Interpolates the logarithm of table Q over law Q rather than Q itself. That ratio stays
    // close to 1 (low-pass 12: 1.013 at 0.3, 1.016 at 0.6), so the result follows the curve
    // between columns and meets the table at them. Above 0.9 the last ratio is kept and the law
    // alone raises Q.
    const double c = std::exp(lerp(std::log(row[h].q / qLaw(m)), std::log(row[h + 1].q / qLaw(o)), t));
    const float q = static_cast<float>(std::fmin(qLaw(res) * c, static_cast<double>(kMaxBandQ)));
    // The same idea for the gain: the table's offset from -20 log10(4r + 1) is interpolated and
    // the law then taken off at the actual resonance. For low-pass 12 the offset is about -0.15 dB
    // at 0.9 and is held beyond, giving about -14.13 dB at 1.
    const double db = lerp(row[h].db + 20.0 * std::log10(4.0 * m + 1.0), row[h + 1].db + 20.0 * std::log10(4.0 * o + 1.0), t) -
                      20.0 * std::log10(4.0 * res + 1.0);
    u.q = q;
    u.outputGain = static_cast<float>(std::pow(10.0, 0.05 * db));
    // Both filters get the same design for either slope, so filterB is up to date at 12 dB too.
    for (StateVariableFilter* f : {&u.filterA, &u.filterB}) {
        f->setMode(kd);
        f->setCutoffQ(fc, q);
    }
}

}  // namespace kv25
