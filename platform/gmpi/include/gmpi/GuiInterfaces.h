// GUI and controller interfaces of the GMPI kit: GUI module, graphics, key client, hosts, popups, timers.
#pragma once

#include <cstdint>

#include "gmpi/Drawing.h"
#include "gmpi/Interfaces.h"

namespace gmpi {

// Text handed across the boundary (UTF-8 bytes).
class IString : public IMpUnknown {
public:
    virtual int32_t setData(const char* data, int32_t size) = 0;
    virtual int32_t getSize() = 0;
    virtual const char* getData() = 0;

protected:
    ~IString() = default;
};

inline constexpr MpGuid MP_IID_RETURNSTRING = {0xAB8FFB21, 0x44FF, 0x42B7, {0x8B, 0xE5, 0x15, 0x7E, 0x3B, 0x2E, 0x61, 0x01}};

// What a GUI module is to the host. setHost is the hand-over.
class IMpUserInterface2 : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t initialize() = 0;
    // A host update of a GUI pin: the value's bytes.
    virtual int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) = 0;
    // After setPin: runs the pin's change callback.
    virtual int32_t notifyPin(int32_t pinId, int32_t voice) = 0;
    virtual int32_t receiveMessageFromAudio(void* message) = 0;
    virtual int32_t populateContextMenu(float x, float y, IMpUnknown* contextMenuItemsSink) = 0;
    virtual int32_t onContextMenu(int32_t selection) = 0;
    virtual int32_t getToolTip(float x, float y, IMpUnknown* returnToolTipString) = 0;

protected:
    ~IMpUserInterface2() = default;
};

class IMpUserInterface2B : public IMpUserInterface2 {
protected:
    ~IMpUserInterface2B() = default;
};

inline constexpr MpGuid MP_IID_GUI_PLUGIN2 = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x18, 0x02}};
inline constexpr MpGuid MP_IID_GUI_PLUGIN2B = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x18, 0x2B}};

// The GUI host: pin transmission and resource lookup.
class IMpUserInterfaceHost2 : public IMpUnknown {
public:
    virtual int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice) = 0;
    virtual int32_t getHandle(int32_t& returnValue) = 0;
    // (name, type "Image") -> URI; 0 when known.
    virtual int32_t findResourceU(const char* resourceName, const char* resourceType, IString* returnString) = 0;

protected:
    ~IMpUserInterfaceHost2() = default;
};

inline constexpr MpGuid MP_IID_UI_HOST2 = {0xDE009D92, 0xE281, 0x4F92, {0x99, 0x96, 0x20, 0x0F, 0x49, 0x69, 0x00, 0x28}};

// Parameter fields a controller sets.
enum FieldType : int32_t { MP_FT_VALUE = 0, MP_FT_GRAB = 14 };

class IMpParameterObserver : public IMpUnknown {
public:
    // A parameter changed: its handle, the field, the voice and the field's bytes.
    virtual int32_t parameterChanged(int32_t parameterHandle, int32_t fieldId, int32_t voice, const void* data,
                                     int32_t size) = 0;

protected:
    ~IMpParameterObserver() = default;
};

inline constexpr MpGuid MP_IID_PARAMETER_OBSERVER = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x19, 0x01}};

// What a controller module is to the host. setHost is the hand-over.
class IMpController : public IMpUnknown {
public:
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t open() = 0;
    virtual int32_t setPinDefault(int32_t pinType, int32_t pinId, const char* defaultValue) = 0;
    virtual int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t notifyPin(int32_t pinId, int32_t voice) = 0;
    virtual int32_t onDelete() = 0;
    virtual int32_t preSaveState() = 0;

protected:
    ~IMpController() = default;
};

inline constexpr MpGuid MP_IID_CONTROLLER = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x19, 0x02}};

// The host's side for a controller.
class IMpControllerHost : public IMpUnknown {
public:
    virtual int32_t getHandle(int32_t& returnValue) = 0;
    // The handle of a module's parameter, or -1.
    virtual int32_t getParameterHandle(int32_t moduleHandle, int32_t moduleParameterId) = 0;
    virtual int32_t setParameter(int32_t parameterHandle, int32_t fieldId, int32_t voice, const void* data,
                                 int32_t size) = 0;
    // Asks for the values of one parameter field to be delivered to parameterChanged (now and on change).
    virtual int32_t updateParameter(int32_t parameterHandle, int32_t fieldId, int32_t voice) = 0;

protected:
    ~IMpControllerHost() = default;
};

inline constexpr MpGuid MP_IID_CONTROLLER_HOST = {0x8BB0B474, 0xD162, 0x4A21, {0x91, 0xA4, 0x0A, 0xD2, 0xC8, 0x60, 0x0E, 0xB2}};

}  // namespace gmpi

namespace gmpi_gui_api {

using GmpiDrawing_API::MP1_POINT;
using GmpiDrawing_API::MP1_RECT;
using GmpiDrawing_API::MP1_SIZE;
using gmpi::IMpUnknown;
using gmpi::MpGuid;

// Pointer flags passed with pointer events.
enum PointerFlags : int32_t {
    GG_POINTER_FLAG_NEW = 0x01,
    GG_POINTER_FLAG_INCONTACT = 0x04,
    GG_POINTER_FLAG_FIRSTBUTTON = 0x10,
    GG_POINTER_FLAG_SECONDBUTTON = 0x20,
    GG_POINTER_FLAG_THIRDBUTTON = 0x40,
    GG_POINTER_KEY_SHIFT = 0x10000,
    GG_POINTER_KEY_CONTROL = 0x20000,
    GG_POINTER_KEY_ALT = 0x40000,
};

class IMpGraphics : public IMpUnknown {
public:
    virtual int32_t measure(MP1_SIZE availableSize, MP1_SIZE* returnDesiredSize) = 0;
    virtual int32_t arrange(MP1_RECT finalRect) = 0;
    // drawingContext offers GmpiDrawing_API::IMpDeviceContext.
    virtual int32_t OnRender(IMpUnknown* drawingContext) = 0;
    virtual int32_t onPointerDown(int32_t flags, MP1_POINT point) = 0;
    virtual int32_t onPointerMove(int32_t flags, MP1_POINT point) = 0;
    virtual int32_t onPointerUp(int32_t flags, MP1_POINT point) = 0;

protected:
    ~IMpGraphics() = default;
};

class IMpGraphics2 : public IMpGraphics {
public:
    // 0 when the point lies on something interactive.
    virtual int32_t hitTest(MP1_POINT point) = 0;
    virtual int32_t getToolTip(MP1_POINT point, gmpi::IString* returnString) = 0;

protected:
    ~IMpGraphics2() = default;
};

class IMpGraphics3 : public IMpGraphics2 {
public:
    virtual int32_t hitTest2(int32_t flags, MP1_POINT point) = 0;
    virtual int32_t onMouseWheel(int32_t flags, int32_t delta, MP1_POINT point) = 0;
    virtual int32_t setHover(bool isMouseOverMe) = 0;

protected:
    ~IMpGraphics3() = default;
};

class IMpGraphics4 : public IMpGraphics3 {
public:
    virtual int32_t onCaptureLost() = 0;

protected:
    ~IMpGraphics4() = default;
};

inline constexpr MpGuid SE_IID_GRAPHICS_MPGUI = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1A, 0x01}};
inline constexpr MpGuid SE_IID_GRAPHICS_MPGUI2 = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1A, 0x02}};
inline constexpr MpGuid SE_IID_GRAPHICS_MPGUI3 = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1A, 0x03}};
inline constexpr MpGuid SE_IID_GRAPHICS_MPGUI4 = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1A, 0x04}};

// Keys typed while the GUI module holds the keyboard.
class IMpKeyClient : public IMpUnknown {
public:
    // A 16-bit character code; 0 when handled.
    virtual int32_t OnKeyPress(wchar_t c) = 0;

protected:
    ~IMpKeyClient() = default;
};

inline constexpr MpGuid SE_IID_GRAPHICS_KEYCLIENT = {0x4A054EB8, 0x6693, 0x4B89, {0x8C, 0x2B, 0x40, 0x86, 0x44, 0x48, 0x3F, 0xFD}};

// Called once, later, on the GUI thread, with the popup's result (0: chosen or confirmed).
class IMpCompletionHandler : public IMpUnknown {
public:
    virtual void OnComplete(int32_t result) = 0;

protected:
    ~IMpCompletionHandler() = default;
};

inline constexpr MpGuid SE_IID_COMPLETION_HANDLER = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1B, 0x01}};

enum MenuItemFlags : int32_t { MP_PLATFORM_MENU_PLAIN = 0, MP_PLATFORM_MENU_TICKED = 4, MP_PLATFORM_MENU_SEPARATOR = 8 };

class IMpPlatformMenu : public IMpUnknown {
public:
    virtual int32_t AddItem(const char* text, int32_t id, int32_t flags) = 0;
    virtual int32_t SetAlignment(int32_t alignment) = 0;
    // Never completes inside this call.
    virtual int32_t ShowAsync(IMpCompletionHandler* returnCompletionHandler) = 0;
    virtual int32_t GetSelectedId() = 0;

protected:
    ~IMpPlatformMenu() = default;
};

class IMpPlatformText : public IMpUnknown {
public:
    virtual int32_t SetText(const char* text) = 0;
    virtual int32_t GetText(gmpi::IString* returnString) = 0;
    virtual int32_t ShowAsync(IMpCompletionHandler* returnCompletionHandler) = 0;
    virtual int32_t SetAlignment(int32_t alignment) = 0;
    virtual int32_t SetTextSize(float height) = 0;

protected:
    ~IMpPlatformText() = default;
};

enum FileDialogMode : int32_t { MP_FILE_DIALOG_OPEN = 0, MP_FILE_DIALOG_SAVE = 1 };

class IMpFileDialog : public IMpUnknown {
public:
    virtual int32_t AddExtension(const char* extension, const char* description) = 0;
    virtual int32_t SetInitialFilename(const char* text) = 0;
    virtual int32_t setInitialDirectory(const char* text) = 0;
    virtual int32_t ShowAsync(IMpCompletionHandler* returnCompletionHandler) = 0;
    virtual int32_t GetSelectedFilename(gmpi::IString* returnString) = 0;

protected:
    ~IMpFileDialog() = default;
};

inline constexpr MpGuid SE_IID_GRAPHICS_PLATFORM_MENU = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1C, 0x01}};
inline constexpr MpGuid SE_IID_GRAPHICS_PLATFORM_TEXT = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1C, 0x02}};
inline constexpr MpGuid SE_IID_FILE_DIALOG = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1C, 0x03}};

// The graphics host: repaint, pointer capture, the drawing factory and popups.
class IMpGraphicsHost : public IMpUnknown {
public:
    // invalidRect null: the whole view; the paint follows later.
    virtual void invalidateRect(const MP1_RECT* invalidRect) = 0;
    virtual void invalidateMeasure() = 0;
    virtual int32_t setCapture() = 0;
    // returnValue non-zero while the capture is held.
    virtual int32_t getCapture(int32_t& returnValue) = 0;
    virtual int32_t releaseCapture() = 0;
    virtual void GetDrawingFactory(IMpUnknown** returnFactory) = 0;
    // Each answers 0 with the object, or -2 with null when the host offers none.
    virtual int32_t createPlatformMenu(MP1_RECT* rect, IMpPlatformMenu** returnMenu) = 0;
    virtual int32_t createPlatformTextEdit(MP1_RECT* rect, IMpPlatformText** returnTextEdit) = 0;
    virtual int32_t createFileDialog(int32_t dialogType, IMpFileDialog** returnFileDialog) = 0;

protected:
    ~IMpGraphicsHost() = default;
};

inline constexpr MpGuid SE_IID_GRAPHICS_HOST = {0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};

// Thread timers of the GUI thread, offered by the GUI host (a Linux stand-in for the window system's timers).
class IMpTimerCallback : public IMpUnknown {
public:
    virtual void onTimer(int32_t timerId) = 0;

protected:
    ~IMpTimerCallback() = default;
};

class IMpTimerHost : public IMpUnknown {
public:
    // Ticks callback every periodMs on the GUI thread; -1 on failure.
    virtual int32_t startTimer(int32_t periodMs, IMpTimerCallback* callback) = 0;
    virtual int32_t stopTimer(int32_t timerId) = 0;

protected:
    ~IMpTimerHost() = default;
};

inline constexpr MpGuid SE_IID_TIMER_HOST = {0x7A5C1F0E, 0x3D2B, 0x4E8A, {0x9C, 0x11, 0x5B, 0x6D, 0x2E, 0x40, 0x1D, 0x01}};

}  // namespace gmpi_gui_api
