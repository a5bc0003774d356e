// The constant table ('CTAB') that a compiled shader carries in a comment of its token stream: which
// uniform lives in which registers, with its type and default value. The compiler writes it and D3DX
// reads it through these records.
//
// comment data:  'CTAB' (0x42415443), then the table; every offset below counts bytes from the table's
//                first byte (the byte after the FOURCC), and every record is little-endian:
//
//   Header       size (28) | creator -> string | version token | constant count | -> Constant[count]
//                | flags | target -> string ("vs_3_0")
//   Constant     name -> string | register set (16) | first register (16) | register count (16) |
//   (20 bytes)   reserved (16) | -> Type | -> default values (0: none; four floats per register)
//   Type         class (16) | type (16) | rows (16) | columns (16) | elements (16) | member count (16) |
//   (16 bytes)   -> Member[member count] (structs)
//   Member       name -> string | -> Type
//
// Strings are zero-terminated and padded to four bytes. A constant's register count is the registers the
// compiler allocated to it, which may be fewer than its type needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shaderformat {

constexpr std::uint32_t kCtabFourCC = 0x42415443u;  // 'C', 'T', 'A', 'B' as a little-endian DWORD

struct CtabHeader {
    std::uint32_t size;  // sizeof(CtabHeader)
    std::uint32_t creator;
    std::uint32_t version;
    std::uint32_t constants;
    std::uint32_t constantInfo;
    std::uint32_t flags;
    std::uint32_t target;
};

struct CtabConstant {
    std::uint32_t name;
    std::uint16_t registerSet;
    std::uint16_t registerIndex;
    std::uint16_t registerCount;
    std::uint16_t reserved;
    std::uint32_t typeInfo;
    std::uint32_t defaultValue;
};

struct CtabType {
    std::uint16_t parameterClass;
    std::uint16_t parameterType;
    std::uint16_t rows;
    std::uint16_t columns;
    std::uint16_t elements;
    std::uint16_t structMembers;
    std::uint32_t structMemberInfo;
};

struct CtabMember {
    std::uint32_t name;
    std::uint32_t typeInfo;
};

static_assert(sizeof(CtabHeader) == 28 && offsetof(CtabHeader, target) == 24);
static_assert(sizeof(CtabConstant) == 20 && offsetof(CtabConstant, typeInfo) == 12);
static_assert(sizeof(CtabType) == 16 && offsetof(CtabType, structMemberInfo) == 12);
static_assert(sizeof(CtabMember) == 8);

// Which register file a constant lives in.
enum CtabRegisterSet : std::uint16_t { kSetBool = 0, kSetInt4 = 1, kSetFloat4 = 2, kSetSampler = 3 };

// The shape of a type: how its components map onto registers.
enum CtabClass : std::uint16_t {
    kClassScalar = 0,
    kClassVector = 1,
    kClassMatrixRows = 2,     // one register per row
    kClassMatrixColumns = 3,  // one register per column
    kClassObject = 4,         // textures, samplers, shaders, strings
    kClassStruct = 5,
};

// The component type (for objects, which object).
enum CtabParameterType : std::uint16_t {
    kTypeVoid = 0,
    kTypeBool = 1,
    kTypeInt = 2,
    kTypeFloat = 3,
    kTypeString = 4,
    kTypeTexture = 5,
    kTypeTexture1D = 6,
    kTypeTexture2D = 7,
    kTypeTexture3D = 8,
    kTypeTextureCube = 9,
    kTypeSampler = 10,
    kTypeSampler1D = 11,
    kTypeSampler2D = 12,
    kTypeSampler3D = 13,
    kTypeSamplerCube = 14,
};

}  // namespace shaderformat
