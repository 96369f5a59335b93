// Interrupting long calls. Every call holds the interpreter lock from entry to return, so the
// calling thread can run the interpreter's signal check itself: searches on it check every few
// thousand settled nodes, and a thread waiting for workers checks while it waits. Workers never
// touch Python: they stop when their batch's stop flag is set.
#pragma once

#include <atomic>
#include <exception>

#include "ventrel/pybind_common.h"

namespace interrupt {

// Unwinds a worker whose batch was told to stop; never reaches Python.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped"; }
};

// The stop flag of the batch the current worker thread works for; null on other threads.
inline thread_local const std::atomic<bool>* worker_stop_flag = nullptr;

// Whether the current thread is a batch's worker (rather than the thread that called us).
inline bool on_worker_thread() { return worker_stop_flag != nullptr; }

// True on the calling thread while signal handlers run inside one of our calls. The store
// refuses every change meanwhile: a search may be reading it.
inline thread_local bool handlers_running = false;

// Runs pending signal handlers when this thread holds the interpreter lock; raises what they
// raise (KeyboardInterrupt for Ctrl-C).
inline void check_signals() {
    if (!PyGILState_Check()) return;
    handlers_running = true;
    const int failed = PyErr_CheckSignals();
    handlers_running = false;
    if (failed != 0) throw py::error_already_set();
}

// A worker stops when asked; the calling thread checks for signals.
inline void check() {
    if (worker_stop_flag) {
        if (worker_stop_flag->load(std::memory_order_relaxed)) throw Stopped();
        return;
    }
    check_signals();
}

// Counts the steps of a loop and checks every `stride` of them, which keeps the check's cost out
// of sight while Ctrl-C is still seen within milliseconds. The default suits steps of a few
// nanoseconds (a settled node, a copied entry); a loop whose steps take microseconds (a Python
// object made per step, a path copied) takes a smaller stride.
class Poll {
public:
    static constexpr unsigned kCheapSteps = 4096;
    static constexpr unsigned kCostlySteps = 64;

    explicit Poll(unsigned stride = kCheapSteps) : stride_(stride) {}
    void step() {
        if (++steps_ == stride_) {
            steps_ = 0;
            check();
        }
    }

private:
    unsigned stride_;
    unsigned steps_ = 0;
};

}  // namespace interrupt
