// Pins every factory preset: users' favourites refer to presets by these ids, so neither an id nor a value may
// change unnoticed. The table was recorded when the bank matched its stated tables value by value.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "FactoryTestSupport.h"

namespace {

using namespace factorytest;

// FNV-1a over the id, the category, the name and every (key, value bits) pair in key order.
uint64_t presetHash(const FactoryPresetRecord& r) {
    // The hash starts from the FNV offset basis and takes in one byte at a time, so it depends on
    // the order of the fields as well as on their content. Reordering the mix calls below, or
    // adding one, changes every entry of the pinned table.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&](const void* data, size_t size) {
        // Xor comes before the multiplication, which makes this the 1a variant of FNV. The product
        // wraps modulo 2^64, which unsigned arithmetic defines, so overflow is part of the result.
        for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
    };
    const auto mixText = [&](const std::string& s) {
        // The length is passed explicitly, so a NUL inside a text would be hashed like any other
        // byte.
        mix(s.data(), s.size());
        // The one byte taken from the empty literal is its terminating NUL. Without it, id "ab"
        // with category "c" would hash like id "a" with category "bc". A zero byte still changes
        // the hash, because the multiplication follows the xor.
        mix("", 1);  // a separator, so that bytes cannot move between fields unnoticed
    };
    mixText(r.id);
    mixText(r.category);
    mixText(r.preset.name);
    for (const auto& [key, value] : r.preset.values) {
        // The value goes in as its bit pattern, so even a change in the last bit of a float, or
        // from 0 to -0, gives another hash.
        const uint32_t b = bits(value);
        // Key and bits are hashed as they lie in memory, so widening the key's type would change
        // every hash although no preset had changed.
        mix(&key, sizeof key);
        mix(&b, sizeof b);
    }
    return h;
}

// Entry i belongs to the preset at bank index i, so moving a preset within the bank fails the test
// just as editing one does. The array takes its length from the list, and the test compares that
// length with the bank's.
constexpr uint64_t kPinned[] = {
    0x6afaf43ac6d3f9eaull, 0x89b8d1880d53e678ull, 0xb3c78a1bc65cbdbaull, 0xccebe5f4111a61eeull,
    0xcc7a673e7f6110fcull, 0xc0995435f2ab0db6ull, 0xfa9adc9e5009e6d8ull, 0x0cad7abcfe0dabfbull,
    0x3283b897c22e46acull, 0xdf453c3ac066ed4full, 0x7c110000e3cdca47ull, 0xef40078c6a75f644ull,
    0xbe9713c8a79fdda9ull, 0x99bc96710cb3f05dull, 0x63b944c9e71637d6ull, 0xab26b5dc2b7aa8b0ull,
    0xde4256c66b13ec25ull, 0xca20db8ea60e1ce8ull, 0xd81d5766cd298c99ull, 0x5437e57632a2d3b4ull,
    0x00af382058ccc741ull, 0xeb1cc330f3b53376ull, 0xfe33e65252285c52ull, 0xbe976bd8601de1caull,
    0xb74cba793f3f127dull, 0x51be20da18b718e7ull, 0xe8b5cd2c8de96768ull, 0x6d29f41a9b59d934ull,
    0xf992d144b18b8921ull, 0xbb0c39268114c331ull, 0x960833530a1697d5ull, 0xd5c933d00155fe3dull,
    0xef46ee0298f575b0ull, 0x0b1c89118e1c6332ull, 0xf87a47c51a118f23ull, 0x817d40580d11516full,
    0xc48f95b37eff4405ull, 0x7750f1cc9d427b56ull, 0xde95cf1116675503ull, 0xab8362a1df524978ull,
    0x9389a151c308debaull, 0x314d957230e930a5ull, 0xae028199c3ed0295ull, 0x4933d26fff29b29bull,
    0x119f54e17bf1e84full, 0xcb9f7b0a12de1174ull, 0xc82569a4e3bece9eull, 0x900176f6f73ada66ull,
    0x7d721a963fc81985ull, 0xe67c50287dd01cdeull, 0x9d109168cad89542ull, 0xc4d6c17a22ae7893ull,
    0xcbe5d8b4231772e6ull, 0xf7376e53c41aeda9ull, 0x2de8c9c0a0f34a6cull, 0x9dd35cff7a072ac8ull,
    0x73aaafcd9c61122dull, 0xbad2b8b0f7c7252eull, 0x71035fdecc4f6881ull, 0x8e0f80da425eaa63ull,
    0x3277cada96214a63ull, 0x5f6e1fe2da63b484ull, 0xb13b11e51878b61cull, 0xb52900ad888d9950ull,
    0x8484f02abc8b09baull, 0xf7034bef1bb3944dull, 0x22be3d5fa2685d2eull, 0x55e911414bbe2671ull,
    0x72aa364bc6ce2829ull, 0x21c8532908760534ull, 0x436937344af0b1b0ull, 0x8d89617b6f23975eull,
    0x28edd08ef9f0735dull, 0x823d50335a3ea7b4ull, 0xdbb2ec9e27834b8bull, 0x3251773c54fb4e24ull,
    0xe270f7a9af543facull, 0x115d594c5b19a75eull, 0x097f3afd77d7c8bbull, 0xce75244481475c7cull,
    0x3d713910bb8dac0bull, 0x16e41e375d257474ull, 0x622496fef45bc500ull, 0x3bfb718c4ecd6d5dull,
    0x28480926695d8a7dull, 0x222a72fccc5b563bull, 0x1341598fa93c73ecull, 0x0cfbfe6c7b9511abull,
    0x58f2912a80af0232ull, 0xb5a397022739d167ull, 0x317de2d0e38d1211ull, 0x2f01f4955a952e83ull,
    0x5e708b93d536543bull, 0x3e02b9efd1a423bfull, 0x411ecd1314c68245ull, 0x8e46fc1efb65678cull,
    0x0d2ea846bbc0a15cull, 0xa35d0b5067ce4c1full, 0xdaf41f3ac56e2a91ull, 0x445783d2077decaaull,
    0x938eb1c6d34abeb8ull, 0x1ea459f93bf116e2ull, 0x3a7ac05e591c5d62ull, 0x1f6fa8863e0edfe8ull,
    0x075d909c0fe53edcull, 0x8f66aeed722f13efull, 0x0cb27457862a6141ull, 0xba070ec3ac27040bull,
    0x373bda9e6e11750cull, 0x96d3a80caee95798ull, 0x811335745df33129ull, 0x476849ecfd657533ull,
    0xcea13872b9b4b0c5ull, 0x40d0ef3ae17ee490ull, 0x40e15c1f70ecc3e0ull, 0xde37955f85716677ull,
    0xfa50b2b29cbeb6baull, 0xfa401c410345b39cull, 0xec65967383d288ddull, 0xf8fe3445b504a3afull,
    0x5027ba5d23cd2aa5ull, 0xa8b5af56c814037eull, 0x191574c31868f9f9ull, 0xd96d988cf4c942ceull,
    0x263a752e4496cffbull, 0xb1e23f1f90958da9ull, 0x718523517fff84f2ull, 0x614bff058434915aull,
    0x46db4f1c467b0744ull, 0xaff8b1f7e47074c6ull, 0x068c06400dccfedaull, 0x333ae0d4935ddecbull,
    0xe9c0c1927017c6d7ull, 0x905a3dfb5a2ec41eull, 0x0e886b09ff934be0ull, 0xe0d3afe360118b08ull,
    0xa7f53a3ad0dedac2ull, 0x3be39a252ce0a854ull, 0xe97560c1a1e4a2edull, 0xc8471116c6b3f9c6ull,
    0x4ae0b1e688859858ull, 0xe2ea39ef11387929ull, 0x8d1b6253f6f5ccc3ull, 0xe00135f862dcd4a0ull,
    0x842f0373bd6fce6dull, 0x5e387f95e622073eull, 0x0ab337b9a90f2111ull, 0x322167e247a6ef57ull,
    0x11119e9033f0bbf9ull, 0x60c820fce6d7573dull, 0x7904d871601ae477ull, 0x46268e0e2b2c8e1aull,
    0x6ab76e47a33c6b5bull, 0x7e45665a7b3443ecull, 0x941929a3f26cebe5ull, 0x2f566e4a94d13f32ull,
    0x05cff6e06b17c5e2ull, 0x17256f51637b5cfeull, 0x55d71c9a7d92db7aull, 0x23a0f17eba93b26aull,
};

TEST(FactoryPins, EveryPresetKeepsItsIdNameAndValues) {
    // This check does not stop the test, so after a change in the bank's size the loop still
    // builds the full replacement table.
    EXPECT_EQ(bank().size(), std::size(kPinned));
    std::string table;  // the table as the bank is now, for a deliberate change
    // The bank's size stands for "none differs", since no valid index can equal it.
    size_t firstDiffering = bank().size();
    for (size_t i = 0; i < bank().size(); ++i) {
        const uint64_t h = presetHash(bank()[i]);
        char line[64];
        // One line takes 23 characters: "0x", sixteen zero-padded digits and "ull,\n". With its
        // terminator it fits well within the 64 bytes.
        std::snprintf(line, sizeof line, "0x%016" PRIx64 "ull,\n", h);
        table += line;
        // The index is tested first, because the bank may be longer than the table. A preset
        // beyond the table's end counts as differing.
        const bool same = i < std::size(kPinned) && h == kPinned[i];
        if (!same && firstDiffering == bank().size()) firstDiffering = i;
    }
    // Only the first difference is named, but the printed table covers the whole bank. If presets
    // are merely missing from the end, nothing differs here and the size check above is what
    // fails.
    if (firstDiffering < bank().size()) {
        const FactoryPresetRecord& r = bank()[firstDiffering];
        ADD_FAILURE() << "factory preset " << firstDiffering << " (" << r.id << ", \"" << r.preset.name
                      << "\") differs from its pinned form; the bank as it is now:\n"
                      << table;
    }
}

}  // namespace
