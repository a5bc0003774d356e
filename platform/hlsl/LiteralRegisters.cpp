/*
 * Packs literal values four to a register: Place picks a register but stores nothing in it, and
 * Put then adds each value and updates the counts and index that the next Place relies on.
 */
#include "platform/hlsl/LiteralRegisters.hpp"

#include <algorithm>
#include <cstring>

namespace hlsl {

int LiteralRegisters::Find(std::size_t reg, std::uint32_t bits) const {
    // Slots past the count are zero padding, so searching them would report a zero nobody put
    // there.
    for (int k = 0; k < count_[reg]; ++k) {
        std::uint32_t have;
        std::memcpy(&have, &registers_[reg][static_cast<std::size_t>(k)], 4);
        // Comparing bits keeps 0.0 and -0.0 apart and lets a NaN match itself.
        if (have == bits) return k;
    }
    return -1;
}

bool LiteralRegisters::Fits(std::size_t reg, const std::vector<std::uint32_t>& needed) const {
    int missing = 0;
    for (std::uint32_t bits : needed) missing += Find(reg, bits) < 0 ? 1 : 0;
    // With three values held and two needed, one of them present, 3 + 1 = 4 still fits.
    return count_[reg] + missing <= 4;
}

std::size_t LiteralRegisters::Place(const std::vector<std::uint32_t>& needed) {
    const std::size_t registers = registers_.size();
    std::size_t chosen = registers;
    if (needed.empty()) {
        chosen = registers > 0 ? 0 : registers;
    } else {
        // A register holding none of them fits when it has room for all: the first such is tracked
        // (counts only grow, so it only moves on); one holding some of them is looked at directly.
        std::size_t& roomy = firstWithRoom_[needed.size() - 1];
        while (roomy < registers && count_[roomy] + static_cast<int>(needed.size()) > 4) ++roomy;
        chosen = roomy;
        for (std::uint32_t bits : needed) {
            const auto holders = holders_.find(bits);
            if (holders == holders_.end()) continue;
            for (int reg : holders->second) {
                // The list ascends, so no later holder can beat the register already chosen.
                if (static_cast<std::size_t>(reg) >= chosen) break;
                if (Fits(static_cast<std::size_t>(reg), needed)) {
                    chosen = static_cast<std::size_t>(reg);
                    break;
                }
            }
        }
    }
    if (chosen == registers) {
        registers_.push_back({0, 0, 0, 0});
        count_.push_back(0);
    }
    return chosen;
}

int LiteralRegisters::Put(std::size_t reg, std::uint32_t bits) {
    const int at = Find(reg, bits);
    if (at >= 0) return at;
    const int added = count_[reg]++;
    std::memcpy(&registers_[reg][static_cast<std::size_t>(added)], &bits, 4);
    std::vector<int>& holders = holders_[bits];
    // Sorted insertion keeps Place's early break valid, since a value may reach register 5 before
    // register 2.
    holders.insert(std::lower_bound(holders.begin(), holders.end(), static_cast<int>(reg)), static_cast<int>(reg));
    return added;
}

}  // namespace hlsl
