// The bridge exports as the standalone reaches them: by name in the loaded modules library, with its own panels.
#include <gtest/gtest.h>

#include "SoundPanel.h"

namespace soundtest {
namespace {

namespace sim = kvwin::sim;

class Bridge : public ::testing::Test {
protected:
    using BindFn = int32_t (*)(HWND);
    using IntFn = int32_t (*)(int32_t);

    void SetUp() override {
        sim::reset();
        lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
        ASSERT_NE(lib, nullptr);
        // The cast takes the signature on trust, so these function types must stay equal to the
        // library's exports.
        bind = reinterpret_cast<BindFn>(lib->symbol("KV25NativeGuiBindStandalone"));
        choose = reinterpret_cast<IntFn>(lib->symbol("KV25NativeGuiChooseFactory"));
        stats = reinterpret_cast<IntFn>(lib->symbol("KV25NativeGuiStats"));
        ASSERT_TRUE(bind && choose && stats);
        // The live count has to start at zero, because binding and choosing in these tests depend
        // on exactly how many panels exist.
        ASSERT_EQ(stats(0), 0);
    }
    void TearDown() override { sim::reset(); }
    // The caller owns the returned reference and must release it; a panel left open would count as
    // live.
    gmpi::IMpUserInterface2B* openPanel() {
        void* gui = nullptr;
        // The instance comes back as a plain pointer to the interface asked for by its id, so it
        // is cast to that same interface and to no other.
        EXPECT_EQ(lib->createInstance("BKW Korvel2Plus Panel", gmpi::MP_SUB_TYPE_GUI, gmpi::MP_IID_GUI_PLUGIN2B, &gui), 0);
        return static_cast<gmpi::IMpUserInterface2B*>(gui);
    }

    kv25test::ScratchFolder scratch;
    std::shared_ptr<kvhost::ModuleLibrary> lib;
    BindFn bind = nullptr;
    IntFn choose = nullptr, stats = nullptr;
};

// Each refusal in the order the checks run; only the named check fails in each row.
TEST_F(Bridge, BindRefusesInCheckOrderAndBindsTheRoot) {
    Handshake hs;
    HWND foreign = sim::createForeignWindow(GetCurrentThreadId() + 1, GetCurrentProcessId() + 1, {0, 0, 10, 10});
    // The foreign window carries the property as well, so that its process is the only reason for
    // the refusal.
    SetPropW(foreign, kHandshake, hs.words);
    HWND bare = sim::createPlainWindow({0, 0, 10, 10});

    EXPECT_EQ(bind(hs.root), 0) << "no live panel";
    gmpi::IMpUserInterface2B* a = openPanel();
    gmpi::IMpUserInterface2B* b = openPanel();
    EXPECT_EQ(bind(hs.root), 0) << "two live panels";
    EXPECT_EQ(choose(0), 0);
    EXPECT_EQ(stats(0), 2);
    b->release();
    // One panel is alive again, yet that does not help: binding and choosing need the panel opened
    // last to be the living one.
    EXPECT_EQ(bind(hs.root), 0) << "the latest panel is gone while an older one lives";
    EXPECT_EQ(choose(0), 0);
    EXPECT_EQ(stats(0), 1);
    a->release();

    a = openPanel();
    EXPECT_EQ(bind(nullptr), 0) << "no window";
    EXPECT_EQ(bind(foreign), 0) << "a window of another process";
    EXPECT_EQ(bind(bare), 0) << "a root without the property";
    EXPECT_EQ(choose(0), 1) << "choosing needs no binding";
    // The choice made before binding leaves the shared words untouched. The panel still counted
    // it, so the first number written after binding is 2.
    EXPECT_EQ(hs.words[0], 0);
    EXPECT_EQ(bind(hs.root), 1);
    EXPECT_EQ(choose(0), 1);
    EXPECT_EQ(hs.words[0], 2) << "the bound panel's second apply";
    a->release();
}

TEST_F(Bridge, ChooseFactoryAnswersOnlyForIndexesOfTheBank) {
    gmpi::IMpUserInterface2B* p = openPanel();
    const struct {
        // The bank has 160 sounds, so 0 and 159 are the last valid indexes on either side and -1
        // and 160 the first refused ones.
        int32_t index;
        int32_t result;
    } cases[] = {{-1, 0}, {160, 0}, {INT32_MAX, 0}, {0, 1}, {159, 1}};
    for (const auto& c : cases) EXPECT_EQ(choose(c.index), c.result) << c.index;
    p->release();
    EXPECT_EQ(choose(0), 0) << "no panel";
}

TEST_F(Bridge, StatsCountLivePanelsConstructionsAndPaints) {
    // Constructions and paints only grow while the library is loaded, so the test keeps their
    // start values and compares differences.
    const int32_t constructed = stats(1);
    const int32_t paints = stats(2);
    for (int i = 0; i < 2; ++i) openPanel()->release();
    EXPECT_EQ(stats(0), 0);
    EXPECT_EQ(stats(1), constructed + 2);
    gmpi::IMpUserInterface2B* p = openPanel();
    void* graphics = nullptr;
    // The query hands out a second reference, which is released on its own before the panel's.
    ASSERT_EQ(p->queryInterface(gmpi_gui_api::SE_IID_GRAPHICS_MPGUI4, &graphics), 0);
    kvhost::OffscreenSurface surface(8, 8);
    static_cast<gmpi_gui_api::IMpGraphics4*>(graphics)->OnRender(surface.context());
    static_cast<gmpi_gui_api::IMpGraphics4*>(graphics)->OnRender(nullptr);  // counted before anything else
    static_cast<gmpi_gui_api::IMpGraphics4*>(graphics)->release();
    // Each of these selectors, negative ones included, answers with the paint count; 0 and 1 have
    // their own meaning. The two OnRender calls make the difference of 2.
    for (int32_t selector : {2, 7, -1, INT32_MIN}) EXPECT_EQ(stats(selector), paints + 2) << selector;
    EXPECT_EQ(stats(0), 1);
    p->release();
}

}  // namespace
}  // namespace soundtest
