// The stop check the module installs in the core: Ctrl-C (any signal handler's exception) ends
// a running call. It also runs calls without the interpreter lock (run_released): their calling
// thread takes the lock briefly at its polls to run signal handlers and report progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "python/pybind_common.h"
#include "runtime/interrupt.h"
#include "runtime/progress.h"

// The Python error a signal handler (or a progress callback) raised during a stop check, marked
// for the core as a stop.
class SignalRaised : public py::error_already_set, public interrupt::Interrupted {
public:
    using py::error_already_set::error_already_set;
};

// Makes calling threads run pending signal handlers at their polls: at once when they hold the
// interpreter lock, and at most every few milliseconds, taking the lock, inside run_released.
void install_stop_check();

// The `progress` option of a long call: None or False for no report, True for a tqdm bar, or a
// callable taking (done, total). Reports are made on the calling thread, with the interpreter
// lock, at most every kInterval and once more when the call ends.
class ProgressReport {
public:
    static constexpr std::chrono::milliseconds kInterval{200};

    // Raises TypeError for any other option, ImportError for True without tqdm.
    explicit ProgressReport(const py::object& option);
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;
    ~ProgressReport();

    progress::Counter& counter() { return counter_; }
    bool wanted() const { return !callback_.is_none() || !bar_class_.is_none(); }
    // Reports if kInterval has passed since the last report; needs the interpreter lock.
    void report_if_due();
    // The last report (done as it stands); needs the interpreter lock.
    void finish();

private:
    void report();

    progress::Counter counter_;
    py::object callback_ = py::none();
    py::object bar_class_ = py::none();
    py::object bar_ = py::none();
    std::uint64_t reported_done_ = 0;
    std::chrono::steady_clock::time_point last_report_ = std::chrono::steady_clock::now();
};

namespace released {

// Marks the calling thread's released call, read by the stop check.
class Scope {
public:
    explicit Scope(ProgressReport* report);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    ProgressReport* outer_report_;
    bool outer_active_;
};

}  // namespace released

namespace released {

template <typename Body>
void run_without_lock(ProgressReport& report, Body&& body) {
    Scope scope(&report);
    py::gil_scoped_release release;
    body();
}

}  // namespace released

// Runs work(counter) without the interpreter lock, so other Python threads run meanwhile, and
// returns what it returns. The work must read only data that no Python thread can change under it
// (its own snapshot, or a graph under its reading guard) and must not touch Python objects.
// Signal handlers and progress reports still run on this thread at its polls; a last report is
// made when the work returns.
template <typename Work>
auto run_released(ProgressReport& report, Work&& work) {
    using Result = decltype(work(report.counter()));
    if constexpr (std::is_void_v<Result>) {
        released::run_without_lock(report, [&] { work(report.counter()); });
        report.finish();
    } else {
        std::optional<Result> result;
        released::run_without_lock(report, [&] { result.emplace(work(report.counter())); });
        report.finish();
        return std::move(*result);
    }
}
