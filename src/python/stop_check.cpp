#include "python/stop_check.h"

namespace {

void run_signal_handlers() {
    if (!PyGILState_Check()) return;
    if (PyErr_CheckSignals() != 0) throw SignalRaised();
}

}  // namespace

void install_stop_check() { interrupt::set_stop_check(run_signal_handlers); }
