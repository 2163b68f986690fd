// The Space reverb against renders taken from an earlier form of its code, whose sums ran strictly in line and
// reflection order. Later forms may add in another order (tree sums, lanes that combine differently); this
// holds them to within a tiny share of the signal's peak over seconds of modulated, long-decaying, driven
// tails, where rounding differences recirculate. Set KV25_WRITE_SPACE_REFERENCE=1 to write the renders anew
// (only from code whose output is to become the reference).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SlotHarness.h"
#include "effects/types/SpaceType.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;
namespace space = kv25::space;

constexpr double kRate = 48000.0;
constexpr int kSeconds = 3;
constexpr int kBlock = 64;
constexpr int kKeepEvery = 12;  // blocks kept of the render: the file holds one block in 12

struct Case {
    const char* name;
    int mode;
    bool cubic;
    float decay, modDepth, drive, earlyLate;
};

// 16 cubic lines with wide modulation and an 8 s decay; 8 linear lines driven; the dual mode's two tanks (the
// second on the plate matrix) with the early reflections loud.
const Case kCases[] = {{"hall16", space::kHall, true, 8.0f, 2.0f, 0.0f, 30.0f},
                       {"distorted8", space::kDistorted, false, 6.0f, 1.0f, 9.0f, 20.0f},
                       {"dual16", space::kDual, true, 5.0f, 1.5f, 0.0f, 60.0f}};

// Kept blocks, interleaved left/right.
std::vector<float> render(const Case& c) {
    SlotHarness h(kRate);
    h.configure(14, c.mode).highQuality = c.cubic;
    h.settings().controls[space::kDecay] = c.decay;
    h.settings().details[space::kModDepth] = c.modDepth;
    h.settings().details[space::kTankDrive] = c.drive;
    h.settings().details[space::kEarlyLate] = c.earlyLate;
    h.apply();
    h.slot().reset();
    // A noise burst, then clicks into the ringing tail.
    Stereo in = kv25test::concat(kv25test::noise(h.samples(0.4), 0.7f, 41), Stereo(h.samples(kSeconds - 0.4)));
    for (std::size_t i = static_cast<std::size_t>(h.samples(0.9)); i < in.size(); i += static_cast<std::size_t>(h.samples(0.7)))
        in.left[i] = in.right[i + 97] = 0.8f;
    const Stereo out = h.run(in);
    std::vector<float> kept;
    for (std::size_t b = 0; b * kBlock < out.size(); b += kKeepEvery)
        for (std::size_t i = b * kBlock; i < (b + 1) * kBlock && i < out.size(); ++i) {
            kept.push_back(out.left[i]);
            kept.push_back(out.right[i]);
        }
    return kept;
}

std::string referencePath(const Case& c) { return std::string(KV25_TEST_DATA_DIR) + "/space_" + c.name + ".f32"; }

TEST(SpaceReference, StaysWithinATinyShareOfTheEarlierRender) {
    const bool write = std::getenv("KV25_WRITE_SPACE_REFERENCE") != nullptr;
    for (const Case& c : kCases) {
        const std::vector<float> now = render(c);
        const std::string path = referencePath(c);
        if (write) {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size() * sizeof(float)));
            continue;
        }
        std::vector<float> before(now.size());
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file.read(reinterpret_cast<char*>(before.data()), static_cast<std::streamsize>(before.size() * sizeof(float))))
            << path;
        double peak = 0.0, worst = 0.0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            ASSERT_TRUE(std::isfinite(now[i])) << c.name << " " << i;
            peak = std::max(peak, std::fabs(static_cast<double>(before[i])));
            worst = std::max(worst, std::fabs(static_cast<double>(now[i]) - before[i]));
        }
        EXPECT_GT(peak, 0.05) << c.name;  // a real signal, not silence
        EXPECT_LE(worst, 1e-6 * peak) << c.name << ": peak " << peak;
        // The tail still rings at the end: the comparison covers the decaying network, not only its attack.
        double last = 0.0;
        for (std::size_t i = now.size() - 2 * kBlock; i < now.size(); ++i) last = std::max(last, std::fabs(static_cast<double>(now[i])));
        EXPECT_GT(last, 1e-3 * peak) << c.name;
    }
}

}  // namespace
