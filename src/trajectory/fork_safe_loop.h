// OpenMP loops that also work in a child made by fork().
//
// The OpenMP runtime (libgomp) keeps one pool of worker threads for every thread that has
// started a parallel region, and never rebuilds it. After fork() the child's copy of the
// forking thread still holds the parent's pool, whose workers do not exist in the child: its
// next parallel region with more than one thread would wait for them for ever. A thread started
// after the fork has no pool yet and builds a fresh one. So on that inherited thread the loop is
// handed to a new thread, joined before returning; everywhere else (the parent above all) it
// runs in place and keeps the warm pool.
#pragma once

#include <exception>
#include <thread>

namespace fork_safe {

// True on the thread that survived a fork(), in the child (and in its own children likewise).
bool on_thread_inherited_from_fork();

// Runs loop() (which may open a parallel region) where its threads can start.
template <typename Loop>
void run(Loop&& loop) {
    if (!on_thread_inherited_from_fork()) {
        loop();
        return;
    }
    std::exception_ptr failure;
    std::thread runner([&] {
        try {
            loop();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    runner.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace fork_safe
