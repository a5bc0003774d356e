// Programs compiled to x86-64 machine code: each batch runs as vector code over 16 lanes at a time with
// AVX-512 (F and DQ), 8 with AVX2, 4 with SSE2 (chosen by the processor), with the program's registers kept in vector
// registers across instructions. A program is compiled once, on the compiling thread, and its code is kept while some
// decoded program with its tokens is alive (NativeCache.cpp).
//
// Every result is the interpreter's bits except where an operation has no exact vector form; those are
// within the bounds below of what the interpreter gives (the interpreter calls the C library):
//   exp, expp         2 ulp (results in the normal range; results below it within 2^-149 * 2)
//   log, logp         4 ulp, or 2^-21 absolute where the result is within 1 of 0
//   pow, lit's z      as exp2(y * log2|x|): relative 2^-21 * (2 + |y * log2|x||)
//   pow by a whole y  where y is 1..32 and defined by the program (def): by multiplication, relative
//                     y * 2^-24 (results below the normal range within 2^-148 besides)
//   sincos            2^-21 absolute for |x| <= 8192 (beyond, the reduction loses accuracy)
// (Their own arithmetic is fused multiply-add where the processor has it, so AVX2 and AVX-512 code may
// differ from SSE2 code within these bounds; a program's mad rounds twice everywhere, as the interpreter's.)
// Where two NaNs meet, either may be the one passed on, as with the interpreter's own kernels.
//
// The interpreter remains the reference and runs whatever the compiler does not take: programs whose
// loops could run past the interpreter's instruction budget, vs writes through o[aL], sincos writing z
// or w, and programs too large to compile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/direct3d/shader/Program.hpp"

namespace sm3 {
struct Batch;
struct SamplerBinding;
}  // namespace sm3

namespace sm3::detail {

struct Code;

// What compiled code reads at run time besides the batch.
struct NativeArgs {
  Batch* batch;
  const float* slots;              // the uniform slots, spread over the lanes (kRegisterFloats each)
  const float* table;              // relative reads: floatLimit + 1 registers of 4 floats, the last one zeros
  const int* integers;             // i0..i15, 4 each, as the program sees them (def values winning)
  const int* bools;                // b0..b15
  const float* zero;               // a register of zeros (reads of v[aL + n] beyond the inputs)
  int count;                       // lanes to run: 1..kLanes, a multiple of 4 for pixels
  const SamplerBinding* samplers;  // Constants::samplers
  int samplerCount;
};

// What compiled code calls for a texture instruction over its chunk of `width` lanes (4, 8 or 16: whole
// quads): block holds the coordinates, then texldd's gradients along x and y, as 4 components of `width`
// floats each, and receives the sample's 4 components after them (at 12 * width). `what` is
// SampleWhat(instruction, code). SampleChunk, for SSE2 code, runs the reference rules with four lanes'
// levels of detail at a time; SampleChunkAvx, for AVX2 and AVX-512 code, runs the fast path where it
// applies (the same bits, as everywhere), after clearing the upper vector
// halves so that the library's own code runs without transition costs (compiled code keeps no vector
// register across the call).
std::uint32_t SampleWhat(std::uint8_t sampler, std::uint8_t form, std::uint8_t textureType);
void SampleChunk(const NativeArgs* args, std::uint32_t what, float* block, int width);
void SampleChunkAvx(const NativeArgs* args, std::uint32_t what, float* block, int width);
// SampleChunkAvx for AVX-512 code: the same bits, sixteen lanes at a time.
void SampleChunkAvx512(const NativeArgs* args, std::uint32_t what, float* block, int width);

using NativeFunction = void (*)(const NativeArgs*);

struct NativeProgram {
  NativeFunction run = nullptr;  // null: the program runs through the interpreter
  bool readsTable = false;       // reads constants relatively, so `table` must be filled
  bool readsIntegers = false;    // has loops or reps, or reads b# conditions
};

// The compiled form of a program for this processor (NativeCache.cpp); run == null when the interpreter
// must run it (or compiled code is switched off). All are safe to call from several threads.
//
// Starts compiling the program on the compiling thread, if it is not compiled or on its way (a device
// does this when it creates the program). Never waits.
void StartNative(const Code& code);
// The code if it is ready, else run == null (and its compile started): what a draw runs. Waits for the
// code instead when nativeWaits is set.
const NativeProgram& NativeIfReady(const Code& code);
// The code, compiled now on this thread or waited for.
const NativeProgram& NativeFor(const Code& code);
// Never waits, whatever nativeWaits says: null while the code is on its way; once its compile is done,
// the result (run == null when the program did not compile), as it is when compiled code is switched off.
const NativeProgram* NativeIfDone(const Code& code);

// Storage for the compiled forms, one per instruction set, owned by the decoded program, which passes
// its token stream (count tokens, the end token included). Destroying it gives up the program's claim
// on the code, which goes when no program holds it.
struct NativeCache;
void DestroyNativeCache(NativeCache* cache);
NativeCache* NewNativeCache(const std::uint32_t* tokens, std::size_t count);

// The code generator (Native.cpp) behind the cache (NativeCache.cpp): compiles for one instruction set
// (0 SSE2, 1 AVX2, 2 AVX-512), or gives run == null. One call at a time; the code stays until released.
NativeProgram CompileNative(const Code& code, int set);
void ReleaseNative(NativeFunction function);
// Gives the compiler's working memory back to the system, as when the compiling thread is idle. One call
// at a time, as CompileNative.
void ReleaseCompilerMemory();

// The instruction set programs compile for: 0 SSE2, 1 AVX2, 2 AVX-512 (the processor's best, unless the
// switches below choose a narrower one).
int ChosenSet();

// Switches, for tests and tools only (see NativeControl.hpp): process-wide.
extern std::atomic<bool> nativeDisabled;        // every program runs through the interpreter
extern std::atomic<bool> nativeBaseline;        // compile for SSE2 even where the processor has AVX2
extern std::atomic<bool> nativeNoAvx512;        // compile for AVX2 even where the processor has AVX-512
extern std::atomic<bool> nativeWaits;           // a draw waits for its program's code rather than interpreting
extern std::atomic<bool> nativeHeld;            // the compiling thread begins nothing new (after WakeNative)
extern std::atomic<int> nativePlannedFailures;  // so many compiles to come run out of memory
void WakeNative();                              // the compiling thread looks at the queue and nativeHeld again
void FinishNative();                            // returns once nothing is queued or being compiled
bool NativeReadyFor(const std::vector<std::uint32_t>& tokens);  // compiled for the chosen set, and alive
std::size_t NativeForms();                                      // compiled forms alive (or queued), for every set

}  // namespace sm3::detail
