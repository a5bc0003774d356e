// D3DXGetShaderConstantTable on hand-built tables: what it describes, what it refuses, and the writes
// each Set call makes on the device.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Direct3D.hpp"
#include "tests/platform/direct3d/d3dx/CtabBlock.hpp"
#include "tests/platform/direct3d/d3dx/DeviceFixture.hpp"

namespace d3dx_tests {
namespace {

// The high word of a version token tells vertex (0xFFFE) from pixel (0xFFFF) shaders, and the low
// word is the shader model, 3.0 in both. StandardBlock compares against kPixelVersion to pick the
// target string, and the writes must land in the constants of the matching stage.
constexpr DWORD kVertexVersion = 0xFFFE0300;
constexpr DWORD kPixelVersion = 0xFFFF0300;

// One table with a constant of every shape the writes treat differently. Registers: m c0-c3, r c4-c7,
// v c8, a c9-c10 (its third element unused, so not allocated), s c12-c13, f c14, clip c16-c18 (the
// fourth column unused), $u c20, lights c22-c25; i in i1, b in b3, tex in s5.
struct Types {
    // Each field holds what AddType returned for that shape. The number is good only for the block
    // that issued it: AddConstant takes it to link a constant to its type, and TypeRecordOffset
    // takes it to find the record a test wants to corrupt.
    int matrix, rowMatrix, float3, float2Array, float4, scalar, pair, int4, boolean, sampler, lights;
};

// Sixteen distinct floats, 100 to 115, so that a misplaced component shows. As the default of "m"
// they fill four registers in plain order: c0 gets 100-103 and c3 gets 112-115.
std::vector<float> MatrixDefaults() {
    std::vector<float> values;
    for (int i = 0; i < 16; ++i) {
        values.push_back(100.0f + static_cast<float>(i));
    }
    return values;
}

// Types go in before constants because a constant names its type by the number AddType returned,
// and a struct's member types go in before the struct for the same reason. The braces give class,
// type, rows, columns, then elements and members where they differ from a single plain value.
CtabBlock StandardBlock(DWORD version = kVertexVersion, Types* typesOut = nullptr) {
    CtabBlock block;
    block.version = version;
    block.target = version == kPixelVersion ? "ps_3_0" : "vs_3_0";
    Types t{};
    t.matrix = block.AddType({D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4});
    t.rowMatrix = block.AddType({D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 3});
    t.float3 = block.AddType({D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3});
    t.float2Array = block.AddType({D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2, 3});
    t.float4 = block.AddType({D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4});
    t.scalar = block.AddType({D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1});
    // A struct's column count is the sum of its members' floats: 4 for p and 1 for q make 5, which
    // is the 20 bytes the description test expects. In registers it takes two, since each member
    // starts a new one.
    t.pair = block.AddType({D3DXPC_STRUCT, D3DXPT_VOID, 1, 5, 1, {{"p", t.float4}, {"q", t.scalar}}});
    t.int4 = block.AddType({D3DXPC_VECTOR, D3DXPT_INT, 1, 4});
    t.boolean = block.AddType({D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1});
    t.sampler = block.AddType({D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1});
    // Eight floats per element and two elements: 64 bytes over four registers, so lights[1] starts
    // two registers after lights[0].
    t.lights = block.AddType({D3DXPC_STRUCT, D3DXPT_VOID, 1, 8, 2, {{"colour", t.float4}, {"direction", t.float4}}});
    // The order here is relied on elsewhere. The expected list in the description test follows it
    // by index, kConstantM is the position of "m", and the boolean struct case uses position 9 for
    // "s". Adding or moving a constant means changing all of them, and kStandardConstants with
    // them.
    block.AddConstant({"$u", D3DXRS_FLOAT4, 20, 1, t.float4});
    block.AddConstant({"a", D3DXRS_FLOAT4, 9, 2, t.float2Array});
    block.AddConstant({"b", D3DXRS_BOOL, 3, 1, t.boolean});
    // Shares its type with "m" but owns three registers instead of four, so its description still
    // says 4x4 and 64 bytes while a write has to stop after the third column.
    block.AddConstant({"clip", D3DXRS_FLOAT4, 16, 3, t.matrix});
    // The default is a whole register of four floats although the constant is one float wide, and
    // only the first is described as its value.
    block.AddConstant({"f", D3DXRS_FLOAT4, 14, 1, t.scalar, {0.2f, 0.0f, 0.0f, 0.0f}});
    block.AddConstant({"i", D3DXRS_INT4, 1, 1, t.int4});
    block.AddConstant({"lights", D3DXRS_FLOAT4, 22, 4, t.lights});
    block.AddConstant({"m", D3DXRS_FLOAT4, 0, 4, t.matrix, MatrixDefaults()});
    block.AddConstant({"r", D3DXRS_FLOAT4, 4, 4, t.rowMatrix});
    block.AddConstant({"s", D3DXRS_FLOAT4, 12, 2, t.pair});
    block.AddConstant({"tex", D3DXRS_SAMPLER, 5, 1, t.sampler});
    block.AddConstant({"v", D3DXRS_FLOAT4, 8, 1, t.float3});
    if (typesOut != nullptr) {
        *typesOut = t;
    }
    return block;
}
constexpr int kConstantM = 7;  // position of "m" among the constants above
// Doubles as the first index past the end: the description test expects GetConstant to return null
// for it.
constexpr std::size_t kStandardConstants = 12;

// The table and its release.
struct Table {
    // Stays null when creation fails, so a test must check result before it goes through
    // operator->.
    ID3DXConstantTable* table = nullptr;
    HRESULT result = E_FAIL;
    // Callers pass a temporary stream, which is destroyed as soon as the declaration of the Table
    // ends. The names and default values that tests read afterwards therefore depend on the
    // created table not pointing back into the tokens.
    explicit Table(const std::vector<DWORD>& tokens) { result = D3DXGetShaderConstantTable(tokens.data(), &table); }
    ~Table() {
        if (table != nullptr) {
            table->Release();
        }
    }
    // Hands out a non-const pointer from a const Table, which lets tests declare the wrapper const
    // and still call the interface's methods, none of which are const.
    ID3DXConstantTable* operator->() const { return table; }
};

// The count goes in as the room available, one description, and comes back as the number written.
// The checks are EXPECT because gtest's ASSERT macros return without a value and so can't be used
// in a function that returns one; on failure the caller gets a description of zeros.
D3DXCONSTANT_DESC DescOf(ID3DXConstantTable* table, D3DXHANDLE handle) {
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    EXPECT_EQ(table->GetConstantDesc(handle, &desc, &count), D3D_OK);
    EXPECT_EQ(count, 1u);
    return desc;
}

// Checks the standard block field by field. Names are compared as text with EXPECT_STREQ, while
// handles are compared as pointers, so equal handles mean the very same constant and not just one
// with the same name.
TEST(D3DXGetShaderConstantTable, DescribesTheTableAndEachConstant) {
    const Table table(ShaderWithBlock(kVertexVersion, StandardBlock().Bytes()));
    ASSERT_EQ(table.result, D3D_OK);
    D3DXCONSTANTTABLE_DESC tableDesc{};
    ASSERT_EQ(table->GetDesc(&tableDesc), D3D_OK);
    EXPECT_STREQ(tableDesc.Creator, "D3DX tests");
    EXPECT_EQ(tableDesc.Version, kVertexVersion);
    EXPECT_EQ(tableDesc.Constants, kStandardConstants);

    struct Expected {
        const char* name;
        D3DXREGISTER_SET set;
        UINT index, count;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
        UINT rows, columns, elements, members, bytes;
        bool hasDefault;
    };
    // The byte count comes from the type and not from the registers: rows x columns x elements x
    // 4. So "a" is 1 x 2 x 3 x 4 = 24 although it owns two registers, and "r" is 4 x 3 x 4 = 48
    // although its four registers span 64.
    const Expected expected[] = {
        {"$u", D3DXRS_FLOAT4, 20, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 1, 0, 16, false},
        {"a", D3DXRS_FLOAT4, 9, 2, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2, 3, 0, 24, false},
        {"b", D3DXRS_BOOL, 3, 1, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 1, 0, 4, false},
        {"clip", D3DXRS_FLOAT4, 16, 3, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 1, 0, 64, false},
        {"f", D3DXRS_FLOAT4, 14, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4, true},
        {"i", D3DXRS_INT4, 1, 1, D3DXPC_VECTOR, D3DXPT_INT, 1, 4, 1, 0, 16, false},
        {"lights", D3DXRS_FLOAT4, 22, 4, D3DXPC_STRUCT, D3DXPT_VOID, 1, 8, 2, 2, 64, false},
        {"m", D3DXRS_FLOAT4, 0, 4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 1, 0, 64, true},
        {"r", D3DXRS_FLOAT4, 4, 4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 3, 1, 0, 48, false},
        {"s", D3DXRS_FLOAT4, 12, 2, D3DXPC_STRUCT, D3DXPT_VOID, 1, 5, 1, 2, 20, false},
        {"tex", D3DXRS_SAMPLER, 5, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 1, 0, 4, false},
        {"v", D3DXRS_FLOAT4, 8, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 1, 0, 12, false},
    };
    // The index serves both the expected list and GetConstant, which ties the lookup by name to
    // the lookup by position.
    for (UINT i = 0; i < kStandardConstants; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        const D3DXHANDLE handle = table->GetConstantByName(nullptr, e.name);
        // Fatal, because the description below would be meaningless without a handle.
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(table->GetConstant(nullptr, i), handle);  // in the table's order
        const D3DXCONSTANT_DESC desc = DescOf(table.table, handle);
        EXPECT_STREQ(desc.Name, e.name);
        EXPECT_EQ(desc.RegisterSet, e.set);
        EXPECT_EQ(desc.RegisterIndex, e.index);
        EXPECT_EQ(desc.RegisterCount, e.count);
        EXPECT_EQ(desc.Class, e.cls);
        EXPECT_EQ(desc.Type, e.type);
        EXPECT_EQ(desc.Rows, e.rows);
        EXPECT_EQ(desc.Columns, e.columns);
        EXPECT_EQ(desc.Elements, e.elements);
        EXPECT_EQ(desc.StructMembers, e.members);
        EXPECT_EQ(desc.Bytes, e.bytes);
        EXPECT_EQ(desc.DefaultValue != nullptr, e.hasDefault);
    }
    EXPECT_EQ(table->GetConstant(nullptr, kStandardConstants), nullptr);
    EXPECT_EQ(table->GetSamplerIndex(table->GetConstantByName(nullptr, "tex")), 5u);
    // A constant that is not a sampler has no sampler index, and the answer is the largest UINT
    // rather than 0, which would be a valid sampler.
    EXPECT_EQ(table->GetSamplerIndex(table->GetConstantByName(nullptr, "v")), static_cast<UINT>(-1));

    const D3DXCONSTANT_DESC f = DescOf(table.table, table->GetConstantByName(nullptr, "f"));
    EXPECT_EQ(*static_cast<const float*>(f.DefaultValue), 0.2f);
    const D3DXCONSTANT_DESC m = DescOf(table.table, table->GetConstantByName(nullptr, "m"));
    // The last of the sixteen values, 100 + 15, shows that the whole matrix default is reachable
    // and not just its first register.
    EXPECT_EQ(static_cast<const float*>(m.DefaultValue)[15], 115.0f);
}

// Register positions are worked out from the parent's: lights starts at c22 and an element takes
// two registers, so lights[1] is at 22 + 2 = 24 and its direction, one register further in, at 25.
// Malformed paths must give null instead of the nearest constant that parses.
TEST(D3DXGetShaderConstantTable, NamesReachStructMembersAndArrayElements) {
    const Table table(ShaderWithBlock(kVertexVersion, StandardBlock().Bytes()));
    ASSERT_EQ(table.result, D3D_OK);
    struct Case {
        const char* path;
        std::optional<UINT> index;  // none: no such constant
        UINT count;
        const char* name;
    };
    // An element keeps its array's name, so a[1] is still called "a", while a member goes by its
    // own name. The index of a[2] is still 9 + 2 = 11, but its count is 0, which is how a write
    // knows that it has nowhere to go.
    const Case cases[] = {
        {"s.p", 12, 1, "p"},
        {"s.q", 13, 1, "q"},
        {"a[0]", 9, 1, "a"},
        {"a[1]", 10, 1, "a"},
        {"a[2]", 11, 0, "a"},  // beyond the registers the array was given
        {"lights[0].colour", 22, 1, "colour"},
        {"lights[1]", 24, 2, "lights"},
        {"lights[1].direction", 25, 1, "direction"},
        {"$u", 20, 1, "$u"},
        {"a[3]", std::nullopt, 0, nullptr},
        {"a[", std::nullopt, 0, nullptr},
        {"a[1", std::nullopt, 0, nullptr},
        {"a[]", std::nullopt, 0, nullptr},
        {"a[1]]", std::nullopt, 0, nullptr},
        {"a.x", std::nullopt, 0, nullptr},
        {"s.r", std::nullopt, 0, nullptr},
        {"v[0]", std::nullopt, 0, nullptr},
        {"lights.colour", std::nullopt, 0, nullptr},  // an array's members need an element
        {"p", std::nullopt, 0, nullptr},              // members are not top-level names
        {"u", std::nullopt, 0, nullptr},
        {"", std::nullopt, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const D3DXHANDLE handle = table->GetConstantByName(nullptr, c.path);
        // For a path that must not resolve, a null handle is the whole expectation; there is
        // nothing to describe.
        if (!c.index) {
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        ASSERT_NE(handle, nullptr);
        const D3DXCONSTANT_DESC desc = DescOf(table.table, handle);
        EXPECT_EQ(desc.RegisterIndex, *c.index);
        EXPECT_EQ(desc.RegisterCount, c.count);
        EXPECT_STREQ(desc.Name, c.name);
    }

    // The same constants reached from their parents.
    const D3DXHANDLE s = table->GetConstantByName(nullptr, "s");
    // A member has one handle however it is reached: by name from its parent, by position from its
    // parent, or by full path. Position 2 in a struct of two members, like element 3 in an array
    // of three, is past the end and gives null.
    EXPECT_EQ(table->GetConstantByName(s, "q"), table->GetConstantByName(nullptr, "s.q"));
    EXPECT_EQ(table->GetConstant(s, 1), table->GetConstantByName(nullptr, "s.q"));
    EXPECT_EQ(table->GetConstant(s, 2), nullptr);
    const D3DXHANDLE a = table->GetConstantByName(nullptr, "a");
    EXPECT_EQ(table->GetConstantElement(a, 1), table->GetConstantByName(nullptr, "a[1]"));
    EXPECT_EQ(table->GetConstantElement(a, 3), nullptr);
    const D3DXHANDLE lights = table->GetConstantByName(nullptr, "lights");
    EXPECT_EQ(table->GetConstantByName(table->GetConstantElement(lights, 1), "direction"),
              table->GetConstantByName(nullptr, "lights[1].direction"));
}

// Puts an instruction between the version token and the table. A search that tested every token
// would take the third token of the def for the end of the shader and never reach the table.
TEST(D3DXGetShaderConstantTable, FindsTheTableBehindInstructionsWhoseOperandsLookLikeMarkers) {
    // A def whose literals read as a comment token and as the end token: the walk must step over whole
    // instructions to get past it.
    const std::vector<DWORD> def = {0x05000051, 0xA00F0000, 0x0000FFFF, 0x0001FFFE, 0x3F800000, 0x3F800000};
    const std::vector<DWORD> tokens = ShaderWithBlock(kVertexVersion, StandardBlock().Bytes(), def);
    const Table behind(tokens);
    ASSERT_EQ(behind.result, D3D_OK);
    EXPECT_NE(behind->GetConstantByName(nullptr, "v"), nullptr);
    // The size is in bytes and takes in everything up to the real end token. Stopping at the
    // look-alike literal would give a much smaller number, so this checks the same walk from a
    // second function.
    EXPECT_EQ(D3DXGetShaderSize(tokens.data()), tokens.size() * sizeof(DWORD));

    // Shader model 1 streams carry no instruction lengths; their table sits right after the version.
    const Table old(ShaderWithBlock(0xFFFF0104, StandardBlock(0xFFFF0104).Bytes()));
    ASSERT_EQ(old.result, D3D_OK);
    EXPECT_NE(old->GetConstantByName(nullptr, "m"), nullptr);
}

// Each case damages one thing in a copy of a block that is known to load, so a refusal can be put
// down to that damage. The offsets are those of the table format: header fields at 0 to 24, then
// constant, type and member records that refer to each other by offsets from the start of the
// block.
TEST(D3DXGetShaderConstantTable, RejectsTablesWhoseRecordsDoNotHoldTogether) {
    Types t{};
    const CtabBlock block = StandardBlock(kVertexVersion, &t);
    // Never modified after this. The offsets below are taken from it, and each case starts from a
    // fresh copy.
    const std::vector<unsigned char> good = block.Bytes();
    const std::size_t size = good.size();
    const std::size_t firstRecord = block.ConstantRecordOffset(0);
    auto typeRecord = [&](int type) { return block.TypeRecordOffset(type); };
    // Reads an offset stored in the good block, so that a case can follow it. The value at a
    // struct type's +12 is where its member records begin, and each of those holds a name offset
    // followed by a type offset. Copying the bytes avoids reading a DWORD through a char pointer.
    auto dword = [&](std::size_t offset) {
        DWORD value;
        std::memcpy(&value, good.data() + offset, sizeof value);
        return value;
    };

    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> breakIt;
    };
    // Several values are picked to defeat a careless range check. With 32-bit sums, 0xFFFFFFF0
    // plus the 240 bytes of twelve 20-byte records wraps round to 224 and looks as if it were
    // inside the block. The "half outside" offsets begin inside it but leave too little room: at
    // size - 16 only 16 of the 64 bytes of the default of "m" would fit.
    const Case cases[] = {
        {"header size beyond the block", [&](auto& b) { PokeDword(b, 0, static_cast<DWORD>(size + 4)); }},
        {"header size short of the header", [&](auto& b) { PokeDword(b, 0, 20); }},
        {"creator beyond the block", [&](auto& b) { PokeDword(b, 4, static_cast<DWORD>(size)); }},
        {"creator without its terminator",
         [&](auto& b) {
             // Fills the last four bytes with nonzero characters and points the creator at them,
             // so the string starts inside the block and reaches its end without a zero.
             PokeDword(b, size - 4, 0x41414141);
             PokeDword(b, 4, static_cast<DWORD>(size - 4));
         }},
        {"target far beyond the block", [&](auto& b) { PokeDword(b, 24, 0xFFFFFFF0); }},
        {"more constants than records", [&](auto& b) { PokeDword(b, 12, 100000); }},
        {"records at an offset that wraps", [&](auto& b) { PokeDword(b, 16, 0xFFFFFFF0); }},
        {"name beyond the block", [&](auto& b) { PokeDword(b, firstRecord, static_cast<DWORD>(size + 100)); }},
        {"unknown register set", [&](auto& b) { PokeWord(b, firstRecord + 4, 4); }},
        {"type record half outside", [&](auto& b) { PokeDword(b, firstRecord + 12, static_cast<DWORD>(size - 8)); }},
        {"default value half outside",
         [&](auto& b) { PokeDword(b, block.ConstantRecordOffset(kConstantM) + 16, static_cast<DWORD>(size - 16)); }},
        {"unknown class", [&](auto& b) { PokeWord(b, typeRecord(t.float3), 6); }},
        {"no rows", [&](auto& b) { PokeWord(b, typeRecord(t.float3) + 4, 0); }},
        {"five columns", [&](auto& b) { PokeWord(b, typeRecord(t.float3) + 6, 5); }},
        {"member records beyond the block",
         [&](auto& b) { PokeDword(b, typeRecord(t.pair) + 12, static_cast<DWORD>(size - 4)); }},
        {"member name beyond the block",
         [&](auto& b) { PokeDword(b, dword(typeRecord(t.pair) + 12), static_cast<DWORD>(size)); }},
        {"struct containing itself",
         [&](auto& b) { PokeDword(b, dword(typeRecord(t.pair) + 12) + 4, static_cast<DWORD>(typeRecord(t.pair))); }},
        {"array of structs too large to be real", [&](auto& b) { PokeWord(b, typeRecord(t.lights) + 8, 65535); }},
        {"struct of a shape too large to describe",
         [&](auto& b) {
             // 65535 x 65535 is already more than a signed 32-bit integer holds, and at four bytes
             // a component the size passes 32 bits unsigned too, so the size has to be refused and
             // not computed into a small, plausible number.
             PokeWord(b, typeRecord(t.pair) + 4, 65535);
             PokeWord(b, typeRecord(t.pair) + 6, 65535);
         }},
        {"boolean struct whose member has a shape out of range",
         [&](auto& b) {
             // Only "s" is read, from the boolean registers, so that the member's shape is first met while
             // the struct's registers are counted.
             PokeDword(b, 12, 1);
             // Position 9 is "s". With the count set to 1 and the records starting here, it
             // becomes the table's only constant. Otherwise "$u", which comes first and uses the
             // same float4 type, would be met before it and the struct never reached.
             PokeDword(b, 16, static_cast<DWORD>(block.ConstantRecordOffset(9)));
             PokeWord(b, block.ConstantRecordOffset(9) + 4, D3DXRS_BOOL);
             PokeWord(b, typeRecord(t.float4) + 4, 65535);
             PokeWord(b, typeRecord(t.float4) + 6, 65535);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> broken = good;
        c.breakIt(broken);
        // Starts as a non-null dummy so that the null check below proves the function cleared the
        // pointer on failure; a pointer that was null from the start would pass even if it were
        // never written.
        ID3DXConstantTable* table = reinterpret_cast<ID3DXConstantTable*>(0x1);
        EXPECT_EQ(D3DXGetShaderConstantTable(ShaderWithBlock(kVertexVersion, broken).data(), &table),
                  D3DXERR_INVALIDDATA);
        EXPECT_EQ(table, nullptr);
    }

    // Streams that carry no table at all, or not the whole of one.
    const std::vector<unsigned char> cut(good.begin(), good.begin() + 40);
    const std::vector<std::vector<DWORD>> streams = {
        {kVertexVersion, 0x0002FFFE, 0x44434241, 0, 0x0000FFFF},  // some other comment
        {kVertexVersion, 0x0000FFFF},
        {0x12345678, 0x0000FFFF},  // no version token
        ShaderWithBlock(kVertexVersion, cut),
    };
    for (const std::vector<DWORD>& stream : streams) {
        ID3DXConstantTable* table = nullptr;
        EXPECT_EQ(D3DXGetShaderConstantTable(stream.data(), &table), D3DXERR_INVALIDDATA);
        EXPECT_EQ(table, nullptr);
    }
    ID3DXConstantTable* table = nullptr;
    // No shader at all is a mistake of the caller and gets a different code from a shader whose
    // contents are bad.
    EXPECT_EQ(D3DXGetShaderConstantTable(nullptr, &table), D3DERR_INVALIDCALL);
}

// ---- Writes through the device --------------------------------------------------------------------------

using Register = std::array<float, 4>;
// The value a register holds before a test writes to it. Comparing with it shows that a call
// stayed within its registers; a stray write of zeros would also be caught.
const Register kUntouchedRegister = {DeviceFixture::kUntouched, DeviceFixture::kUntouched, DeviceFixture::kUntouched,
                                     DeviceFixture::kUntouched};

// The tens digit is the row and the ones digit the column, both from 1, so an expected register
// can be read directly: 11, 21, 31, 41 is the first column and 11, 12, 13, 14 the first row.
D3DXMATRIX Numbered() {
    D3DXMATRIX matrix;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            matrix.m[r][c] = static_cast<float>(10 * (r + 1) + (c + 1));  // _23 = 23
        }
    }
    return matrix;
}

// Gives each test a device and the standard vertex shader table. Tests write through table_ and
// then read the device's registers back, so the checks cover what reached the device and not only
// the return code. Tests that need another layout create and release their own table.
class ConstantWrites : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        tokens_ = ShaderWithBlock(kVertexVersion, StandardBlock().Bytes());
        // A fatal failure here skips the test body but TearDown still runs, which is why it checks
        // table_ for null.
        ASSERT_EQ(D3DXGetShaderConstantTable(tokens_.data(), &table_), D3D_OK);
    }
    void TearDown() override {
        if (table_ != nullptr) {
            // The table goes before the base class tears down, the reverse of the order in SetUp.
            table_->Release();
        }
        DeviceFixture::TearDown();
    }
    // A path that doesn't resolve is reported with its name and the null handle is passed on, so
    // the Set call that uses it then fails as well instead of ending the test here.
    D3DXHANDLE Handle(const char* path) {
        const D3DXHANDLE handle = table_->GetConstantByName(nullptr, path);
        EXPECT_NE(handle, nullptr) << path;
        return handle;
    }
    // A snapshot of the whole float file, 256 registers of four floats read in one call. Comparing
    // two of them finds a stray write anywhere, where single register checks see only the
    // neighbours.
    std::vector<Register> AllVertexFloats() {
        std::vector<Register> all(256);
        EXPECT_EQ(device_->GetVertexShaderConstantF(0, all[0].data(), 256), D3D_OK);
        return all;
    }

    std::vector<DWORD> tokens_;
    // Holds a reference that TearDown releases.
    ID3DXConstantTable* table_ = nullptr;
};

// The packing of the constant decides which way the matrix is cut into registers, and the
// transposing call swaps that. Writes to the same constant follow one another without a refill, so
// each expectation must differ from what the last call left there.
TEST_F(ConstantWrites, MatricesGoInByColumnsOrRowsAsTheConstantIsPacked) {
    const D3DXMATRIX matrix = Numbered();
    ASSERT_EQ(table_->SetMatrix(device_, Handle("m"), &matrix), D3D_OK);
    EXPECT_EQ(VertexF(0), (Register{11, 21, 31, 41}));  // column-major: a register per column
    EXPECT_EQ(VertexF(3), (Register{14, 24, 34, 44}));

    ASSERT_EQ(table_->SetMatrixTranspose(device_, Handle("m"), &matrix), D3D_OK);
    EXPECT_EQ(VertexF(0), (Register{11, 12, 13, 14}));
    EXPECT_EQ(VertexF(3), (Register{41, 42, 43, 44}));

    ASSERT_EQ(table_->SetMatrix(device_, Handle("r"), &matrix), D3D_OK);  // row_major float4x3
    // The constant has three columns, so the matrix's 14 is dropped and the fourth component is
    // zeroed rather than left alone.
    EXPECT_EQ(VertexF(4), (Register{11, 12, 13, 0}));
    EXPECT_EQ(VertexF(7), (Register{41, 42, 43, 0}));
    EXPECT_EQ(VertexF(8), kUntouchedRegister);

    ASSERT_EQ(table_->SetMatrixTranspose(device_, Handle("r"), &matrix), D3D_OK);
    // Transposed, the first register takes the first column, again cut to three: 11, 21, 31,
    // without the 41.
    EXPECT_EQ(VertexF(4), (Register{11, 21, 31, 0}));

    // Only the three registers the constant owns.
    ASSERT_EQ(table_->SetMatrix(device_, Handle("clip"), &matrix), D3D_OK);
    EXPECT_EQ(VertexF(16), (Register{11, 21, 31, 41}));
    // The third column ends up in c18, the last register owned. The fourth, 14 to 44, has no
    // register, and c19 shows that it was not written past the end.
    EXPECT_EQ(VertexF(18), (Register{13, 23, 33, 43}));
    EXPECT_EQ(VertexF(19), kUntouchedRegister);

    // A struct of two float4 takes the rows, one float after another.
    ASSERT_EQ(table_->SetMatrix(device_, Handle("lights[1]"), &matrix), D3D_OK);
    EXPECT_EQ(VertexF(24), (Register{11, 12, 13, 14}));
    EXPECT_EQ(VertexF(25), (Register{21, 22, 23, 24}));
    EXPECT_EQ(VertexF(26), kUntouchedRegister);
}

// A full array would take 3 x 4 = 12 registers. With six, c30 to c35, the second matrix is cut
// after two columns and the third is dropped, yet the call still succeeds.
TEST_F(ConstantWrites, MatrixArraysFillTheirElementsUpToTheRegistersTheyOwn) {
    // float4x4 bones[3], of which the compiler kept six registers: the first matrix and half the second.
    CtabBlock block;
    const int bones = block.AddType({D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 3});
    block.AddConstant({"bones", D3DXRS_FLOAT4, 30, 6, bones});
    const std::vector<DWORD> tokens = ShaderWithBlock(kVertexVersion, block.Bytes());
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(tokens.data(), &table), D3D_OK);
    const D3DXHANDLE handle = table->GetConstantByName(nullptr, "bones");

    const D3DXMATRIX first = Numbered();
    // Multiples of the numbered matrix tell the elements apart: 22, 42, 62, 82 in c34 is the first
    // column of the second matrix, twice 11, 21, 31, 41.
    const D3DXMATRIX second = first * 2.0f;
    const D3DXMATRIX third = first * 3.0f;
    const D3DXMATRIX matrices[] = {first, second, third};
    const D3DXMATRIX* pointers[] = {&first, &second, &third};
    // The two calls differ only in how the matrices are passed, as one contiguous array or as an
    // array of pointers, and must leave the same registers behind.
    const std::function<HRESULT()> writes[] = {
        [&] { return table->SetMatrixArray(device_, handle, matrices, 3); },
        [&] { return table->SetMatrixPointerArray(device_, handle, pointers, 3); },
    };
    for (const auto& write : writes) {
        // Refilled before each write, or the second call would pass on the values left by the
        // first.
        FillRegisters();
        ASSERT_EQ(write(), D3D_OK);
        EXPECT_EQ(VertexF(30), (Register{11, 21, 31, 41}));
        EXPECT_EQ(VertexF(33), (Register{14, 24, 34, 44}));
        EXPECT_EQ(VertexF(34), (Register{22, 42, 62, 82}));
        EXPECT_EQ(VertexF(35), (Register{24, 44, 64, 84}));
        EXPECT_EQ(VertexF(36), kUntouchedRegister);
    }

    FillRegisters();
    ASSERT_EQ(table->SetMatrix(device_, handle, &first), D3D_OK);  // the first element only
    EXPECT_EQ(VertexF(33), (Register{14, 24, 34, 44}));
    EXPECT_EQ(VertexF(34), kUntouchedRegister);
    // Element 1 starts at c34 and owns just two registers, so of the four transposed rows only the
    // first two are written.
    ASSERT_EQ(table->SetMatrixTranspose(device_, table->GetConstantElement(handle, 1), &first), D3D_OK);
    EXPECT_EQ(VertexF(34), (Register{11, 12, 13, 14}));
    EXPECT_EQ(VertexF(35), (Register{21, 22, 23, 24}));
    EXPECT_EQ(VertexF(36), kUntouchedRegister);
    table->Release();
}

// Two limits meet in these cases. Values beyond what the constant can hold are ignored without an
// error, and registers for which no value was given are not touched; only a register that has been
// started is filled up with zeros.
TEST_F(ConstantWrites, FloatsFillComponentsInOrderAndZeroTheRestOfEachRegister) {
    const float values[] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* path;
        UINT count;
        std::vector<std::pair<UINT, Register>> expected;  // kUntouchedRegister: left as it was
    };
    // Worked through: "a" with 3 values puts 1, 2 in c9 and 3 in c10, because an element is two
    // floats wide and begins a new register. "s" with 2 stops inside p, so c13 keeps its old
    // value. "m" takes its values in row order, so 1 and 2 are the tops of the first two columns,
    // in c0 and c1.
    const Case cases[] = {
        {"v", 3, {{8, {1, 2, 3, 0}}}},
        {"v", 1, {{8, {1, 0, 0, 0}}}},
        {"v", 5, {{8, {1, 2, 3, 0}}, {9, kUntouchedRegister}}},
        {"a", 6, {{9, {1, 2, 0, 0}}, {10, {3, 4, 0, 0}}, {11, kUntouchedRegister}}},
        {"a", 3, {{9, {1, 2, 0, 0}}, {10, {3, 0, 0, 0}}}},
        {"a[1]", 2, {{9, kUntouchedRegister}, {10, {1, 2, 0, 0}}}},
        {"s", 5, {{12, {1, 2, 3, 4}}, {13, {5, 0, 0, 0}}}},
        {"s", 2, {{12, {1, 2, 0, 0}}, {13, kUntouchedRegister}}},
        {"s.q", 1, {{12, kUntouchedRegister}, {13, {1, 0, 0, 0}}}},
        {"m", 2, {{0, {1, 0, 0, 0}}, {1, {2, 0, 0, 0}}, {2, kUntouchedRegister}}},  // row 1 goes down the columns
        {"lights[1].direction", 8, {{24, kUntouchedRegister}, {25, {1, 2, 3, 4}}, {26, kUntouchedRegister}}},
        {"$u", 4, {{20, {1, 2, 3, 4}}}},
    };
    for (const Case& c : cases) {
        // The count is part of the trace because the same path appears with several counts.
        SCOPED_TRACE(std::string(c.path) + " with " + std::to_string(c.count));
        FillRegisters();
        ASSERT_EQ(table_->SetFloatArray(device_, Handle(c.path), values, c.count), D3D_OK);
        for (const auto& [reg, value] : c.expected) {
            EXPECT_EQ(VertexF(reg), value) << "c" << reg;
        }
    }

    FillRegisters();
    ASSERT_EQ(table_->SetFloat(device_, Handle("f"), 0.5f), D3D_OK);
    EXPECT_EQ(VertexF(14), (Register{0.5f, 0, 0, 0}));
}

// Each vector belongs to one element and is cut to the element's width. For "a" the second element
// gets 5, 6, the start of the second vector, where SetFloatArray would have gone on with 3, 4. The
// third vector has no register and is dropped.
TEST_F(ConstantWrites, VectorsGoOneToAnElement) {
    const D3DXVECTOR4 vectors[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    ASSERT_EQ(table_->SetVector(device_, Handle("v"), &vectors[0]), D3D_OK);
    EXPECT_EQ(VertexF(8), (Register{1, 2, 3, 0}));

    ASSERT_EQ(table_->SetVectorArray(device_, Handle("a"), vectors, 3), D3D_OK);
    EXPECT_EQ(VertexF(9), (Register{1, 2, 0, 0}));
    EXPECT_EQ(VertexF(10), (Register{5, 6, 0, 0}));
    EXPECT_EQ(VertexF(11), kUntouchedRegister);

    ASSERT_EQ(table_->SetVector(device_, Handle("$u"), &vectors[2]), D3D_OK);
    EXPECT_EQ(VertexF(20), (Register{9, 10, 11, 12}));
}

// The register set of the constant decides the file and the conversion, whichever Set call is
// used.
TEST_F(ConstantWrites, IntegersAndBooleansReachTheirOwnRegisterFiles) {
    ASSERT_EQ(table_->SetInt(device_, Handle("i"), 5), D3D_OK);
    // A single integer fills the first component, and the other three become zero, as with floats.
    EXPECT_EQ(VertexI(1), (std::array<int, 4>{5, 0, 0, 0}));
    const INT four[] = {1, -2, 3, 4};
    ASSERT_EQ(table_->SetIntArray(device_, Handle("i"), four, 4), D3D_OK);
    EXPECT_EQ(VertexI(1), (std::array<int, 4>{1, -2, 3, 4}));
    EXPECT_EQ(VertexI(0), (std::array<int, 4>{kUntouchedInt, kUntouchedInt, kUntouchedInt, kUntouchedInt}));
    ASSERT_EQ(table_->SetFloat(device_, Handle("i"), -2.75f), D3D_OK);
    // Conversion to integer cuts off the fraction towards zero: -2.75 gives -2, where rounding
    // down would give -3.
    EXPECT_EQ(VertexI(1)[0], -2);

    // Written as FALSE first because the untouched boolean registers hold TRUE, so writing TRUE
    // would prove nothing. The calls after it alternate the value for the same reason.
    ASSERT_EQ(table_->SetBool(device_, Handle("b"), FALSE), D3D_OK);
    EXPECT_EQ(VertexB(3), FALSE);
    EXPECT_EQ(VertexB(2), kUntouchedBool);
    EXPECT_EQ(VertexB(4), kUntouchedBool);
    ASSERT_EQ(table_->SetInt(device_, Handle("b"), 12), D3D_OK);
    // Any nonzero number becomes exactly TRUE; 12 is not stored as it is.
    EXPECT_EQ(VertexB(3), TRUE);
    ASSERT_EQ(table_->SetFloat(device_, Handle("b"), 0.0f), D3D_OK);
    EXPECT_EQ(VertexB(3), FALSE);

    // Into float registers, integers and booleans arrive as their values.
    ASSERT_EQ(table_->SetInt(device_, Handle("v"), -3), D3D_OK);
    EXPECT_EQ(VertexF(8), (Register{-3, 0, 0, 0}));
    ASSERT_EQ(table_->SetBool(device_, Handle("v"), 5), D3D_OK);
    // A boolean is reduced to 0 or 1 before it becomes a float, so 5 arrives as 1.
    EXPECT_EQ(VertexF(8), (Register{1, 0, 0, 0}));
    const float raw[] = {1.5f, 2.5f, 3.5f};
    // The size is in bytes: three floats make 12, the size "v" is described with.
    ASSERT_EQ(table_->SetValue(device_, Handle("v"), raw, sizeof raw), D3D_OK);
    EXPECT_EQ(VertexF(8), (Register{1.5f, 2.5f, 3.5f, 0}));
}

// In the standard block only "f" and "m" carry defaults. The test compares the float file before
// and after, so a default written to any other register would show.
TEST_F(ConstantWrites, DefaultsGoOnlyToConstantsThatDeclareThem) {
    const std::vector<Register> before = AllVertexFloats();
    ASSERT_EQ(table_->SetDefaults(device_), D3D_OK);
    const std::vector<Register> after = AllVertexFloats();
    EXPECT_EQ(after[14], (Register{0.2f, 0, 0, 0}));
    // The stored values go in without any rearranging by rows and columns. Had they been treated
    // as SetFloatArray treats a matrix, c0 would hold 100, 104, 108, 112.
    EXPECT_EQ(after[0], (Register{100, 101, 102, 103}));  // the default is the register image
    EXPECT_EQ(after[3], (Register{112, 113, 114, 115}));
    for (UINT reg = 0; reg < 256; ++reg) {
        // Leaves out c14, which belongs to "f", and c0 to c3, which belong to "m".
        if (reg != 14 && reg > 3) {
            EXPECT_EQ(after[reg], before[reg]) << "c" << reg;
        }
    }
    EXPECT_EQ(VertexI(1)[0], kUntouchedInt);
    EXPECT_EQ(VertexB(3), kUntouchedBool);
}

// Tries each kind of unusable handle with each Set call, then checks once at the end that none of
// the refused calls left anything on the device.
TEST_F(ConstantWrites, ABadHandleWritesNothing) {
    // A handle of another table, and one that is a name.
    const std::vector<DWORD> otherTokens = ShaderWithBlock(kVertexVersion, StandardBlock().Bytes());
    ID3DXConstantTable* other = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(otherTokens.data(), &other), D3D_OK);
    const D3DXHANDLE foreign = other->GetConstantByName(nullptr, "v");

    const D3DXMATRIX matrix = Numbered();
    const D3DXVECTOR4 vector(1, 2, 3, 4);
    const float floats[4] = {1, 2, 3, 4};
    const INT ints[4] = {1, 2, 3, 4};
    const BOOL bools[4] = {FALSE, FALSE, FALSE, FALSE};  // the boolean registers hold TRUE
    const D3DXMATRIX* pointers[] = {&matrix};
    const std::function<HRESULT(D3DXHANDLE)> calls[] = {
        [&](D3DXHANDLE h) { return table_->SetMatrix(device_, h, &matrix); },
        [&](D3DXHANDLE h) { return table_->SetMatrixTranspose(device_, h, &matrix); },
        [&](D3DXHANDLE h) { return table_->SetMatrixArray(device_, h, &matrix, 1); },
        [&](D3DXHANDLE h) { return table_->SetMatrixPointerArray(device_, h, pointers, 1); },
        [&](D3DXHANDLE h) { return table_->SetFloat(device_, h, 1.0f); },
        [&](D3DXHANDLE h) { return table_->SetFloatArray(device_, h, floats, 4); },
        [&](D3DXHANDLE h) { return table_->SetVector(device_, h, &vector); },
        [&](D3DXHANDLE h) { return table_->SetVectorArray(device_, h, &vector, 1); },
        [&](D3DXHANDLE h) { return table_->SetInt(device_, h, 1); },
        [&](D3DXHANDLE h) { return table_->SetIntArray(device_, h, ints, 4); },
        [&](D3DXHANDLE h) { return table_->SetBool(device_, h, FALSE); },
        [&](D3DXHANDLE h) { return table_->SetBoolArray(device_, h, bools, 4); },
        [&](D3DXHANDLE h) { return table_->SetValue(device_, h, floats, sizeof floats); },
    };
    const std::vector<Register> before = AllVertexFloats();
    // The last entry is a genuine handle of this table, but to a sampler, which has no constant
    // register to write. "a[7]" parses but lies beyond the array's three elements.
    const D3DXHANDLE bad[] = {nullptr, foreign, "nope", "a[7]", table_->GetConstantByName(nullptr, "tex")};
    for (std::size_t call = 0; call < std::size(calls); ++call) {
        for (D3DXHANDLE handle : bad) {
            EXPECT_EQ(calls[call](handle), D3DERR_INVALIDCALL) << "call " << call;
        }
    }
    // One comparison covers all the combinations above, thirteen calls with five handles each.
    EXPECT_EQ(AllVertexFloats(), before);
    EXPECT_EQ(VertexI(1)[0], kUntouchedInt);
    EXPECT_EQ(VertexB(3), kUntouchedBool);
    EXPECT_EQ(table_->SetFloat(nullptr, Handle("v"), 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(table_->SetDefaults(nullptr), D3DERR_INVALIDCALL);

    // A name serves as a handle.
    ASSERT_EQ(table_->SetFloat(device_, "s.q", 6.0f), D3D_OK);
    EXPECT_EQ(VertexF(13), (Register{6, 0, 0, 0}));
    other->Release();
}

// The stage comes from the version in the table, as the Set calls have no argument for it. The
// layout is the same as in the vertex tests, so c8 and c14 can be checked in both register files:
// written for the pixel shader and left alone for the vertex shader.
TEST_F(ConstantWrites, APixelShaderTableWritesThePixelShaderConstants) {
    const std::vector<DWORD> tokens = ShaderWithBlock(kPixelVersion, StandardBlock(kPixelVersion).Bytes());
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(tokens.data(), &table), D3D_OK);
    const float values[] = {1, 2, 3};
    EXPECT_EQ(table->SetFloatArray(device_, table->GetConstantByName(nullptr, "v"), values, 3), D3D_OK);
    // Follows the write to "v" without undoing it, since "v" has no default and c8 keeps its 1, 2,
    // 3.
    EXPECT_EQ(table->SetDefaults(device_), D3D_OK);
    EXPECT_EQ(PixelF(8), (Register{1, 2, 3, 0}));
    EXPECT_EQ(PixelF(14), (Register{0.2f, 0, 0, 0}));
    EXPECT_EQ(VertexF(8), kUntouchedRegister);
    EXPECT_EQ(VertexF(14), kUntouchedRegister);
    table->Release();
}

}  // namespace
}  // namespace d3dx_tests
