#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <mutex>
#include <thread>

namespace pos::runtime {
namespace {

// The pool lives until the process ends and is never joined: the process may end
// while an install still runs.
asio::thread_pool* worker_pool() {
  static asio::thread_pool* pool = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    const unsigned cores = std::thread::hardware_concurrency();
    try {
      pool = new asio::thread_pool(cores == 0 ? 1 : cores);
    } catch (const std::exception&) {
      pool = nullptr;
    }
  });
  return pool;
}

}  // namespace

bool spawn(std::function<void()> task) {
  asio::thread_pool* pool = worker_pool();
  if (pool == nullptr) return false;
  asio::post(*pool, std::move(task));
  return true;
}

}  // namespace pos::runtime
