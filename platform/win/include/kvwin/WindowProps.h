// Window properties: named values attached to a window handle, one registry per process (this library is loaded
// once, so the standalone program and the modules library see the same one).
#pragma once

#include "kvwin/WinApi.h"

#ifndef _WIN32
extern "C" {

// Attaches data under name (replacing an earlier value); FALSE for a null window or name.
KVWIN_API BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
// The value under name, or null.
KVWIN_API HANDLE GetPropW(HWND hwnd, LPCWSTR name);
// Detaches the value under name and answers it, or null when there was none.
KVWIN_API HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

}  // extern "C"
#endif
