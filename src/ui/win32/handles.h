// Move-only owners of the Win32 user-interface handles the widgetset keeps: windows, GDI
// objects (fonts, brushes, bitmaps) and memory device contexts. They reuse the run-time
// layer's handle template; only the closing call differs.
#pragma once

#include <windows.h>

#include "rtl/windows/handle.h"

namespace ui::win32 {

struct WindowTraits {
    using Type = HWND;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type handle) noexcept { return handle != nullptr; }
    static void Close(Type handle) noexcept { DestroyWindow(handle); }
};

template <typename Handle>
struct GdiObjectTraits {
    using Type = Handle;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type handle) noexcept { return handle != nullptr; }
    static void Close(Type handle) noexcept { DeleteObject(handle); }
};

struct MemoryDcTraits {
    using Type = HDC;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type handle) noexcept { return handle != nullptr; }
    static void Close(Type handle) noexcept { DeleteDC(handle); }
};

using UniqueWindow = rtl::win::BasicHandle<WindowTraits>;
using UniqueFont = rtl::win::BasicHandle<GdiObjectTraits<HFONT>>;
using UniqueBrush = rtl::win::BasicHandle<GdiObjectTraits<HBRUSH>>;
using UniqueBitmap = rtl::win::BasicHandle<GdiObjectTraits<HBITMAP>>;
using UniqueMemoryDc = rtl::win::BasicHandle<MemoryDcTraits>;

}  // namespace ui::win32
