/*
 * Checks that two compilations of one shader compute the same results, and writes random shaders
 * to check with. CompareRewrites compiles the source twice and hands both programs to
 * ComparePrograms, which decodes them, compares their constant tables, runs them on identical
 * constants and inputs, and compares first the discarded lanes and then the outputs bit by bit. It
 * stops at the first difference. ShaderWriter makes its source text from a stream of choices
 * supplied by the caller, so the same answers to the same questions give the same shader.
 */
#include "testing/RewriteCheck.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Disassemble.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace hlsl::test {
namespace {

// Chosen to reach the edges of float arithmetic: 1e20 squared overflows to infinity, 1e-20 squared
// falls among the denormals, and the two zeros differ only in their sign bit.
const float kValues[] = {0.0f,   -0.0f,   1.0f,  -1.0f,  0.5f,  -0.5f,  2.0f,     3.25f,     -7.75f, 100.0f,
                         255.5f, -256.0f, 1e-3f, 1e-20f, 1e20f, 3e38f,  0.1f,     0.7f,      10.0f,  16.0f,
                         -3.0f,  0.25f,   1.5f,  -0.75f, 64.0f, 200.0f, INFINITY, -INFINITY, NAN};
constexpr std::size_t kValueCount = sizeof kValues / sizeof kValues[0];
constexpr int kCount = 16;  // lanes run: whole quads, and more than one chunk of the widest code

// The constant table: the first comment whose body starts with 'CTAB'.
std::vector<std::uint32_t> ConstantTable(const std::vector<std::uint32_t>& code) {
    // Token 0 is the version, so the search begins after it.
    for (std::size_t at = 1; at < code.size(); ++at) {
        if (!shaderformat::IsComment(code[at])) continue;
        const std::size_t length = shaderformat::CommentLength(code[at]);
        if (at + 1 + length <= code.size() && length > 0 && code[at + 1] == 0x42415443u)
            return {code.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    code.begin() + static_cast<std::ptrdiff_t>(at + 1 + length)};
        // Steps over the comment's body, so that its data is not taken for tokens.
        at += length;
    }
    // Two programs without a table both give an empty one and so compare as equal.
    return {};
}

// Any NaN matches any other, whatever its sign or payload. Everything else must agree in every
// bit, so 0.0 and -0.0 count as different although == calls them equal.
bool Same(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

RewriteComparison CompareRewrites(const std::string& source, const hlsl::CompileOptions& options,
                                  const std::string& values) {
    RewriteComparison comparison;
    hlsl::CompileOptions rewritten = options, generated = options;
    rewritten.skipOptimization = false;
    generated.skipOptimization = true;
    const hlsl::CompileResult first = hlsl::CompileSource(source, "rewrites.hlsl", rewritten);
    const hlsl::CompileResult second = hlsl::CompileSource(source, "rewrites.hlsl", generated);
    // A source that fails to compile either way leaves compared false and difference empty, so an
    // empty difference means agreement only when compared is true.
    if (!first.succeeded || !second.succeeded) return comparison;
    return ComparePrograms(first.code, second.code, values);
}

RewriteComparison ComparePrograms(const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& second,
                                  const std::string& values) {
    RewriteComparison comparison;
    // Code that reads constants by index reads the literals past an array's end, which the rewrites place
    // anew: nothing to compare there.
    if (sm3::Disassemble(first.data(), first.size()).find("[a") != std::string::npos) return comparison;
    std::string error;
    const auto withRewrites = sm3::Program::Decode(first.data(), first.size(), error);
    const auto asGenerated = sm3::Program::Decode(second.data(), second.size(), error);
    if (withRewrites == nullptr || asGenerated == nullptr) return comparison;
    // Set before the tables are checked, since a mismatch there is a real finding even though
    // neither program is run.
    comparison.compared = true;
    if (ConstantTable(first) != ConstantTable(second)) {
        comparison.difference = "the constant tables differ";
        return comparison;
    }

    // An empty string becomes one zero byte, which keeps the remainder in pick defined. Each pick
    // is then 0: all floats 0.0, all integers -1 and all bools 0.
    const std::string picks = values.empty() ? std::string(1, '\0') : values;
    std::size_t next = 0;
    // The cast makes each byte 0 to 255 whether or not plain char is signed, so the remainders
    // below cannot go negative.
    auto pick = [&] { return static_cast<std::uint8_t>(picks[next++ % picks.size()]); };
    // Static storage is shared by successive calls, but all three arrays are refilled completely
    // below, so no value carries over from one comparison to the next.
    static float floats[256][4];
    static int ints[16][4];
    static int bools[16];
    for (auto& reg : floats)
        for (float& f : reg) f = kValues[pick() % kValueCount];
    // Gives -1 to 5: a byte of 6 becomes 5 and a byte of 7 wraps to -1. Loop counts taken from
    // these registers therefore stay small.
    for (auto& reg : ints)
        for (int& i : reg) i = pick() % 7 - 1;
    for (int& b : bools) b = pick() & 1;
    const sm3::Constants constants{floats, 256, ints, bools, nullptr, 0};

    auto start = std::make_unique<sm3::Batch>();
    // Whatever is not filled in below starts as zero rather than as leftover memory, so it cannot
    // cause a difference between the runs.
    std::memset(start.get(), 0, sizeof(sm3::Batch));
    start->count = kCount;
    for (auto& reg : start->in)
        for (auto& component : reg)
            for (float& lane : component) lane = kValues[pick() % kValueCount];
    // Each four lanes form a 2 by 2 block of pixels, and the blocks run to the right: lanes 0 to 3
    // are (0,0), (1,0), (0,1), (1,1), and lane 6 is (2,1). Every third lane faces the other way,
    // so each block holds both signs.
    for (int lane = 0; lane < sm3::kLanes; ++lane) {
        start->position[0][lane] = float(lane % 2 + 2 * (lane / 4));
        start->position[1][lane] = float((lane / 2) % 2);
        start->face[lane] = lane % 3 == 0 ? -1.0f : 1.0f;
    }
    // Each program gets its own copy, because running one writes into its batch.
    auto a = std::make_unique<sm3::Batch>(*start), b = std::make_unique<sm3::Batch>(*start);
    sm3::Execute(*withRewrites, constants, *a);
    sm3::Execute(*asGenerated, constants, *b);
    // Must come before the outputs are compared: the loop below consults only a's mask, which is
    // enough once both masks are known to be equal.
    if (a->discarded != b->discarded) {
        comparison.difference = "discarded lanes differ: " + std::to_string(a->discarded) + " with the rewrites, " +
                                std::to_string(b->discarded) + " as generated";
        return comparison;
    }
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 4; ++c)
            for (int lane = 0; lane < kCount; ++lane) {
                // A discarded pixel is never written, so the programs may leave different values
                // in its outputs.
                if ((a->discarded >> lane) & 1) continue;
                const float x = a->out[r][c][lane], y = b->out[r][c][lane];
                if (Same(x, y)) continue;
                char text[160];
                // Nine significant digits tell any two floats apart, and the hexadecimal bits show
                // the exact pattern as well.
                std::snprintf(text, sizeof text,
                              "o%d.%c lane %d: %.9g (%08x) with the rewrites, %.9g (%08x) as generated", r, "xyzw"[c],
                              lane, double(x), unsigned(std::bit_cast<std::uint32_t>(x)), double(y),
                              unsigned(std::bit_cast<std::uint32_t>(y)));
                comparison.difference = text;
                return comparison;
            }
    return comparison;
}

namespace {

// Writes one random shader; every choice goes through choose_.
class ShaderWriter {
public:
    // Keeps a reference to the callable, which must outlive the writer.
    ShaderWriter(const std::function<unsigned(unsigned)>& choose, bool vertex) : choose_(choose), vertex_(vertex) {}

    std::string Write() {
        std::string text = "float4 u0, u1, u2, u3;\nfloat k;\nbool flag;\n";
        text += vertex_ ? "void main(float4 a : POSITION, float4 b : TEXCOORD0, float4 c : NORMAL,\n"
                          "          out float4 oPos : POSITION, out float4 oTex : TEXCOORD0) {\n"
                        : "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, float4 c : COLOR0) : COLOR {\n";
        text += "    float4 r0 = a, r1 = b, r2 = c;\n    float x0 = a.x, x1 = b.y;\n";
        // Between 3 and 12 statements at the top level; blocks add their own inside.
        const int statements = 3 + int(Choose(10));
        for (int s = 0; s < statements; ++s) text += Statement(1);
        // Reads all five locals, so that an assignment to any of them can reach an output instead
        // of being dropped as dead code.
        const std::string result = "r0 + r1 * r2.wzyx + float4(x0, x1, x0 * x1, 1)";
        text += vertex_ ? "    oPos = " + result + ";\n    oTex = r1 - r2;\n}\n" : "    return " + result + ";\n}\n";
        return text;
    }

private:
    // Reduces whatever the callable returns to below n, so the array indexes built from it stay in
    // range. With n zero the callable is not asked.
    unsigned Choose(unsigned n) { return n == 0 ? 0 : choose_(n) % n; }

    // `width` components picked by `bits` from the first `from`.
    static std::string Swizzle(unsigned bits, int width, int from = 4) {
        std::string out = ".";
        // Two bits pick each component, lowest first: bits 27 with width 4 give ".wzyx". With from
        // at 2 the same bits give ".yxyx", never naming a component the value lacks.
        for (int i = 0; i < width; ++i) out += "xyzw"[((bits >> (2 * i)) & 3) % unsigned(from)];
        return out;
    }

    std::string Type(int width) const { return width == 1 ? "float" : "float" + std::to_string(width); }

    std::string Leaf(int width) {
        const char* const vectors[] = {"a", "b", "c", "u0", "u1", "u2", "u3", "r0", "r1", "r2"};
        switch (Choose(5)) {
            case 0:
            case 1: return std::string(vectors[Choose(10)]) + Swizzle(Choose(256), width);
            case 2: {
                const std::string scalar = Choose(3) == 0 ? "k" : Choose(2) ? "x0" : "x1";
                // The cast copies the scalar into every component, giving the operand the width
                // its place requires.
                return width == 1 ? scalar : "(" + Type(width) + ")" + scalar;
            }
            default: {
                const char* const literals[] = {"0.0",   "1.0",   "0.5",   "-2.0", "3.25",
                                                "0.001", "256.0", "-0.75", "2.0",  "10.0"};
                const std::string literal = literals[Choose(10)];
                return width == 1 ? literal : "(" + Type(width) + ")" + literal;
            }
        }
    }

    // What the rewrites find again: an earlier expression of the same width, written out once more.
    std::string Expression(int width, int depth) {
        auto& seen = seen_[width - 1];
        // The repeat is of text, not of value: if r0 was assigned in between, the same words mean
        // something else, and a rewrite that merged them would show up as a difference.
        // Expressions name no loop counter, so a repeat is valid in any scope.
        if (!seen.empty() && Choose(4) == 0) return seen[Choose(unsigned(seen.size()))];
        // Depth 3 forces a leaf, which ends the recursion. A repeated expression can still bring
        // deeper nesting with it.
        std::string e = depth >= 3 || Choose(4) == 0 ? Leaf(width) : Compound(width, depth + 1);
        // Keeps the first twelve of each width, which bounds how far repeats within repeats can
        // grow. Operands are stored before the expression that contains them.
        if (seen.size() < 12) seen.push_back(e);
        return e;
    }

    std::string Compound(int width, int depth) {
        // Zero stands for the width of the whole expression; other widths are asked for where an
        // operation changes width.
        auto sub = [&](int w = 0) { return Expression(w == 0 ? width : w, depth); };
        switch (Choose(16)) {
            case 0: return "(" + sub() + " + " + sub() + ")";
            case 1: return "(" + sub() + " - " + sub() + ")";
            case 2: return "(" + sub() + " * " + sub() + ")";
            case 3: return "(" + sub() + " * " + sub() + " + " + sub() + ")";
            case 4: return "(" + sub() + " * " + sub(1) + ")";
            case 5: {
                const char* const ops[] = {"<", ">", "<=", ">=", "==", "!="};
                return "((" + sub() + " " + ops[Choose(6)] + " " + sub() + ") ? " + sub() + " : " + sub() + ")";
            }
            case 6: {
                const char* const fns[] = {"min", "max", "step", "pow"};
                return std::string(fns[Choose(4)]) + "(" + sub() + ", " + sub() + ")";
            }
            case 7: {
                const char* const fns[] = {"abs",   "frac", "floor", "ceil", "saturate", "sqrt",
                                           "rsqrt", "exp2", "log2",  "sin",  "cos",      "sign"};
                return std::string(fns[Choose(12)]) + "(" + sub() + ")";
            }
            case 8: return "lerp(" + sub() + ", " + sub() + ", " + sub() + ")";
            case 9: return "(" + sub() + " / " + sub() + ")";
            case 10: return "-(" + sub() + ")";
            // The wider width is 2 to 4 for a scalar, 3 or 4 for width 2, and 4 for width 3. Width
            // 4 has nothing wider: the inner min keeps the choice at one option and the outer one
            // brings 5 back to 4.
            case 11: {
                // Part of a wider value.
                const int wider = std::min(4, width + 1 + int(Choose(unsigned(4 - std::min(width, 3)))));
                return "(" + sub(wider) + ")" + Swizzle(Choose(256), width, wider);
            }
            case 12:
                // Only a scalar can come from dot or distance, so wider requests get a comparison
                // turned into 0 or 1 per component.
                if (width == 1) {
                    const int w = 2 + int(Choose(3));
                    return (Choose(2) ? "dot(" : "distance(") + sub(w) + ", " + sub(w) + ")";
                }
                return "(float" + std::to_string(width) + ")(" + sub() + " > " + sub() + ")";
            case 13: return width == 1 ? "length(" + sub(3) + ")" : "normalize(" + sub() + ")";
            case 14: return "clamp(" + sub() + ", " + sub() + ", " + sub() + ")";
            default: return "fmod(" + sub() + ", " + sub() + ")";
        }
    }

    std::string Statement(int depth) {
        const std::string indent(4 * depth, ' ');
        // At depth 3 only kinds 0 to 5, the assignments, remain, so blocks nest at most two deep
        // and the recursion ends.
        const unsigned kind = Choose(depth >= 3 ? 6 : 9);
        if (kind <= 1) {
            const std::string r = "r" + std::to_string(Choose(3));
            return indent + r + " = " + Expression(4, 0) + ";\n";
        }
        if (kind <= 3) {
            // A masked write: scalar or narrow work on part of a vector.
            const int width = 1 + int(Choose(3));
            // The written components are adjacent and must fit within four: width 2 allows a start
            // of 0 to 2, that is xy, yz or zw.
            const unsigned first = Choose(unsigned(5 - width));
            std::string mask;
            for (int i = 0; i < width; ++i) mask += "xyzw"[first + unsigned(i)];
            const char* const assigns[] = {" = ", " += ", " *= "};
            return indent + "r" + std::to_string(Choose(3)) + "." + mask + assigns[Choose(3)] + Expression(width, 0) +
                   ";\n";
        }
        if (kind <= 5) return indent + (Choose(2) ? "x0" : "x1") + " = " + Expression(1, 0) + ";\n";
        if (kind == 6) {
            const std::string condition =
                Choose(3) == 0 ? "(flag)"
                               : "(" + Expression(1, 1) + (Choose(2) ? " < " : " >= ") + Expression(1, 1) + ")";
            std::string text = indent + "if " + condition + " {\n";
            const int count = 1 + int(Choose(3));
            for (int s = 0; s < count; ++s) text += Statement(depth + 1);
            if (Choose(2)) {
                text += indent + "} else {\n";
                for (int s = 0; s < count; ++s) text += Statement(depth + 1);
            }
            return text + indent + "}\n";
        }
        if (kind == 7) {
            // The counter is never reset, so no two loops of a shader share a variable name.
            const std::string i = "i" + std::to_string(loops_++);
            std::string text =
                indent + "for (int " + i + " = 0; " + i + " < " + std::to_string(1 + Choose(4)) + "; " + i + "++) {\n";
            // With bounds of 1 to 4 and at most two loops nested, an inner body runs no more than
            // 16 times per entry into the outer loop.
            const int count = 1 + int(Choose(3));
            for (int s = 0; s < count; ++s) text += Statement(depth + 1);
            if (Choose(3) == 0) text += indent + "    if (x0 > 100) break;\n";
            return text + indent + "}\n";
        }
        // clip exists only for pixel shaders, so a vertex shader gets an assignment in its place.
        // The four-component form discards when any component is below zero.
        if (!vertex_) return indent + "clip(" + Expression(Choose(2) ? 1 : 4, 1) + ");\n";
        return indent + "x1 = " + Expression(1, 0) + ";\n";
    }

    const std::function<unsigned(unsigned)>& choose_;
    bool vertex_;
    // Indexed by width minus one, so that a repeated expression always has the width asked for.
    std::vector<std::string> seen_[4];
    int loops_ = 0;
};

}  // namespace

std::string RandomRewriteShader(const std::function<unsigned(unsigned)>& choose, bool vertex) {
    // The writer lives only for this call, so each shader starts with no remembered expressions
    // and its loop names at i0.
    return ShaderWriter(choose, vertex).Write();
}

}  // namespace hlsl::test
