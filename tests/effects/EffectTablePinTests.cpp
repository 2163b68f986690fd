// Pins the effect catalogue, its detail tables and every engine-set descriptor layout, so that no caption,
// range, default, step or shape changes unnoticed. Recorded when all 42 entries and layouts matched their
// stated tables; a failure names the first entry that differs. KV25_PRINT_PINS=1 prints the current table.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "effects/slot/EffectDescriptor.h"
#include "effects/slot/FxCatalogue.h"

namespace {

using namespace kv25;

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
    }
    void text(const char* s) {
        const std::string_view v = s != nullptr ? std::string_view(s) : std::string_view("<null>");
        bytes(v.data(), v.size());
        bytes("", 1);  // a separator, so bytes cannot move between fields unnoticed
    }
    void number(float x) {
        const uint32_t b = std::bit_cast<uint32_t>(x);
        bytes(&b, sizeof b);
    }
    void integer(int32_t x) { bytes(&x, sizeof x); }
};

void mixControl(Fnv& f, const CatalogueControl& c) {
    f.text(c.caption);
    f.text(c.unit);
    f.number(c.minimum);
    f.number(c.maximum);
    f.number(c.defaultValue);
    f.number(c.step);
}

uint64_t entryHash(int32_t code) {
    const FxCatalogueEntry& e = findFxCatalogueEntry(code);
    Fnv f;
    f.text(e.key);
    f.text(e.title);
    f.text(e.category);
    f.integer(e.modeCount);
    for (int32_t m = 0; m < e.modeCount; ++m) f.text(e.modeNames[static_cast<std::size_t>(m)]);
    f.integer(e.controlCount);
    for (const CatalogueControl& c : e.controls) mixControl(f, c);
    f.integer(e.tempoSync ? 1 : 0);
    const FxDetailTable& d = detailTableFor(code);
    f.integer(d.count);
    for (const CatalogueControl& c : d.items) mixControl(f, c);
    return f.h;
}

uint64_t descriptorHash(int32_t code, int32_t mode) {
    const EffectDescriptor d = buildEffectDescriptor(code, mode);
    Fnv f;
    f.text(d.displayName);
    f.integer(d.count);
    for (int32_t i = 0; i < d.count; ++i) {
        const DescriptorItem& item = d.items[static_cast<std::size_t>(i)];
        f.text(item.caption);
        f.text(item.unit);
        f.number(item.minimum);
        f.number(item.maximum);
        f.number(item.defaultValue);
        f.number(item.shape);
    }
    return f.h;
}

struct Layout {
    int32_t code, mode;
};
std::vector<Layout> engineSetLayouts() {
    std::vector<Layout> all;
    for (int32_t code = kFirstEngineSetType; code <= kLastFxType; ++code)
        for (int32_t m = 0; m < findFxCatalogueEntry(code).modeCount; ++m) all.push_back({code, m});
    return all;
}

// Entries 14..55 (catalogue entry with its detail table), in code order.
constexpr uint64_t kEntryPins[] = {
    0xaaee1222000a8947ull,  // 14 Space
    0xa26b109d703cef48ull,  // 15 Echo
    0x3327f8cc81c2eb5eull,  // 16 Pitch
    0xe33c19001433b163ull,  // 17 Stereo
    0xd0f381e1be62a3ffull,  // 18 Motion
    0x4b08dc6e8fd15e11ull,  // 19 Fuzz
    0xff8649209fe0a835ull,  // 20 LoFi
    0x3eaab5e9828c59c3ull,  // 21 Buffer
    0x1a47257d0f69344cull,  // 22 Spectral
    0x0605a53b8db4f681ull,  // 23 Ensemble
    0xb78dad863df41a5dull,  // 24 Sweep
    0xf13b702f250d2904ull,  // 25 Comb
    0xd1a4c2a67d2401d0ull,  // 26 ParamEQ
    0x0f0ec72c39898bcaull,  // 27 Dynamics
    0x9d86be7b7f33b691ull,  // 28 CompV2
    0x8ee172c52c048573ull,  // 29 LimitV2
    0x9fc638a9f635ba5bull,  // 30 Resonance
    0xade8cae690bdcc88ull,  // 31 TapField
    0xa9aa1edbd4a1813bull,  // 32 Impulse
    0x15ec3040dcbf4427ull,  // 33 ToneFilter
    0x82ed60753b1743a0ull,  // 34 CircuitSet
    0x643da258cfbd10f5ull,  // 35 EffectSet
    0xe97157085fd29ec3ull,  // 36 SpreadOutput
    0xb8de8a07336e0f85ull,  // 37 PhaseChorus
    0x5427cb2bb4912796ull,  // 38 Shaper
    0xf962bd4117efe8abull,  // 39 PhaseNetwork
    0x5bfb57a92f6d80c4ull,  // 40 BandDynamics
    0x118f7d23ea65d2b2ull,  // 41 TapFilter
    0x1ace8a91d8c7ea22ull,  // 42 ResonantPhase
    0x8edd666ddace255full,  // 43 GainDynamics
    0xe981b89d5f3970e1ull,  // 44 PitchEcho
    0x5f809f0dc879541dull,  // 45 EchoSet
    0xe8c63af75486f7eaull,  // 46 AnalyticShift
    0x660f1509fe7cadd4ull,  // 47 ToneSet
    0x54eefa08abceac41ull,  // 48 DualBandEq
    0xd1fba1097cba5ee9ull,  // 49 Ring
    0x9b548d9c84fdf011ull,  // 50 FormantBank
    0xee592e38aa1a360cull,  // 51 MorphFilter
    0x8f387ea6f1d480faull,  // 52 ShelfFilter
    0xe8cdb7bb4f02502eull,  // 53 EnsembleSet
    0xb1370002de8ff222ull,  // 54 PeakFilter
    0xe8d2f4121f007df2ull,  // 55 StateCircuit
};

// Engine-set layouts, type 34 mode 0 first, then every mode of every type in order.
constexpr uint64_t kLayoutPins[] = {
    0x7e9edb1ebb81315full,  // 34 mode 0
    0x91ca046fa67e2a79ull,  // 34 mode 1
    0x3ad7455ff5536ad3ull,  // 34 mode 2
    0x7d31ac41fe6bf01dull,  // 34 mode 3
    0xb93026c117e8df0cull,  // 34 mode 4
    0xa386b2da6ec71ec8ull,  // 34 mode 5
    0x6a316671bb5b40efull,  // 34 mode 6
    0xc8d986cc16daf431ull,  // 35 mode 0
    0x3ba5635c19cbb6daull,  // 35 mode 1
    0x2d0bb33d7e055c22ull,  // 35 mode 2
    0x35b34ef7620a0cabull,  // 35 mode 3
    0xf1f0c22f2fde0087ull,  // 35 mode 4
    0xfc82e4556b6a0eeeull,  // 35 mode 5
    0x89727d949646dc04ull,  // 35 mode 6
    0x2bff15c5a5d1fba8ull,  // 35 mode 7
    0x284c486c70d0421cull,  // 35 mode 8
    0xe30df97aaf1becaeull,  // 36 mode 0
    0x7a7a2c455804fa55ull,  // 36 mode 1
    0x9915ec4d1b0c03c2ull,  // 37 mode 0
    0x7eacea3465ee5cd9ull,  // 37 mode 1
    0xcb75c5fa382ebb05ull,  // 38 mode 0
    0x5547c24daa4dc415ull,  // 38 mode 1
    0xecf76e0166886f22ull,  // 38 mode 2
    0x2d8bfbe38085018full,  // 38 mode 3
    0xe70a300d6cd8ec61ull,  // 38 mode 4
    0x76091c81c7c24dd3ull,  // 38 mode 5
    0x30a7c18fccc54fe4ull,  // 38 mode 6
    0x72c2facd872e4980ull,  // 38 mode 7
    0x20d317e7ea17a0c8ull,  // 39 mode 0
    0xb857bd0e4b2cb2e5ull,  // 39 mode 1
    0x106712b48f28e00dull,  // 40 mode 0
    0xd1eaa7a42495d174ull,  // 40 mode 1
    0xc4802f3a0cb049deull,  // 41 mode 0
    0x6cc5a470fb36fb9cull,  // 41 mode 1
    0x3959b53d62fb916bull,  // 42 mode 0
    0x83776e571e489b56ull,  // 43 mode 0
    0xc8653752697b2dfcull,  // 44 mode 0
    0xa7cd3f65934152d2ull,  // 44 mode 1
    0x8db0860df9fc7a43ull,  // 44 mode 2
    0x8dc2d0a263e348a6ull,  // 45 mode 0
    0xfe176e76b34df0f3ull,  // 45 mode 1
    0x008d4b66545e3276ull,  // 45 mode 2
    0x3c4a3081c3bb6543ull,  // 45 mode 3
    0x5d449612901aac02ull,  // 45 mode 4
    0xf3bead1a85d8c96full,  // 45 mode 5
    0x7fd102ec07e1c1c3ull,  // 46 mode 0
    0x790812da3307797full,  // 46 mode 1
    0x30bbba7334d9f0c2ull,  // 47 mode 0
    0x606391d0421ba09bull,  // 47 mode 1
    0xb46cc23062be824dull,  // 47 mode 2
    0x49122d7920f207f4ull,  // 47 mode 3
    0x69e84b6797e56913ull,  // 47 mode 4
    0xe2429ddb3788ee4cull,  // 47 mode 5
    0x0633ca8d45105b47ull,  // 47 mode 6
    0xa5186de5ded94758ull,  // 47 mode 7
    0x4c62bac6de155048ull,  // 47 mode 8
    0x2440bd34347b8753ull,  // 47 mode 9
    0x791cf708faf01e25ull,  // 47 mode 10
    0x95db671277a6b029ull,  // 47 mode 11
    0x6c183570272f1557ull,  // 47 mode 12
    0x130a12b0efe467a2ull,  // 47 mode 13
    0x7ad53e9b28d1b4c2ull,  // 48 mode 0
    0x5b83fb328950cf77ull,  // 49 mode 0
    0x0172698076ea6ba0ull,  // 50 mode 0
    0x602b08f1e7362d32ull,  // 51 mode 0
    0x6669ddabb49eed7eull,  // 52 mode 0
    0x1f26b59f4a7cdcf5ull,  // 53 mode 0
    0x92cd61ab1d034637ull,  // 54 mode 0
    0x07860622693dd434ull,  // 55 mode 0
    0x587a943ea8b79b2bull,  // 55 mode 1
    0xa58f0c01be4c34d8ull,  // 55 mode 2
    0xce2755e87cdb0747ull,  // 55 mode 3
    0x2bce658592998757ull,  // 55 mode 4
    0x2f8d28e19f4df7f4ull,  // 55 mode 5
};

bool printing() { return std::getenv("KV25_PRINT_PINS") != nullptr; }

TEST(EffectTablePins, EveryCatalogueEntryAndDetailTable) {
    if (printing())
        for (int32_t code = kFirstFxType; code <= kLastFxType; ++code)
            std::printf("    0x%016" PRIx64 "ull,  // %d %s\n", entryHash(code), code, findFxCatalogueEntry(code).key);
    ASSERT_EQ(std::size(kEntryPins), static_cast<std::size_t>(kFxTypeCount));
    for (int32_t code = kFirstFxType; code <= kLastFxType; ++code)
        ASSERT_EQ(entryHash(code), kEntryPins[code - kFirstFxType])
            << "catalogue entry " << code << " (" << findFxCatalogueEntry(code).key << ") differs from its pinned values";
}

TEST(EffectTablePins, EveryEngineSetDescriptorLayout) {
    const std::vector<Layout> layouts = engineSetLayouts();
    if (printing())
        for (const Layout& l : layouts)
            std::printf("    0x%016" PRIx64 "ull,  // %d mode %d\n", descriptorHash(l.code, l.mode), l.code, l.mode);
    ASSERT_EQ(std::size(kLayoutPins), layouts.size());
    for (std::size_t i = 0; i < layouts.size(); ++i)
        ASSERT_EQ(descriptorHash(layouts[i].code, layouts[i].mode), kLayoutPins[i])
            << "descriptor of type " << layouts[i].code << " mode " << layouts[i].mode << " ("
            << buildEffectDescriptor(layouts[i].code, layouts[i].mode).displayName << ") differs from its pinned layout";
}

}  // namespace
