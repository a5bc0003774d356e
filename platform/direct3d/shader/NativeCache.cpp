// Where compiled code is kept: once per token stream and instruction set for the process, whichever
// device or program asks for it.
#include <map>
#include <mutex>
#include <vector>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Native.hpp"

namespace sm3::detail {

std::atomic<bool> nativeDisabled{false};
std::atomic<bool> nativeBaseline{false};
std::atomic<bool> nativeNoAvx512{false};

namespace {

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
}

// Code by token stream, for the process: a device that creates the same program again (a reset, a reload,
// another device) gets the code compiled before. Code is never released; programs are few and small.
NativeProgram CompiledFor(const std::vector<std::uint32_t>& tokens, const Code& code, int set) {
  using Known = std::map<std::vector<std::uint32_t>, NativeProgram>;
  static std::mutex mutex;
  static Known* compiled[3] = {new Known, new Known, new Known};
  const std::lock_guard<std::mutex> lock(mutex);
  Known& known = *compiled[set];
  auto found = known.find(tokens);
  if (found != known.end()) return found->second;
  const NativeProgram program = CompileNative(code, set);
  known.emplace(tokens, program);
  return program;
}

}  // namespace

struct NativeCache {
  std::vector<std::uint32_t> tokens;
  std::once_flag once[3];
  NativeProgram program[3];
};

NativeCache* NewNativeCache(const std::uint32_t* tokens, std::size_t count) {
  NativeCache* cache = new NativeCache();
  cache->tokens.assign(tokens, tokens + count);
  return cache;
}
void DestroyNativeCache(NativeCache* cache) { delete cache; }

const NativeProgram& NativeFor(const Code& code) {
  static const NativeProgram kNone;
  if (nativeDisabled.load(std::memory_order_relaxed) || code.native == nullptr) return kNone;
  int set = 0;
  if (!nativeBaseline.load(std::memory_order_relaxed) && HasAvx2()) {
    set = (HasAvx512() && !nativeNoAvx512.load(std::memory_order_relaxed)) ? 2 : 1;
  }
  NativeCache& cache = *code.native;
  std::call_once(cache.once[set], [&] { cache.program[set] = CompiledFor(cache.tokens, code, set); });
  return cache.program[set];
}

}  // namespace sm3::detail
