/*
 * Runs signal handlers and progress reports from the polls of native work. The installed check
 * reads thread-local state that released::Scope sets for the length of a call and then puts back,
 * which tells it whether it may take the interpreter lock and which report to serve. An exception
 * from a handler or a callback leaves as SignalRaised, so the work unwinds as for any stop.
 */
#include "python/stop_check.h"

#include <algorithm>
#include <string>

namespace {

// How often the calling thread of a released call takes the interpreter lock at its polls: often
// enough for Ctrl-C to be felt at once, rarely enough not to slow the work or starve the threads
// that run meanwhile.
constexpr std::chrono::milliseconds kReleasedCheckInterval{20};

// The calling thread's released call, if any.
thread_local bool in_released_call = false;
thread_local ProgressReport* current_report = nullptr;
thread_local std::chrono::steady_clock::time_point last_released_check{};

// Needs the interpreter lock. Signals come first, so a pending Ctrl-C ends the call before another
// report is made.
void check_and_report() {
    if (PyErr_CheckSignals() != 0) throw SignalRaised();
    if (current_report == nullptr) return;
    try {
        current_report->report_if_due();
    } catch (py::error_already_set& error) {
        // A failing callback ends the call like a signal handler's exception.
        error.restore();
        // The constructor fetches the interpreter's current error, so restore() has to come before
        // it.
        throw SignalRaised();
    }
}

void run_signal_handlers() {
    if (PyGILState_Check()) {
        check_and_report();
        return;
    }
    // A thread without the lock and without a Scope, such as a worker, returns here and never
    // waits for the lock.
    if (!in_released_call) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_released_check < kReleasedCheckInterval) return;
    // With polls 5, 19 and 23 ms after the Scope began, only the third takes the lock, and the
    // next chance comes at 43 ms.
    last_released_check = now;
    py::gil_scoped_acquire gil;
    check_and_report();
}

}  // namespace

void install_stop_check() { interrupt::set_stop_check(run_signal_handlers); }

namespace released {

// The outer values are kept because a callback may start another released call on this thread.
Scope::Scope(ProgressReport* report) : outer_report_(current_report), outer_active_(in_released_call) {
    current_report = report;
    in_released_call = true;
    last_released_check = std::chrono::steady_clock::now();
}

Scope::~Scope() {
    current_report = outer_report_;
    in_released_call = outer_active_;
}

}  // namespace released

ProgressReport::ProgressReport(const py::object& option) {
    // Options are compared by identity, so 0 and 1 do not count as bools and end in the TypeError
    // below.
    if (option.is_none() || option.is(py::bool_(false))) return;
    if (option.is(py::bool_(true))) {
        try {
            bar_class_ = py::module_::import("tqdm").attr("tqdm");
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_ImportError)) throw;
            throw py::import_error("progress=True shows a tqdm bar: install tqdm (pip install tqdm), "
                                   "or pass a callable taking (done, total)");
        }
        return;
    }
    if (!PyCallable_Check(option.ptr()))
        throw py::type_error("progress must be None, a bool or a callable taking (done, total), not " +
                             std::string(py::str(py::type::of(option).attr("__name__"))));
    callback_ = option;
}

ProgressReport::~ProgressReport() {
    if (bar_.is_none()) return;
    try {
        bar_.attr("close")();
    } catch (py::error_already_set& error) {
        // A destructor must not throw, so the error goes to Python's unraisable hook.
        error.discard_as_unraisable("closing the progress bar");
    }
}

void ProgressReport::report_if_due() {
    if (!wanted()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report_ < kInterval) return;
    // Set before reporting, so a callback that reaches a poll itself does not report again within
    // the interval.
    last_report_ = now;
    report();
}

void ProgressReport::finish() {
    if (wanted()) report();
}

void ProgressReport::report() {
    const std::uint64_t total = counter_.total();
    if (total == 0) return;
    const std::uint64_t done = std::min(counter_.done(), total);
    if (!callback_.is_none()) {
        callback_(done, total);
        return;
    }
    if (bar_.is_none()) bar_ = bar_class_(py::arg("total") = total);
    // tqdm's update takes an increment: done at 30 and then 50 sends 30 and then 20.
    if (done > reported_done_) bar_.attr("update")(done - reported_done_);
    reported_done_ = done;
}
