// Voices side by side against voice by voice through the whole instrument: every factory preset plays a chord whose
// voices start, end and start again at frames inside blocks, with the voice batch on and off, bit for bit.
// (CTest also runs this program with KV25_SIMD=sse2 and avx2, so every vector path of the library meets the per-voice
// one.)
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "factory/FactoryPresetBank.h"
#include "kvinst/Instrument.h"

namespace {

const std::string kPatch = std::string(KV25_SOURCE_DIR) + "/platform/instrument/Korvel2Plus.patch";
constexpr int kPresetsPerShard = 10;
constexpr int kBlock = 128;
constexpr int kFrames = 94 * kBlock;  // about 0.25 s

const std::vector<FactoryPresetRecord>& bank() {
    static const std::vector<FactoryPresetRecord> b = buildFactoryPresetBank();
    return b;
}

kvinst::MidiMessage msg(int frame, uint8_t s, uint8_t d1, uint8_t d2) { return {frame, 3, {s, d1, d2}}; }

// Ten notes join one by one (more than one group of voices), two are released, all sound stops, two start again.
const std::vector<kvinst::MidiMessage>& clip() {
    static const std::vector<kvinst::MidiMessage> events = {
        msg(0, 0x90, 48, 100),    msg(37, 0x90, 55, 90),    msg(150, 0x90, 60, 110), msg(700, 0x90, 64, 70),
        msg(1501, 0x90, 67, 127), msg(2100, 0x90, 71, 60),  msg(2501, 0x90, 74, 90), msg(2950, 0x90, 43, 100),
        msg(3333, 0x90, 76, 50),  msg(3700, 0x90, 79, 120), msg(4003, 0x80, 55, 0),  msg(6000, 0x80, 48, 0),
        msg(8000, 0xB0, 120, 0),  msg(8517, 0x90, 52, 100), msg(9001, 0x90, 59, 80),
    };
    return events;
}

std::vector<float> render(kvinst::Instrument& inst, const kvinst::Sound& sound) {
    inst.applyPreset(sound);
    std::vector<float> out(2 * kFrames);
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<kvinst::MidiMessage> block;
    for (int at = 0; at < kFrames; at += kBlock) {
        block.clear();
        for (kvinst::MidiMessage m : clip())
            if (m.frame >= at && m.frame < at + kBlock) {
                m.frame -= at;
                block.push_back(m);
            }
        inst.process(l.data(), r.data(), kBlock, block.data(), static_cast<int>(block.size()));
        std::memcpy(out.data() + at, l.data(), sizeof(float) * kBlock);
        std::memcpy(out.data() + kFrames + at, r.data(), sizeof(float) * kBlock);
    }
    return out;
}

class VoiceBatchPresets : public testing::TestWithParam<int> {};

TEST_P(VoiceBatchPresets, BatchedVoicesGiveThePerVoiceBits) {
    std::string error;
    auto batched = kvinst::Instrument::create({KV25_SEM_PATH, kPatch, 48000.0f, kBlock, 24}, &error);
    auto alone = kvinst::Instrument::create({KV25_SEM_PATH, kPatch, 48000.0f, kBlock, 24}, &error);
    ASSERT_NE(batched, nullptr) << error;
    ASSERT_NE(alone, nullptr) << error;
    ASSERT_TRUE(batched->voiceBatching());
    alone->setVoiceBatching(false);
    const int first = GetParam();
    for (int p = first; p < first + kPresetsPerShard && p < static_cast<int>(bank().size()); ++p) {
        const kvinst::Sound sound = kvinst::soundOf(bank()[static_cast<size_t>(p)].preset);
        const std::vector<float> a = render(*alone, sound), b = render(*batched, sound);
        size_t differs = a.size();
        for (size_t i = 0; i < a.size() && differs == a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) differs = i;
        EXPECT_EQ(differs, a.size()) << "preset " << p << " \"" << bank()[static_cast<size_t>(p)].id << "\" first differs at "
                                     << (differs < kFrames ? "left " : "right ") << differs % kFrames;
        bool sounds = false;
        for (float v : a) sounds = sounds || v != 0.0f;
        EXPECT_TRUE(sounds) << "preset " << p << " is silent";
    }
}

INSTANTIATE_TEST_SUITE_P(Bank, VoiceBatchPresets, testing::Range(0, 160, kPresetsPerShard));

}  // namespace
