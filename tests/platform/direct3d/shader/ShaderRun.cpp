#include "tests/platform/direct3d/shader/ShaderRun.hpp"

#include <gtest/gtest.h>

#include "tests/platform/direct3d/shader/Assemble.hpp"

namespace sm3::test {

ShaderRun::ShaderRun(std::string_view assembly) : batch_(std::make_unique<Batch>()), floats_(256, Vec4{0, 0, 0, 0}) {
  const std::vector<std::uint32_t> tokens = Assemble(assembly);
  program_ = Program::Decode(tokens.data(), tokens.size(), error_);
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
  floatCount_ = count;
  return *this;
}

ShaderRun& ShaderRun::Lanes(int count) {
  batch_->count = count;
  return *this;
}

ShaderRun& ShaderRun::Run() {
  if (program_ == nullptr) return *this;
  for (auto& reg : batch_->out) {
    for (auto& component : reg) {
      for (float& lane : component) lane = kUnwritten;
    }
  }
  const Constants constants{reinterpret_cast<const float(*)[4]>(floats_.data()), floatCount_,
                            reinterpret_cast<const int(*)[4]>(ints_.data()), bools_.data()};
  Execute(*program_, constants, *batch_);
  return *this;
}

Vec4 ShaderRun::Out(int reg, int lane) const {
  Vec4 value;
  for (int c = 0; c < 4; ++c) value[c] = batch_->out[reg][c][lane];
  return value;
}

}  // namespace sm3::test
