// One source compiles to one token stream, whatever the heap holds: compiled forms are shared by their
// tokens, so code that differed from one compile to the next (variables pinned for a loop in the order
// of their addresses) would miss every time and leave diffs of the output meaningless.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/hlsl/Compiler.hpp"

namespace {

// Several variables written inside loops and a branch, so each region pins a handful of them.
constexpr const char* kLoops = R"(
float4 u0;
float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1, float4 c : COLOR0) : COLOR {
    float4 r0 = a, r1 = b, r2 = c;
    float x0 = a.x, x1 = b.y, x2 = c.z;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 2; j++) {
            r0.yz += fmod(r1.wx, u0.zx) * r2.xy;
            r1.xyz *= r0.zxy;
            x1 += r0.y;
        }
        x2 = x2 * 0.5 + x1;
        if (x0 > 100) break;
    }
    if (x1 < u0.w) {
        for (int k = 0; k < 3; k++) {
            r2 = normalize(r2 + r0);
            x0 += 1.0;
            r1.w = x2;
        }
    }
    return r0 + r1 * r2.wzyx + float4(x0, x1, x2, 1);
}
)";

TEST(Reproducible, OneSourceGivesOneTokenStreamWhateverTheHeapHolds) {
    for (const bool skipOptimization : {false, true}) {
        hlsl::CompileOptions options;
        options.profile = "ps_3_0";
        options.skipOptimization = skipOptimization;
        const hlsl::CompileResult first = hlsl::CompileSource(kLoops, "loops.hlsl", options);
        ASSERT_TRUE(first.succeeded) << first.messages;
        // Blocks of many sizes kept alive between the compiles move where the compiler's objects land.
        std::vector<std::unique_ptr<char[]>> held;
        for (int n = 0; n < 200; ++n) {
            for (int k = 0; k <= n % 7; ++k)
                held.push_back(std::make_unique<char[]>(static_cast<std::size_t>(16 + (n * 37 + k * 101) % 700)));
            if (n % 5 == 0 && !held.empty()) held.erase(held.begin() + static_cast<std::ptrdiff_t>(n % held.size()));
            const hlsl::CompileResult again = hlsl::CompileSource(kLoops, "loops.hlsl", options);
            ASSERT_TRUE(again.succeeded) << again.messages;
            ASSERT_EQ(again.code, first.code) << "compile " << n << (skipOptimization ? ", without the rewrites" : "");
        }
    }
}

}  // namespace
