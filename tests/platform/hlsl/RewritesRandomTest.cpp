// The rewrites between code generation and register allocation against the code as generated, on
// random shaders full of what they rewrite: each shader compiled both ways must read the same constant
// table and give the same bits on every lane for inputs and constants of every kind (NaN, infinities,
// both zeros, huge and tiny values among them).

#include <gtest/gtest.h>

#include <random>

#include "testing/RewriteCheck.hpp"

namespace hlsl::test {
namespace {

struct Family {
    const char* name;
    bool vertex;
    bool rowMajor;
    unsigned firstSeed;
};
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class RandomShaders : public testing::TestWithParam<Family> {};

TEST_P(RandomShaders, GiveTheSameBitsWithAndWithoutTheRewrites) {
    const Family& family = GetParam();
    constexpr unsigned kShaders = 150;
    unsigned compared = 0;
    for (unsigned seed = family.firstSeed; seed < family.firstSeed + kShaders; ++seed) {
        std::mt19937 random(seed);
        const std::string source =
            RandomRewriteShader([&](unsigned n) { return unsigned(random() % n); }, family.vertex);
        std::string values(64, '\0');
        for (char& v : values) v = char(random());
        CompileOptions options;
        options.profile = family.vertex ? "vs_3_0" : "ps_3_0";
        options.packMatrixRowMajor = family.rowMajor;
        const RewriteComparison result = CompareRewrites(source, options, values);
        compared += result.compared;
        EXPECT_EQ(result.difference, "") << "seed " << seed << ":\n" << source;
    }
    // The shaders are written to compile; a change that made most of them fail would leave nothing tested.
    EXPECT_GT(compared, kShaders * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RandomShaders,
                         testing::Values(Family{"pixel", false, false, 1}, Family{"vertex", true, false, 10001},
                                         Family{"pixel_row_major", false, true, 20001}),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hlsl::test
