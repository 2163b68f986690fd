// The preset render command: a good render writes a 24-bit WAV; every failure is one line, a non-zero exit
// and no file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "factory/FactoryPresetBank.h"
#include "kvhost/Host.h"
#include "presets/PresetLibrary.h"
#include "presets/PresetSchema.h"

namespace {

// How one run of the command ended: its exit code, or -1 if it did not exit normally, and
// everything it wrote to stderr.
struct ToolRun {
    int code;
    std::string err;
};

// Runs the command through the shell and waits for it. The arguments are pasted in as they are, so
// callers put their own single quotes around paths and names. Standard output is dropped; stderr
// goes through a file in the folder, which each run overwrites.
ToolRun render(const std::string& args, const std::filesystem::path& folder) {
    const std::filesystem::path err = folder / "stderr.txt";
    const std::string command = std::string("'") + KV25_RENDER_PRESET + "' " + args + " > /dev/null 2> '" + err.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // std::system returns a wait status, not an exit code, so it has to be taken apart: an exit
    // with 1 would otherwise read as 256 on Linux.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(RenderTool, FactoryPresetByIndexOrNameGivesA24BitRenderThatSoundsAndEnds) {
    kv25test::ScratchFolder dir;
    const auto out = dir.root() / "chord.wav";
    ASSERT_EQ(render("--preset 0 --rate 24000 --hold 0.5 --tail 2 --out '" + out.string() + "'", dir.root()).code, 0);
    std::string error;
    const auto wav = kvhost::readWavFile(out.string(), &error);
    ASSERT_TRUE(wav) << error;
    EXPECT_EQ(wav->sampleRate, 24000);
    ASSERT_EQ(wav->channels.size(), 2u);
    // Half a second held and two seconds of tail make 2.5 s, at 24000 Hz 60000 frames.
    EXPECT_EQ(wav->channels[0].size(), 60000u);
    float held = 0, end = 0;
    // From 0.1 s to 0.5 s, while the chord is held and past its first attack; the loop below takes
    // the last 0.2 s of the tail.
    for (size_t i = 2400; i < 12000; ++i) held = std::max(held, std::fabs(wav->channels[0][i]));
    for (size_t i = 55200; i < 60000; ++i) end = std::max(end, std::fabs(wav->channels[0][i]));
    EXPECT_GT(held, 1e-3);
    EXPECT_EQ(end, 0.0f);  // below one 24-bit step after the release
    std::ifstream raw(out, std::ios::binary);
    // In a WAV file whose fmt chunk comes first, the bits per sample stand at byte 34: 12 bytes of
    // RIFF header, 8 of chunk header, then 14 into the format data. The field is little-endian, so
    // its low byte is enough.
    char fmt[36];
    raw.read(fmt, 36);
    EXPECT_EQ(uint8_t(fmt[34]), 24);  // bits per sample
}

// Saves a factory preset to a file, renders it once from that file and once by its index, and
// expects the same samples from both.
TEST(RenderTool, APresetFileSoundsLikeTheFactoryPresetItWasSavedFrom) {
    kv25test::ScratchFolder dir;
    const auto bank = buildFactoryPresetBank();
    const PresetLibrary library(dir.root(), buildPresetSchema(), bank);
    library.exportPreset(bank[40].preset, dir / "saved.vstpreset");
    // Both runs share this string, so that only the source of the preset can make them differ; it
    // ends in an open quote that each call closes after its own path.
    const std::string common = " --rate 16000 --hold 0.3 --tail 0.2 --out '";
    ASSERT_EQ(render("--file '" + (dir / "saved.vstpreset").string() + "'" + common + (dir / "a.wav").string() + "'", dir.root()).code, 0);
    ASSERT_EQ(render("--preset 40" + common + (dir / "b.wav").string() + "'", dir.root()).code, 0);
    std::string error;
    const auto a = kvhost::readWavFile((dir / "a.wav").string(), &error);
    const auto b = kvhost::readWavFile((dir / "b.wav").string(), &error);
    ASSERT_TRUE(a && b) << error;
    EXPECT_EQ(a->channels, b->channels);
    float peak = 0;
    for (float x : a->channels[0]) peak = std::max(peak, std::fabs(x));
    // Two silent renders would also be equal, so the sound itself is checked too.
    EXPECT_GT(peak, 1e-3);
}

TEST(RenderTool, FailuresAreOneLineWithANonZeroExitAndNoFile) {
    kv25test::ScratchFolder dir;
    const std::string out = (dir.root() / "x.wav").string();
    {
        // The inner scope closes both streams, and so writes their contents out, before the
        // command reads the files.
        std::ofstream bad(dir.root() / "bad.vstpreset", std::ios::binary);
        bad << "not a preset";
        std::ofstream mid(dir.root() / "bad.mid", std::ios::binary);
        mid << "MThd";
    }
    const std::string badPreset = (dir.root() / "bad.vstpreset").string();
    const std::string badMidi = (dir.root() / "bad.mid").string();
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--preset 160 --out '" + out + "'", "there is no factory preset 160"},
        {"--preset 'No Such Sound' --out '" + out + "'", "there is no factory preset named"},
        {"--file '" + (dir.root() / "missing.vstpreset").string() + "' --out '" + out + "'", ""},
        {"--file '" + badPreset + "' --out '" + out + "'", ""},
        {"--preset 0 --midi '" + badMidi + "' --out '" + out + "'", "The MIDI file is not a Standard MIDI File."},
        {"--preset 0 --midi '" + (dir.root() / "none.mid").string() + "' --out '" + out + "'", "could not read the MIDI file"},
        {"--preset 0 --rate fast --out '" + out + "'", "the option --rate takes a number"},
        {"--preset 0 --notes 60,200 --out '" + out + "'", "notes are whole numbers"},
        {"--preset 0 --frobnicate 1 --out '" + out + "'", "unknown option --frobnicate"},
        {"--preset 0", "no --out file is given"},
        {"--preset 0 --out '" + (dir.root() / "no" / "such" / "folder.wav").string() + "'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = render(c.args, dir.root());
        EXPECT_NE(r.code, 0);
        // Exactly one newline: a message without its line end fails here, and so does a second
        // line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("kv25-render-preset: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The cases share one folder, so a file left behind by an earlier case would show here as
        // well. The .part name beside it must not be left either.
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    }
}

}  // namespace
