#pragma once

#include <functional>

namespace app {

// Qt's X11 (and Wayland) platform plugin ends the program with exit(1) when the
// connection to the display breaks - the X server died, the session went - and
// no window code runs after that. Right before, on the window thread, it warns
// "The X11 connection broke ...". This watches the toolkit's messages for that
// warning: the message goes on to the handler that was installed before, then
// `lastWords` runs, once, there, before the toolkit can end the program.
//
// `lastWords` must not touch a window: the display is gone. It may end the
// program itself.
void OnDisplayLoss(std::function<void()> lastWords);

}  // namespace app
