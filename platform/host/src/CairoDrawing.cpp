// Cairo implementation of the kit's drawing interfaces: brushes, text formats, bitmaps, the device context.
#include "kvhost/CairoDrawing.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kvhost {
namespace {

using namespace GmpiDrawing_API;

// Cairo's 8-bit surfaces hold sRGB-encoded values: a linear colour is encoded before it becomes a source.
double encodeSrgb(float linear) {
    // Values outside 0 to 1 are clamped first. Near black the curve is a straight line, so 0.002
    // gives about 0.026; above that it is a power curve, so 0.5 gives about 0.735.
    const double c = std::clamp(static_cast<double>(linear), 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// A negative length means the text ends at its zero byte; otherwise exactly length bytes are taken
// and no terminator is needed. Null becomes an empty text.
std::string_view textOf(const char* text, int32_t length) {
    if (text == nullptr) return {};
    return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
}

// Reference counting shared by the objects handed out through the drawing interfaces. The count
// starts at 1 for whoever creates the object, and the release that reaches 0 deletes it.
template <class Interface>
class Counted : public Interface {
public:
    int32_t addRef() override { return ++refs_; }
    int32_t release() override {
        // Kept in a local because refs_ is gone once the object has deleted itself.
        const int32_t r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    // Virtual so that the delete in release runs the derived destructor, which gives back the
    // cairo objects.
    virtual ~Counted() = default;

private:
    int32_t refs_ = 1;
};

// Answers the ids of one interface family with the object itself.
template <class Interface>
int32_t answer(Interface* self, const MpGuid& iid, std::initializer_list<MpGuid> ids, void** out) {
    if (out == nullptr) return gmpi::MP_FAIL;
    for (const MpGuid& id : ids)
        if (iid == id) {
            *out = self;
            // The caller receives a reference of its own and must release it.
            self->addRef();
            return gmpi::MP_OK;
        }
    *out = nullptr;
    return gmpi::MP_NOSUPPORT;
}

// The one brush kind the context can paint with. It is also built on the stack in clear, where the
// reference count plays no part.
class SolidBrush final : public Counted<IMpSolidColorBrush> {
public:
    explicit SolidBrush(MP1_COLOR c) : color_(c) {}
    int32_t queryInterface(const MpGuid& iid, void** out) override {
        return answer(static_cast<IMpSolidColorBrush*>(this), iid,
                      {SE_IID_SOLIDCOLORBRUSH_MPGUI, SE_IID_BRUSH_MPGUI, SE_IID_RESOURCE_MPGUI, gmpi::MP_IID_UNKNOWN}, out);
    }
    void getFactory(IMpFactory** factory) override { *factory = cairoDrawingFactory(); }
    void setColor(const MP1_COLOR* c) override {
        if (c != nullptr) color_ = *c;
    }
    MP1_COLOR getColor() override { return color_; }
    // Makes the brush the context's current source. Only the colour channels are sRGB-encoded;
    // alpha is a coverage, not a light level, so it is just clamped.
    void apply(cairo_t* cr) const {
        cairo_set_source_rgba(cr, encodeSrgb(color_.r), encodeSrgb(color_.g), encodeSrgb(color_.b),
                              std::clamp(static_cast<double>(color_.a), 0.0, 1.0));
    }

private:
    MP1_COLOR color_;
};

// Where "Arial" (Liberation Sans here) has no glyph, as for stars, arrows and chevrons.
constexpr const char* kFallbackFamily = "DejaVu Sans";

// Only our own brushes reach our contexts; anything else paints nothing.
const SolidBrush* solid(const IMpBrush* brush) { return dynamic_cast<const SolidBrush*>(brush); }

// Hands out the static pointer by reference, so fontOptions can fill it on first use and the exit
// handler can empty it.
cairo_font_options_t*& fontOptionsSlot() {
    static cairo_font_options_t* options = nullptr;
    return options;
}

// Cairo's font caches and fontconfig's configuration live for the process; they are given back at exit so that a
// leak checker sees only real leaks. By then every drawing object must be gone.
void releaseProcessCaches() {
    // Cairo's font caches hold fontconfig objects, so cairo lets go of them before FcFini takes
    // fontconfig down.
    if (cairo_font_options_t*& options = fontOptionsSlot()) {
        cairo_font_options_destroy(options);
        options = nullptr;
    }
    cairo_debug_reset_static_data();
    FcFini();
}

// Made on first use and shared by the formats, which measure, and the contexts, which draw. Both
// must use the same options or measured widths would not match the drawn text.
cairo_font_options_t* fontOptions() {
    cairo_font_options_t*& options = fontOptionsSlot();
    if (options == nullptr) {
        options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);  // widths independent of scale
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    }
    return options;
}

void releaseCachesAtExit() {
    // The static initialiser runs once however often this is called, so the handler is registered
    // a single time.
    static const int registered = std::atexit(releaseProcessCaches);
    (void)registered;
}

// A font with its layout settings. It owns both faces passed in and builds a scaled font from each
// for measuring, at the format's size and with no device scaling, so text extents do not depend on
// a context's transform.
class TextFormat final : public Counted<IMpTextFormat> {
public:
    TextFormat(TextFormatInfo info, cairo_font_face_t* face, cairo_font_face_t* fallback)
        : info_(std::move(info)), face_(face), fallbackFace_(fallback) {
        cairo_matrix_t font, identity;
        cairo_matrix_init_scale(&font, info_.size, info_.size);
        cairo_matrix_init_identity(&identity);
        scaled_ = cairo_scaled_font_create(face_, &font, &identity, fontOptions());
        fallback_ = cairo_scaled_font_create(fallbackFace_, &font, &identity, fontOptions());
    }
    ~TextFormat() override {
        cairo_scaled_font_destroy(fallback_);
        cairo_scaled_font_destroy(scaled_);
        cairo_font_face_destroy(fallbackFace_);
        cairo_font_face_destroy(face_);
    }
    // Cairo reports a failed creation through the status of the object it returns, not through a
    // null pointer.
    bool ok() const { return cairo_scaled_font_status(scaled_) == CAIRO_STATUS_SUCCESS; }

    int32_t queryInterface(const MpGuid& iid, void** out) override {
        return answer(static_cast<IMpTextFormat*>(this), iid, {SE_IID_TEXTFORMAT_MPGUI, gmpi::MP_IID_UNKNOWN}, out);
    }
    // A value outside the three known alignments is refused and the old one stays.
    int32_t setTextAlignment(int32_t a) override {
        if (a < 0 || a > 2) return gmpi::MP_FAIL;
        info_.textAlignment = a;
        return gmpi::MP_OK;
    }
    int32_t setParagraphAlignment(int32_t a) override {
        if (a < 0 || a > 2) return gmpi::MP_FAIL;
        info_.paragraphAlignment = a;
        return gmpi::MP_OK;
    }
    int32_t setWordWrapping(int32_t w) override {
        if (w < 0 || w > 1) return gmpi::MP_FAIL;
        info_.wordWrapping = w;
        return gmpi::MP_OK;
    }
    // Measures the text as a single line: the height is always one line's, and breaking into lines
    // happens only in drawTextU.
    void getTextExtentU(const char* text, int32_t length, MP1_SIZE* size) override {
        if (size == nullptr) return;
        cairo_font_extents_t fe;
        cairo_scaled_font_extents(scaled_, &fe);
        *size = MP1_SIZE{static_cast<float>(advance(textOf(text, length))), static_cast<float>(fe.ascent + fe.descent)};
    }
    void getFontMetrics(MP1_FONT_METRICS* m) override {
        if (m == nullptr) return;
        cairo_font_extents_t fe;
        cairo_scaled_font_extents(scaled_, &fe);
        // Cairo's y axis points down, so the bearing of a letter above the baseline is negative
        // and is negated to give a height. The line gap is what the font's height leaves over: 14
        // with ascent 10 and descent 3 gives 1, and it never drops below 0.
        cairo_text_extents_t x, h;
        cairo_scaled_font_text_extents(scaled_, "x", &x);
        cairo_scaled_font_text_extents(scaled_, "H", &h);
        *m = MP1_FONT_METRICS{static_cast<float>(fe.ascent), static_cast<float>(fe.descent),
                              static_cast<float>(std::max(0.0, fe.height - fe.ascent - fe.descent)),
                              static_cast<float>(-h.y_bearing), static_cast<float>(-x.y_bearing)};
    }

    // Pieces of a text in one font each: the format's own, or the fallback for characters it has no glyph for.
    struct Run {
        std::string text;
        bool fallback;
    };
    // Walks the UTF-8 text one character at a time and joins neighbours that use the same font. If
    // the format's font lacks the star in "A★B", the result is three runs: "A", the star in the
    // fallback, and "B".
    std::vector<Run> runs(std::string_view s) const {
        std::vector<Run> out;
        for (size_t i = 0; i < s.size();) {
            // Bytes of the form 10xxxxxx continue a character, so they are taken along with the
            // byte that leads them. The star, E2 98 85, gives n = 3, and a character is never cut
            // in half.
            size_t n = 1;
            while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
            const std::string_view piece = s.substr(i, n);
            // ASCII skips the glyph lookup and stays in the format's own font.
            const bool fallback = static_cast<unsigned char>(s[i]) >= 0x80 && !hasGlyph(piece);
            if (out.empty() || out.back().fallback != fallback) out.push_back({std::string(), fallback});
            out.back().text += piece;
            i += n;
        }
        return out;
    }
    // Adds up pen advances, not the inked width, so trailing spaces count. The runs are the same
    // ones drawTextU shows, which keeps alignment and drawing in step.
    double advance(std::string_view s) const {
        if (s.empty()) return 0.0;
        double width = 0.0;
        for (const Run& run : runs(s)) {
            cairo_text_extents_t e;
            cairo_scaled_font_text_extents(run.fallback ? fallback_ : scaled_, run.text.c_str(), &e);
            width += e.x_advance;
        }
        return width;
    }
    const TextFormatInfo& info() const { return info_; }
    cairo_font_face_t* face(bool fallback) const { return fallback ? fallbackFace_ : face_; }
    cairo_scaled_font_t* scaled() const { return scaled_; }

private:
    // Glyph 0 is the font's "missing" box.
    bool hasGlyph(std::string_view character) const {
        // With a null array cairo allocates the glyphs itself, so they must be given back with
        // cairo_glyph_free.
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        const cairo_status_t status = cairo_scaled_font_text_to_glyphs(scaled_, 0, 0, character.data(), static_cast<int>(character.size()),
                                                                       &glyphs, &count, nullptr, nullptr, nullptr);
        const bool found = status == CAIRO_STATUS_SUCCESS && count > 0 && glyphs[0].index != 0;
        cairo_glyph_free(glyphs);
        return found;
    }

    TextFormatInfo info_;
    cairo_font_face_t* face_;
    cairo_font_face_t* fallbackFace_;
    cairo_scaled_font_t* scaled_;
    cairo_scaled_font_t* fallback_;
};

// Direct access to a bitmap's memory. It holds its own reference to the surface, so the address
// stays valid even if the bitmap is released first.
class Pixels final : public Counted<IMpBitmapPixels> {
public:
    // The flush finishes pending cairo drawing, so the bytes are current before anyone reads or
    // changes them.
    Pixels(cairo_surface_t* s, bool write) : surface_(cairo_surface_reference(s)), write_(write) {
        cairo_surface_flush(surface_);
    }
    ~Pixels() override {
        // Tells cairo that the bytes changed behind its back. This happens on the last release, so
        // a writer should let go of the pixels before the bitmap is drawn.
        if (write_) cairo_surface_mark_dirty(surface_);
        cairo_surface_destroy(surface_);
    }
    int32_t queryInterface(const MpGuid& iid, void** out) override {
        return answer(static_cast<IMpBitmapPixels*>(this), iid, {SE_IID_BITMAP_PIXELS_MPGUI, gmpi::MP_IID_UNKNOWN}, out);
    }
    uint8_t* getAddress() override { return cairo_image_surface_get_data(surface_); }
    int32_t getBytesPerRow() override { return cairo_image_surface_get_stride(surface_); }
    int32_t getPixelFormat() override { return 0; }

private:
    cairo_surface_t* surface_;
    bool write_;
};

// Takes over the caller's reference to the image surface and drops it when deleted.
class Bitmap final : public Counted<IMpBitmap> {
public:
    explicit Bitmap(cairo_surface_t* s) : surface_(s) {}
    ~Bitmap() override { cairo_surface_destroy(surface_); }
    int32_t queryInterface(const MpGuid& iid, void** out) override {
        return answer(static_cast<IMpBitmap*>(this), iid, {SE_IID_BITMAP_MPGUI, SE_IID_RESOURCE_MPGUI, gmpi::MP_IID_UNKNOWN}, out);
    }
    void getFactory(IMpFactory** factory) override { *factory = cairoDrawingFactory(); }
    MP1_SIZE_U getSizeU() override {
        return MP1_SIZE_U{static_cast<uint32_t>(cairo_image_surface_get_width(surface_)),
                          static_cast<uint32_t>(cairo_image_surface_get_height(surface_))};
    }
    // The caller owns the returned object and ends the lock by releasing it. Only the write flag
    // is looked at.
    int32_t lockPixels(IMpBitmapPixels** out, int32_t flags) override {
        if (out == nullptr) return gmpi::MP_FAIL;
        *out = new Pixels(surface_, (flags & MP1_BITMAP_LOCK_WRITE) != 0);
        return gmpi::MP_OK;
    }
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

// Makes text formats and bitmaps. It lives as a single static object, so its reference counts are
// fixed and release never deletes it.
class Factory final : public IMpFactory {
public:
    int32_t queryInterface(const MpGuid& iid, void** out) override {
        return answer(static_cast<IMpFactory*>(this), iid, {SE_IID_FACTORY_MPGUI, gmpi::MP_IID_UNKNOWN}, out);
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    int32_t createTextFormat(const char* family, void*, int32_t weight, int32_t style, int32_t, float size, const char*,
                             IMpTextFormat** out) override {
        if (out == nullptr) return gmpi::MP_FAIL;
        *out = nullptr;
        // Written as !(size > 0) so that a NaN is refused along with zero and negative sizes;
        // infinity needs the separate test.
        if (family == nullptr || !(size > 0.0f) || !std::isfinite(size)) return gmpi::MP_FAIL;
        TextFormatInfo info;
        info.family = family;
        info.weight = weight;
        info.style = style;
        info.size = size;
        // Cairo's simple font faces know only two weights, so the numeric weight is split at 600:
        // 500 draws normal, 700 draws bold.
        cairo_font_face_t* face = cairo_toy_font_face_create(
            family, style == MP1_FONT_STYLE_ITALIC ? CAIRO_FONT_SLANT_ITALIC : style == MP1_FONT_STYLE_OBLIQUE ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
            weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        const cairo_font_weight_t bold = weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL;
        // The fallback follows the weight but is always upright, whatever the style asked for.
        cairo_font_face_t* fallback = cairo_toy_font_face_create(kFallbackFamily, CAIRO_FONT_SLANT_NORMAL, bold);
        auto* format = new TextFormat(std::move(info), face, fallback);
        // The format already owns both faces, so releasing it frees them too.
        if (!format->ok()) {
            format->release();
            return gmpi::MP_FAIL;
        }
        *out = format;
        return gmpi::MP_OK;
    }

    int32_t loadImageU(const char* uri, IMpBitmap** out) override {
        if (out == nullptr) return gmpi::MP_FAIL;
        *out = nullptr;
        if (uri == nullptr) return gmpi::MP_FAIL;
        std::string_view path(uri);
        if (path.rfind("file://", 0) == 0) path.remove_prefix(7);
        cairo_surface_t* s = cairo_image_surface_create_from_png(std::string(path).c_str());
        // On failure cairo returns a surface in an error state, not null, so the status is the
        // test and the surface is still destroyed.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return gmpi::MP_FAIL;
        }
        *out = new Bitmap(s);
        return gmpi::MP_OK;
    }

    int32_t createImage(int32_t width, int32_t height, IMpBitmap** out) override {
        if (out == nullptr) return gmpi::MP_FAIL;
        *out = nullptr;
        // The limit also bounds memory: at four bytes a pixel, 16384 by 16384 already takes 1 GiB.
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return gmpi::MP_FAIL;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return gmpi::MP_FAIL;
        }
        *out = new Bitmap(s);
        return gmpi::MP_OK;
    }
};

// The two layouts list their terms in the same order: x becomes x * _11 + y * _21 + _31, and y
// becomes x * _12 + y * _22 + _32.
void toCairo(const MP1_MATRIX_3X2& m, cairo_matrix_t& c) { cairo_matrix_init(&c, m._11, m._12, m._21, m._22, m._31, m._32); }

// Draws on one cairo context. Each paint call sets its own source, and its line width when it
// strokes, so nothing relies on what an earlier call left behind. The transform and the clip do
// carry over from call to call, and each open clip is one saved cairo state counted in clipDepth_.
class Context final : public Counted<IMpDeviceContext> {
public:
    explicit Context(cairo_surface_t* surface) : cr_(cairo_create(surface)) {
        cairo_set_font_options(cr_, fontOptions());
    }
    ~Context() override { cairo_destroy(cr_); }

    int32_t queryInterface(const MpGuid& iid, void** out) override {
        return answer(static_cast<IMpDeviceContext*>(this), iid,
                      {SE_IID_DEVICECONTEXT_MPGUI, SE_IID_RESOURCE_MPGUI, gmpi::MP_IID_UNKNOWN}, out);
    }
    void getFactory(IMpFactory** factory) override { *factory = cairoDrawingFactory(); }

    // Without a colour the brush starts from a value-initialised MP1_COLOR. The caller owns the
    // result.
    int32_t createSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** out) override {
        if (out == nullptr) return gmpi::MP_FAIL;
        *out = new SolidBrush(color != nullptr ? *color : MP1_COLOR{});
        return gmpi::MP_OK;
    }
    // Replaces the whole surface, ignoring the active clip. The source operator overwrites alpha
    // as well, so clearing to a transparent colour erases what was there instead of blending over
    // it.
    void clear(const MP1_COLOR* c) override {
        if (c == nullptr) return;
        cairo_save(cr_);
        cairo_reset_clip(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        SolidBrush(*c).apply(cr_);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }
    void fillRectangle(const MP1_RECT* r, const IMpBrush* brush) override {
        const SolidBrush* b = solid(brush);
        if (r == nullptr || b == nullptr) return;
        b->apply(cr_);
        cairo_rectangle(cr_, r->left, r->top, r->right - r->left, r->bottom - r->top);
        cairo_fill(cr_);
    }
    // The stroke is centred on the edge, so a width of 2 reaches 1 unit outside the rectangle and
    // 1 inside. The current transform scales it too.
    void drawRectangle(const MP1_RECT* r, const IMpBrush* brush, float width) override {
        const SolidBrush* b = solid(brush);
        if (r == nullptr || b == nullptr) return;
        b->apply(cr_);
        cairo_set_line_width(cr_, width);
        cairo_rectangle(cr_, r->left, r->top, r->right - r->left, r->bottom - r->top);
        cairo_stroke(cr_);
    }
    void drawLine(MP1_POINT p0, MP1_POINT p1, const IMpBrush* brush, float width) override {
        const SolidBrush* b = solid(brush);
        if (b == nullptr) return;
        b->apply(cr_);
        cairo_set_line_width(cr_, width);
        cairo_move_to(cr_, p0.x, p0.y);
        cairo_line_to(cr_, p1.x, p1.y);
        cairo_stroke(cr_);
    }
    void fillEllipse(const MP1_ELLIPSE* e, const IMpBrush* brush) override {
        const SolidBrush* b = solid(brush);
        // A zero radius would make the scale in ellipsePath singular, which puts the cairo context
        // into a lasting error state and stops later drawing. Testing with !(r > 0) refuses NaN as
        // well.
        if (e == nullptr || b == nullptr || !(e->radiusX > 0.0f) || !(e->radiusY > 0.0f)) return;
        b->apply(cr_);
        ellipsePath(*e);
        cairo_fill(cr_);
    }
    void drawEllipse(const MP1_ELLIPSE* e, const IMpBrush* brush, float width) override {
        const SolidBrush* b = solid(brush);
        if (e == nullptr || b == nullptr || !(e->radiusX > 0.0f) || !(e->radiusY > 0.0f)) return;
        b->apply(cr_);
        ellipsePath(*e);
        // The width is set after the path is built, when the ellipse's own scaling has been
        // undone, so the outline is equally thick all round.
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
    }
    // Stretches the source rectangle, or the whole bitmap when none is given, over the
    // destination.
    void drawBitmap(const IMpBitmap* bitmap, const MP1_RECT* dest, float opacity, int32_t interpolation,
                    const MP1_RECT* source) override {
        const auto* b = dynamic_cast<const Bitmap*>(bitmap);
        if (b == nullptr || dest == nullptr) return;
        const double bw = cairo_image_surface_get_width(b->surface());
        const double bh = cairo_image_surface_get_height(b->surface());
        const MP1_RECT src = source != nullptr ? *source : MP1_RECT{0, 0, static_cast<float>(bw), static_cast<float>(bh)};
        const double sw = src.right - src.left, sh = src.bottom - src.top;
        const double dw = dest->right - dest->left, dh = dest->bottom - dest->top;
        // Empty or inverted rectangles draw nothing; they would also divide by zero or give the
        // context a singular scale.
        if (!(sw > 0) || !(sh > 0) || !(dw > 0) || !(dh > 0)) return;
        cairo_save(cr_);
        cairo_rectangle(cr_, dest->left, dest->top, dw, dh);
        cairo_clip(cr_);
        // From here one unit is one source pixel, with the origin at the destination's corner.
        // With src.left 10, dest->left 100 and a scale of 2, bitmap column 15 sits at 5 in these
        // units and lands at 110.
        cairo_translate(cr_, dest->left, dest->top);
        cairo_scale(cr_, dw / sw, dh / sh);
        cairo_set_source_surface(cr_, b->surface(), -src.left, -src.top);
        // The filter and extend mode belong to the pattern that cairo_set_source_surface has just
        // made, so they must be set after it.
        cairo_pattern_set_filter(cairo_get_source(cr_), interpolation == MP1_BITMAP_INTERPOLATION_MODE_LINEAR
                                                             ? CAIRO_FILTER_BILINEAR
                                                             : CAIRO_FILTER_NEAREST);
        // Edge pixels repeat outwards, so a stretched image keeps its edges instead of fading into the surface.
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        // Paint would cover everything reachable, so the clip set above is what confines the image
        // to the destination.
        cairo_paint_with_alpha(cr_, std::clamp(static_cast<double>(opacity), 0.0, 1.0));
        cairo_restore(cr_);
    }
    // Splits the text into lines, places the block vertically and each line horizontally, then
    // shows each line run by run in the font that has its glyphs.
    void drawTextU(const char* text, int32_t length, const IMpTextFormat* format, const MP1_RECT* rect,
                   const IMpBrush* brush, int32_t options) override {
        const auto* f = dynamic_cast<const TextFormat*>(format);
        const SolidBrush* b = solid(brush);
        const std::string_view s = textOf(text, length);
        if (f == nullptr || b == nullptr || rect == nullptr || s.empty()) return;
        const TextFormatInfo& info = f->info();
        cairo_font_extents_t fe;
        cairo_scaled_font_extents(f->scaled(), &fe);
        const double lineHeight = fe.ascent + fe.descent;
        const double width = rect->right - rect->left;
        const std::vector<std::string_view> lines = layOut(*f, s, width, info.wordWrapping == MP1_WORD_WRAPPING_WRAP);

        // The saved state covers the clip, font face, size and source, so none of them leak into
        // later calls.
        cairo_save(cr_);
        if ((options & MP1_DRAW_TEXT_OPTIONS_CLIP) != 0) {
            cairo_rectangle(cr_, rect->left, rect->top, width, rect->bottom - rect->top);
            cairo_clip(cr_);
        }
        // The format's scaled fonts serve only for measuring; the context draws from a face and a
        // size, which must match them.
        cairo_set_font_size(cr_, info.size);
        b->apply(cr_);
        // Two lines of 15 in a box 50 high make a block of 30, so centring starts 10 below the
        // top. A block taller than the box gets a negative offset and spills over both edges
        // evenly.
        const double block = lineHeight * static_cast<double>(lines.size());
        const double height = rect->bottom - rect->top;
        double y = rect->top;
        if (info.paragraphAlignment == MP1_PARAGRAPH_ALIGNMENT_CENTER) y += (height - block) * 0.5;
        else if (info.paragraphAlignment == MP1_PARAGRAPH_ALIGNMENT_FAR) y += height - block;
        for (std::string_view line : lines) {
            const double w = f->advance(line);
            double x = rect->left;
            if (info.textAlignment == MP1_TEXT_ALIGNMENT_CENTER) x += (width - w) * 0.5;
            else if (info.textAlignment == MP1_TEXT_ALIGNMENT_TRAILING) x += width - w;
            // y is the top of the line while cairo places text by its baseline, so the ascent is
            // added.
            cairo_move_to(cr_, x, y + fe.ascent);
            for (const TextFormat::Run& run : f->runs(line)) {
                cairo_set_font_face(cr_, f->face(run.fallback));
                cairo_show_text(cr_, run.text.c_str());  // the pen moves on to the next run
            }
            y += lineHeight;
        }
        cairo_restore(cr_);
    }
    // Replaces the current matrix instead of multiplying into it; callers that want to nest
    // transforms read the old one with getTransform first.
    void setTransform(const MP1_MATRIX_3X2* t) override {
        if (t == nullptr) return;
        cairo_matrix_t m;
        toCairo(*t, m);
        cairo_set_matrix(cr_, &m);
    }
    void getTransform(MP1_MATRIX_3X2* t) override {
        if (t == nullptr) return;
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        *t = MP1_MATRIX_3X2{static_cast<float>(m.xx), static_cast<float>(m.yx), static_cast<float>(m.xy),
                            static_cast<float>(m.yy), static_cast<float>(m.x0), static_cast<float>(m.y0)};
    }
    // Saves the state before clipping, because cairo can only narrow a clip; restoring is the way
    // back to the wider one. Nested clips intersect, and the rectangle is taken in the current
    // transform.
    void pushAxisAlignedClip(const MP1_RECT* r) override {
        if (r == nullptr) return;
        cairo_save(cr_);
        ++clipDepth_;
        cairo_rectangle(cr_, r->left, r->top, r->right - r->left, r->bottom - r->top);
        cairo_clip(cr_);
    }
    // Restores only the clip: a transform set inside the clip stays.
    void popAxisAlignedClip() override {
        // A pop without a matching push is ignored, since an unpaired restore would put the cairo
        // context into an error state.
        if (clipDepth_ == 0) return;
        // Read before the restore, which would bring back the matrix that was current at the push.
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        cairo_restore(cr_);
        cairo_set_matrix(cr_, &m);
        --clipDepth_;
    }
    void beginDraw() override {}
    // Closes clips left open, so the next drawing pass does not start inside them. Cairo errors
    // are sticky, so the status also reports a failure from any earlier call on this context.
    int32_t endDraw() override {
        while (clipDepth_ > 0) popAxisAlignedClip();
        cairo_surface_flush(cairo_get_target(cr_));
        return cairo_status(cr_) == CAIRO_STATUS_SUCCESS ? gmpi::MP_OK : gmpi::MP_FAIL;
    }

private:
    void ellipsePath(const MP1_ELLIPSE& e) {
        // Scales a unit circle into the ellipse. The restore undoes the scaling but keeps the
        // path, which is not part of cairo's saved state.
        cairo_save(cr_);
        cairo_translate(cr_, e.point.x, e.point.y);
        cairo_scale(cr_, e.radiusX, e.radiusY);
        // Drops any leftover current point, from which cairo_arc would otherwise draw a connecting
        // line.
        cairo_new_path(cr_);
        cairo_arc(cr_, 0.0, 0.0, 1.0, 0.0, 2.0 * M_PI);
        cairo_restore(cr_);
    }

    // Lines of the text: explicit line feeds always break; with wrapping, words move down once a line is full.
    static std::vector<std::string_view> layOut(const TextFormat& f, std::string_view s, double width, bool wrap) {
        // The lines are views into s, so the text must outlive them.
        std::vector<std::string_view> lines;
        size_t start = 0;
        // The test is <= so that a trailing line feed still yields an empty last line: "a\n" gives
        // "a" and "".
        while (start <= s.size()) {
            const size_t end = std::min(s.find('\n', start), s.size());
            std::string_view para = s.substr(start, end - start);
            // Looks for the last space whose left part fits. If only "aa bb" of "aa bb cc" fits,
            // the cut is at 5: that piece becomes a line and "cc" is tried again.
            while (wrap && f.advance(para) > width) {
                size_t cut = para.rfind(' ');
                // Testing cut > 0 keeps cut - 1 from wrapping around to a huge position.
                while (cut != std::string_view::npos && cut > 0 && f.advance(para.substr(0, cut)) > width)
                    cut = para.rfind(' ', cut - 1);
                if (cut == std::string_view::npos || cut == 0) cut = para.find(' ');  // a word wider than the box stays whole
                if (cut == std::string_view::npos) break;
                lines.push_back(para.substr(0, cut));
                // Drops the space at the cut as well, so every pass removes at least one character
                // and the loop ends.
                para.remove_prefix(cut + 1);
            }
            lines.push_back(para);
            if (end == s.size()) break;
            start = end + 1;
        }
        return lines;
    }

    cairo_t* cr_;
    int clipDepth_ = 0;
};

}  // namespace

// The one factory for the process, made on the first call; it is never deleted, so the pointer
// stays usable.
GmpiDrawing_API::IMpFactory* cairoDrawingFactory() {
    static Factory factory;
    releaseCachesAtExit();
    return &factory;
}

// The caller owns the returned context and must release it; a null surface gives null.
GmpiDrawing_API::IMpDeviceContext* createCairoContext(cairo_surface_t* surface) {
    releaseCachesAtExit();
    return surface == nullptr ? nullptr : new Context(surface);
}

// Works only for formats made by this factory. For any other, or null, it answers false and leaves
// info untouched.
bool describeTextFormat(const GmpiDrawing_API::IMpTextFormat* format, TextFormatInfo& info) {
    const auto* f = dynamic_cast<const TextFormat*>(format);
    if (f == nullptr) return false;
    info = f->info();
    return true;
}

// Sizes below 1 are raised to 1, so a request for 0 by 0 still gives a surface of one pixel.
OffscreenSurface::OffscreenSurface(int width, int height)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      context_(createCairoContext(surface_)) {}

// The context draws on the surface, so it is let go first; each holds a reference of its own to
// the pixels.
OffscreenSurface::~OffscreenSurface() {
    context_->release();
    cairo_surface_destroy(surface_);
}

// Answers the pixel as cairo stores it: alpha in the top byte, then red, green and blue, already
// multiplied by alpha. Outside the surface the answer is 0, the same as a fully transparent pixel.
uint32_t OffscreenSurface::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    cairo_surface_flush(surface_);
    // Rows are a stride apart, which may exceed four bytes times the width; within a row, pixel 3
    // starts at byte 12.
    const uint8_t* row = cairo_image_surface_get_data(surface_) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_);
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
}

// Copies pixel for pixel from the top left corner without scaling. The source operator replaces
// the target's pixels, alpha included, where blending would let the old content show through.
void OffscreenSurface::copyTo(cairo_surface_t* target) const {
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

bool OffscreenSurface::writePng(const std::string& path, std::string* error) const {
    // Completes pending drawing so that the file holds the latest pixels.
    cairo_surface_flush(surface_);
    const cairo_status_t s = cairo_surface_write_to_png(surface_, path.c_str());
    if (s == CAIRO_STATUS_SUCCESS) return true;
    if (error != nullptr) *error = "The image could not be written to " + path + ": " + cairo_status_to_string(s) + ".";
    return false;
}

}  // namespace kvhost
