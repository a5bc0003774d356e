// The shader test runner: conditions, tolerances, uniforms, prefixes and what it skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "platform/direct3d/TestControls.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Support.hpp"
#include "tools/shader-test/Conditions.hpp"
#include "tools/shader-test/Probe.hpp"
#include "tools/shader-test/Runner.hpp"

namespace {

using shader_test::FileResult;
using shader_test::Status;

// Feeds the shader test runner small test files held as strings and checks the status, the number
// of checks, and the failure and skip lines that come back. The first two tests call the condition
// evaluator and the float distance directly, with no runner. The rest share one runner, opened
// once for the suite, so each text has to bring its own shaders, uniforms and textures. Line
// numbers in the expected messages count lines of the joined text, so adding a line to a shared
// shader string shifts them.
TEST(ShaderTestConditions, SeeShaderModelThreeOnDirect3D9) {
    struct Case {
        const char* condition;
        bool holds;
    };
    // The conditions are judged as shader model 3 on d3d9: "sm<4 | sm>=6" holds through its left
    // side, while "sm<4 & glsl" fails because glsl is not the backend. A condition that cannot be
    // parsed counts as false as a whole, so "sm<4 |" is false even though the part before the bar
    // holds.
    const Case cases[] = {
        {"sm<4", true},
        {"sm>=4", false},
        {"sm<6", true},
        {"sm>=6", false},
        {"sm<3", false},
        {"sm>=3", true},
        {"sm<4 | sm>=6", true},
        {"sm>=4 & sm<6", false},
        {"sm<4 & glsl", false},
        {"glsl | msl", false},
        {"sm<6 | vulkan", true},
        {"!d3d12", true},
        {"d3d9", true},
        {"!(sm<4)", false},
        {"sm<4 & (msl | sm<6)", true},
        {"", false},
        {"sm<", false},
        {"sm<4 |", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shader_test::ConditionHolds(c.condition), c.holds) << c.condition;
    }
}

TEST(ShaderTestUlps, CountsStepsAlongTheFloatLineThroughZero) {
    // The smallest positive float is one step from zero. As 0.0 and -0.0 count as the same point,
    // going from this value to its negative takes two steps.
    const float denormal = std::numeric_limits<float>::denorm_min();
    struct Case {
        float a, b;
        std::uint64_t distance;
    };
    // The bits of 1.0f are 0x3F800000, which is also its number of steps above zero, so 1 and -1
    // lie twice that apart. Infinity sits one step beyond the largest finite float. Two NaNs match
    // at distance 0, but a NaN against a number gives the largest distance there is, so an
    // ordinary tolerance cannot let it pass.
    const Case cases[] = {
        {1.0f, 1.0f, 0},
        {1.0f, std::nextafter(1.0f, 2.0f), 1},
        {-1.0f, std::nextafter(-1.0f, -2.0f), 1},
        {0.0f, -0.0f, 0},
        {denormal, -denormal, 2},
        {1.0f, -1.0f, 2 * 0x3F800000ull},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(), 1},
        {std::nanf(""), std::nanf(""), 0},
        {std::nanf(""), 1.0f, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shader_test::UlpDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
        // The distance has to be the same with the arguments swapped, which also runs the cases
        // that cross zero from the negative side.
        EXPECT_EQ(shader_test::UlpDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
}

// Keeps one runner for all its tests instead of opening one per test. What a file leaves behind in
// the runner could therefore reach the next one, and several tests depend on the runner starting
// each file afresh.
class ShaderTestRunner : public ::testing::Test {
protected:
    // The display is made offscreen and both platform layers are reset before the runner exists,
    // so that Open meets them in a known state.
    static void SetUpTestSuite() {
        win32::test::UseOffscreenDisplay();
        win32::test::Reset();
        d3d9::test::Reset();
        runner_ = new shader_test::Runner;
        std::string error;
        // ASSERT_TRUE returns from this function on failure. The pointer is already stored by
        // then, so TearDownTestSuite can still delete a runner that did not open.
        ASSERT_TRUE(runner_->Open(error)) << error;
    }
    static void TearDownTestSuite() {
        delete runner_;
        runner_ = nullptr;
        // Counted after the delete, since objects the runner still holds would otherwise be
        // included. Anything a file in this suite leaked shows up here, not in the test that
        // leaked it.
        EXPECT_EQ(d3d9::test::LiveObjects(), 0);
        win32::test::Reset();
    }

    // Goes through the shared runner, so it may be called only between SetUpTestSuite and
    // TearDownTestSuite.
    static FileResult Run(const std::string& text) { return runner_->Run(text); }

    // Ends every line with a newline, the last one too, so expected texts compared with it must do
    // the same. An empty list gives an empty string, which adds nothing to a failure message.
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }

    // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
    // TearDownTestSuite.
    static shader_test::Runner* runner_;
};
shader_test::Runner* ShaderTestRunner::runner_ = nullptr;

const char* const kSwizzleShader =
    "[pixel shader]\n"
    "uniform float4 k;\n"
    "float4 main() : sv_target { return k.wzyx * 2; }\n";

TEST_F(ShaderTestRunner, ProbesPassWithinTheirToleranceAndFailOutsideIt) {
    struct Case {
        const char* probe;
        Status status;
        const char* failure;  // part of the first failure
    };
    // A rectangle is left, top, right, bottom, with right and bottom excluded: 640, 480 covers the
    // whole target and 641 reaches outside it. Floats near 8 are about 0.00000095 apart, so
    // 8.000001 reads as the next float after 8; it passes with a tolerance of 1 and fails when
    // none is given. A tolerance of 1000 is far too small to bridge 2 and 3, and the failure names
    // the rectangle's first pixel, (10, 0).
    const Case cases[] = {
        {"probe (0, 0, 640, 480) rgba (8.0, 6.0, 4.0, 2.0)", Status::Passed, ""},
        {"probe all rgba (8.0, 6.0, 4.0, 2.0)", Status::Passed, ""},
        {"probe (639, 479) rgba (8.0, 6.0, 4.0, 2.0);", Status::Passed, ""},
        {"probe (5, 7) rg (8.0, 6.0)", Status::Passed, ""},
        {"probe (5, 7) r (8.0)", Status::Passed, ""},
        {"probe (5, 7) rgba (8.000001, 6.0, 4.0, 2.0) 1", Status::Passed, ""},
        {"probe (5, 7) rgba (8.000001, 6.0, 4.0, 2.0)", Status::Failed,
         "line 7: 'probe (5, 7) rgba (8.000001, 6.0, 4.0, 2.0)' at (5, 7) got (8, 6, 4, 2)"},
        {"probe (10, 0, 20, 5) rgba (8.0, 6.0, 4.0, 3.0) 1000", Status::Failed, "at (10, 0) got"},
        {"probe (0, 0, 641, 480) rgba (8.0, 6.0, 4.0, 2.0)", Status::Failed, "outside the target"},
        {"probe (0, 0) rgba (8.0, 6.0)", Status::Failed, "cannot read the values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        const FileResult result = Run(std::string(kSwizzleShader) +
                                      "[test]\n"
                                      "uniform 0 float4 1 2 3 4\n"
                                      "draw quad\n" +
                                      c.probe + "\n");
        EXPECT_EQ(result.status, c.status) << Joined(result.failures);
        if (c.status == Status::Failed) {
            // Stops the test here when there is no failure line, as the next check indexes the
            // first one.
            ASSERT_FALSE(result.failures.empty());
            EXPECT_NE(result.failures[0].find(c.failure), std::string::npos) << result.failures[0];
        }
    }
}

TEST_F(ShaderTestRunner, UniformOffsetsCountComponentsAndUnwrittenBytesHold0x7f) {
    // An offset of 5 is b.y, 10 is c.z and 12 is d.x, four components to a register. The second
    // write at 12 replaces d.x alone, so the first draw gives 1, 2, 3 + 10 = 13 and 7. Uniforms
    // last from one draw to the next: b.y is still 2 in the second probe without being written
    // again, while the third channel becomes 5 + 0 and the fourth 9.
    const FileResult result =
        Run("[pixel shader]\n"
            "uniform float4 a;\n"
            "uniform float4 b;\n"
            "uniform float4 c;\n"
            "uniform float4 d;\n"
            "float4 main() : sv_target { return float4(a.x, b.y, c.z + d.x, d.w); }\n"
            "[test]\n"
            "uniform 0 float 1\n"
            "uniform 5 float 2\n"
            "uniform 10 float 3\n"
            "uniform 12 float4 4 5 6 7\n"
            "uniform 12 float 10\n"
            "draw quad\n"
            "probe (0, 0) rgba (1, 2, 13, 7)\n"
            "uniform 0 float4 0 0 0 0\n"
            "uniform 10 uint 0x40a00000\n"  // integers go in as their own bits: this is 5.0
            "uniform 12 float 0\n"
            "uniform 15 float 9\n"
            "draw quad\n"
            "probe (0, 0) rgba (0, 2, 5, 9)\n");
    EXPECT_EQ(result.status, Status::Passed) << Joined(result.failures);

    // What nothing wrote: 0x7f7f7f7f.
    const FileResult padding =
        Run("[pixel shader]\n"
            "uniform float4 a;\n"
            "float4 main() : sv_target { return a; }\n"
            "[test]\n"
            "uniform 0 float 1\n"
            "uniform 2 float 3\n"
            "draw quad\n"
            "probe (0, 0) rgba (1, 3.3961514e38, 3, 3.3961514e38) 16\n");
    // Only components 0 and 2 are written, so a.y and a.w show the fill pattern. Read as a float,
    // 0x7f7f7f7f is a finite number of about 3.396e38, which can therefore be probed like any
    // other value; the tolerance of 16 takes up rounding in its decimal form.
    EXPECT_EQ(padding.status, Status::Passed) << Joined(padding.failures);
}

TEST_F(ShaderTestRunner, IfPrefixesChooseTheLinesForShaderModelThree) {
    const FileResult result = Run(std::string(kSwizzleShader) +
                                  "[test]\n"
                                  "if(sm<4) uniform 0 float4 1 2 3 4\n"
                                  "if(sm>=4) uniform 0 float4 9 9 9 9\n"
                                  "todo(sm<6) draw quad\n"
                                  "if(sm>=4 & sm<6) probe (0, 0) rgba (1, 1, 1, 1)\n"
                                  "bug(d3d12) todo probe (0, 0) rgba (8, 6, 4, 2)\n");
    EXPECT_EQ(result.status, Status::Passed) << Joined(result.failures);
    // Just the last probe counts. The one under if(sm>=4 & sm<6) is left out entirely, neither
    // failed nor counted.
    EXPECT_EQ(result.checks, 1);
}

TEST_F(ShaderTestRunner, ShadersMarkedToFailMustFailAndTheirTestsDoNotRun) {
    const char* const valid = "float4 main() : sv_target { return 1; }\n";
    const char* const invalid = "float4 main() : sv_target { return y; }\n";
    // Wrong for any shader here, as the valid one returns 1 and not 5. A file that passes with
    // this appended shows that its [test] block did not run.
    const char* const wrongProbe = "[test]\ndraw quad\nprobe (0, 0) rgba (5, 5, 5, 5)\n";
    struct Case {
        const char* header;
        const char* source;
        Status status;
    };
    const Case cases[] = {
        {"[pixel shader fail]", invalid, Status::Passed},
        {"[pixel shader fail(sm<6)]", invalid, Status::Passed},
        {"[pixel shader fail todo]", invalid, Status::Passed},
        {"[pixel shader fail]", valid, Status::Failed},
        {"[pixel shader fail(sm<4 | sm>=6) todo(sm<4)]", valid, Status::Failed},
        {"[vertex shader fail]", "float4 main() : POSITION { return y; }\n", Status::Passed},
        // Not meant to fail here: it compiles, and its test runs.
        {"[pixel shader fail(sm>=6)]", valid, Status::Failed},
        {"[pixel shader]", invalid, Status::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " " + c.source);
        const FileResult result = Run(std::string(c.header) + "\n" + c.source + wrongProbe);
        EXPECT_EQ(result.status, c.status) << Joined(result.failures);
    }
    const FileResult compiled = Run(std::string("[pixel shader fail]\n") + valid);
    ASSERT_EQ(compiled.failures.size(), 1u);
    // The line reported is that of the section header, not one inside the shader.
    EXPECT_EQ(compiled.failures[0], "line 1: pixel shader compiled, but must fail to");
    const FileResult broken = Run(std::string("\n[pixel shader]\n") + invalid);
    ASSERT_EQ(broken.failures.size(), 1u);
    EXPECT_EQ(broken.failures[0].rfind("line 2: pixel shader does not compile: memory(1,", 0), 0u)
        << broken.failures[0];
}

TEST_F(ShaderTestRunner, WhatShaderModelThreeWithoutTexturesCannotRunIsSkipped) {
    struct Case {
        const char* before;  // the pixel shader
        const char* after;
        const char* reason;
    };
    // Each text asks for one thing that cannot be met, and the reason has to name it. In the
    // float64 case the shader model line is satisfied, so the reason must come from the line after
    // it. Pixel shaders of model 3 have samplers s0 to s15, which makes [srv 16] the first one out
    // of range.
    const Case cases[] = {
        {"[require]\nshader model >= 4.0\n", "", "needs a shader model above 3"},
        {"[require]\nshader model < 3.0\n", "", "needs a shader model below 3"},
        {"[require]\nshader model >= 2.0\nfloat64\n", "", "needs 'float64'"},
        {"[require]\nint64\n[pixel shader]\nfloat4 main() : sv_target { int64_t i = 1; return i; }\n", "",
         "needs 'int64'"},
        {"[srv 0]\nsize (buffer, 4)\n1 1 1 1\n", "", "needs a texture of 'size (buffer, 4)'"},
        {"[srv 0]\nformat r32-uint\nsize (2d, 1, 1)\n1\n", "", "needs a texture of 'format r32-uint'"},
        {"[srv 16]\nsize (2d, 1, 1)\n1 1 1 1\n", "", "needs the texture [srv 16]"},
        {"", "[sampler 0]\nfilter linear linear linear\ncomparison less\n", "needs a sampler with 'comparison less'"},
        {"[rtv 0]\nformat r32g32b32a32-uint\nsize (2d, 640, 480)\n", "",
         "needs a render target of format 'r32g32b32a32-uint'"},
        {"", "[compute shader]\n[numthreads(1, 1, 1)]\nvoid main() {}\n", "needs a compute shader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + c.after);
        const FileResult result = Run(std::string(c.before) + kSwizzleShader + c.after +
                                      "[test]\ndraw quad\nprobe (0, 0) rgba (5, 5, 5, 5)\n");
        // The appended probe expects 5s that nothing draws, so a file that ran in spite of its
        // requirement would come back Failed instead of Skipped.
        EXPECT_EQ(result.status, Status::Skipped) << Joined(result.failures);
        ASSERT_FALSE(result.skipped.empty());
        EXPECT_NE(result.skipped[0].find(c.reason), std::string::npos) << result.skipped[0];
    }

    // A directive this runner lacks ends its block, after what ran before it.
    const FileResult partial = Run(std::string(kSwizzleShader) +
                                   "[test]\n"
                                   "uniform 0 float4 1 2 3 4\n"
                                   "draw quad\n"
                                   "probe (0, 0) rgba (8, 6, 4, 2)\n"
                                   "shade mode gouraud\n"
                                   "clear rtv 1 1 1 1 1\n"
                                   "probe (0, 0) rgba (8, 6, 4, 2)\n"
                                   "shade mode flat\n"
                                   "probe (0, 0) rgba (5, 5, 5, 5)\n");
    EXPECT_EQ(partial.status, Status::Passed) << Joined(partial.failures);
    EXPECT_EQ(partial.checks, 2);
    EXPECT_EQ(Joined(partial.skipped),
              "line 9: clears a render target other than the first; the device has one\n"
              "line 11: shades flat, which the device does not\n");

    // Requirements hold until the next [require].
    const FileResult reset = Run(std::string("[require]\nshader model >= 4.0\n[require]\n") + kSwizzleShader +
                                 "[test]\nuniform 0 float4 1 2 3 4\ndraw quad\nprobe (0, 0) rgba (8, 6, 4, 2)\n");
    EXPECT_EQ(reset.status, Status::Passed) << Joined(reset.failures);
}

// [srv n] fills the texture of sampler n, level after level, and [sampler n] sets its filters and
// addresses; a file starts with every sampler empty again, reading (0, 0, 0, 1).
// Every draw is a frame of its own: one the device stops for running too long fails its own probes, and the
// draws of the tests after it run as usual.
TEST_F(ShaderTestRunner, ADrawStoppedForTimeFailsItsOwnProbesOnly) {
    // The first draw needs seconds (27,000 passes for each of 640x480 pixels) and is stopped at the bound; the
    // second needs a few milliseconds, under the sanitizers too, and is drawn whole.
    const char* const file =
        "[pixel shader]\n"
        "uniform float n;\n"
        "float4 main() : sv_target {\n"
        "    float s = 0;\n"
        "    for (int i = 0; i < n; ++i) for (int j = 0; j < n; ++j) for (int k = 0; k < n; ++k) s += 1;\n"
        "    return float4(s, 1, 0, 1);\n"
        "}\n"
        "[test]\n"
        "uniform 0 float 30\n"
        "draw quad\n"
        "probe (0, 0, 640, 480) rgba (27000, 1, 0, 1)\n"
        "[pixel shader]\n"
        "float4 main() : sv_target { return float4(1, 2, 3, 4); }\n"
        "[test]\n"
        "draw quad\n"
        "probe (0, 0, 640, 480) rgba (1, 2, 3, 4)\n";
    // 30 * 30 * 30 passes for 307,200 pixels come to about 8.3 billion additions, far more than
    // fits in this bound.
    d3d9::test::LimitDrawTime(std::chrono::milliseconds(250));
    // The notice about the stopped draw goes to standard error and not into the result, so the
    // capture has to be in place before Run.
    korv::test::StandardErrorCapture standardError;
    const FileResult result = Run(file);
    // Set again straight after the run, ahead of the checks: the ASSERT_EQ below may leave the
    // test early, and the short bound must not stay on for the tests that follow.
    d3d9::test::LimitDrawTime(std::chrono::nanoseconds(-1));
    EXPECT_NE(standardError.Finish().find("was stopped in its pixel shader"), std::string::npos);
    EXPECT_EQ(result.status, Status::Failed);
    ASSERT_EQ(result.failures.size(), 1u) << Joined(result.failures);
    EXPECT_NE(result.failures[0].find("line 11"), std::string::npos) << result.failures[0];
}

TEST_F(ShaderTestRunner, TextureSectionsBindTexturesAndStatesToTheirSampler) {
    // The uniform picks the lookup: z above 0 reads sampler 1 at level w, otherwise sampler 0 is
    // read. The centre of level 0 averages its four texels to (2, 4, 0, 1); half a level on,
    // mixing with (1, 1, 1, 0) gives (1.5, 2.5, 0.5, 0.5). At u = 1.5, v = 0 the right column is
    // kept and the rows 0 and 8 blend to 4. On sampler 0, u = 0.75 falls in the second of two
    // texels, the 5.
    const char* const textured =
        "[sampler 1]\n"
        "filter linear linear linear\n"
        "address clamp wrap clamp\n"
        "[srv 1]\n"
        "size (2d, 2, 2)\n"
        "levels 2\n"
        "0 0 0 1   4 0 0 1\n"
        "0 8 0 1   4 8 0 1\n"
        "1 1 1 0\n"
        "[srv 0]\n"
        "format r32-float\n"
        "size (2d, 2, 1)\n"
        "3 5\n"
        "[pixel shader]\n"
        "sampler a : register(s0);\n"
        "sampler b : register(s1);\n"
        "uniform float4 at;\n"
        "float4 main() : sv_target\n"
        "{ return at.z > 0 ? tex2Dlod(b, float4(at.xy, 0, at.w)) : tex2D(a, at.xy); }\n"
        "[test]\n"
        // s1 between all four texels of level 0, and halfway to level 1.
        "uniform 0 float4 0.5 0.5 1 0\n"
        "draw quad\n"
        "probe (0, 0) rgba (2, 4, 0, 1)\n"
        "uniform 0 float4 0.5 0.5 1 0.5\n"
        "draw quad\n"
        "probe (0, 0) rgba (1.5, 2.5, 0.5, 0.5)\n"
        // u clamps at the right edge; v wraps from the top row round to the bottom one.
        "uniform 0 float4 1.5 0 1 0\n"
        "draw quad\n"
        "probe (0, 0) rgba (4, 4, 0, 1)\n"
        // s0: one channel, the others read 1 as R32F's do; point sampling, the default.
        "uniform 0 float4 0.75 0.5 0 0\n"
        "draw quad\n"
        "probe (0, 0) rgba (5, 1, 1, 1)\n";
    const FileResult result = Run(textured);
    EXPECT_EQ(result.status, Status::Passed) << Joined(result.failures) << Joined(result.skipped);
    EXPECT_EQ(result.checks, 4);

    // The file before this one left 3 and 5 in the texture of sampler 0. Reading (0, 0, 0, 1) here
    // shows that the texture did not carry over.
    const FileResult empty =
        Run("[pixel shader]\nsampler s;\nfloat4 main() : sv_target { return tex2D(s, float2(0.5, 0.5)); }\n"
            "[test]\ndraw quad\nprobe (0, 0) rgba (0, 0, 0, 1)\n");
    EXPECT_EQ(empty.status, Status::Passed) << Joined(empty.failures);
}

TEST_F(ShaderTestRunner, NotImplementedShadersMayBeRefusedAndRunWhenTheyCompile) {
    const char* const valid = "float4 main() : sv_target { return 2; }\n";
    const char* const invalid = "float4 main() : sv_target { return y; }\n";
    struct Case {
        const char* header;
        const char* source;
        const char* probe;
        Status status;
    };
    // A notimpl mark that applies turns a refusal into a skip, but it does not shield a shader
    // that compiles: its probes then decide, so 2s pass and 5s fail. In the last case the probe
    // matches the shader, which means the failure comes from the fail mark, as the shader
    // compiled.
    const Case cases[] = {
        {"[pixel shader notimpl]", invalid, "(2, 2, 2, 2)", Status::Skipped},
        {"[pixel shader notimpl(sm<4)]", invalid, "(2, 2, 2, 2)", Status::Skipped},
        {"[pixel shader notimpl]", valid, "(2, 2, 2, 2)", Status::Passed},
        {"[pixel shader notimpl]", valid, "(5, 5, 5, 5)", Status::Failed},
        // Marked for other shader models only: refusing it here is a failure.
        {"[pixel shader notimpl(sm>=6)]", invalid, "(2, 2, 2, 2)", Status::Failed},
        {"[pixel shader notimpl fail]", valid, "(2, 2, 2, 2)", Status::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " " + c.source + c.probe);
        const FileResult result =
            Run(std::string(c.header) + "\n" + c.source + "[test]\ndraw quad\nprobe (0, 0) rgba " + c.probe + "\n");
        EXPECT_EQ(result.status, c.status) << Joined(result.failures) << Joined(result.skipped);
    }
}

TEST_F(ShaderTestRunner, PreprocessorSectionsMustYieldPassOrFailWhenMarked) {
    struct Case {
        const char* text;
        Status status;
    };
    // An unmarked section needs pass in its output and no fail, so having both, or neither as
    // under #if 0, is a failure. X(pa) pastes pa and ss into pass. An #error fails the section
    // even with pass after it. Marked fail, the section must not preprocess at all: #error and an
    // #if without an expression satisfy that, whereas clean output of pass does not. An unmet
    // [require] skips the section before its output matters.
    const Case cases[] = {
        {"[preproc]\n#if 1\npass\n#else\nfail\n#endif\n", Status::Passed},
        {"[preproc]\n#define X(a) a##ss\nX(pa)\n", Status::Passed},
        {"[preproc]\n#if 0\npass\n#endif\n", Status::Failed},
        {"[preproc]\npass fail\n", Status::Failed},
        {"[preproc]\n#error stop\npass\n", Status::Failed},
        {"[preproc fail]\n#error stop\n", Status::Passed},
        {"[preproc fail]\n#if 1\npass\n#endif\n", Status::Failed},
        {"[preproc fail]\n#if\n#endif\n", Status::Passed},
        // A comment is no output.
        {"[preproc]\npass // fail\n", Status::Passed},
        {"[require]\nshader model >= 4.0\n[preproc]\nfail\n", Status::Skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FileResult result = Run(c.text);
        EXPECT_EQ(result.status, c.status) << Joined(result.failures) << Joined(result.skipped);
    }
}

TEST_F(ShaderTestRunner, AVertexShaderStaysForTheShadersAfterIt) {
    // tex runs from -1 at the left edge to +1 at the right; pixel centres sit on whole pixels, so column
    // 320 is at 0 (and left out, as interpolation may land either side of it).
    const FileResult result =
        Run("[vertex shader]\n"
            "void main(float4 pos : position, out float tex : texcoord, out float4 out_pos : sv_position)\n"
            "{\n"
            "    tex = pos.x;\n"
            "    out_pos = pos;\n"
            "}\n"
            "[pixel shader]\n"
            "float4 main(float tex : texcoord) : sv_target { return tex >= 0 ? 1 : 0; }\n"
            "[test]\n"
            "draw quad\n"
            "probe (0, 0, 319, 480) rgba (0, 0, 0, 0)\n"
            "probe (321, 0, 640, 480) rgba (1, 1, 1, 1)\n"
            "[pixel shader]\n"
            "float4 main(float tex : texcoord) : sv_target { return tex; }\n"
            "[test]\n"
            "draw quad\n"
            "probe (0, 0) rgba (-1, -1, -1, -1) 1024\n"
            "probe (480, 0) rgba (0.5, 0.5, 0.5, 0.5) 1024\n");
    EXPECT_EQ(result.status, Status::Passed) << Joined(result.failures);
    // Two probes for each pixel shader. The second pixel shader has no vertex shader of its own
    // and still gets tex from the first section. Column 480 of 640 is at -1 + 2 * 480 / 640 = 0.5,
    // and the tolerance of 1024 steps leaves room for interpolation.
    EXPECT_EQ(result.checks, 4);
}

// A vertex shader that takes its position and colour from the vertex buffers.
const char* const kVertexColourShaders =
    "[vertex shader]\n"
    "void main(float2 p : position, float4 c : texcoord2, out float4 o : position, out float4 oc : color)\n"
    "{ o = float4(p, 0, 1); oc = c; }\n"
    "[pixel shader]\n"
    "float4 main(float4 c : color) : color { return c; }\n";

TEST_F(ShaderTestRunner, DrawsFromVertexBuffersThroughTheInputLayout) {
    struct Case {
        // Used only as the trace label of the case; the [input layout] section itself is part of
        // buffers.
        const char* layout;
        const char* buffers;
        const char* draw;
        const char* probe;
    };
    // The strip (-1, -1), (-1, 1), (1, -1), (1, 1) covers the target; the list's first triangle
    // (-1, -1), (-1, 1), (1, -1) covers the part below the diagonal, as pixel (10, 470) and not (630, 10).
    const Case cases[] = {
        {"texcoord2 in the name, one slot",
         "[input layout]\n0 r32g32-float POSITION\n0 r32g32b32a32-float TEXCOORD2\n"
         "[vb 0]\n-1 -1 1 2 3 4\n-1 1 1 2 3 4\n1 -1 1 2 3 4\n1 1 1 2 3 4\n",
         "draw triangle strip 4", "probe (0, 0, 640, 480) rgba (1, 2, 3, 4)\n"},
        {"no slot given, DXGI spelling",
         "[input layout]\nDXGI_FORMAT_R32G32_FLOAT position\nR32G32B32A32_FLOAT texcoord 2\n"
         "[vb 0]\n-1.0, -1.0, 0.5, 0.25, 8, -2\n-1, 1, 0.5, 0.25, 8, -2\n1, -1, 0.5, 0.25, 8, -2\n",
         "draw triangle list 3", "probe (10, 470) rgba (0.5, 0.25, 8, -2)\nprobe (630, 10) rgba (0, 0, 0, 0)\n"},
        {"colour bytes 00 ff 00 33 from slot 1",
         "[input layout]\n0 r32g32-float position\n1 r8g8b8a8-unorm texcoord 2\n"
         "[vb 0]\n-1 -1\n-1 1\n1 -1\n1 1\n[vb 1]\n0x3300ff00\n0x3300ff00\n0x3300ff00\n0x3300ff00\n",
         "draw triangle strip 4", "probe (320, 240) rgba (0, 1, 0, 0.2) 4\n"},
        {"colour 0xAARRGGBB as b8g8r8a8",
         "[input layout]\n0 r32g32-float position\n1 b8g8r8a8-unorm texcoord 2\n"
         "[vb 0]\n-1 -1\n-1 1\n1 -1\n1 1\n[vb 1]\n0xff0000ff\n0xff0000ff\n0xff0000ff\n0xff0000ff\n",
         "draw triangle strip 4", "probe (320, 240) rgba (0, 0, 1, 1)\n"},
    };
    // Packed formats take one word per element, stored low byte first. 0x3300ff00 is the bytes 00
    // ff 00 33, or (0, 1, 0, 51/255 = 0.2); 0xff0000ff read as b8g8r8a8 has blue ff, green 00, red
    // 00 and alpha ff, or (0, 0, 1, 1). The zeros probed above the diagonal show that the target
    // starts cleared for each file, since the case before had filled it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const FileResult result =
            Run(std::string(kVertexColourShaders) + c.buffers + "[test]\n" + c.draw + "\n" + c.probe);
        EXPECT_EQ(result.status, Status::Passed) << Joined(result.failures) << Joined(result.skipped);
        // Checked besides the status because a file can pass while some of its lines were skipped.
        EXPECT_TRUE(result.skipped.empty()) << Joined(result.skipped);
    }

    // Fewer words than the vertices drawn need is the file's fault, not something to read past.
    const FileResult shortBuffer = Run(std::string(kVertexColourShaders) +
                                       "[input layout]\n0 r32g32-float position\n0 r32g32b32a32-float texcoord 2\n"
                                       "[vb 0]\n-1 -1 1 2 3 4\n-1 1 1 2 3 4\n1 -1 1 2 3\n"
                                       "[test]\ndraw triangle list 3\n");
    EXPECT_EQ(shortBuffer.status, Status::Failed);
    ASSERT_EQ(shortBuffer.failures.size(), 1u);
    EXPECT_EQ(shortBuffer.failures[0], "line 14: draws 3 vertices of 24 bytes from slot 0, which holds 68 bytes");

    const FileResult badWord = Run(std::string(kVertexColourShaders) +
                                   "[input layout]\n0 r32g32-float position\n1 r8g8b8a8-unorm texcoord 2\n"
                                   "[vb 0]\n-1 -1\n-1 1\n1 -1\n[vb 1]\n1\n0.5\n1\n"
                                   "[test]\ndraw triangle list 3\n");
    EXPECT_EQ(badWord.status, Status::Failed);
    ASSERT_EQ(badWord.failures.size(), 1u);
    // How a word is read depends on the layout's format for its slot: 0.5 would do for a float
    // element but is no integer for r8g8b8a8-unorm. The message carries the line of the draw, 18,
    // and not that of the data, 15.
    EXPECT_EQ(badWord.failures[0], "line 18: cannot read the vertex data '0.5' of [vb 1]");
}

TEST_F(ShaderTestRunner, VertexDrawsDirect3D9CannotMakeAreSkipped) {
    struct Case {
        const char* sections;
        const char* draw;
        const char* reason;
    };
    const char* const layout = "[input layout]\n0 r32g32-float position\n0 r32g32b32a32-float texcoord 2\n";
    // The second number of a draw is its instance count. An [input layout] without any lines is
    // treated like a missing one. The last three are refused for what a layout line says, although
    // the draw itself is an ordinary triangle list.
    const Case cases[] = {
        {layout, "draw point list 3", "draws points"},
        {layout, "draw triangle list 3 2", "draws instances"},
        {"", "draw triangle list 3", "draws from vertex buffers without an input layout"},
        {"[input layout]\n", "draw triangle list 3", "draws from vertex buffers without an input layout"},
        {"[input layout]\n0 r32g32-float position\n0 r32g32b32a32-uint texcoord 2\n", "draw triangle list 3",
         "needs vertex elements of format 'r32g32b32a32-uint', which Direct3D 9 has no type for"},
        {"[input layout]\n0 r32g32-float position\n0 r32g32b32a32-float attribute 2\n", "draw triangle list 3",
         "needs the vertex semantic 'attribute', which Direct3D 9 has no usage for"},
        {"[input layout]\n0 r32g32-float position 0 per-instance\n", "draw triangle list 3",
         "needs vertex elements with 'per-instance'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draw);
        const FileResult result =
            Run(std::string(kVertexColourShaders) + c.sections +
                "[vb 0]\n-1 -1 1 2 3 4\n-1 1 1 2 3 4\n1 -1 1 2 3 4\n[test]\nclear rtv 0 1 1 1 1\n" + c.draw +
                "\nprobe (0, 0) rgba (5, 5, 5, 5)\n");
        EXPECT_EQ(result.status, Status::Skipped) << Joined(result.failures);
        // The refused draw ends its block, so the wrong probe after it adds neither a failure nor
        // a second skip line. The clear before it does run, but it is no check, and the file still
        // counts as Skipped.
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_NE(result.skipped[0].find(c.reason), std::string::npos) << result.skipped[0];
    }
}

TEST_F(ShaderTestRunner, RenderTargetsTakeTheirFormatAndSize) {
    // Bytes: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153 exactly, read back as the same fractions;
    // 2 saturates to 255.
    const char* const shader =
        "[pixel shader]\n"
        "void main(out float4 a : COLOR0, out float4 b : COLOR1) { a = float4(0.2, 0.4, 0.6, 2.0); b = 7; }\n";
    // The target is 8 by 4, so (7, 3) is its last pixel, while x = 8 and y = 4 are each one too
    // far. Declaring [rtv 1] and writing COLOR1 does not skip the file; only the probe that reads
    // that target is left out.
    const FileResult bytes = Run(std::string("[rtv 0]\nformat r8g8b8a8-unorm\nsize (2d, 8, 4)\n") +
                                 "[rtv 1]\nformat r32g32b32a32-float\nsize (2d, 8, 4)\n" + shader +
                                 "[test]\n"
                                 "draw quad\n"
                                 "probe rtv 1 (0, 0) rgba (7, 7, 7, 7)\n"
                                 "probe all rgba (0.2, 0.4, 0.6, 1.0)\n"
                                 "probe rtv 0 (7, 3) rgba (0.2, 0.4, 0.6, 1.0)\n"
                                 "probe (8, 3) rgba (0.2, 0.4, 0.6, 1.0)\n"
                                 "probe (0, 4) rgba (0.2, 0.4, 0.6, 1.0)\n");
    EXPECT_EQ(bytes.checks, 2);
    EXPECT_EQ(Joined(bytes.failures),
              "line 14: probes outside the target: 'probe (8, 3) rgba (0.2, 0.4, 0.6, 1.0)'\n"
              "line 15: probes outside the target: 'probe (0, 4) rgba (0.2, 0.4, 0.6, 1.0)'\n");
    // Only the other target's probe is left out; the block goes on after it.
    EXPECT_EQ(Joined(bytes.skipped), "line 11: probes a render target other than the first; the device has one\n");

    // The next file starts on the 640x480 float target again, and a later [rtv 0] in a file replaces the first.
    const FileResult again = Run(std::string(shader) +
                                 "[test]\n"
                                 "draw quad\n"
                                 "probe (639, 479) rgba (0.2, 0.4, 0.6, 2.0) 1\n"
                                 "[rtv 0]\nformat b8g8r8a8-unorm\nsize (2d, 2, 2)\n"
                                 "[test]\n"
                                 "probe all rgba (0, 0, 0, 0)\n"
                                 "draw quad\n"
                                 "probe all rgba (0.2, 0.4, 0.6, 1.0)\n");
    EXPECT_EQ(again.status, Status::Passed) << Joined(again.failures);
    // The float target keeps the alpha of 2.0. The replacement [rtv 0] starts at zero, as the
    // probe ahead of its draw shows, and then stores alpha as 1.0.
    EXPECT_EQ(again.checks, 3);

    // One or two float channels: those are probed, and more than those is not asked of them.
    const FileResult narrow = Run(std::string("[rtv 0]\nformat r32g32-float\nsize (2d, 4, 4)\n") + shader +
                                  "[test]\n"
                                  "draw quad\n"
                                  "probe all rg (0.2, 0.4)\n"
                                  "probe all rgba (0.2, 0.4, 0, 0)\n"
                                  "probe (3, 3) r (0.5)\n"
                                  "[rtv 0]\nformat r32-float\nsize (2d, 4, 4)\n"
                                  "[test]\n"
                                  "draw quad\n"
                                  "probe (1, 1) r (0.2)\n"
                                  "probe (1, 1) rg (0.2, 0.4)\n");
    EXPECT_EQ(narrow.checks, 2);
    ASSERT_EQ(narrow.failures.size(), 1u);
    // The prefix stops after 0.2, leaving open how further digits or channels of the pixel are
    // printed.
    EXPECT_EQ(narrow.failures[0].rfind("line 10: 'probe (3, 3) r (0.5)' at (3, 3) got (0.2", 0), 0u)
        << narrow.failures[0];
    EXPECT_EQ(Joined(narrow.skipped),
              "line 9: probes channels the render target's format does not have\n"
              "line 17: probes channels the render target's format does not have\n");
}

TEST_F(ShaderTestRunner, ClearsGiveExactlyTheColourAsked) {
    // Nothing is drawn, so the probed values come from the clears alone. The default float target
    // keeps -2 and 100 without clamping them to 0 and 1, and the second clear replaces the first
    // over the whole target.
    const FileResult result = Run(std::string(kSwizzleShader) +
                                  "[test]\n"
                                  "clear rtv 0  1 0 0 1\n"
                                  "probe (3, 4) rgba (1, 0, 0, 1)\n"
                                  "clear rtv 0 0.5 0.25 -2 100\n"
                                  "probe all rgba (0.5, 0.25, -2, 100)\n");
    EXPECT_EQ(result.status, Status::Passed) << Joined(result.failures);
    EXPECT_EQ(result.checks, 2);
}

}  // namespace
