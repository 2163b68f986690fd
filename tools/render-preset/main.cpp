// kv25-render-preset: renders a preset playing a held chord through the hosted instrument to a 24-bit WAV file.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "factory/FactoryPresetBank.h"
#include "kvhost/Host.h"
#include "kvinst/Instrument.h"
#include "kvinst/MidiFile.h"
#include "presets/PresetLibrary.h"
#include "presets/PresetSchema.h"

namespace {

// Returns 1 so that main can report and leave in one statement, and that value becomes the exit
// status.
int failWith(const std::string& why) {
    std::fprintf(stderr, "kv25-render-preset: %s\n", why.c_str());
    return 1;
}

// The whole text must be a number: "2s" stops before its end and fails, and so does empty text.
// std::from_chars also accepts "inf" and "nan", so the finite check keeps them out of the range
// tests in main.
bool number(const std::string& text, double& out) {
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && std::isfinite(out);
}

const char* kUsage =
    "usage: kv25-render-preset (--preset INDEX|NAME | --file PRESET.vstpreset) --out FILE.wav\n"
    "       [--notes 60,64,67 | --midi FILE.mid] [--velocity 100] [--hold SECONDS] [--tail SECONDS]\n"
    "       [--rate HZ] [--block FRAMES]\n"
    "Plays the notes together for --hold seconds (or the MIDI file), then --tail seconds of release.";

}  // namespace

int main(int argc, char** argv) {
    std::string preset, file, out, midiPath, notesText = "60,64,67";
    bool notesGiven = false;
    double velocity = 100, hold = 2.0, tail = 2.0, rate = 48000, block = 256;
    std::string library = KV25_DEFAULT_SEM;
    // The default patch sits in the folder of the default library. It is worked out before the
    // options are read, so --library alone does not move it.
    std::string patch = (std::filesystem::path(KV25_DEFAULT_SEM).parent_path() / "Korvel2Plus.patch").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::puts(kUsage);
            return 0;
        }
        // Past --help each option consumes the next argument whatever it looks like, so "--out
        // --notes" names a file "--notes".
        if (i + 1 >= argc) return failWith("the option " + a + " needs a value.");
        const std::string v = argv[++i];
        // The numeric options share one parse through this pointer; nullptr means the option is
        // text or unknown and falls to the chain below.
        double* target = a == "--velocity" ? &velocity : a == "--hold" ? &hold : a == "--tail" ? &tail
                         : a == "--rate" ? &rate : a == "--block" ? &block : nullptr;
        if (target != nullptr) {
            if (!number(v, *target)) return failWith("the option " + a + " takes a number, not \"" + v + "\".");
        } else if (a == "--preset") preset = v;
        else if (a == "--file") file = v;
        else if (a == "--out") out = v;
        else if (a == "--notes") {
            notesText = v;
            // The note text has a default, so its content cannot show whether --notes was given.
            // The flag lets the check against --midi tell.
            notesGiven = true;
        }
        else if (a == "--midi") midiPath = v;
        else if (a == "--library") library = v;
        else if (a == "--patch") patch = v;
        else return failWith("unknown option " + a + ".");
    }
    if (out.empty()) return failWith("no --out file is given.");
    // The two flags are equal when both options are missing and when both are given, so one
    // comparison refuses both cases.
    if (preset.empty() == file.empty()) return failWith("give either --preset or --file.");
    if (!(velocity >= 1 && velocity <= 127)) return failWith("the velocity lies between 1 and 127.");
    if (!(hold > 0 && hold <= 600 && tail >= 0 && tail <= 600)) return failWith("hold and tail lie between 0 and 600 seconds.");
    if (!midiPath.empty() && notesGiven) return failWith("give either --notes or --midi.");
    if (!(rate >= 8000 && rate <= 384000)) return failWith("the sample rate lies between 8000 and 384000 Hz.");
    if (!(block >= 1 && block <= 8192) || block != std::floor(block)) return failWith("the block size is a whole number from 1 to 8192.");
    std::vector<int> notes;
    // Running while at equals the size is what catches a trailing comma: for "60," the last pass
    // starts at 3, reads an empty piece and fails. An empty list fails the same way.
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
            // The library object serves only to decode this one file. Exceptions thrown while
            // reading or decoding end in the catch below as an ordinary error message.
            PresetLibrary lib(std::filesystem::temp_directory_path(), buildPresetSchema(), bank);
            sound = lib.decodePreset(readPresetFile(file));
        } else {
            double index = -1;
            // A whole number is taken as an index into the bank, so a preset named "12" cannot be
            // reached by name. "2.5" is not whole and is looked up as a name, while "-1" is
            // refused as an index.
            if (number(preset, index) && index == std::floor(index)) {
                if (index < 0 || index >= static_cast<double>(bank.size()))
                    return failWith("there is no factory preset " + preset + " (0 to " + std::to_string(bank.size() - 1) + ").");
                sound = bank[static_cast<size_t>(index)].preset;
            } else {
                bool found = false;
                // The match is exact, including case, and the first preset wins when several share
                // a name.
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

    // Written beside the target and renamed at the end, so a failure leaves no partial file; a folder that
    // cannot take it fails before the render.
    const std::string part = out + ".part";
    {
        // The inner scope closes the probe before it is removed. The removal matters because a bad
        // MIDI file or a failed instrument can still end the run before the real write.
        std::ofstream probe(part, std::ios::binary | std::ios::trunc);
        if (!probe) return failWith("could not write " + out + ".");
    }
    std::filesystem::remove(part);

    std::string error;
    std::vector<kvinst::TimedMidi> events;
    if (!midiPath.empty()) {
        std::ifstream in(midiPath, std::ios::binary);
        std::vector<uint8_t> bytes;
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The cap is 16 MiB, or 16777216 bytes, and a file of exactly that size still passes.
        if (!in || bytes.size() > (16u << 20)) return failWith("could not read the MIDI file " + midiPath + ".");
        auto read = kvinst::readMidiFile(bytes, rate, &error);
        if (!read) return failWith(error);
        events = std::move(*read);
        // A MIDI file replaces --hold: a last event at sample 95999 and 48000 Hz gives 96000 /
        // 48000 = 2 seconds. Without events only the tail is rendered.
        hold = events.empty() ? 0.0 : static_cast<double>(events.back().sample + 1) / rate;
    } else {
        // Note-ons all go to sample 0 and note-offs to one later sample, 2.0 * 48000 = 96000 by
        // default. Adding them in two passes keeps the list in time order, which the render loop
        // depends on. A fractional velocity is cut, so 100.5 plays as 100.
        for (int note : notes) events.push_back({0, {0, 3, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}}});
        const auto release = static_cast<int64_t>(std::llround(hold * rate));
        for (int note : notes) events.push_back({release, {0, 3, {0x80, static_cast<uint8_t>(note), 0}}});
    }
    kvinst::InstrumentConfig config{library, patch, static_cast<float>(rate), static_cast<int>(block)};
    auto instrument = kvinst::Instrument::create(config, &error);
    if (!instrument) return failWith(error);
    instrument->applyPreset(kvinst::soundOf(sound));

    // At least one frame is rendered, even for a MIDI file without events and a zero tail. The
    // defaults give (2 + 2) * 48000 = 192000 frames.
    const auto total = std::max<int64_t>(1, static_cast<int64_t>(std::llround((hold + tail) * rate)));
    // Checked before the buffers are allocated. The limits on hold and tail keep a chord far below
    // an hour, so only a MIDI file can reach this.
    if (total > static_cast<int64_t>(rate) * 3600) return failWith("the render would be longer than an hour.");
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(total)));
    std::vector<kvinst::MidiMessage> midi;
    size_t next = 0;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const int b = static_cast<int>(block);
    // The last block may be shorter: 192000 frames in blocks of 7000 make 27 full blocks and one
    // of 3000.
    for (int64_t at = 0; at < total; at += b) {
        const int n = static_cast<int>(std::min<int64_t>(b, total - at));
        midi.clear();
        // The index carries over between blocks, so an event is delivered once, in the block that
        // contains its sample. The scan stops at the first later event, so the list must be sorted
        // by sample.
        for (; next < events.size() && events[next].sample < at + n; ++next) {
            kvinst::MidiMessage m = events[next].message;
            // The instrument gets positions relative to the block: with blocks of 256, an event at
            // sample 96048 falls in the block starting at 96000 and gets frame 48.
            m.frame = static_cast<int32_t>(std::max<int64_t>(0, events[next].sample - at));
            midi.push_back(m);
        }
        instrument->process(channels[0].data() + at, channels[1].data() + at, n, midi.data(), static_cast<int>(midi.size()));
        // The bar is redrawn every 64 blocks and only on a terminal, so redirected error output
        // stays free of carriage returns. At frame 98560 of 192000 it shows 51% and 51 * 40 / 100
        // = 20 marks.
        if (terminal && (at / b) % 64 == 0) {
            const int percent = static_cast<int>(100 * (at + n) / total);
            std::fprintf(stderr, "\r[%-40s] %3d%%", std::string(static_cast<size_t>(percent * 40 / 100), '#').c_str(), percent);
        }
    }
    if (terminal) std::fprintf(stderr, "\r[%s] 100%%\n", std::string(40, '#').c_str());

    if (!kvhost::writeWavFile(part, channels, static_cast<int>(rate), &error, 24)) {
        std::filesystem::remove(part);
        return failWith(error);
    }
    std::error_code ec;
    // The partial file lies in the same folder as the target, so the rename stays within one file
    // system. The error_code form reports failure as a value, which lets the partial file be
    // removed first.
    std::filesystem::rename(part, out, ec);
    if (ec) {
        std::filesystem::remove(part);
        return failWith("could not write " + out + ": " + ec.message() + ".");
    }
    // Only the path goes to standard output, while progress and errors use standard error, so a
    // script can capture the result.
    std::printf("%s\n", out.c_str());
    return 0;
}
