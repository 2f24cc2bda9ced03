// The default window and tray icon, drawn in code: a blue-violet hexagonal
// badge with a white disc in its centre on a transparent ground.
#pragma once
#include "host_core/app_handle.h"

namespace velmora {

// 32 x 32, RGBA, 8 bits per channel, rows top to bottom (4,096 bytes).
// Built once; every call returns the same pixels.
const WindowIcon& default_window_icon();

// The same badge drawn afresh at `size` x `size` pixels (the package's icon
// files); size 32 gives exactly the default icon. A size below 1 gives an
// empty image.
WindowIcon draw_app_icon(int size);

}  // namespace velmora
