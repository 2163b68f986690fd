// libFuzzer entry for the preset readers: any bytes either fail with a preset error or keep the round-trip rule
// (the decoded sound encodes to a file that decodes to it, and encoding that again gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "RoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    const std::string fault = presettest::roundTripFault(presettest::schema(), file);
    if (!fault.empty()) {
        std::fprintf(stderr, "round-trip rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
