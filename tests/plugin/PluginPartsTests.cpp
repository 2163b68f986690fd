// The plug-in's parts driven directly: the block's event schedule and the audio part's set-up, state and
// commit echo, without a JUCE host in between.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "AllocationCounter.h"
#include "ScratchFolder.h"
#include "Controller.h"
#include "PanelSlot.h"
#include "XvfbServer.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"

#include <X11/Xlib.h>
#include "EventSchedule.h"
#include "ParameterLayout.h"
#include "Processor.h"
#include "SdkFakes.h"
#include "StateChunk.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "factory/FactoryPresetBank.h"
#include "parameters/PanelPins.h"
#include "presets/ParameterCatalogue.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using kv25plugin::TimedEvent;

class Schedule : public ::testing::Test {
protected:
    void SetUp() override { schedule.reserve(64); }
    std::vector<TimedEvent> collect(int frames = 256) {
        schedule.collect(&events, &changes, frames);
        return {schedule.begin(), schedule.end()};
    }
    kv25plugin::EventSchedule schedule;
    kv25test::FakeEvents events;
    kv25test::FakeChanges changes;
};

// Notes, mapped controllers and values come out in sample order; at one offset, in arrival order.
TEST_F(Schedule, EventsFromEveryRouteAreOrderedBySampleOffset) {
    events.noteOn(100, 0, 60, 0.8f);
    events.noteOff(200, 0, 60);
    changes.add(kv25plugin::midiParamId(0, 123), 150, 0.0);  // all notes off on channel 1
    changes.add(kv25plugin::midiParamId(2, 1), 100, 1.0);    // mod wheel on channel 3, same sample as the note
    changes.add(503, 10, 0.5);                                // OUTPUT TRIM
    const auto out = collect();
    ASSERT_EQ(out.size(), 5u);
    const int offsets[] = {10, 100, 100, 150, 200};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].offset, offsets[i]) << i;
    EXPECT_EQ(out[0].kind, TimedEvent::Kind::Value);
    EXPECT_EQ(out[0].row, catalogueIndexOfNumber(503));
    EXPECT_FLOAT_EQ(out[0].value, -6.0f);
    EXPECT_EQ(out[1].bytes[0], 0x90);  // the note arrived first
    EXPECT_EQ(out[1].bytes[2], 102);   // 0.8 x 127
    EXPECT_EQ(out[2].bytes[0], 0xB2);
    EXPECT_EQ(out[2].bytes[1], 1);
    EXPECT_EQ(out[2].bytes[2], 127);
    EXPECT_EQ(out[3].bytes[0], 0xB0);
    EXPECT_EQ(out[3].bytes[1], 123);
    EXPECT_EQ(out[4].bytes[0], 0x80);
}

// The hidden parameters of IMidiMapping turn back into the MIDI messages they stand for.
TEST_F(Schedule, MidiParametersBecomeTheirMessages) {
    struct Case {
        int channel, slot;
        double value;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0, 7, 0.0, {0xB0, 7, 0}},          {15, 7, 1.0, {0xBF, 7, 127}},
        {4, 64, 0.5, {0xB4, 64, 64}},       {0, 129, 0.5, {0xE0, 0x00, 0x40}},  // pitch bend centre 8192
        {1, 129, 1.0, {0xE1, 0x7F, 0x7F}},  {1, 129, 0.0, {0xE1, 0, 0}},
        {9, 128, 1.0, {0xD9, 127}},         {0, 120, std::nan(""), {0xB0, 120, 0}},
    };
    for (const Case& c : cases) {
        kv25plugin::MidiBytes m;
        ASSERT_TRUE(kv25plugin::midiFromParam(kv25plugin::midiParamId(c.channel, c.slot), c.value, m));
        EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.size), c.bytes) << c.channel << "/" << c.slot;
    }
    kv25plugin::MidiBytes m;
    EXPECT_FALSE(kv25plugin::midiFromParam(503, 0.5, m));
    EXPECT_FALSE(kv25plugin::midiFromParam(kv25plugin::midiParamId(16, 0), 0.5, m));
    EXPECT_FALSE(kv25plugin::midiFromParam(kv25plugin::kProgramParamId, 0.5, m));
}

// Event-bus events become channel messages with their values held in the MIDI ranges; others are ignored.
TEST_F(Schedule, BusEventsBecomeChannelMessages) {
    struct Case {
        const char* what;
        Event event;
        std::vector<uint8_t> bytes;  // empty: ignored
    };
    auto event = [](Event::EventTypes type) {
        Event e{};
        e.type = static_cast<uint16>(type);
        return e;
    };
    std::vector<Case> cases;
    auto on = [&](const char* what, int16 channel, int16 pitch, float velocity, std::vector<uint8_t> bytes) {
        Event e = event(Event::kNoteOnEvent);
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        cases.push_back({what, e, std::move(bytes)});
    };
    on("plain", 2, 60, 0.5f, {0x92, 60, 64});
    on("velocity 0 is a release", 0, 60, 0.0f, {0x80, 60, 0});
    on("a tiny velocity still sounds", 0, 60, 0.001f, {0x90, 60, 1});
    on("velocity above 1", 0, 60, 1.005f, {0x90, 60, 127});
    on("pitch and channel held in range", 17, 200, 1.0f, {0x9F, 127, 127});
    Event off = event(Event::kNoteOffEvent);
    off.noteOff.pitch = 61;
    off.noteOff.velocity = 0.0f;
    cases.push_back({"release", off, {0x80, 61, 0}});
    Event pressure = event(Event::kPolyPressureEvent);
    pressure.polyPressure.channel = 1;
    pressure.polyPressure.pitch = 62;
    pressure.polyPressure.pressure = 1.0f;
    cases.push_back({"poly pressure", pressure, {0xA1, 62, 127}});
    Event cc = event(Event::kLegacyMIDICCOutEvent);
    cc.midiCCOut.channel = 3;
    cc.midiCCOut.controlNumber = 7;
    cc.midiCCOut.value = 100;
    cases.push_back({"controller event", cc, {0xB3, 7, 100}});
    cc.midiCCOut.controlNumber = kAfterTouch;
    cases.push_back({"pseudo controller", cc, {}});
    cases.push_back({"data event", event(Event::kDataEvent), {}});
    cases.push_back({"note expression", event(Event::kNoteExpressionValueEvent), {}});
    for (const Case& c : cases) {
        events.events = {c.event};
        const auto out = collect();
        if (c.bytes.empty()) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out[0].bytes, out[0].bytes + out[0].size), c.bytes) << c.what;
    }
}

TEST_F(Schedule, OffsetsOutsideTheBlockAreHeldInsideAndOverflowIsCounted) {
    events.noteOn(-5, 0, 60, 1.0f);
    events.noteOn(300, 0, 62, 1.0f);
    const auto out = collect(256);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].offset, 0);
    EXPECT_EQ(out[1].offset, 255);

    events.events.clear();
    for (int i = 0; i < 70; ++i) events.noteOn(i, 0, 60, 1.0f);
    EXPECT_EQ(collect().size(), 64u);
    EXPECT_EQ(schedule.dropped(), 6u);
}

TEST_F(Schedule, CollectingAllocatesNothing) {
    for (int i = 0; i < 20; ++i) {
        events.noteOn(i * 10, 0, 60 + i, 0.5f);
        changes.add(kv25plugin::midiParamId(0, i), 255 - i, 0.25);
    }
    const std::size_t before = kv25test::allocationCount();
    schedule.collect(&events, &changes, 256);
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_EQ(schedule.size(), 40u);
}

TEST(ParameterIds, CatalogueNumbersFindTheirRowsAndNothingElseDoes) {
    for (int i = 0; i < kParameterCount; ++i)
        EXPECT_EQ(kv25plugin::rowOfParamId(static_cast<ParamID>(ParameterCatalogue[i].number)), i);
    for (ParamID id : {0u, 2u, 426u, 499u, 627u, 99000u, 100000u, 0xFFFFFFFFu})
        EXPECT_EQ(kv25plugin::rowOfParamId(id), -1) << id;
}

// Values a host sends as value / 127 come back as the same controller value; out-of-range ones are held.
TEST(ParameterIds, ControllerValuesRoundTripAndOutOfRangeIsHeld) {
    kv25plugin::MidiBytes m;
    for (int v = 0; v < 128; ++v) {
        ASSERT_TRUE(kv25plugin::midiFromParam(kv25plugin::midiParamId(0, 74), static_cast<float>(v) / 127.0f, m));
        EXPECT_EQ(m.data[2], v);
    }
    ASSERT_TRUE(kv25plugin::midiFromParam(kv25plugin::midiParamId(0, 74), 1.005, m));
    EXPECT_EQ(m.data[2], 127);
    ASSERT_TRUE(kv25plugin::midiFromParam(kv25plugin::midiParamId(0, kv25plugin::kPitchBendSlot), 1.005, m));
    EXPECT_EQ(m.data[1] | (m.data[2] << 7), 16383);
    ASSERT_TRUE(kv25plugin::midiFromParam(kv25plugin::midiParamId(0, 74), -0.2, m));
    EXPECT_EQ(m.data[2], 0);
}

// A sound's value goes to the audio part as its normalised value and must arrive as the sound holds it: every
// value of every factory sound, the legacy sounds' values between a stepped row's positions too.
TEST(ParameterIds, EveryFactoryValueComesBackFromItsNormalisedValue) {
    int changed = 0, offStep = 0;
    for (const FactoryPresetRecord& record : buildFactoryPresetBank()) {
        for (const CatalogueRow& row : ParameterCatalogue) {
            const float v = record.preset.values.at(static_cast<int32_t>(row.key));
            const float back = kv25plugin::plainValue(row, kv25plugin::normalisedValue(row, v));
            if (back != v && ++changed <= 8) ADD_FAILURE() << record.preset.name << " row " << row.number << ": " << v << " came back as " << back;
            // JUCE's host carries a normalised value in single precision: that costs at most a rounding step.
            const float viaFloat = kv25plugin::plainValue(row, static_cast<float>(kv25plugin::normalisedValue(row, v)));
            EXPECT_NEAR(viaFloat, v, 2e-6 * std::max(1.0f, std::fabs(v))) << row.number;
            if (row.steps >= 2 && denormalise(row, normalise(row, v)) != v) ++offStep;
        }
    }
    EXPECT_EQ(changed, 0);
    EXPECT_GT(offStep, 100);  // the bank does hold values between positions
}

// The mapping is linear over the whole range on stepped rows as on continuous ones, downward rows included, and
// holds its ends.
TEST(ParameterIds, NormalisedValuesMapLinearlyAndHoldTheirEnds) {
    struct Case {
        int number;
        double normalised;
        float plain;
    };
    const Case cases[] = {
        {239, 0.522825, 5.22825f},  // LFO 1 SHAPE, 7 positions over 0..10: between positions 3 and 4
        {239, 0.5, 5.0f},           {239, 1.0, 10.0f},    {239, 1.5, 10.0f},  {239, -0.5, 0.0f},
        {239, std::nan(""), 0.0f},  {256, 0.173834, 1.73834f},  // OCT OSC 1, 11 positions
        {268, 0.25, 5.0f},          {268, 0.0, 10.0f},    {268, 1.0, -10.0f},  // LFO 1 PAN DEPTH, 10..-10
        {503, 0.5, -6.0f},  // OUTPUT TRIM, -18..6
    };
    for (const Case& c : cases) {
        const CatalogueRow& row = ParameterCatalogue[catalogueIndexOfNumber(c.number)];
        EXPECT_FLOAT_EQ(kv25plugin::plainValue(row, c.normalised), c.plain) << c.number << " at " << c.normalised;
        if (c.normalised >= 0.0 && c.normalised <= 1.0) {
            EXPECT_NEAR(kv25plugin::normalisedValue(row, c.plain), c.normalised, 1e-7) << c.number;
        }
    }
    const CatalogueRow& shape = ParameterCatalogue[catalogueIndexOfNumber(239)];
    EXPECT_EQ(kv25plugin::normalisedValue(shape, 12.0f), 1.0);
    EXPECT_EQ(kv25plugin::normalisedValue(shape, -3.0f), 0.0);
    EXPECT_EQ(kv25plugin::normalisedValue(shape, std::nanf("")), 0.0);
}

TEST(CommitToken, TravelsAsItsNormalisedValue) {
    for (int32_t token : {1, 2, 4711, 999998, 999999})
        EXPECT_EQ(kv25plugin::commitTokenOf(kv25plugin::normalisedCommitToken(token)), token);
    EXPECT_EQ(kv25plugin::commitTokenOf(static_cast<float>(kv25plugin::normalisedCommitToken(777777))), 777777);
    for (double v : {0.0, 1e-9, -0.5, 1.5, std::nan("")}) EXPECT_EQ(kv25plugin::commitTokenOf(v), 0) << v;
    EXPECT_EQ(kv25plugin::normalisedCommitToken(0), 0.0);
    EXPECT_EQ(kv25plugin::normalisedCommitToken(1000000), 0.0);
}

class AudioPart : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(processor->initialize(nullptr), kResultOk); }
    void TearDown() override {
        processor->terminate();
        processor->release();
    }
    ProcessSetup setup(double rate, int32 block, int32 size = kSample32) {
        return ProcessSetup{kRealtime, size, block, rate};
    }
    // A stereo block of up to 256 frames for an active processor.
    struct Block {
        float left[256], right[256];
        float* channels[2] = {left, right};
        AudioBusBuffers bus{};
        ProcessData data{};
    };
    void activate(int32 frames, Block& b) {
        ProcessSetup s = setup(48000.0, frames);
        ASSERT_EQ(processor->setupProcessing(s), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
        b.bus.numChannels = 2;
        b.bus.channelBuffers32 = b.channels;
        b.data.numSamples = frames;
        b.data.numOutputs = 1;
        b.data.outputs = &b.bus;
    }
    kv25plugin::Processor* processor = new kv25plugin::Processor;
};

// Set-ups the instrument cannot run are refused with kInvalidArgument and leave it unable to activate.
TEST_F(AudioPart, SetUpOutsideTheLimitsIsRefused) {
    struct Case {
        double rate;
        int32 block, size;
        tresult expected;
    };
    const Case cases[] = {
        {48000.0, 256, kSample32, kResultOk},    {32000.0, 1, kSample32, kResultOk},
        {192000.0, 4096, kSample32, kResultOk},  {0.0, 256, kSample32, kInvalidArgument},
        {31999.0, 256, kSample32, kInvalidArgument}, {192001.0, 256, kSample32, kInvalidArgument},
        {std::nan(""), 256, kSample32, kInvalidArgument}, {48000.0, 0, kSample32, kInvalidArgument},
        {48000.0, 4097, kSample32, kInvalidArgument}, {48000.0, 256, kSample64, kInvalidArgument},
    };
    for (const Case& c : cases) {
        ProcessSetup s = setup(c.rate, c.block, c.size);
        EXPECT_EQ(processor->setupProcessing(s), c.expected) << c.rate << " Hz, " << c.block;
        EXPECT_EQ(processor->setActive(true), c.expected == kResultOk ? kResultOk : kResultFalse) << c.rate;
        processor->setActive(false);
    }
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
}

// Only the one layout it has: no input, one stereo output.
TEST_F(AudioPart, OnlyItsOwnBusLayoutIsAccepted) {
    SpeakerArrangement stereo = SpeakerArr::kStereo, mono = SpeakerArr::kMono;
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, two, 2), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 1), kResultFalse);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(processor->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
    EXPECT_EQ(processor->getBusArrangement(kInput, 0, arr), kInvalidArgument);
}

// Blocks without buffers, without samples or before activation neither crash nor leave garbage.
TEST_F(AudioPart, OddBlocksAreHandled) {
    float left[64], right[64];
    std::fill_n(left, 64, 1.0f);
    std::fill_n(right, 64, 1.0f);
    float* channels[2] = {left, right};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    ProcessData data{};
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &bus;
    EXPECT_EQ(processor->process(data), kResultOk);  // not active: silence
    for (float x : left) EXPECT_EQ(x, 0.0f);

    ProcessSetup s = setup(48000.0, 32);
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    data.numSamples = 64;  // twice the announced largest block
    EXPECT_EQ(processor->process(data), kResultOk);
    data.numSamples = 0;
    EXPECT_EQ(processor->process(data), kResultOk);
    data.outputs = nullptr;
    data.numOutputs = 0;
    data.numSamples = 64;
    EXPECT_EQ(processor->process(data), kResultOk);
    processor->setActive(false);
}

TEST_F(AudioPart, DamagedStateIsRefusedAndTheSoundKept) {
    kv25test::FakeStream good;
    ASSERT_EQ(processor->getState(&good), kResultOk);
    ASSERT_GT(good.bytes.size(), 4u);
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, good.bytes.size() / 2, good.bytes.size() - 1}) {
        kv25test::FakeStream damaged;
        damaged.bytes.assign(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(processor->setState(&damaged), kResultFalse) << cut;
        kv25test::FakeStream after;
        processor->getState(&after);
        EXPECT_EQ(after.bytes, good.bytes) << cut;
    }
    EXPECT_EQ(processor->setState(nullptr), kResultFalse);
    good.position = 0;
    EXPECT_EQ(processor->setState(&good), kResultOk);
}

// A commit token reaching the audio part comes back as its acknowledgement after the block.
TEST_F(AudioPart, CommitTokenIsEchoedAfterTheBlock) {
    Block block;
    activate(128, block);
    ProcessData& data = block.data;
    kv25test::FakeChanges in, out;
    in.add(kv25plugin::kCommitTokenParamId, 17, kv25plugin::normalisedCommitToken(4242));
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;
    ASSERT_EQ(processor->process(data), kResultOk);
    ASSERT_EQ(out.queues.size(), 1u);
    EXPECT_EQ(out.queues[0].getParameterId(), kv25plugin::kCommitAckParamId);
    ASSERT_EQ(out.queues[0].points.size(), 1u);
    EXPECT_EQ(kv25plugin::commitTokenOf(out.queues[0].points[0].second), 4242);

    kv25test::FakeChanges none, quiet;
    data.inputParameterChanges = &none;
    data.outputParameterChanges = &quiet;
    ASSERT_EQ(processor->process(data), kResultOk);
    EXPECT_TRUE(quiet.queues.empty());  // echoed once
    processor->setActive(false);
}

// A value between a stepped row's positions, sent as a host edit, is the value the state holds afterwards.
TEST_F(AudioPart, ValueBetweenStepsReachesTheStateUnchanged) {
    Block block;
    activate(64, block);
    const int rows[] = {catalogueIndexOfNumber(239), catalogueIndexOfNumber(256)};  // 7 and 11 positions
    const float values[] = {5.22825f, 1.73834f};
    kv25test::FakeChanges in;
    for (int i = 0; i < 2; ++i)
        in.add(static_cast<ParamID>(ParameterCatalogue[rows[i]].number), 10,
               kv25plugin::normalisedValue(ParameterCatalogue[rows[i]], values[i]));
    block.data.inputParameterChanges = &in;
    ASSERT_EQ(processor->process(block.data), kResultOk);
    processor->setActive(false);

    kv25test::FakeStream state;
    ASSERT_EQ(processor->getState(&state), kResultOk);
    Preset sound;
    ASSERT_TRUE(kv25plugin::StateChunkCodec().soundOf(&state, sound));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sound.values[static_cast<int32_t>(ParameterCatalogue[rows[i]].key)], values[i]) << rows[i];
}

// Playing allocates nothing: notes, mapped controllers, values, a new sound and the commit echo.
TEST_F(AudioPart, NothingAllocatesWhilePlaying) {
    Block block;
    activate(256, block);
    ProcessData& data = block.data;
    kv25test::FakeEvents events;
    kv25test::FakeChanges in, out;
    in.queues.reserve(8);
    out.queues.reserve(8);
    events.events.reserve(8);
    data.inputEvents = &events;
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;
    processor->process(data);  // the first block hands the instrument its sound

    kv25test::FakeStream state;
    processor->getState(&state);
    state.position = 0;
    ASSERT_EQ(processor->setState(&state), kResultOk);  // the next block applies it again
    for (int note : {48, 55, 60}) events.noteOn(note, 0, note, 0.9f);
    in.add(kv25plugin::midiParamId(0, 1), 30, 0.7);
    in.add(kv25plugin::midiParamId(0, 129), 90, 0.75);
    in.add(32, 128, 0.3);  // GLBFIL TENVCUTOFF
    in.add(kv25plugin::kCommitTokenParamId, 200, kv25plugin::normalisedCommitToken(9));
    for (auto& q : in.queues) q.points.reserve(4);
    Steinberg::int32 ackIndex = 0;
    out.addParameterData(kv25plugin::kCommitAckParamId, ackIndex);
    out.queues[0].points.reserve(4);  // the fake's own room
    const std::size_t before = kv25test::allocationCount();
    for (int block = 0; block < 40; ++block) {
        processor->process(data);
        if (block == 0) {
            events.events.clear();
            in.queues.clear();
        }
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
    EXPECT_EQ(out.queues[0].points.size(), 1u);
    float peak = 0.0f;
    for (float x : block.left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-6f);
    processor->setActive(false);
}

class EditPart : public ::testing::Test, public kv25plugin::PanelListener {
protected:
    void SetUp() override { ASSERT_EQ(controller->initialize(nullptr), kResultOk); }
    void TearDown() override {
        controller->setPanelListener(nullptr);
        controller->terminate();
        controller->release();
    }
    void showValue(int row, float value) override { shown.emplace_back(row, value); }
    void showAcknowledgement(int32_t token) override { acknowledged.push_back(token); }
    void showProgramName(const std::string& utf8) override { names.push_back(utf8); }
    kv25plugin::Controller* controller = new kv25plugin::Controller;
    std::vector<std::pair<int, float>> shown;
    std::vector<int32_t> acknowledged;
    std::vector<std::string> names;
};

// Every controller, channel pressure and pitch bend of the 16 channels on bus 0 has its own parameter.
TEST_F(EditPart, MidiMappingCoversEveryControllerOfEveryChannel) {
    std::set<ParamID> ids;
    for (int16 channel = 0; channel < 16; ++channel) {
        for (CtrlNumber cc = 0; cc < 128; ++cc) {
            ParamID id = 0;
            ASSERT_EQ(controller->getMidiControllerAssignment(0, channel, cc, id), kResultTrue) << channel << "/" << cc;
            EXPECT_EQ(id, kv25plugin::midiParamId(channel, cc));
            ids.insert(id);
        }
        ParamID id = 0;
        ASSERT_EQ(controller->getMidiControllerAssignment(0, channel, kAfterTouch, id), kResultTrue);
        EXPECT_EQ(id, kv25plugin::midiParamId(channel, kv25plugin::kChannelPressureSlot));
        ids.insert(id);
        ASSERT_EQ(controller->getMidiControllerAssignment(0, channel, kPitchBend, id), kResultTrue);
        EXPECT_EQ(id, kv25plugin::midiParamId(channel, kv25plugin::kPitchBendSlot));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 16u * 130u);
    for (ParamID id : ids) EXPECT_NE(controller->getParameterObject(id), nullptr) << id;
    ParamID id = 0;
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 7, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(0, 16, 7, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(0, -1, 7, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(0, 0, kCtrlProgramChange, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(0, 0, -1, id), kResultFalse);
}

// An open panel sees host changes in catalogue units, the audio part's echo and every value of a new sound.
TEST_F(EditPart, PanelListenerSeesHostChangesEchoesAndNewSounds) {
    controller->setPanelListener(this);
    controller->setParamNormalized(503, 0.5);  // OUTPUT TRIM -18..6
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, catalogueIndexOfNumber(503));
    EXPECT_FLOAT_EQ(shown[0].second, -6.0f);
    controller->setParamNormalized(kv25plugin::kCommitAckParamId, kv25plugin::normalisedCommitToken(321));
    EXPECT_EQ(acknowledged, std::vector<int32_t>{321});
    controller->setParamNormalized(kv25plugin::midiParamId(0, 7), 0.5);
    EXPECT_EQ(shown.size(), 1u);  // helpers are not the panel's

    kv25plugin::Processor* processor = new kv25plugin::Processor;
    ASSERT_EQ(processor->initialize(nullptr), kResultOk);
    kv25test::FakeStream state;
    ASSERT_EQ(processor->getState(&state), kResultOk);
    processor->terminate();
    processor->release();
    shown.clear();
    ASSERT_EQ(controller->setComponentState(&state), kResultOk);
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(kParameterCount));
    EXPECT_EQ(shown.front().first, 0);
    EXPECT_EQ(shown.back().first, kParameterCount - 1);
    EXPECT_FLOAT_EQ(shown[static_cast<std::size_t>(catalogueIndexOfNumber(503))].second, -14.0f);  // the INIT sound's
    EXPECT_EQ(names, std::vector<std::string>{controller->programName()});  // the starting sound's

    // A state under another name renames the program and shows the name on the panel.
    const kv25plugin::StateChunkCodec codec;
    Preset other = codec.startingSound();
    other.name = "Night Architecture";
    kv25test::FakeStream named;
    named.bytes = codec.chunkOf(other);
    names.clear();
    ASSERT_EQ(controller->setComponentState(&named), kResultOk);
    EXPECT_EQ(names, std::vector<std::string>{"Night Architecture"});
    EXPECT_EQ(controller->programName(), "Night Architecture");
    String128 title{};
    ASSERT_EQ(controller->getProgramName(kv25plugin::kProgramListId, 0, title), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title)), u"Night Architecture");
}

// The panel's name for a sound reaches the program list and the audio part, whose state carries it from then
// on; UTF-8 stays UTF-8, and a name the state could not carry is not taken.
TEST(ProgramName, RenameReachesTheProgramListAndTheAudioPartsState) {
    Steinberg::Vst::HostApplication host;  // not counted: it lives as long as the test
    auto* processor = new kv25plugin::Processor;
    auto* controller = new kv25plugin::Controller;
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    ASSERT_EQ(controller->initialize(&host), kResultOk);
    processor->connect(controller);
    controller->connect(processor);
    const kv25plugin::StateChunkCodec codec;
    auto stateName = [&] {
        kv25test::FakeStream state;
        Preset sound;
        if (processor->getState(&state) != kResultOk || !codec.soundOf(&state, sound)) return std::string("unreadable");
        return sound.name;
    };
    EXPECT_EQ(stateName(), controller->programName());  // both start with the same sound

    controller->renameProgram("Caf\xc3\xa9 Nights");
    EXPECT_EQ(controller->programName(), "Caf\xc3\xa9 Nights");
    String128 title{};
    ASSERT_EQ(controller->getProgramName(kv25plugin::kProgramListId, 0, title), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title)), u"Caf\u00e9 Nights");
    EXPECT_EQ(stateName(), "Caf\xc3\xa9 Nights");

    for (const std::string& refused : {std::string("Line\x01Break"), std::string(300, 'x'), std::string(" ")}) {
        controller->renameProgram(refused);
        EXPECT_EQ(stateName(), "Caf\xc3\xa9 Nights") << refused.size();
    }
    processor->disconnect(controller);
    controller->disconnect(processor);
    controller->terminate();
    processor->terminate();
    controller->release();
    processor->release();
}

// The panel inside the editor and the plug-in's controller, on a private Xvfb: values both ways, the panel's
// edits as host edits, commit tokens out and acknowledgements in.
class PanelRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.start()) GTEST_SKIP() << "no Xvfb to open the panel on";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1024, 925, 0, 0, 0);
        ASSERT_EQ(controller->initialize(nullptr), kResultOk);
        ASSERT_NE(controller->modules(), nullptr);
        controller->setParamNormalized(1, 0.0);  // "ON" off: unlike the panel's own default
        std::string error;
        slot = kv25plugin::PanelSlot::open(display, parent, *controller->modules(), *controller, &error);
        ASSERT_NE(slot, nullptr) << error;
    }
    void TearDown() override {
        slot.reset();
        controller->terminate();
        controller->release();
        if (display != nullptr) {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        xvfb.stop();
    }
    int32_t panelParameter(int32_t id) { return slot->router().handleOf(id); }
    static int32_t valueParameter(int number) { return kv25::panelPin("Value").logical(catalogueIndexOfNumber(number)); }

    kv25test::XvfbServer xvfb;
    Display* display = nullptr;
    Window parent = 0;
    kv25plugin::Controller* controller = new kv25plugin::Controller;
    std::unique_ptr<kv25plugin::PanelSlot> slot;
};

TEST_F(PanelRoad, ValuesEditsTokensAndAcknowledgementsTravel) {
    kvhost::ParameterRouter& router = slot->router();
    EXPECT_EQ(router.floatValue(panelParameter(valueParameter(1))), 0.0f);
    for (int number : {1, 32, 503, 626})
        EXPECT_EQ(router.floatValue(panelParameter(valueParameter(number))),
                  controller->plainValueOfRow(catalogueIndexOfNumber(number)))
            << number;

    slot->showValue(catalogueIndexOfNumber(32), 3.0f);  // the host moved GLBFIL TENVCUTOFF
    EXPECT_EQ(router.floatValue(panelParameter(valueParameter(32))), 3.0f);

    router.setFloat(panelParameter(valueParameter(32)), 5.0f);  // the panel moves it
    router.setFloat(panelParameter(valueParameter(117)), 2.5f);  // MIDI CHANNEL travels as an integer
    slot->serve();
    EXPECT_FLOAT_EQ(controller->plainValueOfRow(catalogueIndexOfNumber(32)), 5.0f);
    EXPECT_FLOAT_EQ(controller->plainValueOfRow(catalogueIndexOfNumber(117)), 3.0f);

    router.setInt(panelParameter(kv25::panelPin("Preset commit token").logical()), 77);
    slot->serve();
    EXPECT_EQ(kv25plugin::commitTokenOf(controller->getParamNormalized(kv25plugin::kCommitTokenParamId)), 77);

    slot->showAcknowledgement(55);
    EXPECT_EQ(router.intValue(panelParameter(kv25::panelPin("Preset commit acknowledgement").logical())), 55);
}

// A factory sound the panel applies reaches the controller whole: every value as the bank holds it (the legacy
// sounds' values between a stepped row's positions too), the sound's name as the program name, then the token.
TEST_F(PanelRoad, AppliedPresetReachesTheControllerWithItsValuesAndName) {
    kv25test::ScratchFolder scratch;  // the panel's per-user folder
    EXPECT_EQ(slot->router().hostString("ProgramName"), controller->programName());  // the panel shows the host's
    const auto choose =
        reinterpret_cast<int32_t (*)(int32_t)>(controller->modules()->symbol("KV25NativeGuiChooseFactory"));
    ASSERT_NE(choose, nullptr);
    const auto bank = buildFactoryPresetBank();
    for (const int index : {33, 43, 7}) {
        const Preset& want = bank[static_cast<std::size_t>(index)].preset;
        ASSERT_EQ(choose(index), 1) << index;
        slot->serve();
        EXPECT_EQ(controller->programName(), want.name) << index;
        int mismatches = 0;
        for (int i = 0; i < kParameterCount; ++i) {
            const float expected = want.values.at(static_cast<int32_t>(ParameterCatalogue[i].key));
            if (controller->plainValueOfRow(i) != expected && ++mismatches <= 4)
                ADD_FAILURE() << index << " row " << ParameterCatalogue[i].number << ": "
                              << controller->plainValueOfRow(i) << " for " << expected;
        }
        EXPECT_EQ(mismatches, 0) << index;
        EXPECT_GT(kv25plugin::commitTokenOf(controller->getParamNormalized(kv25plugin::kCommitTokenParamId)), 0);
    }
}

}  // namespace
