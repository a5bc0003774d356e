// The ways a decoded program runs, against each other: Execute through the interpreter, a Runner
// through the interpreter (its constants bound once), and the program compiled to machine code for the processor
// (AVX-512 where it has it), for AVX2 and for SSE2. All must give the same outputs and the same discarded lanes for any
// program the decoder takes, with any constants and inputs; compiled code is held to that only for programs without the
// instructions it approximates (exp, log, pow, lit, sincos), which it still runs.
//
// Input: a header of value indices, then the token stream.
//   byte 0            bits 0..4: active lanes - 1; bits 5..7: which textures and sampler states s0..s15 have
//   bytes 1..2        the bool constants b0..b15
//   bytes 3..18       i0..i3, each component a signed byte
//   bytes 19..50      c0..c7, one byte per component, an index into kValues
//   bytes 51..82      v0..v7, likewise; each lane adds a quarter of its index
//   bytes 83...       the token stream (little-endian DWORDs)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/direct3d/shader/Texture.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace {

constexpr std::size_t kHeader = 83;
constexpr int kFloatConstants = 256;

const float kValues[] = {0.0f,  1.0f,   -1.0f,  0.5f,  -0.5f,  2.0f,     -2.0f,     3.0f, 0.25f,
                         10.0f, -10.0f, 100.0f, 1e-3f, 1e-20f, 1e20f,    255.0f,    0.1f, 0.7f,
                         -0.0f, 4.0f,   16.0f,  1e38f, -1e38f, INFINITY, -INFINITY, NAN};
constexpr std::size_t kValueCount = sizeof kValues / sizeof kValues[0];

float ValueAt(std::uint8_t index) { return kValues[index % kValueCount]; }

// Textures for the samplers: a flat one of three levels (4x4 down to 1x1), a cube and a volume of two
// (2x2 and 1x1), with finite texels of both signs, so that the filters and the addressing of the fast
// path and the reference rules meet differing neighbours.
struct Textures {
    std::vector<float> texels;
    std::vector<sm3::TextureLevel> flatLevels, cubeLevels, volumeLevels;
    sm3::Texture flat{}, cube{}, volume{};

    Textures() {
        texels.resize(2048);
        for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = kValues[(i * 7 + i / 5) % 13] * float(i % 3 + 1);
        for (int side = 4; side >= 1; side /= 2) flatLevels.push_back({texels.data() + side * 64, side, side, 1});
        for (int face = 0; face < 6; ++face)
            for (int side = 2; side >= 1; side /= 2)
                cubeLevels.push_back({texels.data() + 512 + face * 64 + side * 16, side, side, 1});
        for (int side = 2; side >= 1; side /= 2)
            volumeLevels.push_back({texels.data() + 1024 + side * 64, side, side, side});
        flat = {sm3::TextureShape::Flat, 3, flatLevels.data()};
        cube = {sm3::TextureShape::Cube, 2, cubeLevels.data()};
        volume = {sm3::TextureShape::Volume, 2, volumeLevels.data()};
    }
};

// Each sampler a texture and a state made from its index and `choice` (three bits of byte 0): the
// texture's shape turns with the choice, so each sampler a program declares meets its own shape for
// some inputs and a mismatched one (which reads as no texture) for others.
void BindSamplers(const Textures& textures, unsigned choice, sm3::SamplerBinding (&samplers)[16]) {
    const sm3::Texture* const shapes[] = {&textures.flat, &textures.cube, &textures.volume};
    const sm3::Filter filters[] = {sm3::Filter::Point, sm3::Filter::Linear, sm3::Filter::Anisotropic};
    for (unsigned s = 0; s < 16; ++s) {
        sm3::SamplerBinding& binding = samplers[s];
        binding = sm3::SamplerBinding{};
        binding.texture = choice == 7 && s % 2 ? nullptr : shapes[(s + choice) % 3];
        sm3::SamplerState& state = binding.state;
        state.mag = filters[(s + choice / 2) % 3];
        state.min = filters[(s / 2 + choice) % 3];
        state.mip = s % 3 == 0 ? sm3::Filter::None : s % 3 == 1 ? sm3::Filter::Point : sm3::Filter::Linear;
        state.u = sm3::Address((s + choice) % 5);
        state.v = sm3::Address((s / 3 + choice) % 5);
        state.w = sm3::Address((s / 5 + choice) % 5);
        for (int c = 0; c < 4; ++c) state.border[c] = kValues[(s + c + choice) % 9];
        state.lodBias = (choice & 1) ? -0.5f : float(s % 3);
        state.firstLevel = (s + choice) % 4 == 3 ? 1 : 0;
        state.maxAnisotropy = int(s % 4) + 1;
        state.srgb = (s + choice) % 4 == 2;
    }
}

bool Same(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0.0f && b == 0.0f);
}

alignas(64) sm3::Batch g_start;
alignas(64) sm3::Batch g_first;
alignas(64) sm3::Batch g_second;
float g_floats[kFloatConstants][4];
void Compare(const sm3::Program& program, const char* engine);
int g_ints[16][4];
int g_bools[16];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader + 4) return 0;
    const std::size_t words = (size - kHeader) / 4;
    std::vector<std::uint32_t> tokens(words);
    std::memcpy(tokens.data(), data + kHeader, words * 4);
    std::string error;
    auto program = sm3::Program::Decode(tokens.data(), tokens.size(), error);
    if (program == nullptr) return 0;

    std::memset(g_floats, 0, sizeof g_floats);
    std::memset(g_ints, 0, sizeof g_ints);
    for (int r = 0; r < 16; ++r) g_bools[r] = (((data[1] | data[2] << 8) >> r) & 1) != 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g_ints[r][c] = static_cast<std::int8_t>(data[3 + r * 4 + c]);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 4; ++c) g_floats[r][c] = ValueAt(data[19 + r * 4 + c]);

    std::memset(&g_first, 0, sizeof g_first);
    g_first.count = data[0] % sm3::kLanes + 1;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 4; ++c)
            for (int lane = 0; lane < sm3::kLanes; ++lane)
                g_first.in[r][c][lane] = ValueAt(data[51 + r * 4 + c]) + 0.25f * lane;
    for (int lane = 0; lane < sm3::kLanes; ++lane) {
        g_first.position[0][lane] = float(lane % 2 + 2 * (lane / 4));
        g_first.position[1][lane] = float((lane / 2) % 2);
        g_first.face[lane] = lane % 3 == 0 ? -1.0f : 1.0f;
    }
    std::memcpy(&g_start, &g_first, sizeof g_first);
    static const Textures textures;
    sm3::SamplerBinding samplers[16];
    BindSamplers(textures, data[0] >> 5, samplers);
    const int samplerCount = program->stage() == sm3::Stage::Pixel ? 16 : 4;
    const sm3::Constants constants{g_floats, kFloatConstants, g_ints, g_bools, samplers, samplerCount};
    {
        const sm3::control::Engine interpreter(true, false);
        sm3::Execute(*program, constants, g_first);
    }
    const bool approximated = sm3::control::Approximates(*program);
    const struct {
        const char* name;
        bool interpreter, baseline, avx2;
    } kEngines[] = {{"a Runner through the interpreter", true, false, false},
                    {"the processor's code", false, false, false},
                    {"AVX2 code", false, false, true},
                    {"SSE2 code", false, true, false}};
    for (const auto& engine : kEngines) {
        std::memcpy(&g_second, &g_start, sizeof g_start);
        const sm3::control::Engine use(engine.interpreter, engine.baseline, engine.avx2);
        sm3::Runner runner(*program, constants);
        runner.Run(g_second);
        if (!engine.interpreter && approximated) continue;
        Compare(*program, engine.name);
    }
    return 0;
}

namespace {

void Compare(const sm3::Program& program, const char* engine) {
    const int lanes = program.stage() == sm3::Stage::Pixel ? (g_first.count + 3) / 4 * 4 : g_first.count;
    const std::uint32_t laneMask = lanes >= 32 ? 0xFFFFFFFFu : (1u << lanes) - 1;
    if ((g_first.discarded & laneMask) != (g_second.discarded & laneMask)) {
        std::fprintf(stderr, "discarded lanes differ: %08x by the interpreter, %08x by %s\n", g_first.discarded,
                     g_second.discarded, engine);
        std::abort();
    }
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 4; ++c)
            for (int lane = 0; lane < lanes; ++lane) {
                if ((g_first.discarded >> lane) & 1) continue;
                const float a = g_first.out[r][c][lane];
                const float b = g_second.out[r][c][lane];
                if (!Same(a, b)) {
                    std::fprintf(stderr, "o%d.%c lane %d: %.9g by the interpreter, %.9g by %s\n", r, "xyzw"[c], lane,
                                 double(a), double(b), engine);
                    std::abort();
                }
            }
}

}  // namespace
