// The Windows window, GDI and COM calls the game window makes, with their Windows names and types, for Linux.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <windowsx.h>
#else

#include <cstdint>

#ifndef KVWIN_API
// Exports.h holds the same guarded definition, so the two headers work in either include order and
// this one can be used alone. The Windows branch never reaches this point.
#define KVWIN_API __attribute__((visibility("default")))
#endif

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using INT = int;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;
using HRESULT = int32_t;
using COLORREF = DWORD;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using HANDLE = void*;
using HGDIOBJ = void*;

// Handles are distinct pointer types so that a window cannot be passed where a bitmap is meant.
#define KVWIN_DECLARE_HANDLE(name) \
    struct name##__ {              \
        int unused;                \
    };                             \
    using name = name##__*
// The line expands to a struct HWND__ and to HWND as a pointer to it. The struct only makes the
// pointer type unique. A handle is not memory to read: it may be an X11 window id or the cast -3
// of HWND_MESSAGE.
KVWIN_DECLARE_HANDLE(HWND);
KVWIN_DECLARE_HANDLE(HDC);
// Bitmaps and brushes convert to HGDIOBJ (void*) without a cast, so SelectObject and DeleteObject
// take them directly. The way back needs a cast, and the compiler cannot check that it names the
// right kind.
KVWIN_DECLARE_HANDLE(HBITMAP);
KVWIN_DECLARE_HANDLE(HBRUSH);
KVWIN_DECLARE_HANDLE(HMENU);
KVWIN_DECLARE_HANDLE(HMONITOR);
KVWIN_DECLARE_HANDLE(HINSTANCE);
// HCURSOR is an alias of HICON and HMODULE of HINSTANCE, so the compiler does not tell these pairs
// apart.
KVWIN_DECLARE_HANDLE(HICON);
#undef KVWIN_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HCURSOR = HICON;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using FARPROC = intptr_t (*)();

// The parent of a message-only window: it has no screen presence, and is its own root.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))

// The right and bottom edges lie just outside the rectangle: a width is right - left, so (0,
// 0)-(1920, 1040) is 1920 wide and 1040 high. Coordinates are signed because a monitor may lie
// left of or above the primary one.
struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
// By the Windows convention the caller sets cbSize to sizeof(MONITORINFO) before GetMonitorInfoW.
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
struct CREATESTRUCTW {
    // CreateWindowExW's last argument arrives here. A window procedure reads it during WM_NCCREATE
    // or WM_CREATE, commonly to store its object pointer under GWLP_USERDATA.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x, the reverse of CreateWindowExW's arguments, so
    // filling the struct by position in argument order would swap them.
    int cy, cx, y, x;
    // Signed, unlike the DWORD style passed to CreateWindowExW: WS_POPUP sets the top bit, so a
    // popup's style is negative here. Test bits with &, or cast to DWORD before comparing.
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
// BeginPaint fills this and EndPaint takes the same struct back. A paint context not yet ended is
// counted in the simulator's Counts::dcs.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
// The fields add up to 40 bytes without padding, the value biSize carries.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // A negative height means the rows run top-down; a positive one means the first row in memory
    // is the bottom row.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// Blue comes first in memory, so on a little-endian machine a pixel reads as the word 0x00RRGGBB.
// COLORREF has red lowest, so the two cannot be exchanged without swapping red and blue.
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
// The one colour entry marks where a colour table starts; a 32-bit BI_RGB image needs none.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// Window messages.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
// When the keyboard asks for the menu, the position is (-1, -1), which is not a screen point; a
// handler must choose a place itself.
#define WM_CONTEXTMENU 0x007B
#define WM_DISPLAYCHANGE 0x007E
#define WM_NCCREATE 0x0081
// The last message a window receives, so state that the procedure still uses must live until here
// rather than only until WM_DESTROY.
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_CAPTURECHANGED 0x0215
// Arrives only after TrackMouseEvent asked for it with TME_LEAVE, and each request is used up by
// one message.
#define WM_MOUSELEAVE 0x02A3
#define WM_DPICHANGED 0x02E0

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define HTCLIENT 1
#define HTCAPTION 2

// Window styles, show commands and placement flags.
#define WS_POPUP 0x80000000u
#define WS_VISIBLE 0x10000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_EX_TOOLWINDOW 0x00000080u
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_MINIMIZE 6
#define SW_RESTORE 9
// Most of these flags switch something off: without SWP_NOSIZE, SWP_NOMOVE and SWP_NOZORDER,
// SetWindowPos applies the size, position and order it is given, zeros included.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_NOOWNERZORDER 0x0200u
// Negative because indexes from 0 up address the extra bytes reserved with cbWndExtra.
#define GWLP_USERDATA (-21)
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
#define MONITOR_DEFAULTTONULL 0u
#define MONITOR_DEFAULTTOPRIMARY 1u
#define MONITOR_DEFAULTTONEAREST 2u
#define MONITORINFOF_PRIMARY 1u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
// With this flag the moduleName argument is an address inside the wanted module, cast to LPCWSTR,
// and not text.
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
#define SPI_GETCLIENTAREAANIMATION 0x1042u
// Packs a 16-bit number into a string pointer. The result must never be read as text; a receiver
// recognises it because its value is below 0x10000.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define TME_LEAVE 0x00000002u
#define TME_CANCEL 0x80000000u

// Menus.
#define MF_STRING 0x0000u
#define MF_CHECKED 0x0008u
#define MF_SEPARATOR 0x0800u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_NONOTIFY 0x0080u
// Makes TrackPopupMenu return the chosen item's id in its BOOL result. Since 0 means dismissed, no
// item should use the id 0.
#define TPM_RETURNCMD 0x0100u

// Errors.
#define ERROR_SUCCESS 0u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_INVALID_MENU_HANDLE 1401u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u

// GDI.
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define TRANSPARENT 1
#define OPAQUE 2
#define BLACKONWHITE 1
#define COLORONCOLOR 3
#define HALFTONE 4
#define SRCCOPY 0x00CC0020u
#define DIB_RGB_COLORS 0u
#define BI_RGB 0u
#define GDI_ERROR 0xFFFFFFFFu
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))
// Red goes in the lowest byte: RGB(0x12, 0x34, 0x56) is 0x563412. Each part is cut to 8 bits
// first, so 256 becomes 0 instead of spilling into the next colour.
#define RGB(r, g, b) \
    (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

// Words of message parameters.
#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xffff))
// The words are joined as unsigned 32 bits and then widened, so with 64-bit pointers
// MAKELPARAM(-1, -1) is 0xFFFFFFFF and does not equal -1. Compare the parts instead.
#define MAKELPARAM(l, h) \
    (static_cast<LPARAM>(static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
// The cast through short restores the sign: a low word of 0xFFF6 gives -10, where LOWORD alone
// gives 65526. Positions left of or above the origin depend on this.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// Virtual keys.
#define VK_BACK 0x08
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_F10 0x79
#define VK_F11 0x7A

// COM results and apartments.
#define S_OK 0
// A success code: SUCCEEDED accepts it, while a comparison with S_OK does not. CoInitializeEx
// gives it when the thread is already initialised, and that call still needs its CoUninitialize.
#define S_FALSE 1
// The cast to signed 32 bits makes the value negative (-2147467259), which is what FAILED tests.
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_MULTITHREADED 0x0u

extern "C" {

// Kernel.
KVWIN_API DWORD GetLastError();
KVWIN_API void SetLastError(DWORD error);
KVWIN_API DWORD GetCurrentProcessId();
KVWIN_API DWORD GetCurrentThreadId();
KVWIN_API BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// The absolute path of a loaded module (null: the program); the length copied, 0 on failure.
KVWIN_API DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size);
// Only SPI_GETCLIENTAREAANIMATION (a BOOL at parameter) is known.
KVWIN_API BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID parameter, UINT winIni);
// A library already loaded in the process, by its file name (letter case ignored); null: the program itself.
KVWIN_API HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The result has a placeholder signature and must be cast to the function's real type before the
// call.
KVWIN_API FARPROC GetProcAddress(HMODULE module, const char* name);

// COM apartments of the calling thread.
KVWIN_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
KVWIN_API void CoUninitialize();

// Window classes and windows.
KVWIN_API HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
KVWIN_API HCURSOR SetCursor(HCURSOR cursor);
KVWIN_API ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// A class that still has windows cannot be unregistered (ERROR_CLASS_HAS_WINDOWS), so its windows
// are destroyed first.
KVWIN_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// The window procedure already runs for WM_NCCREATE and WM_CREATE inside this call, before the
// caller has the returned handle.
KVWIN_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
KVWIN_API BOOL DestroyWindow(HWND hwnd);
KVWIN_API BOOL IsWindow(HWND hwnd);
KVWIN_API BOOL IsWindowVisible(HWND hwnd);
KVWIN_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
KVWIN_API HWND GetAncestor(HWND hwnd, UINT flags);
KVWIN_API LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
KVWIN_API LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues the message and returns, whereas SendMessageW returns the procedure's own result after it
// has run.
KVWIN_API BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
KVWIN_API LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Returns the previous value, so 0 may mean failure or a previous 0. Calling SetLastError(0) first
// lets GetLastError tell them apart.
KVWIN_API LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
KVWIN_API BOOL ShowWindow(HWND hwnd, int cmdShow);
KVWIN_API BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
KVWIN_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
// In client coordinates, so left and top are 0 and right and bottom are the width and height.
// GetWindowRect answers in screen coordinates.
KVWIN_API BOOL GetClientRect(HWND hwnd, RECT* rect);
KVWIN_API BOOL ClientToScreen(HWND hwnd, POINT* point);
KVWIN_API BOOL ScreenToClient(HWND hwnd, POINT* point);
KVWIN_API HWND WindowFromPoint(POINT point);
KVWIN_API BOOL PtInRect(const RECT* rect, POINT point);
KVWIN_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

// Window properties, one registry per process. A handle is an in-memory window or an X11 window id; for an X11
// window GetAncestor asks the X server (the root is the top-most ancestor carrying _NET_WM_PID) and
// GetWindowThreadProcessId answers that _NET_WM_PID (its own, else its root's) with the process's main thread.
KVWIN_API BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value);
// WindowProps.h declares these property functions too; the return and parameter types must stay
// equal there, or a source including both will not compile.
KVWIN_API HANDLE GetPropW(HWND hwnd, LPCWSTR name);
KVWIN_API HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

// Activation, focus, capture and the pointer.
KVWIN_API HWND GetActiveWindow();
KVWIN_API HWND GetForegroundWindow();
KVWIN_API BOOL SetForegroundWindow(HWND hwnd);
KVWIN_API HWND GetFocus();
KVWIN_API HWND SetFocus(HWND hwnd);
KVWIN_API HWND GetCapture();
KVWIN_API HWND SetCapture(HWND hwnd);
KVWIN_API BOOL ReleaseCapture();
KVWIN_API BOOL GetCursorPos(POINT* point);
KVWIN_API BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);

// Timers.
KVWIN_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* timerProc);
KVWIN_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Monitors.
KVWIN_API HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
KVWIN_API HMONITOR MonitorFromPoint(POINT point, DWORD flags);
KVWIN_API HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
KVWIN_API BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// Popup menus.
KVWIN_API HMENU CreatePopupMenu();
KVWIN_API BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
KVWIN_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT* rect);
KVWIN_API BOOL DestroyMenu(HMENU menu);

// Painting.
KVWIN_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
KVWIN_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// GDI.
KVWIN_API HDC CreateCompatibleDC(HDC hdc);
KVWIN_API BOOL DeleteDC(HDC hdc);
// The pixel memory returned through bits belongs to the bitmap and ends with DeleteObject.
KVWIN_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                   DWORD offset);
// Returns the object selected before. Keep it and select it back before deleting the new object or
// the context.
KVWIN_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
KVWIN_API BOOL DeleteObject(HGDIOBJ object);
KVWIN_API HGDIOBJ GetStockObject(int index);
KVWIN_API HBRUSH CreateSolidBrush(COLORREF color);
KVWIN_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
KVWIN_API int SetBkMode(HDC hdc, int mode);
KVWIN_API COLORREF SetTextColor(HDC hdc, COLORREF color);
KVWIN_API BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
// Finishes batched drawing; call it before touching a DIB section's pixels directly.
KVWIN_API BOOL GdiFlush();
KVWIN_API int SaveDC(HDC hdc);
KVWIN_API BOOL RestoreDC(HDC hdc, int saved);
KVWIN_API int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                                UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
KVWIN_API int SetStretchBltMode(HDC hdc, int mode);
// Belongs after SetStretchBltMode with HALFTONE, which leaves the brush origin to be set again.
KVWIN_API BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous);
KVWIN_API int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                            int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                            DWORD rop);
KVWIN_API BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
KVWIN_API BOOL StretchBlt(HDC hdc, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc,
                          int wSrc, int hSrc, DWORD rop);

}  // extern "C"

#endif  // _WIN32
