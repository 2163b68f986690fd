// kv25-render-preset: renders a preset playing a held chord through the hosted instrument to a 24-bit WAV file.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "factory/FactoryPresetBank.h"
#include "kvhost/Host.h"
#include "kvinst/Instrument.h"
#include "presets/PresetLibrary.h"
#include "presets/PresetSchema.h"

namespace {

int failWith(const std::string& why) {
    std::fprintf(stderr, "kv25-render-preset: %s\n", why.c_str());
    return 1;
}

bool number(const std::string& text, double& out) {
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && std::isfinite(out);
}

const char* kUsage =
    "usage: kv25-render-preset (--preset INDEX|NAME | --file PRESET.vstpreset) --out FILE.wav\n"
    "       [--notes 60,64,67] [--velocity 100] [--hold SECONDS] [--tail SECONDS] [--rate HZ] [--block FRAMES]";

}  // namespace

int main(int argc, char** argv) {
    std::string preset, file, out, notesText = "60,64,67";
    double velocity = 100, hold = 2.0, tail = 2.0, rate = 48000, block = 256;
    std::string library = KV25_DEFAULT_SEM;
    std::string patch = (std::filesystem::path(KV25_DEFAULT_SEM).parent_path() / "Korvel2Plus.patch").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::puts(kUsage);
            return 0;
        }
        if (i + 1 >= argc) return failWith("the option " + a + " needs a value.");
        const std::string v = argv[++i];
        double* target = a == "--velocity" ? &velocity : a == "--hold" ? &hold : a == "--tail" ? &tail
                         : a == "--rate" ? &rate : a == "--block" ? &block : nullptr;
        if (target != nullptr) {
            if (!number(v, *target)) return failWith("the option " + a + " takes a number, not \"" + v + "\".");
        } else if (a == "--preset") preset = v;
        else if (a == "--file") file = v;
        else if (a == "--out") out = v;
        else if (a == "--notes") notesText = v;
        else if (a == "--library") library = v;
        else if (a == "--patch") patch = v;
        else return failWith("unknown option " + a + ".");
    }
    if (out.empty()) return failWith("no --out file is given.");
    if (preset.empty() == file.empty()) return failWith("give either --preset or --file.");
    if (!(velocity >= 1 && velocity <= 127)) return failWith("the velocity lies between 1 and 127.");
    if (!(hold > 0 && hold <= 600 && tail >= 0 && tail <= 600)) return failWith("hold and tail lie between 0 and 600 seconds.");
    if (!(rate >= 8000 && rate <= 384000)) return failWith("the sample rate lies between 8000 and 384000 Hz.");
    if (!(block >= 1 && block <= 8192) || block != std::floor(block)) return failWith("the block size is a whole number from 1 to 8192.");
    std::vector<int> notes;
    for (size_t at = 0; at <= notesText.size();) {
        size_t comma = notesText.find(',', at);
        if (comma == std::string::npos) comma = notesText.size();
        double n = 0;
        if (!number(notesText.substr(at, comma - at), n) || n < 0 || n > 127 || n != std::floor(n))
            return failWith("notes are whole numbers from 0 to 127, separated by commas.");
        notes.push_back(static_cast<int>(n));
        at = comma + 1;
    }

    // The sound.
    Preset sound;
    try {
        const std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
        if (!file.empty()) {
            PresetLibrary lib(std::filesystem::temp_directory_path(), buildPresetSchema(), bank);
            sound = lib.decodePreset(readPresetFile(file));
        } else {
            double index = -1;
            if (number(preset, index) && index == std::floor(index)) {
                if (index < 0 || index >= static_cast<double>(bank.size()))
                    return failWith("there is no factory preset " + preset + " (0 to " + std::to_string(bank.size() - 1) + ").");
                sound = bank[static_cast<size_t>(index)].preset;
            } else {
                bool found = false;
                for (const auto& r : bank)
                    if (r.preset.name == preset && !found) {
                        sound = r.preset;
                        found = true;
                    }
                if (!found) return failWith("there is no factory preset named \"" + preset + "\".");
            }
        }
    } catch (const std::exception& e) {
        return failWith(e.what());
    }

    std::string error;
    kvinst::InstrumentConfig config{library, patch, static_cast<float>(rate), static_cast<int>(block)};
    auto instrument = kvinst::Instrument::create(config, &error);
    if (!instrument) return failWith(error);
    for (const std::string& n : instrument->notices()) std::fprintf(stderr, "note: %s\n", n.c_str());
    instrument->applyPreset(kvinst::engineValuesOf(sound));

    const auto total = static_cast<int64_t>(std::llround((hold + tail) * rate));
    const auto release = static_cast<int64_t>(std::llround(hold * rate));
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(total)));
    std::vector<kvinst::MidiMessage> midi;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const int b = static_cast<int>(block);
    for (int64_t at = 0; at < total; at += b) {
        const int n = static_cast<int>(std::min<int64_t>(b, total - at));
        midi.clear();
        for (int note : notes) {
            if (at == 0) midi.push_back({0, 3, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}});
            if (release >= at && release < at + n)
                midi.push_back({static_cast<int32_t>(release - at), 3, {0x80, static_cast<uint8_t>(note), 0}});
        }
        instrument->process(channels[0].data() + at, channels[1].data() + at, n, midi.data(), static_cast<int>(midi.size()));
        if (terminal && (at / b) % 64 == 0) {
            const int percent = static_cast<int>(100 * (at + n) / total);
            std::fprintf(stderr, "\r[%-40s] %3d%%", std::string(static_cast<size_t>(percent * 40 / 100), '#').c_str(), percent);
        }
    }
    if (terminal) std::fprintf(stderr, "\r[%s] 100%%\n", std::string(40, '#').c_str());

    // Written beside the target and renamed, so a failure leaves no partial file.
    const std::string part = out + ".part";
    if (!kvhost::writeWavFile(part, channels, static_cast<int>(rate), &error, 24)) {
        std::filesystem::remove(part);
        return failWith(error);
    }
    std::error_code ec;
    std::filesystem::rename(part, out, ec);
    if (ec) {
        std::filesystem::remove(part);
        return failWith("could not write " + out + ": " + ec.message() + ".");
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
