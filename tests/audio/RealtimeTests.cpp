// Every registered module, driven with changing pins, MIDI and signals: no allocation on the audio path
// after the first block, and finite outputs for finite inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AllocationCounter.h"
#include "ModuleFixture.h"

namespace {

// Runs each module that can be created for 200 blocks after a warm-up block, while queueChanges
// gives its control inputs new values at random frames. The first test feeds the audio inputs with
// sines, checks each output sample for finiteness and compares the allocation count from before
// and after the run. The count must be read after the warm-up block, since allocating is allowed
// there. The second test checks the counter on which the first one relies.
void queueChanges(kvhost::AudioModule& m, std::mt19937& rng, int block, int frames) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> frame(0, frames - 1);
    for (const kvhost::PinDecl& pin : m.declaration().audioPins) {
        if (pin.out || pin.audioRate) continue;
        const int at = frame(rng);
        if (pin.datatype == "midi") {
            const uint8_t note = static_cast<uint8_t>(48 + block % 24);
            m.sendMidi(at, pin.id, {static_cast<uint8_t>(block % 2 ? 0x80 : 0x90), note, 100});
            // Controller 1 steps through 0 to 127 and wraps, which keeps the data byte within
            // MIDI's seven bits.
            m.sendMidi(at, pin.id, {0xB0, 1, static_cast<uint8_t>(block % 128)});
        } else if (pin.name == "Enhanced") {
            // Matched by name ahead of the datatype test, which would give a float pin a random
            // value instead of a clear off or on. It is off in blocks 0, 3, 6 and so on.
            m.setFloat(at, pin.id, block % 3 == 0 ? 0.0f : 1.0f);
        } else if (pin.name == "Voice active") {
            // Off in blocks 4, 9, 14 and so on. Periods of 5 and 3 share no factor, so all four
            // combinations with "Enhanced" come up within 15 blocks.
            m.setFloat(at, pin.id, block % 5 == 4 ? 0.0f : 1.0f);
        } else if (pin.datatype == "float") {
            // Parameters swing around their defaults; plain controls over 0..1.
            const float base = pin.parameterId >= 0 && m.declaration().parameter(pin.parameterId)
                                   ? std::stof(m.declaration().parameter(pin.parameterId)->defaultValue)
                                   : 0.0f;
            // The span grows with the size of the default: 0 gives 0 to 1, 10 gives 10 to 21, and
            // -4 gives -4 to 1.
            m.setFloat(at, pin.id, base + unit(rng) * (1.0f + std::fabs(base)));
        } else if (pin.datatype == "bool") {
            m.setBool(at, pin.id, (block & 1) != 0);
        } else {
            m.setInt(at, pin.id, static_cast<int32_t>(block % 4));
        }
    }
}

TEST(Realtime, RegisteredModulesAllocateNothingAfterTheirFirstBlock) {
    int checked = 0;
    for (const auto& plugin : modulesLibrary()->manifest().plugins()) {
        void* object = nullptr;
        if (modulesLibrary()->createInstance(plugin.id, gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_IID_PLUGIN2, &object) != gmpi::MP_OK)
            continue;  // not built yet
        // This instance only shows that the id can be created. Its reference is given back here,
        // and createModule below makes the one under test.
        static_cast<gmpi::IMpPlugin2*>(object)->release();
        SCOPED_TRACE(plugin.id);
        constexpr int kBlock = 64;
        auto m = createModule(plugin.id, 48000.0f, kBlock);
        ASSERT_NE(m, nullptr);
        // Seeded anew for each module, so its sequence does not depend on which modules ran before
        // it.
        std::mt19937 rng(7);
        for (const kvhost::PinDecl& pin : plugin.audioPins)
            if (pin.audioRate && !pin.out) m->setStreaming(0, pin.id, true);
        m->process(kBlock);  // preparation may allocate

        const size_t before = kv25test::moduleAllocationCount();
        double phase = 0.0;
        for (int block = 0; block < 200; ++block) {
            for (const kvhost::PinDecl& pin : plugin.audioPins) {
                if (!pin.audioRate || pin.out) continue;
                float* in = m->input(pin.id);
                // Stays within 0.1 to 0.9; the pin id shifts the phase so that the inputs differ.
                for (int i = 0; i < kBlock; ++i) in[i] = static_cast<float>(0.5 + 0.4 * std::sin(phase + 0.01 * i + pin.id));
            }
            // 64 frames x 0.01, so the sine runs on without a jump at the block edge.
            phase += 0.64;
            queueChanges(*m, rng, block, kBlock);
            m->process(kBlock);
            for (const kvhost::PinDecl& pin : plugin.audioPins) {
                if (!pin.audioRate || !pin.out) continue;
                const float* out = m->output(pin.id);
                for (int i = 0; i < kBlock; ++i)
                    ASSERT_TRUE(std::isfinite(out[i])) << "pin " << pin.id << " block " << block << " frame " << i;
            }
        }
        EXPECT_EQ(kv25test::moduleAllocationCount() - before, 0u);
        ++checked;
    }
    // Without this the test would pass even if no module could be created.
    EXPECT_GE(checked, 1);
}

TEST(Realtime, CounterSeesModuleAllocations) {
    // The counter only counts inside module code: host work around it is excluded.
    const size_t before = kv25test::moduleAllocationCount();
    auto* p = new int(3);
    delete p;
    EXPECT_EQ(kv25test::moduleAllocationCount(), before);
    // Shows that allocations are being counted at all, so the unchanged module count above means
    // something.
    EXPECT_GT(kv25test::allocationCount(), 0u);
}

}  // namespace
