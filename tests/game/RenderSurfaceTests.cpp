// The game's render surface: frame sizes and scaling measured on the pixels, reuse of its bitmap, every failure
// text from an injected failure with the surface and frame left as they were, the apartment rules, PNG artefacts.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "game/TetrisRenderSurface.h"
#include "kvwin/WinSim.h"

namespace kv25 {
namespace {

namespace sim = kvwin::sim;

// Runs TetrisRenderSurface against the simulated Windows drawing services and checks its results.
// A test puts the wanted size into a TetrisFrame, renderFrame draws a GameView or a painter
// lambda, and the size and pixels come back in that same frame to be read or saved. Call taps,
// injected failures, lock defects and row padding are simulator state shared by the whole process,
// so SetUp and TearDown both reset it. A surface has to be destroyed inside its test body, because
// TearDown expects no live apartments or COM objects.
class RenderSurface : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        game.newGame(37);
    }
    void TearDown() override {
        // The tap goes first: the tests' lambdas capture counters of the test body by reference,
        // and those are gone by now. The live counts are read before the reset, so they show what
        // the test itself left behind.
        sim::setCallTap({});
        EXPECT_EQ(sim::liveCounts().apartments, 0);
        EXPECT_EQ(sim::liveComObjects(), 0);
        sim::reset();
    }
    // Sets only the wanted size; width, height and pixels keep their defaults until renderFrame
    // fills them in.
    static TetrisFrame request(int w, int h) {
        TetrisFrame f;
        f.requestedWidth = w;
        f.requestedHeight = h;
        return f;
    }
    BlockGame game;
};

// Rows are packed without padding, so the index uses the rendered width and not the requested one:
// (5, 5) in a 588 wide frame is element 5 * 588 + 5 = 2945. The vector access is unchecked, so x
// and y must lie inside the frame.
uint32_t at(const TetrisFrame& f, int x, int y) {
    return f.pixels[static_cast<size_t>(y) * f.width + x];
}

void writePng(const TetrisFrame& f, const std::string& name) {
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    // cairo takes a mutable pointer, hence the const_cast. The surface borrows the frame's pixels
    // instead of copying them, so f must outlive it, and destroying it does not free them. A
    // stride of width * 4 is right only because the rows are packed.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(f.pixels.data())), CAIRO_FORMAT_ARGB32, f.width,
        f.height, f.width * 4);
    EXPECT_EQ(cairo_surface_write_to_png(s, (std::string(KV25_ARTEFACT_DIR) + "/" + name).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

// Answers an empty text when nothing was thrown, so comparing with an expected message also fails
// if the error never came. Exceptions outside std::runtime_error pass through to the test
// framework.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(RenderSurface, FramesAtTheRequestedSizesShowTheDialogScaled) {
    TetrisRenderSurface surface;
    struct Case {
        int requestW, requestH, width, height;
        const char* png;
    };
    // A zero or negative size falls back to the default for that dimension alone: -5 x 300 gives
    // 588 x 300. One surface serves all the cases in turn, so it has to grow and shrink between
    // them.
    for (const Case& c : {Case{0, 0, 588, 656, "render-588x656.png"}, Case{1176, 1312, 1176, 1312, "render-1176x1312.png"},
                          Case{294, 328, 294, 328, "render-294x328.png"}, Case{-5, 300, 588, 300, nullptr},
                          Case{1, 1, 1, 1, nullptr}}) {
        TetrisFrame f = request(c.requestW, c.requestH);
        surface.renderFrame(f, GameView{game, 0});
        ASSERT_EQ(f.width, c.width);
        ASSERT_EQ(f.height, c.height);
        ASSERT_EQ(f.pixels.size(), static_cast<size_t>(c.width) * c.height);
        if (c.png) writePng(f, c.png);
    }
    // Default size: the dialog background away from every edge, as blue 26, green 27, red 27, alpha 255.
    TetrisFrame f = request(0, 0);
    surface.renderFrame(f, GameView{game, 0});
    EXPECT_EQ(at(f, 5, 5), 0xFF1B1B1Au);
    // The grid line at panel x 246 + 24 = 270 lies on frame x 52: one unit wide, it covers frame pixels 51.5..52.5.
    // At twice the size it spans 103..105 and fills pixels 103 and 104 exactly, leaving 102 and 105 to the playfield.
    TetrisFrame big = request(1176, 1312);
    surface.renderFrame(big, GameView{game, 0});
    // Panel y 234 less the frame's top at panel y 164 is 70 units, which is row 140 at twice the
    // size.
    const int y = 2 * (234 - 164);  // the middle of the first visible row
    EXPECT_EQ(at(big, 102, y), 0xFF0F100Fu);
    EXPECT_EQ(at(big, 103, y), 0xFF30302Eu);
    EXPECT_EQ(at(big, 104, y), 0xFF30302Eu);
    EXPECT_EQ(at(big, 105, y), 0xFF0F100Fu);
    EXPECT_EQ(at(big, 10, 10), 0xFF1B1B1Au);
    // At half size the playfield cell centres keep their colour.
    TetrisFrame half = request(294, 328);
    surface.renderFrame(half, GameView{game, 0});
    // The cell centre at panel (258, 234) is 40 and 70 units from the frame's corner, so pixel
    // (20, 35) at half size.
    EXPECT_EQ(at(half, (258 - 218) / 2, (234 - 164) / 2), 0xFF0F100Fu);
    EXPECT_EQ(at(half, 2, 2), 0xFF1B1B1Au);
}

TEST_F(RenderSurface, KeepsItsBitmapWhileTheSizeStays) {
    int bitmaps = 0, targets = 0;  // before the surface: its teardown still calls through the tap
    TetrisRenderSurface surface;
    sim::setCallTap([&](std::string_view f) {
        bitmaps += f == "IWICImagingFactory::CreateBitmap";
        targets += f == "ID2D1Factory::CreateWicBitmapRenderTarget";
    });
    TetrisFrame f = request(588, 656);
    surface.renderFrame(f, GameView{game, 0});
    // An unchanged data pointer after the second render shows that the vector was not reallocated.
    const uint32_t* storage = f.pixels.data();
    surface.renderFrame(f, GameView{game, 0});
    EXPECT_EQ(bitmaps, 1);
    EXPECT_EQ(targets, 1);
    EXPECT_EQ(f.pixels.data(), storage) << "the frame keeps its storage";
    // Changing one dimension is enough to need a new bitmap and target, 400 x 656. The second of
    // the two renders must reuse them, so each count rises by one, not two.
    f.requestedWidth = 400;
    surface.renderFrame(f, GameView{game, 0});
    surface.renderFrame(f, GameView{game, 0});
    EXPECT_EQ(bitmaps, 2);
    EXPECT_EQ(targets, 2);
    // Had the old bitmap and target not been released on the size change, seven objects would be
    // alive instead of five.
    EXPECT_EQ(sim::liveComObjects(), 3 + 2) << "factories plus one bitmap and its target";
    EXPECT_EQ(surface.pixelWidth(), 400);
}

TEST_F(RenderSurface, SizeLimits) {
    TetrisRenderSurface surface;
    TetrisFrame f = request(300, 200);
    surface.renderFrame(f, GameView{game, 0});
    const auto before = f.pixels;
    // One dimension at a time is a single pixel over the limit. The request goes into a copy of a
    // finished 300 x 200 frame, so a partial change of size or pixels would show.
    for (auto [w, h] : {std::pair{8193, 100}, std::pair{100, 8193}}) {
        TetrisFrame g = f;
        g.requestedWidth = w;
        g.requestedHeight = h;
        EXPECT_EQ(errorOf([&] { surface.renderFrame(g, GameView{game, 0}); }), "The Tetris bitmap dimensions are invalid.");
        EXPECT_EQ(g.width, 300);
        EXPECT_EQ(g.pixels, before);
        EXPECT_EQ(surface.pixelWidth(), 300);
    }
    // ensureSize rejects zero and negative sizes itself; the fallback to the default size happens
    // only on the way through renderFrame.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, -1}})
        EXPECT_EQ(errorOf([&] { surface.ensureSize(w, h); }), "The Tetris bitmap dimensions are invalid.");
    // The limit is inclusive, in both dimensions together.
    EXPECT_NO_THROW(surface.ensureSize(8192, 8192));
    EXPECT_EQ(surface.pixelWidth(), 8192);
}

TEST_F(RenderSurface, WiderRowsAreCopiedPacked) {
    TetrisFrame plain = request(0, 0);
    {
        TetrisRenderSurface surface;
        surface.renderFrame(plain, GameView{game, 0});
    }
    // Set between the two surfaces, so the second one's bitmap is created with rows longer than
    // the 588 * 4 = 2352 bytes their pixels fill. Copying it as one block would shift every row
    // after the first.
    sim::setBitmapRowPadding(64);
    TetrisFrame padded = request(0, 0);
    // Old content of the wrong length: the render has to resize the vector and overwrite these
    // values.
    padded.pixels.assign(10, 0xDEADBEEFu);
    {
        TetrisRenderSurface surface;
        surface.renderFrame(padded, GameView{game, 0});
    }
    EXPECT_EQ(padded.pixels, plain.pixels);
}

TEST_F(RenderSurface, EveryFailureHasItsTextAndLeavesTheFrame) {
    struct Case {
        const char* function;
        const char* text;
        sim::LockDefect defect;
    };
    // The first three rows fail while the bitmap and its target are being set up, the next four
    // while drawing or reading back. The last three use a lock defect instead: the lock hands out
    // data that is null, too short or with too narrow a stride, which the surface must notice
    // itself.
    const Case cases[] = {
        {"IWICImagingFactory::CreateBitmap", "The Tetris bitmap could not be allocated.", sim::LockDefect::None},
        {"ID2D1Factory::CreateWicBitmapRenderTarget", "The Tetris drawing target could not be created.", sim::LockDefect::None},
        {"ID2D1RenderTarget::QueryInterface", "The Tetris drawing context is unavailable.", sim::LockDefect::None},
        {"ID2D1RenderTarget::EndDraw", "The Tetris frame could not be drawn.", sim::LockDefect::None},
        {"IWICBitmap::Lock", "The Tetris frame could not be locked.", sim::LockDefect::None},
        {"IWICBitmapLock::GetStride", "The Tetris frame stride is unavailable.", sim::LockDefect::None},
        {"IWICBitmapLock::GetDataPointer", "The Tetris frame pixels are unavailable.", sim::LockDefect::None},
        {"", "The Tetris frame is incomplete.", sim::LockDefect::NullData},
        {"", "The Tetris frame is incomplete.", sim::LockDefect::ShortData},
        {"", "The Tetris frame is incomplete.", sim::LockDefect::NarrowStride},
    };
    for (const Case& c : cases) {
        TetrisRenderSurface surface;
        TetrisFrame f = request(100, 120);
        surface.renderFrame(f, GameView{game, 0});
        // A deep copy, since f is the frame handed to the failing render.
        const TetrisFrame before = f;
        f.requestedWidth = 140;  // a new size, so every step runs again
        sim::failCall(c.function);
        sim::setLockDefect(c.defect);
        EXPECT_EQ(errorOf([&] { surface.renderFrame(f, GameView{game, 0}); }), c.text) << c.function;
        sim::clearFailures();
        sim::setLockDefect(sim::LockDefect::None);
        EXPECT_EQ(f.width, before.width) << c.function;
        EXPECT_EQ(f.pixels, before.pixels) << c.function;
        // The message tells the stage: texts with a lower-case "frame" come after sizing. "The
        // Tetris bitmap could not be allocated." keeps width 100, while "The Tetris frame could
        // not be drawn." leaves the surface at 140. A reworded message has to keep to this split.
        const bool sizingFailed = std::string(c.text).find("frame") == std::string::npos;
        EXPECT_EQ(surface.pixelWidth(), sizingFailed ? 100 : 140) << "the surface keeps the old size only when sizing failed";
        // The request for 140 is still in f, so this retry finishes the resize that failed, on the
        // same surface.
        EXPECT_NO_THROW(surface.renderFrame(f, GameView{game, 0})) << "works again: " << c.function;
        EXPECT_EQ(f.width, 140);
        // Three factories, one bitmap and one target; a lock or half-made target kept from the
        // failed render would raise the count.
        EXPECT_EQ(sim::liveComObjects(), 5) << "nothing left over from the failure: " << c.function;
    }
}

TEST_F(RenderSurface, APainterThatThrowsEndsTheDrawingPass) {
    int endDraws = 0;  // before the surface: its teardown still calls through the tap
    TetrisRenderSurface surface;
    TetrisFrame f = request(0, 0);
    surface.renderFrame(f, GameView{game, 0});
    const auto before = f.pixels;
    // Installed after the first render, so that one's EndDraw is not counted.
    sim::setCallTap([&](std::string_view name) { endDraws += name == "ID2D1RenderTarget::EndDraw"; });
    EXPECT_EQ(errorOf([&] {
                  surface.renderFrame(f, [](GmpiDrawing_API::IMpDeviceContext*) { throw std::runtime_error("painter"); });
              }),
              "painter");
    // The pass must be closed exactly once even though the painter threw, and the painter's own
    // exception must still reach the caller.
    EXPECT_EQ(endDraws, 1);
    EXPECT_EQ(f.pixels, before);
    // The painter works in panel coordinates: the dialog's corner lands on the frame's corner.
    GmpiDrawing_API::MP1_MATRIX_3X2 seen{};
    surface.renderFrame(f, [&](GmpiDrawing_API::IMpDeviceContext* dc) { dc->getTransform(&seen); });
    EXPECT_FLOAT_EQ(seen._11, 1.0f);
    // At the default size the scale is 1 and only the shift remains: panel point (218, 164)
    // becomes (0, 0).
    EXPECT_FLOAT_EQ(seen._31, -218.0f);
    EXPECT_FLOAT_EQ(seen._32, -164.0f);
    // The context's clip stack starts with the logical frame.
    GmpiDrawing_API::MP1_RECT clip{};
    surface.renderFrame(f, [&](GmpiDrawing_API::IMpDeviceContext* dc) {
        auto* kit = dynamic_cast<gmpi::directx::GraphicsContext*>(dc);
        // A failed ASSERT leaves only the lambda, not the test; clip then stays all zero and the
        // comparison below fails as well.
        ASSERT_NE(kit, nullptr);
        ASSERT_EQ(kit->clipRects().size(), 1u);
        clip = kit->clipRects()[0];
    });
    EXPECT_EQ(std::make_tuple(clip.left, clip.top, clip.right, clip.bottom), std::make_tuple(0.0f, 0.0f, 588.0f, 656.0f));
}

TEST_F(RenderSurface, ConstructionFailuresAndTheApartment) {
    struct Case {
        const char* function;
        HRESULT error;
        const char* text;
    };
    // CoInitializeEx gets a definite error because not every failure is fatal there: the answer
    // for a thread in a different apartment is accepted, as shown further down.
    for (const Case& c : {Case{"CoInitializeEx", E_OUTOFMEMORY, "The Tetris drawing surface could not be initialized."},
                          Case{"D2D1CreateFactory", 0, "Windows drawing services are unavailable."},
                          Case{"DWriteCreateFactory", 0, "Windows drawing services are unavailable."},
                          Case{"CoCreateInstance", 0, "Windows drawing services are unavailable."}}) {
        sim::failCall(c.function, 1, 0, static_cast<DWORD>(c.error));
        EXPECT_EQ(errorOf([] { TetrisRenderSurface s; }), c.text) << c.function;
        sim::clearFailures();
        // When a constructor throws, the destructor does not run, so construction itself has to
        // leave the apartment it entered and release the factories it had made.
        EXPECT_EQ(sim::liveCounts().apartments, 0) << "left again: " << c.function;
        EXPECT_EQ(sim::liveComObjects(), 0) << c.function;
    }
    // A thread already in another apartment: accepted, and destruction leaves it alone.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        TetrisRenderSurface s;
        TetrisFrame f = request(0, 0);
        s.renderFrame(f, GameView{game, 0});
    }
    // The surface's own CoInitializeEx failed here, so it must not be matched by a CoUninitialize;
    // that would take away the test's apartment and leave 0.
    EXPECT_EQ(sim::liveCounts().apartments, 1);
    CoUninitialize();
    // Already in this apartment (S_FALSE): destruction leaves it once.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        TetrisRenderSurface s;
        // S_FALSE counts as a successful entry and needs its own CoUninitialize: the count goes
        // from 1 to 2, and back to 1 after the surface is gone.
        EXPECT_EQ(sim::liveCounts().apartments, 2);
    }
    EXPECT_EQ(sim::liveCounts().apartments, 1);
    CoUninitialize();
}

}  // namespace
}  // namespace kv25
