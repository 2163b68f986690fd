// Pinned outputs of the slot types whose inner loops are tuned for speed: the shaper, the effect set, the
// pitch echo, the pitch type's voices, the fuzz paths and the plate path of type 14, in every mode, on both
// quality paths and at several settings.
// Any change of a single output bit shows here; the types' own tests say whether the output is right.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "SlotHarness.h"
#include "dsp/SincResampler.h"
#include "effects/units/DrivePoints.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

// The hashes of a list of runs in order; an empty expected list prints them, for pinning a new case.
void expectPins(const std::vector<uint64_t>& got, const std::vector<uint64_t>& expected, const char* what) {
    // A new case passes an empty list, runs once and fails on purpose. The printed lines are
    // already in the form of the lists below, four spaces, hex and the ull suffix, so they can be
    // pasted in as they come. The failure keeps a case without pins from passing unnoticed.
    if (expected.empty()) {
        std::printf("%s:\n", what);
        for (uint64_t h : got) std::printf("    0x%016" PRIx64 "ull,\n", h);
        ADD_FAILURE() << "no pins for " << what;
        return;
    }
    // The loop below indexes both lists with the size of the first, so a differing count has to
    // stop here. The assertion leaves only this function: the caller carries on, which lets
    // onEachPath restore its setting after a failure.
    ASSERT_EQ(got.size(), expected.size()) << what;
    // A mismatch does not end the loop, so one build shows which runs moved. The run index leads
    // back to mode, quality, settings and rate through the loop order of the function that made
    // the hashes.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << what << " run " << i;
}

// One run from a reset slot (a reset reproduces a fresh slot's output: the battery checks it). The controls
// are generic (0..1) for the engine-set types, in their units for the classic ones.
uint64_t runEngineSet(SlotHarness& h, int32_t type, int32_t mode, bool highQuality, const std::array<float, 16>& controls,
                      const Stereo& in) {
    // The returned reference stays tied to the harness's own settings: the fields are written
    // through it first, and apply() then hands them to the slot.
    kv25::EffectSlotSettings& s = h.configure(type, mode);
    s.highQuality = highQuality;
    // All 16 controls are overwritten, so nothing of the type's defaults survives from
    // configure(). A set written with fewer values has zeros in the rest: {1.0f, 0.5f, 1.0f, 0.5f}
    // runs with controls 4 to 15 at 0.
    for (std::size_t i = 0; i < controls.size(); ++i) s.controls[i] = controls[i];
    h.apply();
    // One harness serves many runs in a row. Without this reset the tail of the previous run would
    // leak into the hash, and each pin would depend on the order of the cases before it.
    h.slot().reset();
    return kv25test::outputHash(h.run(in));
}

// Every mode on both paths at each set of controls, at 44.1 and 48 kHz.
std::vector<uint64_t> engineSetHashes(int32_t type, const std::vector<std::array<float, 16>>& sets, const Stereo& in48,
                                      const Stereo& in44) {
    // The order of the pins is fixed by the loops: mode outermost, then quality (false first),
    // then the set, then 48 kHz before 44.1 kHz. With S sets, run index = ((mode * 2 + quality) *
    // S + set) * 2 + rate. For the shaper's six sets, run 31 is ((1 * 2 + 0) * 6 + 3) * 2 + 1:
    // mode 1, low quality, set 3, 44.1 kHz.
    std::vector<uint64_t> out;
    // The rate is given when a harness is built, hence one for each rate. Both are reused for
    // every run of the type.
    SlotHarness at48(48000.0), at44(44100.0);
    // The mode count comes from the catalogue, so a mode added to or taken from a type changes the
    // number of hashes and shows as a size mismatch in expectPins rather than as an untested mode.
    const int32_t modes = kv25::findFxCatalogueEntry(type).modeCount;
    for (int32_t mode = 0; mode < modes; ++mode)
        for (bool hq : {false, true})
            for (const auto& c : sets) {
                // Each rate gets an input generated for it, passed in by the caller, so the two
                // runs of a pair are separate pins and are not expected to agree.
                out.push_back(runEngineSet(at48, type, mode, hq, c, in48));
                out.push_back(runEngineSet(at44, type, mode, hq, c, in44));
            }
    return out;
}

// A check run with a unit's vector path set to each path the processor has: every path gives the pinned bits.
template <typename Check>
void onEachPath(kv25::detail::SimdPath& setting, const Check& check) {
    // The setting is a reference to state that outlives the test. It is copied here and put back
    // at the end, so the tests that follow run on the path that was chosen before.
    const kv25::detail::SimdPath saved = setting;
    for (kv25::detail::SimdPath path : {kv25::detail::SimdPath::Sse2, kv25::detail::SimdPath::Avx2}) {
        // Selecting AVX2 on a processor without it would execute instructions it does not have, so
        // that round is skipped. Such a machine checks the SSE2 path alone.
        if (path == kv25::detail::SimdPath::Avx2 && !kv25::detail::cpuHasAvx2()) continue;
        setting = path;
        // Both rounds compare against the same pins and would print the same messages; the trace
        // adds the name of the path to every failure raised inside the check.
        SCOPED_TRACE(path == kv25::detail::SimdPath::Avx2 ? "AVX2" : "SSE2");
        check();
    }
    setting = saved;
}

// The oversampled curves on each path.
template <typename Check>
void onEachDrivePath(const Check& check) {
    // drivePointsPath() yields a reference to the unit's own setting, so the assignment in
    // onEachPath changes which path the curves take in the runs that follow.
    onEachPath(kv25::drivePointsPath(), check);
}

// Strings together four stretches that reach different parts of a shaper: noise, a saw above full
// scale, a very loud square of half length, and silence. At 48 kHz n is 1200, which makes 1200 +
// 1200 + 600 + 1200 = 4200 samples.
Stereo drivenInput(double rate) {
    const int n = static_cast<int>(0.025 * rate);
    Stereo s = kv25test::concat(kv25test::noise(n, 0.9f, 41), kv25test::saw(n, rate, 110.0, 1.5f));
    s = kv25test::concat(s, kv25test::square(n / 2, rate, 3000.0, 40.0f));  // beyond the slot's bound
    // The closing silence puts the decay after the overload into the hash, so filters and
    // smoothers that settle differently change the pin too.
    return kv25test::concat(s, Stereo(static_cast<std::size_t>(n)));
}

// A 50 ms noise burst (2400 samples at 48 kHz) followed by silence. What comes out during the
// silence is only what the effect has stored, so the caller picks the silence to suit the echoes
// or tails it wants in the hash.
Stereo burstThenSilence(double rate, double silenceSeconds, unsigned seed) {
    const int n = static_cast<int>(0.05 * rate);
    return kv25test::concat(kv25test::noise(n, 0.5f, seed), Stereo(static_cast<std::size_t>(silenceSeconds * rate)));
}

// Type 38 with six sets of controls. The first set is all zeros; the others mix end values such as
// 0 and 1 with values between them.
TEST(SlotTunedPathPins, Shaper) {
    const std::vector<std::array<float, 16>> sets = {
        {},
        {0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.25f, 1.0f, 0.0f, 1.0f},
        {0.8f, 0.0f, 0.3f, 1.0f, 0.7f, 0.9f, 0.5f, 0.5f, 1.0f, 0.0f},
        {0.3f, 1.0f, 0.6f, 1.0f, 0.2f, 0.3f, 1.0f, 0.0f, 0.0f, 1.0f},
        {1.0f, 0.0f, 0.5f, 1.0f, 0.4f, 0.6f, 0.75f, 0.6f, 1.0f, 1.0f},
        {0.15f, 1.0f, 0.9f, 1.0f, 0.95f, 1.0f, 0.0f, 0.4f, 1.0f, 0.0f},
    };
    // The inputs are built once, outside the path loop, so both vector paths are fed identical
    // samples and any difference comes from the processing.
    const Stereo in48 = drivenInput(48000.0), in44 = drivenInput(44100.0);
    // Six sets at two rates and two qualities make 24 hashes a mode, so these 192 pins cover eight
    // modes, each taking six rows of four. The first three rows of a mode are its low-quality
    // runs.
    const std::vector<uint64_t> pins = {
        0x9097eb8b7d0c417eull, 0x3f8d940f028b67b6ull, 0xdd9cde595fc5fe50ull, 0xc2590903e1adc6cdull,
        0x112d66137c882112ull, 0x042b8ccdad098e7eull, 0xe30c353ed0206d1eull, 0x15112bc652e2984cull,
        0x32902ac170301bd2ull, 0x86a87f14b442426cull, 0x521c708f4c72f7c0ull, 0x4524e1229d220c51ull,
        0x669ae8bf79bc188eull, 0xe20fc33fe9d39a13ull, 0x8aebc9070df106efull, 0x3d7fa38c0dc1f35cull,
        0xcc9d894ab245bbccull, 0x5e45dab47f6c431full, 0x1329d018b92affe4ull, 0xc193de81f517c41dull,
        0xfd4d2ebca132c228ull, 0xcc269efdcc4ee1ccull, 0x86d00158997930faull, 0x3ba29ce29982be44ull,
        0x9817378cbac9c7f5ull, 0xa688a0b18bd9a198ull, 0x03a67a7ef148a27aull, 0x8c1de76bbb02e561ull,
        0x8de5e30773a2519dull, 0xc32837676840f189ull, 0xde810872e45dcafeull, 0xed8d2c5bf930663dull,
        0xf47db4a50f73b839ull, 0x788b89e9e241b6b9ull, 0x5223fd49dc471ed6ull, 0x4732f83b897c18b3ull,
        0x3bd7f9dd8b875573ull, 0xcf7a29a857a10ed8ull, 0x8461b1bff602a811ull, 0xe36a8c1f6c841a25ull,
        0xe1207a1be9e96e81ull, 0x18ee6512b5724350ull, 0x93d2d7e95a78ee01ull, 0xf97558ba720a5f0dull,
        0xac3d46fc78b5a679ull, 0x0f0fe827c1f6c82cull, 0xb63a4e0833ca4467ull, 0x12bc680467851a08ull,
        0x2844fc9eb8df5f71ull, 0x018243e929c3cb96ull, 0x8f976110c896c0ebull, 0xda182e2f04877d1bull,
        0xd8275e2fba878f65ull, 0xe5d64569d949e521ull, 0x5d691ad6d26681bfull, 0x40155f111d3bae50ull,
        0xc4b57f4a1cfce537ull, 0x9814e153d99d647bull, 0x95b0d21dd73d7987ull, 0x28b1146b1d210690ull,
        0x4d6782ac55ee59bcull, 0xaa3114f72adbdd68ull, 0x6acdb2d71a4cda76ull, 0x1ee897d986c0a24dull,
        0xda5c796bb7dc6811ull, 0x1be5d16407e29954ull, 0x8d5e02be0ca21647ull, 0x17ce615ab6213f29ull,
        0x6b3871e6335c1243ull, 0xc0aec13cd741cd3cull, 0x49fe78e21f170a90ull, 0xb5c8888631f564a5ull,
        0x6d7da5977cebfd2eull, 0x938a6b62ccec8d9full, 0x95dc3e4c868fa125ull, 0x1232836038ed8217ull,
        0xb04f6b0f400b5676ull, 0x7ef57591eb611c2cull, 0xef9684f39bf2453full, 0xc3673fcc7bd11fe4ull,
        0xeda95826d5c1529bull, 0xcb06c14ec74769e8ull, 0x421440ecc1d02408ull, 0xb612a3a51e6fc19dull,
        0xe1a41ce00e2d2604ull, 0xd4746edd5d3984c9ull, 0xbeb5c8aa98beaa9eull, 0x92083c4b6da60d86ull,
        0x2990cd99ed6dc32cull, 0x453e4bc9827ddea9ull, 0x17d44eaf38fd28ffull, 0x3aebbef03286b80dull,
        0x0d223d4d9d589418ull, 0xa570d5b3673fb30bull, 0x7a04eed23c1b2113ull, 0x0f78e09e2070b3b2ull,
        0xe8d2e92f178b754bull, 0x6b21b66736036cb8ull, 0xacb34b8f8ddd0afaull, 0xb13692471bf497dfull,
        0x975704f559d49919ull, 0x6c70bd92eae10560ull, 0x7207d826650c9c02ull, 0x8248041dc9dca346ull,
        0x49892814f040f209ull, 0x881b0b08de023073ull, 0x7961cbbfe1c1c07full, 0x0d5d49464c0fac5cull,
        0x3df10c3855a9b42dull, 0x2cc4ced636098e79ull, 0x99387d1b0889158eull, 0x83ec57df8e41d272ull,
        0x6ec02f12675d5de6ull, 0x3e5f92df2ba9f902ull, 0x406206e0b190d92full, 0xaf29c9e3c4248624ull,
        0x75b99b947596cbcfull, 0x7e376e6c0d177610ull, 0xbf54c0a05b99a7eeull, 0xe7df59d9a31e688cull,
        0xf08c0e18f4f46943ull, 0x2b93405b7efff6cbull, 0x928c62ae778650b9ull, 0xba1c20a70200e5b7ull,
        0x551ca36cf809332dull, 0x57e96db6e9f130bcull, 0x49d1043ab8de6cc1ull, 0x7b8b0bd9c8312680ull,
        0x5afc72b40a0aa90eull, 0x54c8b5eddbf7b492ull, 0xb46ee092e584d614ull, 0x72f48b8d2050fde1ull,
        0x85b44410756f2bb1ull, 0xa2ea6c23faffd757ull, 0xb0fe8a1019b344bbull, 0x02067543ddc27156ull,
        0x7308602d94aaa120ull, 0xf3fb72deace022d1ull, 0xd10e93424a76d92eull, 0x3da800aee63f80b7ull,
        0xfb1dd87f87859478ull, 0x706453904533c75cull, 0x61c79d8ff20ae530ull, 0xbbbe4cc24524c135ull,
        0x56d010002cdddc1aull, 0x53dd358b80c9e92bull, 0x1629481447bcf998ull, 0xa8a51abfc018480eull,
        0x14427871e0dbe485ull, 0xfd0ea5c74131d2fdull, 0x2b1cc153a7f1657bull, 0x2a242ae70dcd72e8ull,
        0xe541f1b0c10a7a38ull, 0x9830c2cd59b8d854ull, 0x5ef8f675a10e0f89ull, 0x07d6284e80fa4d58ull,
        0x06bc09c92856c4a9ull, 0x2bdef9ad4a0116b2ull, 0xdc17c1f15cc55902ull, 0x4ced629edab14ee2ull,
        0xe72a8922439ca06cull, 0x58c4743bf0b10f4bull, 0x8538d0e150b5e98aull, 0x0787fec70d80c187ull,
        0x6cd04cd9097a7ab0ull, 0x3b7c618486692afbull, 0xf412c38075489edcull, 0xfda4f9d43ede2896ull,
        0xb7c0f88664fe5774ull, 0x7689b63fc4f89140ull, 0xd8497b7301323588ull, 0xb60d9033ece95bc8ull,
        0x4b2d2a0000e66f22ull, 0x231312b5a3780ac2ull, 0xf38a64e76c09522aull, 0x044d88c7f787f921ull,
        0x20684350e38fedc1ull, 0xa75b401e13c7829aull, 0x98ede6489884d63aull, 0x4abdc651d6db24d1ull,
        0xf2b4848d4fe516bdull, 0x54f0efe9d68ccfd0ull, 0x0341ab333c7a77c1ull, 0x8bd5f2a58328203full,
        0x9a79f04606652965ull, 0xf15206fc4e48cdbbull, 0x241e2fd586684841ull, 0x6c2169c0983f7ad4ull,
        0x1946d9c578e31017ull, 0x961e2e21f0ffa7ceull, 0x1863f7c7e7925179ull, 0x7f06c37c618448cbull,
    };
    // The hashes are computed anew inside the lambda, once for each path. Computing them outside
    // would compare one path's output twice.
    onEachDrivePath([&] { expectPins(engineSetHashes(38, sets, in48, in44), pins, "shaper"); });
}

// Type 35 with four sets. The last two fill all 16 controls, so modes that read the higher ones
// are exercised as well.
TEST(SlotTunedPathPins, EffectSet) {
    const std::vector<std::array<float, 16>> sets = {
        {},
        {1.0f, 0.5f, 1.0f, 0.5f},
        {0.5f, 0.9f, 0.0f, 0.3f, 0.6f, 0.2f, 0.8f, 0.4f, 0.7f, 0.1f, 0.5f, 0.9f, 0.3f, 0.6f, 0.2f, 0.8f},
        {0.2f, 0.3f, 1.0f, 0.8f, 0.1f, 0.9f, 0.4f, 1.0f, 0.0f, 0.5f, 0.7f, 0.3f, 0.9f, 0.2f, 0.6f, 0.4f},
    };
    // The two rates use different seeds, 42 and 43, so their bursts are unrelated noise. Each run
    // lasts 0.35 s, which at 48 kHz is 2400 samples of burst and 14400 of silence.
    const Stereo in48 = burstThenSilence(48000.0, 0.3, 42), in44 = burstThenSilence(44100.0, 0.3, 43);
    // Sixteen hashes a mode give nine modes of four rows each. Repeated values are genuine
    // results: in the second mode the first two sets give the same output, and its high-quality
    // rows equal its low-quality ones. A change that makes such equal pins drift apart has altered
    // a mode that did not depend on that control or quality.
    const std::vector<uint64_t> pins = {
        0x31c9f7c1b2cee7b6ull, 0xeae98b1f99bbc559ull, 0x7e570e7b7db66273ull, 0xe45f26683596a47full,
        0x5f51c6e8f1685492ull, 0x3942af04107a02b2ull, 0x67c048b51579f880ull, 0x6aa0466825c1c564ull,
        0xb6963ae06c35a01bull, 0x49a88a59a3253156ull, 0x61a0fb868fd7e9eeull, 0x0d8baf4b905a2046ull,
        0x3e661c4a69f1a1c4ull, 0x726cada274ef69b7ull, 0x367b00cfde8bb48dull, 0x9844cbf78aaad077ull,
        0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull, 0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull,
        0x3f6f8759fd79c7d8ull, 0x2055966c77f28cd6ull, 0xda7a142f0287c023ull, 0x641d30096c4afceaull,
        0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull, 0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull,
        0x3f6f8759fd79c7d8ull, 0x2055966c77f28cd6ull, 0xda7a142f0287c023ull, 0x641d30096c4afceaull,
        0x0d314f67c6e9ada7ull, 0x807a0100455ca4b5ull, 0xfda5161471f81e71ull, 0xea6d24bb6258f72dull,
        0x60d1e37cda7ad3cbull, 0xa591cb70002dc7aaull, 0x49c2ffeb91195b92ull, 0xbd89cecbb198fcdaull,
        0x0d314f67c6e9ada7ull, 0x807a0100455ca4b5ull, 0xfda5161471f81e71ull, 0xea6d24bb6258f72dull,
        0x60d1e37cda7ad3cbull, 0xa591cb70002dc7aaull, 0x49c2ffeb91195b92ull, 0xbd89cecbb198fcdaull,
        0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull, 0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull,
        0xfb376df14f8fa597ull, 0x2eb941c99442f0ddull, 0x9c324bd47895b1bcull, 0x113c70adbdf57347ull,
        0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull, 0xb191d8964a12d3f9ull, 0x204331b153f6b1f3ull,
        0xfb376df14f8fa597ull, 0x2eb941c99442f0ddull, 0x9c324bd47895b1bcull, 0x113c70adbdf57347ull,
        0x272987fb2ebc4141ull, 0xca696b3caba041ffull, 0x272987fb2ebc4141ull, 0xca696b3caba041ffull,
        0x97be28681768e485ull, 0x0e2c0308032df410ull, 0x468e513e9919a84aull, 0xa3dc2625ea5ddd90ull,
        0x272987fb2ebc4141ull, 0xca696b3caba041ffull, 0x272987fb2ebc4141ull, 0xca696b3caba041ffull,
        0x97be28681768e485ull, 0x0e2c0308032df410ull, 0x468e513e9919a84aull, 0xa3dc2625ea5ddd90ull,
        0xa00588f691daecbbull, 0x3ec6531289531784ull, 0x4115728731556a44ull, 0x49024af7f5387ed3ull,
        0x9ac458bff0f66855ull, 0xa62b5a49151b0f0eull, 0xff4d74e47113e772ull, 0xe46fed6c59c29fc5ull,
        0xa00588f691daecbbull, 0x3ec6531289531784ull, 0x4115728731556a44ull, 0x49024af7f5387ed3ull,
        0x9ac458bff0f66855ull, 0xa62b5a49151b0f0eull, 0xff4d74e47113e772ull, 0xe46fed6c59c29fc5ull,
        0xcc09830b352bea83ull, 0xb7b1e00a5f0fa2ebull, 0xd5a159fa41f8f3abull, 0x9b3c00ccde6fc688ull,
        0xe9ac5cd24753576aull, 0x544867bae674f2f4ull, 0x509aa938c81d3a0eull, 0x116ed53a5d467e7dull,
        0xcc09830b352bea83ull, 0xb7b1e00a5f0fa2ebull, 0xd5a159fa41f8f3abull, 0x9b3c00ccde6fc688ull,
        0xe9ac5cd24753576aull, 0x544867bae674f2f4ull, 0x509aa938c81d3a0eull, 0x116ed53a5d467e7dull,
        0xc5e7a7b3bc03128aull, 0x38ad5b92c1a7018bull, 0x4fdfafb34c0f330aull, 0xf030b1210f0d58cfull,
        0x7cf36ac35c71fe89ull, 0x4480f78fb3a0b71full, 0x7df3e9dda72124cdull, 0x18fdaa06635b8e70ull,
        0x137d786d25936d6bull, 0x1babae89a9f79835ull, 0x2529c5855ca2e669ull, 0x3f55081d9db926bdull,
        0xe2490ccfab585b1cull, 0x7391a92213cb56b3ull, 0x2e07c588d767450eull, 0x999fb2390f6dd1caull,
        0x106026ad90d6237full, 0x58d7245546173b30ull, 0xd95b56b60d75baa4ull, 0xc57d58e473790744ull,
        0xf811c2ed3b51e28dull, 0x620ce5ffff8dd0acull, 0x01b350b8a18d649aull, 0x36f4201c741b50d5ull,
        0x106026ad90d6237full, 0x58d7245546173b30ull, 0xd95b56b60d75baa4ull, 0xc57d58e473790744ull,
        0xf811c2ed3b51e28dull, 0x620ce5ffff8dd0acull, 0x01b350b8a18d649aull, 0x36f4201c741b50d5ull,
    };
    onEachDrivePath([&] { expectPins(engineSetHashes(35, sets, in48, in44), pins, "effect set"); });
}

// Type 44 is pinned in a single pass, without a loop over vector paths. The silence of 0.55 s is
// longer than in the effect set's test, leaving more time for repeats to sound after the burst.
TEST(SlotTunedPathPins, PitchEcho) {
    const std::vector<std::array<float, 16>> sets = {
        {},
        {0.5f, 0.75f, 0.5f, 0.2f, 0.1f, 0.9f, 0.5f, 0.6f},
        {0.3f, 0.25f, 0.8f, 0.0f, 0.2f, 0.7f, 0.3f, 0.4f},
        {0.1f, 1.0f, 0.95f, 0.5f, 0.0f, 1.0f, 0.9f, 1.0f},
        {0.35f, 0.52f, 0.6f, 0.0f, 0.4f, 0.6f, 0.0f, 0.5f},
    };
    // Five sets at two rates and two qualities make 20 hashes a mode, five rows each for three
    // modes. The all-zero set gives the same pair of pins in all three modes at a given quality,
    // so the mode makes no difference at those settings.
    expectPins(engineSetHashes(44, sets, burstThenSilence(48000.0, 0.55, 44), burstThenSilence(44100.0, 0.55, 45)),
               {
        0xc8a887538e3e95afull, 0xddd0d43c529c102bull, 0xde1b59c48a089106ull, 0x3c0aba1698a0f7cfull,
        0xf1d9195b57b2855full, 0xce4d18cf21300af2ull, 0x10e1e1ace403ec4aull, 0x50b747bad9046a27ull,
        0x9f44e03738a4157aull, 0xcd61d5a4433ca4d3ull, 0x559a0890f4aa2642ull, 0x924f05e4843bb16eull,
        0xf5700a67a3c0c850ull, 0x88b13c703b0892b3ull, 0xf315a0785e57e1e1ull, 0x589da40e054a3860ull,
        0x7f01153076f5c454ull, 0x91abd3480b42867full, 0xa45ac37e1fe8e8b4ull, 0xa6f70bd051fccba4ull,
        0xc8a887538e3e95afull, 0xddd0d43c529c102bull, 0x761283c03b7dcc9full, 0xa54806568a119fceull,
        0xef145a5a6bc4043full, 0xe852d20461d12430ull, 0x414407b0cd30e16full, 0x0e5629bfe2776691ull,
        0x4cd1f36910afd275ull, 0x97f239b0e3520741ull, 0x559a0890f4aa2642ull, 0x924f05e4843bb16eull,
        0xdd9bf267e6d98fdbull, 0x999566920db05783ull, 0x04ad9553b5795624ull, 0x784855eb88f0144full,
        0x5f5546497c0b9948ull, 0x2e2238a053edc88dull, 0x609e280fea9003ddull, 0x30b7e5c20fe7a858ull,
        0xc8a887538e3e95afull, 0xddd0d43c529c102bull, 0xdf87dfd11b6ad2abull, 0x07edbe2bf3097f47ull,
        0xf1d9195b57b2855full, 0xce4d18cf21300af2ull, 0x51d6b786bbd148a2ull, 0xbf602212543fc8cfull,
        0xc7943214c6603459ull, 0xd6ac192c49f7e778ull, 0x559a0890f4aa2642ull, 0x924f05e4843bb16eull,
        0x4ba4ff59ec8b8164ull, 0xac2f7b754319a2f7ull, 0xf315a0785e57e1e1ull, 0x589da40e054a3860ull,
        0x485ca3cf8f391f3eull, 0x67eb5ef2cba0d08full, 0x53642149c05c4862ull, 0xc7428f2dfea624ddull,
    }, "pitch echo");
}

// Type 16 takes its controls in their own units. Its first set is the type's defaults, so changing
// a default in makeSlotSettings moves those pins even when the processing stays the same.
TEST(SlotTunedPathPins, PitchVoices) {
    // Shift or steps st, voices, detune ct, window ms, root, scale, feedback %; the crystal mode (6) has pins
    // of its own elsewhere.
    const std::vector<std::array<float, 16>> sets = {
        kv25::makeSlotSettings(16).controls,
        {12.0f, 4.0f, 20.0f, 40.0f, 2.0f, 1.0f, 50.0f},
        {-7.0f, 3.0f, 50.0f, 110.0f, 9.0f, 4.0f, 10.0f},
        {24.0f, 4.0f, 3.0f, 15.0f, 0.0f, 5.0f, 85.0f},
    };
    std::vector<uint64_t> got;
    // One harness at one rate serves all 48 runs; runEngineSet resets the slot before each, so
    // they stay independent.
    SlotHarness h(48000.0);
    const Stereo in = burstThenSilence(48000.0, 0.2, 47);
    // The limit is written out instead of read from the catalogue, because mode 6 must stay
    // outside this loop. Six modes, two qualities and four sets give the 48 pins, two rows a mode.
    for (int32_t mode = 0; mode < 6; ++mode)
        for (bool hq : {false, true})
            for (const auto& c : sets) got.push_back(runEngineSet(h, 16, mode, hq, c, in));
    expectPins(got, {
        0x6285f7ce9c4167e0ull, 0x87e408c97ab1c376ull, 0x806afdd30f0401bbull, 0x2891a934ba2e49efull,
        0xde0ac54e13548600ull, 0x1a32a82ed143605aull, 0x1ac6dca4b0d2e988ull, 0x59e619bef806218dull,
        0xf0f29ebc9566db2full, 0xdddae524d299a253ull, 0x8031c4b255fe30b2ull, 0x316803e37b181dedull,
        0xfce999b4bb9bbbabull, 0x3bf760a270c7230cull, 0xe04982208027e72aull, 0x101863438b7908f9ull,
        0x0a6accce5fbdfd9cull, 0xe199c7fdcc5c3544ull, 0xac8681b3a9c50044ull, 0xeb48d028570d63b2ull,
        0xa86f89cde2561592ull, 0x1f92640c39569c4eull, 0xcaed6a3f17e6a5a4ull, 0x7bd13b0ea4db5e45ull,
        0x324216c90085d11full, 0xacbd65d51be1510bull, 0xa93acb6606e00e32ull, 0x9951af27fbbf216full,
        0x341d2473c2c265cbull, 0x01ff26d4c07ae48bull, 0x2ffcd3ff03a917a6ull, 0x564d4e98db20e2adull,
        0x0ceacb1e7b67ad5eull, 0x06aba00cfb0a89e1ull, 0x2429cb3965cedff3ull, 0x408f29659c5cacccull,
        0xf2ad6911f2c922a5ull, 0xffcef257eb5e363dull, 0xd58cf5561de70abeull, 0x21f3283f062b029cull,
        0x1506ae96be7f93aaull, 0x8a6c94193322999bull, 0xc4fa16f577ba0211ull, 0x785226753996a7beull,
        0xb17e087edeec1e23ull, 0xd849d4bfe568333full, 0x37035ea1ef0fbd1bull, 0xcbf3d36e9abf076bull,
    }, "pitch voices");
}

// The crystal mode: the Pitch type's controls (shift st, voices, detune, window ms, root, scale, feedback %) and
// its details 0..11 (shift B st, delays A and B ms, feedback B %, balance %, cross feed %, smear %, reverb %,
// reverb decay s, reverse lengths A and B ms, width %). Long runs at a low rate let the lines wrap with sound
// in them; each pair-read path the processor has gives the pinned bits.
TEST(SlotTunedPathPins, PitchCrystal) {
    // Holds only the values this mode's test sets. The copy loops below run over these sizes, so
    // controls 7 to 15 keep what configure() gave them, unlike in runEngineSet, where all 16 are
    // replaced.
    struct Setting {
        std::array<float, 7> controls;
        std::array<float, 12> details;
    };
    // The settings lean on the extremes: delays of 0 and 1000 ms, reverse lengths of 20 and 1000
    // ms, shifts of 24 st up and down, feedback up to 85 %. The last one uses shifts of 0.34 and
    // 0.35 st, very small and nearly equal.
    const Setting sets[] = {
        {{7.0f, 2.0f, 9.0f, 60.0f, 0.0f, 0.0f, 25.0f}, {-12.0f, 80.0f, 120.0f, 25.0f, 50.0f, 0.0f, 35.0f, 30.0f, 3.0f, 300.0f, 450.0f, 100.0f}},
        {{12.0f, 4.0f, 0.0f, 15.0f, 0.0f, 0.0f, 85.0f}, {5.0f, 0.0f, 1000.0f, 85.0f, 0.0f, 60.0f, 100.0f, 100.0f, 20.0f, 20.0f, 1000.0f, 60.0f}},
        {{-24.0f, 1.0f, 0.0f, 120.0f, 0.0f, 0.0f, 50.0f}, {-7.0f, 150.0f, 10.0f, 70.0f, 100.0f, 20.0f, 0.0f, 0.0f, 1.0f, 700.0f, 80.0f, 0.0f}},
        {{24.0f, 3.0f, 0.0f, 67.5f, 0.0f, 0.0f, 70.0f}, {24.0f, 1000.0f, 0.0f, 60.0f, 37.0f, 30.0f, 60.0f, 55.0f, 0.1f, 1000.0f, 20.0f, 40.0f}},
        {{0.34f, 2.0f, 0.0f, 40.0f, 0.0f, 0.0f, 80.0f}, {0.35f, 250.0f, 333.0f, 80.0f, 70.0f, 45.0f, 80.0f, 20.0f, 8.0f, 150.0f, 600.0f, 100.0f}},
    };
    // Makes ten hashes for one rate: the five settings in low quality, then the same five in high
    // quality. A new harness is built in each call because the rate is fixed at construction.
    auto hashes = [&](double rate, const Stereo& in) {
        std::vector<uint64_t> out;
        SlotHarness h(rate);
        for (bool hq : {false, true})
            for (const Setting& set : sets) {
                kv25::EffectSlotSettings& s = h.configure(16, 6);
                s.highQuality = hq;
                for (std::size_t i = 0; i < set.controls.size(); ++i) s.controls[i] = set.controls[i];
                for (std::size_t i = 0; i < set.details.size(); ++i) s.details[i] = set.details[i];
                h.apply();
                // The feedback and reverb of the previous setting may still be sounding in the
                // shared slot; the reset clears them, so each hash belongs to one setting alone.
                h.slot().reset();
                out.push_back(kv25test::outputHash(h.run(in)));
            }
        return out;
    };
    // 6.3 s of noise is 69457 samples at 11025 Hz, where 48 kHz would need over 300000. The low
    // rate buys a long running time for little work. About half a second of silence follows.
    const Stereo longIn = kv25test::concat(kv25test::noise(static_cast<int>(6.3 * 11025.0), 0.5f, 46), Stereo(5512));
    const Stereo shortIn = burstThenSilence(48000.0, 0.35, 47);
    // The first ten pins belong to the long runs at 11025 Hz, the last ten to the short runs at 48
    // kHz. Within each ten, low quality comes first.
    const std::vector<uint64_t> pins = {
        0xb2998481da3dae17ull, 0xfb0593b171922144ull, 0x31f06cf2bbd02c2bull, 0xc9189a4131dcb496ull,
        0xd13d63e84521d9b7ull, 0x5f7a47c9bfeaa690ull, 0x970e185a3b0efed1ull, 0x7ece10fe0f94391dull,
        0xcddd3d46645bbe80ull, 0xa7846757c62bad38ull, 0x88ac9201e393f073ull, 0x978a4e97f7f16f20ull,
        0xf4a2b2123fe5effdull, 0x0f86e1d918139810ull, 0xc769ddf24da7c0d1ull, 0x4872b329c038a1a5ull,
        0x8f6972ba3c45e091ull, 0xf10da74ce0aa5421ull, 0x58391321f886ccdbull, 0xf9dd076fedcb43faull,
    };
    // The paths differ only in the windowed reads (the lines' grain sets and the extra voices): the long runs
    // once, the short ones on each path.
    std::vector<uint64_t> got = hashes(11025.0, longIn);
    // Each path starts from its own copy of the long runs' hashes. Appending to the shared list
    // instead would leave 30 entries on the second path, and the size check would fail.
    onEachPath(kv25::detail::sincBatchPath(), [&] {
        std::vector<uint64_t> all = got;
        const std::vector<uint64_t> at48 = hashes(48000.0, shortIn);
        all.insert(all.end(), at48.begin(), at48.end());
        expectPins(all, pins, "pitch crystal");
    });
}

// The crystal mode while its grain lengths, delays and line B's shift glide (a new grain geometry every
// sample), in both qualities.
TEST(SlotTunedPathPins, PitchCrystalGliding) {
    std::vector<uint64_t> got;
    SlotHarness h(48000.0);
    // The second input is silence, so during the glide the output comes from what the first run
    // left in the lines. The first run is 9600 samples at 48 kHz, the second 14400.
    const Stereo first = burstThenSilence(48000.0, 0.15, 48), second(static_cast<std::size_t>(0.3 * 48000.0));
    for (bool hq : {false, true}) {
        // The reference is used again after the first run: the later writes change the same
        // settings, and the slot sees them at the next apply().
        kv25::EffectSlotSettings& s = h.configure(16, 6);
        s.highQuality = hq;
        s.controls[0] = 9.0f;
        s.details[0] = 0.0f;     // SHIFT B: linear reads, then windowed
        s.details[1] = 20.0f;    // DELAY A
        s.details[2] = 400.0f;   // DELAY B
        s.details[9] = 40.0f;    // REVERSE A
        s.details[10] = 600.0f;  // REVERSE B
        h.apply();
        h.slot().reset();
        const Stereo a = h.run(first);
        // The targets cross over: delay A and reverse A grow (20 to 300 ms, 40 to 500 ms) while
        // delay B and reverse B shrink (400 to 50 ms, 600 to 25 ms). Lengthening and shortening
        // are thus both pinned in one run.
        s.details[0] = 4.0f;
        s.details[1] = 300.0f;
        s.details[2] = 50.0f;
        s.details[9] = 500.0f;
        s.details[10] = 25.0f;
        // No reset may follow this apply(): it would return the slot to a fresh state, and the
        // silent second input would have no stored sound to glide over.
        h.apply();  // the smoothers glide there
        // Both halves go into one hash, so each quality has a single pin, low quality first.
        got.push_back(kv25test::outputHash(kv25test::concat(a, h.run(second))));
    }
    expectPins(got, {0x85659d93d77701cfull, 0xb4c83fb7be2c824cull}, "pitch crystal gliding");
}

// Type 14 is run through its plate path at three rates, with the type's default plate values as
// the first set. As in the pitch voices' test, a changed default moves the pins of that set.
TEST(SlotTunedPathPins, PlatePath) {
    // In the plate table's units: pre-delay ms, decay %, damping %, high cut, low cut, size, width %, motion
    // depth ms, rate Hz, phase and stereo phase degrees, motion offset ms, right rate.
    const std::vector<std::array<float, 13>> sets = {
        kv25::makeSlotSettings(14).plateParameters,
        {0.0f, 92.5f, 10.0f, 20000.0f, 30.0f, 1.9f, 50.0f, 2.0f, 5.0f, 45.0f, 180.0f, 1.0f, 2.0f},
        {120.0f, 70.0f, 90.0f, 3000.0f, 800.0f, 0.1f, 0.0f, 0.0f, 0.01f, 300.0f, 0.0f, -1.0f, 0.5f},
        {7.3f, 30.0f, 50.0f, 9000.0f, 100.0f, 0.6f, 100.0f, 1.1f, 2.3f, 0.0f, 90.0f, 0.4f, 1.3f},
    };
    std::vector<uint64_t> got;
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (const auto& p : sets) {
            // A harness is built for every run, since the rate changes in the outer loop. The
            // reset below is kept so that the run starts in the same way as in the other tests.
            SlotHarness h(rate);
            kv25::EffectSlotSettings& s = h.configure(14, 0);
            // The flag selects the plate path and goes in with its parameters before apply(). The
            // quality flag is left as configure() set it, so each rate and set has one pin.
            s.platePath = true;
            s.plateParameters = p;
            h.apply();
            h.slot().reset();
            // The burst is generated for the current rate, which keeps it at 50 ms of noise and
            // 0.4 s of silence: 21600 samples at 48 kHz and 43200 at 96 kHz.
            got.push_back(kv25test::outputHash(h.run(burstThenSilence(rate, 0.4, 46))));
        }
    // One row for each rate, 44.1 kHz first, with the four sets in order along the row.
    expectPins(got, {
        0x939e2bacc260291cull, 0x4aef341cc8e3fec5ull, 0xa43af18ddf90891dull, 0x7dfa0f7aaf623ff6ull,
        0xddc1fddeceacc107ull, 0x424893ec63ea549cull, 0x73a9dbc90b9b9a79ull, 0x430036010ee44d41ull,
        0x60c0196e2a74addcull, 0xcb8c9b50dd1fadbeull, 0x7aa6c5d97a1e0da1ull, 0x624e2fd0f48a957bull,
    }, "plate path");
}

TEST(SlotTunedPathPins, FuzzPaths) {
    // Every mode of the split path, the sine and triangle folders, in both qualities; halfway the controls glide
    // to other values (drive, tone, sag, gains, crossover), so the per-sample gains and poles follow them.
    std::vector<uint64_t> got;
    SlotHarness h(48000.0);
    // The same 50 ms of noise is played before and after the change of controls, so a run is 4800
    // samples long with the change exactly in the middle.
    const Stereo in = kv25test::noise(2400, 0.6f, 53);
    // Variant 0 is the split path with four modes; variants 1 and 2 are the folders with one pass
    // each. In two qualities that makes (4 + 1 + 1) * 2 = 12 runs.
    for (int variant = 0; variant < 3; ++variant)
        for (int32_t mode = 0; mode < (variant == 0 ? 4 : 1); ++mode)  // the folders have no modes
            for (bool hq : {false, true}) {
                kv25::EffectSlotSettings& s = h.configure(19, mode);
                s.highQuality = hq;
                s.fuzzVariant = variant;
                h.apply();
                h.slot().reset();
                Stereo out = h.run(in);
                // Control 2 is not in the list and keeps its default throughout. The writes go
                // through the reference from configure(), so they have no effect on the slot until
                // the apply() below.
                for (auto [index, value] : {std::pair{0, 30.0f}, std::pair{1, 2500.0f}, std::pair{3, 80.0f},
                                            std::pair{4, -7.0f}, std::pair{5, 9.0f}, std::pair{6, 300.0f}})
                    s.controls[static_cast<std::size_t>(index)] = value;
                // The slot is not reset here, so filter states and envelopes carry over from the
                // first half and the new values are reached from a running state.
                h.apply();
                out = kv25test::concat(out, h.run(in));
                got.push_back(kv25test::outputHash(out));
            }
    // Pins 0 to 7 are the split path's four modes, low quality before high in each; 8 and 9 belong
    // to variant 1, 10 and 11 to variant 2.
    expectPins(got, {
        0xcb775cf131d1e7c3ull, 0x3eaff6f9c1509d7bull, 0xcce358d48ed25196ull, 0x72ad009ccfe0d59bull,
        0xe093379ed058a911ull, 0xf83237b2999e221cull, 0x7fba8bda3db3432aull, 0x7361b84cdc112332ull,
        0x43de040db2031b63ull, 0xefc4682d7800f3a6ull, 0x86a7deba6f7e0a3bull, 0x996a043c099ae7acull,
    }, "fuzz paths");
}

}  // namespace
