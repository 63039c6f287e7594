#pragma once

#include <functional>

// The terminal's asynchronous runtime. The command body runs as one task on the
// calling thread; background tasks (update installs) run detached on a pool of worker
// threads that is started on the first spawn, so a run that starts none pays nothing
// for it. The process may end while background tasks still run: nobody waits for them.

namespace pos::runtime {

/// Runs the command body as the runtime's main task and returns its result.
template <class Body>
auto block_on(Body&& body) -> decltype(body()) {
  return body();
}

/// Starts `task` detached on the worker pool (one thread per processor core, started
/// on first use). Safe from any thread. Returns false when no worker could be started.
bool spawn(std::function<void()> task);

}  // namespace pos::runtime
