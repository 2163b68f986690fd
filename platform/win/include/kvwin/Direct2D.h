// The Direct2D, DirectWrite and imaging calls of the game's render surface, with their Windows names, for Linux:
// a WIC bitmap is pixel memory, its render target draws into it through the kit's cairo drawing.
#pragma once

#ifdef _WIN32
#include <d2d1_1.h>
#include <dwrite.h>
#include <wincodec.h>
#else

#include "gmpi/Drawing.h"
#include "kvwin/WinApi.h"

using ULONG = uint32_t;
using FLOAT = float;

// Reference counting of the COM objects below; each starts with one reference.
struct IUnknown {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct WICRect {
    INT X, Y, Width, Height;
};
struct WICPixelFormatGUID {
    int id;
};
inline constexpr WICPixelFormatGUID GUID_WICPixelFormat32bppPBGRA{1};
enum WICBitmapCreateCacheOption { WICBitmapNoCache = 0, WICBitmapCacheOnDemand = 1, WICBitmapCacheOnLoad = 2 };
enum WICBitmapLockFlags { WICBitmapLockRead = 1, WICBitmapLockWrite = 2 };

struct IWICBitmapLock : IUnknown {
    virtual HRESULT GetStride(UINT* stride) = 0;
    virtual HRESULT GetDataPointer(UINT* size, BYTE** data) = 0;

protected:
    ~IWICBitmapLock() = default;
};

struct IWICBitmap : IUnknown {
    virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
    virtual HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) = 0;

protected:
    ~IWICBitmap() = default;
};

struct IWICImagingFactory : IUnknown {
    virtual HRESULT CreateBitmap(UINT width, UINT height, const WICPixelFormatGUID& format,
                                 WICBitmapCreateCacheOption option, IWICBitmap** bitmap) = 0;

protected:
    ~IWICImagingFactory() = default;
};

struct D2D1_MATRIX_3X2_F {
    FLOAT _11, _12, _21, _22, _31, _32;
};
enum DXGI_FORMAT { DXGI_FORMAT_UNKNOWN = 0, DXGI_FORMAT_B8G8R8A8_UNORM = 87 };
enum D2D1_ALPHA_MODE { D2D1_ALPHA_MODE_UNKNOWN = 0, D2D1_ALPHA_MODE_PREMULTIPLIED = 1 };
enum D2D1_RENDER_TARGET_TYPE { D2D1_RENDER_TARGET_TYPE_DEFAULT = 0 };
enum D2D1_RENDER_TARGET_USAGE { D2D1_RENDER_TARGET_USAGE_NONE = 0 };
enum D2D1_FEATURE_LEVEL { D2D1_FEATURE_LEVEL_DEFAULT = 0 };
enum D2D1_TEXT_ANTIALIAS_MODE { D2D1_TEXT_ANTIALIAS_MODE_DEFAULT = 0, D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE = 2 };
enum D2D1_FACTORY_TYPE { D2D1_FACTORY_TYPE_SINGLE_THREADED = 0 };
enum DWRITE_FACTORY_TYPE { DWRITE_FACTORY_TYPE_SHARED = 0 };
struct D2D1_PIXEL_FORMAT {
    DXGI_FORMAT format;
    D2D1_ALPHA_MODE alphaMode;
};
struct D2D1_RENDER_TARGET_PROPERTIES {
    D2D1_RENDER_TARGET_TYPE type;
    D2D1_PIXEL_FORMAT pixelFormat;
    FLOAT dpiX, dpiY;
    D2D1_RENDER_TARGET_USAGE usage;
    D2D1_FEATURE_LEVEL minLevel;
};

struct ID2D1DeviceContext;

struct ID2D1RenderTarget : IUnknown {
    virtual void BeginDraw() = 0;
    virtual HRESULT EndDraw() = 0;
    virtual void SetTransform(const D2D1_MATRIX_3X2_F* transform) = 0;
    virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;
    virtual void SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE mode) = 0;
    virtual D2D1_TEXT_ANTIALIAS_MODE GetTextAntialiasMode() = 0;
    // The interface query for ID2D1DeviceContext (the only one the game makes).
    virtual HRESULT QueryInterface(ID2D1DeviceContext** context) = 0;

protected:
    ~ID2D1RenderTarget() = default;
};

struct ID2D1DeviceContext : ID2D1RenderTarget {
    // Linux only: the kit drawing context over the target's pixels (not counted; lives as long as the target).
    virtual GmpiDrawing_API::IMpDeviceContext* drawing() = 0;

protected:
    ~ID2D1DeviceContext() = default;
};

struct ID2D1Factory : IUnknown {
    virtual HRESULT CreateWicBitmapRenderTarget(IWICBitmap* target, const D2D1_RENDER_TARGET_PROPERTIES* properties,
                                                ID2D1RenderTarget** renderTarget) = 0;

protected:
    ~ID2D1Factory() = default;
};

struct IDWriteFactory : IUnknown {
protected:
    ~IDWriteFactory() = default;
};

extern "C" {
KVWIN_API HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, ID2D1Factory** factory);
KVWIN_API HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, IDWriteFactory** factory);
// CoCreateInstance of CLSID_WICImagingFactory.
KVWIN_API HRESULT CreateWicImagingFactory(IWICImagingFactory** factory);
}

namespace kvwin::sim {
// How the next locks of WIC bitmaps report their memory (to reach the render surface's checks).
enum class LockDefect { None, NullData, ShortData, NarrowStride };
KVWIN_API void setLockDefect(LockDefect defect);
// Extra bytes at the end of each row of new WIC bitmaps (0: rows are width x 4 bytes).
KVWIN_API void setBitmapRowPadding(UINT bytes);
// Counted Direct2D, DirectWrite and WIC objects alive now.
KVWIN_API int liveComObjects();
}  // namespace kvwin::sim

#endif  // _WIN32
