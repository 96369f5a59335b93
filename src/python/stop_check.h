// The stop check the module installs in the core: Ctrl-C (any signal handler's exception) ends
// a running call.
#pragma once

#include "python/pybind_common.h"
#include "runtime/interrupt.h"

// The Python error a signal handler raised during a stop check, marked for the core as a stop.
class SignalRaised : public py::error_already_set, public interrupt::Interrupted {
public:
    using py::error_already_set::error_already_set;
};

// Makes calling threads run pending signal handlers at their polls, when they hold the
// interpreter lock (every call does from entry to return).
void install_stop_check();
