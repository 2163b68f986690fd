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

#include "ReferenceRender.h"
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
    return kv25test::keptBlocks(h.run(in), kBlock, kKeepEvery);
}

std::string referencePath(const Case& c) { return std::string(KV25_TEST_DATA_DIR) + "/space_" + c.name + ".f32"; }

TEST(SpaceReference, StaysWithinATinyShareOfTheEarlierRender) {
    const bool write = std::getenv("KV25_WRITE_SPACE_REFERENCE") != nullptr;
    for (const Case& c : kCases) kv25test::expectNearReference(render(c), referencePath(c), write, c.name, 2 * kBlock);
}

}  // namespace
