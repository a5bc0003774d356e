#include "platform/hlsl/Constants.hpp"

#include <algorithm>
#include <cstring>

namespace hlsl {

const char* const kCreator = "Korv HLSL Compiler (shader model 3)";

namespace {

// D3DXREGISTER_SET, D3DXPARAMETER_CLASS and D3DXPARAMETER_TYPE values.
constexpr std::uint16_t kRegisterSetFloat4 = 2;
constexpr std::uint16_t kClassScalar = 0, kClassVector = 1, kClassMatrixRows = 2, kClassMatrixColumns = 3,
                        kClassStruct = 5;
constexpr std::uint16_t kTypeVoid = 0, kTypeBool = 1, kTypeInt = 2, kTypeFloat = 3;

int FloatRegisterLimit(const std::string& profile) { return profile[0] == 'p' ? 224 : 256; }

}  // namespace

bool AllocateConstants(ir::Shader& shader, const std::string& profile, Diagnostics& diagnostics,
                       std::vector<int>& literalRegisters) {
    for (ir::Uniform& u : shader.uniforms) u.usedSize = 0;
    for (const ir::Inst& inst : shader.code) {
        for (int k = 0; k < inst.srcCount; ++k) {
            const ir::Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file != ir::File::Uniform) continue;
            ir::Uniform& u = shader.uniforms[static_cast<std::size_t>(s.reg)];
            // An indexed read may reach any register of the array.
            u.usedSize = std::max(u.usedSize, s.relative ? u.registerCount : s.offset + 1);
        }
    }
    const int limit = FloatRegisterLimit(profile);
    std::vector<bool> taken(static_cast<std::size_t>(limit) + 64, false);
    bool ok = true;
    auto reserve = [&](int start, int count) {
        for (int r = start; r < start + count; ++r)
            if (r >= 0 && static_cast<std::size_t>(r) < taken.size()) taken[static_cast<std::size_t>(r)] = true;
    };
    // Explicit bindings first, whole size, used or not.
    for (ir::Uniform& u : shader.uniforms) {
        if (u.fixedRegister < 0) continue;
        u.assigned = u.fixedRegister;
        u.usedSize = u.registerCount;
        if (u.fixedRegister + u.registerCount > limit) {
            diagnostics.ReportUnpositioned(Diag::TooManyConstants, {profile, std::to_string(limit - 1)});
            ok = false;
        }
        reserve(u.fixedRegister, u.registerCount);
    }
    std::vector<ir::Uniform*> order;
    for (ir::Uniform& u : shader.uniforms)
        if (u.fixedRegister < 0 && u.usedSize > 0) order.push_back(&u);
    std::stable_sort(order.begin(), order.end(), [](const ir::Uniform* a, const ir::Uniform* b) { return a->usedSize > b->usedSize; });
    for (ir::Uniform* u : order) {
        int start = 0;
        while (true) {
            bool fits = true;
            for (int r = start; r < start + u->usedSize && fits; ++r)
                fits = static_cast<std::size_t>(r) < taken.size() && !taken[static_cast<std::size_t>(r)];
            if (fits) break;
            ++start;
            if (start >= limit) break;
        }
        if (start + u->usedSize > limit) {
            diagnostics.ReportUnpositioned(Diag::TooManyConstants, {profile, std::to_string(limit - 1)});
            return false;
        }
        u->assigned = start;
        reserve(start, u->usedSize);
    }
    // Unread uniforms have no place in the table.
    std::vector<int> renumber(shader.uniforms.size(), -1);
    std::vector<ir::Uniform> kept;
    for (std::size_t i = 0; i < shader.uniforms.size(); ++i) {
        if (shader.uniforms[i].usedSize == 0) continue;
        renumber[i] = static_cast<int>(kept.size());
        kept.push_back(shader.uniforms[i]);
    }
    for (ir::Inst& inst : shader.code)
        for (int k = 0; k < inst.srcCount; ++k)
            if (inst.src[static_cast<std::size_t>(k)].file == ir::File::Uniform)
                inst.src[static_cast<std::size_t>(k)].reg = renumber[static_cast<std::size_t>(inst.src[static_cast<std::size_t>(k)].reg)];
    shader.uniforms = std::move(kept);
    // Literals after the uniforms, in the free registers.
    literalRegisters.clear();
    int next = 0;
    for (std::size_t i = 0; i < shader.literals.size(); ++i) {
        while (next < limit && taken[static_cast<std::size_t>(next)]) ++next;
        if (next >= limit) {
            diagnostics.ReportUnpositioned(Diag::TooManyConstants, {profile, std::to_string(limit - 1)});
            return false;
        }
        literalRegisters.push_back(next);
        taken[static_cast<std::size_t>(next)] = true;
    }
    return ok;
}

namespace {

// Writes the CTAB comment's contents. Every offset stored in the table counts from the byte after the
// FOURCC, so Here() and Patch32() work in those offsets and no position needs converting.
class TableWriter {
public:
    TableWriter() { U32(0x42415443); }  // 'CTAB'
    std::uint32_t Here() const { return static_cast<std::uint32_t>(bytes_.size() - kFourccSize); }
    void U16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void F32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void String(const std::string& s) {
        for (char c : s) bytes_.push_back(static_cast<std::uint8_t>(c));
        bytes_.push_back(0);
        Align();
    }
    void Align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    void Patch32(std::uint32_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) bytes_[kFourccSize + at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::vector<std::uint32_t> Dwords() const {
        std::vector<std::uint32_t> out(bytes_.size() / 4);
        std::memcpy(out.data(), bytes_.data(), out.size() * 4);
        return out;
    }

private:
    static constexpr std::size_t kFourccSize = 4;
    std::vector<std::uint8_t> bytes_;
};

std::uint16_t TypeCode(BaseType b) {
    switch (b) {
        case BaseType::Bool: return kTypeBool;
        case BaseType::Int:
        case BaseType::Uint: return kTypeInt;
        default: return kTypeFloat;
    }
}

// Writes a TYPEINFO (and its members) and returns its offset.
std::uint32_t WriteType(TableWriter& w, const Type& type, Packing packing) {
    const Type* t = &type;
    int elements = 1;
    while (t->IsArray()) {
        elements *= t->length;
        t = t->element.get();
    }
    Packing p = t->packing != Packing::Default ? t->packing : type.packing != Packing::Default ? type.packing : packing;
    if (t->IsStruct()) {
        // Members first, so that the offsets below point backwards only.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
        for (const StructField& f : t->structDef->fields) {
            std::uint32_t name = w.Here();
            w.String(f.name);
            std::uint32_t info = WriteType(w, *f.type, p);
            members.push_back({name, info});
        }
        std::uint32_t memberInfo = w.Here();
        for (auto [name, info] : members) {
            w.U32(name);
            w.U32(info);
        }
        std::uint32_t at = w.Here();
        w.U16(kClassStruct);
        w.U16(kTypeVoid);
        w.U16(1);
        w.U16(static_cast<std::uint16_t>(t->Components()));
        w.U16(static_cast<std::uint16_t>(elements));
        w.U16(static_cast<std::uint16_t>(members.size()));
        w.U32(memberInfo);
        return at;
    }
    std::uint32_t at = w.Here();
    std::uint16_t cls = t->IsScalar() ? kClassScalar : t->IsVector() ? kClassVector
                        : p == Packing::RowMajor ? kClassMatrixRows : kClassMatrixColumns;
    w.U16(cls);
    w.U16(TypeCode(t->base));
    w.U16(static_cast<std::uint16_t>(t->rows));
    w.U16(static_cast<std::uint16_t>(t->cols));
    w.U16(static_cast<std::uint16_t>(elements));
    w.U16(0);
    w.U32(0);
    return at;
}

}  // namespace

std::vector<std::uint32_t> BuildConstantTable(const ir::Shader& shader, const std::string& profile,
                                              std::uint32_t version) {
    std::vector<const ir::Uniform*> sorted;
    for (const ir::Uniform& u : shader.uniforms) sorted.push_back(&u);
    std::sort(sorted.begin(), sorted.end(), [](const ir::Uniform* a, const ir::Uniform* b) { return a->name < b->name; });

    TableWriter w;
    // D3DXSHADER_CONSTANTTABLE
    w.U32(28);
    std::uint32_t creatorAt = w.Here();
    w.U32(0);
    w.U32(version);
    w.U32(static_cast<std::uint32_t>(sorted.size()));
    std::uint32_t infoAt = w.Here();
    w.U32(0);
    w.U32(0);  // flags
    std::uint32_t targetAt = w.Here();
    w.U32(0);
    // D3DXSHADER_CONSTANTINFO array, patched once the names and types are written
    std::uint32_t infos = w.Here();
    w.Patch32(infoAt, infos);
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (int k = 0; k < 5; ++k) w.U32(0);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const ir::Uniform& u = *sorted[i];
        std::uint32_t name = w.Here();
        w.String(u.name);
        std::uint32_t type = WriteType(w, u.type, u.packing);
        std::uint32_t defaults = 0;
        if (u.hasDefault) {
            defaults = w.Here();
            for (int r = 0; r < u.usedSize; ++r)
                for (int c = 0; c < 4; ++c) {
                    std::size_t at = static_cast<std::size_t>(r * 4 + c);
                    w.F32(at < u.defaults.size() ? u.defaults[at] : 0.0f);
                }
        }
        std::uint32_t entry = infos + static_cast<std::uint32_t>(i) * 20;
        w.Patch32(entry, name);
        w.Patch32(entry + 4, static_cast<std::uint32_t>(kRegisterSetFloat4) | static_cast<std::uint32_t>(u.assigned) << 16);
        w.Patch32(entry + 8, static_cast<std::uint32_t>(u.usedSize));
        w.Patch32(entry + 12, type);
        w.Patch32(entry + 16, defaults);
    }
    std::uint32_t target = w.Here();
    w.String(profile);
    std::uint32_t creator = w.Here();
    w.String(kCreator);
    w.Patch32(targetAt, target);
    w.Patch32(creatorAt, creator);
    return w.Dwords();
}

}  // namespace hlsl
