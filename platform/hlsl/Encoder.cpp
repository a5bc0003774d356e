// Writes the allocated program as a shader model 3 token stream: version, constant table comment,
// def/dcl declarations, instructions, end.
#include "platform/hlsl/Encoder.hpp"

#include <cstring>

#include "platform/hlsl/Constants.hpp"

namespace hlsl {
namespace {

// Turns a shader whose registers have been allocated into one vector of 32-bit tokens. Run fixes
// the order of the stream; def, dcl and ordinary instructions go through Instruction, which puts
// the operand count in front of the operands. DestToken and SourceToken build operand tokens and
// both resolve symbolic registers through Register. The shader and the literal register list are
// held by reference, so they must outlive the object. Uniforms and samplers need their assigned
// register, and literalRegisters one entry per literal, before Run is called.
class Encoder {
public:
    Encoder(const ir::Shader& shader, const std::vector<int>& literalRegisters)
        : shader_(shader), literals_(literalRegisters) {}

    // Callers set type and number to zero first, since a file without a case would leave them as
    // they were. Only Uniform and Sampler use offset.
    void Register(ir::File file, int reg, int offset, std::uint32_t& type, std::uint32_t& number) const {
        switch (file) {
            case ir::File::Temp:
                type = shaderformat::kRegTemp;
                number = static_cast<std::uint32_t>(reg);
                break;
            case ir::File::Input:
                type = shaderformat::kRegInput;
                number = static_cast<std::uint32_t>(reg);
                break;
            case ir::File::Uniform:
                type = shaderformat::kRegConst;
                // A uniform assigned to c10 and read at offset 2 gives c12. The field starts at
                // -1, so encoding before allocation would cast a negative number.
                number = static_cast<std::uint32_t>(shader_.uniforms[static_cast<std::size_t>(reg)].assigned + offset);
                break;
            case ir::File::Literal:
                type = shaderformat::kRegConst;
                // Here reg is a literal slot, not a register; the list passed to the constructor
                // maps slot to c register.
                number = static_cast<std::uint32_t>(literals_[static_cast<std::size_t>(reg)]);
                break;
            case ir::File::Output:
                type = shaderformat::kRegOutput;
                number = static_cast<std::uint32_t>(reg);
                break;
            case ir::File::ColorOut:
                type = shaderformat::kRegColorOut;
                number = static_cast<std::uint32_t>(reg);
                break;
            case ir::File::DepthOut:
                type = shaderformat::kRegDepthOut;
                number = 0;
                break;
            case ir::File::Misc:
                type = shaderformat::kRegMisc;
                number = static_cast<std::uint32_t>(reg);
                break;
            case ir::File::IntConst:
                type = shaderformat::kRegConstInt;
                number = static_cast<std::uint32_t>(reg);
                break;
            case ir::File::Address:
                type = shaderformat::kRegAddress;
                number = 0;
                break;
            case ir::File::Sampler:
                type = shaderformat::kRegSampler;
                number = static_cast<std::uint32_t>(shader_.samplers[static_cast<std::size_t>(reg)].assigned + offset);
                break;
        }
    }

    std::uint32_t DestToken(const ir::Dst& d) const {
        std::uint32_t type = 0, number = 0;
        // A destination has no offset field, so it passes 0.
        Register(d.file, d.reg, 0, type, number);
        return shaderformat::DestinationToken(type, number, d.mask, d.saturate ? shaderformat::kSaturate : 0u);
    }
    std::uint32_t SourceToken(const ir::Src& s) const {
        std::uint32_t type = 0, number = 0;
        Register(s.file, s.reg, s.offset, type, number);
        std::uint32_t swizzle = 0;
        // Packs two bits per component with x lowest: the identity 0, 1, 2, 3 becomes 0 + 4 + 32 +
        // 192 = 0xE4.
        for (int c = 0; c < 4; ++c)
            swizzle |= static_cast<std::uint32_t>(s.swizzle[static_cast<std::size_t>(c)] & 3u) << (2 * c);
        return shaderformat::SourceToken(type, number, swizzle, s.modifier, s.relative);
    }

    void Instruction(std::vector<std::uint32_t>& out, std::uint32_t opcode, std::uint32_t control,
                     const std::vector<std::uint32_t>& operands) {
        // The length counts operand tokens, not operands, and leaves out the instruction token
        // itself. A relative source therefore adds two.
        out.push_back(shaderformat::InstructionToken(opcode, control, static_cast<std::uint32_t>(operands.size())));
        out.insert(out.end(), operands.begin(), operands.end());
    }

    std::vector<std::uint32_t> Run(const std::string& profile) {
        std::vector<std::uint32_t> out;
        std::uint32_t version = shaderformat::VersionToken(shader_.pixel, 3, 0);
        out.push_back(version);
        // Built before anything of it is written, because the comment token in front must carry
        // its length in tokens.
        std::vector<std::uint32_t> table = BuildConstantTable(shader_, profile, version);
        out.push_back(shaderformat::CommentToken(static_cast<std::uint32_t>(table.size())));
        out.insert(out.end(), table.begin(), table.end());
        for (std::size_t i = 0; i < shader_.literals.size(); ++i) {
            ir::Dst d;
            d.file = ir::File::Literal;
            d.reg = static_cast<int>(i);
            // The def must name the same register that Register gives for literal i, or
            // instructions would read another constant.
            const std::uint32_t number = static_cast<std::uint32_t>(literals_[i]);
            std::vector<std::uint32_t> ops{
                shaderformat::DestinationToken(shaderformat::kRegConst, number, shaderformat::kMaskAll)};
            for (float f : shader_.literals[i]) {
                std::uint32_t bits;
                // Copies the bit pattern rather than converting the value: 1.0f is stored as
                // 0x3F800000.
                std::memcpy(&bits, &f, 4);
                ops.push_back(bits);
            }
            Instruction(out, ir::kDef, 0, ops);
        }
        // Defines i0 as 255, 0, 0, 0. The first component is the repeat count that each rep
        // written below reads, so a shader with rep needs this flag set.
        if (shader_.usesRepCounter) {
            std::vector<std::uint32_t> ops{
                shaderformat::DestinationToken(shaderformat::kRegConstInt, 0, shaderformat::kMaskAll), 255u, 0u, 0u,
                0u};
            Instruction(out, ir::kDefi, 0, ops);
        }
        // The usage token comes before the register token, the operand order of dcl.
        auto declare = [&](const ir::Declaration& d, bool withUsage) {
            ir::Dst dst;
            dst.file = d.file;
            dst.reg = d.reg;
            dst.mask = d.mask;
            const std::uint32_t usage =
                withUsage ? shaderformat::UsageToken(d.usage, d.usageIndex) : shaderformat::UsageToken(0, 0);
            Instruction(out, ir::kDcl, 0, {usage, DestToken(dst)});
        };
        // Misc registers (vPos, vFace) carry no semantic, so they get a zero usage.
        for (const ir::Declaration& d : shader_.inputs) declare(d, d.file != ir::File::Misc);
        // Pixel shader outputs (oC#, oDepth) take no dcl in shader model 3; vertex shader outputs
        // are generic o# registers and need one to give their meaning.
        if (!shader_.pixel)
            for (const ir::Declaration& d : shader_.outputs) declare(d, true);
        // Each sampler register sampled, with the texture type its samples need.
        for (const ir::Sampler& s : shader_.samplers) {
            for (std::size_t e = 0; e < s.elementTypes.size(); ++e) {
                // An unsampled element gets no dcl but still holds its place: with assigned 4 and
                // only elements 0 and 2 sampled, s4 and s6 are declared.
                if (s.elementTypes[e] == 0) continue;
                const auto number = static_cast<std::uint32_t>(s.assigned) + static_cast<std::uint32_t>(e);
                Instruction(
                    out, ir::kDcl, 0,
                    {shaderformat::SamplerUsageToken(s.elementTypes[e]),
                     shaderformat::DestinationToken(shaderformat::kRegSampler, number, shaderformat::kMaskAll)});
            }
        }
        for (const ir::Inst& inst : shader_.code) {
            std::vector<std::uint32_t> ops;
            // The destination token has to precede the sources.
            if (inst.hasDst) ops.push_back(DestToken(inst.dst));
            for (int k = 0; k < inst.srcCount; ++k) {
                const ir::Src& src = inst.src[static_cast<std::size_t>(k)];
                ops.push_back(SourceToken(src));
                // The address token must directly follow the source it indexes, ahead of the next
                // source. A mov from c[a0.x + 5] thus has three operand tokens: destination,
                // constant, address.
                if (src.relative) ops.push_back(shaderformat::SourceToken(shaderformat::kRegAddress, 0, 0));  // a0.x
            }
            // The instruction list holds rep without its counter, so i0 from the defi above is
            // added here as its source.
            if (inst.opcode == ir::kRep) {
                ir::Src counter;
                counter.file = ir::File::IntConst;
                counter.reg = 0;
                ops.push_back(SourceToken(counter));
            }
            Instruction(out, inst.opcode, inst.control, ops);
        }
        out.push_back(shaderformat::kEndToken);
        return out;
    }

private:
    const ir::Shader& shader_;
    const std::vector<int>& literals_;
};

}  // namespace

// The Encoder lives only for this expression, so its references to the arguments stay valid, and
// the result holds no link to them.
std::vector<std::uint32_t> Encode(const ir::Shader& shader, const std::string& profile,
                                  const std::vector<int>& literalRegisters) {
    return Encoder(shader, literalRegisters).Run(profile);
}

}  // namespace hlsl
