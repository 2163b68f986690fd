// GDI over real pixel memory: memory device contexts, top-down 32-bit DIB sections, brushes, fills, copies and
// stretches (HALFTONE averages), text through cairo, and the paint contexts that draw onto a window's screen pixels.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "WinState.h"
#include "gmpi/Utf8.h"

namespace kvwin::detail {
namespace {

// Keeps GDI objects in three maps, keyed by the ids inside their handles, and draws by changing
// 32-bit pixels directly. A drawing call finds its context, asks target() for the pixels behind it
// (the selected bitmap or, for a paint context, the window's screen) and then fills them, draws
// text on them or goes through stretch(), which does the work of all copying calls. resetGdi()
// makes the stock objects and runs by itself when a call first needs them. Memory contexts live
// from CreateCompatibleDC to DeleteDC, paint contexts from BeginPaint to EndPaint. The maps are
// shared without a lock.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool stock = false;
    // Stock bitmaps never carry this mark, because the default one may sit in many contexts at
    // once.
    uint64_t selectedIn = 0;  // the DC it is selected into, 0 when none
};

struct Brush {
    COLORREF color = 0;
    bool stock = false;
    // FillRect succeeds with such a brush but writes no pixels.
    bool hollow = false;
};

// The part of a context that SaveDC copies and RestoreDC brings back. Objects are held by id, not
// by pointer, so each use looks them up again.
struct DcState {
    // Stays 0 in a paint context, which draws on its window instead.
    uint64_t bitmap = 0;
    uint64_t brush = 0;
    int bkMode = OPAQUE;
    COLORREF textColor = 0;
    int stretchMode = BLACKONWHITE;
    // Only stored and handed back: fills use one solid colour, so no pattern has to be aligned.
    POINT brushOrg{};
};

struct Dc {
    HWND window = nullptr;  // a paint context of this window, else a memory context
    DcState current;
    std::vector<DcState> saved;
};

// Map entries don't move when others are added or erased, so a Dc pointer or a DIB's pixel address
// holds until its own entry is erased.
struct Gdi {
    std::map<uint64_t, Bitmap> bitmaps;
    std::map<uint64_t, Brush> brushes;
    std::map<uint64_t, Dc> dcs;
    // 0 means the stock objects don't exist yet; callers test this to decide whether to run
    // resetGdi.
    uint64_t defaultBitmap = 0;
    uint64_t stockBrush[6] = {};
};

Gdi& gdi() {
    static Gdi g;
    return g;
}

// The index must be 0 to 5; nothing is checked here, so the caller has to.
uint64_t stockBrushId(int index) {
    Gdi& g = gdi();
    if (!g.defaultBitmap) resetGdi();
    return g.stockBrush[index];
}

// Null for an unknown handle. The pointer is good until that context is erased.
Dc* findDc(HDC hdc) {
    auto& dcs = gdi().dcs;
    auto it = dcs.find(fromHandle(hdc));
    return it == dcs.end() ? nullptr : &it->second;
}

// An empty result, with null data, means there is nothing to draw on: the window is gone or
// minimized, or the bitmap no longer exists. Callers test data and report failure.
Pixels target(const Dc& dc) {
    if (dc.window) {
        Window* w = findWindow(dc.window);
        if (!w || w->minimized) return {};
        return {w->screen.data(), w->screenWidth, w->screenHeight};
    }
    auto& bitmaps = gdi().bitmaps;
    auto it = bitmaps.find(dc.current.bitmap);
    if (it == bitmaps.end()) return {};
    return {it->second.pixels.data(), it->second.width, it->second.height};
}

// COLORREF keeps red in the lowest byte, while pixels keep blue there: RGB(255, 128, 0) is
// 0x000080FF and becomes 0x00FF8000.
uint32_t toPixel(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// A top-down 32-bit BI_RGB header, the only kind the game hands to GDI.
bool validDib(const BITMAPINFO* info, int& width, int& height) {
    if (!info) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A negative height marks top-down rows, so zero and positive heights are refused. The lower
    // bound also keeps the negation below in range.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biWidth <= 0 || h.biHeight >= 0 || h.biWidth > 65535 || h.biHeight < -65535)
        return false;
    width = h.biWidth;
    // A biHeight of -480 gives 480 rows.
    height = -h.biHeight;
    return true;
}

// A borrowed, read-only view of pixels. Rows follow each other without gaps, width pixels apart.
struct Source {
    const uint32_t* data;
    int width;
    int height;
};

// Copies or stretches the source rectangle onto the destination rectangle, clipped to both pixel areas.
// HALFTONE averages the source pixels under each destination pixel; other modes take the nearest one.
bool stretch(Pixels dst, int xD, int yD, int wD, int hD, Source src, int xS, int yS, int wS, int hS, int mode) {
    // Null data from target() ends here, so the copying calls needn't check it themselves.
    // Mirrored copies with negative sizes are refused too.
    if (!dst.data || !src.data || wD <= 0 || hD <= 0 || wS <= 0 || hS <= 0) return false;
    // Source pixels per destination pixel: 10 source columns on 4 destination columns give 2.5.
    const double fx = static_cast<double>(wS) / wD;
    const double fy = static_cast<double>(hS) / hD;
    // Starts at the first visible row but still counts from the rectangle's top, so clipping
    // doesn't shift the picture: with yD at -3, dy begins at 3 and lands on row 0.
    for (int dy = std::max(0, -yD); dy < hD; ++dy) {
        const int ty = yD + dy;
        if (ty >= dst.height) break;
        // The source rows that this destination row touches, y1 excluded. With fy 2.5, dy 0 covers
        // rows 0 to 2 and dy 1 covers rows 2 to 4; the shared row 2 counts fully in both.
        const int y0 = yS + static_cast<int>(std::floor(dy * fy));
        const int y1 = std::max(y0 + 1, yS + static_cast<int>(std::ceil((dy + 1) * fy)));
        for (int dx = std::max(0, -xD); dx < wD; ++dx) {
            const int tx = xD + dx;
            if (tx >= dst.width) break;
            const int x0 = xS + static_cast<int>(std::floor(dx * fx));
            const int x1 = std::max(x0 + 1, xS + static_cast<int>(std::ceil((dx + 1) * fx)));
            uint32_t out;
            // With a single source pixel underneath there is nothing to average, so enlarging by
            // whole factors takes the nearest pixel even in HALFTONE.
            if (mode == HALFTONE && (x1 - x0 > 1 || y1 - y0 > 1)) {
                uint64_t r = 0, g = 0, b = 0, n = 0;
                // The range is clipped to the source, and n counts only pixels that were read, so
                // the edges aren't darkened by missing ones.
                for (int sy = std::max(0, y0); sy < std::min(src.height, y1); ++sy)
                    for (int sx = std::max(0, x0); sx < std::min(src.width, x1); ++sx) {
                        uint32_t p = src.data[static_cast<size_t>(sy) * src.width + sx];
                        r += (p >> 16) & 0xFF;
                        g += (p >> 8) & 0xFF;
                        b += p & 0xFF;
                        ++n;
                    }
                // Nothing of the source lies under this pixel, so it keeps its old value.
                if (!n) continue;
                // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4, not 3. The top
                // byte ends up 0.
                out = static_cast<uint32_t>(((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | ((b + n / 2) / n));
            } else {
                // Samples at the middle of the destination pixel: with fx 2.5, dx 1 gives 3.75 and
                // so column 3. At equal sizes fx is 1 and the result is dx itself, an exact copy.
                const int sx = xS + static_cast<int>((dx + 0.5) * fx);
                const int sy = yS + static_cast<int>((dy + 0.5) * fy);
                // Pixels outside the source are skipped and the destination keeps its old ones;
                // the call still counts as a success.
                if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
                out = src.data[static_cast<size_t>(sy) * src.width + sx] & 0x00FFFFFFu;
            }
            dst.data[static_cast<size_t>(ty) * dst.width + tx] = out;
        }
    }
    return true;
}

// The count ends the text, not a terminator; a count of 0 gives an empty string.
std::string toUtf8(LPCWSTR text, int count) {
    return gmpi_text::wideToUtf8(std::wstring_view(text, count > 0 ? static_cast<size_t>(count) : 0));
}

}  // namespace

// Drops every object, so all earlier GDI handles and DIB pixel pointers become invalid, and then
// makes the stock objects anew.
void resetGdi() {
    Gdi& g = gdi();
    g.bitmaps.clear();
    g.brushes.clear();
    g.dcs.clear();
    g.defaultBitmap = newHandle();
    Bitmap one;
    one.width = one.height = 1;
    one.pixels.assign(1, 0u);
    one.stock = true;
    g.bitmaps.emplace(g.defaultBitmap, std::move(one));
    // The order matches the stock brush indices, from WHITE_BRUSH at 0 to NULL_BRUSH at 5. The
    // last colour is never painted, as that brush is hollow.
    const COLORREF colours[6] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                 RGB(64, 64, 64),    RGB(0, 0, 0),       RGB(0, 0, 0)};
    for (int i = 0; i < 6; ++i) {
        g.stockBrush[i] = newHandle();
        g.brushes.emplace(g.stockBrush[i], Brush{colours[i], true, i == NULL_BRUSH});
    }
}

// Includes paint contexts whose EndPaint hasn't come yet.
int liveDcs() {
    return static_cast<int>(gdi().dcs.size());
}
// Stock bitmaps are left out, so the count returns to 0 once the caller has deleted all of its
// own.
int liveBitmaps() {
    int n = 0;
    for (auto& [id, b] : gdi().bitmaps) n += b.stock ? 0 : 1;
    return n;
}
int liveBrushes() {
    int n = 0;
    for (auto& [id, b] : gdi().brushes) n += b.stock ? 0 : 1;
    return n;
}

}  // namespace kvwin::detail

using namespace kvwin::detail;

extern "C" {

// A new context starts with the shared 1x1 stock bitmap, so drawing succeeds but reaches one pixel
// until a DIB section is selected.
HDC CreateCompatibleDC(HDC) {
    if (failing("CreateCompatibleDC")) return nullptr;
    Gdi& g = gdi();
    if (!g.defaultBitmap) resetGdi();
    uint64_t id = newHandle();
    Dc dc;
    dc.current.bitmap = g.defaultBitmap;
    dc.current.brush = g.stockBrush[WHITE_BRUSH];
    g.dcs.emplace(id, dc);
    return toHandle<HDC>(id);
}

BOOL DeleteDC(HDC hdc) {
    if (failing("DeleteDC")) return FALSE;
    Dc* dc = findDc(hdc);
    // Paint contexts are refused, since EndPaint has to remove them.
    if (!dc || dc->window) return FALSE;
    auto& bitmaps = gdi().bitmaps;
    auto it = bitmaps.find(dc->current.bitmap);
    // Without this the bitmap would count as selected forever, and DeleteObject would keep
    // refusing it.
    if (it != bitmaps.end() && !it->second.stock) it->second.selectedIn = 0;
    gdi().dcs.erase(fromHandle(hdc));
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared before any check, so the caller never sees a stale pointer after a failure.
    if (bits) *bits = nullptr;
    if (failing("CreateDIBSection")) return nullptr;
    int width = 0, height = 0;
    if (usage != DIB_RGB_COLORS || section || !validDib(info, width, height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Gdi& g = gdi();
    if (!g.defaultBitmap) resetGdi();
    Bitmap b;
    b.width = width;
    b.height = height;
    // Widened before multiplying, because 65535 x 65535 doesn't fit in an int. The pixels start
    // out as zero.
    b.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    uint64_t id = newHandle();
    auto& stored = g.bitmaps.emplace(id, std::move(b)).first->second;
    // The caller writes straight into the stored vector. It is never resized, so this address
    // holds until DeleteObject or resetGdi.
    if (bits) *bits = stored.pixels.data();
    return toHandle<HBITMAP>(id);
}

// Returns the object that was selected before, so the caller can put it back. Null means a
// failure; HGDI_ERROR means the handle is neither a bitmap nor a brush.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    if (failing("SelectObject")) return nullptr;
    Dc* dc = findDc(hdc);
    if (!dc) return nullptr;
    Gdi& g = gdi();
    uint64_t id = fromHandle(object);
    if (auto it = g.bitmaps.find(id); it != g.bitmaps.end()) {
        if (dc->window) return nullptr;  // bitmaps go into memory contexts only
        Bitmap& b = it->second;
        uint64_t self = fromHandle(hdc);
        // A bitmap can be in only one context at a time; selecting it again into the same one is
        // fine.
        if (!b.stock && b.selectedIn && b.selectedIn != self) return nullptr;
        uint64_t old = dc->current.bitmap;
        // The old mark is cleared before the new one is set. The other way round, selecting the
        // same bitmap again would leave it unmarked.
        if (auto o = g.bitmaps.find(old); o != g.bitmaps.end() && !o->second.stock) o->second.selectedIn = 0;
        if (!b.stock) b.selectedIn = self;
        dc->current.bitmap = id;
        return toHandle<HGDIOBJ>(old);
    }
    if (g.brushes.count(id)) {
        uint64_t old = dc->current.brush;
        dc->current.brush = id;
        return toHandle<HGDIOBJ>(old);
    }
    return HGDI_ERROR;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (failing("DeleteObject")) return FALSE;
    Gdi& g = gdi();
    uint64_t id = fromHandle(object);
    if (auto it = g.bitmaps.find(id); it != g.bitmaps.end()) {
        // Stock objects report success but stay, as other contexts rely on them.
        if (it->second.stock) return TRUE;
        if (it->second.selectedIn) return FALSE;  // still selected into a device context
        g.bitmaps.erase(it);
        return TRUE;
    }
    if (auto it = g.brushes.find(id); it != g.brushes.end()) {
        if (!it->second.stock) g.brushes.erase(it);
        return TRUE;
    }
    return FALSE;
}

HGDIOBJ GetStockObject(int index) {
    if (failing("GetStockObject") || index < 0 || index > NULL_BRUSH) return nullptr;
    return toHandle<HGDIOBJ>(stockBrushId(index));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    if (failing("CreateSolidBrush")) return nullptr;
    uint64_t id = newHandle();
    gdi().brushes.emplace(id, Brush{color, false, false});
    return toHandle<HBRUSH>(id);
}

// Fills with the brush passed in, not the selected one. Right and bottom are excluded, and the
// rectangle is clipped: 0 to 10 on a width of 8 fills columns 0 to 7.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    if (failing("FillRect")) return 0;
    Dc* dc = findDc(hdc);
    auto& brushes = gdi().brushes;
    auto b = brushes.find(fromHandle(brush));
    if (!dc || !rect || b == brushes.end()) return 0;
    Pixels px = target(*dc);
    if (!px.data) return 0;
    // Tested after the target, so even a hollow brush returns 0 when there are no pixels to draw
    // on.
    if (b->second.hollow) return 1;
    const uint32_t colour = toPixel(b->second.color);
    for (int y = std::max<LONG>(0, rect->top); y < std::min<LONG>(px.height, rect->bottom); ++y)
        for (int x = std::max<LONG>(0, rect->left); x < std::min<LONG>(px.width, rect->right); ++x)
            px.data[static_cast<size_t>(y) * px.width + x] = colour;
    return 1;
}

int SetBkMode(HDC hdc, int mode) {
    // The result is ignored, so a failure asked for under this name doesn't stop the call.
    failing("SetBkMode");
    Dc* dc = findDc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->current.bkMode;
    dc->current.bkMode = mode;
    return old;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    failing("SetTextColor");
    Dc* dc = findDc(hdc);
    if (!dc) return 0xFFFFFFFFu;  // CLR_INVALID
    COLORREF old = dc->current.textColor;
    dc->current.textColor = color;
    return old;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
    if (failing("TextOutW")) return FALSE;
    Dc* dc = findDc(hdc);
    if (!dc || !text || count < 0) return FALSE;
    Pixels px = target(*dc);
    if (!px.data) return FALSE;
    const std::string utf8 = toUtf8(text, count);
    // GDI ignores the fourth byte, so the pixels are drawn as cairo's RGB24.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data),
                                                                   CAIRO_FORMAT_RGB24, px.width, px.height,
                                                                   px.width * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13.0);  // close to the height of the default system font
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // The box behind the text is always white, as wide as the text's advance and as high as the
    // font.
    if (dc->current.bkMode == OPAQUE) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, utf8.c_str(), &extents);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, x, y, extents.x_advance, font.height);
        cairo_fill(cr);
    }
    const COLORREF c = dc->current.textColor;
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    cairo_move_to(cr, x, y + font.ascent);  // GDI places text by its top edge
    cairo_show_text(cr, utf8.c_str());
    // Read before cairo_destroy, since the status belongs to the context. cairo keeps its first
    // error, so this one test covers all the steps above.
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Makes sure pending drawing has reached the pixels before other code reads them directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return ok ? TRUE : FALSE;
}

BOOL GdiFlush() {
    return failing("GdiFlush") ? FALSE : TRUE;
}

int SaveDC(HDC hdc) {
    if (failing("SaveDC")) return 0;
    Dc* dc = findDc(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->current);
    // The new depth doubles as the level to pass to RestoreDC; the first save returns 1.
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    if (failing("RestoreDC")) return FALSE;
    Dc* dc = findDc(hdc);
    if (!dc) return FALSE;
    int depth = static_cast<int>(dc->saved.size());
    // Negative values count back from the newest save: at depth 3, -1 means level 3 and -3 means
    // level 1. Positive values name the level itself.
    int level = saved < 0 ? depth + saved + 1 : saved;
    if (level < 1 || level > depth) return FALSE;
    DcState restored = dc->saved[static_cast<size_t>(level - 1)];
    // Removes the restored level and every later one: going back to level 2 of 3 leaves one save.
    dc->saved.resize(static_cast<size_t>(level - 1));
    // A restore that changes the selected bitmap moves its selection mark with it.
    if (restored.bitmap != dc->current.bitmap) {
        auto& bitmaps = gdi().bitmaps;
        if (auto o = bitmaps.find(dc->current.bitmap); o != bitmaps.end() && !o->second.stock) o->second.selectedIn = 0;
        if (auto n = bitmaps.find(restored.bitmap); n != bitmaps.end() && !n->second.stock)
            n->second.selectedIn = fromHandle(hdc);
    }
    dc->current = restored;
    return TRUE;
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    if (failing("SetDIBitsToDevice")) return 0;
    Dc* dc = findDc(hdc);
    int w = 0, h = 0;
    if (!dc || !bits || usage != DIB_RGB_COLORS || !validDib(info, w, h) || startScan != 0) return 0;
    // Only as many rows as the caller supplied may be read: 10 lines of a 480-row image make the
    // source 10 rows high, and stretch() skips whatever lies beyond.
    const int rows = static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(h)));
    Source src{static_cast<const uint32_t*>(bits), w, rows};
    if (!stretch(target(*dc), xDest, yDest, static_cast<int>(width), static_cast<int>(height), src, xSrc, ySrc,
                 static_cast<int>(width), static_cast<int>(height), COLORONCOLOR))
        return 0;
    return rows;
}

// Stored for StretchDIBits and StretchBlt; BitBlt and SetDIBitsToDevice don't use it.
int SetStretchBltMode(HDC hdc, int mode) {
    if (failing("SetStretchBltMode")) return 0;
    Dc* dc = findDc(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = dc->current.stretchMode;
    dc->current.stretchMode = mode;
    return old;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous) {
    if (failing("SetBrushOrgEx")) return FALSE;
    Dc* dc = findDc(hdc);
    if (!dc) return FALSE;
    if (previous) *previous = dc->current.brushOrg;
    dc->current.brushOrg = {x, y};
    return TRUE;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    if (failing("StretchDIBits")) return 0;
    Dc* dc = findDc(hdc);
    int w = 0, h = 0;
    if (!dc || !bits || usage != DIB_RGB_COLORS || rop != SRCCOPY || !validDib(info, w, h)) return 0;
    // The source view spans the whole image, because w is also the row length; srcWidth and
    // srcHeight only choose the part to read.
    if (!stretch(target(*dc), xDest, yDest, destWidth, destHeight, Source{static_cast<const uint32_t*>(bits), w, h},
                 xSrc, ySrc, srcWidth, srcHeight, dc->current.stretchMode))
        return 0;
    return srcHeight;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    if (failing("BitBlt")) return FALSE;
    Dc* d = findDc(hdc);
    Dc* s = findDc(src);
    if (!d || !s || rop != SRCCOPY) return FALSE;
    Pixels from = target(*s);
    // Equal sizes give a scale of 1, so this is a plain copy whatever stretch mode the context
    // has. A source without pixels makes stretch() return false.
    return stretch(target(*d), x, y, cx, cy, Source{from.data, from.width, from.height}, x1, y1, cx, cy,
                   COLORONCOLOR)
               ? TRUE
               : FALSE;
}

BOOL StretchBlt(HDC hdc, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                DWORD rop) {
    if (failing("StretchBlt")) return FALSE;
    Dc* d = findDc(hdc);
    Dc* s = findDc(src);
    if (!d || !s || rop != SRCCOPY) return FALSE;
    Pixels from = target(*s);
    // The stretch mode comes from the destination context; the source's own setting plays no part.
    return stretch(target(*d), xDest, yDest, wDest, hDest, Source{from.data, from.width, from.height}, xSrc, ySrc,
                   wSrc, hSrc, d->current.stretchMode)
               ? TRUE
               : FALSE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    if (paint) *paint = PAINTSTRUCT{};
    Window* w = findWindow(hwnd);
    if (!w || !paint || failing("BeginPaint")) return nullptr;
    // Cleared only after the checks, so a failed BeginPaint leaves the window marked for painting.
    w->dirty = false;
    Gdi& g = gdi();
    if (!g.defaultBitmap) resetGdi();
    uint64_t id = newHandle();
    Dc dc;
    dc.window = hwnd;
    dc.current.brush = g.stockBrush[WHITE_BRUSH];
    g.dcs.emplace(id, dc);
    paint->hdc = toHandle<HDC>(id);
    // The paint rectangle is always the whole window, not just a changed part.
    paint->rcPaint = RECT{0, 0, w->screenWidth, w->screenHeight};
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    // A PAINTSTRUCT left empty by a failed BeginPaint has no context, so there is nothing to end.
    if (!paint || !paint->hdc) return TRUE;
    Dc* dc = findDc(paint->hdc);
    if (!dc || dc->window != hwnd) return FALSE;
    // Removed before the observer runs, so liveDcs() no longer counts this context during the
    // callback.
    gdi().dcs.erase(fromHandle(paint->hdc));
    auto& s = state();
    if (findWindow(hwnd) && s.observer.painted) {
        // Calls a copy, so the function object stays alive even if the callback replaces the
        // observer.
        auto painted = s.observer.painted;
        painted(hwnd);
    }
    return TRUE;
}

}  // extern "C"
