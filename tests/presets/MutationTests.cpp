// Seeded mutation runs over the container and sound-state readers: hostile bytes never crash them, every
// rejection is one of the readers' sentences, and whatever decodes also survives an encode and decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <string>

#include "PresetTestSupport.h"
#include "RoundTrip.h"
#include "presets/ParameterCatalogue.h"
#include "presets/SoundState.h"

using namespace presettest;

namespace {

// Damaged presets are fed to decodePreset, and each result is judged by checkOne. One test mutates
// the bytes of whole seed files; the other mutates the sound state text and wraps it in a
// container afterwards, so that the damage reaches the text reader. A rejection must carry a
// sentence from this set, while an accepted file must have its full parameter count and pass the
// round trip. A new reader sentence has to be added here, or a correct rejection fails the test.
const std::set<std::string>& readerSentences() {
    static const std::set<std::string> s = {
        "This is not a supported VST3 preset.",
        "The preset chunk table is invalid.",
        "The preset contains an invalid data range.",
        "The preset has no unique sound state.",
        "This preset belongs to another instrument.",
        "The preset sound state is invalid.",
        "The preset sound state cannot be read.",
        "Enter a preset name.",
        "Use a shorter preset name without control characters.",
        "The preset name is not valid UTF-8.",
        "The preset contains a non-finite parameter.",
        "The preset contains duplicate parameters.",
        "The preset is incomplete for Korvel2+.",
    };
    return s;
}

// All choices are drawn from one generator with a fixed seed, so a run can be repeated with the
// same standard library. An extra draw anywhere shifts every later case.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, so below(3) is 0, 1 or 2. For n of 0 it gives 0, since n - 1 would wrap to
    // the largest size_t.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // Values that sit on the bounds the container reader tests.
    uint64_t edgeValue(uint64_t size) {
        // Differences may wrap for short files, which unsigned arithmetic allows: size 20 makes
        // size - 28 equal to 2^64 - 8. The pick ~0ull - 47 wraps to 0 when 48 is added, which
        // tests sums of offset and length.
        const uint64_t picks[] = {0, 1, 4, 47, 48, 49, 64, 65, size - 28, size - 8, size - 7, size, size + 1,
                                  0xFFFFFFFFull, 0x100000000ull, ~0ull, ~0ull - 47, uint64_t(rng_()) << 32 | rng_()};
        return picks[below(std::size(picks))];
    }

    void mutateFile(std::vector<uint8_t>& f) {
        const int count = 1 + int(below(4));
        // One to four mutations pile up on the same file. The loop ends once the file is empty,
        // because the byte cases would then index past its end.
        for (int m = 0; m < count && !f.empty(); ++m) {
            switch (below(6)) {
                case 0: f[below(f.size())] ^= uint8_t(1u << below(8)); break;
                case 1: f[below(f.size())] = uint8_t(rng_()); break;
                case 2: {  // a little-endian field at a spot the reader looks at
                    // The spots near the end are counted back from the file size: 100 bytes give
                    // 76, 84 and 92. Shorter files fall back to 0 instead of wrapping.
                    const size_t spots[] = {4, 40, f.size() >= 28 ? f.size() - 24 : 0, f.size() >= 20 ? f.size() - 16 : 0,
                                            f.size() >= 8 ? f.size() - 8 : 0, below(f.size())};
                    const size_t at = spots[below(std::size(spots))];
                    const int width = below(2) ? 8 : 4;
                    const uint64_t v = edgeValue(f.size());
                    // The low byte goes first, so 48 is written as 0x30 and then zeros. The bound
                    // on at + k cuts off a field that runs past the end, which also covers spot 40
                    // in a short file.
                    for (int k = 0; k < width && at + size_t(k) < f.size(); ++k) f[at + size_t(k)] = uint8_t(v >> (8 * k));
                    break;
                }
                case 3: f.resize(below(f.size() + 1)); break;
                case 4: f.insert(f.begin() + ptrdiff_t(below(f.size() + 1)), below(64), uint8_t(rng_())); break;
                default: {
                    const size_t at = below(f.size());
                    // The length runs from 0 to the smaller of 64 and the bytes left after at, so
                    // the end iterator stays within the file.
                    f.erase(f.begin() + ptrdiff_t(at), f.begin() + ptrdiff_t(at + below(std::min<size_t>(64, f.size() - at) + 1)));
                    break;
                }
            }
        }
    }

    void mutateText(std::string& t) {
        // These are C strings, so they cannot bring in a zero byte; the random character in case 0
        // can.
        static const char* const kPieces[] = {
            "<", ">", "/>", "\"", "=", " ", "<Param id=\"12219\" val=\"1\"/>", "<Param val=\"2\"/>", "id=\"0\"",
            "val=\"inf\"", "val=\"nan\"", "val=\"1e39\"", "val=\"\"", "-", "+", "1e-50", "&amp;", "&#0;", "&bogus;",
            "<!-- c -->", "<![CDATA[x]]>", "<?xml version=\"1.0\"?>", "\xC3", "\xED\xA0\x80", "\t", "name=\"\"",
            "pluginId=\"4B567932\"", "</Preset>", "<Preset pluginId=\"4B563235\">", "\x01", "0x1p3",
        };
        static const char* const kValues[] = {"inf", "-nan", "", "abc", "1e39", "-0", "1e-45", " 7", "+3x", "\x01",
                                              "\xC3", " ", "infinity", "1.5e+308"};
        const int count = 1 + int(below(4));
        for (int m = 0; m < count; ++m) {
            switch (below(6)) {
                case 5: {  // a new text for some attribute value: a val, an id or the name
                    const char* const attrs[] = {"val=\"", "id=\"", "name=\""};
                    const std::string attr = attrs[below(std::size(attrs))];
                    // Searches for val and id start at a random place so that different parameters
                    // are hit; name is searched from the start. Without a match the break leaves
                    // the switch, and this round changes nothing.
                    const size_t at = t.find(attr, attr[0] == 'n' ? 0 : below(t.size() + 1));
                    if (at == std::string::npos) break;
                    const size_t from = at + attr.size();
                    const size_t to = t.find('"', from);
                    if (to == std::string::npos) break;
                    // The text between the quotes is replaced and the quotes stay, so val="0.5"
                    // may become val="inf". This gets past the markup to the checks on values.
                    t.replace(from, to - from, kValues[below(std::size(kValues))]);
                    break;
                }
                case 0:
                    if (!t.empty()) t[below(t.size())] = char(rng_());
                    break;
                case 1: t.insert(below(t.size() + 1), kPieces[below(std::size(kPieces))]); break;
                case 2: {
                    const size_t at = below(t.size() + 1);
                    // A position at the very end is allowed and erases nothing, and a length past
                    // the end is clipped.
                    t.erase(at, below(40));
                    break;
                }
                case 3: {  // duplicate a stretch, often a whole Param
                    const size_t at = below(t.size() + 1);
                    const std::string piece = t.substr(at, below(80));
                    t.insert(below(t.size() + 1), piece);
                    break;
                }
                default: t.resize(below(t.size() + 1)); break;
            }
        }
    }

private:
    std::mt19937 rng_;
};

// A rejection names one of the readers' sentences; whatever decodes keeps the round-trip rule.
void checkOne(const std::vector<uint8_t>& file, int& decoded) {
    try {
        const Preset p = decodePreset(schema(), file);
        ASSERT_EQ(p.values.size(), size_t(kParameterCount));
    } catch (const PresetError& e) {
        // PresetError is the one type caught here. Any other exception leaves the function and
        // fails the test.
        ASSERT_TRUE(readerSentences().count(e.what())) << e.what();
        return;
    }
    ++decoded;
    const std::string fault = roundTripFault(schema(), file);
    ASSERT_EQ(fault, "") << soundStateText(parsePresetContainer(file));
}

TEST(Mutation, ContainerBytes) {
    const auto seeds = seedFiles();
    Mutator m(0xC0FFEE);
    int decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        // The seeds are used in turn, each as a fresh copy, so damage does not build up from one
        // round to the next.
        std::vector<uint8_t> f = seeds[size_t(i) % seeds.size()];
        m.mutateFile(f);
        checkOne(f, decoded);
        // A failed ASSERT inside checkOne returns from that function alone, so the loop has to
        // stop itself here.
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(decoded, 0);  // some mutations leave a readable file
}

TEST(Mutation, SoundStateText) {
    const std::string base = templateText();
    Mutator m(20261221);
    int decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string t = base;
        m.mutateText(t);
        // Rounds 0, 3, 6 and so on use the older class id, 1000 of the 3000, so texts are tried
        // under both ids.
        checkOne(fileWithText(t, i % 3 == 0 ? kOlderPresetClassId : kCurrentPresetClassId), decoded);
        if (HasFatalFailure()) return;
    }
    // Without this the test would still pass if every text were rejected and the round trip were
    // not tried once.
    EXPECT_GT(decoded, 0);
}

}  // namespace
