// Running one assembled program over a batch for the interpreter's tests, checked against every engine.
#include "tests/platform/direct3d/shader/ShaderRun.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/shaderformat/TokenStream.hpp"
#include "testing/Assemble.hpp"

namespace sm3::test {

namespace {

// Every output bit and the discarded lanes alike; with `near`, values within a relative 2^-13 (or 2^-13
// of 1 near zero), the bounds of compiled code's approximations with room for a few operations after them.
::testing::AssertionResult SameOutputs(const char* engine, const Batch& got, const Batch& expected, bool near) {
  // Lanes at or past count are compared too. Both batches started from the same contents, so an
  // engine that writes beyond a partial batch shows up here.
  if (got.discarded != expected.discarded) {
    return ::testing::AssertionFailure() << engine << ": discarded 0x" << std::hex << got.discarded
                                         << ", interpreter 0x" << expected.discarded;
  }
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int l = 0; l < kLanes; ++l) {
        const float a = got.out[r][c][l], b = expected.out[r][c][l];
        // Bytes are compared because == would take 0.0 and -0.0 for equal. Two NaNs pass whatever
        // their bits.
        if (std::memcmp(&a, &b, sizeof(float)) == 0 || (std::isnan(a) && std::isnan(b))) continue;
        // The bound grows with the expected value once that exceeds 1: for b = 8 it is 8/8192,
        // about 0.00098, while for b = 0.1 it stays at 1/8192. A NaN on one side alone makes the
        // comparison false and so fails.
        if (near && std::fabs(a - b) <= std::ldexp(std::fmax(1.0f, std::fabs(b)), -13)) continue;
        return ::testing::AssertionFailure() << engine << ": out[" << r << "]."
                                             << "xyzw"[c] << " lane " << l << " is " << a << ", the interpreter gave "
                                             << b << " (count " << expected.count << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult RunnersMatchExecute(const Program& program, const Constants& constants, const Batch& before,
                                               const Batch& executed, bool compiled) {
  {
    // The enclosing block ends this Engine before the loop below constructs the compiled ones, and
    // the Runner is built and run while it is alive.
    const control::Engine interpreter(true, false);
    const Runner runner(program, constants);
    auto batch = std::make_unique<Batch>(before);
    runner.Run(*batch);
    if (auto same = SameOutputs("a Runner through the interpreter", *batch, executed, false); !same) return same;
  }
  if (!compiled) return ::testing::AssertionSuccess();
  const bool near = control::Approximates(program);
  const struct {
    const char* name;
    bool baseline, avx2;
  } kSets[] = {{"compiled code", false, false}, {"AVX2 code", false, true}, {"SSE2 code", true, false}};
  for (const auto& set : kSets) {
    const control::Engine code(false, set.baseline, set.avx2);
    const char* name = set.name;
    const Runner runner(program, constants);
    auto batch = std::make_unique<Batch>(before);
    runner.Run(*batch);
    if (auto same = SameOutputs(name, *batch, executed, near); !same) return same << " (through a Runner)";
    *batch = before;
    // The batch was put back to `before`, so Execute starts from what the Runner started from and
    // not from the Runner's results.
    Execute(program, constants, *batch);
    if (auto same = SameOutputs(name, *batch, executed, near); !same) return same << " (through Execute)";
  }
  return ::testing::AssertionSuccess();
}

ShaderRun::ShaderRun(std::string_view assembly) : batch_(std::make_unique<Batch>()), floats_(256, Vec4{0, 0, 0, 0}) {
  program_ = AssembleProgram(assembly, error_);
  // EXPECT, since GoogleTest's ASSERT returns from the function and cannot be used in a
  // constructor. On failure the object is still completed, with program_ null, and Run then does
  // nothing.
  EXPECT_NE(program_, nullptr) << error_ << "\nfor:\n" << assembly;
  *batch_ = Batch{};
  batch_->count = kLanes;
}

ShaderRun& ShaderRun::Input(int reg, const Vec4& value) {
  for (int lane = 0; lane < kLanes; ++lane) Input(reg, lane, value);
  return *this;
}

ShaderRun& ShaderRun::Input(int reg, int lane, const Vec4& value) {
  for (int c = 0; c < 4; ++c) batch_->in[reg][c][lane] = value[c];
  return *this;
}

ShaderRun& ShaderRun::Position(int lane, float x, float y) {
  batch_->position[0][lane] = x;
  batch_->position[1][lane] = y;
  return *this;
}

ShaderRun& ShaderRun::Face(int lane, float face) {
  batch_->face[lane] = face;
  return *this;
}

ShaderRun& ShaderRun::Float(int reg, const Vec4& value) {
  floats_[reg] = value;
  return *this;
}

ShaderRun& ShaderRun::Int(int reg, int x, int y, int z, int w) {
  ints_[reg] = {x, y, z, w};
  return *this;
}

ShaderRun& ShaderRun::Bool(int reg, bool value) {
  bools_[reg] = value ? 1 : 0;
  return *this;
}

ShaderRun& ShaderRun::FloatCount(int count) {
  // Changes just how many registers Constants reports. floats_ keeps its 256 entries, so count
  // must not exceed that.
  floatCount_ = count;
  return *this;
}

ShaderRun& ShaderRun::Lanes(int count) {
  batch_->count = count;
  return *this;
}

ShaderRun& ShaderRun::Samplers(const SamplerBinding* bindings, int count) {
  samplers_ = bindings;
  samplerCount_ = count;
  return *this;
}

ShaderRun& ShaderRun::Run() {
  if (program_ == nullptr) return *this;
  // Inputs and constants persist between runs, but the outputs are marked afresh, so that an
  // earlier run's results cannot pass for this one's.
  for (auto& reg : batch_->out) {
    for (auto& component : reg) {
      for (float& lane : component) lane = kUnwritten;
    }
  }
  // Relies on std::array<float, 4> having the layout of float[4], so that the vector's storage
  // reads as rows of four.
  const Constants constants{reinterpret_cast<const float(*)[4]>(floats_.data()),
                            floatCount_,
                            reinterpret_cast<const int(*)[4]>(ints_.data()),
                            bools_.data(),
                            samplers_,
                            samplerCount_};
  // Copied after the marker fill and before Execute overwrites batch_: the other engines must
  // start from these same contents, or components the program leaves unwritten would differ.
  const auto before = std::make_unique<Batch>(*batch_);
  {
    const control::Engine interpreter(true, false);
    Execute(*program_, constants, *batch_);
  }
  EXPECT_TRUE(RunnersMatchExecute(*program_, constants, *before, *batch_));
  return *this;
}

Vec4 ShaderRun::Out(int reg, int lane) const {
  Vec4 value;
  // Values are stored by register, component, then lane, so one lane's vector is gathered from
  // four separate arrays.
  for (int c = 0; c < 4; ++c) value[c] = batch_->out[reg][c][lane];
  return value;
}

}  // namespace sm3::test
