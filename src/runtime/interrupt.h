// Interrupting long calls. The embedding program installs a stop check (set_stop_check) that the
// calling thread runs at its polls: searches on it poll every few thousand settled nodes, and a
// thread waiting for workers polls while it waits. The check throws, from a class derived from
// Interrupted, when the caller wants the call to end. Workers never run it: they stop when their
// batch's stop flag is set.
#pragma once

#include <atomic>
#include <exception>

namespace interrupt {

// Base of what a stop check throws, so that the core can tell a wanted stop from a failure
// without knowing the embedding program's exception types. Not a std::exception of its own: the
// thrown class derives from one already.
class Interrupted {
public:
    virtual ~Interrupted() = default;
};

// Returns when the call may go on; throws (an Interrupted) when it is to stop.
using StopCheck = void (*)();

inline StopCheck installed_stop_check = nullptr;

// Installs the check that calling threads run at their polls; null for none.
inline void set_stop_check(StopCheck check) { installed_stop_check = check; }

// Unwinds a worker whose batch was told to stop; never reaches Python.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped"; }
};

// The stop flag of the batch the current worker thread works for; null on other threads.
inline thread_local const std::atomic<bool>* worker_stop_flag = nullptr;

// Whether the current thread is a batch's worker (rather than the thread that called us).
inline bool on_worker_thread() { return worker_stop_flag != nullptr; }

// True on the calling thread while the stop check runs inside one of our calls (it may run the
// caller's code, signal handlers). The store refuses every change meanwhile: a search may be
// reading it.
inline thread_local bool handlers_running = false;

// Runs the installed stop check on the calling thread; raises what it raises.
inline void check_signals() {
    const StopCheck check = installed_stop_check;
    if (check == nullptr) return;
    struct Running {
        Running() { handlers_running = true; }
        ~Running() { handlers_running = false; }
    } running;
    check();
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
