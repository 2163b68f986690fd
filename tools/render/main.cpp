// kv25-render: loads the modules library, runs one module on generated signals and writes its outputs to WAV.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvhost/Host.h"

namespace {

const char* kUsage =
    "usage: kv25-render --module ID --out FILE.wav [--sem PATH] [--rate HZ] [--seconds S] [--block N]\n"
    "                   [--input PIN=sine:HZ[:AMP] | PIN=const:V | PIN=noise:AMP]... [--set PIN=VALUE]...\n"
    "                   [--output PIN]... [--until S]\n"
    "Writes the module's audio outputs (all of them unless --output names some) as 32-bit float WAV.\n"
    "With --until the input signals fall silent after S seconds, so the render ends in the module's tail.\n";

// The meaning of a depends on the kind: frequency in Hz for sine, the value itself for const, the
// amplitude for noise. Only sine reads b, as its amplitude, which stays 1 when omitted.
struct Signal {
    int pin = -1;
    std::string kind;
    double a = 0.0, b = 1.0;
};

// The whole text must be consumed, so "48k" fails. "nan" and "inf" do parse, which is why the
// range checks in main are written as !(low <= x && x <= high): NaN fails every comparison and is
// refused.
bool parseNumber(const std::string& s, double& out) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A fraction such as "3.5" leaves characters over and fails, and a value too large for int is
// reported as an error rather than wrapped.
bool parseInt(const std::string& s, int& out) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

int fail(const std::string& why) {
    std::fprintf(stderr, "kv25-render: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sem = KV25_DEFAULT_SEM, moduleId, outPath;
    // A negative until means no cut-off; the option itself accepts only zero or more, so the
    // default cannot be typed in.
    double rate = 48000.0, seconds = 1.0, until = -1.0;
    int block = 64;
    std::vector<Signal> signals;
    std::vector<std::pair<int, double>> sets;
    std::vector<int> outputs;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) return fail("option " + arg + " needs a value\n" + kUsage);
        const std::string value = argv[++i];
        if (arg == "--sem") {
            sem = value;
        } else if (arg == "--module") {
            moduleId = value;
        } else if (arg == "--out") {
            outPath = value;
        } else if (arg == "--rate") {
            if (!parseNumber(value, rate) || !(rate >= 1000.0 && rate <= 768000.0)) return fail("bad --rate " + value);
        } else if (arg == "--seconds") {
            if (!parseNumber(value, seconds) || !(seconds > 0.0 && seconds <= 3600.0)) return fail("bad --seconds " + value);
        } else if (arg == "--block") {
            if (!parseInt(value, block) || block < 1 || block > 65536) return fail("bad --block " + value);
        } else if (arg == "--until") {
            if (!parseNumber(value, until) || !(until >= 0.0)) return fail("bad --until " + value);
        } else if (arg == "--output") {
            int pin = 0;
            if (!parseInt(value, pin)) return fail("bad --output " + value);
            outputs.push_back(pin);
        } else if (arg == "--input" || arg == "--set") {
            // --input and --set share the PIN= prefix, split at the first equals sign. The pin
            // must be an integer; whether it exists is checked once the module is loaded.
            const auto eq = value.find('=');
            int pin = 0;
            if (eq == std::string::npos || !parseInt(value.substr(0, eq), pin)) return fail("bad " + arg + " " + value);
            const std::string rest = value.substr(eq + 1);
            if (arg == "--set") {
                double v = 0.0;
                if (!parseNumber(rest, v)) return fail("bad --set value " + rest);
                sets.emplace_back(pin, v);
                // Leaves before the signal parsing below, so a --set value never becomes an input
                // signal.
                continue;
            }
            Signal s;
            s.pin = pin;
            // For "3=sine:440:0.5" the rest is "sine:440:0.5": the first colon gives the kind
            // "sine" and the parameters "440:0.5", and the second splits those into a = 440 and b
            // = 0.5.
            const auto c1 = rest.find(':');
            s.kind = rest.substr(0, c1);
            std::string params = c1 == std::string::npos ? "" : rest.substr(c1 + 1);
            const auto c2 = params.find(':');
            // The first parameter is required: "3=const" leaves it empty, and empty text does not
            // parse.
            if (!parseNumber(params.substr(0, c2), s.a)) return fail("bad --input " + value);
            if (c2 != std::string::npos && !parseNumber(params.substr(c2 + 1), s.b)) return fail("bad --input " + value);
            if (s.kind != "sine" && s.kind != "const" && s.kind != "noise") return fail("unknown signal " + s.kind);
            signals.push_back(s);
        } else {
            return fail("unknown option " + arg + "\n" + kUsage);
        }
    }
    if (moduleId.empty() || outPath.empty()) return fail(std::string("--module and --out are required\n") + kUsage);

    std::string error;
    auto library = kvhost::ModuleLibrary::open(sem, &error);
    if (!library) return fail(error);
    // The module is created with the block size as given, and the render loop never asks it for
    // more frames than that.
    auto module = kvhost::AudioModule::create(library, moduleId, static_cast<float>(rate), block, nullptr, &error);
    if (!module) return fail(error);
    const kvhost::PluginDecl& decl = module->declaration();

    // Output order sets the channel order in the WAV file: declaration order by default, otherwise
    // the order of the --output options, where a repeated pin gives a repeated channel.
    if (outputs.empty()) {
        for (const auto& p : decl.audioPins)
            if (p.audioRate && p.out) outputs.push_back(p.id);
    }
    // Pins are checked before rendering starts, so the loop can use the input and output pointers
    // without testing them.
    for (int pin : outputs)
        if (module->output(pin) == nullptr) return fail("pin " + std::to_string(pin) + " is not an audio output");
    for (const auto& s : signals)
        if (module->input(s.pin) == nullptr) return fail("pin " + std::to_string(s.pin) + " is not an audio input");
    for (const auto& [pin, v] : sets) {
        const kvhost::PinDecl* p = decl.audioPin(pin);
        if (p == nullptr || p->out || p->audioRate) return fail("pin " + std::to_string(pin) + " is not a control input");
        // The declared datatype picks the setter. A bool is true for anything but zero, and the
        // remaining types are rounded to the nearest integer with halves away from zero, so 2.5
        // becomes 3.
        if (p->datatype == "float") module->setFloat(0, pin, static_cast<float>(v));
        else if (p->datatype == "bool") module->setBool(0, pin, v != 0.0);
        else module->setInt(0, pin, static_cast<int32_t>(std::lround(v)));
    }
    // Only const inputs are marked as not streaming; their buffers are still filled in every
    // block.
    for (const auto& s : signals) module->setStreaming(0, s.pin, s.kind != "const");

    const auto total = static_cast<int64_t>(std::llround(seconds * rate));
    std::vector<std::vector<float>> channels(outputs.size());
    for (auto& c : channels) c.reserve(static_cast<size_t>(total));
    // The fixed seed makes repeated runs of the same build and options draw the same noise. All
    // noise inputs share this generator, so adding one changes the samples the others receive.
    std::mt19937 noise(12345);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int64_t done = 0; done < total;) {
        // The final block takes what is left: 48000 frames in blocks of 7000 end with one of 6000.
        const int n = static_cast<int>(std::min<int64_t>(block, total - done));
        for (const auto& s : signals) {
            float* in = module->input(s.pin);
            for (int i = 0; i < n; ++i) {
                // Time counts from the start of the render, not of the block, so a sine keeps its
                // phase across block borders.
                const double t = static_cast<double>(done + i) / rate;
                in[i] = s.kind == "sine"    ? static_cast<float>(s.b * std::sin(2.0 * M_PI * s.a * t))
                        : s.kind == "const" ? static_cast<float>(s.a)
                                            : static_cast<float>(s.a) * uniform(noise);
                // With --until 0.5 at 48000 Hz, sine and noise are zero from frame 24000 on, while
                // const inputs keep their value. Noise is still drawn and then discarded, so the
                // generator advances as before.
                if (until >= 0.0 && t >= until && s.kind != "const") in[i] = 0.0f;
            }
        }
        module->process(n);
        for (size_t c = 0; c < outputs.size(); ++c) {
            const float* out = module->output(outputs[c]);
            // The output is copied right after its block is processed, before the next call to
            // process.
            channels[c].insert(channels[c].end(), out, out + n);
        }
        done += n;
    }
    if (!kvhost::writeWavFile(outPath, channels, static_cast<int>(rate), &error)) return fail(error);
    std::printf("wrote %s: %zu channel(s), %lld frames at %g Hz\n", outPath.c_str(), channels.size(),
                static_cast<long long>(total), rate);
    return 0;
}
