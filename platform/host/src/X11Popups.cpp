// The on-screen popups: a menu with ticks and separators, a one-line text field, and a file dialog that lists a
// folder filtered by extension with a name field; override-redirect windows that hold the pointer and keyboard
// while they are open and are drawn through the cairo drawing context.
#include "kvhost/X11Popups.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "gmpi/Utf8.h"
#include "kvhost/CairoDrawing.h"

// After the kit's headers: Xlib defines macros (Bool, Status, None) that would rename the kit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

namespace kvhost {
namespace {

using GmpiDrawing_API::IMpDeviceContext;
using GmpiDrawing_API::MP1_RECT;

// The popups' look: the panel's dark scheme.
struct Rgb {
    uint8_t r, g, b;
};
// kAccent is light, so text laid on it uses the dark kOnAccent: the lit menu row, selected text,
// the picked file and the accept button.
constexpr Rgb kFace{31, 31, 30}, kFrame{145, 145, 139}, kText{238, 238, 234}, kDim{150, 150, 145}, kAccent{209, 199, 182},
    kOnAccent{24, 24, 24}, kField{20, 20, 20}, kRule{74, 74, 71};
constexpr float kTextSize = 12.0f;

// Drawing of one paint on the kit's context.
class Pen {
public:
    // The context is borrowed, with no reference taken, so a Pen must not outlive the surface or
    // paint call that supplied it.
    explicit Pen(IMpDeviceContext* dc) : dc_(dc), factory_(cairoDrawingFactory()) {}
    void fill(MP1_RECT r, Rgb c) { withBrush(c, [&](auto* b) { dc_->fillRectangle(&r, b); }); }
    void frame(MP1_RECT r, Rgb c) {
        // A one-pixel stroke is centred on its path, so the path is moved in by half a pixel. A
        // frame from 0 to 100 is stroked at 0.5 and 99.5 and fills pixels 0 and 99 instead of
        // blurring over two.
        const MP1_RECT in{r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f};
        withBrush(c, [&](auto* b) { dc_->drawRectangle(&in, b, 1.0f); });
    }
    void line(float x0, float y0, float x1, float y1, Rgb c) {
        withBrush(c, [&](auto* b) { dc_->drawLine({x0, y0}, {x1, y1}, b, 1.0f); });
    }
    void text(const std::string& s, MP1_RECT r, Rgb c, bool centred = false) {
        GmpiDrawing_API::IMpTextFormat* f = format(centred);
        if (f == nullptr) return;
        withBrush(c, [&](auto* b) { dc_->drawTextU(s.data(), static_cast<int32_t>(s.size()), f, &r, b, 0); });
        f->release();
    }
    // Uses the same format as left-aligned text, so measured widths agree with where drawn text
    // ends; the caret and the selection depend on this. Gives 0 when no format can be made.
    float width(const std::string& s) {
        GmpiDrawing_API::IMpTextFormat* f = format(false);
        if (f == nullptr) return 0.0f;
        GmpiDrawing_API::MP1_SIZE size{};
        f->getTextExtentU(s.data(), static_cast<int32_t>(s.size()), &size);
        f->release();
        return size.width;
    }

private:
    template <class Draw>
    void withBrush(Rgb c, Draw draw) {
        const GmpiDrawing_API::MP1_COLOR colour = GmpiDrawing_API::colorFromSrgb(c.r, c.g, c.b);
        GmpiDrawing_API::IMpSolidColorBrush* brush = nullptr;
        // If no brush can be made, the shape is skipped and the rest of the paint goes on. The
        // brush lives only for the length of the callback, so draw must not keep it.
        if (dc_->createSolidColorBrush(&colour, &brush) != gmpi::MP_OK || brush == nullptr) return;
        draw(brush);
        brush->release();
    }
    GmpiDrawing_API::IMpTextFormat* format(bool centred) {
        GmpiDrawing_API::IMpTextFormat* f = nullptr;
        if (factory_->createTextFormat("Arial", nullptr, 400, 0, 5, kTextSize, nullptr, &f) != gmpi::MP_OK) return nullptr;
        f->setTextAlignment(centred ? GmpiDrawing_API::MP1_TEXT_ALIGNMENT_CENTER : GmpiDrawing_API::MP1_TEXT_ALIGNMENT_LEADING);
        f->setParagraphAlignment(2);
        f->setWordWrapping(GmpiDrawing_API::MP1_WORD_WRAPPING_NO_WRAP);
        return f;
    }
    IMpDeviceContext* dc_;
    GmpiDrawing_API::IMpFactory* factory_;
};

// A scratch context for measuring before a window exists.
float measure(const std::string& s) {
    // Nothing is drawn here, so a surface of one pixel is enough to ask for text extents.
    OffscreenSurface scratch(1, 1);
    return Pen(scratch.context()).width(s);
}

// Steps back one UTF-8 character by skipping continuation bytes, which have the top bits 10. In
// "aé", three bytes long, index 3 goes to 1 and then to 0, so an edit does not cut a character in
// half.
size_t previousBoundary(const std::string& s, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// The forward counterpart: in "aé", index 1 goes to 3. At the end it returns the size again, so a
// loop over boundaries needs its own stop.
size_t nextBoundary(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

// Nothing beyond U+10FFFF.
std::string utf8Of(uint32_t c) {
    return c <= 0x10FFFF ? gmpi_text::wideToUtf8(std::wstring(1, static_cast<wchar_t>(c))) : std::string();
}

// The text a key types, as UTF-8; empty for keys that type nothing.
std::string typedText(KeySym sym) {
    // Keysyms in the printable ASCII range equal their character codes. Keys such as Return and
    // the arrows have values outside the three ranges tested here and give an empty string.
    if (sym >= 0x20 && sym <= 0x7E) return std::string(1, static_cast<char>(sym));
    if (sym >= 0xA0 && sym <= 0xFF) return utf8Of(static_cast<uint32_t>(sym));  // Latin-1 symbols are their code points
    // X gives other Unicode characters the keysym 0x01000000 plus the code point, so 0x010020AC is
    // U+20AC, the euro sign.
    if ((sym & 0xFF000000) == 0x01000000) return utf8Of(static_cast<uint32_t>(sym & 0x00FFFFFF));
    return {};
}

// Draws a field: its text, the selection and the caret; the caret's x is measured on the text before it.
void drawField(Pen& pen, const LineEdit& field, MP1_RECT r, bool focused) {
    pen.fill(r, kField);
    pen.frame(r, focused ? kAccent : kRule);
    // The text starts 5 pixels inside the field. Both callers of caretAt subtract the same 5 from
    // a click's x, so the numbers must change together.
    const float x0 = r.left + 5.0f;
    const MP1_RECT inner{x0, r.top, r.right - 5.0f, r.bottom};
    if (field.hasSelection()) {
        const size_t a = std::min(field.anchor, field.caret), b = std::max(field.anchor, field.caret);
        // The anchor may lie on either side of the caret, so the offsets are ordered first. The
        // highlight is cut at the inner edge when the selected text is wider than the field.
        const float s0 = x0 + pen.width(field.text.substr(0, a)), s1 = x0 + pen.width(field.text.substr(0, b));
        pen.fill({s0, r.top + 3, std::min(s1, inner.right), r.bottom - 3}, kAccent);
    }
    pen.text(field.text, inner, kText);
    if (field.hasSelection()) {  // the selected part again, dark on the accent
        const size_t a = std::min(field.anchor, field.caret), b = std::max(field.anchor, field.caret);
        const float s0 = x0 + pen.width(field.text.substr(0, a));
        pen.text(field.text.substr(a, b - a), {s0, r.top, inner.right, r.bottom}, kOnAccent);
    }
    if (focused) {
        const float cx = std::min(x0 + pen.width(field.text.substr(0, field.caret)), inner.right);
        pen.line(cx + 0.5f, r.top + 4, cx + 0.5f, r.bottom - 4, kText);
    }
}

// The byte offset in a field nearest to a point's x.
size_t caretAt(const LineEdit& field, float x) {
    OffscreenSurface scratch(1, 1);
    Pen pen(scratch.context());
    size_t best = 0;
    // Offset 0 is the first candidate, at distance x. For a click left of the text the distance is
    // 0, which no later boundary can beat. With boundaries at 7 and 14 pixels and x at 10, the
    // distances are 10, 3 and 4, so the first boundary after 0 wins.
    float bestDistance = x < 0 ? 0.0f : x;
    for (size_t i = nextBoundary(field.text, 0); i <= field.text.size(); i = nextBoundary(field.text, i)) {
        const float d = std::abs(pen.width(field.text.substr(0, i)) - x);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
        // nextBoundary stays at the size once it gets there, so without this break the loop would
        // not end. It also ends the single pass over an empty text.
        if (i == field.text.size()) break;
    }
    return best;
}

// ---- Menu ----

class MenuPopup final : public X11Popup {
public:
    // Lays out the rows from top to bottom before a window exists, since open needs the finished
    // size. An item, a separator and an item get tops 3, 25 and 34, and the height is 59. The
    // width is the largest of 120, the record's rectangle and the widest text with 24 pixels on
    // each side.
    MenuPopup(Display* d, const PopupRecord& r) : X11Popup(d, r.serial) {
        float widest = 0.0f;
        int y = kPad;
        for (size_t i = 0; i < r.items.size(); ++i) {
            // The flag list may be shorter than the item list; an item without an entry is a plain
            // one.
            const int32_t flags = i < r.flags.size() ? r.flags[i] : 0;
            const bool separator = (flags & gmpi_gui_api::MP_PLATFORM_MENU_SEPARATOR) != 0;
            items_.push_back({r.items[i].first, r.items[i].second, separator, (flags & gmpi_gui_api::MP_PLATFORM_MENU_TICKED) != 0, y,
                              separator ? kSeparatorHeight : kItemHeight});
            y += items_.back().height;
            if (!separator) widest = std::max(widest, measure(r.items[i].first));
        }
        height = y + kPad;
        width = std::max({120, static_cast<int>(r.rect.right - r.rect.left), static_cast<int>(widest) + 2 * kTextLeft});
    }
    int width = 0, height = 0;

private:
    static constexpr int kItemHeight = 22, kSeparatorHeight = 9, kPad = 3, kTextLeft = 24;
    struct Item {
        std::string text;
        int32_t id;
        bool separator, ticked;
        int top, height;
    };

    // Gives -1 outside the popup, on the padding and on separators, so a separator can be neither
    // lit nor picked with the pointer.
    int itemAt(int x, int y) const {
        if (!inside(x, y)) return -1;
        for (size_t i = 0; i < items_.size(); ++i)
            if (!items_[i].separator && y >= items_[i].top && y < items_[i].top + items_[i].height) return static_cast<int>(i);
        return -1;
    }
    void draw(void* context, int w, int h) override {
        Pen pen(static_cast<IMpDeviceContext*>(context));
        pen.fill({0, 0, static_cast<float>(w), static_cast<float>(h)}, kFace);
        pen.frame({0, 0, static_cast<float>(w), static_cast<float>(h)}, kFrame);
        for (size_t i = 0; i < items_.size(); ++i) {
            const Item& it = items_[i];
            const float top = static_cast<float>(it.top), bottom = static_cast<float>(it.top + it.height);
            if (it.separator) {
                // Placed in the middle of a pixel row to stay sharp: a separator from 25 to 34 is
                // drawn at 29.5.
                const float mid = std::floor((top + bottom) / 2) + 0.5f;
                pen.line(6, mid, static_cast<float>(w) - 6, mid, kRule);
                continue;
            }
            // Pointer and arrow keys move the same hover_ index, so one row at most is lit and
            // Enter picks the row that is seen lit.
            const bool lit = static_cast<int>(i) == hover_;
            if (lit) pen.fill({2, top, static_cast<float>(w) - 2, bottom}, kAccent);
            const Rgb ink = lit ? kOnAccent : kText;
            if (it.ticked) {  // a check mark of two strokes: no font need have the glyph
                const float mid = (top + bottom) / 2;
                pen.line(8, mid, 11, mid + 4, ink);
                pen.line(11, mid + 4, 17, mid - 5, ink);
            }
            pen.text(it.text, {static_cast<float>(kTextLeft), top, static_cast<float>(w) - 6, bottom}, ink);
        }
    }
    bool onMotion(int x, int y) override {
        // Returning false keeps the menu open, and handle then repaints it with the new highlight.
        hover_ = itemAt(x, y);
        return false;
    }
    // A button press outside dismisses; an item is picked on the release that follows a press inside, so the
    // release of the press that opened the menu picks nothing.
    bool onButton(int x, int y, unsigned int button, bool press, unsigned long) override {
        // X reports wheel steps as presses of buttons 4 and 5. They are dropped first, or
        // scrolling outside the menu would dismiss it.
        if (button == Button4 || button == Button5) return false;
        if (press) {
            if (!inside(x, y)) return finish(-1, -1);
            pressedInside_ = true;
            return false;
        }
        if (!pressedInside_) return false;
        pressedInside_ = false;
        // A release outside or on a separator picks nothing and leaves the menu open for another
        // press.
        const int i = itemAt(x, y);
        return i >= 0 ? finish(0, items_[static_cast<size_t>(i)].id) : false;
    }
    bool onKey(unsigned long sym, const std::string&, bool, bool) override {
        if (sym == XK_Escape) return finish(-1, -1);
        if ((sym == XK_Return || sym == XK_KP_Enter) && hover_ >= 0) return finish(0, items_[static_cast<size_t>(hover_)].id);
        if (sym == XK_Down || sym == XK_Up) {
            const int n = static_cast<int>(items_.size());
            for (int step = 1; step <= n; ++step) {
                // Wraps at both ends, and adding n keeps the left operand of % from going
                // negative. With nothing lit, Down starts at item 0 and Up at the last. With 4
                // items and item 3 lit, Down gives (3 + 1 + 4) % 4 = 0. Separators are stepped
                // over; a menu of separators alone leaves hover_ as it was, and an empty one skips
                // the loop, so there is no division by zero.
                const int i = ((hover_ < 0 ? (sym == XK_Down ? -1 : 0) : hover_) + (sym == XK_Down ? step : -step) + n) % n;
                if (!items_[static_cast<size_t>(i)].separator) {
                    hover_ = i;
                    break;
                }
            }
        }
        return false;
    }

    std::vector<Item> items_;
    int hover_ = -1;
    bool pressedInside_ = false;
};

// ---- Text field ----

class TextPopup final : public X11Popup {
public:
    TextPopup(Display* d, const PopupRecord& r) : X11Popup(d, r.serial) {
        field_.text = r.text;
        // The old text starts out selected, so the first character typed replaces it, while an
        // arrow key keeps it for editing.
        field_.selectAll();
    }

private:
    void draw(void* context, int w, int h) override {
        Pen pen(static_cast<IMpDeviceContext*>(context));
        drawField(pen, field_, {0, 0, static_cast<float>(w), static_cast<float>(h)}, true);
    }
    bool onButton(int x, int y, unsigned int button, bool press, unsigned long) override {
        if (!press || button != Button1) return false;
        if (!inside(x, y)) return finish(-1, -1);  // a press elsewhere cancels
        // Setting caret and anchor together drops the old selection.
        field_.caret = field_.anchor = caretAt(field_, static_cast<float>(x) - 5.0f);
        return false;
    }
    bool onKey(unsigned long sym, const std::string& typed, bool shift, bool control) override {
        if (sym == XK_Return || sym == XK_KP_Enter) return finish(0, 0, field_.text);
        if (sym == XK_Escape) return finish(-1, -1);
        // Editing keys get the first chance. What is left is typed only without Control, so Ctrl+C
        // does not insert a "c".
        if (!field_.key(sym, shift, control) && !control && !typed.empty()) field_.insert(typed);
        return false;
    }
    LineEdit field_;
};

// ---- File dialog ----

std::string lowered(std::string s) {
    // Changes ASCII letters only; the bytes of multi-byte UTF-8 characters lie outside this range
    // and stay as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "vstpreset", ".vstpreset" and "*.vstpreset" all name the same extension.
std::string bareExtension(std::string e) {
    while (!e.empty() && (e.front() == '*' || e.front() == '.')) e.erase(e.begin());
    return lowered(e);
}

class FileDialogPopup final : public X11Popup {
public:
    FileDialogPopup(Display* d, const PopupRecord& r) : X11Popup(d, r.serial), saving_(r.mode == gmpi_gui_api::MP_FILE_DIALOG_SAVE) {
        for (const auto& [extension, description] : r.extensions) {
            const std::string bare = bareExtension(extension);
            // An extension made only of stars and dots, such as "*.*", strips to nothing and is
            // left out. If no other is given, the filter list is empty and matches lets each file
            // through.
            if (!bare.empty()) extensions_.push_back(bare);
            if (filterText_.empty()) filterText_ = description + " (*." + bare + ")";
        }
        std::error_code ec;
        // Falls back to the current folder when none is given or the given one is not a directory.
        // The error_code overloads keep a missing or unreadable path from throwing.
        folder_ = !r.directory.empty() && std::filesystem::is_directory(r.directory, ec) ? std::filesystem::path(r.directory)
                                                                                         : std::filesystem::current_path(ec);
        name_.text = r.text;
        name_.selectAll();
        // Must come last: it reads folder_ and extensions_, which are set above.
        list();
    }
    static constexpr int kWidth = 520, kHeight = 410;

private:
    // The list covers y from 56 to 56 + 20 * 13 = 316 and so ends above the name field at 332. A
    // change to the row height or count must keep that gap.
    static constexpr int kListTop = 56, kRow = 20, kRows = 13;
    // draw and onButton both use these rectangles, so what is seen and what reacts to a click stay
    // together. They are fixed positions within kWidth and kHeight.
    static constexpr MP1_RECT kNameField{70, 332, 504, 358};
    static constexpr MP1_RECT kCancel{330, 370, 410, 396};
    static constexpr MP1_RECT kAccept{420, 370, 504, 396};
    struct Entry {
        std::string name;
        bool folder;
    };

    bool matches(const std::filesystem::path& p) const {
        if (extensions_.empty()) return true;
        // Both sides are in lower case with no leading dot, so "A.WAV" matches a filter of
        // "*.wav".
        const std::string e = bareExtension(p.extension().string());
        return std::find(extensions_.begin(), extensions_.end(), e) != extensions_.end();
    }
    void list() {
        entries_.clear();
        // The old scroll position could lie past the end of a shorter folder.
        scroll_ = 0;
        std::vector<Entry> folders, files;
        std::error_code ec;
        // A folder that cannot be read gives no entries instead of an exception, and an error on
        // the way ends the loop with what was found so far.
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            if (n.empty() || n[0] == '.') continue;
            // A separate error code, because the loop stops on ec: one entry whose type cannot be
            // read is skipped and the listing continues.
            std::error_code kind;
            if (it->is_directory(kind)) folders.push_back({n, true});
            else if (it->is_regular_file(kind) && matches(it->path())) files.push_back({n, false});
        }
        // Compares bytes, so capitals come before small letters: "Zoo" sorts ahead of "apple".
        auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        // The root is its own parent, so it gets no ".." row.
        if (folder_.has_parent_path() && folder_.parent_path() != folder_) entries_.push_back({"..", true});
        entries_.insert(entries_.end(), folders.begin(), folders.end());
        entries_.insert(entries_.end(), files.begin(), files.end());
    }
    void enter(const Entry& e) {
        folder_ = e.name == ".." ? folder_.parent_path() : folder_ / e.name;
        list();
    }
    // Shared by Enter, the accept button and a double click. Returns true only when a path is
    // handed over; an empty name, a folder or, when opening, a missing file keeps the dialog open.
    bool accept() {
        if (name_.text.empty()) return false;
        std::filesystem::path chosen = folder_ / name_.text;
        std::error_code ec;
        if (std::filesystem::is_directory(chosen, ec)) {
            folder_ = chosen;
            name_.text.clear();
            // Both offsets must stay within the text. Left at their old values, they would make
            // the next insert replace from a position past the end, which throws.
            name_.caret = name_.anchor = 0;
            list();
            return false;
        }
        if (saving_) {
            // The first extension is the default one: with "wav" first and alone, "song" becomes
            // "song.wav" and "song.txt" becomes "song.txt.wav". The += joins plain text, where /
            // would start a new path part.
            if (!extensions_.empty() && !matches(chosen)) chosen += "." + extensions_.front();
        } else if (!std::filesystem::is_regular_file(chosen, ec)) {
            return false;  // only an existing file opens
        }
        return finish(0, 0, chosen.string());
    }
    static bool within(const MP1_RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

    void draw(void* context, int w, int h) override {
        Pen pen(static_cast<IMpDeviceContext*>(context));
        const float fw = static_cast<float>(w);
        pen.fill({0, 0, fw, static_cast<float>(h)}, kFace);
        pen.frame({0, 0, fw, static_cast<float>(h)}, kFrame);
        pen.text(saving_ ? "Save" : "Open", {16, 6, 200, 28}, kText);
        pen.text(filterText_, {200, 6, fw - 16, 28}, kDim);
        pen.text(folder_.string(), {16, 28, fw - 16, 50}, kDim);
        pen.fill({16, static_cast<float>(kListTop), fw - 16, static_cast<float>(kListTop + kRow * kRows)}, kField);
        for (int k = 0; k < kRows && scroll_ + k < static_cast<int>(entries_.size()); ++k) {
            const Entry& e = entries_[static_cast<size_t>(scroll_ + k)];
            const float top = static_cast<float>(kListTop + kRow * k);
            // The highlight follows the name field and not the last click, so typing a listed
            // file's full name lights its row too.
            const bool picked = !e.folder && e.name == name_.text;
            if (picked) pen.fill({16, top, fw - 16, top + kRow}, kAccent);
            pen.text(e.folder ? e.name + "/" : e.name, {24, top, fw - 24, top + kRow}, picked ? kOnAccent : e.folder ? kDim : kText);
        }
        pen.text("Name", {16, kNameField.top, kNameField.left - 6, kNameField.bottom}, kText);
        drawField(pen, name_, kNameField, true);
        pen.fill(kCancel, kField);
        pen.frame(kCancel, kRule);
        pen.text("Cancel", kCancel, kText, true);
        pen.fill(kAccept, kAccent);
        pen.text(saving_ ? "Save" : "Open", kAccept, kOnAccent, true);
    }
    bool onButton(int x, int y, unsigned int button, bool press, unsigned long time) override {
        if (!press) return false;
        if (button == Button4 || button == Button5) {
            const int most = std::max(static_cast<int>(entries_.size()) - kRows, 0);
            // Three rows for each wheel step, held so that the last page stays full: 20 entries
            // allow a scroll of 0 to 7, and 13 or fewer do not scroll.
            scroll_ = std::clamp(scroll_ + (button == Button4 ? -3 : 3), 0, most);
            return false;
        }
        if (button != Button1 || !inside(x, y)) return false;  // the dialog stays until answered
        if (within(kCancel, x, y)) return finish(-1, -1);
        if (within(kAccept, x, y)) return accept();
        if (within(kNameField, x, y)) {
            name_.caret = name_.anchor = caretAt(name_, static_cast<float>(x) - kNameField.left - 5.0f);
            return false;
        }
        const int k = (y - kListTop) / kRow;
        const int index = scroll_ + k;
        // Integer division rounds towards zero, so a y of 50 gives (50 - 56) / 20 = 0, the first
        // row; the separate test against kListTop rules that out. These checks must come before
        // the entry is indexed.
        if (x < 16 || x >= width_ - 16 || y < kListTop || k >= kRows || index >= static_cast<int>(entries_.size())) return false;
        // A copy, because enter refills entries_ and would leave a reference into it dangling.
        const Entry e = entries_[static_cast<size_t>(index)];
        const bool twice = index == lastIndex_ && time - lastTime_ < 400;  // a double click, in milliseconds
        lastIndex_ = index;
        lastTime_ = time;
        if (e.folder) {
            enter(e);
            // Forgets the click, so the second press of a double click on a folder does not count
            // as a double click on whatever now stands in that row.
            lastIndex_ = -1;
            return false;
        }
        name_.text = e.name;
        name_.selectAll();
        return twice ? accept() : false;
    }
    bool onKey(unsigned long sym, const std::string& typed, bool shift, bool control) override {
        if (sym == XK_Return || sym == XK_KP_Enter) return accept();
        if (sym == XK_Escape) return finish(-1, -1);
        // A typed slash is dropped, so typing cannot add a path separator to the name.
        if (!name_.key(sym, shift, control) && !control && !typed.empty() && typed != "/") name_.insert(typed);
        return false;
    }

    bool saving_;
    std::vector<std::string> extensions_;
    std::string filterText_;
    std::filesystem::path folder_;
    std::vector<Entry> entries_;
    LineEdit name_;
    int scroll_ = 0;
    int lastIndex_ = -1;
    unsigned long lastTime_ = 0;
};

}  // namespace

void LineEdit::insert(const std::string& utf8) {
    // The bounds are ordered because the anchor may be on either side. With "abcd", anchor 3 and
    // caret 1, inserting "X" gives "aXd" and puts both at 2. Without a selection the range is
    // empty and this is a plain insertion.
    const size_t a = std::min(anchor, caret), b = std::max(anchor, caret);
    text.replace(a, b - a, utf8);
    caret = anchor = a + utf8.size();
}

// Returns true when the key was used up, even if nothing changed; on false, the caller may insert
// the key's text.
bool LineEdit::key(unsigned long sym, bool shift, bool control) {
    const auto moveTo = [&](size_t to) {
        caret = to;
        // With Shift the anchor stays behind, so moving the caret extends or shrinks the
        // selection.
        if (!shift) anchor = caret;
    };
    switch (sym) {
        case XK_BackSpace:
        case XK_Delete:
            // Without a selection, one is made over the neighbouring character, and the same
            // insert of nothing removes it. At the edge of the text that range is empty, so
            // nothing is deleted.
            if (!hasSelection()) {
                if (sym == XK_BackSpace) anchor = previousBoundary(text, caret);
                else anchor = nextBoundary(text, caret);
            }
            insert({});
            return true;
        case XK_Left:
            // A plain arrow key first collapses a selection to its edge on that side instead of
            // moving a character further.
            if (hasSelection() && !shift) moveTo(std::min(anchor, caret));
            else moveTo(previousBoundary(text, caret));
            return true;
        case XK_Right:
            if (hasSelection() && !shift) moveTo(std::max(anchor, caret));
            else moveTo(nextBoundary(text, caret));
            return true;
        case XK_Home: moveTo(0); return true;
        case XK_End: moveTo(text.size()); return true;
        case XK_a:
        case XK_A:
            // Without Control this is an ordinary letter, so it goes back to the caller to be
            // typed.
            if (!control) return false;
            selectAll();
            return true;
        default: return false;
    }
}

// Builds the popup for the record's kind, works out its place in the parent's coordinates, and
// lets create make the window. After that the popup is driven by events: handle passes each one to
// onButton, onMotion or onKey, repaints while the popup stays open, and returns true once it has
// finished. Returns null when there is no display or parent, or when the window cannot be made.
std::unique_ptr<X11Popup> X11Popup::open(Display* display, unsigned long parent, const PopupRecord& record) {
    if (display == nullptr || parent == 0) return nullptr;
    XWindowAttributes parentAttributes{};
    if (XGetWindowAttributes(display, parent, &parentAttributes) == 0) return nullptr;
    const int pw = parentAttributes.width, ph = parentAttributes.height;
    const MP1_RECT& r = record.rect;
    std::unique_ptr<X11Popup> popup;
    int x = 0, y = 0, w = 0, h = 0;
    switch (record.kind) {
        case PopupRecord::Kind::Menu: {
            auto menu = std::make_unique<MenuPopup>(display, record);
            x = static_cast<int>(r.left);
            y = static_cast<int>(r.top);
            w = menu->width;
            h = menu->height;
            popup = std::move(menu);
            break;
        }
        case PopupRecord::Kind::Text: {
            // An all-zero rectangle stands for no rectangle: the field is then 220 by 26, centred
            // in the parent, so a parent 800 wide puts it at x 290.
            const bool none = r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
            // A rectangle from 100 to 140 is too narrow, so the field gets 60 and starts at (240 -
            // 60) / 2 = 90.
            w = none ? 220 : std::max(static_cast<int>(r.right - r.left), 60);
            h = none ? 26 : std::max(static_cast<int>(r.bottom - r.top), 22);
            // A field wider than a narrow rectangle is centred on it.
            x = none ? (pw - w) / 2 : static_cast<int>((r.left + r.right - static_cast<float>(w)) / 2);
            y = none ? (ph - h) / 2 : static_cast<int>(r.top + (r.bottom - r.top - static_cast<float>(h)) / 2);
            popup = std::make_unique<TextPopup>(display, record);
            break;
        }
        case PopupRecord::Kind::FileDialog:
            w = FileDialogPopup::kWidth;
            h = FileDialogPopup::kHeight;
            x = (pw - w) / 2;
            y = (ph - h) / 2;
            popup = std::make_unique<FileDialogPopup>(display, record);
            break;
    }
    // On failure the popup is destroyed on return, and its destructor frees whatever create had
    // already made.
    if (!popup->create(parent, x, y, w, h)) return nullptr;
    return popup;
}

bool X11Popup::create(unsigned long parent, int x, int y, int width, int height) {
    const int screen = DefaultScreen(display_);
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The popup is a child of the root window, not of the parent, so the position has to be turned
    // into root coordinates.
    XTranslateCoordinates(display_, parent, RootWindow(display_, screen), x, y, &rootX, &rootY, &child);
    // Kept on the screen.
    rootX = std::clamp(rootX, 0, std::max(DisplayWidth(display_, screen) - width, 0));
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow,
    // when the popup is larger than the screen. On a screen 1080 high, a 410-high dialog starts at
    // 670 at the lowest.
    rootY = std::clamp(rootY, 0, std::max(DisplayHeight(display_, screen) - height, 0));
    XSetWindowAttributes attributes{};
    // The window manager leaves such a window alone: it gets no border and no keyboard focus,
    // which is why the keyboard is grabbed below.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), rootX, rootY, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    if (window_ == 0) return false;
    width_ = width;
    height_ = height;
    XMapRaised(display_, window_);
    // The window copies the root's visual, which is the screen's default one, so the surface must
    // be given the same visual.
    cairo_surface_t* s = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    surface_ = s;
    // The server refuses a grab on a window that is not viewable, so mapping comes first and is
    // waited for.
    XSync(display_, False);
    // The popup holds the pointer and keyboard while it is open: a press anywhere else comes here.
    XGrabPointer(display_, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
                 0, 0, CurrentTime);
    XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    paint();
    return true;
}

X11Popup::~X11Popup() {
    // The surface draws on the window, so it goes first.
    if (surface_ != nullptr) cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
    if (window_ != 0) {
        XUngrabPointer(display_, CurrentTime);
        XUngrabKeyboard(display_, CurrentTime);
        XDestroyWindow(display_, window_);
        // Sends the requests now, so the grabs do not linger in the output buffer after the popup
        // is gone.
        XFlush(display_);
    }
}

void X11Popup::paint() {
    if (surface_ == nullptr) return;
    // The frame is drawn off screen and copied over in one step, so a half-drawn popup is not
    // seen.
    OffscreenSurface frame(width_, height_);
    draw(frame.context(), width_, height_);
    frame.copyTo(static_cast<cairo_surface_t*>(surface_));
    XFlush(display_);
}

bool X11Popup::handle(const void* raw) {
    // XLookupString takes a pointer to a non-const event, so it works on a copy.
    XEvent e = *static_cast<const XEvent*>(raw);
    bool done = false;
    switch (e.type) {
        case Expose:
            // A count above 0 means more expose events follow; since paint redraws the complete
            // window, once at the last one is enough.
            if (e.xexpose.count == 0) paint();
            return false;
        case ButtonPress:
        case ButtonRelease:
            done = onButton(e.xbutton.x, e.xbutton.y, e.xbutton.button, e.type == ButtonPress, e.xbutton.time);
            break;
        case MotionNotify: done = onMotion(e.xmotion.x, e.xmotion.y); break;
        case KeyPress: {
            char buffer[8] = {};
            KeySym sym = 0;
            // Only the keysym is used, with Shift already applied to it. The buffer would hold
            // Latin-1 text, while the fields hold UTF-8, which typedText supplies.
            XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
            done = onKey(sym, typedText(sym), (e.xkey.state & ShiftMask) != 0, (e.xkey.state & ControlMask) != 0);
            break;
        }
        default: return false;
    }
    // The handlers only change state, so the result is drawn here in one place; a finished popup
    // is about to close and needs no new frame.
    if (!done) paint();
    return done;
}

}  // namespace kvhost
