// Writes the preset fuzz corpus into the folder given: the factory bank's files, the INIT template in both
// class ids, one with foreign chunks, and the files that once broke the round-trip rule.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "RoundTrip.h"
#include "factory/FactoryPresetBank.h"

namespace {

void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    using namespace presettest;
    int n = 0;
    const auto add = [&](const std::vector<uint8_t>& bytes) { write(folder / ("seed-" + std::to_string(n++)), bytes); };
    for (const FactoryPresetRecord& r : buildFactoryPresetBank()) add(encodePreset(schema(), r.preset));
    for (const std::vector<uint8_t>& seed : seedFiles()) add(seed);
    for (const Reproducer& r : reproducers()) add(r.file);
    std::printf("%d files in %s\n", n, folder.c_str());
    return 0;
}
