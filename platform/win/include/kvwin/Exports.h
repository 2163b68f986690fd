// The mark of what the window layer's shared library exports; everything else in it stays hidden.
#pragma once

#ifndef KVWIN_API
#define KVWIN_API __attribute__((visibility("default")))
#endif
