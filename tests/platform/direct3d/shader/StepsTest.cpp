// A Runner resolves straight-line programs into steps of its own (operands settled once, temporaries not
// cleared, results straight into their destination, outputs of partial batches merged by lane). Random
// straight-line programs over every operation, operand form and batch size must give Execute's bits.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/direct3d/shader/Steps.hpp"
#include "testing/Assemble.hpp"
#include "tests/platform/direct3d/shader/ShaderRun.hpp"

namespace sm3::test {
namespace {

bool Resolves(const Program& program) {
  std::vector<detail::Step> whole, partial;
  return detail::ResolveSteps(program.code(), whole, partial);
}

std::unique_ptr<Program> Build(const std::string& text) {
  const std::vector<std::uint32_t> tokens = Assemble(text);
  std::string error;
  return Program::Decode(tokens.data(), tokens.size(), error);
}

// Values that tell operations apart: signs, zeros of both signs, fractions, halves (cnd), large values,
// infinities and NaN.
float Interesting(std::mt19937& random) {
  static const float kValues[] = {0.0f,
                                  -0.0f,
                                  0.5f,
                                  -0.5f,
                                  1.0f,
                                  -1.0f,
                                  0.25f,
                                  2.5f,
                                  -3.75f,
                                  1e30f,
                                  -1e-30f,
                                  8388609.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()};
  if (random() % 3 == 0) return kValues[random() % std::size(kValues)];
  return float(int(random() % 2001) - 1000) / 64.0f;
}

class RandomProgram {
 public:
  RandomProgram(std::mt19937& random, bool pixel) : random_(random), pixel_(pixel) {}

  std::string Text() {
    std::string text = pixel_ ? "ps_3_0\n dcl vPos.xy\n dcl vFace\n" : "vs_3_0\n";
    for (int v = 0; v < 4; ++v) text += " dcl_texcoord" + std::to_string(v) + " v" + std::to_string(v) + "\n";
    if (!pixel_) {
      for (int o = 0; o < 3 + kTemps; ++o)
        text += " dcl_texcoord" + std::to_string(o) + " o" + std::to_string(o) + "\n";
    }
    text += " def c7, 0.5, -2, 3, 0.125\n";
    const int count = 1 + int(random_() % 9);
    for (int i = 0; i < count; ++i) text += " " + Instruction() + "\n";
    // The temporaries end in outputs of their own, so that every value computed can show.
    for (int r = 0; r < kTemps; ++r)
      text += (pixel_ ? " mov oC" + std::to_string(2 + r) : " mov o" + std::to_string(3 + r)) + ", r" +
              std::to_string(r) + "\n";
    return text;
  }

 private:
  int Pick(int n) { return int(random_() % unsigned(n)); }

  std::string Mask(unsigned allowed = 0xF) {
    unsigned mask = 0;
    while (mask == 0) mask = unsigned(1 + Pick(15)) & allowed;
    if (mask == 0xF && Pick(2)) return "";
    std::string text = ".";
    for (int c = 0; c < 4; ++c) {
      if (mask & (1u << c)) text += "xyzw"[c];
    }
    return text;
  }

  std::string Swizzle(bool replicate = false) {
    if (replicate) return std::string(".") + "xyzw"[Pick(4)];
    switch (Pick(3)) {
      case 0: return "";
      case 1: return std::string(".") + "xyzw"[Pick(4)];
      default: {
        std::string text = ".";
        for (int c = 0; c < 4; ++c) text += "xyzw"[Pick(4)];
        return text;
      }
    }
  }

  // Temporaries (one never written, others maybe read before their first write), inputs, constants (c6 beyond the
  // registers the device passes, c7 defined), and in pixel programs vPos and vFace.
  std::string Register() {
    const int kinds = pixel_ ? 5 : 3;
    switch (Pick(kinds)) {
      case 0: return "r" + std::to_string(Pick(kTemps + 1));  // and one never written
      case 1: return "v" + std::to_string(Pick(4));
      case 2: return "c" + std::to_string(Pick(8));
      case 3: return "vPos";
      default: return "vFace";
    }
  }

  std::string Operand(bool replicate = false) {
    std::string reg = Register();
    std::string swizzle = reg == "vFace" ? "" : Swizzle(replicate);
    if (reg == "vFace" && replicate) swizzle = "";
    switch (Pick(4)) {
      case 0: return "-" + reg + swizzle;
      case 1: return reg + "_abs" + swizzle;
      case 2:
        if (Pick(2)) return "-" + reg + "_abs" + swizzle;
        [[fallthrough]];
      default: return reg + swizzle;
    }
  }

  std::string Destination(unsigned allowed = 0xF, bool temporary = false) {
    std::string reg;
    if (temporary) {
      reg = "r" + std::to_string(Pick(kTemps));
    } else if (pixel_) {
      const int which = Pick(allowed == 0xF ? 5 : 4);  // oDepth takes no mask
      reg = which < 2 ? "r" + std::to_string(Pick(kTemps)) : which < 4 ? "oC" + std::to_string(Pick(2)) : "oDepth";
      if (reg == "oDepth") return reg;
    } else {
      reg = Pick(2) ? "r" + std::to_string(Pick(kTemps)) : "o" + std::to_string(Pick(3));
    }
    return reg + Mask(allowed);
  }

  std::string Op(const char* name) { return std::string(name) + (Pick(3) == 0 ? "_sat " : " "); }

  std::string Instruction() {
    // Each stage's own instructions: the first ones of each list are common to both.
    static const char* const kUnary[] = {"mov", "frc", "abs", "nrm", "rcp",  "rsq",
                                         "exp", "log", "sgn", "lit", "expp", "logp"};
    static const char* const kBinary[] = {"add", "sub", "mul", "min", "max", "dp3",
                                          "dp4", "pow", "crs", "slt", "sge", "dst"};
    static const char* const kTernary[] = {"mad", "lrp", "cmp", "dp2add"};
    static const char* const kMatrix[] = {"m4x4", "m4x3", "m3x4", "m3x3", "m3x2"};
    const int unary = pixel_ ? 8 : 12, binary = pixel_ ? 9 : 12, ternary = pixel_ ? 4 : 2;
    switch (Pick(pixel_ ? 7 : 5)) {
      case 0: {
        const std::string op = kUnary[Pick(unary)];
        const bool scalar = op == "rcp" || op == "rsq" || op.compare(0, 3, "exp") == 0 || op.compare(0, 3, "log") == 0;
        return Op(op.c_str()) + Destination() + ", " + Operand(scalar);
      }
      case 1: {
        const std::string op = kBinary[Pick(binary)];
        if (op == "crs") return Op("crs") + Destination(0x7, true) + ", " + Register() + ", " + Register();
        const bool scalar = op == "pow";
        return Op(op.c_str()) + Destination() + ", " + Operand(scalar) + ", " + Operand(scalar);
      }
      case 2: {
        const std::string op = kTernary[Pick(ternary)];
        return Op(op.c_str()) + Destination() + ", " + Operand() + ", " + Operand() + ", " + Operand(op == "dp2add");
      }
      case 3: {
        // Matrix rows are consecutive constant registers.
        const std::string op = kMatrix[Pick(std::size(kMatrix))];
        return Op(op.c_str()) + Destination() + ", " + Operand() + ", c" + std::to_string(Pick(4));
      }
      case 4: return Op("sincos") + Destination(0x3, true) + ", " + Operand(true);
      case 5: return Op(Pick(2) ? "dsx" : "dsy") + Destination() + ", " + Operand();
      default: return "texkill " + std::string(Pick(2) ? "r" : "v") + std::to_string(Pick(4)) + Mask();
    }
  }

  static constexpr int kTemps = 2;  // few, so that instructions often read what others wrote, their own destination too

  std::mt19937& random_;
  bool pixel_;
};

void Fill(Batch& batch, std::mt19937& random) {
  for (auto& reg : batch.in)
    for (auto& component : reg)
      for (float& lane : component) lane = Interesting(random);
  for (auto& reg : batch.out)
    for (auto& component : reg)
      for (float& lane : component) lane = Interesting(random);
  for (auto& component : batch.position)
    for (float& lane : component) lane = float(random() % 64);
  for (float& lane : batch.face) lane = random() % 2 ? 1.0f : -1.0f;
  batch.discarded = 0xDEADBEEFu;
  // Whole batches most often, as a draw has them, and every partial size.
  batch.count = random() % 3 == 0 ? 1 + int(random() % kLanes) : kLanes;
}

TEST(Steps, RandomStraightLineProgramsGiveExecutesBits) {
  std::mt19937 random(77);
  float floats[6][4];
  for (auto& reg : floats)
    for (float& x : reg) x = Interesting(random);
  int ints[16][4] = {};
  int bools[16] = {};
  const Constants constants{floats, 6, ints, bools};
  auto before = std::make_unique<Batch>();
  auto executed = std::make_unique<Batch>();
  int resolved = 0, programs = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = RandomProgram(random, round % 2 == 1).Text();
    const auto program = Build(text);
    if (program == nullptr) continue;  // an operand form the decoder refuses for that operation
    ++programs;
    if (Resolves(*program)) ++resolved;
    for (int batch = 0; batch < 3; ++batch) {
      Fill(*before, random);
      *executed = *before;
      {
        const control::Engine interpreter(true, false);
        Execute(*program, constants, *executed);
      }
      // Compiled code's approximations (exp, log, pow, sincos) meet values here that later instructions
      // magnify past any bound; NativeTest checks them on their own.
      ASSERT_TRUE(RunnersMatchExecute(*program, constants, *before, *executed, !Approximates(*program))) << text;
    }
  }
  // Most programs must decode and take the resolved path, or this compares the interpreter with itself.
  EXPECT_GT(programs, 1000);
  EXPECT_GT(resolved, programs * 3 / 4);
}

// What must stay on the general interpreter, and the shapes that resolve though they look special.
TEST(Steps, ResolveOnlyWhatTheyCanRunAlike) {
  struct Case {
    const char* program;
    bool resolves;
  };
  const Case kCases[] = {
      {"ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", true},
      {"vs_3_0\n dcl_position o0\n add r0.xy, r0.yx, c0\n mov o0, r0",
       true},  // reads its destination, and r0 unwritten
      {"vs_3_0\n dcl_position o0\n sincos r0.xy, c0.x\n mov o0, r0", true},
      {"vs_3_0\n dcl_position o0\n mova a0.x, c0.x\n mov o0, c[a0.x + 1]", false},
      {"vs_3_0\n dcl_position o0\n setp_gt p0, c0, c1\n (p0) mov o0, c2", false},
      {"vs_3_0\n dcl_position o0\n defi i0, 2, 0, 1, 0\n loop aL, i0\n mov o0, c[aL]\n endloop", false},
      {"ps_3_0\n dcl_texcoord v0\n if_lt v0.x, c0.x\n mov oC0, c1\n endif", false},
  };
  for (const Case& c : kCases) {
    const auto program = Build(c.program);
    ASSERT_NE(program, nullptr) << c.program;
    EXPECT_EQ(Resolves(*program), c.resolves) << c.program;
  }
}

// A Runner told which oC0 components nobody reads leaves out the instructions that write only those, and
// runs every other one whole, the unread components of its mask included.
TEST(Steps, InstructionsWritingOnlyUnreadColourAreLeftOut) {
  struct Case {
    const char* program;
    std::uint8_t unread;
    bool alphaWritten;
  };
  const Case kCases[] = {
      {"ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", 0x8, false},
      {"ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", 0x0, true},
      {"ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.xw, v0", 0x8, true},  // x is read
      {"ps_3_0\n dcl_color v0\n mov oC0, v0\n mov oC1.w, v0.x", 0x8, true},         // oC1 is not oC0
  };
  std::mt19937 random(5);
  float floats[1][4] = {{0.5f, 2.0f, -1.0f, 3.0f}};
  int ints[16][4] = {};
  int bools[16] = {};
  const Constants constants{floats, 1, ints, bools};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    const auto program = Build(c.program);
    ASSERT_NE(program, nullptr);
    auto before = std::make_unique<Batch>();
    Fill(*before, random);
    before->count = kLanes;
    const control::Engine interpreter(true, false);  // what compiled code would run in the steps' place
    auto executed = std::make_unique<Batch>(*before);
    Execute(*program, constants, *executed);
    auto run = std::make_unique<Batch>(*before);
    Runner(*program, constants, c.unread).Run(*run);
    EXPECT_EQ(std::memcmp(run->out[0], executed->out[0], 3 * sizeof(run->out[0][0])), 0);
    const float(*alpha)[kLanes] = &(c.alphaWritten ? executed : before)->out[0][3];
    EXPECT_EQ(std::memcmp(run->out[0][3], *alpha, sizeof(run->out[0][3])), 0);
    EXPECT_EQ(std::memcmp(run->out[1], executed->out[1], sizeof(run->out[1])), 0);
  }
}

}  // namespace
}  // namespace sm3::test
