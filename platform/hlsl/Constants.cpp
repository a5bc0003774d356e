// Places the uniforms in the float constant registers and writes the constant table that describes them.
#include "platform/hlsl/Constants.hpp"

#include <algorithm>
#include <cstring>

#include "platform/shaderformat/ConstantTableLayout.hpp"

namespace hlsl {

// Gives samplers and uniforms their registers and then describes the result in a binary table.
// AllocateConstants is the entry to the first half: it places samplers, measures how much of each
// uniform the code reads, places bound uniforms, then free ones, then literals. On the way it
// removes unused entries from the shader and renumbers the instruction operands to match.
// BuildConstantTable is the second half and must run after it, since it copies the assigned
// registers and used sizes into the records. TableWriter holds the growing bytes, and the Write
// functions append type records to it and return their offsets.
const char* const kCreator = "Korv HLSL Compiler (shader model 3)";

namespace {

// The result is a count, so the highest legal register is one less: "ps_3_0" gives 224 and c223,
// "vs_3_0" gives 256 and c255. Just the first letter of the profile decides.
int FloatRegisterLimit(const std::string& profile) { return profile[0] == 'p' ? 224 : 256; }

}  // namespace

namespace {

// Samplers by the float registers' rules: only the elements up to the highest one sampled are
// reserved (a register(sN) binding reserves the whole array), larger first, ties by declaration order,
// each into the first gap it fits. Samplers never sampled have no register and no place in the table.
bool AllocateSamplers(ir::Shader& shader, const std::string& profile, Diagnostics& diagnostics) {
    // As with the float registers, this is a count: pixel profiles get s0 to s15, others s0 to s3.
    const int limit = profile[0] == 'p' ? 16 : 4;
    std::vector<bool> taken(static_cast<std::size_t>(limit), false);
    // A run that reaches past the limit does not fit, so the search below needs no separate bounds
    // test.
    auto fits = [&](int start, int count) {
        for (int r = start; r < start + count; ++r)
            if (r < 0 || r >= limit || taken[static_cast<std::size_t>(r)]) return false;
        return true;
    };
    auto reserve = [&](int start, int count) {
        for (int r = start; r < start + count; ++r)
            if (r >= 0 && r < limit) taken[static_cast<std::size_t>(r)] = true;
    };
    // Reports the highest legal index (15 or 3) and returns false, so that a caller can report and
    // fail in one statement.
    auto overflow = [&]() {
        diagnostics.ReportUnpositioned(Diag::InvalidSamplerRegister, {std::to_string(limit - 1)});
        return false;
    };
    // An element type of 0 means that element is not sampled. With four elements of which 0 and 2
    // are sampled, usedSize becomes 3: the unsampled element 1 still takes a register because the
    // array must stay contiguous.
    for (ir::Sampler& s : shader.samplers) {
        s.usedSize = 0;
        for (std::size_t e = 0; e < s.elementTypes.size(); ++e)
            if (s.elementTypes[e] != 0) s.usedSize = static_cast<int>(e) + 1;
    }
    // Bound samplers go first, so that the search for free ones sees their registers as taken. One
    // that is bound but not sampled is skipped here and dropped further down, unlike a bound
    // uniform, which keeps its place.
    for (ir::Sampler& s : shader.samplers) {
        if (s.fixedRegister < 0 || s.usedSize == 0) continue;
        s.usedSize = s.length;
        s.assigned = s.fixedRegister;
        if (s.fixedRegister + s.length > limit) return overflow();
        reserve(s.fixedRegister, s.length);
    }
    std::vector<ir::Sampler*> order;
    for (ir::Sampler& s : shader.samplers)
        if (s.fixedRegister < 0 && s.usedSize > 0) order.push_back(&s);
    // The order field breaks ties explicitly, so the result does not hang on where the samplers
    // stand in the vector.
    std::stable_sort(order.begin(), order.end(), [](const ir::Sampler* a, const ir::Sampler* b) {
        return a->usedSize != b->usedSize ? a->usedSize > b->usedSize : a->order < b->order;
    });
    // With s1 bound and two free samplers of sizes 2 and 1 in a pixel shader, the larger takes s2
    // and s3, as s0 alone is too narrow, and the smaller then fills s0.
    for (ir::Sampler* s : order) {
        int start = 0;
        while (start < limit && !fits(start, s->usedSize)) ++start;
        if (start >= limit) return overflow();
        s->assigned = start;
        reserve(start, s->usedSize);
    }
    // Instructions name a sampler by its index in shader.samplers, not by its s register. Dropping
    // entries shifts those indexes, so the map from old to new is applied to the code before the
    // vector is replaced.
    std::vector<int> renumber(shader.samplers.size(), -1);
    std::vector<ir::Sampler> kept;
    for (std::size_t i = 0; i < shader.samplers.size(); ++i) {
        if (shader.samplers[i].usedSize == 0) continue;
        renumber[i] = static_cast<int>(kept.size());
        kept.push_back(shader.samplers[i]);
    }
    for (ir::Inst& inst : shader.code)
        for (int k = 0; k < inst.srcCount; ++k) {
            ir::Src& src = inst.src[static_cast<std::size_t>(k)];
            if (src.file == ir::File::Sampler) src.reg = renumber[static_cast<std::size_t>(src.reg)];
        }
    shader.samplers = std::move(kept);
    return true;
}

}  // namespace

// The reg of a uniform operand is an index into shader.uniforms and its offset counts registers
// within that uniform. Taking the maximum over the code makes the order of reads irrelevant:
// direct reads at offsets 0 and 2 give size 3, and a uniform without reads stays at 0.
std::vector<int> UsedUniformSizes(const ir::Shader& shader) {
    std::vector<int> sizes(shader.uniforms.size(), 0);
    for (const ir::Inst& inst : shader.code) {
        for (int k = 0; k < inst.srcCount; ++k) {
            const ir::Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file != ir::File::Uniform) continue;
            int& size = sizes[static_cast<std::size_t>(s.reg)];
            // An indexed read may reach any register of the array.
            size = std::max(size,
                            s.relative ? shader.uniforms[static_cast<std::size_t>(s.reg)].registerCount : s.offset + 1);
        }
    }
    return sizes;
}

// A false result can come early or late. Sampler overflow and a free uniform or literal without
// room return at once, while binding errors clear ok and let the work go on, so that one run can
// report several of them. After an early return the shader may be partly updated, so its registers
// are of use only when the result is true.
bool AllocateConstants(ir::Shader& shader, const std::string& profile, Diagnostics& diagnostics,
                       std::vector<int>& literalRegisters) {
    if (!AllocateSamplers(shader, profile, diagnostics)) return false;
    const std::vector<int> sizes = UsedUniformSizes(shader);
    // At this point usedSize is what the code reads. The overlap test depends on that, so it must
    // come before the loop that widens bound uniforms to their full size.
    for (std::size_t i = 0; i < shader.uniforms.size(); ++i) shader.uniforms[i].usedSize = sizes[i];
    const int limit = FloatRegisterLimit(profile);
    std::vector<bool> taken(static_cast<std::size_t>(limit) + 64, false);
    bool ok = true;
    auto reserve = [&](int start, int count) {
        for (int r = start; r < start + count; ++r)
            if (r >= 0 && static_cast<std::size_t>(r) < taken.size()) taken[static_cast<std::size_t>(r)] = true;
    };
    // Bindings may overlap, but not where two of them are read: the registers each reads, not its
    // whole size, decide. A numeric value the program reads lives in c registers, so a binding only in
    // the integer set (unless it only bounds loops) or the sampler and texture sets is none it can use.
    for (std::size_t i = 0; i < shader.uniforms.size(); ++i) {
        const ir::Uniform& u = shader.uniforms[i];
        if (u.usedSize == 0) continue;
        // No usable c register was given. That is an error just when the binding named a wrong
        // set; otherwise the uniform is placed by the search below.
        if (u.fixedRegister < 0) {
            if (u.wrongSetBinding) {
                diagnostics.Report(Diag::InvalidRegister, u.pos);
                ok = false;
            }
            continue;
        }
        // Comparing with earlier uniforms alone tests each pair once and puts the error at the
        // later declaration.
        for (std::size_t j = 0; j < i; ++j) {
            const ir::Uniform& other = shader.uniforms[j];
            if (other.fixedRegister < 0 || other.usedSize == 0) continue;
            // The two ranges meet if the larger start lies below the smaller end. A uniform at c0
            // that reads 2 registers and one at c1 that reads 1 give start 1 and end 2, so c1 is
            // reported; had the first read just c0, the end would be 1 and both would be accepted.
            const int start = std::max(u.fixedRegister, other.fixedRegister);
            if (start < std::min(u.fixedRegister + u.usedSize, other.fixedRegister + other.usedSize)) {
                diagnostics.Report(Diag::OverlappingRegisters, u.pos, {"c" + std::to_string(start)});
                ok = false;
            }
        }
    }
    // Explicit bindings first, whole size, used or not.
    for (ir::Uniform& u : shader.uniforms) {
        if (u.fixedRegister < 0) continue;
        u.assigned = u.fixedRegister;
        // Widening usedSize to the whole size also keeps a bound uniform that is never read: the
        // later filter drops entries of size 0, so this one stays in the table.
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
    // The comparison looks at size alone, so declaration order among equals rests on the sort
    // being stable; std::sort could swap them and change the registers.
    std::stable_sort(order.begin(), order.end(),
                     [](const ir::Uniform* a, const ir::Uniform* b) { return a->usedSize > b->usedSize; });
    // Each search starts again from c0, so a small uniform can fill a gap that a larger one had to
    // pass. With c2 bound, a uniform of size 3 goes to c3 to c5, and one of size 2 then takes c0
    // and c1.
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
        // Covers both ways the search can end without room: start reached the limit, or a free run
        // began below the limit but extends past it.
        if (start + u->usedSize > limit) {
            diagnostics.ReportUnpositioned(Diag::TooManyConstants, {profile, std::to_string(limit - 1)});
            return false;
        }
        u->assigned = start;
        reserve(start, u->usedSize);
    }
    // Unread uniforms have no place in the table.
    std::vector<int> renumber(shader.uniforms.size(), -1);
    // The pointers in order refer to shader.uniforms, so the vector is compacted once placement is
    // finished, and the copies carry the assigned registers with them.
    std::vector<ir::Uniform> kept;
    for (std::size_t i = 0; i < shader.uniforms.size(); ++i) {
        if (shader.uniforms[i].usedSize == 0) continue;
        renumber[i] = static_cast<int>(kept.size());
        kept.push_back(shader.uniforms[i]);
    }
    // Operands hold indexes into the old vector and must follow the compaction. With uniforms A, B
    // and C and B dropped, an operand naming index 2 becomes 1.
    for (ir::Inst& inst : shader.code)
        for (int k = 0; k < inst.srcCount; ++k)
            if (inst.src[static_cast<std::size_t>(k)].file == ir::File::Uniform)
                inst.src[static_cast<std::size_t>(k)].reg =
                    renumber[static_cast<std::size_t>(inst.src[static_cast<std::size_t>(k)].reg)];
    shader.uniforms = std::move(kept);
    // Literals after the uniforms, in the free registers.
    literalRegisters.clear();
    // The cursor moves upward only, since registers it has passed stay taken. With c0 to c2 and c5
    // in use, three literals get c3, c4 and c6, and entry i of literalRegisters belongs to literal
    // i.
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
// FOURCC, so Here() and Patch() work in those offsets and no position needs converting.
class TableWriter {
public:
    // The FOURCC goes in at construction, so Here() is 0 for the first record and its subtraction
    // cannot wrap.
    TableWriter() { Put(shaderformat::kCtabFourCC); }
    std::uint32_t Here() const { return static_cast<std::uint32_t>(bytes_.size() - kFourccSize); }
    template <typename Record>
    void Put(const Record& record) {
        // Copies the record's memory as it stands, so the field order, padding and byte order of
        // the struct are the format that ends up in the table.
        const auto* from = reinterpret_cast<const std::uint8_t*>(&record);
        bytes_.insert(bytes_.end(), from, from + sizeof(Record));
    }
    // Adds the terminating zero and pads to four bytes, which keeps the next record aligned: "ab"
    // takes 4 bytes, "abcd" takes 8.
    void String(const std::string& s) {
        for (char c : s) bytes_.push_back(static_cast<std::uint8_t>(c));
        bytes_.push_back(0);
        Align();
    }
    void Align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    template <typename Record>
    void Patch(std::uint32_t at, const Record& record) {
        // Overwrites bytes in place and does not grow the buffer, so a record of the same size
        // must have been Put at this offset before.
        std::memcpy(bytes_.data() + kFourccSize + at, &record, sizeof(Record));
    }
    // The division drops an incomplete last DWORD. The table ends with a String, which pads, so no
    // bytes are lost.
    std::vector<std::uint32_t> Dwords() const {
        std::vector<std::uint32_t> out(bytes_.size() / 4);
        std::memcpy(out.data(), bytes_.data(), out.size() * 4);
        return out;
    }

private:
    static constexpr std::size_t kFourccSize = 4;
    std::vector<std::uint8_t> bytes_;
};

// Signed and unsigned integers share one code, and types other than bool and the integers are
// described as float.
std::uint16_t TypeCode(BaseType b) {
    switch (b) {
        case BaseType::Bool: return shaderformat::kTypeBool;
        case BaseType::Int:
        case BaseType::Uint: return shaderformat::kTypeInt;
        default: return shaderformat::kTypeFloat;
    }
}

// Writes a TYPEINFO (and its members) and returns its offset.
std::uint32_t WriteType(TableWriter& w, const Type& type, Packing packing) {
    const Type* t = &type;
    int elements = 1;
    // Nested arrays collapse into one element count: float4 a[2][3] is described as float4 with 6
    // elements.
    while (t->IsArray()) {
        elements *= t->length;
        t = t->element.get();
    }
    // The innermost type's own packing wins, then that of the outer type, then the one handed
    // down. For a struct the result is passed on to its fields as their default.
    Packing p = t->packing != Packing::Default ? t->packing : type.packing != Packing::Default ? type.packing : packing;
    if (t->IsStruct()) {
        // Members first, so that the offsets below point backwards only.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
        // A field's name and type, which may itself be a struct, vary in length. Their offsets are
        // collected first, so that the member records can then be written as one unbroken array.
        for (const StructField& f : t->structDef->fields) {
            std::uint32_t name = w.Here();
            w.String(f.name);
            std::uint32_t info = WriteType(w, *f.type, p);
            members.push_back({name, info});
        }
        std::uint32_t memberInfo = w.Here();
        for (auto [name, info] : members) w.Put(shaderformat::CtabMember{name, info});
        std::uint32_t at = w.Here();
        w.Put(shaderformat::CtabType{shaderformat::kClassStruct, shaderformat::kTypeVoid, 1,
                                     static_cast<std::uint16_t>(t->Components()), static_cast<std::uint16_t>(elements),
                                     static_cast<std::uint16_t>(members.size()), memberInfo});
        return at;
    }
    std::uint32_t at = w.Here();
    // A matrix without row-major packing counts as column-major, including one whose packing is
    // still Default here.
    std::uint16_t cls = t->IsScalar()            ? shaderformat::kClassScalar
                        : t->IsVector()          ? shaderformat::kClassVector
                        : p == Packing::RowMajor ? shaderformat::kClassMatrixRows
                                                 : shaderformat::kClassMatrixColumns;
    w.Put(shaderformat::CtabType{cls, TypeCode(t->base), static_cast<std::uint16_t>(t->rows),
                                 static_cast<std::uint16_t>(t->cols), static_cast<std::uint16_t>(elements), 0, 0});
    return at;
}

// A sampler's record: its keyword's type, or for a plain `sampler` the dimension it is sampled at.
std::uint32_t WriteSamplerType(TableWriter& w, const ir::Sampler& s) {
    const Type* leaf = &s.type;
    while (leaf->IsArray()) leaf = leaf->element.get();
    std::uint16_t type = shaderformat::kTypeSampler;
    SamplerShape shape = leaf->sampler;
    if (shape == SamplerShape::Generic || shape == SamplerShape::None) {
        std::uint8_t used = 0;
        // Keeps the first nonzero element type, so unsampled leading elements do not hide the
        // dimension of a later one.
        for (std::uint8_t t : s.elementTypes) used = used != 0 ? used : t;
        shape = used == shaderformat::kTextureCube     ? SamplerShape::Cube
                : used == shaderformat::kTextureVolume ? SamplerShape::Dim3
                : used != 0                            ? SamplerShape::Dim2
                                                       : SamplerShape::Generic;
    }
    switch (shape) {
        case SamplerShape::Dim1: type = shaderformat::kTypeSampler1D; break;
        case SamplerShape::Dim2: type = shaderformat::kTypeSampler2D; break;
        case SamplerShape::Dim3: type = shaderformat::kTypeSampler3D; break;
        case SamplerShape::Cube: type = shaderformat::kTypeSamplerCube; break;
        default: break;
    }
    std::uint32_t at = w.Here();
    // The type record holds the declared length, while the constant's registerCount holds the used
    // size: an array of 4 sampled up to element 1 has 4 elements and 2 registers.
    w.Put(shaderformat::CtabType{shaderformat::kClassObject, type, 1, 1, static_cast<std::uint16_t>(s.length), 0, 0});
    return at;
}

}  // namespace

std::vector<std::uint32_t> BuildConstantTable(const ir::Shader& shader, const std::string& profile,
                                              std::uint32_t version) {
    // Uniforms and samplers together, sorted by name.
    struct Entry {
        // Points into the shader, which is not changed while the table is built. Just one of the
        // two pointers below is set, and sampler being null marks a uniform.
        const std::string* name;
        const ir::Uniform* uniform;
        const ir::Sampler* sampler;
    };
    std::vector<Entry> sorted;
    for (const ir::Uniform& u : shader.uniforms) sorted.push_back(Entry{&u.name, &u, nullptr});
    for (const ir::Sampler& s : shader.samplers) sorted.push_back(Entry{&s.name, nullptr, &s});
    // Compares the names by character code, so "Zeta" comes before "alpha".
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return *a.name < *b.name; });

    TableWriter w;
    // The header and the constant records are patched once the names and types are written.
    shaderformat::CtabHeader header{};
    header.size = sizeof header;
    header.version = version;
    header.constants = static_cast<std::uint32_t>(sorted.size());
    const std::uint32_t headerAt = w.Here();
    w.Put(header);
    const std::uint32_t infos = w.Here();
    header.constantInfo = infos;
    // Reserves one blank record for each entry in an unbroken array, so record i lies at infos
    // plus i record sizes, whatever the lengths of the names and types that follow.
    for (std::size_t i = 0; i < sorted.size(); ++i) w.Put(shaderformat::CtabConstant{});
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].sampler != nullptr) {
            const ir::Sampler& sampler = *sorted[i].sampler;
            shaderformat::CtabConstant constant{};
            constant.name = w.Here();
            w.String(sampler.name);
            constant.typeInfo = WriteSamplerType(w, sampler);
            constant.registerSet = shaderformat::kSetSampler;
            constant.registerIndex = static_cast<std::uint16_t>(sampler.assigned);
            constant.registerCount = static_cast<std::uint16_t>(sampler.usedSize);
            w.Patch(infos + static_cast<std::uint32_t>(i * sizeof constant), constant);
            continue;
        }
        const ir::Uniform& u = *sorted[i].uniform;
        std::uint32_t name = w.Here();
        w.String(u.name);
        std::uint32_t type = WriteType(w, u.type, u.packing);
        // Offset 0 is the header itself, so it can stand for having no default.
        std::uint32_t defaults = 0;
        if (u.hasDefault) {
            defaults = w.Here();
            // Writes four floats for each used register and fills up with zeros: 5 values for 2
            // registers give 8 floats, the last three 0. Values beyond the used registers are left
            // out.
            for (int r = 0; r < u.usedSize; ++r)
                for (int c = 0; c < 4; ++c) {
                    std::size_t at = static_cast<std::size_t>(r * 4 + c);
                    w.Put(at < u.defaults.size() ? u.defaults[at] : 0.0f);
                }
        }
        shaderformat::CtabConstant constant{};
        constant.name = name;
        constant.registerSet = shaderformat::kSetFloat4;
        constant.registerIndex = static_cast<std::uint16_t>(u.assigned);
        constant.registerCount = static_cast<std::uint16_t>(u.usedSize);
        constant.typeInfo = type;
        constant.defaultValue = defaults;
        w.Patch(infos + static_cast<std::uint32_t>(i * sizeof constant), constant);
    }
    header.target = w.Here();
    w.String(profile);
    header.creator = w.Here();
    w.String(kCreator);
    // The header was first written without its offsets to constants, target and creator. It goes
    // in again now that they are known.
    w.Patch(headerAt, header);
    return w.Dwords();
}

}  // namespace hlsl
