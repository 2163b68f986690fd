// The panel's paint through a recording device context: the frame's order and artwork lookup, the widget faces,
// lit states, status line, badge, blend pad and VU needles, and the curve displays' points and labels.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvhost/CairoDrawing.h"
#include "kvhost/GuiHost.h"
#include "kvhost/Host.h"
#include "kvwin/WinSim.h"
#include "panel/Korvel2Panel.h"
#include "parameters/PanelPins.h"
#include "panel/PanelArtwork.h"
#include "panel/PanelDisplays.h"

namespace {

namespace fs = std::filesystem;

// The static handle keeps the library loaded, so the returned reference into its manifest stays
// valid for the whole run. Both the handle and the lookup result are dereferenced at once, so the
// library must load and its manifest must name this module.
const kvhost::PluginDecl& panelEntry() {
    static auto lib = kvhost::ModuleLibrary::open(KV25_SEM_PATH, nullptr);
    return *lib->manifest().find("BKW Korvel2Plus Panel");
}

// The recording context's number form.
std::string num(double v) {
    // Expected strings must match the recorded calls character for character. Passing through
    // float first gives a double computed here the same rounding as a float coordinate, and %g
    // then keeps six significant digits, so 321.33334 prints as 321.333.
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(static_cast<float>(v)));
    return b;
}
// The same four-number form also serves for drawLine, where the numbers are the start point
// followed by the end point.
std::string rect(double l, double t, double r, double b) { return num(l) + "," + num(t) + "," + num(r) + "," + num(b); }
std::string rect(const kv25::UiRect& r) { return rect(r.left, r.top, r.right, r.bottom); }

// One drawLine call parsed back from its recorded text by lines(), so tests can compare
// coordinates with a tolerance instead of as strings.
struct Segment {
    float x0, y0, x1, y1, width;
    std::string colour;
};

// A folder of its own under the system's temporary folder, removed with the test.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // The process id keeps test programs running side by side apart, and the counter separates
        // several folders made within one process.
        path = fs::temp_directory_path() / ("kv25-paint-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempFolder() {
        // Taking an error code stops remove_all from throwing, since an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// A one-colour PNG of any size.
void writePng(const fs::path& file, int width, int height, double r, double g, double b) {
    // Creating the parents here lets tests name a path inside a Resources folder that doesn't
    // exist yet. An empty Resources folder is thus never needed first.
    fs::create_directories(file.parent_path());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    // A failed assertion returns from this helper only. The calling test is marked as failed but
    // carries on without the file.
    ASSERT_EQ(cairo_surface_write_to_png(s, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

// Fixture that runs a real panel inside a GuiHost and paints it into an offscreen surface through
// a recording context. Tests can therefore check both the list of drawing calls and the resulting
// pixels. Values reach the panel in two ways: set() and pinText() write its pins directly, while
// hostParameter() goes through the router as a host's parameter change would.
class Paint : public ::testing::Test {
protected:
    void SetUp() override {
        kvwin::sim::reset();
        router = std::make_unique<kvhost::ParameterRouter>(panelEntry(), std::vector<int32_t>{});
        panel = static_cast<Korvel2Panel*>(static_cast<gmpi::IMpUserInterface2B*>(Korvel2Panel::create()));
        gui = std::make_unique<kvhost::GuiHost>(static_cast<gmpi::IMpUserInterface2B*>(panel), panelEntry(), router.get());
        // Gives up the reference that came with create(). The GuiHost now keeps the panel alive,
        // so the plain pointer stays usable for exactly as long as gui exists.
        panel->release();
        ASSERT_EQ(gui->open(), 0);
        set(500, 1.0f);  // the enhanced engine unless a test says otherwise
    }
    void TearDown() override {
        // The panel goes first, while the library override and the simulated system it was using
        // are still in place. Both are then reset so that the next test starts from the defaults.
        gui.reset();
        kv25::overridePanelLibraryFile(nullptr);
        kvwin::sim::reset();
    }

    // Assigns the value pin directly, without clamping or the check for disabled rows. Tests rely
    // on this to paint values outside a row's range. The catalogue number must exist, as the row
    // found is used as an index unchecked.
    void set(int32_t number, float v) { panel->valuePin(findCatalogueRow(number)) = v; }
    void hostParameter(const kv25::PanelPinSpec& pin, float v) { router->setFloat(router->handleOf(pin.logical()), v); }
    void hostParameter(const kv25::PanelPinSpec& pin, int32_t v) { router->setInt(router->handleOf(pin.logical()), v); }
    void pinText(const kv25::PanelPinSpec& pin, int32_t k, const std::string& utf8) {
        const int32_t index = pin.pin(k);
        // The size is the byte length of the UTF-8 text without a terminator. The notice that
        // follows is what tells the panel that the text has changed.
        panel->setPin(index, 0, static_cast<int32_t>(utf8.size()), utf8.data());
        panel->notifyPin(index, 0);
    }
    // Paints page p into the surface through the recording context and keeps the calls.
    const std::vector<std::string>& paint(int32_t p) {
        panel->page() = p;
        // Each paint starts a new log and destroys the previous one. A reference returned by an
        // earlier paint() is then no longer valid, so keep a copy if two frames are to be
        // compared.
        log = std::make_unique<kvhost::RecordingContext>(surface.context());
        EXPECT_EQ(gui->paint(log.get()), 0);
        return log->calls();
    }
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& c : log->calls()) n += c == line ? 1 : 0;
        return n;
    }
    bool has(const std::string& line) const { return count(line) > 0; }
    size_t indexOf(const std::string& line) const {
        for (size_t i = 0; i < log->calls().size(); ++i)
            if (log->calls()[i] == line) return i;
        // The not-found value is the largest size_t, so a check that something comes later than a
        // missing line fails instead of passing by accident.
        return std::string::npos;
    }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> v;
        for (const std::string& c : log->calls())
            if (c.rfind(prefix, 0) == 0) v.push_back(c);
        return v;
    }
    // drawLine calls of one width, in order.
    std::vector<Segment> lines(float width) const {
        std::vector<Segment> v;
        for (const std::string& c : log->calls()) {
            Segment s{};
            char colour[32] = {};
            // All six fields must parse, which drops every other kind of call. The colour is read
            // as one word, including an opacity suffix such as @0.64. The width is compared
            // exactly, because each kind of line is recognised by its own width: 1.25 for curves,
            // 1.4 for unison markers and 0.7 for ambient waves.
            if (std::sscanf(c.c_str(), "drawLine %f,%f,%f,%f %31s %f", &s.x0, &s.y0, &s.x1, &s.y1, colour, &s.width) == 6 &&
                s.width == width) {
                s.colour = colour;
                v.push_back(s);
            }
        }
        return v;
    }
    // The segments of one curve width inside a rectangle.
    std::vector<Segment> curveIn(const kv25::UiRect& r, float width = 1.25f) const {
        std::vector<Segment> v;
        // Only a segment's start point is tested. The margin of 0.01 absorbs the rounding to six
        // digits in the recorded text, which would otherwise lose points lying on the edge.
        for (const Segment& s : lines(width))
            if (s.x0 >= r.left - 0.01f && s.x0 <= r.right + 0.01f && s.y0 >= r.top - 0.01f && s.y0 <= r.bottom + 0.01f) v.push_back(s);
        return v;
    }

    std::unique_ptr<kvhost::ParameterRouter> router;
    // Not owned; see SetUp for what keeps it alive.
    Korvel2Panel* panel = nullptr;
    std::unique_ptr<kvhost::GuiHost> gui;
    // The same size as the panel, so pixel positions are panel coordinates without any scaling.
    kvhost::OffscreenSurface surface{1024, 925};
    // Declared after the surface and therefore destroyed before it, as the recording context draws
    // through the surface's context.
    std::unique_ptr<kvhost::RecordingContext> log;
};

const std::string kWhole = "0,0,1024,925";

// ---- Drawing frame ----

TEST_F(Paint, FramePaintsBackgroundArtworkPagesThenTheDimmedOverlay) {
    panel->setOverlayForTest(2);
    const auto& calls = paint(0);
    // Stops the test before the fixed indexes below could run past the end of a short list.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[1], "fillRectangle " + kWhole + " #232323");
    // The build tree's artwork (1024 x 925) covers the whole panel, linearly, at full opacity.
    EXPECT_EQ(calls[2], "drawBitmap bitmap " + kWhole + " 1 1 " + kWhole);
    const size_t dim = indexOf("fillRectangle " + kWhole + " #000000@0.64");
    ASSERT_NE(dim, std::string::npos);
    // The status line stands for the page content here: it must already be drawn when the overlay
    // goes on top. If the text were missing, indexOf would return its largest value and this check
    // would fail.
    EXPECT_GT(dim, indexOf("drawText \"Korvel2+ \xC2\xB7 SYNTH\" Arial/400/11/021 " + rect(19, 902.25, 888.16, 917.64) + " #cdcdc8 0"));
    EXPECT_TRUE(panel->hasKnobImage());
    // 35 * 0.36 is 12.6, which rounds to 13, or 0D in each colour channel.
    EXPECT_EQ(surface.pixel(1015, 500), 0xFF0D0D0Du);  // 35 x (1 - 0.64): the background under the black
    // Without an overlay nothing dims the page.
    panel->setOverlayForTest(0);
    // This replaces the log that calls refers to, so from here on only the fixture's helpers may
    // be used to look at the frame.
    paint(0);
    EXPECT_FALSE(has("fillRectangle " + kWhole + " #000000@0.64"));
    EXPECT_EQ(surface.pixel(1015, 500), 0xFF232323u);  // the artwork keeps the panel's background colour
}

TEST_F(Paint, ADrawingObjectWithoutADeviceContextPaintsNothingAndFailsQuietly) {
    // Lives on the stack, so its counting functions return a constant and delete nothing. Refusing
    // each query is the whole point: the panel can't obtain a device context from it.
    struct NoContext final : gmpi::IMpUnknown {
        int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
            *out = nullptr;
            return gmpi::MP_NOSUPPORT;
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
    } object;
    const int32_t before = panelProcessState().paintCalls.load();
    EXPECT_EQ(panel->paintPanel(&object), gmpi::MP_FAIL);
    EXPECT_EQ(panel->paintPanel(nullptr), gmpi::MP_FAIL);
    // Both failed attempts count, so paintCalls measures calls received rather than frames drawn.
    EXPECT_EQ(panelProcessState().paintCalls.load(), before + 2);
    EXPECT_TRUE(panel->timerIsStarted());
}

TEST_F(Paint, ArtworkOfAnySizeIsStretchedOverThePanel) {
    TempFolder t;
    writePng(t.path / "Resources" / "kv25-native-page-0.png", 2048, 1850, 1, 0, 0);
    // No lib.sem is ever written. The path only tells the search which folder to begin in.
    kv25::overridePanelLibraryFile((t.path / "lib.sem").c_str());
    paint(0);
    // The last four numbers are the source rectangle. It follows the file's real size, 2048 x
    // 1850, while the target stays the panel's 1024 x 925.
    EXPECT_TRUE(has("drawBitmap bitmap " + kWhole + " 1 1 0,0,2048,1850"));
    EXPECT_EQ(surface.pixel(1010, 800), 0xFFFF0000u);
}

TEST_F(Paint, ResourcesFolderWinsOverThePinAndTheSeventhAncestorIsNotSearched) {
    TempFolder t;
    const fs::path library = t.path / "a" / "b" / "c" / "lib.sem";
    // Green marks the file in the Resources folder and blue the one named by the pin, so a single
    // pixel tells which of them was used. Starting from folder c, the search passes b and reaches
    // a, two levels up.
    writePng(t.path / "a" / "Resources" / "kv25-native-page-3.png", 4, 4, 0, 1, 0);  // two levels above
    writePng(t.path / "pinned.png", 4, 4, 0, 0, 1);
    kv25::overridePanelLibraryFile(library.c_str());
    pinText(kv25::panelPin("Page artwork"), 3, (t.path / "pinned.png").string());
    paint(3);
    EXPECT_EQ(surface.pixel(1010, 800), 0xFF00FF00u);

    // The library's folder and its six nearest ancestors only.
    fs::path deep = t.path / "d0";
    // Builds d0/d1/.../d7. For a library in d7, folder d0 is the seventh ancestor and is not
    // searched. For one in d6 it is the sixth and is found, so the two checks enclose the limit
    // from both sides.
    for (int i = 1; i <= 7; ++i) deep /= "d" + std::to_string(i);
    writePng(t.path / "d0" / "Resources" / "kv25-native-knob.png", 40, 2000, 1, 1, 1);
    EXPECT_EQ(kv25::findResourceFile((deep / "lib.sem").string(), "knob.png"), "");
    EXPECT_EQ(kv25::findResourceFile((deep.parent_path() / "lib.sem").string(), "knob.png"),
              (t.path / "d0" / "Resources" / "kv25-native-knob.png").string());
}

TEST_F(Paint, CandidatesThatCannotBeExaminedArePassedOver) {
    TempFolder t;
    fs::create_directories(t.path / "x" / "Resources");
    // A link that points at itself cannot be followed (ELOOP): the search goes on upwards.
    fs::create_symlink("kv25-native-page-1.png", t.path / "x" / "Resources" / "kv25-native-page-1.png");
    writePng(t.path / "Resources" / "kv25-native-page-1.png", 4, 4, 1, 1, 0);
    EXPECT_EQ(kv25::findResourceFile((t.path / "x" / "lib.sem").string(), "page-1.png"),
              (t.path / "Resources" / "kv25-native-page-1.png").string());
    // A name longer than the file system allows, a folder in the file's place, no library at all.
    EXPECT_EQ(kv25::findResourceFile((t.path / "x" / "lib.sem").string(), std::string(300, 'n') + ".png"), "");
    // A folder with the right name exists but can't be read as an image, so the search must ask
    // for a regular file and not just for existence.
    fs::create_directories(t.path / "Resources" / "kv25-native-page-2.png");
    EXPECT_EQ(kv25::findResourceFile((t.path / "x" / "lib.sem").string(), "page-2.png"), "");
    EXPECT_EQ(kv25::findResourceFile("", "page-1.png"), "");
}

TEST_F(Paint, WithoutArtworkThePagePaintsPlainAndSaysSoUntilAPinNamesAFile) {
    TempFolder t;
    kv25::overridePanelLibraryFile((t.path / "lib.sem").c_str());  // no Resources folder anywhere near
    paint(5);
    EXPECT_FALSE(panel->hasPageImage(5));
    EXPECT_FALSE(panel->hasKnobImage());
    EXPECT_EQ(surface.pixel(1010, 800), 0xFF232323u);
    EXPECT_EQ(surface.pixel(5, 850), 0xFF232323u);
    EXPECT_EQ(panel->status(), kv25::kArtworkMissingText);
    EXPECT_EQ(starting("drawBitmap").size(), 0u);  // knobs show only their value texts
    EXPECT_TRUE(has("drawText \"" + std::string(kv25::kArtworkMissingText) + "\" Arial/400/11/021 " +
                    rect(19, 902.25, 888.16, 917.64) + " #cdcdc8 0"));
    // A failed lookup is not repeated, a pin change looks again.
    writePng(t.path / "five.png", 8, 8, 0, 0, 1);
    // The file exists by now but no pin names it, and the earlier failure is remembered, so the
    // page stays plain.
    paint(5);
    EXPECT_FALSE(panel->hasPageImage(5));
    pinText(kv25::panelPin("Page artwork"), 5, (t.path / "five.png").string());
    paint(5);
    EXPECT_TRUE(panel->hasPageImage(5));
    EXPECT_EQ(surface.pixel(1010, 800), 0xFF0000FFu);
    // The message goes away once the page has its artwork, although this test never supplies a
    // knob sprite.
    EXPECT_EQ(panel->status(), "");
}

TEST_F(Paint, WhenTheSystemCannotNameTheLibraryOnlyThePinsAreTried) {
    // Checked before the failure is switched on, to show that the lookup normally works and that
    // the empty answer below comes from the failing call.
    EXPECT_EQ(fs::path(kv25::panelLibraryFile()).filename(), "panel_tests");  // the panel's code lives in the test
    TempFolder t;
    writePng(t.path / "knob.png", 40, 2000, 1, 1, 1);
    pinText(kv25::panelPin("Knob sprite"), 0, (t.path / "knob.png").string());
    kvwin::sim::failCall("GetModuleFileNameW", 100);
    EXPECT_EQ(kv25::panelLibraryFile(), "");
    paint(0);
    EXPECT_TRUE(panel->hasKnobImage());
    // Only the knob pin was given a file, so with no library folder to search the page has nowhere
    // left to get its artwork.
    EXPECT_FALSE(panel->hasPageImage(0));
}

TEST_F(Paint, BuildTreeArtworkHasTheSizesThePaintersAssume) {
    const std::string library = kv25::panelLibraryFile();
    const auto size = [&](const std::string& name) {
        const std::string file = kv25::findResourceFile(library, name);
        // For a file it can't read, cairo returns an error surface instead of null. A missing
        // image therefore shows up as a wrong size and not as a crash.
        cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
        const std::pair<int, int> wh{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
        cairo_surface_destroy(s);
        return wh;
    };
    EXPECT_EQ(size("knob.png"), std::make_pair(40, 2000));  // 50 frames of 40 x 40
    for (int p = 0; p < kv25::kPageCount; ++p) EXPECT_EQ(size("page-" + std::to_string(p) + ".png"), std::make_pair(1024, 925)) << p;
}

TEST_F(Paint, TheKnobSpriteIsLookedUpOnceUntilAnArtworkPinChanges) {
    TempFolder t;
    writePng(t.path / "Resources" / "kv25-native-knob.png", 40, 2000, 1, 1, 1);
    kv25::overridePanelLibraryFile((t.path / "lib.sem").c_str());
    paint(21);
    EXPECT_TRUE(panel->hasKnobImage());
    // With the file gone, a further successful paint can only use the image already in memory.
    fs::remove(t.path / "Resources" / "kv25-native-knob.png");
    paint(3);
    EXPECT_TRUE(panel->hasKnobImage());  // no file is touched again
    pinText(kv25::panelPin("Page artwork"), 4, "");
    // The pin belongs to page 4 while page 3 is painted. A change to any page's artwork pin is
    // enough to drop the knob image too, and the new search finds no file.
    pinText(kv25::panelPin("Page artwork"), 4, (t.path / "nothing.png").string());
    paint(3);
    EXPECT_FALSE(panel->hasKnobImage());  // looked up again, and replaced by none
}

TEST_F(Paint, LegacyEffectsPagesUseTheirOwnArtwork) {
    TempFolder t;
    writePng(t.path / "Resources" / "kv25-native-page-19.png", 4, 4, 1, 0, 0);
    writePng(t.path / "Resources" / "kv25-native-page-22.png", 4, 4, 0, 1, 0);
    kv25::overridePanelLibraryFile((t.path / "lib.sem").c_str());
    paint(19);
    EXPECT_EQ(surface.pixel(1010, 800), 0xFFFF0000u);
    set(500, 0.0f);
    // The page pin still says 19. Only the engine has changed, and with it the artwork number,
    // from 19 to 22.
    paint(19);
    EXPECT_EQ(surface.pixel(1010, 800), 0xFF00FF00u);
}

// ---- Label boxes ----

TEST_F(Paint, LabelBoxesShrinkLongLabelsAndGreyDisabledOnes) {
    // This paint only serves to create a recording context. Its calls are cleared so that the
    // box's own calls start at index 0.
    paint(0);
    log->clear();
    const GmpiDrawing_API::MP1_RECT box{10, 10, 60, 30};
    Korvel2Panel::drawLabelBox(log.get(), box, "A LABEL FAR TOO LONG FOR ITS BOX", false, true);
    float size = 0;
    // The size in the format name is read back so that the text can be measured at exactly the
    // size the panel chose.
    ASSERT_EQ(std::sscanf(starting("drawText")[0].c_str(), "drawText \"A LABEL FAR TOO LONG FOR ITS BOX\" Arial/400/%f", &size), 1);
    EXPECT_LT(size, 11.0f);
    kvhost::TextFormatInfo info;
    GmpiDrawing_API::IMpTextFormat* f = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, size, nullptr, &f);
    GmpiDrawing_API::MP1_SIZE extent{};
    f->getTextExtentU("A LABEL FAR TOO LONG FOR ITS BOX", -1, &extent);
    f->release();
    // The box is 50 wide, and the shrunk text fills it up to a total margin of 8, leaving 42.
    EXPECT_NEAR(extent.width, 50.0f - 8.0f, 0.05f);
    log->clear();
    // Lit and disabled at once: the fill takes the lit colour while the text stays grey, so the
    // two flags act independently.
    Korvel2Panel::drawLabelBox(log.get(), box, "ON", true, false);
    EXPECT_EQ(log->calls()[1], "fillRectangle 10,10,60,30 #d1c7b6");
    // The outline is inset by half a unit, which puts a stroke one unit wide wholly inside the box
    // on whole pixels.
    EXPECT_EQ(log->calls()[3], "drawRectangle 10.5,10.5,59.5,29.5 #575754 1");
    EXPECT_EQ(starting("drawText")[0], "drawText \"ON\" Arial/400/11/221 10,10,60,30 #6e6e6b 0");
    log->clear();
    Korvel2Panel::drawLabelBox(log.get(), box, "", false, true);
    // Equal counts mean that any text drawn was empty, so the check allows both skipping the text
    // and drawing an empty one.
    EXPECT_TRUE(starting("drawText \"\"").size() == starting("drawText").size());  // nothing to read
    EXPECT_EQ(starting("fillRectangle").size(), 1u);
    EXPECT_EQ(starting("drawRectangle").size(), 1u);
}

// ---- Page widgets ----

// Widget i of page p by its label and kind.
const kv25::UiWidget& widget(int32_t p, const char* label, int32_t kind, int nth = 0) {
    const kv25::UiPage& page = kv25::uiPages[p];
    // A page's widgets form one unbroken run in the shared table. The counter nth goes down only
    // when label and kind have both matched, so it picks among equal widgets and ignores the rest.
    for (int32_t i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i)
        if (std::string(kv25::uiWidgets[i].label) == label && kv25::uiWidgets[i].kind == kind && nth-- == 0) return kv25::uiWidgets[i];
    // Marks the test as failed but still returns a real widget, since the caller needs a valid
    // reference to go on with.
    ADD_FAILURE() << label;
    return kv25::uiWidgets[0];
}

TEST_F(Paint, KnobFramesFollowTheNormalisedValue) {
    const kv25::UiWidget& octave = widget(0, "Octave", kv25::Knob);  // SHAPE OSC 1 octave, catalogue 256
    const CatalogueRow& row = ParameterCatalogue[octave.row];
    struct Case {
        float value;
        int frame;
    };
    const float mid = row.minimum + (row.maximum - row.minimum) * 0.5f;
    // The 50 frames are numbered 0 to 49. Half way is 0.5 * 49 = 24.5, which rounds up to frame
    // 25, and a value 5 above the maximum stays on frame 49.
    for (const Case& c : {Case{row.minimum, 0}, Case{row.maximum, 49}, Case{mid, 25}, Case{row.maximum + 5, 49}}) {
        panel->valuePin(octave.row) = c.value;
        paint(0);
        EXPECT_TRUE(has("drawBitmap bitmap " + rect(octave.indicatorRect) + " 1 1 0," + num(40 * c.frame) + ",40," +
                        num(40 * c.frame + 40)))
            << c.value;
    }
    // A tempo-synced LFO rate at -5 sits half way, whatever its catalogue range.
    const kv25::UiWidget& rate = widget(1, "Rate", kv25::Knob);
    // Makes sure the widget found is the rate governed by sync row 605. If the layout changed, the
    // check after it would otherwise say nothing about tempo sync.
    ASSERT_EQ(ParameterCatalogue[rate.row].number, 99);
    set(605, 1.0f);
    panel->valuePin(rate.row) = -5.0f;
    paint(1);
    // Half way is frame 25 again, which starts at 25 * 40 = 1000 in the sprite.
    EXPECT_TRUE(has("drawBitmap bitmap " + rect(rate.indicatorRect) + " 1 1 0,1000,40,1040"));
}

TEST_F(Paint, DisabledKnobsAreFadedWithGreyTextAndNoLearnOutline) {
    set(500, 0.0f);  // legacy: rows above 500 are disabled
    panel->setLearnModeForTest(1);
    // The widgets come from page 23 although page 20 is painted, because in legacy mode page 20 is
    // shown with the layout of page 23.
    const kv25::UiWidget& drift = widget(23, "Drift", kv25::Knob);
    const kv25::UiWidget& sub = widget(23, "Sub 1", kv25::Knob);
    paint(20);
    // The opacity follows the target rectangle in the recorded call: 0.4 for the disabled knob and
    // 1 for the enabled one beside it.
    EXPECT_EQ(starting("drawBitmap bitmap " + rect(drift.indicatorRect) + " 0.4 1 ").size(), 1u);
    EXPECT_EQ(starting("drawBitmap bitmap " + rect(sub.indicatorRect) + " 1 1 ").size(), 1u);
    EXPECT_EQ(starting("drawText \"" + panel->formatValue(drift.row, "Drift") + "\" Arial/400/11/221 " + rect(drift.labelRect) +
                       " #6e6e6b").size(), 1u);
    EXPECT_FALSE(has("drawRectangle " + rect(drift.bounds) + " #94a6b4 1"));
    EXPECT_TRUE(has("drawRectangle " + rect(sub.bounds) + " #94a6b4 1"));  // enabled, unassigned
}

TEST_F(Paint, LearnOutlinesTellThePickedRowAssignedRowsAndFreeRows) {
    const kv25::UiWidget& level = widget(0, "Level", kv25::Knob);
    const kv25::UiWidget& pan = widget(0, "Pan", kv25::Knob);
    const kv25::UiWidget& shape = widget(0, "Shape", kv25::Knob);
    panel->assignmentPin(pan.row) = 0;  // channel 1, controller 0 is an assignment too
    // The picked row is remembered even with learn mode off. The first paint proves that the
    // outline depends on the mode as well as on the row.
    panel->beginLearnForTest(level.row);
    paint(0);
    EXPECT_FALSE(has("drawRectangle " + rect(level.bounds) + " #d1c7b6 2"));  // learn mode off: no outlines
    for (int mode : {1, 2}) {
        panel->setLearnModeForTest(mode);
        paint(0);
        EXPECT_TRUE(has("drawRectangle " + rect(level.bounds) + " #d1c7b6 2"));
        EXPECT_TRUE(has("drawRectangle " + rect(pan.bounds) + " #95be99 1"));
        EXPECT_TRUE(has("drawRectangle " + rect(shape.bounds) + " #94a6b4 1"));
    }
    // The lit LEARN / UNLEARN buttons follow the mode.
    EXPECT_TRUE(has("fillRectangle " + rect(widget(0, "UNLEARN", kv25::TextButton).bounds) + " #d1c7b6"));
    EXPECT_TRUE(has("fillRectangle " + rect(widget(0, "LEARN", kv25::TextButton).bounds) + " #1b1b1b"));
}

TEST_F(Paint, ChoicesShowTheNearestEntryAndDelayTimesAPlainBox) {
    const kv25::UiWidget& voices = widget(0, "Voices", kv25::Choice);  // 6, 12, 24 voices
    const kv25::UiRect& b = voices.bounds;
    struct Case {
        float value;
        const char* shown;
    };
    // 9.0 is equally far from 6 and 12, and the earlier entry wins the tie. 9.1 is nearer to 12,
    // and a value far above the list settles on the last entry.
    for (const Case& c : {Case{9.0f, "6 voices"}, Case{9.1f, "12 voices"}, Case{100.0f, "24 voices"}}) {
        panel->valuePin(voices.row) = c.value;
        paint(0);
        EXPECT_EQ(starting("drawText \"" + std::string(c.shown) + "\" Arial/400/").size(), 1u) << c.value;
    }
    EXPECT_TRUE(has("drawText \"\xE2\x8C\x84\" Arial/400/11/221 " + rect(b.right - 17, b.top, b.right - 2, b.bottom) + " #cdcdc8 0"));

    // Learn mode is switched on so that the missing outline below has a meaning, as an enabled
    // choice would otherwise get one.
    panel->setLearnModeForTest(1);
    const kv25::UiWidget& left = widget(19, "Delay left time", kv25::Choice);
    set(582, 0.0f);  // DELAY SYNC off: milliseconds
    paint(19);
    // With sync off the box shows the millisecond time held in row 583, formatted like a knob
    // value, instead of an entry from the widget's own list.
    const int32_t ms = findCatalogueRow(583);
    EXPECT_EQ(starting("drawText \"" + panel->formatValue(ms, "Time") + "\"").size(), 1u);
    const kv25::UiRect& lb = left.bounds;
    EXPECT_FALSE(has("drawText \"\xE2\x8C\x84\" Arial/400/11/221 " + rect(lb.right - 17, lb.top, lb.right - 2, lb.bottom) + " #cdcdc8 0"));
    // The prefix leaves out colour and width, so it rules out a learn outline as well as an
    // ordinary border.
    EXPECT_TRUE(starting("drawRectangle " + rect(lb)).empty());
    EXPECT_TRUE(has("fillRectangle " + rect(lb) + " #1b1b1b"));
    set(582, 1.0f);
    paint(19);
    EXPECT_TRUE(has("drawText \"\xE2\x8C\x84\" Arial/400/11/221 " + rect(lb.right - 17, lb.top, lb.right - 2, lb.bottom) + " #cdcdc8 0"));
    EXPECT_TRUE(has("drawRectangle " + rect(lb) + " #94a6b4 1"));
}

TEST_F(Paint, TabsAndButtonsLightByTheirRules) {
    struct Case {
        int32_t page;  // as stored; the effects pages follow the engine
        const char* tab;
        bool lit;
        bool legacy = false;
    };
    const Case cases[] = {{5, "OSC 2", true},           {8, "OSC 2", true},           {9, "OSC 2", false},
                          {19, "FX", true},             {20, "FX", false},            {20, "PLUS CHARACTER", true},
                          {19, "PLUS CHARACTER", false}, {19, "FX RACK", true},        {0, "SYNTH", true},
                          {20, "PLUS CHARACTER", true, true}, {19, "FX", true, true}, {20, "FX RACK", false, true},
                          {17, "MOD", true},            {18, "MOD", false},           {21, "MIDI", true}};
    for (const Case& c : cases) {
        set(500, c.legacy ? 0.0f : 1.0f);
        // The rectangle is taken from the stored page even in the legacy cases, so the tabs must
        // sit in the same place on the page that legacy mode shows instead.
        const kv25::UiRect& b = widget(c.page, c.tab, kv25::Tab).bounds;
        paint(c.page);
        EXPECT_TRUE(has("fillRectangle " + rect(b) + " #1b1b1b")) << c.tab;
        // The underline appears exactly when the tab is lit. Comparing with c.lit also catches a
        // line drawn under a tab that should be dark.
        EXPECT_EQ(has("drawLine " + rect(b.left, b.bottom - 1, b.right, b.bottom - 1) + " #d1c7b6 2"), c.lit) << c.page << " " << c.tab;
        EXPECT_EQ(count("drawText \"" + std::string(c.tab) + "\" Arial/400/11/221 " + rect(b) + (c.lit ? " #eeeeea 0" : " #cdcdc8 0")), 1u)
            << c.page << " " << c.tab;
    }
    // Sub-page tab 2 ("Resonance") on pages 3, 7, 11 and 15 only; tab 0 ("Pitch") from page 1 on.
    set(500, 1.0f);
    // Page 4 lies between two matching pages and shows the same tab unlit, so the rule can't be a
    // plain lower limit.
    for (int32_t p : {3, 4, 7}) {
        paint(p);
        EXPECT_EQ(has("fillRectangle " + rect(widget(p, "Resonance", kv25::Tab).bounds) + " #d1c7b6"), p != 4) << p;
    }
    paint(1);
    EXPECT_TRUE(has("fillRectangle " + rect(widget(1, "Pitch", kv25::Tab).bounds) + " #d1c7b6"));
    for (const char* plain : {"PRESETS", "SAVE", "IMPORT", "EXPORT"})  // actions that never light
        EXPECT_TRUE(has("fillRectangle " + rect(widget(1, plain, kv25::TextButton).bounds) + " #1b1b1b")) << plain;
    // The filter-model buttons light within 0.1 of their value.
    for (auto [value, lit] : {std::pair{1.09f, true}, {1.1005f, false}}) {
        set(507, value);
        paint(0);
        // LADDER stands for the value 1: 1.09 lies within 0.1 of it and 1.1005 just outside.
        EXPECT_EQ(has("fillRectangle " + rect(widget(0, "LADDER", kv25::TextButton).bounds) + " #d1c7b6"), lit) << value;
    }
    // Legacy mode lights only the ORIGINAL filter button; the favourite star, the program name and the switches.
    set(500, 0.0f);
    set(507, 1.0f);
    // An empty program name is shown as INIT. Later the name Glass Pad gains an asterisk once the
    // modified flag is set.
    router->setHostString("ProgramName", "");
    hostParameter(kv25::panelPin("Favorite"), 1);
    paint(0);
    EXPECT_TRUE(has("fillRectangle " + rect(widget(0, "ORIGINAL", kv25::TextButton).bounds) + " #d1c7b6"));
    EXPECT_TRUE(has("fillRectangle " + rect(widget(0, "LADDER", kv25::TextButton).bounds) + " #1b1b1b"));
    EXPECT_EQ(starting("drawText \"\xE2\x98\x85\"").size(), 1u);
    EXPECT_EQ(starting("drawText \"INIT\"").size(), 1u);
    EXPECT_TRUE(has("fillRectangle " + rect(widget(0, "LEGACY", kv25::TextButton).bounds) + " #d1c7b6"));
    set(1, 1.0f);
    // One switch on and three off give exactly one ON and three OFF texts, so a switch reading the
    // wrong row would upset the counts.
    for (int32_t off : {271, 272, 270}) set(off, 0.0f);
    panel->modified() = true;
    router->setHostString("ProgramName", "Glass Pad");
    hostParameter(kv25::panelPin("Favorite"), 0);
    paint(0);
    EXPECT_EQ(starting("drawText \"Glass Pad *\"").size(), 1u);
    EXPECT_EQ(starting("drawText \"\xE2\x98\x86\"").size(), 1u);
    EXPECT_EQ(starting("drawText \"ON\"").size(), 1u);
    EXPECT_EQ(starting("drawText \"OFF\"").size(), 3u);
}

TEST_F(Paint, SlidersAndLedsDrawTrackThumbAndLitSquare) {
    const kv25::UiWidget& route = widget(18, "Route 1", kv25::Slider);
    const CatalogueRow& r = ParameterCatalogue[route.row];
    panel->valuePin(route.row) = r.minimum + (r.maximum - r.minimum) * 0.25f;
    const kv25::UiWidget& led = widget(18, "AMP", kv25::LedToggle);
    panel->valuePin(led.row) = ParameterCatalogue[led.row].maximum;
    paint(18);
    const kv25::UiRect& b = route.bounds;
    // The track begins 37 in from the left, clear of the 33-wide value text, and stops 5 short of
    // the right edge. A value a quarter of the way up its range puts the thumb at x0 + width / 4.
    const float x0 = b.left + 37, width = b.right - x0 - 5, y = (b.top + b.bottom) / 2;
    EXPECT_TRUE(has("drawLine " + rect(x0, y, x0 + width, y) + " #575754 4"));
    EXPECT_TRUE(has("fillEllipse " + num(x0 + 0.25f * width) + "," + num(y) + ",6,6 #d1c7b6"));
    EXPECT_EQ(starting("drawText \"" + panel->formatValue(route.row, "Amount") + "\" Arial/400/11/221 " + rect(b.left, b.top, b.left + 33, b.bottom)).size(), 1u);
    EXPECT_TRUE(has("fillRectangle " + rect(led.indicatorRect) + " #c94436"));
    // The lit square next to the dark one on the same page shows that each toggle reads its own
    // row.
    EXPECT_TRUE(has("fillRectangle " + rect(widget(18, "LP", kv25::LedToggle).indicatorRect) + " #2a2a2a"));
    EXPECT_TRUE(has("drawRectangle " + rect(led.indicatorRect) + " #575754 1"));
}

TEST_F(Paint, StatusLineFaultTextAndEngineBadge) {
    paint(0);
    // Without a status message of its own, the line falls back to the product name and the page's
    // title.
    EXPECT_TRUE(has("drawText \"Korvel2+ \xC2\xB7 SYNTH\" Arial/400/11/021 " + rect(19, 902.25, 888.16, 917.64) + " #cdcdc8 0"));
    EXPECT_TRUE(has("drawText \"2.5 / ANALOG\" Arial/400/11/221 " + rect(926.75, 117.55, 1005, 132.94) + " #cdcdc8 0"));
    panel->setStatusForTest("Saved \xC2\xB7 Pad");
    set(500, 0.5f);
    // At exactly 0.5 the badge still reads ANALOG. The value 0.49 further down turns it to LEGACY,
    // so the limit itself belongs to the enhanced engine.
    paint(17);
    EXPECT_EQ(starting("drawText \"Saved \xC2\xB7 Pad\" Arial/400/11/021").size(), 1u);
    EXPECT_EQ(starting("drawText \"2.5 / ANALOG\"").size(), 1u);
    hostParameter(kv25::panelPin("Circuit fault"), 3);
    set(500, 0.49f);
    paint(17);
    // A fault replaces the status message, and the colour changes too. The message set earlier is
    // still stored but must not be drawn.
    EXPECT_TRUE(has("drawText \"Signal recovering \xC2\xB7 lower resonance\" Arial/400/11/021 " + rect(19, 902.25, 888.16, 917.64) + " #dc825a 0"));
    EXPECT_TRUE(starting("drawText \"Saved").empty());
    EXPECT_EQ(starting("drawText \"2.5 / LEGACY\"").size(), 1u);
}

TEST_F(Paint, BlendPadDotAndWeights) {
    const kv25::UiRect pad = kv25::uiPages[18].blendPadRect;
    struct Case {
        float x, y;
        const char* labels[4];
        float dotX, dotY;
    };
    // x runs from the left and y from the top, both 0 to 100. At (100, 0) the dot sits in the top
    // right corner, 12 inside the edges, and the whole weight is on OSC 2. In the middle each
    // corner gets 0.5 * 0.5 = 25%.
    const Case cases[] = {{100, 0, {"0%", "100%", "0%", "0%"}, pad.right - 12, pad.top + 12},
                          {50, 50, {"25%", "25%", "25%", "25%"}, (pad.left + pad.right) / 2, (pad.top + pad.bottom) / 2}};
    for (const Case& c : cases) {
        set(525, c.x);
        set(526, c.y);
        paint(18);
        EXPECT_TRUE(has("fillEllipse " + num(c.dotX) + "," + num(c.dotY) + ",4,4 #d1c7b6")) << c.x;
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(has("drawText \"OSC " + std::to_string(j + 1) + " \xC2\xB7 " + c.labels[j] + "\" Arial/400/11/221 " +
                            rect(520 + 119 * j, pad.bottom + 25, 639 + 119 * j, pad.bottom + 43) + " #cdcdc8 0"))
                << c.x << " " << j;
    }
    paint(0);
    EXPECT_TRUE(starting("drawText \"OSC 1 \xC2\xB7").empty());  // no pad on other pages
}

TEST_F(Paint, VuNeedlesSweepFromMinus48ToPlus6DecibelsAndNaNIsSilence) {
    struct Case {
        float level;
        double degrees;
    };
    const double nan = std::nan("");
    // The scale spreads 54 dB over 120 degrees, starting at -150. For 0 dB that is 48 / 54 * 120 =
    // 106.7, less 150. A level of 0.1 is -20 dB and lands near -87.8 degrees.
    const double at1 = (48.0 / 54.0) * 120.0 - 150.0;  // 0 dB, about -43.3 degrees
    const double at01 = (28.0 / 54.0) * 120.0 - 150.0;  // -20 dB
    // A level of 2 is about 6.02 dB and stops at the upper end, -30 degrees. Zero, negative and
    // NaN levels all rest at -150, so the logarithm's invalid results never reach the needle.
    for (const Case& c : {Case{0.0f, -150}, Case{1.0f, at1}, Case{0.1f, at01}, Case{2.0f, -30}, Case{static_cast<float>(nan), -150},
                          Case{-1.0f, -150}}) {
        hostParameter(kv25::panelPin("VU left"), c.level);
        hostParameter(kv25::panelPin("VU right"), c.level);
        paint(4);
        const double a = c.degrees * M_PI / 180.0;
        // Both meters get the same level, and their needles differ only in the pivot's x. Angles
        // are negative because y grows downwards and the needles point up.
        for (double cx : {871.0, 963.0})
            EXPECT_TRUE(has("drawLine " + rect(cx, 89, cx + 30 * std::cos(a), 89 + 30 * std::sin(a)) + " #8a4a2d 1"))
                << c.level << " at " << cx;
    }
}

// ---- Curve displays ----

const kv25::UiRect& displayBounds(int32_t row) { return kv25::uiDisplays[row].bounds; }

TEST_F(Paint, DisplaysGetBackgroundGridAndOneCurveEach) {
    paint(0);
    for (int32_t row = 0; row < 6; ++row) {
        const kv25::UiRect& r = displayBounds(row);
        EXPECT_TRUE(has("fillRectangle " + rect(r) + " #181917")) << row;
        const double w = r.right - r.left;
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(has("drawLine " + rect(r.left + w * i * 0.25, r.top, r.left + w * i * 0.25, r.bottom) + " #353633 0.5"));
        EXPECT_TRUE(has("drawLine " + rect(r.left, (r.top + r.bottom) / 2, r.right, (r.top + r.bottom) / 2) + " #353633 0.5"));
    }
    // The segment count identifies the kind of curve: 210 for a wave, 180 for a filter response
    // and 4 for an envelope.
    EXPECT_EQ(curveIn(displayBounds(0)).size(), 210u);
    EXPECT_EQ(curveIn(displayBounds(4)).size(), 180u);  // "GLOBAL FILTER" is a wave display that shows the filter
    EXPECT_EQ(curveIn(displayBounds(5)).size(), 4u);
    for (int32_t p : {18, 19, 21, 22}) {
        paint(p);
        // An upper limit on the number of fills, not an exact count, so small layout changes on
        // these pages don't break the test.
        EXPECT_TRUE(starting("fillRectangle").size() < 80u);
        EXPECT_TRUE(lines(1.25f).empty()) << p;
    }
}

TEST_F(Paint, WaveShapesAndTheirLabels) {
    const kv25::UiRect& r = displayBounds(0);  // SYNTH "OSC 1"
    const double H = r.bottom - r.top;
    struct Case {
        float value;
        const char* name;
        const char* index;
        double firstY;  // where the wave starts
    };
    // Four shapes share the range 0 to 10, so the index is the value times 0.3, rounded: 3.333
    // gives 1 and 6.667 gives 2. Waves swing 0.34 of the height about the middle, and since y
    // grows downwards, 0.5 + 0.34 is a trough.
    const Case cases[] = {{0.0f, "SINE", "SHAPE 1/4", r.top + 0.5 * H},
                          {3.333f, "SAW", "SHAPE 2/4", r.top + (0.5 + 0.34) * H},
                          {6.667f, "PULSE", "SHAPE 3/4", r.top + (0.5 - 0.34) * H},
                          {10.0f, "TRIANGLE", "SHAPE 4/4", r.top + (0.5 + 0.34) * H}};
    for (const Case& c : cases) {
        set(250, c.value);
        paint(0);
        const std::vector<Segment> wave = curveIn(r);
        ASSERT_EQ(wave.size(), 210u) << c.name;
        EXPECT_NEAR(wave[0].x0, r.left, 1e-3) << c.name;
        EXPECT_NEAR(wave[0].y0, c.firstY, 1e-3) << c.name;
        EXPECT_NEAR(wave.back().x1, r.right, 1e-3) << c.name;
        EXPECT_TRUE(has("fillRectangle " + rect(r.left, r.bottom + 2, r.right, r.bottom + 19) + " #20211f"));
        EXPECT_TRUE(has("drawText \"" + std::string(c.name) + "\" Arial/400/10.5/021 " + rect(r.left, r.bottom + 2, r.left + 90, r.bottom + 19) + " #cdcdc8 0"));
        EXPECT_TRUE(has("drawText \"" + std::string(c.index) + "\" Arial/400/10.5/221 " + rect(r.right - 100, r.bottom + 2, r.right, r.bottom + 19) + " #cdcdc8 0"));
    }
    set(250, 0.0f);
    paint(0);
    EXPECT_LT(curveIn(r)[0].y1, curveIn(r)[0].y0);  // the sine rises first
    EXPECT_NEAR(curveIn(r)[60].y0, r.top + 0.5 * H, 1e-3);  // a whole cycle every 60 of the 210 steps
    // Step 15 is a quarter of the 60-step cycle, where the sine reaches its crest.
    EXPECT_NEAR(curveIn(r)[15].y0, r.top + (0.5 - 0.34) * H, 1e-3);

    // The MOD page's filter LFO reads the continuous row 252: 1.6 is a sine, 1.7 a saw; global waves have no labels.
    const kv25::UiRect& filterLfo = displayBounds(87);
    const double fh = filterLfo.bottom - filterLfo.top;
    // The same rounding applies: 1.66 * 0.3 = 0.498 is still shape 0, while 1.7 * 0.3 = 0.51 is
    // shape 1. The step lies near 1.667.
    for (auto [value, y] : {std::pair{1.6f, filterLfo.top + 0.5 * fh}, {1.66f, filterLfo.top + 0.5 * fh}, {1.7f, filterLfo.top + 0.84 * fh}}) {
        set(252, value);
        paint(17);
        EXPECT_NEAR(curveIn(filterLfo)[0].y0, y, 1e-3) << value;
    }
    EXPECT_TRUE(starting("drawText \"SINE\"").empty());
    EXPECT_TRUE(starting("drawText \"SAW\"").empty());

    // Each SYNTH oscillator display reads its own oscillator's shape.
    const int32_t oscShapes[4] = {250, 368, 333, 344};
    for (int32_t o = 0; o < 4; ++o) {
        // Clearing all four shapes first leaves a single triangle, so exactly one display may
        // start at 0.84 of its height while the others start in the middle.
        for (int32_t row : oscShapes) set(row, 0.0f);
        set(oscShapes[o], 10.0f);
        paint(0);
        for (int32_t d = 0; d < 4; ++d) {
            const kv25::UiRect& b = displayBounds(d);
            EXPECT_NEAR(curveIn(b)[0].y0, b.top + (d == o ? 0.84 : 0.5) * (b.bottom - b.top), 1e-3) << o << " " << d;
        }
    }
}

TEST_F(Paint, ModulationWavesFollowThePageSubtitleWithoutLabels) {
    // Displays are numbered across all pages: six on page 0, then five for each oscillator page.
    // Page p starts at 6 + 5 * (p - 1), so page 5 starts at 26 and its last display is 30.
    const kv25::UiRect& r = displayBounds(6 + 5 * 4 + 4);  // page 5 (OSC 2, Pitch), MODULATION
    const double H = r.bottom - r.top;
    set(369, 10.0f);  // LFO 2 SHAPE: triangle
    set(343, 0.0f);   // LFO 2 RESO SHAPE: sine
    set(368, 3.333f);  // SHAPE OSC 2: saw, on the TUNING & MIX display
    paint(5);
    EXPECT_NEAR(curveIn(r)[0].y0, r.top + 0.84 * H, 1e-3);
    EXPECT_TRUE(starting("drawText \"TRIANGLE\"").empty());
    EXPECT_EQ(starting("drawText \"SAW\"").size(), 1u);
    paint(7);
    EXPECT_NEAR(curveIn(r)[0].y0, r.top + 0.5 * H, 1e-3);
    // Each of the sixteen pages reads its oscillator's LFO of its subtitle.
    const int32_t shapes[4][4] = {{239, 245, 261, 267}, {369, 326, 343, 370}, {348, 364, 362, 340}, {341, 315, 377, 373}};
    for (int32_t p = 1; p <= 16; ++p) {
        for (const auto& osc : shapes)
            for (int32_t row : osc) set(row, 0.0f);
        set(shapes[(p - 1) / 4][(p - 1) % 4], 10.0f);
        paint(p);
        // The rectangle r was taken from page 5 but serves for all sixteen pages, which works
        // because they place this display at the same spot.
        EXPECT_NEAR(curveIn(r)[0].y0, r.top + 0.84 * H, 1e-3) << p;
    }
}

TEST_F(Paint, EnvelopePointsFromTheSegmentTimes) {
    const kv25::UiRect& r = displayBounds(5);  // SYNTH "AMP ENVELOPE": 15, 55, 211, 200
    set(15, 0.0f);
    set(55, 0.0f);
    set(200, 0.0f);
    struct Case {
        float sustain;
        double level;
    };
    // Sustain runs from 0 to 10, and values outside are held at the ends: 20 draws like 10 and -3
    // like 0.
    for (const Case& c : {Case{10.0f, 1.0}, Case{20.0f, 1.0}, Case{0.0f, 0.0}, Case{-3.0f, 0.0}, Case{5.0f, 0.5}}) {
        set(211, c.sustain);
        paint(0);
        const std::vector<Segment> env = curveIn(r);
        ASSERT_EQ(env.size(), 4u);
        const double w = (r.right - r.left) - 20, h = (r.bottom - r.top) - 12, xl = r.left + 10, yb = r.bottom - 6;
        const double ys = yb - h * c.level;
        // A time value of 0 still lasts 0.001 s, and the sustain stretch takes a fixed 0.3 s. The
        // total is 3 * 0.001 + 0.3 = 0.303, and each segment gets its share of the width inside
        // the margins of 10.
        const double px[5] = {xl, xl + w * 0.001 / 0.303, xl + w * 0.002 / 0.303, r.right - 10 - w * 0.001 / 0.303, r.right - 10};
        const double py[5] = {yb, r.top + 6, ys, ys, yb};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(env[i].x0, px[i], 1e-3) << c.sustain << " " << i;
            EXPECT_NEAR(env[i].y0, py[i], 1e-3) << c.sustain << " " << i;
            EXPECT_NEAR(env[i].x1, px[i + 1], 1e-3);
            EXPECT_NEAR(env[i].y1, py[i + 1], 1e-3);
        }
    }
    // The OSC pages: position 2 is the amplitude envelope, position 3 the filter envelope.
    set(10, 10.0f);  // A1 AMP: 10 s
    set(12, 0.0f);   // AFIL 1
    paint(1);
    const kv25::UiRect& amp = displayBounds(8);
    const kv25::UiRect& filter = displayBounds(9);
    EXPECT_GT(curveIn(amp)[0].x1 - amp.left, 0.5 * (amp.right - amp.left));
    EXPECT_LT(curveIn(filter)[0].x1 - filter.left, 0.1 * (filter.right - filter.left));
}

// Every envelope display reads its own four rows: attack, decay, sustain and release, each time 10^(0.4 v - 3) s.
TEST_F(Paint, EachEnvelopeDisplayReadsItsOwnRows) {
    struct Case {
        int32_t page, display;
        int32_t rows[4];
    };
    // Two entries use the same four rows, because page 0 and page 17 both show that envelope. The
    // other entries have rows of their own.
    const Case cases[] = {
        {1, 8, {10, 38, 213, 204}},   {1, 9, {12, 45, 216, 198}},   {5, 28, {276, 299, 424, 404}},  {5, 29, {284, 305, 422, 410}},
        {9, 48, {283, 303, 416, 405}}, {9, 49, {275, 298, 425, 413}}, {13, 68, {279, 301, 418, 407}}, {13, 69, {281, 302, 421, 403}},
        {17, 88, {14, 54, 210, 187}},  {17, 89, {23, 41, 215, 193}},  {17, 90, {15, 55, 211, 200}},  {0, 5, {15, 55, 211, 200}},
    };
    const float values[4] = {5.0f, 2.5f, 4.0f, 7.5f};  // 0.1 s, 10 ms, 40 %, 1 s
    for (const Case& c : cases) {
        // Every row in the table goes to 0 before this case's four are set. The order matters,
        // since clearing afterwards would also wipe the values under test. A display reading a
        // wrong row then sees 0 and its points move.
        for (const Case& other : cases)
            for (int32_t k = 0; k < 4; ++k) set(other.rows[k], 0.0f);
        for (int32_t k = 0; k < 4; ++k) set(c.rows[k], values[k]);
        paint(c.page);
        const kv25::UiRect& r = displayBounds(c.display);
        const std::vector<Segment> env = curveIn(r);
        ASSERT_EQ(env.size(), 4u) << c.display;
        // Four different values make a mix-up of two rows visible. Here D is 10^(1 - 3) = 0.01 s
        // and the total is 0.1 + 0.01 + 1 + 0.3 = 1.41 s.
        const double A = 0.1, D = std::pow(10.0, 0.4 * 2.5 - 3.0), Rt = 1.0, total = A + D + Rt + 0.3;
        const double w = (r.right - r.left) - 20, xl = r.left + 10;
        EXPECT_NEAR(env[0].x1, xl + w * A / total, 1e-3) << c.display;
        EXPECT_NEAR(env[1].x1, xl + w * (A + D) / total, 1e-3) << c.display;
        EXPECT_NEAR(env[2].x1, r.right - 10 - w * Rt / total, 1e-3) << c.display;
        EXPECT_NEAR(env[1].y1, r.bottom - 6 - ((r.bottom - r.top) - 12) * 0.4, 1e-3) << c.display;
    }
}

TEST_F(Paint, FilterResponseIsFlatBelowCutoffAndThreeDecibelsDownAtIt) {
    const kv25::UiRect& r = displayBounds(4);  // GLOBAL FILTER: 32, 208 / 20
    const double H = r.bottom - r.top;
    // The curve's points run from 20 Hz over three decades, so point 90 of 180 is 20 * sqrt(1000),
    // about 632 Hz. A cutoff value of 5 means 440 Hz and each unit is an octave, which makes c
    // about 5.52.
    const double c = 5.0 + std::log2(20.0 * std::pow(1000.0, 0.5) / 440.0);  // cutoff at point 90
    set(32, static_cast<float>(c));
    set(208, 0.0f);
    paint(0);
    const std::vector<Segment> curve = curveIn(r);
    ASSERT_EQ(curve.size(), 180u);
    // Worked out again from the float value, because the pin stores a float and the expected curve
    // must contain the same rounding.
    const double fc = 440.0 * std::exp2(static_cast<float>(c) - 5.0);
    const double q0 = 20.0 / fc;
    // The loss is 10 * log10(1 + q^8) dB, with q the frequency over the cutoff. The plot covers 60
    // dB and zero gain lies 8 dB below its top. At the cutoff the loss is 3.01 dB, so the curve is
    // 11.01 / 60 of the way down.
    EXPECT_NEAR(curve[0].y0, r.top + 10 + (H - 15) * (8.0 + 10.0 * std::log10(1 + std::pow(q0, 8))) / 60.0, 1e-3);
    EXPECT_NEAR(curve[90].y0, r.top + 10 + (H - 15) * (8.0 + 10.0 * std::log10(2.0)) / 60.0, 0.01);
    EXPECT_NEAR(curve[179].y1, r.bottom - 5, 1e-3);  // far above the cutoff: the bottom edge
    // Full resonance peaks above the top edge and is drawn on it; a cutoff below 15 Hz draws at 15 Hz.
    set(208, 20.0f);
    paint(0);
    float top = 1e9f;
    for (const Segment& s : curveIn(r)) top = std::min(top, s.y0);
    // The smallest y is the highest point on screen. Equality with the plot's top edge shows that
    // the peak was cut off there and not drawn above the display.
    EXPECT_NEAR(top, r.top + 10, 1e-3);
    set(32, -6.0f);
    set(208, 0.0f);
    paint(0);
    // A value of -6 would mean 440 / 2^11, about 0.2 Hz. With the lower limit of 15 Hz, q at the
    // first point is 20 / 15.
    EXPECT_NEAR(curveIn(r)[0].y0, r.top + 10 + (H - 15) * (8.0 + 10.0 * std::log10(1 + std::pow(20.0 / 15.0, 8))) / 60.0, 1e-3);
}

TEST_F(Paint, UnisonMarkersSpreadAboutTheMiddle) {
    struct Case {
        float voices, spread;
        std::vector<double> xs;
    };
    // Markers spread evenly about x = 268, reaching 160 to each side at full spread: 320 / 3 gives
    // the step of 106.667 for four voices. Nine voices still draw four markers, and a spread of 50
    // halves the reach to 80. A spread of 0 draws all four on one spot.
    const Case cases[] = {{1, 100, {268}}, {4, 100, {108, 214.667, 321.333, 428}}, {4, 0, {268, 268, 268, 268}}, {9, 50, {188, 241.333, 294.667, 348}}};
    for (const Case& c : cases) {
        set(517, c.voices);
        set(520, c.spread);
        paint(18);
        const std::vector<Segment> markers = lines(1.4f);
        ASSERT_EQ(markers.size(), c.xs.size()) << c.voices;
        for (size_t i = 0; i < markers.size(); ++i) {
            EXPECT_NEAR(markers[i].x0, c.xs[i], 1e-3);
            EXPECT_EQ(markers[i].y0, 309.0f);
            EXPECT_EQ(markers[i].y1, 324.0f);
        }
    }
    paint(17);
    EXPECT_TRUE(lines(1.4f).empty());
}

TEST_F(Paint, AmbientWavesBelowTheControlsMoveOnlyWithAnimationsOn) {
    paint(0);
    EXPECT_TRUE(lines(0.7f).empty());
    panel->setElapsedForTest(0.0);
    paint(1);
    // A copy, not a reference into the log, because two later frames are compared with it.
    const std::vector<Segment> still = lines(0.7f);
    // Seven waves of 160 segments each are recorded one after another, so index 6 * 160 + 40 is
    // step 40 of the last wave.
    ASSERT_EQ(still.size(), 7u * 160u);
    EXPECT_EQ(still.front().colour, "#8b877b@" + num(8.0f / 255.0f));
    EXPECT_EQ(still.back().colour, "#8b877b@" + num(20.0f / 255.0f));
    EXPECT_NEAR(still.front().x0, 19.0f, 1e-4);
    EXPECT_NEAR(still[159].x1, 1005.0f, 1e-3);
    // The band's top: 12 below the lowest body control, its middle at top + 35 where it meets the ends.
    float lowest = 150;
    const kv25::UiPage& page = kv25::uiPages[1];
    // Only controls lying between the header at 150 and the status area at 856 push the band down.
    // Without these limits the status line's own widgets would leave no room for it.
    for (int i = page.firstWidget; i < page.firstWidget + page.widgetCount; ++i)
        if (kv25::uiWidgets[i].bounds.top > 150 && kv25::uiWidgets[i].bounds.bottom < 856) lowest = std::max(lowest, kv25::uiWidgets[i].bounds.bottom);
    const double top = lowest + 12, amp = std::min(850.0 - top, 70.0);
    EXPECT_NEAR(still.front().y0, top + amp / 2, 1e-3);
    // Step 40 is a quarter of the way across, where the fade towards the ends is sin(pi / 4). With
    // the full height of 70 the offset is 0.707 * 70 * 0.24, about 11.9. The last wave, checked
    // next, runs 0.72 radians ahead.
    EXPECT_NEAR(still[40].y0, top + amp / 2 + std::sin(M_PI / 2) * std::sin(M_PI / 4) * amp * 0.24, 1e-3);
    EXPECT_NEAR(still[6 * 160 + 40].y0, top + amp / 2 + std::sin(M_PI / 2 + 0.72) * std::sin(M_PI / 4) * amp * 0.24, 1e-3);
    panel->setElapsedForTest(10.0);
    paint(1);
    EXPECT_NE(lines(0.7f)[40].y0, still[40].y0);
    kvwin::sim::setClientAreaAnimation(false);
    paint(1);
    // Ten seconds have still elapsed, yet the picture equals the one at time 0. Turning the
    // system's animations off freezes the waves in their starting position and doesn't hide them.
    EXPECT_EQ(lines(0.7f)[40].y0, still[40].y0);
}

}  // namespace
