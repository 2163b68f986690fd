// Tests of the cairo drawing: solid fills probed by pixel, colours, clips, transforms, bitmaps, text metrics, the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "kvhost/CairoDrawing.h"

namespace {

using namespace GmpiDrawing_API;
using kvhost::OffscreenSurface;

// Opaque pixels as 0xRRGGBB.
uint32_t rgb(const OffscreenSurface& s, int x, int y) { return s.pixel(x, y) & 0xFFFFFFu; }

struct Brush {
    IMpSolidColorBrush* b = nullptr;
    Brush(IMpDeviceContext* dc, uint8_t r, uint8_t g, uint8_t bl, float a = 1.0f) {
        const MP1_COLOR c = colorFromSrgb(r, g, bl, a);
        dc->createSolidColorBrush(&c, &b);
    }
    ~Brush() { b->release(); }
};

std::string artefact(const std::string& name) {
    std::filesystem::create_directories(KV25_ARTEFACT_DIR);
    return std::string(KV25_ARTEFACT_DIR) + "/" + name;
}

TEST(CairoDrawing, SolidShapesLandWhereTheyWereDrawn) {
    OffscreenSurface s(200, 100);
    IMpDeviceContext* dc = s.context();
    dc->beginDraw();
    const MP1_COLOR grey = colorFromSrgb(40, 40, 40);
    dc->clear(&grey);
    Brush red(dc, 255, 0, 0), green(dc, 0, 128, 0), blue(dc, 0, 0, 255), white(dc, 255, 255, 255);
    const MP1_RECT box{10, 10, 60, 40};
    dc->fillRectangle(&box, red.b);
    const MP1_ELLIPSE dot{{120, 50}, 20, 10};
    dc->fillEllipse(&dot, green.b);
    dc->drawLine({0, 90}, {200, 90}, blue.b, 2.0f);
    const MP1_RECT frame{150, 5, 195, 45};
    dc->drawRectangle(&frame, white.b, 2.0f);
    EXPECT_EQ(dc->endDraw(), 0);
    ASSERT_TRUE(s.writePng(artefact("drawing-shapes.png"), nullptr));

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
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 1);
}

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
    dc->popAxisAlignedClip();
    MP1_MATRIX_3X2 m;
    m._11 = 2.0f;
    m._22 = 2.0f;
    m._31 = 50.0f;
    m._32 = 50.0f;
    dc->setTransform(&m);
    const MP1_RECT unit{0, 0, 10, 10};  // lands on 50..70
    dc->fillRectangle(&unit, blue.b);
    MP1_MATRIX_3X2 back;
    dc->getTransform(&back);
    EXPECT_EQ(back._31, 50.0f);
    EXPECT_EQ(back._11, 2.0f);
    EXPECT_EQ(dc->endDraw(), 0);
    EXPECT_EQ(rgb(s, 49, 49), 0xFF0000u);
    EXPECT_EQ(rgb(s, 50, 49), 0x000000u);
    EXPECT_EQ(rgb(s, 69, 69), 0x0000FFu);
    EXPECT_EQ(rgb(s, 70, 60), 0x000000u);
    MP1_MATRIX_3X2 identity;
    dc->setTransform(&identity);
}

TEST(CairoDrawing, BitmapsDrawScaledAndRoundTripThroughPng) {
    IMpFactory* f = kvhost::cairoDrawingFactory();
    IMpBitmap* bitmap = nullptr;
    ASSERT_EQ(f->createImage(2, 2, &bitmap), 0);
    IMpBitmapPixels* px = nullptr;
    ASSERT_EQ(bitmap->lockPixels(&px, MP1_BITMAP_LOCK_WRITE), 0);
    const uint32_t quads[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};  // premultiplied, opaque
    for (int y = 0; y < 2; ++y) std::memcpy(px->getAddress() + y * px->getBytesPerRow(), quads + 2 * y, 8);
    px->release();

    OffscreenSurface s(40, 40);
    const MP1_RECT dest{0, 0, 40, 40};
    s.context()->drawBitmap(bitmap, &dest, 1.0f, MP1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, nullptr);
    const MP1_RECT part{1, 1, 2, 2};
    const MP1_RECT corner{30, 0, 40, 10};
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
    EXPECT_EQ(f->loadImageU("/nonexistent/x.png", &loaded), gmpi::MP_FAIL);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(f->createImage(0, 5, &loaded), gmpi::MP_FAIL);
    std::string error;
    EXPECT_FALSE(s.writePng("/nonexistent/folder/x.png", &error));
    EXPECT_NE(error.find("could not be written"), std::string::npos);
}

TEST(CairoDrawing, ArialMeasuresWithItsOwnMetrics) {
    IMpFactory* f = kvhost::cairoDrawingFactory();
    IMpTextFormat* format = nullptr;
    ASSERT_EQ(f->createTextFormat("Arial", nullptr, 400, 0, 5, 100.0f, nullptr, &format), 0);
    MP1_SIZE size;
    format->getTextExtentU("Hello", -1, &size);
    // Advance widths of H, e, l, l, o in Arial: 1479, 1139, 455, 455, 1139 of 2048 units per em.
    EXPECT_NEAR(size.width, 100.0 * (1479 + 1139 + 455 + 455 + 1139) / 2048.0, 0.5);
    MP1_SIZE two;
    format->getTextExtentU("HelloHello", 5, &two);  // a length counts bytes
    EXPECT_EQ(two.width, size.width);
    MP1_FONT_METRICS m;
    format->getFontMetrics(&m);
    EXPECT_NEAR(m.ascent, 90.5, 0.6);  // 1854 / 2048 em
    EXPECT_NEAR(m.capHeight, 68.8, 0.6);  // the ink height of "H", 1409 / 2048 em
    EXPECT_EQ(format->setTextAlignment(3), gmpi::MP_FAIL);
    format->release();
    EXPECT_EQ(f->createTextFormat("Arial", nullptr, 400, 0, 5, 0.0f, nullptr, &format), gmpi::MP_FAIL);
}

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
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    format->release();
}

TEST(RecordingContext, LogsEachCallAndStillDraws) {
    OffscreenSurface s(20, 20);
    kvhost::RecordingContext rec(s.context());
    IMpDeviceContext* dc = &rec;
    Brush red(dc, 255, 0, 0, 0.5f);
    const MP1_RECT r{1, 2, 3.5f, 4};
    dc->fillRectangle(&r, red.b);
    IMpTextFormat* format = nullptr;
    kvhost::cairoDrawingFactory()->createTextFormat("Arial", nullptr, 400, 0, 5, 12.0f, nullptr, &format);
    format->setTextAlignment(MP1_TEXT_ALIGNMENT_CENTER);
    dc->drawTextU("Hi", -1, format, &r, red.b, 0);
    format->release();
    ASSERT_EQ(rec.calls().size(), 3u);
    EXPECT_EQ(rec.calls()[0], "createSolidColorBrush #ff0000@0.5");
    EXPECT_EQ(rec.calls()[1], "fillRectangle 1,2,3.5,4 #ff0000@0.5");
    EXPECT_EQ(rec.calls()[2], "drawText \"Hi\" Arial/400/12/200 1,2,3.5,4 #ff0000@0.5 0");
    EXPECT_NE(s.pixel(2, 3), 0u);
}

}  // namespace
