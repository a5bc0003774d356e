/*
 * Builds the text of long shader programs by putting random arithmetic between a fixed opening and
 * a fixed closing. Each program defines its constants, declares its inputs, gives all sixteen
 * temporaries a value and draws its instructions from one seeded number sequence. The straight
 * programs then gather the temporaries into the outputs, which keeps every register live to the
 * end. The operands drawn in Instruction must stay within what the callers declare: c0 to c31 and
 * four inputs.
 */
#include "testing/LongShaders.hpp"

#include <cstdint>

namespace sm3::test {

namespace {

constexpr int kTemps = 16;

// A fixed sequence, so that a program is the same on every run and machine.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    int Below(int n) {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken. n must be above zero.
        return int((state_ >> 8) % std::uint32_t(n));
    }

private:
    std::uint32_t state_;
};

std::string Temp(int r) { return "r" + std::to_string(r); }

// One instruction writing r<to> from earlier temporaries, inputs and constants.
std::string Instruction(Sequence& next, int to, int inputs) {
    static const char* const kSwizzles[] = {"", ".yzwx", ".xxyy", ".wzyx", ".zwxy"};
    auto source = [&] {
        // Six kinds in eight read a temporary, so most operands depend on earlier results; kinds 0
        // and 1 read an input or a constant.
        const int kind = next.Below(8);
        std::string s = kind == 0   ? "v" + std::to_string(next.Below(inputs))
                        : kind == 1 ? "c" + std::to_string(next.Below(32))
                                    : Temp(next.Below(kTemps));
        return s + kSwizzles[next.Below(5)];
    };
    const std::string d = Temp(to);
    switch (next.Below(10)) {
        case 0: return "add " + d + ", " + source() + ", " + source();
        case 1: return "mul " + d + ", " + source() + ", " + source();
        case 2:
        case 3: return "mad " + d + ", " + source() + ", " + source() + ", " + source();
        // Writes one component and leaves the other three as they were, so the register's earlier
        // value still matters afterwards.
        case 4: return "dp3 " + d + ".x, " + source() + ", " + source();
        case 5: return "dp4 " + d + ".y, " + source() + ", " + source();
        case 6: return "max " + d + ", " + source() + ", " + source();
        case 7: return "min " + d + ".xy, " + source() + ", " + source();
        case 8: return "mad " + d + ".zw, -" + source() + ", " + source() + ", " + source();
        default: return "frc " + d + ", " + source();
    }
}

std::string Body(Sequence& next, int instructions, int inputs) {
    std::string text;
    // Every temporary defined first, so that each read has a value.
    for (int r = 0; r < kTemps; ++r) text += "mov " + Temp(r) + ", v" + std::to_string(r % inputs) + "\n";
    // Starts at 16 because the moves above count as instructions: 84 asked for gives 16 moves and
    // 68 random ones. Asking for fewer than 16 still gives the 16 moves.
    for (int i = kTemps; i < instructions; ++i) text += Instruction(next, next.Below(kTemps), inputs) + "\n";
    return text;
}

std::string Constants(int seed) {
    std::string text;
    for (int c = 0; c < 32; ++c) {
        const float base = 0.03f * float(c + 1) + 0.001f * float(seed);
        text += "def c" + std::to_string(c) + ", " + std::to_string(base) + ", " + std::to_string(-base * 0.5f) + ", " +
                std::to_string(base * 0.25f) + ", 0.5\n";
    }
    return text;
}

}  // namespace

std::string StraightPixelShader(int instructions, int seed) {
    Sequence next(std::uint32_t(seed) + 1);
    std::string text = "ps_3_0\n" + Constants(seed);
    for (int v = 0; v < 4; ++v) text += "dcl_texcoord" + std::to_string(v) + " v" + std::to_string(v) + "\n";
    const int summed = kTemps - 1;
    // The closing takes 15 adds and one move, so a program of 100 leaves 84 for the body. The
    // count is exact from 32 up, where the body has room for its own 16 moves.
    text += Body(next, instructions - summed - 1, 4);
    for (int r = 1; r < kTemps; ++r) text += "add r0, r0, " + Temp(r) + "\n";
    return text + "mov oC0, r0\n";
}

std::string StraightVertexShader(int instructions, int seed) {
    Sequence next(std::uint32_t(seed) + 7);
    std::string text = "vs_3_0\n" + Constants(seed);
    for (int v = 0; v < 4; ++v) text += "dcl_texcoord" + std::to_string(v) + " v" + std::to_string(v) + "\n";
    text += "dcl_position o0\n";
    for (int o = 1; o <= 4; ++o) text += "dcl_texcoord" + std::to_string(o - 1) + " o" + std::to_string(o) + "\n";
    const int written = 5 + 10;
    text += Body(next, instructions - written, 4);
    // Folds r5 to r15 into the five registers that are written out, by remainder: r5, r10 and r15
    // all end in r0.
    for (int r = 5; r < kTemps; ++r)
        text += "add r" + std::to_string(r % 5) + ", r" + std::to_string(r % 5) + ", " + Temp(r) + "\n";
    for (int o = 0; o <= 4; ++o) text += "mov o" + std::to_string(o) + ", " + Temp(o) + "\n";
    return text;
}

std::string ManyCallsVertexShader(int calls, int body, int seed) {
    // A fixed start, so here the seed reaches only the constants.
    Sequence next(99);
    std::string text = "vs_3_0\n" + Constants(seed);
    for (int v = 0; v < 4; ++v) text += "dcl_texcoord" + std::to_string(v) + " v" + std::to_string(v) + "\n";
    text += "dcl_position o0\n";
    for (int r = 0; r < kTemps; ++r) text += "mov " + Temp(r) + ", v" + std::to_string(r % 4) + "\n";
    for (int c = 0; c < calls; ++c) text += "call l0\nadd r0, r0, r1\n";
    text += "mov o0, r0\nret\nlabel l0\n";
    // Destinations run from r1 to r15, because main keeps its running sum in r0 across the calls.
    for (int i = 0; i < body; ++i) text += Instruction(next, 1 + next.Below(kTemps - 1), 4) + "\n";
    return text + "ret\n";
}

}  // namespace sm3::test
