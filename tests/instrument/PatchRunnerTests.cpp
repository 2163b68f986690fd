// The runner refuses a patch it cannot run, each time with a sentence that names the line.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ScratchFolder.h"
#include "kvinst/Instrument.h"

namespace {

// Writes the text to a scratch file, asks Instrument::create for a small instrument (48 kHz,
// blocks of 64, two voices) and hands back the sentence it refused with. The instrument itself
// never leaves: it is declared after the folder, so it is destroyed before the folder is.
std::string createWith(const std::string& text) {
    kv25test::ScratchFolder dir;
    const auto path = dir / "test.patch";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before create opens it.
    std::ofstream(path) << text;
    std::string error;
    auto inst = kvinst::Instrument::create({KV25_SEM_PATH, path.string(), 48000.0f, 64, 2}, &error);
    return inst ? "" : error;
}

TEST(PatchRunner, PatchesItCannotRunAreRefusedWithTheirLine) {
    // Ends in a newline so that whatever a case appends starts a line of its own.
    const std::string gate = "module gate voice \"BKW Korvel2Plus Legacy FX Gate\"\n";
    // A shared module, for the cases where a wire crosses between the voice scope and the shared
    // one.
    const std::string out = "module output shared \"BKW Korvel2Plus Output\"\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"module x voice \"No Such Module\"\n", "The patch names \"No Such Module\", which the manifest does not declare."},
        {gate + "host sideways\n", "The patch names an unknown host stage \"sideways\"."},
        {gate + "wire host.nothing -> gate.\"Original wet 0\"\n", "line 2 of the patch: the host has no output \"nothing\"."},
        {gate + "wire gate.\"Wet out 0\" -> host.nothing\n", "line 2 of the patch: the host has no input \"nothing\"."},
        {gate + "wire host.pitch -> other.\"Original wet 0\"\n", "line 2 of the patch: no module \"other\"."},
        {gate + "wire host.pitch -> gate.\"Wet out 9\"\n", "line 2 of the patch: \"gate\" has no pin \"Wet out 9\"."},
        {gate + "wire gate.\"Original wet 0\" -> gate.\"Original wet 1\"\n", "line 2 of the patch: a wire starts at an output."},
        {gate + "wire gate.\"Wet out 0\" -> gate.\"Wet out 1\"\n", "line 2 of the patch: a wire ends at an input."},
        {gate + "wire gate.\"Wet out 0\" -> gate.\"Enhanced\"\n", "line 2 of the patch: a wire joins pins of different kinds."},
        {gate + "wire host.pitch -> gate.\"Enhanced\"\n", "line 2 of the patch: a host signal feeds an audio input of a voice module."},
        {gate + "wire host.midi -> gate.\"Original wet 0\"\n", "line 2 of the patch: MIDI goes to a MIDI input."},
        {gate + "wire host.pitch -> host.gate\n", "line 2 of the patch: a wire joins two host signals."},
        {gate + out + "wire output.\"Left out\" -> gate.\"Original wet 0\"\n", "line 3 of the patch: a shared audio output cannot feed a voice."},
        {gate + out + "wire gate.\"Wet out 0\" -> host.outL\n", "line 3 of the patch: the host reads an audio output of its own scope."},
        {gate + "engine 9999 -> gate.\"Enhanced\"\n", "line 2 of the patch: no catalogue row 9999."},
        {gate + "engine 500 -> gate.\"Enhanced\" as cube\n", "line 2 of the patch: unknown form \"cube\"."},
        {gate + "engine 500 -> gate.\"Original wet 0\"\n", "line 2 of the patch: a row feeds an event-rate input."},
        {out + gate + "module output2 shared \"BKW Korvel2Plus Output\"\nmodule gate2 voice \"BKW Korvel2Plus Legacy FX Gate\"\n",
         "The patch runs a shared module between voice steps."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole sentence is compared, so a changed wording or a wrong line number fails as
        // surely as a patch that loads.
        EXPECT_EQ(createWith(c.text), c.error);
    }
    // The control: the gate line by itself must load, which shows that the refusals above come
    // from what each case adds.
    EXPECT_EQ(createWith(gate), "");
}

TEST(PatchRunner, BadSettingsAndMissingFilesAreRefused) {
    std::string error;
    EXPECT_FALSE(kvinst::Instrument::create({KV25_SEM_PATH, "/nonexistent.patch", 48000.0f, 64, 2}, &error));
    EXPECT_EQ(error, "Could not read the patch file /nonexistent.patch.");
    // The real patch is used here, so that the setting under test is the only thing wrong.
    const std::string patch = std::string(KV25_SOURCE_DIR) + "/platform/instrument/Korvel2Plus.patch";
    // 7999 lies just under the lower limit. NAN compares false with everything, so a range check
    // that only asks whether the rate is too low or too high would let it through.
    for (const float rate : {0.0f, 7999.0f, 400000.0f, NAN}) {
        EXPECT_FALSE(kvinst::Instrument::create({KV25_SEM_PATH, patch, rate, 64, 2}, &error));
        EXPECT_EQ(error, "The sample rate must lie between 8000 and 384000 Hz.");
    }
    // The nearest values outside the range, one on each side.
    for (const int block : {0, 8193}) {
        EXPECT_FALSE(kvinst::Instrument::create({KV25_SEM_PATH, patch, 48000.0f, block, 2}, &error));
        EXPECT_EQ(error, "The block size must lie between 1 and 8192.");
    }
    EXPECT_FALSE(kvinst::Instrument::create({"/nonexistent.sem", patch, 48000.0f, 64, 2}, &error));
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // sentence and leaves the rest of it open.
    EXPECT_EQ(error.rfind("Could not load the module library", 0), 0u) << error;
}

}  // namespace
