#pragma once

#include <functional>

namespace app {

// Qt's X11 (and Wayland) platform plugin ends the program with exit(1) when the
// connection to the display breaks - the X server died, the session went - and
// no window code runs after that. Right before, on the window thread, it warns
// "The X11 connection broke ...". This watches the toolkit's messages for that
// warning and runs `lastWords` once, there, before the program ends; the
// message itself goes on to the handler that was installed before.
//
// `lastWords` must not touch a window: the display is gone.
void OnDisplayLoss(std::function<void()> lastWords);

}  // namespace app
