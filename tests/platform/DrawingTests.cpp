// Tests of the cairo drawing: solid fills probed by pixel, colours, clips, transforms, bitmaps, text metrics, the log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kvhost/CairoDrawing.h"

namespace {

using namespace GmpiDrawing_API;
using kvhost::OffscreenSurface;

// Opaque pixels as 0xRRGGBB.
uint32_t rgb(const OffscreenSurface& s, int x, int y) { return s.pixel(x, y) & 0xFFFFFFu; }

// Holds one brush reference for the length of a scope. Tests declare it after its surface, so it
// is released before that surface goes away.
struct Brush {
    IMpSolidColorBrush* b = nullptr;
    Brush(IMpDeviceContext* dc, uint8_t r, uint8_t g, uint8_t bl, float a = 1.0f) {
        // Channels are given as 8-bit sRGB and opacity as 0..1, the form in which the expected
        // pixels are written too.
        const MP1_COLOR c = colorFromSrgb(r, g, bl, a);
        dc->createSolidColorBrush(&c, &b);
    }
    ~Brush() { b->release(); }
};

// Creating the folder does nothing when it already exists, so tests can call this in any order.
// The pictures stay on disk after the run.
std::string artefact(const std::string& name) {
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    return std::string(KV25_ARTEFACT_DIR) + "/" + name;
}

// Shapes are set apart from each other, so each probe sees one shape or the backdrop, which is
// grey 40 = 0x28 in each channel.
TEST(CairoDrawing, SolidShapesLandWhereTheyWereDrawn) {
    OffscreenSurface s(200, 100);
    IMpDeviceContext* dc = s.context();
    dc->beginDraw();
    const MP1_COLOR grey = colorFromSrgb(40, 40, 40);
    dc->clear(&grey);
    Brush red(dc, 255, 0, 0), green(dc, 0, 128, 0), blue(dc, 0, 0, 255), white(dc, 255, 255, 255);
    const MP1_RECT box{10, 10, 60, 40};
    // Covers pixels 10..59 across and 10..39 down; the probes at 10, 60 and 40 sit right on those
    // limits.
    dc->fillRectangle(&box, red.b);
    const MP1_ELLIPSE dot{{120, 50}, 20, 10};
    dc->fillEllipse(&dot, green.b);
    // A width of 2 centred on y 90 covers rows 89 and 90, hence the probe at row 89.
    dc->drawLine({0, 90}, {200, 90}, blue.b, 2.0f);
    const MP1_RECT frame{150, 5, 195, 45};
    // The stroke is centred on the edge: at x 150 with width 2 it paints columns 149 and 150.
    dc->drawRectangle(&frame, white.b, 2.0f);
    EXPECT_EQ(dc->endDraw(), 0);
    // Written before the probes, so a failed probe still leaves a picture to look at.
    ASSERT_TRUE(s.writePng(artefact("drawing-shapes.png"), nullptr));

    // Alpha is the top byte and is checked on its own because rgb() masks it off.
    EXPECT_EQ(s.pixel(30, 20) >> 24, 0xFFu);
    EXPECT_EQ(rgb(s, 30, 20), 0xFF0000u);
    EXPECT_EQ(rgb(s, 10, 10), 0xFF0000u);  // left and top edges are inside
    EXPECT_EQ(rgb(s, 60, 20), 0x282828u);  // the right edge is not
    EXPECT_EQ(rgb(s, 30, 40), 0x282828u);
    EXPECT_EQ(rgb(s, 120, 50), 0x008000u);  // sRGB 128 comes back as 128
    EXPECT_EQ(rgb(s, 120, 58), 0x008000u);
    EXPECT_EQ(rgb(s, 120, 62), 0x282828u);  // outside the 10-unit vertical radius
    EXPECT_EQ(rgb(s, 100, 89), 0x0000FFu);
    EXPECT_EQ(rgb(s, 150, 25), 0xFFFFFFu);  // the stroke straddles the edge
    EXPECT_EQ(rgb(s, 172, 25), 0x282828u);  // a stroked frame stays hollow
}

TEST(CairoDrawing, OpacityBlendsInSrgbSpace) {
    OffscreenSurface s(10, 10);
    IMpDeviceContext* dc = s.context();
    const MP1_COLOR black = colorFromSrgb(0, 0, 0);
    dc->clear(&black);
    Brush half(dc, 255, 255, 255, 0.5f);
    const MP1_RECT all{0, 0, 10, 10};
    dc->fillRectangle(&all, half.b);
    const uint32_t p = rgb(s, 5, 5);
    // Half of 255 is 127.5, so either rounding passes. Blending in linear light would give about
    // 188 instead.
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 1);
}

// The same surface is used twice: a large fill cut down by a clip, then a small fill moved and
// enlarged by a transform. The two meet at (50, 50), so probes on both sides of that corner tell
// them apart.
TEST(CairoDrawing, ClipAndTransformConfineAndMoveDrawing) {
    OffscreenSurface s(100, 100);
    IMpDeviceContext* dc = s.context();
    const MP1_COLOR black = colorFromSrgb(0, 0, 0);
    dc->clear(&black);
    Brush red(dc, 255, 0, 0), blue(dc, 0, 0, 255);
    const MP1_RECT clip{0, 0, 50, 50};
    dc->pushAxisAlignedClip(&clip);
    const MP1_RECT all{0, 0, 100, 100};
    dc->fillRectangle(&all, red.b);
    // The clip has to go before the second fill, which lies wholly outside it and would otherwise
    // leave no pixels.
    dc->popAxisAlignedClip();
    // Only the scale and the offset are set; the two remaining members must be zero from the
    // default constructor. A point then maps to 2 * x + 50, so 0..10 becomes 50..70.
    MP1_MATRIX_3X2 m;
    m._11 = 2.0f;
    m._22 = 2.0f;
    m._31 = 50.0f;
    m._32 = 50.0f;
    dc->setTransform(&m);
    const MP1_RECT unit{0, 0, 10, 10};  // lands on 50..70
    dc->fillRectangle(&unit, blue.b);
    // Reading the matrix back shows that the context keeps it as given.
    MP1_MATRIX_3X2 back;
    dc->getTransform(&back);
    EXPECT_EQ(back._31, 50.0f);
    EXPECT_EQ(back._11, 2.0f);
    EXPECT_EQ(dc->endDraw(), 0);
    EXPECT_EQ(rgb(s, 49, 49), 0xFF0000u);
    EXPECT_EQ(rgb(s, 50, 49), 0x000000u);
    // Pixel 69 is the last one covered; 70 is the first one past the edge.
    EXPECT_EQ(rgb(s, 69, 69), 0x0000FFu);
    EXPECT_EQ(rgb(s, 70, 60), 0x000000u);
    MP1_MATRIX_3X2 identity;
    dc->setTransform(&identity);
}

// Follows one image from raw pixels through scaled drawing to a PNG and back, then tries the
// failing paths of loading, creating and saving.
TEST(CairoDrawing, BitmapsDrawScaledAndRoundTripThroughPng) {
    IMpFactory* f = kvhost::cairoDrawingFactory();
    IMpBitmap* bitmap = nullptr;
    ASSERT_EQ(f->createImage(2, 2, &bitmap), 0);
    IMpBitmapPixels* px = nullptr;
    // The lock hands out its own object, which is released before the bitmap is drawn.
    ASSERT_EQ(bitmap->lockPixels(&px, MP1_BITMAP_LOCK_WRITE), 0);
    // Row by row: red and green on top, blue and white below.
    const uint32_t quads[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};  // premultiplied, opaque
    // Each row is 8 bytes, two 4-byte pixels. The row start comes from getBytesPerRow because rows
    // may be padded.
    for (int y = 0; y < 2; ++y) std::memcpy(px->getAddress() + y * px->getBytesPerRow(), quads + 2 * y, 8);
    px->release();

    OffscreenSurface s(40, 40);
    const MP1_RECT dest{0, 0, 40, 40};
    // With no source rectangle the whole image is used, and nearest-neighbour scaling turns each
    // source pixel into a sharp 20 by 20 block.
    s.context()->drawBitmap(bitmap, &dest, 1.0f, MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, nullptr);
    const MP1_RECT part{1, 1, 2, 2};
    const MP1_RECT corner{30, 0, 40, 10};
    // Drawn over the right part of the green block, so (35, 5) turns white while (25, 5) stays
    // green.
    s.context()->drawBitmap(bitmap, &corner, 1.0f, MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, &part);
    EXPECT_EQ(rgb(s, 5, 5), 0xFF0000u);
    EXPECT_EQ(rgb(s, 25, 5), 0x00FF00u);
    EXPECT_EQ(rgb(s, 35, 5), 0xFFFFFFu);  // the source rectangle picked the white quarter
    EXPECT_EQ(rgb(s, 5, 35), 0x0000FFu);
    bitmap->release();

    const std::string path = artefact("drawing-bitmap.png");
    ASSERT_TRUE(s.writePng(path, nullptr));
    IMpBitmap* loaded = nullptr;
    ASSERT_EQ(f->loadImageU(("file://" + path).c_str(), &loaded), 0);
    EXPECT_EQ(loaded->getSizeU().width, 40u);
    loaded->release();
    // loaded still holds the address of the released bitmap here, so the null check below proves
    // that a failed load clears the pointer.
    EXPECT_EQ(f->loadImageU("/nonexistent/x.png", &loaded), gmpi::MP_FAIL);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(f->createImage(0, 5, &loaded), gmpi::MP_FAIL);
    std::string error;
    // A missing folder is not created; the call returns false and puts the reason in the string.
    EXPECT_FALSE(s.writePng("/nonexistent/folder/x.png", &error));
    EXPECT_NE(error.find("could not be written"), std::string::npos);
}

// Widths and heights are checked against the font's design units scaled by the size, here 100
// units per em so that the results read as percentages of an em.
TEST(CairoDrawing, ArialMeasuresWithItsOwnMetrics) {
    IMpFactory* f = kvhost::cairoDrawingFactory();
    IMpTextFormat* format = nullptr;
    ASSERT_EQ(f->createTextFormat("Arial", nullptr, 400, 0, 5, 100.0f, nullptr, &format), 0);
    MP1_SIZE size;
    // The sum is 4667 units, so the expected width is 100 * 4667 / 2048 = 227.9.
    format->getTextExtentU("Hello", -1, &size);
    // Advance widths of H, e, l, l, o in Arial: 1479, 1139, 455, 455, 1139 of 2048 units per em.
    EXPECT_NEAR(size.width, 100.0 * (1479 + 1139 + 455 + 455 + 1139) / 2048.0, 0.5);
    MP1_SIZE two;
    format->getTextExtentU("HelloHello", 5, &two);  // a length counts bytes
    // Exact equality is right: both calls measure the same five letters.
    EXPECT_EQ(two.width, size.width);
    MP1_FONT_METRICS m;
    format->getFontMetrics(&m);
    EXPECT_NEAR(m.ascent, 90.5, 0.6);  // 1854 / 2048 em
    EXPECT_NEAR(m.capHeight, 68.8, 0.6);  // the ink height of "H", 1409 / 2048 em
    EXPECT_EQ(format->setTextAlignment(3), gmpi::MP_FAIL);
    format->release();
    // A size of zero is refused. The earlier format is already released, so nothing is left to
    // free.
    EXPECT_EQ(f->createTextFormat("Arial", nullptr, 400, 0, 5, 0.0f, nullptr, &format), gmpi::MP_FAIL);
}

// Characters "Arial" (Liberation Sans) has no glyph for come from the fallback face, in the same run of text.
TEST(CairoDrawing, MissingGlyphsComeFromTheFallbackFace) {
    IMpFactory* f = kvhost::cairoDrawingFactory();
    IMpTextFormat* arial = nullptr;
    IMpTextFormat* fallback = nullptr;
    ASSERT_EQ(f->createTextFormat("Arial", nullptr, 400, 0, 5, 40.0f, nullptr, &arial), 0);
    // Asking for the fallback face by name gives the reference that the Arial results are compared
    // with.
    ASSERT_EQ(f->createTextFormat("DejaVu Sans", nullptr, 400, 0, 5, 40.0f, nullptr, &fallback), 0);
    MP1_SIZE star{}, dejavuStar{}, a{}, both{};
    arial->getTextExtentU("\xE2\x98\x85", -1, &star);
    fallback->getTextExtentU("\xE2\x98\x85", -1, &dejavuStar);
    arial->getTextExtentU("A", -1, &a);
    arial->getTextExtentU("A\xE2\x98\x85", -1, &both);
    // Without this, two widths of zero would pass the comparison below.
    EXPECT_GT(star.width, 0.0f);
    EXPECT_FLOAT_EQ(star.width, dejavuStar.width);
    // Each character is measured in the face that supplies it, and the widths simply add up.
    EXPECT_FLOAT_EQ(both.width, a.width + dejavuStar.width);
    // Drawn: the star's ink at its middle, and the same pixels as the fallback face alone.
    OffscreenSurface one(60, 60), other(60, 60);
    const MP1_RECT box{0, 0, 60, 60};
    Brush ink1(one.context(), 255, 255, 255), ink2(other.context(), 255, 255, 255);
    // Both formats need the same centring, or the stars would land on different pixels.
    for (IMpTextFormat* t : {arial, fallback}) {
        t->setTextAlignment(MP1_TEXT_ALIGNMENT_CENTER);
        t->setParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT_CENTER);
    }
    one.context()->drawTextU("\xE2\x98\x85", -1, arial, &box, ink1.b, 0);
    other.context()->drawTextU("\xE2\x98\x85", -1, fallback, &box, ink2.b, 0);
    // Every third pixel each way gives 400 probes. ASSERT stops at the first difference instead of
    // reporting hundreds.
    for (int y = 0; y < 60; y += 3)
        for (int x = 0; x < 60; x += 3) ASSERT_EQ(one.pixel(x, y), other.pixel(x, y)) << x << "," << y;
    // Two blank surfaces would also match pixel for pixel, so ink near the middle is required as
    // well.
    EXPECT_NE(rgb(one, 30, 31), 0u);
    arial->release();
    fallback->release();
}

// A stretched image keeps its edge pixels out to the destination's edges.
TEST(CairoDrawing, StretchedBitmapsKeepTheirEdges) {
    // All four source pixels are the same opaque red, so any other result can only come from
    // mixing with something outside the image.
    IMpBitmap* bitmap = nullptr;
    ASSERT_EQ(kvhost::cairoDrawingFactory()->createImage(2, 2, &bitmap), 0);
    IMpBitmapPixels* px = nullptr;
    ASSERT_EQ(bitmap->lockPixels(&px, MP1_BITMAP_LOCK_WRITE), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) std::memcpy(px->getAddress() + y * px->getBytesPerRow() + 4 * x, "\x00\x00\xFF\xFF", 4);
    px->release();
    OffscreenSurface s(100, 100);
    const MP1_RECT dest{0, 0, 100, 100};
    // Pixel 0 has its centre at 0.5, which maps to 0.01 in the source, short of the first source
    // pixel's centre at 0.5. Linear filtering therefore reaches past the border there, and a
    // transparent outside would thin the colour.
    s.context()->drawBitmap(bitmap, &dest, 1.0f, MP1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
    // Compares the full pixel including alpha, since a faded edge would show there too.
    for (auto [x, y] : {std::pair{0, 0}, {99, 99}, {99, 50}, {50, 50}}) EXPECT_EQ(s.pixel(x, y), 0xFFFF0000u) << x << "," << y;
    bitmap->release();
}

// With wrapping off, ten wide letters at size 30 run far beyond the 60-unit box, so the clip
// option alone has to stop them.
TEST(CairoDrawing, TextStaysInsideItsClippedBox) {
    OffscreenSurface s(200, 40);
    IMpDeviceContext* dc = s.context();
    const MP1_COLOR black = colorFromSrgb(0, 0, 0);
    dc->clear(&black);
    IMpTextFormat* format = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, 30.0f, nullptr, &format);
    format->setParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT_CENTER);
    format->setWordWrapping(MP1_WORD_WRAPPING_NO_WRAP);
    Brush white(dc, 255, 255, 255);
    const MP1_RECT box{0, 0, 60, 40};
    dc->drawTextU("WWWWWWWWWW", -1, format, &box, white.b, MP1_DRAW_TEXT_OPTIONS_CLIP);
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) (x < 60 ? inside : outside) += rgb(s, x, y) != 0;
    // Proves that text was drawn at all; otherwise an empty surface would satisfy the check on the
    // outside.
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    format->release();
}

// The box around every painted pixel: where text lands is checked by its extent, never by its glyphs.
struct Ink {
    // The start values are reversed so that the first painted pixel replaces all four. If nothing
    // is painted, right stays below left.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
// Any colour other than black counts as ink, faint smoothed edges included, and alpha is ignored.
// The backdrop must therefore be black or unpainted for the box to mean the text.
Ink inkOf(const OffscreenSurface& s) {
    Ink k;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (rgb(s, x, y) != 0) {
                k.left = std::min(k.left, x);
                k.right = std::max(k.right, x);
                k.top = std::min(k.top, y);
                k.bottom = std::max(k.bottom, y);
            }
    return k;
}

// Draws on a fresh 300 by 200 surface, so results can be compared between calls. Options are 0,
// which leaves the text unclipped: ink may extend past the box, and the wrapping checks depend on
// that.
Ink drawnText(const char* text, int32_t align, int32_t paragraph, int32_t wrap, const MP1_RECT& box) {
    OffscreenSurface s(300, 200);
    const MP1_COLOR black = colorFromSrgb(0, 0, 0);
    s.context()->clear(&black);
    IMpTextFormat* format = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, 20.0f, nullptr, &format);
    format->setTextAlignment(align);
    format->setParagraphAlignment(paragraph);
    format->setWordWrapping(wrap);
    Brush white(s.context(), 255, 255, 255);
    s.context()->drawTextU(text, -1, format, &box, white.b, 0);
    format->release();
    return inkOf(s);
}

TEST(CairoDrawing, TextLaysOutByItsAlignmentsAndWraps) {
    // The box is centred on (150, 100), the point the centred text is checked against.
    const MP1_RECT box{20, 20, 280, 180};
    const Ink leading = drawnText("HIH", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_NO_WRAP, box);
    const Ink centred = drawnText("HIH", MP1_TEXT_ALIGNMENT_CENTER, MP1_PARAGRAPH_ALIGNMENT_CENTER, MP1_WORD_WRAPPING_NO_WRAP, box);
    const Ink trailing = drawnText("HIH", MP1_TEXT_ALIGNMENT_TRAILING, MP1_PARAGRAPH_ALIGNMENT_FAR, MP1_WORD_WRAPPING_NO_WRAP, box);
    EXPECT_NEAR(leading.left, 22, 2);  // "H" has a small left side bearing
    EXPECT_LT(leading.top, 40);
    EXPECT_NEAR((centred.left + centred.right) / 2.0, 150, 1.5);
    EXPECT_NEAR((centred.top + centred.bottom) / 2.0, 100, 3);
    EXPECT_NEAR(trailing.right, 278, 2);
    EXPECT_GT(trailing.bottom, 160);
    EXPECT_EQ(centred.right - centred.left, leading.right - leading.left);  // one line keeps its width wherever it goes

    // Wrapping breaks at blanks once the line is full; a line feed always breaks; without wrapping one line stays.
    const MP1_RECT narrow{20, 20, 100, 180};
    const Ink wrapped = drawnText("HHH HHH HHH", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_WRAP, narrow);
    // The one-line reference: the bottom of its ink is subtracted from the others, so only the
    // added lines count.
    const Ink single = drawnText("HHH", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_WRAP, narrow);
    const Ink unwrapped = drawnText("HHH HHH HHH", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_NO_WRAP, narrow);
    const Ink lines = drawnText("H\nH", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_NO_WRAP, box);
    const int lineHeight = 23;  // ascent + descent of 20-unit Arial
    // Three words on three lines put the last baseline two line heights lower.
    EXPECT_NEAR(wrapped.bottom - single.bottom, 2 * lineHeight, 1);
    EXPECT_LE(wrapped.right, 100);
    EXPECT_EQ(unwrapped.bottom, single.bottom);
    EXPECT_GT(unwrapped.right, 100);
    EXPECT_NEAR(lines.bottom - single.bottom, lineHeight, 1);
    // Twelve letters need about 173 units, over twice the box width, and there is no blank to
    // break at.
    const Ink word = drawnText("HHHHHHHHHHHH", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_WRAP, narrow);
    EXPECT_EQ(word.bottom, single.bottom);  // a word wider than the box is not broken
    // The first blank comes only after the box is already overfull, and the break must still
    // happen there.
    const Ink lateBlank = drawnText("HHHHHHHHHHHH H", MP1_TEXT_ALIGNMENT_LEADING, MP1_PARAGRAPH_ALIGNMENT_NEAR, MP1_WORD_WRAPPING_WRAP, narrow);
    EXPECT_NEAR(lateBlank.bottom - single.bottom, lineHeight, 1);
}

// Tries values on both sides of each limit: image sides of 1 to 16384, alignments of 0 to 2 and
// wrapping of 0 or 1.
TEST(CairoDrawing, ArgumentsOutsideTheirRangesAreRefused) {
    IMpFactory* f = kvhost::cairoDrawingFactory();
    IMpBitmap* b = nullptr;
    EXPECT_EQ(f->createImage(16384, 1, &b), 0);
    b->release();
    EXPECT_EQ(f->createImage(16385, 1, &b), gmpi::MP_FAIL);
    EXPECT_EQ(f->createImage(1, 16385, &b), gmpi::MP_FAIL);
    EXPECT_EQ(f->createImage(1, 0, &b), gmpi::MP_FAIL);
    IMpTextFormat* t = nullptr;
    ASSERT_EQ(f->createTextFormat("Arial", nullptr, 400, 0, 5, 10.0f, nullptr, &t), 0);
    EXPECT_EQ(t->setTextAlignment(2), 0);
    EXPECT_EQ(t->setTextAlignment(-1), gmpi::MP_FAIL);
    EXPECT_EQ(t->setParagraphAlignment(2), 0);
    EXPECT_EQ(t->setParagraphAlignment(3), gmpi::MP_FAIL);
    EXPECT_EQ(t->setWordWrapping(1), 0);
    EXPECT_EQ(t->setWordWrapping(2), gmpi::MP_FAIL);
    EXPECT_EQ(t->setWordWrapping(-1), gmpi::MP_FAIL);
    // Starts at 5 so that a width of 0 can only come from the call having written it.
    MP1_SIZE none{5, 5};
    t->getTextExtentU("", -1, &none);
    EXPECT_EQ(none.width, 0.0f);
    MP1_SIZE shorter, longer;
    // The length limits what is measured, even though the string goes on.
    t->getTextExtentU("HHH", 2, &shorter);
    t->getTextExtentU("HHH", 3, &longer);
    EXPECT_LT(shorter.width, longer.width);
    t->release();

    OffscreenSurface s(10, 10);
    const MP1_COLOR white = colorFromSrgb(255, 255, 255);
    s.context()->clear(&white);
    EXPECT_EQ(s.pixel(9, 9), 0xFFFFFFFFu);
    // The surface is white, so a 0 here means that reads beyond its edges give zero rather than a
    // neighbouring pixel.
    EXPECT_EQ(s.pixel(10, 5), 0u);
    EXPECT_EQ(s.pixel(5, 10), 0u);
    EXPECT_EQ(s.pixel(-1, 5), 0u);
    Brush red(s.context(), 255, 0, 0);
    // An ellipse with one radius of zero has no area, and even its stroke must leave no mark.
    const MP1_ELLIPSE flat{{5, 5}, 4, 0};
    s.context()->fillEllipse(&flat, red.b);
    s.context()->drawEllipse(&flat, red.b, 2);
    const MP1_ELLIPSE thin{{5, 5}, 0, 4};
    s.context()->fillEllipse(&thin, red.b);
    EXPECT_EQ(inkOf(s).left, 0);  // still all white: nothing was drawn
    EXPECT_EQ(rgb(s, 5, 5), 0xFFFFFFu);
    // A stroke of 1 around radius 3.5 covers radii 3 to 4, which is x 8..9 on the right of centre
    // 5.
    const MP1_ELLIPSE round{{5, 5}, 3.5f, 3.5f};
    s.context()->drawEllipse(&round, red.b, 1);
    EXPECT_EQ(rgb(s, 5, 5), 0xFFFFFFu);  // a stroked ellipse stays hollow
    // Looks at green: 0xFF on the white ground and near 0 under red. The limit leaves room for
    // smoothing along the curve.
    EXPECT_LT((rgb(s, 8, 5) >> 8) & 0xFF, 0x60u);  // the ring at x 8..9 is red
    OffscreenSurface framed(10, 10);
    framed.context()->clear(&white);
    // A null rectangle must be ignored; the probes afterwards find only the frame that follows.
    framed.context()->drawRectangle(nullptr, red.b, 1);
    // Edges on half units with a stroke of 1 fill whole pixels, so the colours can be compared
    // exactly.
    const MP1_RECT frame{1.5f, 1.5f, 4.5f, 4.5f};
    framed.context()->drawRectangle(&frame, red.b, 1);
    EXPECT_EQ(rgb(framed, 4, 3), 0xFF0000u);  // the right edge covers x 4..5
    EXPECT_EQ(rgb(framed, 3, 3), 0xFFFFFFu);
    EXPECT_EQ(rgb(framed, 6, 3), 0xFFFFFFu);
}

// The recorder wraps a real context and is used through the same interface, so one sequence of
// calls yields both a text log and pixels.
TEST(RecordingContext, LogsEachCallAndStillDraws) {
    OffscreenSurface s(20, 20);
    kvhost::RecordingContext rec(s.context());
    IMpDeviceContext* dc = &rec;
    // Made through the recorder, so creating the brush is itself the first logged call.
    Brush red(dc, 255, 0, 0, 0.5f);
    const MP1_RECT r{1, 2, 3.5f, 4};
    dc->fillRectangle(&r, red.b);
    IMpTextFormat* format = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, 12.0f, nullptr, &format);
    format->setTextAlignment(MP1_TEXT_ALIGNMENT_CENTER);
    dc->drawTextU("Hi", -1, format, &r, red.b, 0);
    format->release();
    // Three entries only: the text format is created and aligned without going through the
    // context, so those steps leave no line of their own.
    ASSERT_EQ(rec.calls().size(), 3u);
    EXPECT_EQ(rec.calls()[0], "createSolidColorBrush #ff0000@0.5");
    EXPECT_EQ(rec.calls()[1], "fillRectangle 1,2,3.5,4 #ff0000@0.5");
    // The format shows up inside the text entry, with its family, weight 400 and size 12, followed
    // by the box, the brush colour and the options.
    EXPECT_EQ(rec.calls()[2], "drawText \"Hi\" Arial/400/12/200 1,2,3.5,4 #ff0000@0.5 0");
    // A pixel inside the filled rectangle shows that the calls were passed on to the surface.
    EXPECT_NE(s.pixel(2, 3), 0u);
}

}  // namespace
