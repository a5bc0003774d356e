// Threads the layer starts for its own work (compiling shader code, sharing a draw's pixels) begin with
// every signal blocked, so that a signal sent to the process goes to a thread that waits for it or handles
// it (a quit request while a message box is up is taken by a watcher that blocks it everywhere else) rather
// than to one that is busy with pixels or code and would leave the request unanswered.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace sm3 {

template <class Function>
std::thread StartBackgroundThread(Function&& function) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  const bool masked = pthread_sigmask(SIG_BLOCK, &all, &previous) == 0;
  std::thread thread(std::forward<Function>(function));
  if (masked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace sm3
