// WAV files for renders: 32-bit float or 24-bit PCM out; 16-bit PCM, 24-bit PCM or 32-bit float in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "kvhost/Host.h"

namespace kvhost {
namespace {

// Converts between per-channel float vectors and the interleaved little-endian samples of a WAV
// file. The writer checks its arguments, builds the complete file in one string and only then
// opens the path; the reader loads the complete file into a string and walks its chunks by offset.
// Both go through the small put and get helpers for header fields, and both report failure through
// an optional error string. In the reader, the format chunk must come before the data chunk, since
// it tells how to decode the samples.
void put32(std::string& s, uint32_t v) {
    // Low byte first, whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended and overwrite
    // the higher bits. The caller must make sure that at + 3 lies inside the string.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}
uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate,
                  std::string* error, int bits) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // This test must come before channels[0] is read below.
    if (channels.empty() || channels.size() > 64) return fail("A WAV file needs 1 to 64 channels.");
    if (sampleRate <= 0) return fail("The sample rate must be positive.");
    if (bits != 32 && bits != 24) return fail("WAV files are written as 32-bit float or 24-bit PCM.");
    const uint32_t bytes = static_cast<uint32_t>(bits / 8);
    const size_t frames = channels[0].size();
    // The interleaving loop indexes each channel up to the first one's length, so a shorter
    // channel would be read past its end.
    for (const auto& c : channels)
        if (c.size() != frames) return fail("Every channel must have the same length.");
    // Computed in 64 bits so that the limit is tested on the true size. The margin of 64 leaves
    // room for the 44 header bytes in the 32-bit size fields.
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * channels.size() * bytes;
    if (dataBytes > 0xFFFFFFFFull - 64) return fail("The render is too long for a WAV file.");

    const auto n = static_cast<uint16_t>(channels.size());
    std::string out;
    out.reserve(static_cast<size_t>(dataBytes) + 64);
    out += "RIFF";
    // Counts what follows this field: 100 stereo frames of 24-bit PCM are 600 data bytes, so the
    // field holds 636 and the file has 644 bytes.
    put32(out, static_cast<uint32_t>(4 + 8 + 16 + 8 + dataBytes));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, bits == 32 ? 3 : 1);  // IEEE float or integer PCM
    put16(out, n);
    put32(out, static_cast<uint32_t>(sampleRate));
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 24 bits gives 288000 and 6.
    put32(out, static_cast<uint32_t>(sampleRate) * n * bytes);
    put16(out, static_cast<uint16_t>(n * bytes));
    put16(out, static_cast<uint16_t>(bits));
    out += "data";
    put32(out, static_cast<uint32_t>(dataBytes));
    for (size_t i = 0; i < frames; ++i) {
        for (const auto& c : channels) {
            char b[4];
            if (bits == 32) {
                // The float's bits are copied unchanged, so values beyond full scale and NaN are
                // kept in this format.
                std::memcpy(b, &c[i], 4);
            } else {
                // Full scale is 2^23 - 1; NaN writes as 0, beyond full scale clips.
                const float x = std::isnan(c[i]) ? 0.0f : std::clamp(c[i], -1.0f, 1.0f);
                // 1.0 becomes 8388607 and -1.0 becomes -8388607; 0.5 gives 4194303.5, which rounds
                // away from zero to 4194304.
                const auto q = static_cast<int32_t>(std::lround(static_cast<double>(x) * 8388607.0));
                for (int k = 0; k < 3; ++k) b[k] = static_cast<char>((static_cast<uint32_t>(q) >> (8 * k)) & 0xFF);
            }
            out.append(b, bytes);
        }
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return fail("Could not open the WAV file for writing.");
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes the buffer, so the test after it also catches a write that fails only at
    // that point.
    f.close();
    if (!f) return fail("Could not write the WAV file.");
    return true;
}

std::optional<WavData> readWavFile(const std::string& path, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<WavData> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail("Could not open the WAV file.");
    const std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        return fail("The file is not a RIFF WAVE file.");
    if (static_cast<uint64_t>(get32(s, 4)) + 8 != s.size()) return fail("The RIFF size does not match the file.");
    int format = 0, channels = 0, bits = 0;
    WavData wav;
    size_t at = 12;
    while (at + 8 <= s.size()) {
        const std::string id = s.substr(at, 4);
        const uint64_t size = get32(s, at + 4);
        // The loop condition covers the chunk's 8-byte header; this covers its body, so the reads
        // below stay inside the string.
        if (at + 8 + size > s.size()) return fail("A WAV chunk runs past the end of the file.");
        if (id == "fmt ") {
            if (size < 16) return fail("The WAV format chunk is too short.");
            format = get16(s, at + 8);
            channels = get16(s, at + 10);
            wav.sampleRate = static_cast<int>(get32(s, at + 12));
            bits = get16(s, at + 22);
        } else if (id == "data") {
            // Also rejects a format chunk that declares zero channels, which would make the frame
            // count divide by zero.
            if (channels <= 0) return fail("The WAV data comes before its format.");
            const bool isFloat = format == 3 && bits == 32;
            const bool isPcm16 = format == 1 && bits == 16;
            const bool isPcm24 = format == 1 && bits == 24;
            if (!isFloat && !isPcm16 && !isPcm24) return fail("Only 16-bit PCM, 24-bit PCM and 32-bit float WAV files are read.");
            const size_t bytes = static_cast<size_t>(bits / 8);
            // A partial frame at the end is dropped: 10 bytes of 16-bit stereo give 2 frames.
            const size_t frames = static_cast<size_t>(size) / (bytes * static_cast<size_t>(channels));
            wav.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i) {
                for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
                    const size_t p = at + 8 + (i * static_cast<size_t>(channels) + c) * bytes;
                    if (isFloat) {
                        const uint32_t raw = get32(s, p);
                        std::memcpy(&wav.channels[c][i], &raw, 4);
                    } else if (isPcm24) {
                        const uint32_t raw = static_cast<uint32_t>(static_cast<unsigned char>(s[p])) |
                                             (static_cast<uint32_t>(static_cast<unsigned char>(s[p + 1])) << 8) |
                                             (static_cast<uint32_t>(static_cast<unsigned char>(s[p + 2])) << 16);
                        // Moves the 24-bit sign into bit 31 and shifts back: 0xFFFFFF becomes -1,
                        // not 16777215.
                        const int32_t v = static_cast<int32_t>(raw << 8) >> 8;
                        wav.channels[c][i] = static_cast<float>(v / 8388607.0);
                    } else {
                        wav.channels[c][i] = static_cast<int16_t>(get16(s, p)) / 32768.0f;
                    }
                }
            }
            return wav;
        }
        // Chunks start on even offsets, so an odd size has a pad byte: size 5 advances by 14.
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return fail("The WAV file has no data chunk.");
}

}  // namespace kvhost
