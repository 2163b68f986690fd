// The panel's preset listing refresh (library listing plus the repeated-legacy filter) and one sound-browser open
// (refresh, then painting the overlay) with the whole factory bank and 256 user presets on disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "factory/FactoryPresetBank.h"
#include "kvhost/CairoDrawing.h"
#include "panel/Korvel2Panel.h"
#include "presets/AtomicFile.h"
#include "presets/PresetLibrary.h"
#include "presets/PresetSchema.h"

namespace {

constexpr int kUserPresets = 256;

// A scratch per-user folder holding the user presets; the panel set up over it.
struct Fixture {
    std::filesystem::path root;
    Korvel2Panel* panel = nullptr;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv25-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        const std::filesystem::path presets = root / "config" / "Brackwater" / "Korvel2+" / "Presets";
        std::filesystem::create_directories(presets);
        std::vector<FactoryPresetRecord> bank = buildFactoryPresetBank();
        const PresetLibrary library(presets, buildPresetSchema(), buildFactoryPresetBank());
        for (int i = 0; i < kUserPresets; ++i) {
            Preset p = bank[static_cast<size_t>(i % 160)].preset;
            p.name = "User sound " + std::to_string(i);
            writeFileAtomically(presets / (newPresetId() + ".vstpreset"), library.encodePreset(p));
        }
        panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
        panel->runGuarded([] {});
    }
    ~Fixture() {
        panel->release();
        std::filesystem::remove_all(root);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_RefreshPresetList(benchmark::State& state) {
    Korvel2Panel* panel = fixture().panel;
    for (auto _ : state) {
        panel->refreshPresetList();
        benchmark::DoNotOptimize(panel->listing().data());
    }
    state.counters["entries"] = static_cast<double>(panel->listing().size());
}
BENCHMARK(BM_RefreshPresetList)->Unit(benchmark::kMillisecond);

void BM_OpenBrowser(benchmark::State& state) {
    Korvel2Panel* panel = fixture().panel;
    kvhost::OffscreenSurface surface(1024, 925);
    for (auto _ : state) {
        panel->openBrowser();
        panel->paintBrowser(surface.context());
    }
}
BENCHMARK(BM_OpenBrowser)->Unit(benchmark::kMillisecond);

// The library's own share of a refresh: reading and decoding every user file.
void BM_LibraryListing(benchmark::State& state) {
    const PresetLibrary library(fixture().root / "config" / "Brackwater" / "Korvel2+" / "Presets", buildPresetSchema(),
                                buildFactoryPresetBank());
    for (auto _ : state) benchmark::DoNotOptimize(library.listPresets());
}
BENCHMARK(BM_LibraryListing)->Unit(benchmark::kMillisecond);

}  // namespace
