// Runs one assembled program over a batch, for tests: set inputs and constants, run, read outputs.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Program.hpp"

namespace sm3::test {

using Vec4 = std::array<float, 4>;

// Runs the batch `before` every other way a program runs and compares every output bit and the discarded
// lanes with `executed`, the same batch after Execute through the interpreter: a Runner through the
// interpreter, and unless `compiled` is false, the program's machine code for the processor (AVX-512
// where it has it), for AVX2 and for SSE2, through a Runner and through Execute. Programs that compiled code
// approximates (control::Approximates) are held to a small relative bound there instead of the bits. NaN matches any
// NaN: when both operands of an operation are NaN, which one the processor passes on depends on the order of the
// operands, and no instruction tells NaNs apart.
::testing::AssertionResult RunnersMatchExecute(const Program& program, const Constants& constants, const Batch& before,
                                               const Batch& executed, bool compiled = true);

// A texture and the storage behind it, each texel given by a function of where it is.
struct TestTexture {
  std::vector<std::vector<float>> texels;
  std::vector<TextureLevel> levels;
  Texture texture{};

  using Texel = std::function<Vec4(int face, int level, int x, int y, int z)>;
  TestTexture(TextureShape shape, int width, int height, int depth, int levelCount, const Texel& texel) {
    const int faces = shape == TextureShape::Cube ? 6 : 1;
    texels.reserve(faces * levelCount);
    for (int face = 0; face < faces; ++face) {
      for (int level = 0; level < levelCount; ++level) {
        const int w = std::max(1, width >> level), h = std::max(1, height >> level), d = std::max(1, depth >> level);
        std::vector<float>& data = texels.emplace_back();
        for (int z = 0; z < d; ++z) {
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              const Vec4 value = texel(face, level, x, y, z);
              data.insert(data.end(), value.begin(), value.end());
            }
          }
        }
        levels.push_back(TextureLevel{data.data(), w, h, d});
      }
    }
    texture = Texture{shape, levelCount, levels.data()};
  }
  TestTexture(const TestTexture&) = delete;  // `texture` points into this one's storage
  TestTexture& operator=(const TestTexture&) = delete;
};

// Every Run executes through the interpreter (what Out reads) and checks every other way of running
// against it (RunnersMatchExecute).
class ShaderRun {
 public:
  // Assembles and decodes; a program that does not decode fails the calling test with the decoder's
  // message (check program() before using the run).
  explicit ShaderRun(std::string_view assembly);

  const Program* program() const { return program_.get(); }
  const std::string& error() const { return error_; }

  ShaderRun& Input(int reg, const Vec4& value);  // every lane
  ShaderRun& Input(int reg, int lane, const Vec4& value);
  ShaderRun& Position(int lane, float x, float y);
  ShaderRun& Face(int lane, float face);
  ShaderRun& Float(int reg, const Vec4& value);
  ShaderRun& Int(int reg, int x, int y = 0, int z = 0, int w = 0);
  ShaderRun& Bool(int reg, bool value);
  ShaderRun& FloatCount(int count);
  ShaderRun& Lanes(int count);
  // The sampler bindings the program reads (s0 upwards); they must outlive the run.
  ShaderRun& Samplers(const SamplerBinding* bindings, int count);

  // Runs the program; outputs start as a marker value (-7) so that unwritten components show.
  ShaderRun& Run();

  Vec4 Out(int reg, int lane = 0) const;
  std::uint32_t Discarded() const { return batch_->discarded; }

  static constexpr float kUnwritten = -7.0f;

 private:
  std::unique_ptr<Program> program_;
  std::string error_;
  std::unique_ptr<Batch> batch_;
  std::vector<std::array<float, 4>> floats_;
  int floatCount_ = 256;
  std::array<std::array<int, 4>, 16> ints_{};
  std::array<int, 16> bools_{};
  const SamplerBinding* samplers_ = nullptr;
  int samplerCount_ = 0;
};

}  // namespace sm3::test
