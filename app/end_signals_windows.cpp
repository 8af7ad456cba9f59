// Windows has none of the pipe and sigaction machinery, nor SIGHUP: nothing is
// watched there, and the signals the C runtime knows act as by default.
#include "app/end_signals.h"

namespace app {

EndSignals::EndSignals(QObject* parent) : QObject(parent) {}

EndSignals::~EndSignals() = default;

void EndSignals::readPipe() {}

}  // namespace app
