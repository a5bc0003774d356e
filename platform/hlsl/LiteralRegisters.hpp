// The def'd registers literals are placed in, four values each: an operand's values go to the first
// register that holds them or has room for the ones it lacks. Code generation and the rewrites'
// repacking place them by this one rule; the index keeps placing proportional to the code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hlsl {

class LiteralRegisters {
public:
    // Fills 'registers', which must start empty and is only added to through this.
    explicit LiteralRegisters(std::vector<std::array<float, 4>>& registers) : registers_(registers) {}

    // Where in 'reg' the value with these bits is, or -1.
    int Find(std::size_t reg, std::uint32_t bits) const;

    // The first register holding 'needed' (distinct bit patterns, at most four) or with room for
    // those it lacks; a new one when none has.
    std::size_t Place(const std::vector<std::uint32_t>& needed);

    // Where in 'reg' the value is, put there first when it is not; 'reg' must have room.
    int Put(std::size_t reg, std::uint32_t bits);

private:
    bool Fits(std::size_t reg, const std::vector<std::uint32_t>& needed) const;

    std::vector<std::array<float, 4>>& registers_;
    std::vector<int> count_;                                       // values held, per register
    std::unordered_map<std::uint32_t, std::vector<int>> holders_;  // value bits: registers, ascending
    std::array<std::size_t, 4> firstWithRoom_{};                   // [n - 1]: none before has room for n
};

}  // namespace hlsl
