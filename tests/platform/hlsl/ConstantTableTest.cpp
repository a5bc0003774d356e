// The constant table of compiled code, read back as D3DX reads it, against the allocation rules:
// used size only, explicit registers first, then decreasing size with ties in declaration order,
// unread constants absent, entries sorted by name.

#include <gtest/gtest.h>

#include "ConstantTableReader.hpp"
#include "platform/hlsl/Compiler.hpp"

namespace hlsl::test {
namespace {

// These values are compared with different fields of ConstantEntry: this one with registerSet, the
// next line's with typeClass and the last line's with type. The same number therefore means
// different things, 2 being the float register set, a row-major matrix or an int.
constexpr int kFloat4 = 2;
constexpr int kScalar = 0, kVector = 1, kMatrixRows = 2, kMatrixColumns = 3, kStruct = 5;
constexpr int kBool = 1, kInt = 2, kFloat = 3;

// Compiles the source and reads the table back from the resulting tokens. EXPECT is used because
// ASSERT cannot return from a function that yields a value, so after a failed compilation the
// caller still gets a table and has to check it before indexing.
ConstantTable Compile(const std::string& source, const char* profile = "ps_3_0") {
    CompileOptions options;
    options.profile = profile;
    CompileResult r = CompileSource(source, "table.hlsl", options);
    EXPECT_TRUE(r.succeeded) << r.messages;
    return ReadConstantTable(r.code);
}

// Where a constant is expected: its first register and the number of registers it takes, which is
// the used size unless a register was given explicitly or the index is dynamic.
struct Placement {
    const char* name;
    int index;
    int count;
};

struct AllocationCase {
    const char* name;
    const char* source;
    std::vector<Placement> expected;  // every constant of the table, in table order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }
// The name becomes part of the test's name, so each case needs a unique one made of letters,
// digits and underscores.
std::string AllocationName(const testing::TestParamInfo<AllocationCase>& info) { return info.param.name; }

class Allocation : public testing::TestWithParam<AllocationCase> {};

TEST_P(Allocation, PlacesConstantsByTheRules) {
    const AllocationCase& c = GetParam();
    ConstantTable table = Compile(c.source);
    ASSERT_TRUE(table.found);
    // An equal size is what proves that unread constants are absent, and it keeps the indexing
    // below within both vectors.
    ASSERT_EQ(table.constants.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        // Comparing by position checks the sorting by name as well as the contents.
        EXPECT_EQ(table.constants[i].name, c.expected[i].name);
        EXPECT_EQ(table.constants[i].registerSet, kFloat4);
        EXPECT_EQ(table.constants[i].registerIndex, c.expected[i].index) << c.expected[i].name;
        EXPECT_EQ(table.constants[i].registerCount, c.expected[i].count) << c.expected[i].name;
    }
}

// Matrices are column-major here, so a float4x2 has two registers. In the second case a is read
// only in column 0 and needs one, while b[0].y lies in column 1 and makes b need two, so b takes
// c0 and a follows at c2. In the explicit case fixed holds c2 to c5 although one element is read;
// big needs three registers, does not fit below c2 and goes to c6, and small fills c0 and c1.
// Entry parameters come after the globals in registers, but "$" sorts them first.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Allocation,
    testing::Values(
        AllocationCase{"only_the_used_size_is_reserved",
                       "float4x2 a; float4x2 b; float4 main() : COLOR { float4x2 c = a; float4x2 d = c + b;"
                       " return float4(d[0].x, d[1].x, d[2].x, d[3].x); }",
                       {{"a", 0, 1}, {"b", 1, 1}}},
        AllocationCase{
            "larger_used_size_goes_first",
            "float4x2 a; float4x2 b; float4 main() : COLOR { return float4(a[0].x, a[1].x, a[2].x, b[0].y); }",
            {{"a", 2, 1}, {"b", 0, 2}}},
        AllocationCase{"ties_follow_declaration_order_not_use",
                       "float4 z; float4 y; float4 main() : COLOR { return y + z; }",
                       {{"y", 1, 1}, {"z", 0, 1}}},
        AllocationCase{"explicit_register_reserves_whole_size_and_others_fill_gaps",
                       "float4 small[2]; float4 big[3]; float4x4 fixed : register(c2); float4 main() : COLOR {"
                       " return small[0] + small[1] + big[0] + big[1] + big[2] + fixed[0].x; }",
                       {{"big", 6, 3}, {"fixed", 2, 4}, {"small", 0, 2}}},
        AllocationCase{"unread_constants_are_absent",
                       "float4 unused; float4 used; float4 main() : COLOR { return used; }",
                       {{"used", 0, 1}}},
        AllocationCase{"dynamic_index_reserves_the_whole_array",
                       "float4 arr[5]; float4 i; float4 main() : COLOR { return arr[i.x]; }",
                       {{"arr", 0, 5}, {"i", 5, 1}}},
        AllocationCase{"uniform_entry_parameters_are_dollar_names",
                       "float4 g; float4 main(uniform float4 tint, uniform float k) : COLOR { return g * tint * k; }",
                       {{"$k", 2, 1}, {"$tint", 1, 1}, {"g", 0, 1}}}),
    AllocationName);

// Samplers take the float registers' rules in their own set: used size (up to the highest element
// sampled), register(sN) first and whole, then larger first with ties in declaration order; a texture's
// Sample method combines texture and sampler into a register of its own, standing where the texture is
// declared; samplers never sampled are absent.
TEST(ConstantTable, SamplersInTheirOwnRegisterSet) {
    // The first value is compared with registerSet, the second with typeClass.
    constexpr int kSamplerSet = 3, kObject = 4;
    // A plain `sampler` gets its type from the call that samples it: one read by tex2D is reported
    // as 2D and one read by tex3D as 3D.
    constexpr int kSampler1D = 11, kSampler2D = 12, kSampler3D = 13, kSamplerCube = 14;
    struct Expected {
        const char* name;
        int index, count, type, elements;
    };
    struct Case {
        const char* source;
        std::vector<Expected> expected;  // the samplers of the table, in table order
    };
    // In the second case fixed holds s1. many is sampled at element 2, so it needs three
    // registers, is placed first among the rest and cannot start at s0; it takes s2 to s4. Then
    // one gets s0 and line gets s5. In the third, tex+sam stands where tex is declared and takes
    // s0, and sam, also sampled directly, gets s1. In the last, the explicit register reserves
    // both elements although just s[0] is sampled, through a function parameter.
    const Case cases[] = {
        {"sampler2D b; sampler a; sampler unused; float4 main(float2 t : TEXCOORD0) : COLOR"
         " { return tex2D(b, t) + tex2D(a, t); }",
         {{"a", 1, 1, kSampler2D, 1}, {"b", 0, 1, kSampler2D, 1}}},
        {"sampler one; sampler many[3]; samplerCUBE fixed : register(s1); sampler1D line;"
         " float4 main(float3 t : TEXCOORD0) : COLOR"
         " { return tex2D(one, t.xy) + tex3D(many[2], t) + texCUBE(fixed, t) + tex1D(line, t.x); }",
         {{"fixed", 1, 1, kSamplerCube, 1},
          {"line", 5, 1, kSampler1D, 1},
          {"many", 2, 3, kSampler3D, 3},
          {"one", 0, 1, kSampler2D, 1}}},
        {"Texture2D tex; sampler sam; float4 main(float2 t : TEXCOORD0) : COLOR"
         " { return tex.Sample(sam, t) + tex2D(sam, t); }",
         {{"sam", 1, 1, kSampler2D, 1}, {"tex+sam", 0, 1, kSampler2D, 1}}},
        {"sampler s[2] : register(s4); float4 tap(sampler x, float2 t) { return tex2D(x, t); }"
         " float4 main(float2 t : TEXCOORD0) : COLOR { return tap(s[0], t); }",
         {{"s", 4, 2, kSampler2D, 2}}},
    };
    for (const Case& c : cases) {
        ConstantTable t = Compile(c.source);
        // The pointers refer into t.constants, which stays alive and unchanged for the rest of the
        // iteration.
        std::vector<const ConstantEntry*> samplers;
        for (const ConstantEntry& entry : t.constants)
            if (entry.registerSet == kSamplerSet) samplers.push_back(&entry);
        ASSERT_EQ(samplers.size(), c.expected.size()) << c.source;
        for (std::size_t i = 0; i < samplers.size(); ++i) {
            const Expected& e = c.expected[i];
            EXPECT_EQ(samplers[i]->name, e.name) << c.source;
            EXPECT_EQ(samplers[i]->registerIndex, e.index) << e.name;
            EXPECT_EQ(samplers[i]->registerCount, e.count) << e.name;
            EXPECT_EQ(samplers[i]->typeClass, kObject) << e.name;
            EXPECT_EQ(samplers[i]->type, e.type) << e.name;
            EXPECT_EQ(samplers[i]->elements, e.elements) << e.name;
        }
    }
}

// The table is one list sorted by name across register sets: the sampler k stands between the
// float constants a and m and is not grouped apart.
TEST(ConstantTable, SamplersSortWithTheFloatConstants) {
    ConstantTable t = Compile(
        "float4 m; sampler2D k; float4 a; float4 main(float2 t : TEXCOORD0) : COLOR"
        " { return tex2D(k, t) * m + a; }");
    ASSERT_EQ(t.constants.size(), 3u);
    EXPECT_EQ(t.constants[0].name, "a");
    EXPECT_EQ(t.constants[1].name, "k");
    EXPECT_EQ(t.constants[1].registerSet, 3);
    EXPECT_EQ(t.constants[2].name, "m");
}

TEST(ConstantTable, DemoVertexShaderMatricesAreColumnMajor) {
    ConstantTable t = Compile(
        "float4x4 g_transform_modelToWorld; float4x4 g_transform_worldToView; float4x4 g_transform_viewToScreen;\n"
        "void main(in float3 p : POSITION, out float4 o : POSITION) {\n"
        "  o = mul(mul(mul(float4(p, 1.0), g_transform_modelToWorld), g_transform_worldToView), "
        "g_transform_viewToScreen); }",
        "vs_3_0");
    EXPECT_EQ(t.target, "vs_3_0");
    EXPECT_EQ(t.version, 0xFFFE0300u);
    EXPECT_EQ(t.creator, "Korv HLSL Compiler (shader model 3)");
    ASSERT_EQ(t.constants.size(), 3u);
    // Table order and register order differ: viewToScreen sorts before worldToView but is declared
    // after it. With four registers each, the declaration order gives 0, 4 and 8, which reads as
    // 0, 8, 4 in the sorted table.
    const char* sorted[] = {"g_transform_modelToWorld", "g_transform_viewToScreen", "g_transform_worldToView"};
    int registers[] = {0, 8, 4};
    for (int i = 0; i < 3; ++i) {
        const ConstantEntry& c = t.constants[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.name, sorted[i]);
        EXPECT_EQ(c.registerIndex, registers[i]);
        EXPECT_EQ(c.registerCount, 4);
        EXPECT_EQ(c.typeClass, kMatrixColumns);
        EXPECT_EQ(c.type, kFloat);
        EXPECT_EQ(c.rows, 4);
        EXPECT_EQ(c.columns, 4);
        // A constant that is no array reports one element, not zero.
        EXPECT_EQ(c.elements, 1);
        EXPECT_TRUE(c.defaults.empty());
    }
}

// The demo's own sources, as the running demo compiles them from the repository root.
TEST(ShippedShaders, CompileWithTheConstantsTheSystemSets) {
    // The paths are relative, so the test has to run with the repository root as its working
    // directory; otherwise the compilation fails and the assertion below stops the test.
    CompileOptions vertexOptions;
    vertexOptions.profile = "vs_3_0";
    CompileResult vertex = CompileFile("data/vertex.hlsl", vertexOptions);
    ASSERT_TRUE(vertex.succeeded) << vertex.messages;
    ConstantTable v = ReadConstantTable(vertex.code);
    for (const char* name : {"g_transform_modelToWorld", "g_transform_worldToView", "g_transform_viewToScreen"}) {
        // Looking constants up by name lets the shader gain others without breaking this test. The
        // table has to be a named variable, because Find is deleted for temporaries.
        const ConstantEntry* c = v.Find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->typeClass, kMatrixColumns) << name;
        EXPECT_EQ(c->registerCount, 4) << name;
    }
    CompileOptions fragmentOptions;
    fragmentOptions.profile = "ps_3_0";
    CompileResult fragment = CompileFile("data/fragment.hlsl", fragmentOptions);
    ASSERT_TRUE(fragment.succeeded) << fragment.messages;
    const ConstantTable table = ReadConstantTable(fragment.code);
    const ConstantEntry* modifier = table.Find("g_colorModifier");
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(modifier->registerCount, 1);
    // Checks that a default is present but not its value, so the colour in the shader can be
    // changed freely.
    EXPECT_FALSE(modifier->defaults.empty());
}

TEST(ConstantTable, DefaultsAreTheInitializersRegisterPadded) {
    ConstantTable t = Compile(
        "uniform float3 g_colorModifier = float3(1.0, 0.6, 0.3);\n"
        "static const float k = 7; float2 a = {1, k}; float4x2 b = {1, 2, 3, 4, 5, 6, 7, 8};\n"
        "float4 main() : COLOR { return float4(g_colorModifier, 1) + float4(a, b[2]); }");
    const ConstantEntry* modifier = t.Find("g_colorModifier");
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(modifier->typeClass, kVector);
    EXPECT_EQ(modifier->columns, 3);
    // Defaults come in whole registers of four floats, so a float3 gets a zero in the fourth
    // place.
    EXPECT_EQ(modifier->defaults, (std::vector<float>{1.0f, 0.6f, 0.3f, 0.0f}));
    const ConstantEntry* a = t.Find("a");
    ASSERT_NE(a, nullptr);
    // The initializer's k is a static constant, folded to 7, and a float2 is padded with two
    // zeros.
    EXPECT_EQ(a->defaults, (std::vector<float>{1, 7, 0, 0}));
    // b is column-major: register k holds column k of the rows {1,2} {3,4} {5,6} {7,8}.
    const ConstantEntry* b = t.Find("b");
    ASSERT_NE(b, nullptr);
    // b[2] is a row and so touches both columns of b, which makes it the largest constant and puts
    // it first although it is declared last.
    EXPECT_EQ(b->registerIndex, 0);
    EXPECT_EQ(b->defaults, (std::vector<float>{1, 3, 5, 7, 2, 4, 6, 8}));
    // b (two registers) first, then the single registers in declaration order.
    EXPECT_EQ(modifier->registerIndex, 2);
    // Register 2 has gone to g_colorModifier, declared before a.
    EXPECT_EQ(a->registerIndex, 3);
}

// Defaults are stored as floats whatever the parameter's type: the int 2 becomes 2.0, true becomes
// 1.0 and false 0.0, each padded to a full register. $animate shows that a default of zero is
// still recorded, since an absent one would leave the vector empty.
TEST(ConstantTable, EveryUniformEntryParameterKeepsItsDefault) {
    // Binding one parameter reads its constant; the next parameter's literal default is literal all the same.
    ConstantTable t = Compile(
        "float4 main(uniform int lights = 2, uniform bool textured = true, uniform bool animate = false,\n"
        "            uniform float4 tint = float4(1, 0.5, 0.25, 1)) : COLOR\n"
        "{ return textured ? tint * lights : animate; }");
    struct Expected {
        const char* name;
        std::vector<float> defaults;
    };
    for (const Expected& e : {Expected{"$lights", {2, 0, 0, 0}}, Expected{"$textured", {1, 0, 0, 0}},
                              Expected{"$animate", {0, 0, 0, 0}}, Expected{"$tint", {1, 0.5f, 0.25f, 1}}}) {
        const ConstantEntry* entry = t.Find(e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_EQ(entry->defaults, e.defaults) << e.name;
    }
}

TEST(ConstantTable, RowMajorOptionChangesOnlyMatricesWithoutTheirOwnMajority) {
    // Compile takes a profile but no other option, so this test calls the compiler itself.
    CompileOptions options;
    options.profile = "ps_3_0";
    options.packMatrixRowMajor = true;
    CompileResult r = CompileSource(
        "float4x2 plain; column_major float4x2 marked; float4 main() : COLOR { return float4(plain[3], marked[3]); }",
        "table.hlsl", options);
    ASSERT_TRUE(r.succeeded) << r.messages;
    ConstantTable t = ReadConstantTable(r.code);
    const ConstantEntry* plain = t.Find("plain");
    const ConstantEntry* marked = t.Find("marked");
    // Both lookups must succeed before the pointers are used below.
    ASSERT_TRUE(plain && marked);
    EXPECT_EQ(plain->typeClass, kMatrixRows);
    EXPECT_EQ(plain->registerCount, 4);  // row 3 is the fourth register
    EXPECT_EQ(marked->typeClass, kMatrixColumns);
    // Column-major, row 3 is the last component of both columns, so two registers are needed. The
    // same read in plain needs four, which is how the counts show that the option left the marked
    // matrix alone.
    EXPECT_EQ(marked->registerCount, 2);
}

TEST(ConstantTable, TypeInformation) {
    ConstantTable t = Compile(
        "row_major float3x1 r; float3x1 c; uint u; bool2 flags[5]; float s;\n"
        "struct L { float3 dir; float power; }; L light;\n"
        "float4 main() : COLOR { return float4(r._m00 + c._m20 + u + flags[4].y + s, light.dir.x, light.power, 0); }");
    const ConstantEntry* r = t.Find("r");
    const ConstantEntry* c = t.Find("c");
    const ConstantEntry* u = t.Find("u");
    const ConstantEntry* flags = t.Find("flags");
    const ConstantEntry* s = t.Find("s");
    const ConstantEntry* light = t.Find("light");
    // The shader reads each of these constants, since an unread one would be absent from the table
    // and its lookup would return null.
    ASSERT_TRUE(r && c && u && flags && s && light);
    EXPECT_EQ(r->typeClass, kMatrixRows);
    EXPECT_EQ(r->registerCount, 1);  // only row 0 read
    EXPECT_EQ(c->typeClass, kMatrixColumns);
    // The element read, _m20, is the third component of that single column, so going down the rows
    // costs no further registers.
    EXPECT_EQ(c->registerCount, 1);  // one column
    EXPECT_EQ(c->rows, 3);
    EXPECT_EQ(c->columns, 1);
    // The table reports a uint as an int.
    EXPECT_EQ(u->type, kInt);
    EXPECT_EQ(u->typeClass, kScalar);
    EXPECT_EQ(flags->type, kBool);
    EXPECT_EQ(flags->typeClass, kVector);
    EXPECT_EQ(flags->elements, 5);
    // The highest element read is flags[4], so all five are in use, at one register per bool2.
    EXPECT_EQ(flags->registerCount, 5);
    // The bools are used in float arithmetic here and are placed in the float registers.
    EXPECT_EQ(flags->registerSet, kFloat4);
    EXPECT_EQ(s->type, kFloat);
    EXPECT_EQ(light->typeClass, kStruct);
    EXPECT_EQ(light->structMembers, 2);
    EXPECT_EQ(light->rows, 1);
    // A struct reports one row and the total of its members' components as columns: 3 for dir and
    // 1 for power.
    EXPECT_EQ(light->columns, 4);
    // Each member starts a register of its own, so power does not share the free fourth component
    // of dir.
    EXPECT_EQ(light->registerCount, 2);
}

}  // namespace
}  // namespace hlsl::test
