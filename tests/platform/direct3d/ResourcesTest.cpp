// The objects a device makes: buffers and their locks, declarations, shaders, constants and surfaces.
#include <functional>

#include <sys/resource.h>

#include "tests/platform/direct3d/DeviceTest.hpp"

namespace d3d9_tests {
namespace {

using namespace sm3asm;

// Exercises the resources of a Direct3D 9 device through its public calls, checking the returned
// HRESULT and also what a refused call leaves in its out pointer. The fixture adds nothing to
// DeviceTest beyond a suite name, so the tests share only what that base offers, such as device_,
// Keep, MakePixelShader and UseTarget. Many tests run a local table of cases through one loop,
// with a trace naming the failing row. An object that a test creates directly is handed to Keep as
// soon as its creation is known to have worked, so a later ASSERT can leave the test early without
// further bookkeeping.
class ResourcesTest : public DeviceTest {};

// ---- Buffers ----------------------------------------------------------------------------------------

TEST_F(ResourcesTest, BuffersDescribeThemselvesAsCreated) {
    struct Case {
        UINT length;
        DWORD usage;
        D3DPOOL pool;
    };
    // Every length is a multiple of four, so the same row serves for vertices, for 16-bit indices
    // and for 32-bit indices. The smallest, 4 bytes, holds two 16-bit indices or a single 32-bit
    // one.
    const Case cases[] = {{128, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT},
                          {144, D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING, D3DPOOL_DEFAULT},
                          {4, 0, D3DPOOL_MANAGED},
                          {64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_SYSTEMMEM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        IDirect3DVertexBuffer9* vertices = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(c.length, c.usage, 0, c.pool, &vertices, nullptr), D3D_OK);
        Keep(vertices);
        D3DVERTEXBUFFER_DESC vertexDesc{};
        ASSERT_EQ(vertices->GetDesc(&vertexDesc), D3D_OK);
        EXPECT_EQ(vertexDesc.Size, c.length);
        EXPECT_EQ(vertexDesc.Usage, c.usage);
        EXPECT_EQ(vertexDesc.Pool, c.pool);
        EXPECT_EQ(vertexDesc.Format, D3DFMT_VERTEXDATA);
        EXPECT_EQ(vertexDesc.Type, D3DRTYPE_VERTEXBUFFER);
        EXPECT_EQ(vertices->GetType(), D3DRTYPE_VERTEXBUFFER);

        // The index format is a property of the buffer itself, so both widths run through the
        // row's length, usage and pool, and the description must return the one that was asked
        // for. Vertex buffers have no such choice and report D3DFMT_VERTEXDATA instead.
        for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
            IDirect3DIndexBuffer9* indices = nullptr;
            ASSERT_EQ(device_->CreateIndexBuffer(c.length, c.usage, format, c.pool, &indices, nullptr), D3D_OK);
            Keep(indices);
            D3DINDEXBUFFER_DESC indexDesc{};
            ASSERT_EQ(indices->GetDesc(&indexDesc), D3D_OK);
            EXPECT_EQ(indexDesc.Size, c.length);
            EXPECT_EQ(indexDesc.Usage, c.usage);
            EXPECT_EQ(indexDesc.Pool, c.pool);
            EXPECT_EQ(indexDesc.Format, format);
        }
    }
}

// Each row breaks one rule and keeps the other arguments acceptable, so a refusal can be put down
// to that rule. The lambdas capture the out pointers by reference and run only in the loop, which
// lets the two checks after it cover the whole table.
TEST_F(ResourcesTest, BufferCreationChecksItsArguments) {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    // The handle stays null. What the shared-handle row passes is its address, and a non-null
    // address in that argument is already enough to be refused.
    HANDLE shared = nullptr;
    struct Case {
        const char* name;
        std::function<HRESULT()> create;
    };
    const Case cases[] = {
        {"vertex: no length",
         [&] { return device_->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, &vertices, nullptr); }},
        {"vertex: no out pointer",
         [&] { return device_->CreateVertexBuffer(16, 0, 0, D3DPOOL_DEFAULT, nullptr, nullptr); }},
        {"vertex: scratch pool",
         [&] { return device_->CreateVertexBuffer(16, 0, 0, D3DPOOL_SCRATCH, &vertices, nullptr); }},
        {"vertex: dynamic and managed",
         [&] { return device_->CreateVertexBuffer(16, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &vertices, nullptr); }},
        {"vertex: render-target usage",
         [&] {
             return device_->CreateVertexBuffer(16, D3DUSAGE_RENDERTARGET, 0, D3DPOOL_DEFAULT, &vertices, nullptr);
         }},
        {"vertex: shared handle",
         [&] { return device_->CreateVertexBuffer(16, 0, 0, D3DPOOL_DEFAULT, &vertices, &shared); }},
        {"index: colour format",
         [&] { return device_->CreateIndexBuffer(16, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &indices, nullptr); }},
        {"index: no length",
         [&] { return device_->CreateIndexBuffer(0, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.create(), D3DERR_INVALIDCALL);
    }
    // All rows write to the same two pointers, so one refused call that still handed out a buffer
    // would show here, though not which row did it.
    EXPECT_EQ(vertices, nullptr);
    EXPECT_EQ(indices, nullptr);
}

TEST_F(ResourcesTest, LocksCoverTheAskedRangeAndNeverBeyondTheBuffer) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    Keep(buffer);
    // A full lock taken first gives the base address that the later locks are measured from.
    // Comparing against it after Unlock requires the buffer to keep its storage at one address for
    // its whole life. The pointer is used only for address arithmetic here and is not read
    // through.
    std::uint8_t* whole = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, reinterpret_cast<void**>(&whole), 0), D3D_OK);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    struct Case {
        UINT offset;
        UINT size;
        DWORD flags;
        HRESULT expected;
    };
    // The buffer has 64 bytes. 60+4 ends exactly at 64 and passes, while 60+8 would end at 68.
    // Offset 64 with size 0 fails because no byte is left to reach the end from. 0xFFFFFFF0 + 0x20
    // gives 0x10 in 32 bits, which looks like a range inside the buffer, so a bounds check that
    // merely adds the two would let it through.
    const Case cases[] = {
        {0, 64, 0, D3D_OK},
        {16, 0, 0, D3D_OK},  // size 0: to the end
        {60, 4, 0, D3D_OK},
        {60, 8, 0, D3DERR_INVALIDCALL},
        {64, 0, 0, D3DERR_INVALIDCALL},
        {0, 65, 0, D3DERR_INVALIDCALL},
        {0xFFFFFFF0u, 0x20, 0, D3DERR_INVALIDCALL},   // offset + size wraps around
        {0, 0, D3DLOCK_DISCARD, D3DERR_INVALIDCALL},  // a promise for dynamic buffers only
        {0, 0, D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
        {0, 0, D3DLOCK_READONLY, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size << " flags " << c.flags);
        // Reset for every row, so that a null pointer after a refused lock belongs to this call
        // and not to an earlier one.
        std::uint8_t* data = nullptr;
        EXPECT_EQ(buffer->Lock(c.offset, c.size, reinterpret_cast<void**>(&data), c.flags), c.expected);
        if (c.expected == D3D_OK) {
            EXPECT_EQ(data, whole + c.offset);
            // Each successful lock is paired with its own Unlock, so every row starts from an
            // unlocked buffer.
            EXPECT_EQ(buffer->Unlock(), D3D_OK);
        } else {
            EXPECT_EQ(data, nullptr);
        }
    }
    EXPECT_EQ(buffer->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);

    // The counterpart to the refused discard row above: the same flag is accepted once the buffer
    // is created with D3DUSAGE_DYNAMIC, which shows that the usage decides and not the flag alone.
    IDirect3DVertexBuffer9* dynamic = nullptr;
    ASSERT_EQ(
        device_->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic, nullptr),
        D3D_OK);
    Keep(dynamic);
    void* data = nullptr;
    EXPECT_EQ(dynamic->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_EQ(dynamic->Unlock(), D3D_OK);
}

TEST_F(ResourcesTest, WhatALockWritesIsWhatTheDeviceDraws) {
    // Written through two nested locks of halves, read back through a third.
    IDirect3DIndexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(8, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    Keep(buffer);
    std::uint32_t* first = nullptr;
    std::uint32_t* second = nullptr;
    // Offsets and sizes are in bytes, so 0+4 is the first 32-bit index and 4+4 the second. The
    // second lock is taken while the first is still held, which buffers allow, unlike the render
    // targets further down.
    ASSERT_EQ(buffer->Lock(0, 4, reinterpret_cast<void**>(&first), 0), D3D_OK);
    ASSERT_EQ(buffer->Lock(4, 4, reinterpret_cast<void**>(&second), 0), D3D_OK);
    *first = 0x11223344;
    *second = 0x55667788;
    // Locks are counted: two Lock calls need two Unlock calls, and both must succeed before the
    // buffer is locked again.
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    std::uint32_t* all = nullptr;
    // Offset 0 with size 0 covers the whole buffer, so both halves are read through one pointer.
    // This shows that the two nested locks wrote into the same storage at the right distance from
    // each other.
    ASSERT_EQ(buffer->Lock(0, 0, reinterpret_cast<void**>(&all), D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(all[0], 0x11223344u);
    EXPECT_EQ(all[1], 0x55667788u);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
}

TEST_F(ResourcesTest, PlannedFailuresOfBufferCallsLeaveTheBufferAlone) {
    // A planned failure applies to the next call of that name and is then used up: the first
    // creation returns the planned error and the identical second one succeeds. The plan has to be
    // made directly before the call it is meant for.
    d3d9::test::FailCall("CreateVertexBuffer", E_OUTOFMEMORY);
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    Keep(buffer);
    d3d9::test::FailCall("Lock", D3DERR_INVALIDCALL);
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // The plan is spent on the first Unlock, which returns the error. The lock taken above is
    // still there for the second Unlock to release, so a failed call must not change the buffer's
    // lock state.
    d3d9::test::FailCall("Unlock", D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
}

// ---- Declarations -----------------------------------------------------------------------------------

TEST_F(ResourcesTest, DeclarationsAreCheckedElementByElement) {
    struct Case {
        const char* name;
        D3DVERTEXELEMENT9 element;
        HRESULT expected;
    };
    // Each element is valid except for the one field its row names. The limits are probed just
    // past their ends: streams run from 0 to 15, usage indices likewise, the last usage is 13 and
    // D3DDECLTYPE_UNUSED is 17, so 16, 16, 14 and 18 are the first values outside. Types 200 and
    // 255 lie far beyond, up to the largest value the byte-sized field can hold, where a table
    // lookup without a bounds check would read well past its end.
    const Case cases[] = {
        {"position", {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3D_OK},
        {"colour in stream 15", {15, 8, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1}, D3D_OK},
        {"stream 16", {16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
        {"unused type before the end", {0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
        {"unknown type", {0, 0, 18, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
        {"type far beyond the last", {0, 0, 200, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
        {"type 255", {0, 0, 255, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
        {"unknown usage", {0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0}, D3DERR_INVALIDCALL},
        {"usage index 16", {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 16}, D3DERR_INVALIDCALL},
        {"offset not on a DWORD", {0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
        {"tessellation method",
         {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_UV, D3DDECLUSAGE_POSITION, 0},
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The end marker is added here so that the rows need only the element under test.
        // CreateVertexDeclaration takes no count and relies on this marker to find where the array
        // stops.
        const D3DVERTEXELEMENT9 elements[] = {c.element, D3DDECL_END()};
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(device_->CreateVertexDeclaration(elements, &declaration), c.expected);
        // Tests the pointer and not the expected result, so a declaration that is created against
        // expectation is still handed to Keep.
        if (declaration != nullptr) {
            Keep(declaration);
        }
    }
    // A FLOAT3 takes 12 bytes, so the second element starts right behind the first and the two do
    // not overlap. Both are valid alone; only the pair, position with usage index 0 used twice, is
    // at fault. This is a rule across elements, which the single-element rows above cannot reach.
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    EXPECT_EQ(device_->CreateVertexDeclaration(twice, &declaration), D3DERR_INVALIDCALL) << "one semantic twice";
    EXPECT_EQ(device_->CreateVertexDeclaration(nullptr, &declaration), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateVertexDeclaration(twice, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(ResourcesTest, ADeclarationGivesBackItsElementsAndStaysSetUntilReplaced) {
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    Keep(declaration);
    UINT count = 0;
    // With a null array the call only reports the count. It is a number of elements, not bytes,
    // and includes the end marker: two elements plus D3DDECL_END make 3, which is also the size
    // the array below must have.
    ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 3u);
    D3DVERTEXELEMENT9 back[3] = {};
    ASSERT_EQ(declaration->GetDeclaration(back, &count), D3D_OK);
    // A byte comparison is valid because D3DVERTEXELEMENT9 is two 16-bit and four 8-bit fields, 8
    // bytes without padding. The 24 bytes compared include the end marker.
    EXPECT_EQ(std::memcmp(back, elements, sizeof elements), 0);

    // Starts from a value that is neither null nor a real object, so the null checked below must
    // have been written by the call. If it began as null, a getter that left its out pointer
    // untouched would pass as well.
    IDirect3DVertexDeclaration9* current = reinterpret_cast<IDirect3DVertexDeclaration9*>(0x1);
    ASSERT_EQ(device_->GetVertexDeclaration(&current), D3D_OK);
    EXPECT_EQ(current, nullptr) << "a new device has none";
    ASSERT_EQ(device_->SetVertexDeclaration(declaration), D3D_OK);
    ASSERT_EQ(device_->GetVertexDeclaration(&current), D3D_OK);
    EXPECT_EQ(current, declaration);
    // GetVertexDeclaration adds a reference for the caller, which is given back here. The getter
    // calls that return null have nothing to release.
    current->Release();
    ASSERT_EQ(device_->SetVertexDeclaration(nullptr), D3D_OK);
    ASSERT_EQ(device_->GetVertexDeclaration(&current), D3D_OK);
    EXPECT_EQ(current, nullptr);
    // The address of a local integer stands for a foreign pointer. There is no vtable behind it,
    // so the device has to recognise its own objects by address and must not call through the
    // pointer to find out.
    EXPECT_EQ(device_->SetVertexDeclaration(reinterpret_cast<IDirect3DVertexDeclaration9*>(&count)), D3DERR_INVALIDCALL)
        << "not one of the device's objects";
}

// ---- Shaders ----------------------------------------------------------------------------------------

TEST_F(ResourcesTest, ShadersAreCreatedOnlyFromWellFormedCodeOfTheirOwnStage) {
    const std::vector<DWORD> vs = PassThroughVertexShader();
    const std::vector<DWORD> ps = PassThroughPixelShader();
    // Only the version token is changed and the body stays that of the valid shader, so the
    // refusal comes from the shader model and not from the instructions.
    std::vector<DWORD> vs20 = vs;
    vs20[0] = D3DVS_VERSION(2, 0);
    // Both broken programs have a valid pixel version and a proper end token, so the check must
    // look at the instructions to refuse them. The second is a complete mov with a known opcode;
    // only its source register number, 200, lies outside the pixel shader inputs.
    std::vector<DWORD> unknownOpcode = {kPixelVersion, Instruction(0x7777, 0), kEnd};
    std::vector<DWORD> badRegister = {kPixelVersion, Instruction(kMov, 2), Dst(kColorOut, 0), Src(kInput, 200), kEnd};
    struct Case {
        const char* name;
        bool vertex;
        // Points into the vectors above without owning them, so those must outlive the table and
        // must not be resized once it is built.
        const DWORD* code;
        HRESULT expected;
    };
    const Case cases[] = {
        {"vs_3_0 as a vertex shader", true, vs.data(), D3D_OK},
        {"ps_3_0 as a pixel shader", false, ps.data(), D3D_OK},
        {"ps_3_0 as a vertex shader", true, ps.data(), D3DERR_INVALIDCALL},
        {"vs_3_0 as a pixel shader", false, vs.data(), D3DERR_INVALIDCALL},
        {"vs_2_0", true, vs20.data(), D3DERR_INVALIDCALL},
        {"unknown opcode", false, unknownOpcode.data(), D3DERR_INVALIDCALL},
        {"input register out of range", false, badRegister.data(), D3DERR_INVALIDCALL},
        {"no code", true, nullptr, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vertex) {
            IDirect3DVertexShader9* shader = nullptr;
            EXPECT_EQ(device_->CreateVertexShader(c.code, &shader), c.expected);
            // Ties the pointer to the result in both directions: success must hand out a shader,
            // and failure must leave the pointer null.
            EXPECT_EQ(shader != nullptr, c.expected == D3D_OK);
            if (shader != nullptr) Keep(shader);
        } else {
            IDirect3DPixelShader9* shader = nullptr;
            EXPECT_EQ(device_->CreatePixelShader(c.code, &shader), c.expected);
            EXPECT_EQ(shader != nullptr, c.expected == D3D_OK);
            if (shader != nullptr) Keep(shader);
        }
    }
}

TEST_F(ResourcesTest, AShaderGivesBackItsCodeUpToTheEndToken) {
    std::vector<DWORD> code = PassThroughPixelShader();
    // Taken before the extra word is added, so it counts the tokens up to and including the end
    // token. Creation receives only a pointer, so the device has to find that end itself by
    // walking the code.
    const std::size_t length = code.size();
    code.push_back(0xDEADBEEF);  // past the end token: not the shader's
    IDirect3DPixelShader9* shader = MakePixelShader(code);
    ASSERT_NE(shader, nullptr);
    UINT bytes = 0;
    // As with declarations, a null buffer asks for the size only, but here the size is in bytes:
    // the number of DWORD tokens times four.
    ASSERT_EQ(shader->GetFunction(nullptr, &bytes), D3D_OK);
    EXPECT_EQ(bytes, length * sizeof(DWORD));
    std::vector<DWORD> back(length);
    ASSERT_EQ(shader->GetFunction(back.data(), &bytes), D3D_OK);
    EXPECT_EQ(back, std::vector<DWORD>(code.begin(), code.begin() + length));
}

TEST_F(ResourcesTest, ConstantRegisterFilesHaveTheirShaderModelSizes) {
    struct Case {
        const char* name;
        std::function<HRESULT(UINT start, UINT count)> set;
        std::function<HRESULT(UINT start, UINT count)> get;
        UINT registers;
    };
    // The arrays are larger than any of the register files: 300 float registers of four values
    // against at most 256, and 20 integer or boolean registers against 16. The lambdas pass the
    // start of the array whatever the start register is, so accepted calls stay inside it. The
    // getters write back into the same arrays, which is fine because only the result codes are
    // checked here.
    std::vector<float> floats(4 * 300, 1.5f);
    std::vector<int> ints(4 * 20, 7);
    std::vector<BOOL> bools(20, TRUE);
    const Case cases[] = {
        {"vertex float", [&](UINT s, UINT n) { return device_->SetVertexShaderConstantF(s, floats.data(), n); },
         [&](UINT s, UINT n) { return device_->GetVertexShaderConstantF(s, floats.data(), n); }, 256},
        {"pixel float", [&](UINT s, UINT n) { return device_->SetPixelShaderConstantF(s, floats.data(), n); },
         [&](UINT s, UINT n) { return device_->GetPixelShaderConstantF(s, floats.data(), n); }, 224},
        {"vertex integer", [&](UINT s, UINT n) { return device_->SetVertexShaderConstantI(s, ints.data(), n); },
         [&](UINT s, UINT n) { return device_->GetVertexShaderConstantI(s, ints.data(), n); }, 16},
        {"pixel integer", [&](UINT s, UINT n) { return device_->SetPixelShaderConstantI(s, ints.data(), n); },
         [&](UINT s, UINT n) { return device_->GetPixelShaderConstantI(s, ints.data(), n); }, 16},
        {"vertex boolean", [&](UINT s, UINT n) { return device_->SetVertexShaderConstantB(s, bools.data(), n); },
         [&](UINT s, UINT n) { return device_->GetVertexShaderConstantB(s, bools.data(), n); }, 16},
        {"pixel boolean", [&](UINT s, UINT n) { return device_->SetPixelShaderConstantB(s, bools.data(), n); },
         [&](UINT s, UINT n) { return device_->GetPixelShaderConstantB(s, bools.data(), n); }, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With n = 224 for the pixel floats, start 223 with count 1 reaches the last register and
        // passes; 223 with 2 and 224 with 1 both go one past it. Start 0xFFFFFFFF with count 2
        // sums to 1 in 32 bits, which would look valid to a check that adds before comparing.
        const UINT n = c.registers;
        EXPECT_EQ(c.set(0, n), D3D_OK);
        EXPECT_EQ(c.set(n - 1, 1), D3D_OK);
        EXPECT_EQ(c.set(n - 1, 2), D3DERR_INVALIDCALL);
        EXPECT_EQ(c.set(n, 1), D3DERR_INVALIDCALL);
        EXPECT_EQ(c.set(0xFFFFFFFFu, 2), D3DERR_INVALIDCALL);
        EXPECT_EQ(c.get(0, n), D3D_OK);
        EXPECT_EQ(c.get(n - 1, 2), D3DERR_INVALIDCALL);
    }
}

TEST_F(ResourcesTest, ConstantsReadBackAsWritten) {
    const float values[8] = {1, 2, 3, 4, -5, 6.5f, 0, 1e30f};
    // Two registers from 254 on fill 254 and 255, the last two of the 256 vertex registers, so the
    // values also prove that the end of the file is really stored.
    ASSERT_EQ(device_->SetVertexShaderConstantF(254, values, 2), D3D_OK);
    float vertexBack[8] = {};
    ASSERT_EQ(device_->GetVertexShaderConstantF(254, vertexBack, 2), D3D_OK);
    EXPECT_EQ(std::memcmp(vertexBack, values, sizeof values), 0);
    // Filled with 9 so that the zero expected below must come from the device. Register 222 lies
    // within the 224 pixel registers and was never set by this test, so it still reads as zero
    // after the vertex write.
    float pixelBack[4] = {9, 9, 9, 9};
    ASSERT_EQ(device_->GetPixelShaderConstantF(254 - 32, pixelBack, 1), D3D_OK);
    EXPECT_EQ(pixelBack[0], 0.0f) << "the pixel file is separate";
    // The 5 must come back as TRUE, which is 1, so the constants are reduced to a truth value
    // somewhere between set and get and are not returned bit for bit as floats are.
    const BOOL truths[3] = {TRUE, 0, 5};
    ASSERT_EQ(device_->SetPixelShaderConstantB(3, truths, 3), D3D_OK);
    BOOL boolBack[3] = {};
    ASSERT_EQ(device_->GetPixelShaderConstantB(3, boolBack, 3), D3D_OK);
    EXPECT_EQ(boolBack[0], TRUE);
    EXPECT_EQ(boolBack[1], FALSE);
    EXPECT_EQ(boolBack[2], TRUE) << "any non-zero BOOL is true";
    EXPECT_EQ(device_->SetVertexShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL);
}

// ---- Surfaces ---------------------------------------------------------------------------------------

TEST_F(ResourcesTest, RenderTargetsOfEachFormatDescribeThemselves) {
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A32B32G32R32F}) {
        SCOPED_TRACE(format);
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device_->CreateRenderTarget(640, 480, format, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
                  D3D_OK);
        Keep(target);
        D3DSURFACE_DESC description{};
        ASSERT_EQ(target->GetDesc(&description), D3D_OK);
        EXPECT_EQ(description.Format, format);
        EXPECT_EQ(description.Width, 640u);
        EXPECT_EQ(description.Height, 480u);
        EXPECT_EQ(description.Usage, DWORD(D3DUSAGE_RENDERTARGET));
        EXPECT_EQ(description.Type, D3DRTYPE_SURFACE);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(target->LockRect(&locked, nullptr, 0), D3D_OK);
        // Rows are packed without padding: 640 pixels take 2560 bytes in the two 32-bit formats
        // and 10240 in the float format with its four 32-bit channels.
        EXPECT_EQ(locked.Pitch, INT(640 * (format == D3DFMT_A32B32G32R32F ? 16 : 4)));
        // Surfaces do not nest locks as buffers do. A second LockRect is refused without ending
        // the first, so one UnlockRect succeeds and the next finds nothing to release.
        EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "one lock at a time";
        EXPECT_EQ(target->UnlockRect(), D3D_OK);
        EXPECT_EQ(target->UnlockRect(), D3DERR_INVALIDCALL);
    }
    IDirect3DSurface9* target = nullptr;
    EXPECT_EQ(device_->CreateRenderTarget(64, 64, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateRenderTarget(0, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_2_SAMPLES, 0, TRUE, &target, nullptr),
              D3DERR_INVALIDCALL);
    // The TRUE or FALSE before the out pointer is the lockable flag. Creating the surface without
    // it succeeds, and the refusal comes only later, at LockRect.
    ASSERT_EQ(device_->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    Keep(target);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "made not lockable";
}

// ---- Memory -----------------------------------------------------------------------------------------

// Sizes no device holds are refused before any memory is claimed, with the error of the pool that would
// have held them, and nothing is handed out.
TEST_F(ResourcesTest, ResourcesNoDeviceHoldsAreRefusedAsOutOfMemory) {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DSurface9* surface = nullptr;
    struct Case {
        const char* name;
        std::function<HRESULT()> create;
        HRESULT expected;
    };
    // The default pool answers D3DERR_OUTOFVIDEOMEMORY, the managed and system memory pools
    // E_OUTOFMEMORY. The surface sizes also probe the arithmetic: 16384 x 16384 x 16 bytes is
    // exactly 4 GiB, which becomes 0 in 32 bits, and 16384 x 8193 x 16 is 2147745792, just above
    // what a signed 32-bit integer holds. The sizes therefore have to be computed in something
    // wider before they are compared with a limit.
    const Case cases[] = {
        {"vertex buffer, default pool",
         [&] { return device_->CreateVertexBuffer(0xFFFFFFF0u, 0, 0, D3DPOOL_DEFAULT, &vertices, nullptr); },
         D3DERR_OUTOFVIDEOMEMORY},
        {"vertex buffer, system memory",
         [&] { return device_->CreateVertexBuffer(0xFFFFFFF0u, 0, 0, D3DPOOL_SYSTEMMEM, &vertices, nullptr); },
         E_OUTOFMEMORY},
        {"index buffer, managed",
         [&] { return device_->CreateIndexBuffer(0xFFFFFFFFu, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &indices, nullptr); },
         E_OUTOFMEMORY},
        {"index buffer one byte over a gigabyte",
         [&] {
             return device_->CreateIndexBuffer((1u << 30) + 1, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, nullptr);
         },
         D3DERR_OUTOFVIDEOMEMORY},
        {"largest float render target",
         [&] {
             return device_->CreateRenderTarget(16384, 16384, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                &surface, nullptr);
         },
         D3DERR_OUTOFVIDEOMEMORY},
        {"float offscreen surface in system memory",
         [&] {
             return device_->CreateOffscreenPlainSurface(16384, 8193, D3DFMT_A32B32G32R32F, D3DPOOL_SYSTEMMEM, &surface,
                                                         nullptr);
         },
         E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.create(), c.expected);
    }
    EXPECT_EQ(vertices, nullptr);
    EXPECT_EQ(indices, nullptr);
    EXPECT_EQ(surface, nullptr);
}

// Sizes a device may hold, asked for when the host has no memory left to give: the create call fails with
// the pool's error instead of ending the process, and the device goes on making what fits.
TEST_F(ResourcesTest, CreateCallsReportHostMemoryThatRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves its own address space and cannot run under a small limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves its own address space and cannot run under a small limit";
#endif
#endif
    // Room for small objects, none for a quarter of a gigabyte.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    long pages = 0;
    {
        // The first number in statm is the total size of the process in pages. The limit must be
        // set relative to it, because a fixed value could lie below what is already mapped, and
        // then even small allocations could fail.
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        ASSERT_NE(statm, nullptr);
        ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
        std::fclose(statm);
    }
    // Restores the limit on every way out, including the early return of a failed ASSERT. It is
    // created before the limit is lowered so that no path leaves it tight. Raising it again is
    // allowed because only the soft limit is changed and the hard one stays as it was.
    struct RestoreLimit {
        rlimit limit;
        ~RestoreLimit() { setrlimit(RLIMIT_AS, &limit); }
    } restore{before};
    rlimit tight = before;
    // The pages, counted as 4096 bytes each, plus 64 MiB of headroom. That is enough for small
    // objects and for the test framework itself, but only a quarter of the 256 MiB requested
    // below.
    tight.rlim_cur = rlim_t(pages) * 4096 + (rlim_t(64) << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);

    // 2^28 bytes. The colour surfaces below are chosen to match, as 8192 x 8192 pixels of 4 bytes
    // are also 256 MiB, and the 16-bit depth surface of 16384 x 16384 takes 512 MiB. All of these
    // are below the one-gigabyte size of the previous test, so the failures come from the
    // allocation itself.
    constexpr UINT kQuarterGigabyte = 1u << 28;
    IDirect3DVertexBuffer9* vertices = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(kQuarterGigabyte, 0, 0, D3DPOOL_DEFAULT, &vertices, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device_->CreateVertexBuffer(kQuarterGigabyte, 0, 0, D3DPOOL_SYSTEMMEM, &vertices, nullptr),
              E_OUTOFMEMORY);
    IDirect3DIndexBuffer9* indices = nullptr;
    EXPECT_EQ(device_->CreateIndexBuffer(kQuarterGigabyte, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr),
              E_OUTOFMEMORY);
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(device_->CreateRenderTarget(8192, 8192, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &surface, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(
        device_->CreateDepthStencilSurface(16384, 16384, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &surface, nullptr),
        D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(8192, 8192, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(vertices, nullptr);
    EXPECT_EQ(indices, nullptr);
    EXPECT_EQ(surface, nullptr);

    // Creating a device has to allocate its back buffer, so the same shortage must surface there
    // as an error code. 16384 x 16384 is 268435456 pixels, more than the headroom even at one byte
    // each, and the half-made device must not be handed out.
    IDirect3DDevice9* second = nullptr;
    D3DPRESENT_PARAMETERS parameters = DemoParameters(window_);
    parameters.BackBufferWidth = 16384;
    parameters.BackBufferHeight = 16384;
    EXPECT_EQ(direct3D_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                      &parameters, &second),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(second, nullptr);

    // Runs while the tight limit is still in force, since the guard acts only when the test ends.
    // Success shows that the failed calls neither damaged the device nor kept the remaining
    // headroom.
    ASSERT_EQ(device_->CreateVertexBuffer(4096, 0, 0, D3DPOOL_DEFAULT, &vertices, nullptr), D3D_OK);
    Keep(vertices);
}

TEST_F(ResourcesTest, LockRectOfAPartStartsAtThatPart) {
    IDirect3DSurface9* target = UseTarget(8, 8);
    // A full lock supplies the base address and the pitch. As in the buffer test, it is released
    // at once and used only to compute expected addresses, since a second lock would be refused
    // while it was held.
    D3DLOCKED_RECT whole{};
    ASSERT_EQ(target->LockRect(&whole, nullptr, 0), D3D_OK);
    ASSERT_EQ(target->UnlockRect(), D3D_OK);
    struct Case {
        RECT rect;
        bool valid;
    };
    // Right and bottom are exclusive, so {0, 0, 8, 8} covers the whole 8 x 8 surface while a right
    // edge of 9 leaves it. {4, 4, 4, 6} lies inside but has no width, and an empty rectangle is
    // refused like one that is out of bounds.
    const Case cases[] = {{{2, 3, 5, 8}, true},
                          {{0, 0, 8, 8}, true},
                          {{0, 0, 9, 8}, false},
                          {{-1, 0, 4, 4}, false},
                          {{4, 4, 4, 6}, false}};
    for (const Case& c : cases) {
        D3DLOCKED_RECT part{};
        EXPECT_EQ(target->LockRect(&part, &c.rect, 0), c.valid ? D3D_OK : D3DERR_INVALIDCALL);
        if (c.valid) {
            // Rows advance by the pitch of the full surface and pixels by 4 bytes. For {2, 3, 5,
            // 8} the pointer lies three pitches and 8 bytes after the start.
            EXPECT_EQ(part.pBits, static_cast<std::uint8_t*>(whole.pBits) + c.rect.top * whole.Pitch + c.rect.left * 4);
            EXPECT_EQ(target->UnlockRect(), D3D_OK);
        }
    }
}

TEST_F(ResourcesTest, RenderTargetDataCopiesIntoASystemMemorySurfaceOfTheSameShape) {
    IDirect3DSurface9* target = UseTarget(32, 16, D3DFMT_A8R8G8B8);
    const D3DRECT corner{0, 0, 4, 4};
    // The whole target is filled first and the corner painted over it; in the other order the fill
    // would wipe the corner out. The two colours also differ in alpha, so the comparison covers
    // that channel as well.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80102030, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    Keep(copy);
    ASSERT_EQ(device_->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The pitch is in bytes and the pointer steps in 4-byte pixels, hence the division by 4 below.
    // Pixel 0 lies in the corner, pixel 4 is the first one right of it because the rectangle's
    // right edge is exclusive, and row 15, column 31 is the last pixel of the 32 x 16 image.
    const auto* pixels = static_cast<const std::uint32_t*>(locked.pBits);
    EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[4], 0x80102030u);
    EXPECT_EQ(pixels[15 * (locked.Pitch / 4) + 31], 0x80102030u);
    ASSERT_EQ(copy->UnlockRect(), D3D_OK);

    // Each surface departs from the accepted copy in one property only: a width of 16 instead of
    // 32, the default pool instead of system memory, or X8R8G8B8 instead of A8R8G8B8. That last
    // pair has the same pixel size, so a check of byte counts alone would not tell them apart.
    IDirect3DSurface9* wrongSize = nullptr;
    IDirect3DSurface9* wrongPool = nullptr;
    IDirect3DSurface9* wrongFormat = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrongSize, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &wrongPool, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(32, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &wrongFormat, nullptr),
              D3D_OK);
    for (IDirect3DSurface9* bad : {Keep(wrongSize), Keep(wrongPool), Keep(wrongFormat)}) {
        EXPECT_EQ(device_->GetRenderTargetData(target, bad), D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(device_->GetRenderTargetData(copy, target), D3DERR_INVALIDCALL) << "the source must be a render target";
    EXPECT_EQ(device_->GetRenderTargetData(target, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace d3d9_tests
