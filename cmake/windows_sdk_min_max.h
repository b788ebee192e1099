// Force-included by the min/max check: <windows.h> as MSVC's C++ compiler sees
// it, with min and max defined as macros unless the build defines NOMINMAX.
// MinGW's headers define them for C only, and its libstdc++ defines NOMINMAX
// and undefines them, which hides a clash with std::numeric_limits<T>::min():
// the standard library is included here first, so that the macros stay defined
// for the code that follows, as with MSVC.
#pragma once
#ifndef NOMINMAX
#define QUORCAP_SDK_MIN_MAX 1
#endif
#include <windows.h>
#include <bits/stdc++.h>
#ifdef QUORCAP_SDK_MIN_MAX
#undef min
#undef max
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
