// Programs compiled to machine code against the interpreter: random straight-line programs over every
// operation and operand form, and random programs with every kind of flow control, predication and
// relative addressing, must give its bits; the instructions compiled code
// approximates must stay within their bounds (Native.hpp) over a sweep of their inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Native.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "testing/Assemble.hpp"
#include "testing/LongShaders.hpp"
#include "tests/platform/direct3d/shader/ShaderRun.hpp"

namespace sm3::test {
namespace {

std::unique_ptr<Program> Build(const std::string& text) {
  std::string error;
  return AssembleProgram(text, error);
}

// A program counts as compiled when NativeFor yields a run function. The Engine is a named local
// so that its setting lasts through that query.
bool Compiles(const Program& program) {
  const control::Engine code(false, false);
  return detail::NativeFor(program.code()).run != nullptr;
}

float Interesting(std::mt19937& random) {
  static const float kValues[] = {0.0f,
                                  -0.0f,
                                  0.5f,
                                  -0.5f,
                                  1.0f,
                                  -1.0f,
                                  0.25f,
                                  2.0f,
                                  2.5f,
                                  3.0f,
                                  -3.75f,
                                  1e30f,
                                  -1e-30f,
                                  8388609.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()};
  if (random() % 4 == 0) return kValues[random() % std::size(kValues)];
  return float(int(random() % 2001) - 1000) / 64.0f;
}

// Every random program declares these samplers; RandomSamplers binds them.
constexpr const char* kSamplerDeclarations = " dcl_2d s0\n dcl_cube s1\n dcl_volume s2\n dcl_2d s3\n";

// A texture instruction of the stage: every form in pixel programs, texldl in vertex programs, with a
// sampler swizzle now and then.
std::string TextureInstruction(std::mt19937& random, bool pixel, const std::string& destination,
                               const std::function<std::string()>& operand) {
  static const char* const kForms[] = {"texldl", "texld", "texldp", "texldb", "texldd"};
  const std::string form = kForms[pixel ? random() % 5 : 0];
  std::string sampler = "s" + std::to_string(random() % 4);
  if (random() % 3 == 0) {
    sampler += ".";
    for (int c = 0; c < 4; ++c) sampler += "xyzw"[random() % 4];
  }
  std::string text = form + " " + destination + ", " + operand() + ", " + sampler;
  if (form == "texldd") text += ", " + operand() + ", " + operand();
  return text;
}

// Textures for the declared samplers (s3 a second 2D sampler, sometimes unbound), under random states, and
// coordinates that land both inside and well outside them.
class RandomSamplers {
 public:
  RandomSamplers()
      : flat_(TextureShape::Flat, 8, 4, 1, 4, Texel),
        cube_(TextureShape::Cube, 4, 4, 1, 3, Texel),
        volume_(TextureShape::Volume, 4, 4, 2, 3, Texel) {}

  const SamplerBinding* Bind(std::mt19937& random) {
    const Texture* textures[4] = {&flat_.texture, &cube_.texture, &volume_.texture,
                                  random() % 4 == 0 ? nullptr : &flat_.texture};
    for (int s = 0; s < 4; ++s) {
      SamplerState& state = bindings_[s].state;
      bindings_[s].texture = textures[s];
      state.mag = Filter(1 + random() % 3);
      state.min = Filter(1 + random() % 3);
      state.mip = Filter(random() % 3);
      state.u = Address(random() % 5);
      state.v = Address(random() % 5);
      state.w = Address(random() % 5);
      for (float& c : state.border) c = float(random() % 5) / 4;
      state.lodBias = float(int(random() % 9) - 4) / 2;
      state.firstLevel = int(random() % 5);
      state.srgb = random() % 4 == 0;
    }
    return bindings_;
  }

 private:
  static Vec4 Texel(int face, int level, int x, int y, int z) {
    const auto hash = unsigned(face * 7919 + level * 104729 + x * 31 + y * 1021 + z * 65537) * 2654435761u;
    return {float(hash >> 24) / 255, float((hash >> 16) & 0xFF) / 255, float((hash >> 8) & 0xFF) / 255,
            float(level) / 4};
  }

  TestTexture flat_, cube_, volume_;
  SamplerBinding bindings_[4];
};

// What both random program generators pick from: masks and swizzles of every form. A narrow program
// writes one or two components an instruction, as scalar shader code does, and its temporaries reach the
// outputs a component at a time: SSE2 code runs such programs four chunks at a time instead of two.
class RandomParts {
 protected:
  RandomParts(std::mt19937& random, bool pixel, bool narrow) : random_(random), pixel_(pixel), narrow_(narrow) {}

  // Returns 0 to n - 1; n must be positive, as it is the divisor.
  int Pick(int n) { return int(random_() % unsigned(n)); }

  // A write mask within `allowed`; a full one written out or left off alike.
  std::string Mask(unsigned allowed = 0xF) {
    unsigned mask = 0;
    while (mask == 0 || (narrow_ && __builtin_popcount(mask) > 2)) mask = unsigned(1 + Pick(15)) & allowed;
    if (mask == 0xF && Pick(2)) return "";
    std::string text = ".";
    for (int c = 0; c < 4; ++c) {
      if (mask & (1u << c)) text += "xyzw"[c];
    }
    return text;
  }

  // replicate: one component, as scalar sources take.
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

  // The version, vPos and vFace in pixel programs, inputs v0..v3, outputs o0..o2 and one for each of
  // `temps` temporaries in vertex programs, and the samplers.
  std::string Declarations(int temps) const {
    std::string text = pixel_ ? "ps_3_0\n dcl vPos.xy\n dcl vFace\n" : "vs_3_0\n";
    for (int v = 0; v < 4; ++v) text += " dcl_texcoord" + std::to_string(v) + " v" + std::to_string(v) + "\n";
    if (!pixel_) {
      for (int o = 0; o < 3 + temps; ++o) text += " dcl_texcoord" + std::to_string(o) + " o" + std::to_string(o) + "\n";
    }
    return text + kSamplerDeclarations;
  }

  // Temporary r<r> into the output `output` whole, or a component at a time in narrow programs.
  std::string Show(const std::string& output, int r) const {
    const std::string temp = "r" + std::to_string(r);
    if (!narrow_) return " mov " + output + ", " + temp + "\n";
    std::string text;
    for (const char c : std::string("xyzw")) text += " mov " + output + "." + c + ", " + temp + "." + c + "\n";
    return text;
  }

  std::mt19937& random_;
  bool pixel_;
  bool narrow_;
};

// Straight-line programs over every operation, operand form and modifier, both stages' own included
// (matrices, sincos, lit, texkill, derivatives, oDepth).
class StraightLineProgram : RandomParts {
 public:
  StraightLineProgram(std::mt19937& random, bool pixel, bool narrow) : RandomParts(random, pixel, narrow) {}

  std::string Text() {
    std::string text = Declarations(kTemps);
    text += " def c7, 0.5, -2, 3, 0.125\n";
    const int count = 1 + int(random_() % 9);
    for (int i = 0; i < count; ++i) text += " " + Instruction() + "\n";
    // The temporaries end in outputs of their own, so that every value computed can show.
    for (int r = 0; r < kTemps; ++r)
      text += Show((pixel_ ? "oC" + std::to_string(2 + r) : "o" + std::to_string(3 + r)), r);
    return text;
  }

 private:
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
    if (Pick(8) == 0) return TextureInstruction(random_, pixel_, Destination(0xF, true), [&] { return Operand(); });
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
};

// Programs of nested ifs (on comparisons, b# and p0), loops and reps (with aL reading constants and
// inputs relatively), breaks, calls into subroutines that return early, predicated writes, setp, mova
// with c[a0] reads, texkill and derivatives, over the exact operations.
class FlowProgram : RandomParts {
 public:
  FlowProgram(std::mt19937& random, bool pixel, bool narrow) : RandomParts(random, pixel, narrow) {}

  std::string Text() {
    std::string text = Declarations(kTemps);
    text += " def c7, 0.5, -2, 3, 0.125\n defi i1, 3, 1, 1, 0\n defb b1, true\n";
    text += Block(0, 2 + Pick(6));
    for (int r = 0; r < kTemps; ++r)
      text += Show((pixel_ ? "oC" + std::to_string(1 + r) : "o" + std::to_string(3 + r)), r);
    text += " ret\n";
    for (int l = 0; l < 2; ++l) {
      text += " label l" + std::to_string(l) + "\n";
      inSubroutine_ = l + 1;
      text += Block(1, 1 + Pick(4));
      inSubroutine_ = 0;
      text += " ret\n";
    }
    return text;
  }

 private:
  // Names a readable register that is legal for the stage at this point in the text. Forms with aL
  // need an enclosing loop and c[a0] needs an earlier mova; without those, the same draws fall
  // back to plain registers.
  std::string Register() {
    switch (Pick(pixel_ ? 7 : 7)) {
      case 0:
      // One more than the temporaries that get written, so r3 is sometimes read although no
      // instruction writes it.
      case 1: return "r" + std::to_string(Pick(kTemps + 1));
      case 2: return "v" + std::to_string(Pick(4));
      case 3: return "c" + std::to_string(Pick(8));
      case 4:
        if (loops_ > 0)
          return pixel_ && Pick(2) ? "v[aL + " + std::to_string(Pick(3)) + "]"
                                   : "c[aL + " + std::to_string(Pick(6)) + "]";
        return "c" + std::to_string(Pick(8));
      case 5:
        // Vertex programs alone get c[a0]; pixel programs use the same draw for vPos and vFace.
        if (!pixel_ && addressWritten_)
          return "c[a0." + std::string(1, "xy"[Pick(2)]) + " + " + std::to_string(Pick(8)) + "]";
        return pixel_ ? (Pick(2) ? "vPos" : "vFace") : "v" + std::to_string(Pick(4));
      default: return loops_ > 0 && Pick(2) ? "aL" : "r" + std::to_string(Pick(kTemps));
    }
  }

  // Adds a swizzle and, in a quarter of the draws each, a negation or _abs. The _abs goes between
  // name and swizzle, as in "c3_abs.x"; relative operands and aL go without it and stay plain.
  std::string Operand() {
    std::string reg = Register();
    std::string swizzle = (reg == "vFace" || reg == "aL") ? "" : Swizzle();
    switch (Pick(4)) {
      case 0: return "-" + reg + swizzle;
      case 1: return reg.find('[') == std::string::npos && reg != "aL" ? reg + "_abs" + swizzle : reg + swizzle;
      default: return reg + swizzle;
    }
  }

  // Two writes in three go to a temporary and the rest to outputs that the closing moves in Text
  // do not touch, so those moves cannot hide a wrong result.
  std::string Destination() {
    if (pixel_) return (Pick(3) ? "r" + std::to_string(Pick(kTemps)) : "oC0") + Mask();
    return (Pick(3) ? "r" + std::to_string(Pick(kTemps)) : "o" + std::to_string(Pick(3))) + Mask();
  }

  std::string Comparison() {
    static const char* const kComparisons[] = {"_gt", "_lt", "_ge", "_le", "_eq", "_ne"};
    return kComparisons[Pick(6)];
  }

  std::string Arithmetic() {
    // Each stage's own instructions.
    static const char* const kUnary[] = {"mov", "frc", "abs", "nrm", "rcp", "rsq", "sgn"};
    static const char* const kBinary[] = {"add", "sub", "mul", "min", "max", "dp3", "dp4", "slt", "sge", "dst"};
    static const char* const kTernary[] = {"mad", "lrp", "cmp", "cnd"};
    const int unary = pixel_ ? 6 : 7, binary = pixel_ ? 7 : 10, ternary = pixel_ ? 4 : 2;
    const std::string predicate =
        predicateWritten_ && Pick(4) == 0 ? std::string(Pick(2) ? "(p0" : "(!p0") + (Pick(2) ? ".x) " : ") ") : "";
    const std::string sat = Pick(4) == 0 ? "_sat " : " ";
    if (Pick(10) == 0) {
      return predicate + TextureInstruction(random_, pixel_, "r" + std::to_string(Pick(kTemps)) + Mask(),
                                            [&] { return Operand(); });
    }
    switch (Pick(pixel_ ? 8 : 7)) {
      case 0: {
        const std::string op = kUnary[Pick(unary)];
        const std::string source = Operand();
        const bool scalar = op == "rcp" || op == "rsq";
        return predicate + op + sat + Destination() + ", " + (scalar ? ReplicateFirst(source) : source);
      }
      case 1:
      case 2: return predicate + kBinary[Pick(binary)] + sat + Destination() + ", " + Operand() + ", " + Operand();
      case 3:
        return predicate + kTernary[Pick(ternary)] + sat + Destination() + ", " + Operand() + ", " + Operand() + ", " +
               Operand();
      case 4:
        predicateWritten_ = true;
        return "setp" + Comparison() + " p0" + Mask() + ", " + Operand() + ", " + Operand();
      case 5:
        if (pixel_) return "texkill r" + std::to_string(Pick(kTemps)) + Mask();
        addressWritten_ = true;
        return "mova a0" + Mask() + ", " + Operand();
      case 6:
        return predicate + "m4x3" + sat + "r" + std::to_string(Pick(kTemps)) + ".xyz, v" + std::to_string(Pick(4)) +
               ", c" + std::to_string(Pick(4));
      default: return predicate + (Pick(2) ? "dsx" : "dsy") + sat + Destination() + ", " + Operand();
    }
  }

  // Cuts a swizzle to its first component or adds ".x" if there is none: "r1.zyxw" becomes "r1.z"
  // and "r1" becomes "r1.x". In "c[a0.x + 3]" the last dot lies inside the brackets, which the
  // search for "]" detects, so ".x" is appended after them.
  static std::string ReplicateFirst(const std::string& source) {
    const std::size_t dot = source.rfind('.');
    if (dot == std::string::npos || source.find(']', dot) != std::string::npos) return source + ".x";
    return source.substr(0, dot + 2);
  }

  // Conditions are divided between comparisons, b0 or b1, and a component of p0. Until a setp has
  // been emitted, the last kind becomes "if b1", which always holds.
  std::string Condition() {
    switch (Pick(3)) {
      case 0: return "if" + Comparison() + " " + ReplicateFirst(Operand()) + ", " + ReplicateFirst(Operand());
      case 1: return std::string("if ") + (Pick(2) ? "!" : "") + "b" + std::to_string(Pick(2));
      default:
        if (!predicateWritten_) return "if b1";
        return std::string("if ") + (Pick(2) ? "!" : "") + "p0." + "xyzw"[Pick(4)];
    }
  }

  // Writes count statements, calling itself for the bodies of ifs and loops. About half the draws
  // are plain arithmetic, and a draw that is not allowed at this place turns into arithmetic too,
  // so the number of statements stays as asked.
  std::string Block(int depth, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      // At depth 3 only arithmetic is generated, which bounds the recursion and the size of the
      // program.
      const int kind = depth < 3 ? Pick(12) : 0;
      if (kind <= 5) {
        text += " " + Arithmetic() + "\n";
      } else if (kind <= 7) {
        text += " " + Condition() + "\n" + Block(depth + 1, 1 + Pick(3));
        if (Pick(2)) text += " else\n" + Block(depth + 1, 1 + Pick(3));
        text += " endif\n";
      } else if (kind == 8) {
        // i0 comes from the device (counts 0..3 in the tests' constants), i1 from defi.
        const bool counted = Pick(2);
        text += counted ? " loop aL, i" + std::to_string(Pick(2)) + "\n" : " rep i" + std::to_string(Pick(2)) + "\n";
        // Raised just for the body, so that breaks and aL operands appear only between the loop's
        // opening and closing lines.
        ++loops_;
        text += Block(depth + 1, 1 + Pick(4));
        --loops_;
        text += counted ? " endloop\n" : " endrep\n";
      } else if (kind == 9 && loops_ > 0) {
        switch (Pick(3)) {
          case 0: text += " break\n"; break;
          case 1:
            text += " break" + Comparison() + " " + ReplicateFirst(Operand()) + ", " + ReplicateFirst(Operand()) + "\n";
            break;
          default:
            text += predicateWritten_ ? std::string(" break ") + (Pick(2) ? "!" : "") + "p0.x\n" : " break\n";
            break;
        }
      } else if (kind == 10 && inSubroutine_ != 1) {
        // l1 may call l0; l0 calls nothing, so there is no recursion.
        const int label = inSubroutine_ == 2 ? 0 : Pick(2);
        text += Pick(2) ? " call l" + std::to_string(label) + "\n"
                        : " callnz l" + std::to_string(label) + ", " + (Pick(2) ? "!" : "") + "b" +
                              std::to_string(Pick(2)) + "\n";
      } else if (kind == 11 && depth > (inSubroutine_ ? 1 : 0)) {
        // Restricted to nested blocks because a ret at the top level would cut off all that
        // follows, in the main program also the moves that expose r0 to r2.
        text += " ret\n";  // inside an if or loop: those lanes leave the subroutine (or the program)
      } else {
        text += " " + Arithmetic() + "\n";
      }
    }
    return text;
  }

  // Temporaries that programs write. Pixel programs copy them to oC1 to oC3, which uses up the
  // four colour outputs, so a larger number would not fit.
  static constexpr int kTemps = 3;

  // Loops and reps open around the text being generated. A subroutine starts at 0 again, even if
  // its call stands inside a loop.
  int loops_ = 0;
  // 0 in the main program, 1 in l0 and 2 in l1.
  int inSubroutine_ = 0;
  // Stays set once a setp has been emitted, for the rest of the program text.
  bool predicateWritten_ = false;
  bool addressWritten_ = false;
};

// A value within +-256, where SSE2 code runs a form of its own for inputs (Native.cpp, kInputBound).
float Bounded(std::mt19937& random) {
  static const float kValues[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 256.0f, -256.0f, 255.75f, -0.0078125f};
  if (random() % 4 == 0) return kValues[random() % std::size(kValues)];
  return float(int(random() % 32769) - 16384) / 64.0f;
}

// Inputs of every kind, or with `bounded` all within +-256.
void Fill(Batch& batch, std::mt19937& random, bool bounded = false) {
  for (auto& reg : batch.in)
    for (auto& component : reg)
      for (float& lane : component) lane = bounded ? Bounded(random) : Interesting(random);
  for (auto& reg : batch.out)
    for (auto& component : reg)
      for (float& lane : component) lane = Interesting(random);
  for (auto& component : batch.position)
    for (float& lane : component) lane = float(random() % 64);
  for (float& lane : batch.face) lane = random() % 2 ? 1.0f : -1.0f;
  batch.discarded = 0xDEADBEEFu;
  batch.count = random() % 3 == 0 ? 1 + int(random() % kLanes) : kLanes;
}

// Float constants, integer and boolean ones, and samplers for random programs.
struct RandomConstants {
  explicit RandomConstants(std::mt19937& random) {
    for (auto& reg : floats)
      for (float& x : reg) x = Interesting(random);
  }
  float floats[6][4];
  int ints[16][4] = {};
  int bools[16] = {};
  RandomSamplers samplers;
  Constants constants{floats, 6, ints, bools};
};

// Programs that decoded, and those of them that compiled.
struct Tally {
  int programs = 0;
  int compiled = 0;
};

// A random program over `batches` random batches (and freshly bound samplers), every engine against the
// interpreter; every other batch has its inputs within +-256. approximatedToo: compiled code is held to its
// bounds even on programs it approximates.
void CheckRandomProgram(const std::string& text, RandomConstants& bound, std::mt19937& random, int batches,
                        bool approximatedToo, Tally& tally) {
  const auto program = Build(text);
  if (program == nullptr) return;  // an operand form the decoder refuses there
  ++tally.programs;
  if (Compiles(*program)) ++tally.compiled;
  bound.constants.samplers = bound.samplers.Bind(random);
  bound.constants.samplerCount = 4;
  auto before = std::make_unique<Batch>();
  auto interpreted = std::make_unique<Batch>();
  for (int batch = 0; batch < batches; ++batch) {
    Fill(*before, random, batch % 2 == 1);
    *interpreted = *before;
    {
      const control::Engine interpreter(true, false);
      Execute(*program, bound.constants, *interpreted);
    }
    const bool compiled = approximatedToo || !control::Approximates(*program);
    ASSERT_TRUE(RunnersMatchExecute(*program, bound.constants, *before, *interpreted, compiled)) << text;
  }
}

// A texture instruction samples both chunks of a pair in one call, made on the first chunk's turn, and a
// lone chunk's lanes alone where flow control is too long to run in pairs: each way, every sampling form
// (the coordinates and gradients changed by the loop, read after it) gives the interpreter's bits.
TEST(Native, SamplesGiveTheInterpretersBitsWithChunksInPairsAndAlone) {
  std::mt19937 random(2027);
  RandomConstants bound(random);
  Tally tally;
  for (const int body : {4, 700}) {  // 700: past the length that runs two chunks at once
    std::string text = std::string("ps_3_0\n dcl_texcoord v0\n dcl_texcoord1 v1\n") + kSamplerDeclarations +
                       " def c0, 1, 0.5, 0.25, 0\n defi i0, 3, 0, 1, 0\n mov r1, v0\n mov r2, v1\n rep i0\n"
                       "  texld r0, r1, s0\n  texldp r3, r1, s3\n  texldb r4, r2, s1\n  texldl r5, r1, s2\n"
                       "  texldd r6, r2, s3, r1, r0\n  add r1, r1, r6\n";
    for (int i = 0; i < body; ++i) text += "  mad r2.zw, r2.zwzw, c0.y, r" + std::to_string(3 + i % 3) + ".xyxy\n";
    text += " endrep\n mov oC0, r1\n mov oC1, r2\n mov oC2, r3\n mov oC3, r4 \n";
    CheckRandomProgram(text, bound, random, 6, false, tally);
  }
  EXPECT_EQ(tally.programs, 2);
  EXPECT_EQ(tally.compiled, 2);
}

TEST(Native, RandomProgramsWithFlowControlGiveTheInterpretersBits) {
  std::mt19937 random(1234);
  RandomConstants bound(random);
  bound.ints[0][0] = 2;
  bound.ints[0][2] = 1;
  bound.bools[0] = 1;
  Tally tally;
  for (int round = 0; round < 1200; ++round) {
    const std::string text = FlowProgram(random, round % 2 == 1, round % 4 >= 2).Text();
    // The device's i0 count changes between programs, 0 (the loop is skipped) included.
    bound.ints[0][0] = round % 4;
    bound.ints[0][1] = round % 3;
    bound.ints[0][2] = round % 5 - 2;
    bound.bools[0] = round % 3 != 0;
    ASSERT_NO_FATAL_FAILURE(CheckRandomProgram(text, bound, random, 2, true, tally));
  }
  // Most programs must decode and compile, or this compares the interpreter with itself.
  EXPECT_GT(tally.programs, 800);
  EXPECT_GT(tally.compiled, tally.programs * 9 / 10);
}

TEST(Native, RandomStraightLineProgramsGiveTheInterpretersBits) {
  std::mt19937 random(77);
  RandomConstants bound(random);
  Tally tally;
  for (int round = 0; round < 1500; ++round) {
    // Compiled code's approximations (exp, log, pow, sincos) meet values here that later instructions
    // magnify past any bound; NativeApproximations checks them on their own.
    ASSERT_NO_FATAL_FAILURE(CheckRandomProgram(StraightLineProgram(random, round % 2 == 1, round % 4 >= 2).Text(),
                                               bound, random, 3, false, tally));
  }
  EXPECT_GT(tally.programs, 1000);
  EXPECT_GT(tally.compiled, tally.programs * 3 / 4);
}

// What compiled code leaves to the interpreter, and shapes that compile though they look special.
TEST(Native, CompilesAllButWhatItCannotRunAlike) {
  struct Case {
    const char* program;
    bool compiles;
  };
  const Case kCases[] = {
      {"ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", true},
      {"vs_3_0\n dcl_position o0\n mova a0.x, c0.x\n mov o0, c[a0.x + 1]", true},
      {"vs_3_0\n dcl_position o0\n defi i0, 2, 0, 1, 0\n loop aL, i0\n mov o0, c[aL]\n endloop", true},
      {"vs_3_0\n dcl_position o0\n sincos r0.xy, c0.x\n mov o0, r0", true},
      {"ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld r0, v0, s0\n texldd r1, v0, s0, c0, c1\n add oC0, r0, r1", true},
      {"vs_3_0\n dcl_position o0\n dcl_cube s3\n texldl r0, c0, s3\n mov o0, r0", true},
      {"vs_3_0\n dcl_position o0\n dcl_texcoord o1\n defi i0, 2, 0, 1, 0\n loop aL, i0\n mov o[aL], c0\n endloop",
       false},
      // Three nested loops of up to 255 passes could outrun the interpreter's instruction budget, which
      // then ends the run where it is; two cannot.
      {"vs_3_0\n dcl_position o0\n rep i0\n rep i0\n add r0, r0, c0\n endrep\n endrep\n mov o0, r0", true},
      {"vs_3_0\n dcl_position o0\n rep i0\n rep i0\n rep i0\n add r0, r0, c0\n endrep\n endrep\n endrep\n mov o0, r0",
       false},
  };
  for (const Case& c : kCases) {
    const auto program = Build(c.program);
    ASSERT_NE(program, nullptr) << c.program;
    EXPECT_EQ(Compiles(*program), c.compiles) << c.program;
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Inside an if or a loop, compiled code writes a register without merging by the mask where the lanes
// left out never read it again. Each program has lanes on both sides in every chunk of four (v0.x takes
// each of 0..31 once, shuffled) and registers of
// both kinds: ones those lanes read later (the else branch, after the endif or loop, in a subroutine) and
// ones written again first. ShaderRun compares every engine's bits with the interpreter's.
TEST(Native, WritesUnderAMaskKeepWhatTheLanesLeftOutReadLater) {
  struct Case {
    const char* program;
    float x;  // the lane with this v0.x
    Vec4 expected;
  };
  const Case kCases[] = {
      // r2, r4 scratch in the loop; r0, r1 carried out of it; r3 read after it though written inside only.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 0.25, 3\n defi i0, 40, 0, 1, 0\n"
       " mov r0, c0.x\n mov r1, c0.x\n rep i0\n  add r2.x, r1.x, c0.y\n  mul r4.x, r2.x, r2.x\n"
       "  mul r3.x, r4.x, c0.z\n  break_ge r2.x, v0.x\n  mov r1.x, r2.x\n  add r0.x, r0.x, r4.x\n endrep\n"
       " mov r2.x, c0.w\n mov r4.x, c0.w\n mov o0.x, r0.x\n mov o0.y, r1.x\n add o0.z, r2.x, r4.x\n mov o0.w, r3.x",
       3,
       {1 + 4, 2, 6, 9 * 0.25f}},
      // The else branch reads r1.x, which the if branch writes and the program writes again after the endif.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 16, 3\n mov r1, c0.w\n"
       " if_lt v0.x, c0.z\n  mov r1.x, c0.y\n  mov r2.x, c0.z\n  add r5.x, r2.x, c0.y\n else\n"
       "  add r5.x, r1.x, c0.z\n endif\n mov r1, c0.x\n mov r2, c0.x\n add o0, r5.x, r1",
       20,
       {19, 19, 19, 19}},
      // The same lanes, the else branch's registers read after the endif.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 16, 3\n mov r1, c0.w\n"
       " if_ge v0.x, c0.z\n  mov r2.x, c0.y\n  mov r1.x, r2.x\n else\n  mov r1.y, c0.z\n  mov r3.x, c0.y\n endif\n"
       " add o0.xy, r1, r3.x\n mov o0.zw, r2.x",
       2,
       {4, 17, 0, 0}},
      // A subroutine after the loop reads what looks like scratch in it.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 0.5, 3\n defi i0, 40, 0, 1, 0\n"
       " mov r1, c0.x\n rep i0\n  add r2.x, r1.x, c0.y\n  break_ge r2.x, v0.x\n  mov r1.x, r2.x\n endrep\n"
       " call l0\n mov r2, c0.x\n mov o0.x, r1.x\n ret\n label l0\n mov o0.yzw, r2.x\n ret",
       5,
       {4, 5, 5, 5}},
      // The else branch's lanes read r2 after an if that may return them: that ret, nested one level below
      // the lanes' own (b0 is false here), does not end the program for them, so r2 keeps its 0.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 16, 3\n"
       " if_lt v0.x, c0.z\n  mov r2, c0.w\n  mov o0, r2\n  ret\n else\n  mov r3.x, c0.y\n endif\n"
       " if b0\n  ret\n endif\n mov o0, r2",
       20,
       {0, 0, 0, 0}},
      // r1.x, written in the first if, is written again before it is read by every lane that goes on to
      // read it (the second if's), so the first if may replace it whole; r2.x the second if reads first.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 16, 3\n mov r1, c0.w\n"
       " if_lt v0.x, c0.z\n  add r1.x, v0.x, c0.y\n  mov r2.x, r1.x\n endif\n"
       " if_ge v0.x, c0.w\n  mul r1.x, v0.x, c0.w\n  add r2.x, r1.x, r2.x\n endif\n add o0, r2.x, c0.x",
       20,
       {60, 60, 60, 60}},
      // The same lanes where the first if's lanes also skip the second: theirs is the first if's r2.x.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 16, 3\n mov r1, c0.w\n"
       " if_lt v0.x, c0.z\n  add r1.x, v0.x, c0.y\n  mov r2.x, r1.x\n endif\n"
       " if_ge v0.x, c0.w\n  mul r1.x, v0.x, c0.w\n  add r2.x, r1.x, r2.x\n endif\n add o0, r2.x, c0.x",
       2,
       {3, 3, 3, 3}},
      // A loop's scratch component read on the next pass only: live around the loop's end.
      {"vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, 0.5, 3\n defi i0, 4, 0, 1, 0\n"
       " mov r0, c0.x\n mov r1, c0.x\n rep i0\n  add r0.x, r0.x, r1.y\n  add r1.y, r1.y, c0.y\n"
       "  mov r2.xy, r1.y\n endrep\n mov o0, r0.x",
       7,
       {6, 6, 6, 6}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    ShaderRun run(c.program);
    ASSERT_NE(run.program(), nullptr);
    ASSERT_TRUE(Compiles(*run.program()));
    for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {float(lane * 13 % kLanes), 0, 0, 0});
    run.Run();
    EXPECT_EQ(run.Out(0, int(c.x) * 5 % kLanes), c.expected);  // 13 * 5 = 1 mod 32
  }
}

// texld finds its level of detail from its quad's coordinates, the lanes outside the mask included, as
// they stand: a coordinate register written inside an if must keep their old value, even where nothing
// after the endif reads it. One lane of each quad samples; its neighbours' coordinates are still 0 there.
TEST(Native, SamplesInsideAnIfSeeTheirQuadsCoordinatesAsTheyWere) {
  const TestTexture levels(TextureShape::Flat, 64, 64, 1, 7, [](int, int level, int, int, int) {
    return Vec4{float(level), 0, 0, 1};
  });
  SamplerBinding binding;
  binding.texture = &levels.texture;
  binding.state.mip = Filter::Point;
  ShaderRun run(
      "ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n def c0, 0.5, 8, 0, 0\n if_lt v0.z, c0.x\n  mul r1, v0, c0.y\n"
      "  texld r0, r1, s0\n  mov oC0, r0\n endif\n mov r1, c0.z\n mov oC1, r1");
  ASSERT_NE(run.program(), nullptr);
  ASSERT_TRUE(Compiles(*run.program()));
  for (int lane = 0; lane < kLanes; ++lane) {
    const int corner = lane % 4;
    run.Input(0, lane,
              {0.5f + 0.01f * float(corner % 2), 0.5f + 0.01f * float(corner / 2), corner == 0 ? 0.0f : 1.0f, 1});
  }
  run.Samplers(&binding, 1).Run();
  EXPECT_EQ(run.Out(0, 4)[0], 6.0f);  // the neighbours' 0 against 4: past the last level
}

// dsx reads its quad's neighbours' registers as they stand, whatever path each took: a write that no path
// of the neighbour's own reads again still gives the lane that reads it through dsx its value.
TEST(Native, DerivativesSeeNeighboursWritesThatTheirOwnPathsNeverRead) {
  ShaderRun run(
      "ps_3_0\n dcl_texcoord v0\n def c0, 0.5, 8, 0, 0\n mov r1, v0\n if_lt v0.z, c0.x\n  mov r1.x, c0.y\n"
      "  dsx r2, r1\n  mov oC0, r2\n endif\n mov r1, c0.z\n mov oC1, r1");
  ASSERT_NE(run.program(), nullptr);
  ASSERT_TRUE(Compiles(*run.program()));
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {float(lane + 1), 0, lane % 4 == 0 ? 0.0f : 1.0f, 1});
  run.Run();
  for (int quad = 0; quad < kLanes; quad += 4) EXPECT_EQ(run.Out(0, quad)[0], float(quad + 2) - 8) << quad;
}

// Quads laid out as a frame lays them, eight columns by four rows of pixels, where a row's two texels along
// x mostly sit side by side in memory and the fast path reads them together: every address mode under each
// mix of filters, magnified, minified across the levels and straddling the texture's edges (where the
// neighbours wrap, mirror, clamp or fall on the border), gives the interpreter's bits at every instruction set;
// so does a texture whose sides are not powers of two (which only SSE2's way takes whole), and one read
// through sRGB.
TEST(Native, CoherentQuadsGiveTheInterpretersBits) {
  const auto texel = [](int, int level, int x, int y, int) {
    return Vec4{float(x) / 31, float(y) / 15, float(level) / 5, float((x * 7 + y * 3) % 11) / 10};
  };
  const TestTexture powers(TextureShape::Flat, 32, 16, 1, 6, texel);
  const TestTexture others(TextureShape::Flat, 24, 10, 1, 5, texel);
  struct Filters {
    Filter mag, min, mip;
  };
  const Filters kFilters[] = {{Filter::Linear, Filter::Linear, Filter::Linear},
                              {Filter::Point, Filter::Linear, Filter::Linear},
                              {Filter::Linear, Filter::Point, Filter::Point},
                              {Filter::Point, Filter::Point, Filter::None},
                              {Filter::Anisotropic, Filter::Linear, Filter::None}};
  struct Footprint {
    float step, u, v;  // the coordinates' change from pixel to pixel, and where the first pixel samples
  };
  const Footprint kFootprints[] = {
      {0.001f, 0.41f, 0.37f},  // magnified, inside
      {0.02f, 0.3f, 0.5f},     // between the first levels
      {0.07f, 0.1f, 0.2f},     // further down
      {0.004f, 0.99f, 0.98f},  // magnified across the last column and row
      {0.05f, -0.2f, 0.9f},    // minified across both edges
      {0.3f, -1.3f, 2.1f},     // the smallest levels, periods away
  };
  struct Sampled {
    const TestTexture* texture;
    bool srgb;
  };
  const Sampled kTextures[] = {{&powers, false}, {&others, false}, {&powers, true}};
  SamplerBinding binding;
  binding.state.border[0] = 0.25f, binding.state.border[3] = 0.75f;
  ShaderRun run("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld r0, v0, s0\n mov oC0, r0");
  ASSERT_NE(run.program(), nullptr);
  ASSERT_TRUE(Compiles(*run.program()));
  for (const Sampled& sampled : kTextures) {
    for (const Address address :
         {Address::Wrap, Address::Mirror, Address::Clamp, Address::Border, Address::MirrorOnce}) {
      for (const Filters& filters : kFilters) {
        for (const Footprint& at : kFootprints) {
          SCOPED_TRACE(testing::Message()
                       << sampled.texture->levels[0].width << "x" << sampled.texture->levels[0].height
                       << (sampled.srgb ? " sRGB" : "") << ", address " << int(address) << ", filters "
                       << int(filters.mag) << int(filters.min) << int(filters.mip) << ", step " << at.step);
          binding.texture = &sampled.texture->texture;
          binding.state.srgb = sampled.srgb;
          binding.state.u = binding.state.v = address;
          binding.state.mag = filters.mag, binding.state.min = filters.min, binding.state.mip = filters.mip;
          for (int lane = 0; lane < kLanes; ++lane) {
            const int quad = lane / 4, x = 2 * (quad % 4) + lane % 2, y = 2 * (quad / 4) + lane / 2 % 2;
            // A slight shear, so that the lanes' levels of detail differ.
            run.Input(0, lane, {at.u + at.step * float(x) * (1 + 0.1f * float(y)), at.v + at.step * float(y), 0, 1});
          }
          run.Samplers(&binding, 1).Run();
        }
      }
    }
  }
}

// The fast path keeps what it learnt of the texture it sampled last: a texture whose levels change under the
// same Texture (a smaller image of as many levels, elsewhere in memory) is sampled as it now is.
TEST(Native, ATextureWhoseLevelsChangeIsSampledAsItNowIs) {
  const auto texel = [](int, int level, int x, int y, int) { return Vec4{float(x), float(y), float(level), 1}; };
  TestTexture texture(TextureShape::Flat, 64, 32, 1, 4, texel);
  const TestTexture smaller(TextureShape::Flat, 16, 8, 1, 4, texel);
  SamplerBinding binding;
  binding.texture = &texture.texture;
  binding.state.mag = binding.state.min = binding.state.mip = Filter::Linear;
  ShaderRun run("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld r0, v0, s0\n mov oC0, r0");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) {
    const int quad = lane / 4, x = 2 * (quad % 4) + lane % 2, y = 2 * (quad / 4) + lane / 2 % 2;
    run.Input(0, lane, {0.6f + 0.03f * float(x), 0.2f + 0.03f * float(y), 0, 1});
  }
  run.Samplers(&binding, 1).Run();
  const Vec4 before = run.Out(0, 5);
  texture.levels = smaller.levels;
  texture.texture.levels = texture.levels.data();
  run.Run();
  EXPECT_NE(run.Out(0, 5), before);
}

// The same, where one level alone moves (its entry in the same array rewritten): the comparison with what
// the fast path kept covers every level, the first and the last alike, at every engine.
TEST(Native, ALevelThatMovesAloneIsSampledWhereItNowIs) {
  const auto texel = [](int, int level, int x, int y, int) { return Vec4{float(x), float(y), float(level), 1}; };
  const auto other = [](int, int level, int x, int y, int) { return Vec4{float(y), float(x), -float(level), 0.5f}; };
  constexpr int kLevels = 9;  // 256 x 256 down to 1 x 1: the levels' description spans several comparisons
  for (const int moved : {0, kLevels - 1}) {
    TestTexture texture(TextureShape::Flat, 256, 256, 1, kLevels, texel);
    const TestTexture elsewhere(TextureShape::Flat, 256, 256, 1, kLevels, other);
    SamplerBinding binding;
    binding.texture = &texture.texture;
    binding.state.mag = binding.state.min = Filter::Linear;
    binding.state.mip = Filter::Point;
    ShaderRun run("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texldl r0, v0, s0\n mov oC0, r0");
    ASSERT_NE(run.program(), nullptr);
    for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {0.3f + 0.01f * float(lane), 0.7f, 0, float(moved)});
    run.Samplers(&binding, 1).Run();
    const Vec4 before = run.Out(0, 5);
    texture.levels[moved].texels = elsewhere.levels[moved].texels;
    run.Run();
    EXPECT_NE(run.Out(0, 5), before) << "level " << moved;
  }
}

// Trilinear sampling on wrapping axes, where SSE2 code addresses four lanes at once: coordinates at the
// edges of what becomes an index (NaN, infinities, past 2^24, negative, whole, -0), magnified, minified
// between levels and past the last, give every engine the interpreter's bits.
TEST(Native, TrilinearWrappingCoordinatesAtTheEdgesGiveTheInterpretersBits) {
  const auto texel = [](int, int level, int x, int y, int) {
    return Vec4{float(x) / 8, float(y) / 4, float(level), float(x ^ y)};
  };
  const TestTexture texture(TextureShape::Flat, 8, 4, 1, 4, texel);
  SamplerBinding binding;
  binding.texture = &texture.texture;
  binding.state.mag = binding.state.min = binding.state.mip = Filter::Linear;
  ShaderRun run("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld r0, v0, s0\n mov oC0, r0");
  ASSERT_NE(run.program(), nullptr);
  const float kEdges[] = {kNaN, kInf, -kInf, 16777216.0f, 3e9f, -3e9f, -0.0f, -0.3f, -1.0f, 1.0f, 0.0625f, 5.5f};
  const float kSpacings[] = {0.0f, 0.01f, 0.3f, 4.0f};  // magnified, then minified towards the last level
  for (const int shift : {0, 8}) {                      // each quad at one edge, with its neighbours `spacing` along
    for (const float spacing : kSpacings) {
      for (int lane = 0; lane < kLanes; ++lane) {
        const int quad = lane / 4 + shift;
        const float u = kEdges[quad % std::size(kEdges)], v = kEdges[(quad + 5) % std::size(kEdges)];
        const float dx = float(lane % 2) * spacing, dy = float(lane / 2 % 2) * spacing;
        run.Input(0, lane, {u + dx, v + dy, 0, 1});
      }
      run.Samplers(&binding, 1).Run();
    }
  }
}

// Point lanes beside linear ones in the same chunk (magnified under a point MAGFILTER, minified under a
// linear MINFILTER) keep their texel's bits: a blend by weight 0 would turn -0 into +0 and an infinity
// into NaN, as it does, in both engines, on the linear lanes.
TEST(Native, PointLanesBesideLinearOnesKeepTheirTexelsBits) {
  const TestTexture levels(TextureShape::Flat, 8, 8, 1, 4, [](int, int, int, int, int) {
    return Vec4{-0.0f, kInf, -kInf, 1};
  });
  SamplerBinding binding;
  binding.texture = &levels.texture;
  binding.state.mag = Filter::Point;
  binding.state.min = Filter::Linear;
  binding.state.mip = Filter::Linear;
  ShaderRun run("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texldl r0, v0, s0\n mov oC0, r0");
  ASSERT_NE(run.program(), nullptr);
  ASSERT_TRUE(Compiles(*run.program()));
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {0.3f, 0.6f, 0, lane % 2 == 0 ? -1.0f : 1.5f});
  run.Samplers(&binding, 1).Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    SCOPED_TRACE(lane);
    const Vec4 out = run.Out(0, lane);
    if (lane % 2 == 0) {
      EXPECT_TRUE(out[0] == 0.0f && std::signbit(out[0]));
      EXPECT_EQ(out[1], kInf);
      EXPECT_EQ(out[2], -kInf);
    } else {
      EXPECT_TRUE(out[0] == 0.0f && !std::signbit(out[0]));
      EXPECT_TRUE(std::isnan(out[1]) && std::isnan(out[2]));
    }
    EXPECT_EQ(out[3], 1.0f);
  }
}

// frc through the conversion to integers where SSE2 has no rounding instruction: every bit of the
// interpreter's, -0, values past 2^23 and past the conversion's range, infinities and NaN included.
// A write inside an if must not reach the lanes it leaves out where the registers they read later are written
// next only inside a loop, which may run no times at all (here rep i0 with a count of 0): lane 0 skips the first
// if, so its r2.x stays 0 and the second if's rcp of it gives +inf. The first program is a fuzz finding
// (fuzz/corpus/engines/ps_unwritten_in_if) as the fuzz target ran it, the second that finding minimised.
TEST(Native, WritesInAnIfStayOutOfTheLanesItSkipsPastALoopThatMayNotRun) {
  const char* const kPrograms[] = {
      "ps_3_0\n dcl_color v0\n dcl_texcoord v1.xy\n mov r0, c3.x\n mov r1.x, c3\n if_ne c0.x, r1.x\n"
      "  mov r0, v0\n endif\n mov_sat r1, r0\n mov r0.x, c3.x\n rep i0\n  break_ge r0.x, c1.x\n"
      "  mul r2, c2, v1.x\n  add r1, r1, r2\n  dp4 r0.x, r0.x, c3.y\n endrep\n mov r0, r1\n if_gt v0.x, c3.z\n"
      "  abs r1.x, r0.wwxx\n  rsq r2.x, r1.x\n  rcp r1.x, r2.x\n  mov r0.y, r1.x\n else\n endif\n mov oC2, r0\n"
      " mov r0.x, c3.x\n rep i0\n  break_ge r0.x, c1.x\n  mul r2, c2, v1.x\n  add r1, r1, r2\n"
      "  dp4 r0.x, r0.x, c3.y\n endrep\n mov r0, r1\n if_gt r0.yxxx, r1.x\n  rcp r1.x, v0.y\n  rsq r0.x, r1.x\n"
      "  rcp r1.x, r2.x\n  mov r0.x, r1.x\n  rcp r1.x, v0.y\n  rsq r2.x, r1.x\n  rcp r1.x, r2.x\n  mov r0.y, r1.x\n"
      " endif\n mov oC2, r0.yxzx",
      "ps_3_0\n dcl_color v0\n dcl_texcoord v1.xy\n if_ne c0.x, r1.x\n  mov r0, v0\n endif\n rep i0\n endrep\n"
      " if_gt v0.x, c3.z\n  rsq r2.x, r1.x\n else\n endif\n rep i0\n  mul r2, c2, v1.x\n endrep\n"
      " if_gt r0.yxxx, r1.x\n  rcp r1.x, r2.x\n  mov r0.x, r1.x\n endif\n mov oC2, r0.yxzx",
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const char* text : kPrograms) {
    SCOPED_TRACE(text);
    ShaderRun run(text);
    ASSERT_NE(run.program(), nullptr);
    ASSERT_TRUE(Compiles(*run.program()));
    run.Float(0, {16, 2, 16, 2}).Float(1, {0.1f, 1, 1e-3f, inf}).Float(2, {0.25f, inf, 0.25f, 4});
    run.Float(3, {-0.5f, 255, 0, 100}).Int(0, 0, 4, 0, 1).Lanes(12);
    for (int lane = 0; lane < 12; ++lane) {
      const float step = 0.25f * float(lane);
      run.Input(0, lane, {-1 + step, 1e-20f + step, -inf, 10 + step}).Input(1, lane, {16 + step, 10 + step, 16, 2});
    }
    run.Run();
    EXPECT_EQ(run.Out(2, 0)[1], inf);  // rcp of lane 0's r2.x, still 0
  }
}

TEST(Native, FracGivesTheInterpretersBitsAtTheEdges) {
  const float kEdges[] = {0.0f,        -0.0f,         0.5f,           -0.5f,      -1e-10f,     1e-30f,
                          -1e-45f,     0.999999f,     -0.999999f,     8388607.5f, -8388607.5f, 8388608.0f,
                          -8388609.0f, 2147483648.0f, -2147483648.0f, 3e9f,       -3e9f,       1e30f,
                          -1e30f,      kInf,          -kInf,          kNaN,       16777215.0f, -3.75f};
  ShaderRun run("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n frc o0, v0");
  for (int lane = 0; lane < kLanes; ++lane) {
    const float x = kEdges[lane % std::size(kEdges)];
    run.Input(0, lane, {x, -x, x * 0.5f, x + 0.25f});
  }
  run.Run();
  EXPECT_EQ(run.Out(0, 2), (Vec4{0.5f, 0.5f, 0.25f, 0.75f}));
}

// frc(-0) is -0 in the interpreter; compiled code skips the step that keeps it so where the value is known
// not to be -0. Each program works out a value that is -0 in some lanes, or looks as if it could be,
// before taking its frc: the -0s of a product that underflows, of -0 + -0, of -0 - +0 and of a negated
// +0 must survive; +0 + -0 gives +0.
TEST(Native, FracKeepsTheSignOfTheZerosThatItsSourceMayHold) {
  const char* const kPrograms[] = {
      " mul r0, v0, c0.y\n frc o0, r0",
      " mul r0, v0, c0.w\n frc o0, r0",          // -1e-30 * 1e-30 underflows to -0
      " mad r0, v0, c0.y, -c0.x\n frc o0, r0",   // x * 1 + -0
      " sub r0, v0, c0.x\n frc o0, r0",          // -0 - +0
      " add r0, v0, c0.x\n frc o0, r0",          // -0 + +0 is +0
      " abs r0, v0\n mov r1, -r0\n frc o0, r1",  // -(+0)
      " mad r0, v0, c0.y, c0.z\n add r1, r0, c0.y\n frc o0, -r1",
      " dp3 r0, v0, c0.yyy\n frc o0, r0",
      " min r0, v0, c0.x\n frc o0, r0",
      " mul_sat r0, v0, c0.z\n frc o0, r0",
      " frc r0, v0\n frc o0, r0",
  };
  const float kValues[] = {-0.0f, 0.0f, -1e-30f, 1e-30f, -1.0f, 1.0f, -0.25f, 2.5f};
  for (const char* body : kPrograms) {
    SCOPED_TRACE(body);
    ShaderRun run(std::string("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, -1, 1e-30\n") + body);
    ASSERT_NE(run.program(), nullptr);
    ASSERT_TRUE(Compiles(*run.program()));
    for (int lane = 0; lane < kLanes; ++lane) {
      const float x = kValues[lane % std::size(kValues)];
      run.Input(0, lane, {x, -x, x * 0.5f, -0.0f});
    }
    run.Run();  // every instruction set against the interpreter, bit for bit
  }
  ShaderRun negative(
      "vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n def c0, 0, 1, -1, 1e-30\n mul r0, v0, c0.w\n frc o0, r0");
  negative.Input(0, {-1e-30f, 1e-30f, 0, 0}).Run();
  EXPECT_TRUE(std::signbit(negative.Out(0, 0)[0]));
  EXPECT_FALSE(std::signbit(negative.Out(0, 0)[1]));
}

// Long programs, where the register allocator has the most to place, compile and give the bits, up to the
// largest the compiler takes (6,000 instructions generated, every call inlined); past it, they run
// through the interpreter, which bounds the time and memory a program's creation takes.
// A loop that lanes leave at different passes, with an if inside, around `body` multiply-adds.
std::string LongLoopVertexShader(int body) {
  std::string text =
      "vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n dcl_texcoord o1\n def c0, 1, 0.5, 0.25, 0\n"
      " defi i0, 12, 0, 1, 0\n mov r0, c0.w\n mov r1, v0\n rep i0\n  break_ge r0.x, v0.x\n"
      "  add r0.x, r0.x, c0.x\n  if_lt r1.y, c0.y\n   mul r1.y, r1.y, -c0.z\n  endif\n";
  for (int i = 0; i < body; ++i) text += "  mad r1.zw, r1.zwzw, c0.y, r" + std::to_string(i % 2) + ".xyxy\n";
  return text + " endrep\n mov o0, r0\n mov o1, r1\n";
}

TEST(Native, LongProgramsCompileUpToTheLimitAndGiveTheInterpretersBits) {
  struct Case {
    std::string text;
    bool compiles;
  };
  const Case kCases[] = {
      {StraightPixelShader(2000), true},
      {StraightVertexShader(5945), true},
      {ManyCallsVertexShader(60, 95), true},  // 60 x 95 inlined, with the main program under 6,000
      {StraightPixelShader(6100), false},
      {ManyCallsVertexShader(60, 100), false},  // 60 x 100 inlined, and the main program
      {LongLoopVertexShader(700), true},        // flow control long enough to run one chunk at a time
  };
  std::mt19937 random(77);
  float floats[32][4];
  for (auto& reg : floats)
    for (float& x : reg) x = Interesting(random);
  int ints[16][4] = {};
  int bools[16] = {};
  const Constants constants{floats, 32, ints, bools};
  for (const Case& c : kCases) {
    const std::string head = c.text.substr(0, c.text.find("def"));
    SCOPED_TRACE(head + std::to_string(std::count(c.text.begin(), c.text.end(), '\n')) + " lines");
    const auto program = Build(c.text);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(Compiles(*program), c.compiles);
    auto before = std::make_unique<Batch>();
    Fill(*before, random);
    before->count = kLanes;
    auto interpreted = std::make_unique<Batch>(*before);
    {
      const control::Engine interpreter(true, false);
      Execute(*program, constants, *interpreted);
    }
    EXPECT_TRUE(RunnersMatchExecute(*program, constants, *before, *interpreted));
  }
}

// What compiled code works out about the values a register holds (to take frc's short way below 2^23 and
// sincos's within +-pi) must hold for every lane: here each operation's range reaches past 2^31, where the
// short frc would be wrong, through min, max, sub, abs, dp3 and sincos.
TEST(Native, RangesWorkedOutFromTheProgramHoldAtTheirEdges) {
  const char* const kPrograms[] = {
      " frc r0, v0\n mul r1.x, r0.x, c0.x\n max r2.x, r1.x, c0.y\n frc o0, r2.x",
      " frc r0, v0\n mul r1.x, r0.x, c0.x\n min r2.x, -r1.x, c0.y\n frc o0, r2.x",
      " frc r0, v0\n mul r1.x, r0.x, c0.x\n sub r2.x, c0.y, r1.x\n abs r3.x, r2.x\n frc o0, r3.x",
      " frc r0, v0\n dp3 r1.x, r0, c0.x\n frc o0, r1.x",
      " sincos r0.y, v0.x\n mul r1.x, r0.y, c0.x\n frc o0, r1.x",
      " frc r0, v0\n mad r1.x, r0.x, c0.z, c0.w\n sincos r2.xy, r1.x\n mul r3.xy, r2, c0.x\n frc o0, r3",
  };
  for (const char* body : kPrograms) {
    const std::string text = std::string(
                                 "vs_3_0\n def c0, 1e12, 0.5, 6.28318548, -3.14159274\n dcl_texcoord v0\n"
                                 " dcl_texcoord o0\n") +
                             body;
    SCOPED_TRACE(text);
    ShaderRun run(text);
    ASSERT_NE(run.program(), nullptr);
    ASSERT_TRUE(Compiles(*run.program()));
    for (int lane = 0; lane < kLanes; ++lane) {
      const float x = float(lane) / 7.0f - 2.0f;
      run.Input(0, lane, {x, 0.25f - x, x * 3.0f, 1.0f});
    }
    run.Run();
  }
}

// SSE2 code runs forms of its own for batches whose inputs all lie within [0, 256] or +-256, where it
// knows more ranges: below, frc of a value within 2^23 (and at least 0) and sincos within +-pi only
// because of such a bound. Inputs up to a bound take its form; one lane past it (in any component read: a
// negative one past [0, 256], a value past 256, NaN and the infinities) sends the batch on to the next
// form, which must give the same bits, as the short ways would not there.
TEST(Native, InputsWithinTheBoundsAndPastThemGiveTheInterpretersBits) {
  const char* const kPrograms[] = {
      " mul r0, v0, c0.x\n frc o0, r0",
      " mul r0.x, v0.y, c0.y\n sincos r1.xy, r0.x\n mov o0, r1",
      // The HLSL compiler's own reduction for sin: frc of x / 2pi + 1/2, then 2pi f - pi.
      (" mad r0.x, v0.z, c0.z, c0.w\n frc r1.x, r0.x\n mad r2.x, r1.x, c1.x, c1.y\n sincos r3.y, r2.x\n"
       " mov o0.x, r1.x\n mov o0.y, r3.y"),
  };
  const float kPast[] = {-0.5f, 256.00003f, -1e5f, kInf, -kInf, kNaN};  // 1e5 * 32767.5 is past 2^31
  for (const char* body : kPrograms) {
    const std::string text = std::string(
                                 "vs_3_0\n def c0, 32767.5, 0.0122718, 0.159154937, 0.5\n"
                                 " def c1, 6.28318548, -3.14159274, 0, 0\n dcl_texcoord v0\n"
                                 " dcl_texcoord o0\n") +
                             body;
    SCOPED_TRACE(text);
    for (const bool signedInputs : {false, true}) {
      for (int past = -1; past < static_cast<int>(std::size(kPast)); ++past) {
        SCOPED_TRACE(std::string(signedInputs ? "+-256, " : "[0, 256], ") + (past < 0 ? "within" : "one lane past"));
        ShaderRun run(text);
        ASSERT_NE(run.program(), nullptr);
        ASSERT_TRUE(Compiles(*run.program()));
        for (int lane = 0; lane < kLanes; ++lane) {
          float x = lane == 0 ? 256.0f : lane == 1 ? 0.0f : lane == 2 ? -0.0f : float(lane * 997 % 512) * 0.5f + 0.25f;
          if (signedInputs && lane % 2 == 1) x = -x;
          run.Input(0, lane, {x, x * 0.75f, x * 0.5f, 255.99998f});
        }
        if (past >= 0) run.Input(0, 17, {kPast[past], kPast[past], kPast[past], kPast[past]});
        run.Run();
      }
    }
  }
}

// ---- the approximated instructions ---------------------------------------------------------------------

// Distance in units in the last place, counting across zero.
long Ulps(float a, float b) {
  // Maps a float's bits to integers in numeric order by negating the magnitude of negative values.
  // Both zeros map to 0, and the smallest positive and negative numbers to 1 and -1, so they are 2
  // apart.
  auto key = [](float x) {
    std::int32_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? -(i & 0x7FFFFFFF) : i;
  };
  return std::labs(long(key(a)) - long(key(b)));
}

// Meeting any one of the three limits is enough. A field left at 0 accepts only an equal value, so
// {0, 0, 0} demands an exact match.
struct Bound {
  int ulps;         // allowed distance in ulps ...
  double absolute;  // ... or this far apart
  double relative;  // ... or this far relative to the interpreter's value
};

// Indexed by the set number in ExpectWithin's loop, so the order must match the Engine arguments
// chosen there.
constexpr const char* kSetNames[] = {"the processor's code", "AVX2 code", "SSE2 code"};

// Runs `op` with its first source from `xs` (one value a lane) and, for pow, its second from `ys`, through
// the interpreter and through compiled code for each instruction set; every component must be within the
// bound, and where the interpreter gives an infinity, zero or NaN, compiled code must give the same.
void ExpectWithin(const std::string& text, const std::vector<float>& xs, const std::vector<float>& ys,
                  const Bound& bound, const std::function<Bound(float, float)>& boundFor = nullptr) {
  SCOPED_TRACE(text);
  const auto program = Build(text);
  ASSERT_NE(program, nullptr);
  // Without this check, a program that is not compiled would be interpreted both times and pass
  // without testing anything.
  ASSERT_TRUE(Compiles(*program));
  float floats[1][4] = {};
  int ints[16][4] = {};
  int bools[16] = {};
  const Constants constants{floats, 1, ints, bools};
  for (std::size_t start = 0; start < xs.size(); start += kLanes) {
    auto before = std::make_unique<Batch>();
    before->count = kLanes;
    for (int l = 0; l < kLanes; ++l) {
      // Repeats the last value in the lanes left over when the inputs do not fill the final batch.
      // A non-empty ys must be as long as xs, because the same index reads both.
      const std::size_t i = std::min(start + l, xs.size() - 1);
      before->in[0][0][l] = xs[i];
      before->in[0][1][l] = ys.empty() ? 0.0f : ys[i];
      // The second operand is stored in y for pow and in w as well, where the lit program picks up
      // its exponent.
      before->in[0][3][l] = ys.empty() ? 0.0f : ys[i];
    }
    auto expected = std::make_unique<Batch>(*before);
    {
      const control::Engine interpreter(true, false);
      Execute(*program, constants, *expected);
    }
    for (const int set : {0, 1, 2}) {
      const bool baseline = set == 2;
      // Set 0 passes neither flag, set 1 the third argument and set 2 the second, in the order of
      // kSetNames.
      const control::Engine code(false, baseline, set == 1);
      auto got = std::make_unique<Batch>(*before);
      Execute(*program, constants, *got);
      for (int c = 0; c < 4; ++c) {
        for (int l = 0; l < kLanes; ++l) {
          const float a = got->out[0][c][l], e = expected->out[0][c][l];
          const float x = before->in[0][0][l], y = before->in[0][1][l];
          // boundFor replaces bound altogether when it is given, which is why the pow tests pass
          // an empty bound.
          const Bound b = boundFor ? boundFor(x, y) : bound;
          if (std::isnan(e) || std::isinf(e) || e == 0.0f) {
            // Any NaN matches any NaN, whatever its bits, and +0 matches -0 because they compare
            // equal. An infinity must have the same sign.
            if ((std::isnan(e) && std::isnan(a)) || a == e) continue;
            // Where the interpreter gives zero, a result within the absolute limit still passes,
            // such as a tiny number that the interpreter flushed or rounded away.
            if (e == 0.0f && std::fabs(a) <= b.absolute) continue;
            ADD_FAILURE() << kSetNames[set] << " x=" << x << " y=" << y << " ."
                          << "xyzw"[c] << ": " << a << ", interpreter " << e;
            // One failure ends the whole sweep, so a broken approximation does not report
            // thousands of lanes.
            return;
          }
          const double diff = std::fabs(double(a) - double(e));
          if (Ulps(a, e) <= b.ulps || diff <= b.absolute || diff <= b.relative * std::fabs(double(e))) continue;
          ADD_FAILURE() << kSetNames[set] << " x=" << x << " y=" << y << " ."
                        << "xyzw"[c] << ": " << a << ", interpreter " << e << " (" << Ulps(a, e) << " ulps)";
          return;
        }
      }
    }
  }
}

// Returns the extra values followed by steps + 1 evenly spaced ones, both ends included. Passing
// one sweep as the extra of another joins two ranges.
std::vector<float> Sweep(float low, float high, int steps, std::vector<float> extra = {}) {
  std::vector<float> values = std::move(extra);
  for (int i = 0; i <= steps; ++i) values.push_back(low + (high - low) * float(i) / float(steps));
  return values;
}

TEST(NativeApproximations, ExpWithinTwoUlps) {
  // The range runs past both ends of what a float can hold: results overflow from 128 up and
  // vanish below about -150. The absolute limit, two of the smallest steps a float has, serves the
  // results near zero.
  const std::vector<float> xs =
      Sweep(-160.0f, 130.0f, 20000,
            {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 127.9f, 128.0f, -126.0f, -149.0f, -150.0f, kInf, -kInf, kNaN, 1e-30f});
  ExpectWithin("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n exp o0, v0.x", xs, {}, {2, std::ldexp(2.0, -149), 0});
  ExpectWithin("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n expp o0, v0.x", xs, {}, {2, std::ldexp(2.0, -149), 0});
}

TEST(NativeApproximations, LogWithinFourUlpsOrNearZeroAbsolutely) {
  std::vector<float> xs = Sweep(-4.0f, 4.0f, 8001,
                                {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, kInf, -kInf, kNaN, 1e-40f, -1e-45f, 1.17549435e-38f,
                                 3.4e38f, 0.70710677f, 1.4142135f, 0.99999994f, 1.0000001f});
  // Adds one value for each power of two from 2^-140 to 2^127, so numbers below the normal range
  // and the very large ones are covered too.
  for (int e = -140; e <= 127; ++e) xs.push_back(std::ldexp(1.37f, e));
  // Near x = 1 the logarithm approaches 0 and a tiny error spans many ulps, so there the absolute
  // limit of 2^-21 decides.
  const Bound bound{4, std::ldexp(1.0, -21), 0};
  ExpectWithin("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n log o0, v0.x", xs, {}, bound);
  ExpectWithin("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n logp o0, v0.x", xs, {}, bound);
}

TEST(NativeApproximations, PowWithinItsBoundAndExactAtTheEdges) {
  std::vector<float> xs, ys;
  const float bases[] = {0.0f, -0.0f, 0.001f, 0.3f,  0.5f,    0.99f, 1.0f, -1.0f,
                         1.5f, 2.0f,  -2.0f,  10.0f, 1000.0f, kInf,  kNaN};
  const float exponents[] = {0.0f,  -0.0f, 1.0f,  -1.0f,  0.5f, 2.0f,  3.0f,
                             16.0f, 64.0f, -3.5f, 100.0f, kInf, -kInf, kNaN};
  // Pairs each of the 15 bases with each of the 14 exponents, 210 pairs in all, pushing to both
  // lists in step.
  for (float x : bases) {
    for (float y : exponents) {
      xs.push_back(x);
      ys.push_back(y);
    }
  }
  std::mt19937 random(9);
  for (int i = 0; i < 4000; ++i) {
    xs.push_back(std::ldexp(float(random() % 10000 + 1) / 10000.0f, int(random() % 20) - 10));
    ys.push_back(float(int(random() % 8001) - 4000) / 100.0f);
  }
  auto bound = [](float x, float y) {
    // An error in log2|x| is multiplied by y before the power is taken, so the allowance grows
    // with |y log2|x||. For 2^16 it is (2 + 16) * 2^-21, about 8.6e-6. For 0^0 the product is NaN,
    // the relative test then fails, and the ulps limit decides.
    const double magnitude = std::fabs(double(y) * std::log2(std::fabs(double(x))));
    return Bound{4, std::ldexp(2.0, -149), std::ldexp(2.0 + magnitude, -21)};
  };
  ExpectWithin("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n pow o0, v0.x, v0.y", xs, ys, {}, bound);
  // lit's z is y^w where x and y are positive, with w held to +-128.
  ExpectWithin(
      "vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n mov r0, v0.yyyy\n mov r0.w, v0.w\n mov r0.y, v0.x\n lit o0, r0", xs,
      ys, {}, [&](float x, float y) { return bound(x, std::fmax(-128.0f, std::fmin(128.0f, y))); });
}

// A whole exponent the program defines is worked out by multiplication: its error grows with the exponent
// rather than with y log2|x|, so bases next to 1 are the hard case; odd powers keep the base's magnitude only.
TEST(NativeApproximations, PowByADefinedWholeExponentWithinItsBound) {
  std::vector<float> xs = {0.0f,  -0.0f, 1.0f,   -1.0f,   2.0f,   -2.0f, kInf,
                           -kInf, kNaN,  1e-30f, -1e-30f, 1e-45f, 3e38f, 0.5f};
  // Below 1 floats are 2^-24 apart, so each k gives its own base; above 1 they are twice as far
  // apart and odd k round to a neighbour.
  for (int k = -300; k <= 300; ++k) xs.push_back(1.0f + float(k) * 5.9604645e-8f);  // 1 + k 2^-24
  std::mt19937 random(4);
  for (int i = 0; i < 3000; ++i) {
    const float magnitude = std::ldexp(float(random() % 100000 + 1) / 100000.0f, int(random() % 16) - 8);
    xs.push_back(random() % 2 ? magnitude : -magnitude);
  }
  // 1e-2 and the like: powers that end below the normal range.
  for (int i = 0; i < 500; ++i)
    xs.push_back(std::ldexp(float(random() % 100000 + 1) / 100000.0f, -int(random() % 40) - 1));
  // Includes powers of two, which need only squarings, and numbers with several bits set, which
  // also need extra products.
  for (const int n : {1, 2, 3, 5, 8, 13, 24, 31, 32}) {
    // c0 holds (n, -n, -n, 0), so the plain, negated and absolute reads all give the exponent n,
    // each through a different source modifier.
    for (const char* read : {"c0.x", "-c0.y", "c0_abs.z"}) {
      const std::string text = "vs_3_0\n def c0, " + std::to_string(n) + ", " + std::to_string(-n) + ", " +
                               std::to_string(-n) + ", 0\n dcl_texcoord v0\n dcl_texcoord o0\n pow o0, v0.x, " + read;
      // The relative limit is n * 2^-24: 2^-24 for n = 1 and 2^-19 for n = 32.
      ExpectWithin(text, xs, {}, {0, std::ldexp(2.0, -149), std::ldexp(double(n), -24)});
    }
  }
}

TEST(NativeApproximations, SinCosWithinTwoToTheMinus21) {
  const float pi = 3.14159265f;
  // Joins a wide sweep with a denser one over a single period, and adds the points where sine or
  // cosine crosses zero or peaks.
  const std::vector<float> xs =
      Sweep(-8192.0f, 8192.0f, 40000, Sweep(-pi, pi, 20000, {0.0f, -0.0f, pi / 2, -pi / 2, pi, 1e-20f}));
  // Both at once, and each alone (which compiled code works out another way).
  for (const char* mask : {"xy", "x", "y"}) {
    // The limit is absolute because sine and cosine pass through zero, where a relative one would
    // ask for far more precision.
    ExpectWithin(std::string("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n sincos r0.") + mask + ", v0.x\n mov o0, r0",
                 xs, {}, {0, std::ldexp(1.0, -21), 0});
  }
  // The HLSL compiler's own reduction (frc, then 2 pi f - pi) lets compiled code know the argument lies
  // within +-pi; it then takes another way, through the edges of that range too. Scales just past pi and
  // well past it go the general way.
  for (const char* mask : {"xy", "x", "y"}) {
    for (const char* scale : {"6.28318548, -3.14159274", "6.2832, -3.1416", "6.4, -3.2"}) {
      // Traced with v0.x = 0: the mad gives 0.5, frc keeps 0.5, and 0.5 * 6.28318548 - 3.14159274
      // is 0, the same angle again. The constant 0.5 goes through a mov here and is read straight
      // from c0.y in the next program, so both shapes are tried.
      ExpectWithin(std::string("vs_3_0\n def c0, 0.159154937, 0.5, ") + scale +
                       "\n dcl_texcoord v0\n dcl_texcoord o0\n"
                       " mov r2.x, c0.y\n mad r1.x, v0.x, c0.x, r2.x\n frc r1.y, r1.x\n mad r1.z, r1.y, c0.z, c0.w\n"
                       " sincos r0." +
                       mask + ", r1.z\n mov o0, r0",
                   xs, {}, {0, std::ldexp(1.0, -21), 0});
      // Zero limits demand the interpreter's exact values for infinities, NaN and both zeros, even
      // though they reach sincos only after the reduction.
      ExpectWithin(std::string("vs_3_0\n def c0, 0.159154937, 0.5, ") + scale +
                       "\n dcl_texcoord v0\n dcl_texcoord o0\n"
                       " mad r1.x, v0.x, c0.x, c0.y\n frc r1.y, r1.x\n mad r1.z, r1.y, c0.z, c0.w\n sincos r0." +
                       mask + ", r1.z\n mov o0, r0",
                   {kInf, -kInf, kNaN, -0.0f, 0.0f}, {}, {0, 0, 0});
    }
  }
  // Infinities and NaN give NaN.
  for (const char* mask : {"xy", "x", "y"}) {
    ExpectWithin(std::string("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n sincos r0.") + mask + ", v0.x\n mov o0, r0",
                 {kInf, -kInf, kNaN}, {}, {0, 0, 0});
  }
}

}  // namespace
}  // namespace sm3::test
