#include "trajectory/fork_safe_loop.h"

#include <pthread.h>

#include <atomic>

namespace fork_safe {

namespace {

// Set in the child only, by the fork handler, which runs on the one thread the child has.
std::atomic<bool> forked{false};
pthread_t inherited_thread;

void note_fork_in_child() {
    inherited_thread = pthread_self();
    forked.store(true);
}

// Registered when the module is loaded, before any parallel region can have started a pool.
const bool handler_registered = pthread_atfork(nullptr, nullptr, note_fork_in_child) == 0;

}  // namespace

bool on_thread_inherited_from_fork() {
    // Without the handler there is no telling: the new thread is always safe.
    if (!handler_registered) return true;
    return forked.load() && pthread_equal(pthread_self(), inherited_thread);
}

}  // namespace fork_safe
