// Voices side by side against voice by voice through the whole instrument: every factory preset plays a chord whose
// voices start, end and start again at frames inside blocks, with the voice batch on and off, bit for bit, and the
// per-voice render against its pinned hash.
// (CTest also runs this program with KV25_SIMD=sse2 and avx2, so every vector path of the library meets the per-voice
// one.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "factory/FactoryPresetBank.h"
#include "kvinst/Instrument.h"

namespace {

// Both instruments of a comparison are built from this one patch.
const std::string kPatch = std::string(KV25_SOURCE_DIR) + "/platform/instrument/Korvel2Plus.patch";
// Both the number of presets one test instance renders and the step between the instances' first
// presets. The two uses must agree, or presets would be skipped or rendered twice.
constexpr int kPresetsPerShard = 10;
constexpr int kBlock = 128;
// A whole number of blocks, 12032 frames, so render can always process and copy full blocks
// without running past its buffer.
constexpr int kFrames = 94 * kBlock;  // about 0.25 s

// Built on the first call and kept for the rest of the program, so references into it stay valid.
const std::vector<FactoryPresetRecord>& bank() {
    static const std::vector<FactoryPresetRecord> b = buildFactoryPresetBank();
    return b;
}

// A three-byte message. In the clip its frame counts from the start of the render; render turns it
// into a frame within the block.
kvinst::MidiMessage msg(int frame, uint8_t s, uint8_t d1, uint8_t d2) { return {frame, 3, {s, d1, d2}}; }

// Ten notes join one by one (more than one group of voices), two are released, all sound stops, two start again.
const std::vector<kvinst::MidiMessage>& clip() {
    // Kept in rising order of frames, because render passes a block's messages on in the order
    // they stand here. 0x90 is a note on, 0x80 a note off, and controller 120 (0xB0) is All Sound
    // Off. That one, at frame 8000, falls on frame 64 of block 62, so the voices are cut in the
    // middle of a block.
    static const std::vector<kvinst::MidiMessage> events = {
        msg(0, 0x90, 48, 100),    msg(37, 0x90, 55, 90),    msg(150, 0x90, 60, 110), msg(700, 0x90, 64, 70),
        msg(1501, 0x90, 67, 127), msg(2100, 0x90, 71, 60),  msg(2501, 0x90, 74, 90), msg(2950, 0x90, 43, 100),
        msg(3333, 0x90, 76, 50),  msg(3700, 0x90, 79, 120), msg(4003, 0x80, 55, 0),  msg(6000, 0x80, 48, 0),
        msg(8000, 0xB0, 120, 0),  msg(8517, 0x90, 52, 100), msg(9001, 0x90, 59, 80),
    };
    return events;
}

// Applies the sound and plays the clip block by block. The result holds the whole left channel
// first and the whole right channel after it, from index kFrames on; the hash and the report of a
// difference both rely on this layout.
std::vector<float> render(kvinst::Instrument& inst, const kvinst::Sound& sound) {
    inst.applyPreset(sound);
    std::vector<float> out(2 * kFrames);
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<kvinst::MidiMessage> block;
    for (int at = 0; at < kFrames; at += kBlock) {
        block.clear();
        // Takes each message by value, since its frame is changed below and the clip is shared by
        // every render.
        for (kvinst::MidiMessage m : clip())
            if (m.frame >= at && m.frame < at + kBlock) {
                // From clip time to block time: the note at frame 150 belongs to the block
                // starting at 128 and becomes frame 22.
                m.frame -= at;
                block.push_back(m);
            }
        inst.process(l.data(), r.data(), kBlock, block.data(), static_cast<int>(block.size()));
        std::memcpy(out.data() + at, l.data(), sizeof(float) * kBlock);
        std::memcpy(out.data() + kFrames + at, r.data(), sizeof(float) * kBlock);
    }
    return out;
}

// FNV-1a over the render's bytes (left, then right).
uint64_t renderHash(const std::vector<float>& v) {
    // The multiplication is meant to wrap at 64 bits. Hashing bytes instead of values makes a
    // change in the last bit of a single sample, or in the sign of a zero, change the result.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
    for (size_t i = 0; i < v.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

// The per-voice render of each preset, pinned: a change of sound anywhere in the voice or the chain shows here.
constexpr uint64_t kPinned[kFactoryPresetCount] = {
    0x36c819ae148bc97dull, 0xe21843957ddc0d8dull, 0x58d82fcb031ca725ull, 0x95451668826ae7edull,
    0x183512c3a21828ddull, 0xdd62486f3b503745ull, 0x03a26c3e83bd5b85ull, 0x2b2179dda0816129ull,
    0xba92421c77ecd319ull, 0x16a47cc603e94dbaull, 0x23ebd0e7ffafd901ull, 0x5c68730b139384b8ull,
    0x1f05c4b28c0fb309ull, 0x6b722adf75353f08ull, 0xd216efa9b3ad151aull, 0xb9e71d3e47ede592ull,
    0x95eeeffcc9c602edull, 0x4702c10a69c50cc1ull, 0xdb948a403ed17b02ull, 0x458f3b17218adab4ull,
    0x86e4aff38385f958ull, 0x3182ab8e19a60006ull, 0x2b59932052df376cull, 0xce86e6177e1a12f2ull,
    0xb566b5843e6781b0ull, 0x9e1d3626c48a9cbdull, 0xf287d481f6941b4cull, 0xdd1098e249c8c7c6ull,
    0xa583f799f6d08027ull, 0xf5239761dddcc6a8ull, 0x91152fef89e2e7b5ull, 0x766cd49e3fa300c4ull,
    0xffba8074ae828f2bull, 0x975f669fe7633e28ull, 0xdef6089d93009856ull, 0x5297670fa9c276e9ull,
    0x5bd7ef61225b6f1aull, 0x61ab944a75ce946full, 0x7db7b1a265a949baull, 0x9a3b5c362545d111ull,
    0xfad056f8dbb3eb73ull, 0xe918ee4d7ed5c7d9ull, 0xca29aa8024ed608aull, 0xa164f159099c018full,
    0x0ab86991535472e2ull, 0x001946b758245a38ull, 0xd9339929af6a1531ull, 0x43552cf418657cdfull,
    0x5476d86266fca940ull, 0xd5bfb43d8de1c00dull, 0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull,
    0xe182db83d56d20faull, 0xab2afa42f0083ce2ull, 0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull,
    0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull, 0xfd3536be1724f814ull, 0x723af60064ccb320ull,
    0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull, 0xe182db83d56d20faull, 0xab2afa42f0083ce2ull,
    0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull, 0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull,
    0xfd3536be1724f814ull, 0x723af60064ccb320ull, 0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull,
    0xe182db83d56d20faull, 0xab2afa42f0083ce2ull, 0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull,
    0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull, 0xfd3536be1724f814ull, 0x723af60064ccb320ull,
    0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull, 0xe182db83d56d20faull, 0xab2afa42f0083ce2ull,
    0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull, 0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull,
    0xfd3536be1724f814ull, 0x723af60064ccb320ull, 0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull,
    0xe182db83d56d20faull, 0xab2afa42f0083ce2ull, 0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull,
    0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull, 0xfd3536be1724f814ull, 0x723af60064ccb320ull,
    0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull, 0xe182db83d56d20faull, 0xab2afa42f0083ce2ull,
    0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull, 0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull,
    0xfd3536be1724f814ull, 0x723af60064ccb320ull, 0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull,
    0xe182db83d56d20faull, 0xab2afa42f0083ce2ull, 0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull,
    0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull, 0xfd3536be1724f814ull, 0x723af60064ccb320ull,
    0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull, 0xe182db83d56d20faull, 0xab2afa42f0083ce2ull,
    0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull, 0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull,
    0xfd3536be1724f814ull, 0x723af60064ccb320ull, 0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull,
    0xe182db83d56d20faull, 0xab2afa42f0083ce2ull, 0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull,
    0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull, 0xfd3536be1724f814ull, 0x723af60064ccb320ull,
    0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull, 0xe182db83d56d20faull, 0xab2afa42f0083ce2ull,
    0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull, 0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull,
    0xfd3536be1724f814ull, 0x723af60064ccb320ull, 0x8294651029485db3ull, 0xa27e8ab2d9a2dd36ull,
    0xe182db83d56d20faull, 0xab2afa42f0083ce2ull, 0x8f0863f5731711f8ull, 0x44ecd9c9a9df3eb7ull,
    0xf9ebe9cba23ec56full, 0xf383b184c2d5e486ull, 0xfd3536be1724f814ull, 0x723af60064ccb320ull,
};

// The parameter is the index of the first preset an instance renders.
class VoiceBatchPresets : public testing::TestWithParam<int> {};

// Two instruments alike in everything but voice batching play the same presets in the same order.
// The per-voice one is the reference: the batched render is compared with it sample by sample, and
// its own hash with the pinned one. A failure of the first check alone points to the batch, a
// failure of the second to a change in the per-voice sound.
TEST_P(VoiceBatchPresets, BatchedVoicesGiveThePerVoiceBits) {
    std::string error;
    auto batched = kvinst::Instrument::create({KV25_SEM_PATH, kPatch, 48000.0f, kBlock, 24}, &error);
    auto alone = kvinst::Instrument::create({KV25_SEM_PATH, kPatch, 48000.0f, kBlock, 24}, &error);
    ASSERT_NE(batched, nullptr) << error;
    ASSERT_NE(alone, nullptr) << error;
    // Batching has to be on without being asked for; otherwise both sides would render voice by
    // voice and the comparison would prove nothing.
    ASSERT_TRUE(batched->voiceBatching());
    alone->setVoiceBatching(false);
    const int first = GetParam();
    // The second bound ends the last instance early if the bank is shorter than the range of
    // instances.
    for (int p = first; p < first + kPresetsPerShard && p < static_cast<int>(bank().size()); ++p) {
        const kvinst::Sound sound = kvinst::soundOf(bank()[static_cast<size_t>(p)].preset);
        const std::vector<float> a = render(*alone, sound), b = render(*batched, sound);
        // The size stands for no difference. The loop below stops at the first sample that
        // differs, so the message names the earliest one in the left channel, or in the right if
        // the left agrees.
        size_t differs = a.size();
        // Compares bits, not values: 0.0 and -0.0 count as different, while a NaN equals another
        // with the same bits.
        for (size_t i = 0; i < a.size() && differs == a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) differs = i;
        // Turns the index back into channel and frame: 12042 is past the 12032 left samples and
        // reads as right 10.
        EXPECT_EQ(differs, a.size()) << "preset " << p << " \"" << bank()[static_cast<size_t>(p)].id << "\" first differs at "
                                     << (differs < kFrames ? "left " : "right ") << differs % kFrames;
        // The message prints the new hash in hexadecimal, in the form the table uses.
        EXPECT_EQ(renderHash(a), kPinned[p]) << "preset " << p << " \"" << bank()[static_cast<size_t>(p)].id << "\" sounds different"
                                              << std::hex << ": 0x" << renderHash(a);
        // Silence would pass the bit comparison, so each preset must give at least one sample that
        // is not zero.
        bool sounds = false;
        for (float v : a) sounds = sounds || v != 0.0f;
        EXPECT_TRUE(sounds) << "preset " << p << " is silent";
    }
}

// The end of the range is exclusive: the instances start at 0, 10 and so on up to 150, sixteen in
// all, and cover presets 0 to 159.
INSTANTIATE_TEST_SUITE_P(Bank, VoiceBatchPresets, testing::Range(0, 160, kPresetsPerShard));

}  // namespace
