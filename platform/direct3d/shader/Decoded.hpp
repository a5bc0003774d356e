// The interpreter's own instruction form, produced once by Program::Decode and run by Execute.
//
// Everything that can be settled from the token stream alone is settled here: register numbers become
// offsets into the run-time register spaces, constants the program reads become slots that Execute fills
// once per call, matrix instructions carry one source per row, and every flow-control instruction knows
// the index of its partner (if -> else/endif, loop -> endloop, call -> label), so Execute never searches.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/direct3d/shader/Program.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace sm3::detail {

struct NativeCache;  // compiled code for the program (Native.hpp)
void DestroyNativeCache(NativeCache* cache);

// Frames of if, loop, rep and call that one run can hold open at once (the main program's frame aside).
// Decode refuses deeper programs, so Execute never checks.
constexpr int kMaxFrames = 256;

// Where an operand's lanes live while the program runs. Each space is an array of registers of
// [4][kLanes] floats; Execute turns each space into one base pointer per call.
enum class Space : std::uint8_t {
  Temp,         // r#
  Input,        // v#: Batch::in
  Output,       // vs o#, ps oC# / oDepth: Batch::out
  Uniform,      // a constant slot: c# broadcast to all lanes
  Position,     // vPos: Batch::position
  Face,         // vFace: Batch::face, the same value in every component
  Address,      // a0
  LoopCounter,  // aL, broadcast
  Predicate,    // p0, 1.0 where true
  Zero,         // reads as 0: a constant beyond the registers the device passed
  Count
};

enum class Modifier : std::uint8_t { None, Negate, Abs, AbsNegate };

// How a source register number is offset at run time.
enum class Relative : std::uint8_t { None, Address, Loop };

struct Source {
  Space space = Space::Zero;
  Modifier modifier = Modifier::None;
  std::array<std::uint8_t, 4> swizzle{0, 1, 2, 3};
  // Where each channel's lanes start inside the register: swizzle * kLanes (0 for vFace, whose one
  // value serves every component).
  std::array<std::uint8_t, 4> offset{0, kLanes, 2 * kLanes, 3 * kLanes};
  std::uint16_t index = 0;  // register number in its space (a slot number for Uniform)
  // Relative addressing: the register read is number + (a0 or aL).component, checked against the file's
  // size at run time; out of range reads 0. For constants `number` is the c# register, not a slot.
  Relative relative = Relative::None;
  std::uint8_t relativeComponent = 0;
  std::uint8_t file = 0;  // shaderformat::RegisterFile, for relative reads and for messages
  std::uint16_t number = 0;
};

struct Destination {
  Space space = Space::Temp;
  std::uint8_t mask = 0xF;
  bool saturate = false;
  bool relativeLoop = false;  // vs o[aL + index]
  std::uint16_t index = 0;
};

struct Instruction {
  std::uint16_t op = 0;          // shaderformat::Op
  std::uint8_t comparison = 0;   // shaderformat::Comparison for ifc, breakc, setp
  std::uint8_t sourceCount = 0;  // matrix instructions: 1 + rows
  bool predicated = false;
  bool predicateNot = false;
  bool hasDestination = false;
  // No source reads the destination register, so with every lane active the result may be computed
  // straight into it instead of through a scratch register.
  bool direct = false;
  // if b#, callnz b#, loop/rep i#: the constant register; conditionNot inverts b#/p0 conditions.
  bool conditionNot = false;
  bool conditionOnPredicate = false;
  std::uint8_t conditionComponent = 0;
  std::uint8_t constantRegister = 0;
  // texld, texldp, texldb, texldl, texldd: the sampler s#, its swizzle (applied to the sample), and the
  // form (SampleForm); the coordinates are sources[0], texldd's gradients sources[1] and sources[2].
  std::uint8_t sampler = 0;
  std::uint8_t sampleForm = 0;
  std::array<std::uint8_t, 4> samplerSwizzle{0, 1, 2, 3};
  std::int32_t target = -1;   // partner: else/endif, endloop/endrep, loop start, label, innermost loop end
  std::int32_t target2 = -1;  // if: its endif when it has an else
  Destination destination;
  Source predicate;
  std::array<Source, 5> sources;
};

// A constant the program reads directly, filled into a slot once per Execute.
struct UniformSlot {
  std::uint16_t reg = 0;
  bool defined = false;  // by def in the program, so `value` wins over the device's registers
  std::array<float, 4> value{};
};

// The instructions that move the program counter or change which lanes are active.
inline bool IsFlowControl(std::uint16_t op) {
  switch (op) {
    case shaderformat::kIf:
    case shaderformat::kIfC:
    case shaderformat::kElse:
    case shaderformat::kEndIf:
    case shaderformat::kLoop:
    case shaderformat::kRep:
    case shaderformat::kEndLoop:
    case shaderformat::kEndRep:
    case shaderformat::kBreak:
    case shaderformat::kBreakC:
    case shaderformat::kBreakP:
    case shaderformat::kCall:
    case shaderformat::kCallNz:
    case shaderformat::kRet:
    case shaderformat::kLabel: return true;
    default: return false;
  }
}

struct Code {
  Stage stage = Stage::Vertex;
  std::vector<Declaration> inputs;
  std::vector<Declaration> outputs;
  bool usesPosition = false;
  bool usesFace = false;
  bool writesDepth = false;
  bool canDiscard = false;
  std::uint8_t colorOutputs = 0;
  std::size_t tokenCount = 0;
  // The texture type each sampler's dcl gives (shaderformat::TextureType), 0 where none is declared.
  std::array<std::uint8_t, 16> samplerTypes{};
  bool samples = false;  // has texture instructions

  std::vector<Instruction> instructions;
  std::int32_t mainEnd = 0;  // the main program is instructions [0, mainEnd)
  std::vector<UniformSlot> slots;
  int temps = 0;                      // highest r# used + 1: Execute clears only these
  int maxFrames = 0;                  // deepest nesting of if/loop/call frames on any path
  int floatLimit = 0;                 // c# registers of the profile: 256 vs, 224 ps
  int inputLimit = 0;                 // v# registers: 16 vs, 10 ps
  bool usesLoopCounterLanes = false;  // aL read as an ordinary source, so Execute keeps lanes of it
  bool usesAddress = false;           // a0 is written or indexes (and so must start each run cleared)
  bool usesPredicate = false;         // p0 is written or read
  // The main program holds no flow control: it runs once from top to bottom with every lane it started
  // with, so Execute needs neither its frames nor its step budget.
  bool straightLine = false;

  // def/defi/defb values, for relative reads and for the flow-control constants.
  std::vector<std::array<float, 4>> definedFloats;  // floatLimit entries
  std::vector<std::uint8_t> isDefinedFloat;         // floatLimit entries
  std::array<std::array<int, 4>, 16> definedInts{};
  std::uint16_t definedIntMask = 0;
  std::array<int, 16> definedBools{};
  std::uint16_t definedBoolMask = 0;

  // The program as machine code, compiled the first time it runs.
  std::unique_ptr<NativeCache, void (*)(NativeCache*)> native{nullptr, DestroyNativeCache};
};

}  // namespace sm3::detail
