#include "platform/hlsl/Encoder.hpp"

#include <cstring>

#include "platform/hlsl/Constants.hpp"

namespace hlsl {
namespace {

// D3DSHADER_PARAM_REGISTER_TYPE values.
enum RegisterType : std::uint32_t {
    kTemp = 0, kInput = 1, kConst = 2, kAddress = 3, kOutput = 6, kConstInt = 7, kColorOut = 8, kDepthOut = 9, kMisc = 17,
};

std::uint32_t TypeBits(std::uint32_t type) { return ((type & 7u) << 28) | ((type & 0x18u) << 8); }

class Encoder {
public:
    Encoder(const ir::Shader& shader, const std::vector<int>& literalRegisters)
        : shader_(shader), literals_(literalRegisters) {}

    void Register(ir::File file, int reg, int offset, std::uint32_t& type, std::uint32_t& number) const {
        switch (file) {
            case ir::File::Temp: type = kTemp; number = static_cast<std::uint32_t>(reg); break;
            case ir::File::Input: type = kInput; number = static_cast<std::uint32_t>(reg); break;
            case ir::File::Uniform:
                type = kConst;
                number = static_cast<std::uint32_t>(shader_.uniforms[static_cast<std::size_t>(reg)].assigned + offset);
                break;
            case ir::File::Literal: type = kConst; number = static_cast<std::uint32_t>(literals_[static_cast<std::size_t>(reg)]); break;
            case ir::File::Output: type = kOutput; number = static_cast<std::uint32_t>(reg); break;
            case ir::File::ColorOut: type = kColorOut; number = static_cast<std::uint32_t>(reg); break;
            case ir::File::DepthOut: type = kDepthOut; number = 0; break;
            case ir::File::Misc: type = kMisc; number = static_cast<std::uint32_t>(reg); break;
            case ir::File::IntConst: type = kConstInt; number = static_cast<std::uint32_t>(reg); break;
            case ir::File::Address: type = kAddress; number = 0; break;
        }
    }

    std::uint32_t DestToken(const ir::Dst& d) const {
        std::uint32_t type = 0, number = 0;
        Register(d.file, d.reg, 0, type, number);
        return 0x80000000u | (number & 0x7FFu) | TypeBits(type) | (static_cast<std::uint32_t>(d.mask) << 16) |
               (d.saturate ? (1u << 20) : 0u);
    }
    std::uint32_t SourceToken(const ir::Src& s) const {
        std::uint32_t type = 0, number = 0;
        Register(s.file, s.reg, s.offset, type, number);
        std::uint32_t swizzle = 0;
        for (int c = 0; c < 4; ++c) swizzle |= static_cast<std::uint32_t>(s.swizzle[static_cast<std::size_t>(c)] & 3u) << (2 * c);
        return 0x80000000u | (number & 0x7FFu) | TypeBits(type) | (swizzle << 16) |
               (static_cast<std::uint32_t>(s.modifier) << 24) | (s.relative ? (1u << 13) : 0u);
    }

    void Instruction(std::vector<std::uint32_t>& out, std::uint32_t opcode, std::uint32_t control,
                     const std::vector<std::uint32_t>& operands) {
        out.push_back(opcode | (control << 16) | (static_cast<std::uint32_t>(operands.size()) << 24));
        out.insert(out.end(), operands.begin(), operands.end());
    }

    std::vector<std::uint32_t> Run(const std::string& profile) {
        std::vector<std::uint32_t> out;
        std::uint32_t version = (shader_.pixel ? 0xFFFF0000u : 0xFFFE0000u) | 0x0300u;
        out.push_back(version);
        std::vector<std::uint32_t> table = BuildConstantTable(shader_, profile, version);
        out.push_back(0xFFFEu | (static_cast<std::uint32_t>(table.size()) << 16));
        out.insert(out.end(), table.begin(), table.end());
        for (std::size_t i = 0; i < shader_.literals.size(); ++i) {
            ir::Dst d;
            d.file = ir::File::Literal;
            d.reg = static_cast<int>(i);
            std::uint32_t type = kConst, number = static_cast<std::uint32_t>(literals_[i]);
            std::vector<std::uint32_t> ops{0x80000000u | number | TypeBits(type) | (0xFu << 16)};
            for (float f : shader_.literals[i]) {
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                ops.push_back(bits);
            }
            Instruction(out, ir::kDef, 0, ops);
        }
        if (shader_.usesRepCounter) {
            std::vector<std::uint32_t> ops{0x80000000u | 0u | TypeBits(kConstInt) | (0xFu << 16), 255u, 0u, 0u, 0u};
            Instruction(out, ir::kDefi, 0, ops);
        }
        auto declare = [&](const ir::Declaration& d, bool withUsage) {
            ir::Dst dst;
            dst.file = d.file;
            dst.reg = d.reg;
            dst.mask = d.mask;
            std::uint32_t usage = withUsage ? (static_cast<std::uint32_t>(d.usage) | (static_cast<std::uint32_t>(d.usageIndex) << 16)) : 0u;
            Instruction(out, ir::kDcl, 0, {0x80000000u | usage, DestToken(dst)});
        };
        for (const ir::Declaration& d : shader_.inputs) declare(d, d.file != ir::File::Misc);
        if (!shader_.pixel)
            for (const ir::Declaration& d : shader_.outputs) declare(d, true);
        for (const ir::Inst& inst : shader_.code) {
            std::vector<std::uint32_t> ops;
            if (inst.hasDst) ops.push_back(DestToken(inst.dst));
            for (int k = 0; k < inst.srcCount; ++k) {
                const ir::Src& src = inst.src[static_cast<std::size_t>(k)];
                ops.push_back(SourceToken(src));
                if (src.relative) ops.push_back(0x80000000u | TypeBits(kAddress));  // a0.x
            }
            if (inst.opcode == ir::kRep) {
                ir::Src counter;
                counter.file = ir::File::IntConst;
                counter.reg = 0;
                ops.push_back(SourceToken(counter));
            }
            Instruction(out, inst.opcode, inst.control, ops);
        }
        out.push_back(0x0000FFFFu);
        return out;
    }

private:
    const ir::Shader& shader_;
    const std::vector<int>& literals_;
};

}  // namespace

std::vector<std::uint32_t> Encode(const ir::Shader& shader, const std::string& profile,
                                  const std::vector<int>& literalRegisters) {
    return Encoder(shader, literalRegisters).Run(profile);
}

}  // namespace hlsl
