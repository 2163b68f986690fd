// The WAV writer and reader that renders and their tests use.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "kvhost/Host.h"

namespace {

// Checks that samples written to a WAV file come back unchanged, and that uneven or damaged input
// is refused with an error text. Each test works in the test temporary folder and removes the file
// it wrote.
std::string tempPath(const char* name) { return ::testing::TempDir() + name; }

TEST(Wav, RoundTripIsExactForFloatSamples) {
    const std::vector<std::vector<float>> channels = {{0.0f, 0.5f, -1.0f, 1e-30f}, {1.0f, -0.25f, 3.0f, -0.0f}};
    const std::string path = tempPath("kv25_roundtrip.wav");
    std::string error;
    ASSERT_TRUE(kvhost::writeWavFile(path, channels, 44100, &error)) << error;
    const auto wav = kvhost::readWavFile(path, &error);
    ASSERT_TRUE(wav) << error;
    EXPECT_EQ(wav->sampleRate, 44100);
    ASSERT_EQ(wav->channels.size(), 2u);
    // Bytes are compared, not values: with == a -0.0f that came back as 0.0f would pass.
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::memcmp(&wav->channels[c][i], &channels[c][i], 4), 0);
    std::remove(path.c_str());
}

TEST(Wav, WriterRejectsUnevenChannelsAndReaderRejectsDamage) {
    std::string error;
    EXPECT_FALSE(kvhost::writeWavFile(tempPath("x.wav"), {{1.0f}, {}}, 48000, &error));
    EXPECT_EQ(error, "Every channel must have the same length.");
    EXPECT_FALSE(kvhost::writeWavFile(tempPath("x.wav"), {}, 48000, &error));

    const std::string path = tempPath("kv25_damaged.wav");
    ASSERT_TRUE(kvhost::writeWavFile(path, {{1.0f, 2.0f}}, 48000, &error));
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // A RIFF file keeps its size at byte 4, after the four letters of its tag, so this changes
        // the lowest byte of the size and leaves the samples alone.
        f.seekp(4);
        f.put('\x7f');  // RIFF size no longer matches
    }
    EXPECT_FALSE(kvhost::readWavFile(path, &error));
    EXPECT_EQ(error, "The RIFF size does not match the file.");
    std::remove(path.c_str());
}

}  // namespace
