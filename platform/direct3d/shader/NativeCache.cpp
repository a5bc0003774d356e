// Where compiled code is kept: once per token stream and instruction set for the process, whichever
// device or program asks for it, for as long as some decoded program uses it.
//
// A program asks for its code when it is created (Prepare) and on each draw. The first ask queues it for
// the compiling thread and every ask gives what is ready, so a draw never waits: until the code is in, the
// program runs through the interpreter, which gives the same results. Each form counts the decoded
// programs that asked for it (and a queued compile); the last to go releases the machine code, so a
// process that edits a shader a thousand times holds only the code of the shaders that are alive.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/direct3d/shader/BackgroundThread.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Native.hpp"

namespace sm3::detail {

std::atomic<bool> nativeDisabled{false};
std::atomic<bool> nativeBaseline{false};
std::atomic<bool> nativeNoAvx512{false};
std::atomic<bool> nativeWaits{false};
std::atomic<bool> nativeHeld{false};
std::atomic<int> nativePlannedFailures{0};

namespace {

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
}

}  // namespace

int ChosenSet() {
  if (nativeBaseline.load(std::memory_order_relaxed) || !HasAvx2()) return 0;
  return (HasAvx512() && !nativeNoAvx512.load(std::memory_order_relaxed)) ? 2 : 1;
}

namespace {

// One compiled form of one token stream (the key of its entry).
struct Form {
  int users = 0;         // decoded programs that asked for it, and its queued compile
  bool started = false;  // some thread is compiling it, or has
  std::atomic<bool> done{false};
  NativeProgram program;  // final once done
};

using Forms = std::map<std::vector<std::uint32_t>, Form>;

struct Cache {
  std::mutex mutex;  // everything here but a form's done and program
  std::condition_variable changed;
  Forms forms[3];
  struct Job {
    Forms::iterator form;
    int set;
  };
  std::deque<Job> queue;
  int compiling = 0;  // compiles begun and not yet done, on any thread
  bool worker = false;
  bool compiled = false;  // since the compiler's memory last went back
  // A forked child, which has no compiling thread and whose queue waits for a new one.
  std::atomic<bool> orphaned{false};
  // CompileNative runs one program at a time.
  std::mutex generator;
};

void Work();

// Nothing compiled for this long: the compiler's working memory goes back to the system.
constexpr std::chrono::milliseconds kIdle{200};

// Both locks held across fork, so that a child starts with neither taken by a thread it does not have.
// The child has no compiling thread: compiles its parent's threads had begun start again, and its first
// ask for code that is not ready starts a thread of its own.
void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

Cache& TheCache() {
  static Cache* cache = [] {
    Cache* made = new Cache();  // never destroyed: the compiling thread may run until exit
    pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    return made;
  }();
  return *cache;
}

void BeforeFork() {
  Cache& cache = TheCache();
  cache.generator.lock();
  cache.mutex.lock();
}

void AfterForkInParent() {
  Cache& cache = TheCache();
  cache.mutex.unlock();
  cache.generator.unlock();
}

void AfterForkInChild() {
  Cache& cache = TheCache();
  cache.worker = false;
  cache.compiling = 0;
  for (Forms& forms : cache.forms) {
    for (auto& [tokens, form] : forms) {
      if (!form.done.load()) form.started = false;
    }
  }
  cache.orphaned.store(true);
  // The parent's compiling thread may have been waiting on the condition variable, which can wait for its
  // waiters to leave before it signals: in the child none ever will. So it and the locks are made anew,
  // unlocked, over the old ones, which are never destroyed.
  new (&cache.changed) std::condition_variable;
  new (&cache.mutex) std::mutex;
  new (&cache.generator) std::mutex;
}

// Under the lock: a compiling thread for the queue, if there is none.
void EnsureWorker(Cache& cache) {
  cache.orphaned.store(false);
  if (cache.worker) return;
  cache.worker = true;
  StartBackgroundThread(Work).detach();
}

// Under the lock. The last user erases the form; its code is released once the lock is given up.
NativeFunction Drop(Cache& cache, Forms::iterator form, int set) {
  if (--form->second.users > 0) return nullptr;
  const NativeFunction run = form->second.program.run;
  cache.forms[set].erase(form);
  return run;
}

// Compiles outside the lock (held by `lock` on entry and on return) and publishes the result; `code` null:
// decoded afresh from `tokens`, as the program that asked may be gone by then. A compile that runs out of
// memory leaves the program to the interpreter.
void CompileInto(Cache& cache, std::unique_lock<std::mutex>& lock, Form& form, const Code* code,
                 const std::vector<std::uint32_t>* tokens, int set) {
  form.started = true;
  ++cache.compiling;
  lock.unlock();
  NativeProgram program;
  try {
    if (nativePlannedFailures.load() > 0 && nativePlannedFailures.fetch_sub(1) > 0) throw std::bad_alloc();
    std::unique_ptr<Program> copy;
    if (code == nullptr) {
      std::string error;
      copy = Program::Decode(tokens->data(), tokens->size(), error);
      if (copy != nullptr) code = &copy->code();
    }
    if (code != nullptr) {
      const std::lock_guard<std::mutex> one(cache.generator);
      program = CompileNative(*code, set);
    }
  } catch (const std::exception&) {
    program = NativeProgram();
  }
  lock.lock();
  form.program = program;
  form.done.store(true, std::memory_order_release);
  --cache.compiling;
  cache.compiled = true;
  EnsureWorker(cache);  // which gives the compiler's memory back once it is idle
  cache.changed.notify_all();
}

// The compiling thread: one queued form after another.
void Work() {
  pthread_setname_np(pthread_self(), "sm3-compile");
  Cache& cache = TheCache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  for (;;) {
    if (!cache.changed.wait_for(lock, kIdle, [&] { return !cache.queue.empty() && !nativeHeld.load(); })) {
      if (cache.compiled && cache.compiling == 0) {
        cache.compiled = false;
        lock.unlock();
        {
          const std::lock_guard<std::mutex> one(cache.generator);
          ReleaseCompilerMemory();
        }
        lock.lock();
      }
      continue;
    }
    const Cache::Job job = cache.queue.front();
    cache.queue.pop_front();
    Form& form = job.form->second;
    if (!form.started && form.users > 1) CompileInto(cache, lock, form, nullptr, &job.form->first, job.set);
    const NativeFunction released = Drop(cache, job.form, job.set);
    cache.changed.notify_all();  // FinishNative waits for the queue to empty
    if (released != nullptr) {
      lock.unlock();
      ReleaseNative(released);
      lock.lock();
    }
  }
}

}  // namespace

struct NativeCache {
  std::vector<std::uint32_t> tokens;
  std::once_flag once[3];
  Form* form[3] = {};
  Forms::iterator entry[3];

  ~NativeCache() {
    if (form[0] == nullptr && form[1] == nullptr && form[2] == nullptr) return;  // never asked (or the
    // compiling thread's own copy, destroyed under the lock)
    Cache& cache = TheCache();
    NativeFunction released[3] = {};
    {
      const std::lock_guard<std::mutex> lock(cache.mutex);
      for (int set = 0; set < 3; ++set) {
        if (form[set] != nullptr) released[set] = Drop(cache, entry[set], set);
      }
    }
    for (const NativeFunction run : released) ReleaseNative(run);
  }

  // The form for the set, found or made at the first ask; a form made is queued for the compiling thread
  // unless the one asking is about to compile it itself.
  Form& For(int set, bool queue) {
    std::call_once(once[set], [&] {
      Cache& cache = TheCache();
      const std::lock_guard<std::mutex> lock(cache.mutex);
      auto [found, made] = cache.forms[set].try_emplace(tokens);
      ++found->second.users;
      if (made && queue) {
        ++found->second.users;  // the queued compile's
        cache.queue.push_back({found, set});
        EnsureWorker(cache);
        cache.changed.notify_all();
      }
      entry[set] = found;
      form[set] = &found->second;
    });
    return *form[set];
  }
};

NativeCache* NewNativeCache(const std::uint32_t* tokens, std::size_t count) {
  NativeCache* cache = new NativeCache();
  cache->tokens.assign(tokens, tokens + count);
  return cache;
}
void DestroyNativeCache(NativeCache* cache) { delete cache; }

namespace {

const NativeProgram kNone;

// The code, compiled on this thread if no other has begun it, else once that one is done.
const NativeProgram& Wait(Form& form, const Code& code, int set) {
  Cache& cache = TheCache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  if (!form.started) CompileInto(cache, lock, form, &code, nullptr, set);
  cache.changed.wait(lock, [&] { return form.done.load(std::memory_order_relaxed); });
  return form.program;
}

}  // namespace

void StartNative(const Code& code) {
  if (nativeDisabled.load(std::memory_order_relaxed) || code.native == nullptr) return;
  // Queued even where draws wait for code, so that the compile overlaps what the caller does until then.
  code.native->For(ChosenSet(), true);
}

const NativeProgram& NativeIfReady(const Code& code) {
  if (nativeDisabled.load(std::memory_order_relaxed) || code.native == nullptr) return kNone;
  const int set = ChosenSet();
  const bool waits = nativeWaits.load(std::memory_order_relaxed);
  Form& form = code.native->For(set, !waits);
  if (form.done.load(std::memory_order_acquire)) return form.program;
  if (waits) return Wait(form, code, set);
  Cache& cache = TheCache();
  if (cache.orphaned.load(std::memory_order_relaxed)) {
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.queue.empty()) {
      cache.orphaned.store(false);
    } else {
      EnsureWorker(cache);
    }
  }
  return kNone;
}

const NativeProgram* NativeIfDone(const Code& code) {
  if (nativeDisabled.load(std::memory_order_relaxed) || code.native == nullptr) return &kNone;
  Form& form = code.native->For(ChosenSet(), true);
  return form.done.load(std::memory_order_acquire) ? &form.program : nullptr;
}

const NativeProgram& NativeFor(const Code& code) {
  if (nativeDisabled.load(std::memory_order_relaxed) || code.native == nullptr) return kNone;
  const int set = ChosenSet();
  Form& form = code.native->For(set, false);
  if (form.done.load(std::memory_order_acquire)) return form.program;
  return Wait(form, code, set);
}

void FinishNative() {
  Cache& cache = TheCache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  if (!cache.queue.empty()) EnsureWorker(cache);
  cache.changed.wait(lock, [&] { return cache.queue.empty() && cache.compiling == 0; });
}

void WakeNative() {
  Cache& cache = TheCache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  cache.changed.notify_all();
}

bool NativeReadyFor(const std::vector<std::uint32_t>& tokens) {
  Cache& cache = TheCache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  const Forms& forms = cache.forms[ChosenSet()];
  const auto found = forms.find(tokens);
  return found != forms.end() && found->second.done.load() && found->second.program.run != nullptr;
}

std::size_t NativeForms() {
  Cache& cache = TheCache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.forms[0].size() + cache.forms[1].size() + cache.forms[2].size();
}

}  // namespace sm3::detail
