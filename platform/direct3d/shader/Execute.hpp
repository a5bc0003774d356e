// Runs a decoded program over one batch of vertices or pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/direct3d/shader/Texture.hpp"

namespace sm3 {

namespace detail {
struct NativeProgram;
struct NativeConstants;
struct SpreadSlots;
}  // namespace detail

// The constant register files as the device holds them. f has floatCount registers; registers the
// program reads beyond that read as 0. i and b hold all 16 registers of their files (b: BOOL per
// register). Constants the program defines itself with def/defi/defb take precedence.
//
// samplers has samplerCount bindings, s0 upwards: 16 for a pixel program, 4 for a vertex program (the
// vertex samplers D3DVERTEXTEXTURESAMPLER0..3 are its s0..s3). A sampler beyond samplerCount reads as
// one with no texture. The textures behind them must stay unchanged and alive while the program runs.
struct Constants {
  const float (*f)[4];
  int floatCount;
  const int (*i)[4];
  const int* b;
  const SamplerBinding* samplers = nullptr;
  int samplerCount = 0;
};

// Pixel lanes come in 2x2 quads: lane 4q+0 (x,y), 4q+1 (x+1,y), 4q+2 (x,y+1), 4q+3 (x+1,y+1);
// ddx/ddy take differences inside a quad.
//
// Execute sets batch.discarded and writes the out registers the program writes; the others keep what
// the caller put there. Lanes at and beyond count are left alone, except that a pixel batch runs whole
// quads (count rounded up to a multiple of 4), so that derivatives see all four pixels.
// Each thread keeps the constants it spread over the lanes for the previous call and spreads again
// only those whose value changed, so calling Execute batch after batch of a draw does not pay for
// binding them each time; a Runner binds them once for a whole draw and is the faster way to run many
// batches. Any number of threads may run at once; each has its own scratch registers.
void Execute(const Program& program, const Constants& constants, Batch& batch);

// Starts compiling the program to machine code on the compiling thread (a device does this when the
// program is created). Until its code is ready, Execute and Runners run the program through the
// interpreter, so that no draw waits for a compile; calls after it is ready run its code. Safe from
// several threads; compiles once.
void Prepare(const Program& program);

// A program bound to one set of constants, for running many batches with them (a draw): the constants the
// program reads directly are spread over the lanes once here instead of once per batch. The registers
// behind `constants` must stay unchanged and alive while the runner is used. Run may be called from
// several threads at once; each thread keeps its own scratch registers.
//
// Batches run through the program's machine code where it compiles, through the general interpreter
// otherwise. A runner made before the code is ready (a draw of a new or edited shader) starts on the
// interpreter and takes the code for the batches after it is ready, so that a long draw does not run
// the interpreter to its end for want of code that came in while it ran. Both give the same results
// (where two NaNs meet, either may be the one passed on; the approximations compiled code makes are
// bounded as Native.hpp says).
class Runner {
 public:
  Runner(const Program& program, const Constants& constants);
  void Run(Batch& batch) const;  // the same as Execute(program, constants, batch)
  // Whether batches run through machine code now.
  bool RunsCode() const;

 private:
  // The code once it has come in, ready for every thread: null until then.
  const detail::NativeProgram* CodeIfReady() const;

  const Program* program_;
  Constants constants_;
  // Shared with the other runners of the same values: a scene draws with few sets of constants.
  std::shared_ptr<const detail::SpreadSlots> slots_;
  // The program as machine code, when it compiles: then every batch runs through it. Set when the runner
  // is made, or by the first batch to find the code ready (under `taking_`, and published by `native_`).
  mutable std::atomic<const detail::NativeProgram*> native_{nullptr};
  mutable std::shared_ptr<const detail::NativeConstants> nativeConstants_;
  mutable std::atomic<bool> awaiting_{false};  // the code may still come in
  mutable std::mutex taking_;
};

}  // namespace sm3
