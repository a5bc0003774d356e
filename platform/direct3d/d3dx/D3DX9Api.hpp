// D3DX 9 as the system calls it: the math types and functions, ID3DXBuffer, the shader compiler entry
// points and the constant table, under their documented names and values. Shaders are compiled by the
// layer's own HLSL compiler; constant tables are read from the CTAB comment block of the token stream.
#pragma once

#include "platform/direct3d/Direct3D9Api.hpp"

// ---- Results ----------------------------------------------------------------------------------------

#define D3DXERR_INVALIDDATA MAKE_D3DHRESULT(2905)

// ---- Vectors, quaternions, matrices -----------------------------------------------------------------

struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(const FLOAT* values) : D3DVECTOR{values[0], values[1], values[2]} {}
    D3DXVECTOR3(const D3DVECTOR& v) : D3DVECTOR(v) {}
    D3DXVECTOR3(FLOAT vx, FLOAT vy, FLOAT vz) : D3DVECTOR{vx, vy, vz} {}

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    D3DXVECTOR3& operator*=(FLOAT s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    D3DXVECTOR3& operator/=(FLOAT s) {
        const FLOAT inverse = 1.0f / s;
        return *this *= inverse;
    }

    D3DXVECTOR3 operator+() const { return *this; }
    D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }
    D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
    D3DXVECTOR3 operator*(FLOAT s) const { return D3DXVECTOR3(x * s, y * s, z * s); }
    D3DXVECTOR3 operator/(FLOAT s) const {
        const FLOAT inverse = 1.0f / s;
        return *this * inverse;
    }
    friend D3DXVECTOR3 operator*(FLOAT s, const D3DXVECTOR3& v) { return v * s; }

    bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};
typedef D3DXVECTOR3* LPD3DXVECTOR3;

struct D3DXVECTOR4 {
    FLOAT x;
    FLOAT y;
    FLOAT z;
    FLOAT w;

    D3DXVECTOR4() = default;
    D3DXVECTOR4(const FLOAT* values) : x(values[0]), y(values[1]), z(values[2]), w(values[3]) {}
    D3DXVECTOR4(const D3DVECTOR& v, FLOAT vw) : x(v.x), y(v.y), z(v.z), w(vw) {}
    D3DXVECTOR4(FLOAT vx, FLOAT vy, FLOAT vz, FLOAT vw) : x(vx), y(vy), z(vz), w(vw) {}

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};
typedef D3DXVECTOR4* LPD3DXVECTOR4;

// (x, y, z) is the axis scaled by sin(angle / 2), w is cos(angle / 2); the identity is (0, 0, 0, 1).
struct D3DXQUATERNION {
    FLOAT x;
    FLOAT y;
    FLOAT z;
    FLOAT w;

    D3DXQUATERNION() = default;
    D3DXQUATERNION(const FLOAT* values) : x(values[0]), y(values[1]), z(values[2]), w(values[3]) {}
    D3DXQUATERNION(FLOAT qx, FLOAT qy, FLOAT qz, FLOAT qw) : x(qx), y(qy), z(qz), w(qw) {}

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    bool operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};
typedef D3DXQUATERNION* LPD3DXQUATERNION;

struct D3DXMATRIX;
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);

// Row by row, used with row vectors (v' = v * M): the translation sits in _41, _42, _43. operator()
// takes a zero-based row and column, as m[row][column] does.
struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    D3DXMATRIX(const FLOAT* values) {
        for (int i = 0; i < 16; ++i) {
            m[i / 4][i % 4] = values[i];
        }
    }
    D3DXMATRIX(const D3DMATRIX& matrix) : D3DMATRIX(matrix) {}
    D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24, FLOAT f31,
               FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
        _11 = f11;
        _12 = f12;
        _13 = f13;
        _14 = f14;
        _21 = f21;
        _22 = f22;
        _23 = f23;
        _24 = f24;
        _31 = f31;
        _32 = f32;
        _33 = f33;
        _34 = f34;
        _41 = f41;
        _42 = f42;
        _43 = f43;
        _44 = f44;
    }

    FLOAT& operator()(UINT row, UINT column) { return m[row][column]; }
    FLOAT operator()(UINT row, UINT column) const { return m[row][column]; }

    operator FLOAT*() { return &_11; }
    operator const FLOAT*() const { return &_11; }

    D3DXMATRIX& operator*=(const D3DXMATRIX& other) {
        const D3DXMATRIX left = *this;
        D3DXMatrixMultiply(this, &left, &other);
        return *this;
    }
    D3DXMATRIX& operator+=(const D3DXMATRIX& other) {
        return Each([&](int r, int c) { return m[r][c] + other.m[r][c]; });
    }
    D3DXMATRIX& operator-=(const D3DXMATRIX& other) {
        return Each([&](int r, int c) { return m[r][c] - other.m[r][c]; });
    }
    D3DXMATRIX& operator*=(FLOAT s) {
        return Each([&](int r, int c) { return m[r][c] * s; });
    }
    D3DXMATRIX& operator/=(FLOAT s) {
        const FLOAT inverse = 1.0f / s;
        return *this *= inverse;
    }

    D3DXMATRIX operator+() const { return *this; }
    D3DXMATRIX operator-() const {
        D3DXMATRIX result = *this;
        return result *= -1.0f;
    }
    D3DXMATRIX operator*(const D3DXMATRIX& other) const {
        D3DXMATRIX result;
        D3DXMatrixMultiply(&result, this, &other);
        return result;
    }
    D3DXMATRIX operator+(const D3DXMATRIX& other) const {
        D3DXMATRIX result = *this;
        return result += other;
    }
    D3DXMATRIX operator-(const D3DXMATRIX& other) const {
        D3DXMATRIX result = *this;
        return result -= other;
    }
    D3DXMATRIX operator*(FLOAT s) const {
        D3DXMATRIX result = *this;
        return result *= s;
    }
    D3DXMATRIX operator/(FLOAT s) const {
        D3DXMATRIX result = *this;
        return result /= s;
    }
    friend D3DXMATRIX operator*(FLOAT s, const D3DXMATRIX& matrix) { return matrix * s; }

    bool operator==(const D3DXMATRIX& other) const {
        for (int i = 0; i < 16; ++i) {
            if (m[i / 4][i % 4] != other.m[i / 4][i % 4]) {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const D3DXMATRIX& other) const { return !(*this == other); }

private:
    template <typename Element>
    D3DXMATRIX& Each(Element element) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                m[r][c] = element(r, c);
            }
        }
        return *this;
    }
};
typedef D3DXMATRIX* LPD3DXMATRIX;

// Each returns pOut.
D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut);
// pOut = pM1 * pM2 (first pM1, then pM2, for row vectors); pOut may be one of the inputs.
// (Declared above, before D3DXMATRIX, whose operators use it.)
// Left-handed perspective: _11 = cot(fovy/2)/Aspect, _22 = cot(fovy/2), _33 = zf/(zf-zn), _34 = 1,
// _43 = -zn*zf/(zf-zn), every other entry 0. Aspect is width / height.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf);
// Msc^-1 * Msr^-1 * Ms * Msr * Msc * Mrc^-1 * Mr * Mrc * Mt; every null argument is an identity factor.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                            const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling,
                                            const D3DXVECTOR3* pRotationCenter, const D3DXQUATERNION* pRotation,
                                            const D3DXVECTOR3* pTranslation);

// ---- Buffers ----------------------------------------------------------------------------------------

// A block of bytes handed out by D3DX: compiled code, message text.
struct ID3DXBuffer : IUnknown {
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;

protected:
    ~ID3DXBuffer() = default;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// A zeroed buffer of NumBytes bytes.
HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);

// ---- Compiling shaders ------------------------------------------------------------------------------

#define D3DXSHADER_DEBUG (1 << 0)
#define D3DXSHADER_SKIPVALIDATION (1 << 1)
#define D3DXSHADER_SKIPOPTIMIZATION (1 << 2)
#define D3DXSHADER_PACKMATRIX_ROWMAJOR (1 << 3)
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR (1 << 4)
#define D3DXSHADER_PARTIALPRECISION (1 << 5)
#define D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT (1 << 6)
#define D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT (1 << 7)
#define D3DXSHADER_NO_PRESHADER (1 << 8)
#define D3DXSHADER_AVOID_FLOW_CONTROL (1 << 9)
#define D3DXSHADER_PREFER_FLOW_CONTROL (1 << 10)
#define D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY (1 << 12)
#define D3DXSHADER_IEEE_STRICTNESS (1 << 13)
#define D3DXSHADER_OPTIMIZATION_LEVEL0 (1 << 14)
#define D3DXSHADER_OPTIMIZATION_LEVEL1 0
#define D3DXSHADER_OPTIMIZATION_LEVEL2 ((1 << 14) | (1 << 15))
#define D3DXSHADER_OPTIMIZATION_LEVEL3 (1 << 15)
#define D3DXSHADER_USE_LEGACY_D3DX9_31_DLL (1 << 16)

// A constant, parameter or annotation of a constant table: a name for GetConstantByName, or an opaque
// value from GetConstant and friends.
typedef LPCSTR D3DXHANDLE;
typedef D3DXHANDLE* LPD3DXHANDLE;

// A #define for the compiler; an array of them ends with an entry whose Name is null.
struct D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
};
typedef D3DXMACRO* LPD3DXMACRO;

enum D3DXINCLUDE_TYPE {
    D3DXINC_LOCAL = 0,   // #include "file"
    D3DXINC_SYSTEM = 1,  // #include <file>
    D3DXINC_FORCE_DWORD = 0x7fffffff
};

// Supplies #include'd files. Not a COM object: the caller owns it. Open hands out the file's bytes,
// which stay valid until the matching Close.
struct ID3DXInclude {
    virtual HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE IncludeType, LPCSTR pFileName, LPCVOID pParentData,
                                           LPCVOID* ppData, UINT* pBytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(LPCVOID pData) = 0;

protected:
    ~ID3DXInclude() = default;
};
typedef ID3DXInclude* LPD3DXINCLUDE;

// ---- Constant tables --------------------------------------------------------------------------------

enum D3DXREGISTER_SET {
    D3DXRS_BOOL = 0,
    D3DXRS_INT4 = 1,
    D3DXRS_FLOAT4 = 2,
    D3DXRS_SAMPLER = 3,
    D3DXRS_FORCE_DWORD = 0x7fffffff
};

enum D3DXPARAMETER_CLASS {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
    D3DXPC_FORCE_DWORD = 0x7fffffff
};

enum D3DXPARAMETER_TYPE {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
    D3DXPT_PIXELSHADER = 15,
    D3DXPT_VERTEXSHADER = 16,
    D3DXPT_PIXELFRAGMENT = 17,
    D3DXPT_VERTEXFRAGMENT = 18,
    D3DXPT_UNSUPPORTED = 19,
    D3DXPT_FORCE_DWORD = 0x7fffffff
};

struct D3DXCONSTANTTABLE_DESC {
    LPCSTR Creator;  // the compiler that wrote the table
    DWORD Version;   // the shader's version token
    UINT Constants;  // top-level constants
};

struct D3DXCONSTANT_DESC {
    LPCSTR Name;
    D3DXREGISTER_SET RegisterSet;
    UINT RegisterIndex;
    UINT RegisterCount;
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;
    UINT StructMembers;
    UINT Bytes;            // 4 * Rows * Columns * Elements
    LPCVOID DefaultValue;  // null when the source declares none
};

// The CTAB comment block as the compiler lays it out: after the FOURCC 'CTAB' comes this header, and every
// offset in it and in the records it leads to counts bytes from the start of this header.
struct D3DXSHADER_CONSTANTTABLE {
    DWORD Size;  // sizeof(D3DXSHADER_CONSTANTTABLE)
    DWORD Creator;
    DWORD Version;
    DWORD Constants;
    DWORD ConstantInfo;  // D3DXSHADER_CONSTANTINFO[Constants]
    DWORD Flags;
    DWORD Target;
};
typedef D3DXSHADER_CONSTANTTABLE* LPD3DXSHADER_CONSTANTTABLE;

struct D3DXSHADER_CONSTANTINFO {
    DWORD Name;
    WORD RegisterSet;
    WORD RegisterIndex;
    WORD RegisterCount;
    WORD Reserved;
    DWORD TypeInfo;      // D3DXSHADER_TYPEINFO
    DWORD DefaultValue;  // 0 when there is none
};
typedef D3DXSHADER_CONSTANTINFO* LPD3DXSHADER_CONSTANTINFO;

struct D3DXSHADER_TYPEINFO {
    WORD Class;
    WORD Type;
    WORD Rows;
    WORD Columns;
    WORD Elements;
    WORD StructMembers;
    DWORD StructMemberInfo;  // D3DXSHADER_STRUCTMEMBERINFO[StructMembers]
};
typedef D3DXSHADER_TYPEINFO* LPD3DXSHADER_TYPEINFO;

struct D3DXSHADER_STRUCTMEMBERINFO {
    DWORD Name;
    DWORD TypeInfo;
};
typedef D3DXSHADER_STRUCTMEMBERINFO* LPD3DXSHADER_STRUCTMEMBERINFO;

// The constants of one compiled shader, and the writes that place values into its registers on a device.
// Handles come from GetConstant, GetConstantByName and GetConstantElement of the same table; a handle may
// also be a constant's name. A null or unknown handle makes every Set call fail with D3DERR_INVALIDCALL
// and write nothing. A Set call writes at most the registers the constant owns.
struct ID3DXConstantTable : IUnknown {
    // The CTAB data, from its header on.
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;

    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DXCONSTANTTABLE_DESC* pDesc) = 0;
    // *pCount is in and out: the room in pConstantDesc (ignored when it is null), then the descriptions given.
    virtual HRESULT STDMETHODCALLTYPE GetConstantDesc(D3DXHANDLE hConstant, D3DXCONSTANT_DESC* pConstantDesc,
                                                      UINT* pCount) = 0;
    // The sampler register of a sampler constant; (UINT)-1 for anything else.
    virtual UINT STDMETHODCALLTYPE GetSamplerIndex(D3DXHANDLE hConstant) = 0;

    // hConstant null looks among the top-level constants, otherwise among the members of that struct.
    virtual D3DXHANDLE STDMETHODCALLTYPE GetConstant(D3DXHANDLE hConstant, UINT Index) = 0;
    // pName may walk into members and elements: "light.colour", "bones[2]", "lights[1].colour".
    virtual D3DXHANDLE STDMETHODCALLTYPE GetConstantByName(D3DXHANDLE hConstant, LPCSTR pName) = 0;
    virtual D3DXHANDLE STDMETHODCALLTYPE GetConstantElement(D3DXHANDLE hConstant, UINT Index) = 0;

    // Writes the declared default of every constant that has one; the others keep their registers.
    virtual HRESULT STDMETHODCALLTYPE SetDefaults(LPDIRECT3DDEVICE9 pDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, LPCVOID pData,
                                               UINT Bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBool(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, BOOL b) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoolArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const BOOL* pB,
                                                   UINT Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInt(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, INT n) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIntArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const INT* pn,
                                                  UINT Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFloat(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, FLOAT f) = 0;
    // Count floats in the constant's order of components; the rest of a register that is started is 0.
    virtual HRESULT STDMETHODCALLTYPE SetFloatArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant, const FLOAT* pf,
                                                    UINT Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVector(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                const D3DXVECTOR4* pVector) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVectorArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                     const D3DXVECTOR4* pVector, UINT Count) = 0;
    // A row-major D3DXMATRIX: a column_major constant receives it transposed, a row_major one as it is,
    // so that mul(v, M) in the shader is v * M here.
    virtual HRESULT STDMETHODCALLTYPE SetMatrix(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMatrixArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                     const D3DXMATRIX* pMatrix, UINT Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMatrixPointerArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                            const D3DXMATRIX** ppMatrix, UINT Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMatrixTranspose(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                         const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMatrixTransposeArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                              const D3DXMATRIX* pMatrix, UINT Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMatrixTransposePointerArray(LPDIRECT3DDEVICE9 pDevice, D3DXHANDLE hConstant,
                                                                     const D3DXMATRIX** ppMatrix, UINT Count) = 0;

protected:
    ~ID3DXConstantTable() = default;
};
typedef ID3DXConstantTable* LPD3DXCONSTANTTABLE;

// Compiles HLSL at pProfile ("vs_3_0", "ps_3_0") with pFunctionName as the entry. On success *ppShader holds
// the token stream, its constant table embedded. *ppErrorMsgs, when asked for, receives the zero-terminated
// text of every error and warning, one per line, on failure and on a success with warnings alike; it stays
// null when there is nothing to say. A source that does not compile, or a file that cannot be opened,
// gives D3DXERR_INVALIDDATA; missing arguments give D3DERR_INVALIDCALL.
HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                                          LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable);
HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                 LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                                 LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable);

// Reads the constant table from the CTAB comment block of a token stream. A stream without one, or with
// one whose records do not fit inside it, gives D3DXERR_INVALIDDATA (a missing argument D3DERR_INVALIDCALL).
HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable);

// The version token of a token stream (0 for null); the size in bytes up to and including the end token.
DWORD WINAPI D3DXGetShaderVersion(const DWORD* pFunction);
UINT WINAPI D3DXGetShaderSize(const DWORD* pFunction);

// ---- Textures from image files ----------------------------------------------------------------------

// Sizes and levels: the file's own, rounded up to powers of two (D3DX_DEFAULT or 0), unrounded
// (D3DX_DEFAULT_NONPOW2), or as the file has them (D3DX_FROM_FILE; for levels: the file's mip chain).
#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#define D3DX_FROM_FILE ((UINT)-3)
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)

// Filters for resizing an image and for making mip levels. The low byte is the kind; the flags above it
// mirror at the edges, dither and convert from and to sRGB. D3DX_DEFAULT means TRIANGLE | DITHER for
// images and BOX for mip levels.
#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
#define D3DX_FILTER_MIRROR (7 << 16)
#define D3DX_FILTER_DITHER (1 << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
#define D3DX_FILTER_SRGB (3 << 21)

enum D3DXIMAGE_FILEFORMAT {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
    D3DXIFF_FORCE_DWORD = 0x7fffffff
};

// What a file holds, as the file says it: Format is the file's own (D3DFMT_R8G8B8 for 24-bit images,
// D3DFMT_P8 for palettes), which a texture made from it may store differently.
struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// A palette entry of 8-bit images; textures here never use one, so the parameters taking it may be null.
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

// Files: PNG, JPEG, BMP, TGA and DDS (DXT1-5, cube maps, volumes, mip chains). A file that is damaged,
// truncated, of another kind or larger than the layer takes gives D3DXERR_INVALIDDATA; one that cannot be
// opened too. Missing arguments give D3DERR_INVALIDCALL. The plain forms are the Ex forms with every
// size, the levels, the format and the filters D3DX_DEFAULT, no usage, the managed pool and no colour key.
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo);
HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture);
// ColorKey: texels of that opaque colour (0xFFRRGGBB) become transparent black; 0 keeps every texel.
HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                            DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                            PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE9* ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                   UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                   D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                   D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                   LPDIRECT3DTEXTURE9* ppTexture);

// Cube textures come from cube-map DDS files only.
HRESULT WINAPI D3DXCreateCubeTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile,
                                              LPDIRECT3DCUBETEXTURE9* ppCubeTexture);
HRESULT WINAPI D3DXCreateCubeTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Size, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY* pPalette, LPDIRECT3DCUBETEXTURE9* ppCubeTexture);
HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                     LPDIRECT3DCUBETEXTURE9* ppCubeTexture);
HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                       UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                       D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                       LPDIRECT3DCUBETEXTURE9* ppCubeTexture);

// A flat image makes a volume of depth 1.
HRESULT WINAPI D3DXCreateVolumeTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile,
                                                LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture);
HRESULT WINAPI D3DXCreateVolumeTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                                  UINT Depth, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                  D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                  D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                  LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture);
HRESULT WINAPI D3DXCreateVolumeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                       LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture);
HRESULT WINAPI D3DXCreateVolumeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                         UINT Width, UINT Height, UINT Depth, UINT MipLevels,
                                                         DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                         DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                         PALETTEENTRY* pPalette,
                                                         LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture);

// Fills every level below SrcLevel (D3DX_DEFAULT: 0) from the one above it with MipFilter (D3DX_DEFAULT:
// BOX). A texture whose levels are generated is asked to generate them.
HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY* pPalette, UINT SrcLevel,
                                 DWORD MipFilter);

// PNG and BMP hold the top level of a flat texture (BMP without alpha, as 24-bit colour); DDS holds any
// texture whole, every face and level in its own format. Other file formats give D3DERR_INVALIDCALL.
HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      LPDIRECT3DBASETEXTURE9 pSrcTexture, const PALETTEENTRY* pSrcPalette);
