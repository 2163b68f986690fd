// The test modes' own rules without the instrument: options and their limits, the probe's schedule and block
// routine on a scripted processor, the block analysis, the render's phrase, the self-test's measures and names,
// the report and WAV writers.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FakeInstrument.h"
#include "ScratchFolder.h"
#include "testmodes/DeviceSelfTest.h"
#include "testmodes/MicroFilterProbe.h"
#include "testmodes/NativeWindowChecks.h"
#include "testmodes/PresetFlowProbe.h"
#include "presets/ParameterCatalogue.h"
#include "testmodes/RapidNoteProbe.h"
#include "testmodes/RealtimeProbe.h"
#include "testmodes/RenderPreset.h"
#include "testmodes/SelfTest.h"
#include "testmodes/TestModeSupport.h"
#include "testmodes/TestModes.h"

namespace kv25standalone {
namespace {

// Order matters in this list: the option readers take the argument that follows a name as its
// value, so moving an item changes what an option reads.
juce::StringArray argv(std::initializer_list<const char*> items) {
    juce::StringArray a;
    for (const char* s : items) a.add(s);
    return a;
}

TEST(TestModeOptions, ValuesFollowTheirFirstWholeMatch) {
    // "--Preset" and "--preset" differ only in case and are separate options, so the first
    // "--preset" is the fifth argument and its value is "p1", not "x". An option name in the value
    // position is still taken as a value, with no look at its dashes.
    const auto a = argv({"--plugin", "--report", "--Preset", "x", "--preset", "p1", "--preset", "p2", "--wav"});
    EXPECT_EQ(optionValue(a, "--plugin"), "--report");  // whatever follows is the value
    EXPECT_EQ(optionValue(a, "--preset"), "p1");
    EXPECT_EQ(optionValue(a, "--wav", "d"), "d");       // last argument: the default
    EXPECT_EQ(optionValue(a, "--rate", "48000"), "48000");
    EXPECT_EQ(optionValue(a, "--pre"), "");              // no prefix match
    EXPECT_FALSE(requiredOption(a, "--report=1").has_value());
    // requiredOption tells an absent option (no value at all) from one that stands last (an empty
    // string). valuedOption, further down, gives none in both cases, so the two can't be swapped.
    EXPECT_EQ(requiredOption(a, "--wav").value(), "");   // present, without a value
    EXPECT_TRUE(hasFlag(a, "--Preset"));
    EXPECT_FALSE(hasFlag(a, "--preSet"));
}

TEST(TestModeOptions, IntegersReadAsAtoiDoes) {
    // Digits are read up to the first character that doesn't belong, so "3.9" gives 3 and "  -17x"
    // gives -17; text without a leading number gives 0. Values beyond 32 bits wrap: 4294967297 is
    // 2^32 + 1 and gives 1.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"42", 42}, {"  -17x", -17}, {"+8", 8}, {"word", 0}, {"", 0}, {"\t12", 12},
                 {"4294967297", 1}, {"-2147483648", std::numeric_limits<int32_t>::min()}, {"3.9", 3}};
    for (const auto& c : cases) EXPECT_EQ(atoiText(c.text), c.value) << c.text;
}

// The limits are 1..60 notes per second, blocks of 64..1024 and velocities of 0.05..1. Text that
// isn't a number reads as 0 and is then raised to the lower limit, so "--block word" gives 64 and
// not the default of 256; the defaults hold only where the option is absent.
TEST(TestModeOptions, ProbeOptionsAreLimited) {
    const struct {
        std::initializer_list<const char*> args;
        int nps, block;
        float velocity;
    } cases[] = {
        {{"--block-probe"}, 20, 256, 0.8f},
        {{"--block", "10", "--notes-per-second", "0", "--velocity", "2"}, 1, 64, 1.0f},
        {{"--block", "5000", "--notes-per-second", "100", "--velocity", "0"}, 60, 1024, 0.05f},
        {{"--block", "word", "--notes-per-second", "word", "--velocity", "word"}, 1, 64, 0.05f},
        {{"--block", "333", "--notes-per-second", "37", "--velocity", "0.5"}, 37, 333, 0.5f},
    };
    for (const auto& c : cases) {
        const ProbeOptions o = probeOptions(juce::StringArray(c.args.begin(), static_cast<int>(c.args.size())));
        EXPECT_EQ(o.notesPerSecond, c.nps);
        EXPECT_EQ(o.block, c.block);
        EXPECT_EQ(o.velocity, c.velocity);
        EXPECT_FALSE(o.realtime);
    }
    EXPECT_TRUE(probeOptions(argv({"--block-probe", "--realtime-probe"})).realtime);
    // The velocity is kept as a float: 0.8f widened to double gives exactly this number, which a
    // double 0.8 would not.
    EXPECT_EQ(static_cast<double>(probeOptions({}).velocity), 0.800000011920928955078125);
    // A thread count that is given is held to 1..8, so "0" and "word" both become 1. The 0 below
    // means that the option was absent, a state no given value can produce.
    for (const auto& [text, threads] : {std::pair{"3", 3}, {"0", 1}, {"99", 8}, {"word", 1}})
        EXPECT_EQ(probeOptions(argv({"--voice-threads", text})).voiceThreads, threads) << text;
    EXPECT_EQ(probeOptions({}).voiceThreads, 0);
}

TEST(RapidNoteProbe, ScheduleAtFortyEightKilohertz) {
    kv25test::FakeInstrument plugin;
    RapidNoteProbe probe(plugin);
    // Eight seconds at 48 kHz are 384000 samples. Notes start at 0.2 s (sample 9600) and follow
    // every 48000 / 20 = 2400 samples; 120 of them fill six seconds, and with a note-off each they
    // make 240 events.
    probe.configure(48000, 256, 8.0, 20, 0.8f);
    EXPECT_EQ(probe.totalSamples, 384000);
    EXPECT_EQ(plugin.preparedBlock, 256);
    EXPECT_EQ(plugin.getPlayHead(), &probe.clock);
    const auto& events = probe.schedule();
    ASSERT_EQ(events.size(), 240);
    std::vector<int> early;
    for (int i = 0; i < 120; ++i) {
        // Each note-on is followed, 2160 samples later, by its note-off; the on events climb 48..72.
        const ProbeEvent* on = nullptr;
        // The pitch alone doesn't identify a note, since it repeats after 25 notes, so the
        // position is matched too. One sample of slack is allowed because a time in seconds that
        // isn't exact in binary can come out just under the whole sample; the list of early notes
        // below then pins down which ones do.
        for (const auto& e : events)
            if (e.message.isNoteOn() && e.message.getNoteNumber() == 48 + i % 25 && e.sample >= 9600 + 2400 * i - 1 &&
                e.sample <= 9600 + 2400 * i)
                on = &e;
        ASSERT_NE(on, nullptr) << i;
        if (on->sample != 9600 + 2400 * i) early.push_back(i);
        EXPECT_EQ(on->message.getVelocity(), 102);
        EXPECT_EQ(on->message.getChannel(), 1);
        // The note-off is measured from the note-on's actual sample, not from the ideal grid, so
        // an early note ends one sample early as well. Its length of 2160 is nine tenths of the
        // 2400-sample step, which leaves a gap before the next note.
        bool off = false;
        for (const auto& e : events)
            off |= e.message.isNoteOff() && e.message.getNoteNumber() == on->message.getNoteNumber() &&
                   e.sample == on->sample + 2160;
        EXPECT_TRUE(off) << i;
    }
    EXPECT_EQ(early, (std::vector<int>{14, 19, 23, 78}));
    // Events lie in time order; two on the same sample are allowed.
    for (int i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].sample, events[i].sample);
}

TEST(RapidNoteProbe, ScheduleAtOtherRatesAndDensities) {
    {
        kv25test::FakeInstrument plugin;
        RapidNoteProbe probe(plugin);
        // At 60 notes per second the step is 48000 / 60 = 800 samples and six seconds hold 360
        // notes.
        probe.configure(48000, 256, 8.0, 60, 0.8f);
        int early = 0, first = -1, ons = 0;
        for (const auto& e : probe.schedule())
            if (e.message.isNoteOn()) {
                // Counting the note-ons gives the note's index only because the schedule is in
                // time order. The early counter is raised only when the sample matches, so "first"
                // takes the index of the first early note and keeps it.
                const int i = ons++;
                if (e.sample == 9600 + 800 * i - 1 && early++ == 0) first = i;
            }
        EXPECT_EQ(ons, 360);
        EXPECT_EQ(early, 9);
        EXPECT_EQ(first, 19);
    }
    kv25test::FakeInstrument plugin;
    RapidNoteProbe probe(plugin);
    probe.configure(44100, 256, 8.0, 20, 0.8f);
    const auto& e = probe.schedule();
    EXPECT_EQ(e[0].sample, static_cast<int>(0.2 * 44100));
    // The step at 44.1 kHz is 2205 samples, and nine tenths of it are 1984.5, cut to 1984. Since
    // each note ends before the next begins, ons and offs alternate: note i has its on at index 2i
    // and its off at 2i + 1, which is why note 3 is found at index 6.
    EXPECT_EQ(e[1].sample - e[0].sample, 1984);
    EXPECT_EQ(e[6].sample, 15434);  // note 3: one sample before 0.35 x 44100
}

// The byte is the velocity times 127, rounded and held to 127: 0.5 gives 63.5, a tie that goes to
// the even 64; 0.05 gives 6.35 and so 6; 0.8 gives 101.6 and so 102. 2.0 would give 254 and is cut
// to 127.
TEST(RapidNoteProbe, VelocityBytesRoundToEven) {
    EXPECT_EQ(RapidNoteProbe::velocityByte(0.5f), 64);
    EXPECT_EQ(RapidNoteProbe::velocityByte(0.05f), 6);
    EXPECT_EQ(RapidNoteProbe::velocityByte(1.0f), 127);
    EXPECT_EQ(RapidNoteProbe::velocityByte(0.8f), 102);
    EXPECT_EQ(RapidNoteProbe::velocityByte(2.0f), 127);
}

TEST(RapidNoteProbe, DeliversOnTimeCapturesAndScans) {
    kv25test::FakeInstrument plugin;
    RapidNoteProbe probe(plugin);
    probe.configure(48000, 256, 8.0, 20, 0.8f);
    // The warm-up runs eight blocks through the instrument but leaves the probe's clock at 0, so
    // the schedule still begins at its first sample. The fake's own position is set back by hand
    // to keep its received samples comparable with the schedule.
    probe.warmUp(256);
    EXPECT_EQ(plugin.calls, 8);
    EXPECT_EQ(probe.clock.samplePosition(), 0);
    plugin.position = 0;
    // 9600 is the first note-on: exactly at the first sample of block 37 (37 x 256 = 9472 .. 9727 holds it).
    // With blocks of 320, 9600 is the first sample of block 30 and goes there at offset 0.
    for (int pos = 0; pos < probe.totalSamples + 640; pos += 320) probe.render(320);
    ASSERT_FALSE(plugin.received.empty());
    EXPECT_EQ(plugin.received[0].sample, 9600);
    for (const auto& r : plugin.received) {
        bool scheduled = false;
        for (const auto& e : probe.schedule()) scheduled |= e.sample == r.sample;
        EXPECT_TRUE(scheduled) << r.sample;
    }
    EXPECT_EQ(plugin.received.size(), probe.schedule().size());
    // The loop runs to 384640 in steps of 320, which is 1202 blocks: 1200 fill the schedule and
    // two lie beyond it. The clock and the block records count those two, while the capture stays
    // at 384000 samples.
    EXPECT_EQ(probe.recordedBlocks, 1202);
    // The deadline comes from the block actually rendered, 320 samples, and not from the 256 given
    // to configure.
    EXPECT_DOUBLE_EQ(probe.deadlineSeconds[0], 320 / 48000.0);
    EXPECT_TRUE(probe.finite);
    EXPECT_DOUBLE_EQ(probe.peak, 0.25);
    EXPECT_EQ(probe.capture().getNumSamples(), 384000);
    EXPECT_EQ(probe.capture().getSample(1, 383999), 0.25f);
    EXPECT_EQ(probe.clock.samplePosition(), 1202 * 320);
}

TEST(RapidNoteProbe, NonFiniteSamplesAndTheRecordLimit) {
    const struct {
        float planted;
        // A NaN spoils only the finite flag and leaves the peak at the ordinary 0.25, while an
        // infinity also becomes the peak. Both are planted in the second channel, so a scan of the
        // first alone would miss them.
        int64_t at;
        double peak;
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 100, 0.25},
                 {std::numeric_limits<float>::infinity(), 100, std::numeric_limits<double>::infinity()},
                 // in the 8193rd block: not recorded, still scanned
                 {std::numeric_limits<float>::quiet_NaN(), 8192 * 64 + 3, 0.25}};
    for (const auto& c : cases) {
        kv25test::FakeInstrument plugin;
        plugin.planted = c.planted;
        plugin.plantAt = c.at;
        plugin.plantChannel = 1;
        RapidNoteProbe probe(plugin);
        probe.configure(48000, 64, 8.0, 1, 0.8f);
        // 8200 blocks go past both limits: the 8192 records and the 384000 samples of the run,
        // which end after 6000 blocks of 64. The scan must continue beyond both, as the last case
        // plants its NaN at sample 524291.
        for (int i = 0; i < 8200; ++i) probe.render(64);
        EXPECT_FALSE(probe.finite) << c.at;
        EXPECT_EQ(probe.peak, c.peak) << c.at;
        EXPECT_EQ(probe.recordedBlocks, RapidNoteProbe::kRecordCapacity);
    }
}

TEST(RapidNoteProbe, RefusesBlocksLargerThanItWasSizedForAndSilencesTheDevice) {
    kv25test::FakeInstrument plugin;
    RapidNoteProbe probe(plugin);
    // The last argument is the largest block the probe is sized for, separate from the 256 it is
    // prepared with. A device may hand over up to that many samples in one callback.
    probe.configure(48000, 256, 8.0, 20, 0.8f, 4096);
    std::vector<float> left(4096, 0.5f), right(4096, 0.5f);
    // The buffers start at 0.5 so that silence has to be written and can't be there by chance. The
    // null entry is an output channel without a buffer, which the callback has to step over.
    float* outs[] = {left.data(), right.data(), nullptr};
    const juce::AudioIODeviceCallbackContext context{};
    probe.audioDeviceIOCallbackWithContext(nullptr, 0, outs, 3, 4096, context);  // the largest block a device gives
    EXPECT_EQ(plugin.lastBlock, 4096);
    EXPECT_EQ(probe.recordedBlocks, 1);
    for (float x : left) ASSERT_EQ(x, 0.0f);
    for (float x : right) ASSERT_EQ(x, 0.0f);
    std::vector<float> big(4097, 0.5f);
    float* bigOuts[] = {big.data()};
    // One sample over the size is refused as a whole: the block is counted as refused and not
    // recorded, but its output is still cleared, up to the last sample, so the device doesn't play
    // what the buffer held before.
    probe.audioDeviceIOCallbackWithContext(nullptr, 0, bigOuts, 1, 4097, context);
    EXPECT_EQ(probe.refusedBlocks, 1);
    EXPECT_EQ(probe.recordedBlocks, 1);
    EXPECT_EQ(big[4096], 0.0f);
}

TEST(BlockAnalysis, RatiosMissesAndPercentile) {
    std::vector<double> processing(1500), deadline(1500, 256 / 48000.0);
    // The ratios cycle through 0.00 to 0.99, fifteen times each, so none reaches its deadline of
    // 5.33 ms until the next two lines plant a miss and an exact hit.
    for (int i = 0; i < 1500; ++i) processing[static_cast<size_t>(i)] = deadline[0] * (i % 100) / 100.0;
    processing[375] = deadline[0] * 1.5;  // a miss
    processing[376] = deadline[0];         // exactly 1: no miss
    const BlockAnalysis a = analyseBlocks(processing.data(), deadline.data(), 1500, 256, 48000);
    EXPECT_EQ(a.misses, 1);
    ASSERT_EQ(a.missed.size(), 1u);
    EXPECT_EQ(a.missed[0].blockIndex, 375);
    // A miss is placed by where its block starts in the audio: 375 x 256 / 48000 = 2.0 seconds.
    EXPECT_DOUBLE_EQ(a.missed[0].audioSeconds, 2.0);
    EXPECT_DOUBLE_EQ(a.missed[0].ratio, 1.5);
    EXPECT_DOUBLE_EQ(a.maxRatio, 1.5);
    std::vector<double> sorted;
    for (int i = 0; i < 1500; ++i) sorted.push_back(processing[static_cast<size_t>(i)] / deadline[0]);
    std::sort(sorted.begin(), sorted.end());
    // The percentile is the sorted ratio at index 0.99 x count, here 1485. That is 0.99, since
    // only the two planted values, 1 and 1.5, lie above the fifteen ratios of 0.99.
    EXPECT_DOUBLE_EQ(a.p99Ratio, sorted[1485]);
    double sum = 0;
    for (double p : processing) sum += p;
    EXPECT_DOUBLE_EQ(a.processingSeconds, sum);

    std::vector<double> hundred(100), d100(100, 1.0);
    // Multiplying by 37 modulo 100 visits each of 0..99 once but out of order, so the analysis has
    // to sort for itself. Index 99 of 100 is then the largest value, 0.099.
    for (int i = 0; i < 100; ++i) hundred[static_cast<size_t>(i)] = (i * 37 % 100) / 1000.0;
    EXPECT_DOUBLE_EQ(analyseBlocks(hundred.data(), d100.data(), 100, 64, 48000).p99Ratio, 0.099);  // the largest
    const double one = 0.3, oneDeadline = 0.5;
    EXPECT_DOUBLE_EQ(analyseBlocks(&one, &oneDeadline, 1, 64, 48000).p99Ratio, 0.6);
    // With a count of zero the null pointers aren't read, and the ratios stay at 0 instead of
    // coming from a division by zero or an index into an empty list.
    const BlockAnalysis none = analyseBlocks(nullptr, nullptr, 0, 64, 48000);
    EXPECT_EQ(none.p99Ratio, 0.0);
    EXPECT_EQ(none.maxRatio, 0.0);
}

TEST(RenderPreset, SettingsAreClampedAndThePhraseLandsOnItsSamples) {
    // The defaults are four seconds at 48 kHz: the notes start at 0.15 s (7200) and end at 2.6 s
    // (124800). The cases below hold the length to 0.5..20 seconds and the rate to 32000..192000;
    // "fast" reads as 0 and so gets the lowest rate.
    const RenderSettings d = renderSettings({});
    EXPECT_EQ(d.total, 192000);
    EXPECT_EQ(d.noteOnSample, 7200);
    EXPECT_EQ(d.noteOffSample, 124800);
    const struct {
        std::initializer_list<const char*> args;
        double rate, seconds;
    } cases[] = {{{"--seconds", "0.1"}, 48000, 0.5}, {{"--seconds", "60"}, 48000, 20}, {{"--rate", "8000"}, 32000, 4},
                 {{"--rate", "fast"}, 32000, 4}, {{"--rate", "400000"}, 192000, 4}};
    for (const auto& c : cases) {
        const RenderSettings s = renderSettings(juce::StringArray(c.args.begin(), static_cast<int>(c.args.size())));
        EXPECT_EQ(s.rate, c.rate);
        EXPECT_EQ(s.seconds, c.seconds);
    }
    // Note-ons in block 28 at offset 32, note-offs in block 487 at offset 128, in the order 48, 55, 60.
    for (int b = 0; b < 750; ++b) {
        juce::MidiBuffer midi;
        addPhraseEvents(d, b * 256, 256, midi);
        if (b != 28 && b != 487) {
            EXPECT_TRUE(midi.isEmpty()) << b;
            continue;
        }
        std::vector<int> notes;
        for (const auto m : midi) {
            EXPECT_EQ(m.samplePosition, b == 28 ? 32 : 128);
            EXPECT_EQ(m.getMessage().isNoteOn(), b == 28);
            if (b == 28) EXPECT_EQ(m.getMessage().getVelocity(), 95);
            notes.push_back(m.getMessage().getNoteNumber());
        }
        EXPECT_EQ(notes, (std::vector<int>{48, 55, 60}));
    }
    OutputMeasure m;
    const float x[] = {0.5f, -0.75f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    // The measure accumulates over calls. The peak is a magnitude, so -0.75 counts as 0.75, and it
    // survives the NaN that the second call brings.
    m.add(x, 2);
    EXPECT_TRUE(m.finite);
    m.add(x + 2, 2);
    EXPECT_FALSE(m.finite);
    EXPECT_EQ(m.peak, 0.75);
}

TEST(SelfTest, MeasuresCompanionsAndPassRule) {
    StereoMeasure m;
    const float left[] = {0.1f, -0.2f, 0.0f}, right[] = {0.9f, -0.2f, 0.5f};
    m.add(left, right, 3);
    EXPECT_DOUBLE_EQ(m.peak, static_cast<double>(0.2f));  // the left channel's alone
    EXPECT_DOUBLE_EQ(m.largestDifference, static_cast<double>(std::fabs(0.1f - 0.9f)));
    // The samples are floats and are widened before they are squared; starting from double
    // literals would give slightly different sums than the measure's.
    const double r0 = 0.9f, r1 = -0.2f;
    EXPECT_DOUBLE_EQ(m.rightSquares, r0 * r0 + r1 * r1 + 0.25);
    const float bad[] = {std::numeric_limits<float>::infinity()};
    // The copy takes the infinity, so that the first measure stays good for the passing outcome
    // below.
    StereoMeasure n = m;
    n.add(left, bad, 1);
    EXPECT_FALSE(n.finite);

    SelfTestOutcome ok{m, 2, true};
    EXPECT_TRUE(selfTestPasses(ok));
    // Each call changes one thing in a copy of the passing outcome, which shows that each
    // condition alone is enough to fail the self-test.
    auto failing = [&](auto change) {
        SelfTestOutcome o = ok;
        change(o);
        return !selfTestPasses(o);
    };
    EXPECT_TRUE(failing([](SelfTestOutcome& o) { o.measure.finite = false; }));
    EXPECT_TRUE(failing([](SelfTestOutcome& o) { o.measure.peak = 1e-6; }));
    EXPECT_TRUE(failing([](SelfTestOutcome& o) { o.measure.leftSquares = 1e-8; }));
    EXPECT_TRUE(failing([](SelfTestOutcome& o) { o.measure.rightSquares = 1e-8; }));
    EXPECT_TRUE(failing([](SelfTestOutcome& o) { o.pluginOutputs = 1; }));
    EXPECT_TRUE(failing([](SelfTestOutcome& o) { o.latchTests = false; }));

    // Only the last extension is replaced, so "a.b.json" keeps its "a.b"; a report name without an
    // extension has the new one appended.
    EXPECT_EQ(presetCompanion(juce::File("/r/selftest.json")).getFullPathName(), "/r/selftest.vstpreset");
    EXPECT_EQ(parameterCompanion(juce::File("/r/selftest.json")).getFullPathName(), "/r/selftest.parameters.txt");
    EXPECT_EQ(presetCompanion(juce::File("/r/report")).getFullPathName(), "/r/report.vstpreset");
    EXPECT_EQ(parameterCompanion(juce::File("/r/a.b.json")).getFullPathName(), "/r/a.b.parameters.txt");

    // A pass needs an empty error text, a count of at least 3, the flag set and a last value
    // strictly below 1e-7: 9.9e-8 passes and 1e-7 itself fails. An error text outweighs any count.
    EXPECT_TRUE(deviceSelfTestPasses({}, 3, true, 9.9e-8f));
    EXPECT_FALSE(deviceSelfTestPasses({}, 2, true, 0.0f));
    EXPECT_FALSE(deviceSelfTestPasses("no device", 100, true, 0.0f));
    EXPECT_FALSE(deviceSelfTestPasses({}, 100, false, 0.0f));
    EXPECT_FALSE(deviceSelfTestPasses({}, 100, true, 1e-7f));
}

TEST(TestModeWriters, ReportKeepsItsOrderAndWritesNonFiniteAsNull) {
    kv25test::ScratchFolder scratch;
    const juce::File file(juce::String((scratch / "r.json").string()));
    auto report = newReport("PASS");
    report->setProperty("b", 1);
    report->setProperty("a", std::numeric_limits<double>::quiet_NaN());
    report->setProperty("c", 0.5);
    // The juce::var shares the report by reference count, so the same object can be written again
    // below. Properties keep the order in which they were set, "b" before "a", and the NaN becomes
    // null because JSON has no number for it.
    ASSERT_TRUE(writeReport(juce::var(report.get()), file));
    EXPECT_EQ(file.loadFileAsString(), "{\r\n  \"status\": \"PASS\",\r\n  \"b\": 1,\r\n  \"a\": null,\r\n  \"c\": 0.5\r\n}");
    // An earlier report goes before a run, so that one that can't be written leaves nothing stale.
    discardEarlierReport(file.getFullPathName());
    EXPECT_FALSE(file.exists());
    // Missing parent folders aren't created; the write just returns false, as it does for an empty
    // path.
    EXPECT_FALSE(writeReport(juce::var(report.get()), file.getChildFile("missing/r.json")));
    EXPECT_FALSE(writeReport(juce::var(report.get()), juce::String()));
    ASSERT_TRUE(writeTextLines("a\nb\n", file));
    EXPECT_EQ(file.loadFileAsString(), "a\r\nb\r\n");
}

TEST(TestModeWriters, WavReplacesALongerFileWithOneValidFile) {
    juce::ScopedJuceInitialiser_GUI juce;
    kv25test::ScratchFolder scratch;
    const juce::File file(juce::String((scratch / "out.wav").string()));
    juce::AudioBuffer<float> buffer(2, 4800);
    for (int i = 0; i < 4800; ++i) {
        buffer.setSample(0, i, 0.5f);
        buffer.setSample(1, i, -0.25f);
    }
    // The earlier content is far longer than the new file, so writing over it without emptying it
    // first would leave a tail of old bytes behind the audio.
    file.replaceWithData(std::vector<char>(500000, 'x').data(), 500000);
    // The count of 4000 decides the length, not the buffer's 4800 samples. Two channels of three
    // bytes each make 24000 bytes of audio, and the size limit below adds 1024 for the headers.
    ASSERT_TRUE(writeStereoWav(file, 44100, buffer, 4000));
    juce::WavAudioFormat wav;
    // The released stream belongs to the reader from here on; the "true" has it deleted if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 4000);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 44100);
    EXPECT_LT(file.getSize(), 4000 * 6 + 1024);  // nothing of the longer file is left
    juce::AudioBuffer<float> back(2, 4000);
    reader->read(&back, 0, 4000, 0, true, true);
    // One step of 24-bit audio is about 1.2e-7, so the tolerance covers the rounding but no real
    // change in level.
    EXPECT_NEAR(back.getSample(0, 3999), 0.5f, 1e-6f);
    EXPECT_NEAR(back.getSample(1, 0), -0.25f, 1e-6f);
    EXPECT_FALSE(writeStereoWav(file.getChildFile("no/such.wav"), 48000, buffer, 10));
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

// A parameter with a hosted id, recording what it was set to.
class IdParameter : public juce::HostedAudioProcessorParameter {
public:
    explicit IdParameter(juce::String id) : id_(std::move(id)) {}
    juce::String getParameterID() const override { return id_; }
    float getValue() const override { return value; }
    void setValue(float v) override {
        value = v;
        ++sets;
    }
    float getDefaultValue() const override { return 0; }
    juce::String getName(int) const override { return id_; }
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String&) const override { return 0; }
    // It starts outside the normalised range of 0..1, so a parameter that was never written can't
    // be mistaken for one set to 0.
    float value = -1;
    int sets = 0;

private:
    juce::String id_;
};

class ParameterHolder : public kv25test::FakeInstrument {
public:
    // The plugin owns the parameter; the returned pointer is only for looking at it and is good
    // for as long as the holder lives.
    IdParameter* add(const char* id) {
        auto* p = new IdParameter(id);
        addHostedParameter(std::unique_ptr<IdParameter>(p));
        return p;
    }
};

TEST(MicroFilterProbe, WritesByCatalogueNumberNormalisedAndCounted) {
    ParameterHolder plugin;
    auto* model = plugin.add("507");
    auto* enhanced = plugin.add("500");
    auto* first = plugin.add("98");
    auto* later = plugin.add(" 98x");  // reads as 98 too, and replaces the first
    plugin.add("9999");                // no catalogue row
    CatalogueWriter writer(plugin);
    // Values are clamped to the parameter's range and then scaled to 0..1. Number 507 runs from 0
    // to 2, so 1 becomes 0.5, while 5 and -1 end at the limits.
    const struct {
        float value, normalised;
    } models[] = {{0, 0}, {1, 0.5f}, {2, 1}, {5, 1}, {-1, 0}};
    for (const auto& m : models) {
        ASSERT_TRUE(writer.set(507, m.value));
        EXPECT_EQ(model->value, m.normalised) << m.value;
    }
    EXPECT_TRUE(writer.set(500, 1));
    EXPECT_EQ(enhanced->value, 1);
    // (5.5 - 2) / (9 - 2) = 0.5, so the lower end of the range is subtracted before scaling.
    EXPECT_TRUE(writer.set(98, 5.5f));  // 2..9
    EXPECT_EQ(later->value, 0.5f);
    EXPECT_EQ(first->sets, 0);
    EXPECT_FALSE(writer.set(9999, 1));  // no row
    EXPECT_FALSE(writer.set(80, 1));    // no parameter
    // Five model writes and one each for 500 and 98; the two refused calls aren't counted.
    EXPECT_EQ(writer.writes(), 7);
}

TEST(MicroFilterProbe, StormDrawsForEveryEntryAndWritesThoseThatExist) {
    StormGenerator g;
    uint32_t state = 613;
    for (int i = 0; i < 5; ++i) {
        // The unsigned product wraps modulo 2^32, as the generator relies on. The upper 24 bits
        // fit a float exactly, and dividing by 2^24 - 1 gives a draw from 0 to 1 with both ends
        // included.
        state = state * 1664525u + 1013904223u;
        EXPECT_EQ(g.next(), static_cast<float>(state >> 8) / 16777215.0f);
    }
    // The column decides how a draw is scaled: column 0 gives 2 + 7 x draw, so 2..9, columns 1 and
    // 2 give 10 x draw, and columns 3 to 5 give 10 whatever was drawn.
    EXPECT_EQ(StormGenerator::value(0, 1.0f), 9.0f);
    EXPECT_EQ(StormGenerator::value(0, 0.0f), 2.0f);
    EXPECT_EQ(StormGenerator::value(1, 0.5f), 5.0f);
    EXPECT_EQ(StormGenerator::value(2, 0.25f), 2.5f);
    for (int j = 3; j < 6; ++j) EXPECT_EQ(StormGenerator::value(j, 0.1f), 10.0f);

    ParameterHolder all, some;
    std::vector<IdParameter*> params;
    for (const auto& row : kProbeFilterTable)
        for (int32_t n : row) {
            // The parameters are stored row by row with six to a row, so k % 6 further down is the
            // column. The second plugin lacks number 98, and its burst therefore writes 23 of the
            // 24 entries.
            params.push_back(all.add(juce::String(n).toRawUTF8()));
            if (n != 98) some.add(juce::String(n).toRawUTF8());
        }
    CatalogueWriter full(all), partial(some);
    StormGenerator a, b;
    stormBurst(full, a);
    EXPECT_EQ(full.writes(), 24);
    stormBurst(partial, b);
    EXPECT_EQ(partial.writes(), 23);
    // Both generators must stand at the same point. If a missing entry skipped its draw, all later
    // values would shift and the sequence would depend on which parameters the plugin has.
    EXPECT_EQ(a.next(), b.next());  // the missing entry drew all the same
    for (size_t k = 0; k < params.size(); ++k)
        if (k % 6 >= 3) EXPECT_EQ(params[k]->value, 1.0f);  // full resonance
    restoreFilters(full);
    EXPECT_EQ(full.writes(), 48);
    EXPECT_EQ(params[0]->value, 1.0f);  // LP at 9 of 2..9
    EXPECT_EQ(params[1]->value, 1.0f);  // LP2 at 10
    for (size_t k = 2; k < 6; ++k) EXPECT_EQ(params[k]->value, 0.0f);
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

TEST(EditorSelfTest, ChildrenFitWithAPixelOfToleranceAndTheWindowStaysOffTheScreens) {
    const NativeRect client{0, 0, 1024, 985};
    const struct {
        NativeRect child;
        bool fits;
    } cases[] = {{{0, 0, 1024, 925}, true},   {{0, 0, 1025, 986}, true},  {{0, 0, 1026, 925}, false},
                 {{0, 0, 1024, 987}, false},  {{-1, 0, 10, 10}, false},   {{0, -1, 10, 10}, false}};
    for (const auto& c : cases) EXPECT_EQ(childrenFitClient(client, {c.child}), c.fits) << c.child.right;
    EXPECT_TRUE(childrenFitClient(client, {}));
    // One child outside is enough to fail, even when the others fit; a window without children
    // passes.
    EXPECT_FALSE(childrenFitClient(client, {{-5, 0, 1, 1}, {0, 0, 10, 10}}));
    const std::vector<NativeRect> screens{{0, 0, 1280, 1024}, {1280, 0, 2560, 1024}};
    EXPECT_TRUE(touchesNoScreen({-32000, -32000, -32000 + 1024, -32000 + 985}, screens));
    // The rectangle reaches one pixel into the first screen, from 0 to 1 both ways, and that
    // already counts as touching.
    EXPECT_FALSE(touchesNoScreen({-100, -100, 1, 1}, screens));
    EXPECT_TRUE(touchesNoScreen({-100, -100, 0, 0}, screens));  // meeting an edge is not touching
    EXPECT_FALSE(touchesNoScreen({2500, 1000, 2600, 1100}, screens));
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

TEST(PresetFlowProbe, ComparesEveryRowWithinTheToleranceAndDescribesTheFirstEight) {
    std::map<int32_t, float> expected;
    std::map<int32_t, double> state;
    for (const CatalogueRow& row : ParameterCatalogue) {
        expected[static_cast<int32_t>(row.key)] = 0.5f;
        state[static_cast<int32_t>(row.key)] = 0.5;
    }
    EXPECT_EQ(compareWithBank(state, expected).mismatches, 0);
    const auto key = [](int i) { return static_cast<int32_t>(ParameterCatalogue[i].key); };
    state[key(0)] = 0.5 + 1e-4;  // exactly the tolerance passes
    EXPECT_EQ(compareWithBank(state, expected).mismatches, 0);
    state[key(1)] = 0.25;
    // A row that is absent from the state is a mismatch as well, described as "missing". Row 0,
    // still at its tolerance, adds nothing, which leaves the two rows changed here.
    state.erase(key(2));
    CaseComparison c = compareWithBank(state, expected);
    EXPECT_EQ(c.mismatches, 2);
    // The maps are looked up by the row's key, but the text names its number, followed by the
    // state's value, a slash and the expected value. Each entry ends in a space, which is trimmed
    // below before the entries are counted.
    EXPECT_EQ(c.detail, juce::String(ParameterCatalogue[1].number) + ":0.25/0.5 " +
                            juce::String(ParameterCatalogue[2].number) + ":missing/0.5 ");
    c = compareWithBank({}, expected);  // an unreadable state
    // All 415 catalogue rows count as mismatches, while the text stops after eight, so the count
    // and not the text tells how bad a case is.
    EXPECT_EQ(c.mismatches, 415);
    EXPECT_EQ(juce::StringArray::fromTokens(c.detail.trim(), " ", "").size(), 8);
    EXPECT_TRUE(presetParams(juce::MemoryBlock()).empty());
    const auto& cases = flowCaseList();
    // The list holds 0 to 31, then the seven entries below; it ends by going back to case 0 twice.
    ASSERT_EQ(cases.size(), 39u);
    EXPECT_EQ(cases[31], 31);
    EXPECT_EQ(std::vector<int32_t>(cases.begin() + 32, cases.end()), (std::vector<int32_t>{32, 33, 34, 43, 159, 0, 0}));
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

// A ".vstpreset" image around a sound state text: the 48-byte header, the "Comp" chunk, the chunk list.
juce::MemoryBlock presetImageAround(const std::string& xml) {
    // The 36 zero bytes fill the header between its mark and the list offset. The chunk at 48 is a
    // four-byte length and then the text, so the list starts at 52 plus the text's size. For "not
    // xml", seven bytes, the list is at 59 and its entry gives offset 48 and size 11. JUCE writes
    // these integers little-endian, as the format wants.
    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    for (int i = 0; i < 36; ++i) out.writeByte(0);
    const auto list = static_cast<juce::int64>(48 + 4 + xml.size());
    out.writeInt64(list);
    out.writeInt(static_cast<int>(xml.size()));
    out.write(xml.data(), xml.size());
    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(48);
    out.writeInt64(static_cast<juce::int64>(4 + xml.size()));
    return out.getMemoryBlock();
}

// "Param" elements by their "id" (atoi, 0 and absent skipped, a later one replaces), "val" read as a number.
TEST(PresetFlowProbe, StateReaderTakesEveryParamById) {
    const auto state = presetParams(presetImageAround(
        "<Sound><Param id=\"12\" val=\"0.25\"/><Param id=\"0\" val=\"1\"/><Param val=\"2\"/>"
        "<Param id=\"word\" val=\"3\"/><Param id=\"7\"/><Param id=\"12\" val=\"-4.5\"/>"
        "<Other id=\"9\" val=\"1\"/><Param id=\" 30x\" val=\"6e-1\"/></Sound>"));
    // Id 12 keeps its later value, " 30x" reads as 30, and id 7 stays with 0.0 because its "val"
    // is absent. The word, the zero and the missing id all come out as 0 and are dropped, and
    // "Other" isn't a "Param".
    EXPECT_EQ(state, (std::map<int32_t, double>{{7, 0.0}, {12, -4.5}, {30, 0.6}}));
    EXPECT_TRUE(presetParams(presetImageAround("not xml")).empty());
}

// A difference of exactly the tolerance passes; the smallest step beyond it does not.
TEST(PresetFlowProbe, ToleranceIsInclusive) {
    std::map<int32_t, float> expected;
    std::map<int32_t, double> state;
    // Expecting 0 makes the difference exactly the tolerance, with no rounding from an addition.
    // The negative side is used first, so the comparison must take the magnitude.
    for (const CatalogueRow& row : ParameterCatalogue) expected[static_cast<int32_t>(row.key)] = 0.0f;
    for (const CatalogueRow& row : ParameterCatalogue) state[static_cast<int32_t>(row.key)] = -kFlowTolerance;
    EXPECT_EQ(compareWithBank(state, expected).mismatches, 0);
    state[static_cast<int32_t>(ParameterCatalogue[5].key)] = std::nextafter(kFlowTolerance, 1.0);
    EXPECT_EQ(compareWithBank(state, expected).mismatches, 1);
}

// The self-test's pass rule at its edges: each threshold is exclusive.
TEST(SelfTest, PassRuleThresholdsAreExclusive) {
    const auto outcome = [](double peak, double left, double right) {
        SelfTestOutcome o;
        o.measure.peak = peak;
        o.measure.leftSquares = left;
        o.measure.rightSquares = right;
        o.pluginOutputs = 2;
        o.latchTests = true;
        return o;
    };
    // The passing values lie half a percent above their limits, and each failing line puts just
    // one of them on its limit.
    EXPECT_TRUE(selfTestPasses(outcome(1.005e-6, 1.005e-8, 1.005e-8)));
    EXPECT_FALSE(selfTestPasses(outcome(1e-6, 1.005e-8, 1.005e-8)));
    EXPECT_FALSE(selfTestPasses(outcome(1.005e-6, 1e-8, 1.005e-8)));
    EXPECT_FALSE(selfTestPasses(outcome(1.005e-6, 1.005e-8, 1e-8)));
}

// An option that must be followed by its value: absent or last gives none; the match is whole and first.
TEST(TestModeOptions, ValuedOptionNeedsItsValue) {
    const juce::StringArray a = argv({"--plugin", "p", "--report", "--plugin", "q", "--preset"});
    EXPECT_EQ(valuedOption(a, "--plugin").value_or("none"), "p");
    // The next argument is taken even when it is itself an option name.
    EXPECT_EQ(valuedOption(a, "--report").value_or("none"), "--plugin");
    EXPECT_FALSE(valuedOption(a, "--preset").has_value());  // the last argument
    EXPECT_FALSE(valuedOption(a, "--state-file").has_value());
    EXPECT_FALSE(valuedOption(a, "--Plugin").has_value());
    EXPECT_FALSE(valuedOption(argv({"--preset"}), "--preset").has_value());
    EXPECT_EQ(valuedOption(argv({"x", "--preset", "f"}), "--preset").value_or("none"), "f");
}

// A parameter whose name is as long as the reader lets it be.
class LongNameParameter : public IdParameter {
public:
    LongNameParameter() : IdParameter("77") {}
    // The name fills whatever length is asked for, so the length seen in the output shows the
    // limit that each writer passes.
    juce::String getName(int maximum) const override { return juce::String::repeatedString("n", maximum + 40).substring(0, maximum); }
    juce::String getLabel() const override { return "dB"; }
};

// The self-test's parameter file (name = value to six places) and the parameter list (index, name, unit, id).
TEST(TestModeWriters, ParameterLinesCutNamesAndRoundValues) {
    ParameterHolder plugin;
    plugin.add("12")->value = 0.1234567f;
    auto longName = std::make_unique<LongNameParameter>();
    // The value has to be set before the move, which leaves this pointer empty.
    longName->value = 1.0f;
    plugin.addHostedParameter(std::move(longName));
    // 0.1234567 is rounded to 0.123457, not cut. Names are limited to 128 characters here but to
    // 256 in the list below, where the empty unit of the first parameter leaves two tabs side by
    // side.
    EXPECT_EQ(parameterValuesText(plugin), "12=0.123457\n" + juce::String::repeatedString("n", 128) + "=1.000000\n");
    EXPECT_EQ(parameterListText(plugin), "0\t12\t\t12\n1\t" + juce::String::repeatedString("n", 256) + "\tdB\t77\n");
}

// Whitespace before a number is what atoi skips: the six C spaces, '\r' included.
TEST(TestModeOptions, AtoiSkipsEveryCWhitespace) {
    for (const char* text : {" 12", "\t12", "\n12", "\v12", "\f12", "\r12"}) EXPECT_EQ(atoiText(text), 12) << text;
    // 0x0e and 0x08 lie just outside the run from tab to carriage return, 0x09 to 0x0d, so they
    // aren't skipped and the text reads as 0. The literals are split because a hex escape would
    // otherwise swallow the digits after it.
    EXPECT_EQ(atoiText("\x0e" "12"), 0);
    EXPECT_EQ(atoiText("\x08" "12"), 0);
}

// Reports and WAV files go nowhere without a path, an earlier report is a file and never a folder, and the text
// is UTF-8 without a byte-order mark.
TEST(TestModeWriters, NoPathNoFolderNoMark) {
    juce::ScopedJuceInitialiser_GUI juce;
    kv25test::ScratchFolder scratch;
    const juce::File folder(juce::String((scratch / "r.json").string()));
    ASSERT_TRUE(folder.createDirectory());
    discardEarlierReport(folder.getFullPathName());
    EXPECT_TRUE(folder.isDirectory());  // a folder of that name stays
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    EXPECT_FALSE(writeStereoWav(juce::File(), 48000, buffer, 16));
    EXPECT_FALSE(writeStereoWav(juce::File("/dev/null"), 48000, buffer, 16));  // a target that can't be emptied
    const juce::File text(juce::String((scratch / "t.txt").string()));
    ASSERT_TRUE(writeTextLines(juce::String::fromUTF8("\xc3\xa9\n"), text));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(text.loadFileAsData(bytes));
    // The two UTF-8 bytes of the letter, then the line feed widened to CR LF: four bytes in all,
    // which leaves no room for a mark.
    EXPECT_EQ(bytes, juce::MemoryBlock("\xc3\xa9\r\n", 4));
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

// The render's level is the sum of squares of every sample, for its RMS.
TEST(RenderPreset, MeasureSumsTheSquares) {
    OutputMeasure m;
    const float x[] = {0.5f, -0.75f, 0.0f, 0.25f};
    m.add(x, 4);
    // 0.25 + 0.5625 + 0 + 0.0625 = 0.875, each term exact in binary, so the sum can be compared
    // without a tolerance.
    EXPECT_EQ(m.sumOfSquares, 0.875);
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

// An event on a block's first sample belongs to that block at offset 0, not to the block before; note-offs carry
// velocity 0.
TEST(RenderPreset, PhraseEventsOnBlockEdgesAndTheirVelocities) {
    RenderSettings s = renderSettings({});
    // Both positions are moved onto multiples of 256. The block starting at 256 ends at 511 and
    // must stay empty, and the one at 512 gets all three notes at offset 0; the same holds for 768
    // and 1024.
    s.noteOnSample = 512;
    s.noteOffSample = 1024;
    const auto eventsOf = [&](int start) {
        juce::MidiBuffer midi;
        addPhraseEvents(s, start, 256, midi);
        std::vector<std::pair<int, int>> out;  // (offset, velocity)
        for (const auto m : midi) out.emplace_back(m.samplePosition, m.getMessage().getVelocity());
        return out;
    };
    EXPECT_TRUE(eventsOf(256).empty());
    EXPECT_EQ(eventsOf(512), (std::vector<std::pair<int, int>>{{0, 95}, {0, 95}, {0, 95}}));
    EXPECT_TRUE(eventsOf(768).empty());
    EXPECT_EQ(eventsOf(1024), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}}));
}

}  // namespace
}  // namespace kv25standalone

namespace kv25standalone {
namespace {

// The first catalogue row ("ON", number 1) is written like any other.
TEST(MicroFilterProbe, TheFirstRowIsWrittenToo) {
    ParameterHolder plugin;
    auto* on = plugin.add("1");
    CatalogueWriter writer(plugin);
    // This row sits at index 0 of the catalogue, which is a valid match and must not be confused
    // with a number that has no row.
    EXPECT_TRUE(writer.set(1, 10.0f));
    EXPECT_EQ(on->value, 1.0f);
    EXPECT_EQ(writer.writes(), 1);
}

}  // namespace
}  // namespace kv25standalone
