// Pinned renders of every module through the host at fixed configurations: a guard that moving code changes no bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "ModuleFixture.h"
#include "presets/ParameterCatalogue.h"

namespace {

// One fixed way to drive a module: rate, block, where its parameters sit and what its control pins carry.
struct Configuration {
    float rate;
    int block;
    float floatValue;         // every float control input ("Enhanced" among them)
    float parameterPosition;  // normalised position in each parameter's catalogue range; < 0 keeps the defaults
    int32_t intValue;         // every int control input
};

constexpr Configuration kConfigurations[] = {
    {48000.0f, 64, 1.0f, -1.0f, 1},
    {44100.0f, 37, 0.75f, 0.3f, 2},
    {96000.0f, 128, 0.0f, 0.7f, 0},
};
constexpr int kConfigurationCount = 3;
constexpr int64_t kFrames = 6000;

struct HashCase {
    const char* module;
    uint64_t hash[kConfigurationCount];
};

void PrintTo(const HashCase& c, std::ostream* os) { *os << c.module; }

class Fnv {
public:
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            h_ ^= bytes[i];
            h_ *= 0x100000001b3ull;
        }
    }
    template <typename T>
    void add(const T& v) {
        add(&v, sizeof v);
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

// The parameter's value at a normalised position of its catalogue row (number id + 504).
float parameterValue(int parameterId, float position) {
    const int row = catalogueIndexOfNumber(504 + parameterId);
    return row < 0 ? 0.0f : denormalise(ParameterCatalogue[row], position);
}

// Every audio input a sine of its own frequency around 0.5, every control input a fixed value, MIDI notes on the
// MIDI inputs; the hash covers every audio output sample and every captured output event.
uint64_t renderHash(std::string_view id, const Configuration& c, bool* sounded) {
    auto m = createModule(id, c.rate, c.block);
    if (!m) return 0;
    m->setHostConnection("Voice/Active", 1.0f);
    m->setHostConnection("Voice/VirtualVoiceId", 3.0f);
    m->setHostConnection("Time/BPM", 120.0f);
    std::vector<int> audioIn, audioOut, midiIn;
    for (const kvhost::PinDecl& pin : m->declaration().audioPins) {
        if (pin.out) {
            if (pin.audioRate) audioOut.push_back(pin.id);
            continue;
        }
        if (pin.audioRate) {
            audioIn.push_back(pin.id);
        } else if (pin.datatype == "midi") {
            midiIn.push_back(pin.id);
        } else if (pin.parameterId >= 0 || !pin.hostConnect.empty()) {
            continue;
        } else if (pin.datatype == "float") {
            m->setFloat(0, pin.id, c.floatValue);
        } else if (pin.datatype == "int") {
            m->setInt(0, pin.id, c.intValue);
        } else if (pin.datatype == "bool") {
            m->setBool(0, pin.id, true);
        }
    }
    if (c.parameterPosition >= 0.0f)
        for (const kvhost::ParameterDecl& p : m->declaration().parameters)
            if (p.datatype == "float") m->setParameter(0, p.id, parameterValue(p.id, c.parameterPosition));

    Fnv h;
    *sounded = false;
    for (int64_t t = 0; t < kFrames;) {
        const int n = static_cast<int>(std::min<int64_t>(c.block, kFrames - t));
        for (size_t a = 0; a < audioIn.size(); ++a) {
            const double f = 97.0 + 61.0 * static_cast<double>(a);
            float* in = m->input(audioIn[a]);
            for (int i = 0; i < n; ++i)
                in[i] = static_cast<float>(0.5 + 0.4 * std::sin(2.0 * M_PI * f * static_cast<double>(t + i) / c.rate));
        }
        for (int pin : midiIn) {
            if (t == 0) m->sendMidi(5, pin, {0x90, 60, 100});
            if (t <= 2000 && 2000 < t + n) m->sendMidi(static_cast<int>(2000 - t), pin, {0xB0, 1, 64});
            if (t <= 4000 && 4000 < t + n) m->sendMidi(static_cast<int>(4000 - t), pin, {0x80, 60, 0});
        }
        m->process(n);
        for (int pin : audioOut) {
            const float* out = m->output(pin);
            h.add(out, static_cast<size_t>(n) * sizeof(float));
            for (int i = 0; i < n; ++i) *sounded = *sounded || out[i] != 0.0f;
        }
        t += n;
    }
    for (const kvhost::OutputEvent& e : m->outputEvents()) {
        h.add(e.time);
        h.add(e.pinId);
        h.add(e.data.data(), e.data.size());
        *sounded = true;
    }
    return h.value();
}

class RenderHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(RenderHash, OutputIsTheSameBitsAsPinned) {
    const HashCase c = GetParam();
    bool anySounded = false;
    for (int n = 0; n < kConfigurationCount; ++n) {
        bool sounded = false;
        const uint64_t h = renderHash(c.module, kConfigurations[n], &sounded);
        EXPECT_EQ(h, c.hash[n]) << "configuration " << n << std::hex << ": 0x" << h;
        anySounded = anySounded || sounded;
    }
    // Hashes of silence alone would guard nothing.
    EXPECT_TRUE(anySounded);
}

// Every module the library can create; the hashes were taken before the code was moved.
INSTANTIATE_TEST_SUITE_P(
    Modules, RenderHash,
    ::testing::Values(
        HashCase{"BKW Korvel2Plus Analog Bank", {0x3fa5d5db956e1c2full, 0x212e4bad449b9060ull, 0xaf488c5240998725ull}},
        HashCase{"BKW Korvel2Plus Motion", {0x479c7c0e04ec43a5ull, 0xb956bc58def59ab5ull, 0x5cbe6c63fb4643a5ull}},
        HashCase{"BKW Korvel2Plus Analog Filter", {0xe95844cb6be26fb9ull, 0x856a3dbbc6ffc16bull, 0x6ca483c1a6ddb419ull}},
        HashCase{"BKW Korvel2Plus Stereo Branch", {0xbcd4df2794fb187aull, 0xa497f8c01d757ba5ull, 0x5921d22633723d27ull}},
        HashCase{"BKW Korvel2Plus Legacy FX Gate", {0x5eac53d274f9ef25ull, 0x5eac53d274f9ef25ull, 0xbc036a6dbc8e847ull}},
        HashCase{"BKW Korvel2Plus Micro Filters", {0x7834da3399ffaa60ull, 0x4e365027ed83b516ull, 0x6ca483c1a6ddb419ull}},
        HashCase{"BKW Korvel2Plus LFO Tuning", {0xf6fb774a6cddb964ull, 0x1a954b48a4f001aaull, 0x270f1c6ef386cb8eull}},
        HashCase{"BKW Korvel2Plus Glide", {0x9121502cf2c73d64ull, 0x3a6ae64cf23006ccull, 0x883bf06dcb48498eull}},
        HashCase{"BKW Korvel2Plus Preset Transition", {0x6c876efbd69b9b1dull, 0x6c876efbd69b9b1dull, 0x6c876efbd69b9b1dull}},
        HashCase{"BKW Korvel2Plus Legacy Ladder", {0x8fed60f1e1889625ull, 0x8fed60f1e1889625ull, 0x7d31baeef4752741ull}},
        HashCase{"BKW Korvel2Plus Panel", {0xfec751159593fa61ull, 0x9321e65a3671c92eull, 0x28e02bf8f6e786b6ull}},
        HashCase{"BKW Korvel2Plus Output", {0x57f9abaec435066cull, 0xe9919b595c2b98b1ull, 0xf55c819465d07730ull}}));

}  // namespace
