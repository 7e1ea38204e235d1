// The window's two pictures, drawn by code at start-up instead of shipped as files: the green
// check mark shown after a successful installation and the publisher's round logo along the
// window's left edge. Both are anti-aliased with straight alpha (transparent outside).
#pragma once

#include "ui/controls.h"

namespace app {

// 64 x 64: a green disc with a white check mark.
ui::TBitmap CheckMarkPicture();

// 550 x 550: an orange disc with a white rim, a white dot in the middle and three white sound
// arcs to its right (the window shows only the right half).
ui::TBitmap LogoPicture();

}  // namespace app
