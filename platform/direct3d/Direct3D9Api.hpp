// Direct3D 9 as the system calls it: the types, values and interfaces of the subset that the demo, D3DX and
// the layer's tools use, under their documented names. Behind the interfaces sits the layer's software
// device: a rasterizer with a shader model 3 interpreter, presenting through the window layer.
//
// Every enumeration is forced to 32 bits, as the documented records (D3DPRESENT_PARAMETERS and the
// descriptors) are laid out in 32-bit fields.
#pragma once

#include "platform/windows/Types.hpp"

// ---- Results ----------------------------------------------------------------------------------------

#define MAKE_D3DHRESULT(code) ((HRESULT)(0x88760000u | (DWORD)(code)))
// The severity bit is clear here and set in MAKE_D3DHRESULT, so SUCCEEDED accepts these codes and
// FAILED rejects the others. Code 2159 is 0x86F and gives 0x0876086F, a positive number that still
// differs from D3D_OK.
#define MAKE_D3DSTATUS(code) ((HRESULT)(0x08760000u | (DWORD)(code)))

// Zero, but not the sole success value: D3DOK_NOAUTOGEN is also a success. Where a status code can
// come back, test with SUCCEEDED or FAILED rather than comparing with D3D_OK.
#define D3D_OK S_OK
// The codes are written in decimal while results are usually shown in hexadecimal: 2072 is 0x818,
// so this one reads 0x88760818.
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_DRIVERINTERNALERROR MAKE_D3DHRESULT(2087)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
// 2156 is 0x86C, so a rejected call shows up as 0x8876086C in a log or debugger.
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)
// CheckDeviceFormat: the format is usable, but its mip levels will not be generated automatically.
#define D3DOK_NOAUTOGEN MAKE_D3DSTATUS(2159)

// ---- Versions and creation --------------------------------------------------------------------------

#define D3D_SDK_VERSION 32
// Adapter ordinals count from zero, so the usable range is 0 to GetAdapterCount() - 1.
#define D3DADAPTER_DEFAULT 0

// Separate bits, to be ORed into CreateDevice's BehaviorFlags. The software, hardware and mixed
// vertex processing bits are alternatives: a caller picks one of the three and adds the other
// flags to it.
#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_MULTITHREADED 0x00000004L
#define D3DCREATE_PUREDEVICE 0x00000010L
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x00000100L
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x00000200L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX 0x00000400L
#define D3DCREATE_NOWINDOWCHANGES 0x00000800L

// The numbered intervals are bits, not counts, so THREE is 4 and FOUR is 8. Code that turns an
// interval into a number of refreshes has to map the values; using them as numbers would wait four
// refreshes for THREE.
#define D3DPRESENT_INTERVAL_DEFAULT 0x00000000L
#define D3DPRESENT_INTERVAL_ONE 0x00000001L
#define D3DPRESENT_INTERVAL_TWO 0x00000002L
#define D3DPRESENT_INTERVAL_THREE 0x00000004L
#define D3DPRESENT_INTERVAL_FOUR 0x00000008L
// Takes the top bit of the 32-bit field, so the value must be kept unsigned, as
// PresentationInterval is; in a signed int it would turn negative.
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000L

#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x00000001
#define D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL 0x00000002

// ---- Usage, lock and clear flags --------------------------------------------------------------------

#define D3DUSAGE_RENDERTARGET 0x00000001L
// Usage bits combine in one DWORD, but this one and D3DUSAGE_RENDERTARGET exclude each other, as a
// resource is either a colour target or a depth buffer.
#define D3DUSAGE_DEPTHSTENCIL 0x00000002L
#define D3DUSAGE_WRITEONLY 0x00000008L
#define D3DUSAGE_SOFTWAREPROCESSING 0x00000010L
#define D3DUSAGE_DONOTCLIP 0x00000020L
#define D3DUSAGE_POINTS 0x00000040L
#define D3DUSAGE_RTPATCHES 0x00000080L
#define D3DUSAGE_NPATCHES 0x00000100L
// Marks a resource the program rewrites often. It is what makes a default-pool texture lockable,
// and it is the usage with which D3DLOCK_DISCARD and D3DLOCK_NOOVERWRITE are meant to be used.
#define D3DUSAGE_DYNAMIC 0x00000200L
#define D3DUSAGE_AUTOGENMIPMAP 0x00000400L
// Asked of CheckDeviceFormat only: can the format be read as sRGB, filtered, sampled by vertex shaders ...
#define D3DUSAGE_QUERY_LEGACYBUMPMAP 0x00008000L
// The query bits start at 0x8000, above every real usage bit, so both kinds fit in one Usage
// argument: a render target that can also be read as sRGB is asked for with 0x00010001.
#define D3DUSAGE_QUERY_SRGBREAD 0x00010000L
#define D3DUSAGE_QUERY_FILTER 0x00020000L
#define D3DUSAGE_QUERY_SRGBWRITE 0x00040000L
#define D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING 0x00080000L
#define D3DUSAGE_QUERY_VERTEXTEXTURE 0x00100000L
#define D3DUSAGE_QUERY_WRAPANDMIP 0x00200000L

#define D3DLOCK_READONLY 0x00000010L
#define D3DLOCK_NOSYSLOCK 0x00000800L
// A promise by the caller that nothing used by earlier draws will be changed, which lets the lock
// go ahead without waiting for them. Breaking it can alter geometry that was already submitted.
#define D3DLOCK_NOOVERWRITE 0x00001000L
// Gives up the old contents of the whole resource, so everything later draws need has to be
// written again. The usual streaming pattern appends with D3DLOCK_NOOVERWRITE and discards when
// the buffer is full.
#define D3DLOCK_DISCARD 0x00002000L
#define D3DLOCK_DONOTWAIT 0x00004000L
#define D3DLOCK_NO_DIRTY_UPDATE 0x00008000L

// Each bit selects one buffer and the Clear argument that goes with it: Color, Z or Stencil. Depth
// and stencil of a combined format are cleared together with 0x2 | 0x4 = 0x6.
#define D3DCLEAR_TARGET 0x00000001L
#define D3DCLEAR_ZBUFFER 0x00000002L
#define D3DCLEAR_STENCIL 0x00000004L

// Red is the lowest bit here, whereas blue is the lowest byte of a D3DCOLOR, so the mask cannot be
// derived from a colour by position. All four channels together make 0xF.
#define D3DCOLORWRITEENABLE_RED (1L << 0)
#define D3DCOLORWRITEENABLE_GREEN (1L << 1)
#define D3DCOLORWRITEENABLE_BLUE (1L << 2)
#define D3DCOLORWRITEENABLE_ALPHA (1L << 3)

// ---- Scalars, colours, vectors, matrices ------------------------------------------------------------

// 0xAARRGGBB; in memory (little-endian) the bytes are blue, green, red, alpha.
typedef DWORD D3DCOLOR;
// Each channel is cut to its low 8 bits, so 256 becomes 0 rather than 255; clamp beforehand if the
// input can overflow. D3DCOLOR_ARGB(0xFF, 0x12, 0x34, 0x56) gives 0xFF123456.
#define D3DCOLOR_ARGB(a, r, g, b) ((D3DCOLOR)((((a)&0xff) << 24) | (((r)&0xff) << 16) | (((g)&0xff) << 8) | ((b)&0xff)))
// Only the argument order differs; the packed result still has alpha in the top byte.
#define D3DCOLOR_RGBA(r, g, b, a) D3DCOLOR_ARGB(a, r, g, b)
#define D3DCOLOR_XRGB(r, g, b) D3DCOLOR_ARGB(0xff, r, g, b)
#define D3DCOLOR_COLORVALUE(r, g, b, a) \
    D3DCOLOR_RGBA((DWORD)((r)*255.f), (DWORD)((g)*255.f), (DWORD)((b)*255.f), (DWORD)((a)*255.f))

// Red comes first in memory, the reverse of a D3DCOLOR's blue, green, red, alpha bytes, so the two
// cannot be converted by widening the bytes in place.
struct D3DCOLORVALUE {
    float r;
    float g;
    float b;
    float a;
};

struct D3DVECTOR {
    float x;
    float y;
    float z;
};

// Row by row, used with row vectors: the translation sits in _41, _42, _43.
struct D3DMATRIX {
    // The named elements and the array share the same 16 floats, so a write through one view is
    // seen through the other. Names count from 1 and the array from 0: _23 is m[1][2].
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        // Indexed as m[row][column]. The translation's _41 is m[3][0], the float at position 12
        // when the matrix is copied out as a flat array.
        float m[4][4];
    };
};

// Two corners rather than a corner and a size, with the same four LONGs in the same order as a
// RECT.
struct D3DRECT {
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
};

// Present's dirty region, a GDI record; the layer only ever receives null for it.
struct RGNDATA;

// ---- Enumerations -----------------------------------------------------------------------------------

#ifndef MAKEFOURCC
#define MAKEFOURCC(ch0, ch1, ch2, ch3) \
    ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) | ((DWORD)(BYTE)(ch3) << 24))
#endif

// Names list the channels from the highest bit down, so on a little-endian machine A8R8G8B8 lies
// in memory as blue, green, red, alpha, and A8B8G8R8 as red, green, blue, alpha. Plain formats
// have small numbers and the compressed ones four-character codes, so the values are too sparse to
// index a table directly.
enum D3DFORMAT {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    // The same layout as A8R8G8B8, but the X byte carries no meaning: sampling gives an alpha of 1
    // whatever is stored there.
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_R3G3B2 = 27,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    // Red is in the low ten bits here and blue is there in A2R10G10B10; mixing up the two swaps
    // red and blue without any size mismatch to reveal it.
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_G16R16 = 34,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_P8 = 41,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_L16 = 81,
    // The characters pack with the first in the low byte, giving 0x31545844. DXT formats store 4x4
    // blocks, 8 bytes each for DXT1 and 16 for the others, so a 256x256 DXT1 level is 64 rows of
    // 64 blocks, 512 bytes a row and 32768 in all.
    D3DFMT_DXT1 = MAKEFOURCC('D', 'X', 'T', '1'),
    // DXT2 and DXT4 are stored like DXT3 and DXT5, but their colours are taken as already
    // multiplied by alpha, so they need a different source blend factor.
    D3DFMT_DXT2 = MAKEFOURCC('D', 'X', 'T', '2'),
    D3DFMT_DXT3 = MAKEFOURCC('D', 'X', 'T', '3'),
    D3DFMT_DXT4 = MAKEFOURCC('D', 'X', 'T', '4'),
    D3DFMT_DXT5 = MAKEFOURCC('D', 'X', 'T', '5'),
    D3DFMT_D16_LOCKABLE = 70,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    // Depth takes 24 bits and stencil the remaining 8. Clearing or testing stencil needs a format
    // with an S part; D24X8 is as large but leaves those bits unused.
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_D16 = 80,
    D3DFMT_D32F_LOCKABLE = 82,
    D3DFMT_D24FS8 = 83,
    D3DFMT_VERTEXDATA = 100,
    // Two bytes an index, so the largest index is 65535; meshes that need higher ones take
    // D3DFMT_INDEX32 at four bytes each, or a BaseVertexIndex in the draw.
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    // Not a real format. Needing 31 bits, it stops the compiler from choosing a narrower type for
    // the enumeration, which would shift the fields after it in the records.
    D3DFMT_FORCE_DWORD = 0x7fffffff
};

enum D3DDEVTYPE {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
    D3DDEVTYPE_SW = 3,
    D3DDEVTYPE_NULLREF = 4,
    D3DDEVTYPE_FORCE_DWORD = 0x7fffffff
};

// From 2 to 16 the value is the number of samples. 1 is the exception: D3DMULTISAMPLE_NONMASKABLE
// does not mean one sample but leaves the choice to the separate quality level.
enum D3DMULTISAMPLE_TYPE {
    D3DMULTISAMPLE_NONE = 0,
    D3DMULTISAMPLE_NONMASKABLE = 1,
    D3DMULTISAMPLE_2_SAMPLES = 2,
    D3DMULTISAMPLE_3_SAMPLES = 3,
    D3DMULTISAMPLE_4_SAMPLES = 4,
    D3DMULTISAMPLE_5_SAMPLES = 5,
    D3DMULTISAMPLE_6_SAMPLES = 6,
    D3DMULTISAMPLE_7_SAMPLES = 7,
    D3DMULTISAMPLE_8_SAMPLES = 8,
    D3DMULTISAMPLE_9_SAMPLES = 9,
    D3DMULTISAMPLE_10_SAMPLES = 10,
    D3DMULTISAMPLE_11_SAMPLES = 11,
    D3DMULTISAMPLE_12_SAMPLES = 12,
    D3DMULTISAMPLE_13_SAMPLES = 13,
    D3DMULTISAMPLE_14_SAMPLES = 14,
    D3DMULTISAMPLE_15_SAMPLES = 15,
    D3DMULTISAMPLE_16_SAMPLES = 16,
    D3DMULTISAMPLE_FORCE_DWORD = 0x7fffffff
};

// DISCARD gives no promise about the back buffer after Present, so a frame must redraw all of it.
// COPY keeps the contents and goes with a single back buffer.
enum D3DSWAPEFFECT {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
    D3DSWAPEFFECT_FORCE_DWORD = 0x7fffffff
};

// DEFAULT is zero, so a zeroed description means the default pool. UpdateTexture copies from
// SYSTEMMEM to DEFAULT, the usual way to fill a texture that cannot be locked; SCRATCH resources
// hold data but cannot be bound for drawing.
enum D3DPOOL {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
    D3DPOOL_FORCE_DWORD = 0x7fffffff
};

enum D3DRESOURCETYPE {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
    D3DRTYPE_FORCE_DWORD = 0x7fffffff
};

// The faces are paired by axis: face / 2 gives the axis and face % 2 the sign. Face 5 is axis 2,
// odd, so negative Z. Loops from 0 to 5 rely on this order having no gaps.
enum D3DCUBEMAP_FACES {
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X = 1,
    D3DCUBEMAP_FACE_POSITIVE_Y = 2,
    D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
    D3DCUBEMAP_FACE_POSITIVE_Z = 4,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
    D3DCUBEMAP_FACE_FORCE_DWORD = 0x7fffffff
};

// Device keeps each sampler's states in an array of D3DSAMP_DMAPOFFSET + 1 = 14 entries, so
// DMAPOFFSET has to stay the largest real value. No state is numbered 0, and a Type above 13 must
// be rejected before it is used as an index.
enum D3DSAMPLERSTATETYPE {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    // A D3DCOLOR, which matters where an address mode is D3DTADDRESS_BORDER.
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    // D3DTEXF_NONE here turns mipmapping off. Linear minification together with a linear mip
    // filter is trilinear filtering.
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8,  // a float's bits
    D3DSAMP_MAXMIPLEVEL = 9,    // the largest level sampled: 0 is the largest image
    D3DSAMP_MAXANISOTROPY = 10,
    // Converts sRGB texels to linear values as they are read, so the shader calculates in linear
    // light. D3DRS_SRGBWRITEENABLE is the matching conversion on output.
    D3DSAMP_SRGBTEXTURE = 11,
    D3DSAMP_ELEMENTINDEX = 12,
    D3DSAMP_DMAPOFFSET = 13,
    D3DSAMP_FORCE_DWORD = 0x7fffffff
};

// The numbering jumps from 3 to 6, so a range check against the largest value would let 4 and 5
// through.
enum D3DTEXTUREFILTERTYPE {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
    D3DTEXF_PYRAMIDALQUAD = 6,
    D3DTEXF_GAUSSIANQUAD = 7,
    D3DTEXF_CONVOLUTIONMONO = 8,
    D3DTEXF_FORCE_DWORD = 0x7fffffff
};

// For a coordinate of 1.25, WRAP samples at 0.25, MIRROR at 0.75, CLAMP and MIRRORONCE at 1, and
// BORDER returns the border colour. For -0.25 they give 0.75, 0.25, 0, 0.25 and the border colour
// in that order.
enum D3DTEXTUREADDRESS {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
    D3DTADDRESS_MIRRORONCE = 5,
    D3DTADDRESS_FORCE_DWORD = 0x7fffffff
};

// Sampler numbers beside 0-15: the displacement-map sampler and the four that vertex shaders read.
#define D3DDMAPSAMPLER 256
// The vertex samplers are numbered 257 to 260, far from the pixel samplers' 0 to 15, while
// Device's sampler arrays are dense with the vertex ones at 16 to 19. A stage therefore needs
// translating before it indexes them: 259 belongs to entry 16 + (259 - 257) = 18.
#define D3DVERTEXTEXTURESAMPLER0 (D3DDMAPSAMPLER + 1)
#define D3DVERTEXTEXTURESAMPLER1 (D3DDMAPSAMPLER + 2)
#define D3DVERTEXTEXTURESAMPLER2 (D3DDMAPSAMPLER + 3)
#define D3DVERTEXTEXTURESAMPLER3 (D3DDMAPSAMPLER + 4)

enum D3DBACKBUFFER_TYPE {
    D3DBACKBUFFER_TYPE_MONO = 0,
    D3DBACKBUFFER_TYPE_LEFT = 1,
    D3DBACKBUFFER_TYPE_RIGHT = 2,
    D3DBACKBUFFER_TYPE_FORCE_DWORD = 0x7fffffff
};

// Draws take a count of primitives, and the type decides how many vertices that reads. For n
// primitives: n for points, 2n for a line list, n + 1 for a line strip, 3n for a triangle list, n
// + 2 for a strip or fan. Ten triangles take 30 vertices as a list and 12 as a strip.
enum D3DPRIMITIVETYPE {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    // Each triangle reuses the last two vertices of the one before, which flips the winding every
    // time. Every second triangle is therefore treated as reversed, or culling would remove half
    // the strip.
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
    D3DPT_FORCE_DWORD = 0x7fffffff
};

// The numbers are sparse and reach 209. Device stores the states in an array of 256 entries, which
// leaves room to index by the number itself, but a state from the caller still has to be checked
// against that size.
enum D3DRENDERSTATETYPE {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    // Has an effect only while D3DRS_ZENABLE is on: turning the depth test off also stops depth
    // writes. To write depth without rejecting anything, keep the test on with D3DCMP_ALWAYS.
    D3DRS_ZWRITEENABLE = 14,
    // Drops a pixel when its alpha fails the D3DRS_ALPHAFUNC comparison with D3DRS_ALPHAREF, which
    // is given as 0 to 255. A dropped pixel writes neither colour nor depth.
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    // Start, end and density are floats passed as their bits in the DWORD, so 1.0 is 0x3F800000.
    // Passing the integer 1 would mean a tiny number close to zero.
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    D3DRS_RANGEFOGENABLE = 48,
    // The test compares (reference & mask) with (stored & mask), the reference on the left. With
    // reference 5, mask 3 and a stored 9 both sides become 1, so EQUAL passes.
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    // Applied when the stencil test passes but the depth test fails; D3DRS_STENCILFAIL covers a
    // failed stencil test and D3DRS_STENCILPASS the case where both pass.
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,
    // Wrap states 0 to 7 are at 128 to 135, but 8 to 15 continue at 198. State n is 128 + n below
    // 8 and 190 + n from there on: number 10 is 200.
    D3DRS_WRAP0 = 128,
    D3DRS_WRAP1 = 129,
    D3DRS_WRAP2 = 130,
    D3DRS_WRAP3 = 131,
    D3DRS_WRAP4 = 132,
    D3DRS_WRAP5 = 133,
    D3DRS_WRAP6 = 134,
    D3DRS_WRAP7 = 135,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_VERTEXBLEND = 151,
    // A bit mask with one bit for each user clip plane, not a switch: 0x5 enables planes 0 and 2.
    D3DRS_CLIPPLANEENABLE = 152,
    D3DRS_POINTSIZE = 154,
    D3DRS_POINTSIZE_MIN = 155,
    D3DRS_POINTSPRITEENABLE = 156,
    D3DRS_POINTSCALEENABLE = 157,
    D3DRS_POINTSCALE_A = 158,
    D3DRS_POINTSCALE_B = 159,
    D3DRS_POINTSCALE_C = 160,
    D3DRS_MULTISAMPLEANTIALIAS = 161,
    D3DRS_MULTISAMPLEMASK = 162,
    D3DRS_PATCHEDGESTYLE = 163,
    D3DRS_DEBUGMONITORTOKEN = 165,
    D3DRS_POINTSIZE_MAX = 166,
    D3DRS_INDEXEDVERTEXBLENDENABLE = 167,
    // The write mask of render target 0. Those of targets 1 to 3 are at 190 to 192, so they cannot
    // be reached by adding the target's index to this value.
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_TWEENFACTOR = 170,
    D3DRS_BLENDOP = 171,
    D3DRS_POSITIONDEGREE = 172,
    D3DRS_NORMALDEGREE = 173,
    D3DRS_SCISSORTESTENABLE = 174,
    // A float's bits, multiplied by the polygon's steepest depth slope and added to
    // D3DRS_DEPTHBIAS, also a float. Together they lift decals and shadow maps off the surface
    // they lie on.
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_ANTIALIASEDLINEENABLE = 176,
    D3DRS_MINTESSELLATIONLEVEL = 178,
    D3DRS_MAXTESSELLATIONLEVEL = 179,
    D3DRS_ADAPTIVETESS_X = 180,
    D3DRS_ADAPTIVETESS_Y = 181,
    D3DRS_ADAPTIVETESS_Z = 182,
    D3DRS_ADAPTIVETESS_W = 183,
    D3DRS_ENABLEADAPTIVETESSELLATION = 184,
    // When on, the CCW states take over for counter-clockwise triangles and the plain ones keep
    // the clockwise. Both kinds get through only with D3DCULL_NONE; otherwise one set has nothing
    // to act on.
    D3DRS_TWOSIDEDSTENCILMODE = 185,
    D3DRS_CCW_STENCILFAIL = 186,
    D3DRS_CCW_STENCILZFAIL = 187,
    D3DRS_CCW_STENCILPASS = 188,
    D3DRS_CCW_STENCILFUNC = 189,
    D3DRS_COLORWRITEENABLE1 = 190,
    D3DRS_COLORWRITEENABLE2 = 191,
    D3DRS_COLORWRITEENABLE3 = 192,
    D3DRS_BLENDFACTOR = 193,
    D3DRS_SRGBWRITEENABLE = 194,
    D3DRS_DEPTHBIAS = 195,
    D3DRS_WRAP8 = 198,
    D3DRS_WRAP9 = 199,
    D3DRS_WRAP10 = 200,
    D3DRS_WRAP11 = 201,
    D3DRS_WRAP12 = 202,
    D3DRS_WRAP13 = 203,
    D3DRS_WRAP14 = 204,
    D3DRS_WRAP15 = 205,
    // While this is off, alpha is blended with the same factors and operation as colour, and the
    // three alpha states after it have no effect.
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
    D3DRS_FORCE_DWORD = 0x7fffffff
};

// FALSE and TRUE match the BOOL values, so code that passes a plain BOOL for D3DRS_ZENABLE works
// as well.
enum D3DZBUFFERTYPE { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2, D3DZB_FORCE_DWORD = 0x7fffffff };

enum D3DFILLMODE { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3, D3DFILL_FORCE_DWORD = 0x7fffffff };

enum D3DSHADEMODE { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3, D3DSHADE_FORCE_DWORD = 0x7fffffff };

// The name says which winding is removed, not which is kept: D3DCULL_CCW drops triangles that
// appear counter-clockwise on screen and draws the clockwise ones.
enum D3DCULL { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3, D3DCULL_FORCE_DWORD = 0x7fffffff };

// Subtracting 1 gives three bits: 1 passes on less, 2 on equal, 4 on greater. GREATEREQUAL is 7 -
// 1 = 6 = 4 + 2, ALWAYS is 7 and NEVER 0. The incoming value is on the left, so LESS keeps the
// nearer pixel.
enum D3DCMPFUNC {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
    D3DCMP_FORCE_DWORD = 0x7fffffff
};

// Each factor multiplies one side of the blend, and the INV forms are one minus the plain one.
// Ordinary transparency is SRCALPHA with INVSRCALPHA: at alpha 0.25, a source of 1 over a
// destination of 0.2 gives 0.25 + 0.15 = 0.4.
enum D3DBLEND {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
    // The two BOTH factors are for the source side and fix the destination as well: BOTHSRCALPHA
    // means SRCALPHA with INVSRCALPHA, whatever D3DRS_DESTBLEND says.
    D3DBLEND_BOTHSRCALPHA = 12,
    D3DBLEND_BOTHINVSRCALPHA = 13,
    D3DBLEND_BLENDFACTOR = 14,
    D3DBLEND_INVBLENDFACTOR = 15,
    D3DBLEND_FORCE_DWORD = 0x7fffffff
};

// SUBTRACT is source minus destination and REVSUBTRACT the opposite. MIN and MAX compare the two
// colours directly, without the blend factors.
enum D3DBLENDOP {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
    D3DBLENDOP_FORCE_DWORD = 0x7fffffff
};

// The SAT forms stop at the ends of the range while INCR and DECR wrap: with 8 bits, 255 stays 255
// under INCRSAT and becomes 0 under INCR. Counts that may dip below zero on the way, as in shadow
// volumes, need the wrapping forms to come out right.
enum D3DSTENCILOP {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO = 2,
    D3DSTENCILOP_REPLACE = 3,
    D3DSTENCILOP_INCRSAT = 4,
    D3DSTENCILOP_DECRSAT = 5,
    D3DSTENCILOP_INVERT = 6,
    D3DSTENCILOP_INCR = 7,
    D3DSTENCILOP_DECR = 8,
    D3DSTENCILOP_FORCE_DWORD = 0x7fffffff
};

// LINEAR keeps (end - d) / (end - start) of the object's colour: with start 10 and end 50, a
// distance of 20 keeps 0.75. The exponential modes use the density instead of start and end.
enum D3DFOGMODE {
    D3DFOG_NONE = 0,
    D3DFOG_EXP = 1,
    D3DFOG_EXP2 = 2,
    D3DFOG_LINEAR = 3,
    D3DFOG_FORCE_DWORD = 0x7fffffff
};

enum D3DMATERIALCOLORSOURCE {
    D3DMCS_MATERIAL = 0,
    D3DMCS_COLOR1 = 1,
    D3DMCS_COLOR2 = 2,
    D3DMCS_FORCE_DWORD = 0x7fffffff
};

// The number counts the weights stored in the vertex, and one more matrix than that is blended,
// its weight being what the others leave of 1. With 2WEIGHTS of 0.5 and 0.3, the third matrix gets
// 0.2.
enum D3DVERTEXBLENDFLAGS {
    D3DVBF_DISABLE = 0,
    D3DVBF_1WEIGHTS = 1,
    D3DVBF_2WEIGHTS = 2,
    D3DVBF_3WEIGHTS = 3,
    D3DVBF_TWEENING = 255,
    D3DVBF_0WEIGHTS = 256,
    D3DVBF_FORCE_DWORD = 0x7fffffff
};

enum D3DPATCHEDGESTYLE {
    D3DPATCHEDGE_DISCRETE = 0,
    D3DPATCHEDGE_CONTINUOUS = 1,
    D3DPATCHEDGE_FORCE_DWORD = 0x7fffffff
};

// The value is the degree of the polynomial itself, which is why 4 is missing.
enum D3DDEGREETYPE {
    D3DDEGREE_LINEAR = 1,
    D3DDEGREE_QUADRATIC = 2,
    D3DDEGREE_CUBIC = 3,
    D3DDEGREE_QUINTIC = 5,
    D3DDEGREE_FORCE_DWORD = 0x7fffffff
};

// ---- Vertex declarations ----------------------------------------------------------------------------

enum D3DDECLTYPE {
    // Components that a type does not supply are filled from (0, 0, 0, 1), so a FLOAT3 position
    // reaches the shader with w = 1. These values are stored in the BYTE field of
    // D3DVERTEXELEMENT9 and must stay below 256.
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    // Four bytes scaled to 0 to 1 and reordered from the stored blue, green, red, alpha, so the
    // shader sees red in x. UBYTE4 next to it does neither: a byte of 200 arrives as 200.0, which
    // suits bone indices.
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UBYTE4N = 8,
    // The N marks a normalised type: signed shorts are divided by 32767 and unsigned ones by
    // 65535, while SHORT2 and SHORT4 arrive as whole numbers in float form.
    D3DDECLTYPE_SHORT2N = 9,
    D3DDECLTYPE_SHORT4N = 10,
    D3DDECLTYPE_USHORT2N = 11,
    D3DDECLTYPE_USHORT4N = 12,
    D3DDECLTYPE_UDEC3 = 13,
    D3DDECLTYPE_DEC3N = 14,
    D3DDECLTYPE_FLOAT16_2 = 15,
    D3DDECLTYPE_FLOAT16_4 = 16,
    D3DDECLTYPE_UNUSED = 17
};

// These matter to the tessellator; ordinary vertex data uses DEFAULT.
enum D3DDECLMETHOD {
    D3DDECLMETHOD_DEFAULT = 0,
    D3DDECLMETHOD_PARTIALU = 1,
    D3DDECLMETHOD_PARTIALV = 2,
    D3DDECLMETHOD_CROSSUV = 3,
    D3DDECLMETHOD_UV = 4,
    D3DDECLMETHOD_LOOKUP = 5,
    D3DDECLMETHOD_LOOKUPPRESAMPLED = 6
};

// Usage and UsageIndex together tie an element to the shader input declared with the same pair, so
// the order of elements need not match the shader's registers. A pair should occur once in a
// declaration.
enum D3DDECLUSAGE {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    // A position already in screen space, which skips vertex processing and the viewport
    // transform.
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13
};

// This and the next limit are the largest valid values, not counts, so a check must accept
// equality: usage indices run from 0 to 15.
#define MAXD3DDECLUSAGE D3DDECLUSAGE_SAMPLE
#define MAXD3DDECLUSAGEINDEX 15
// The end marker is not included, so an array able to hold any declaration needs 65 elements.
#define MAXD3DDECLLENGTH 64

// Offset is the byte offset of the element inside its stream's vertex.
struct D3DVERTEXELEMENT9 {
    // With 16 streams the valid numbers are 0 to 15; 0xFF is kept for the end marker. A scan has
    // to stop there, since no element count is passed with the array.
    WORD Stream;
    WORD Offset;
    // This and the three fields after it are single bytes holding enumeration values, which makes
    // the element 8 bytes long with no padding.
    BYTE Type;
    BYTE Method;
    BYTE Usage;
    BYTE UsageIndex;
};
typedef D3DVERTEXELEMENT9* LPD3DVERTEXELEMENT9;

// The last element of every declaration.
#define D3DDECL_END() \
    { 0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0 }

// ---- Shader code ------------------------------------------------------------------------------------

#define D3DVS_VERSION(major, minor) (0xFFFE0000 | ((major) << 8) | (minor))
// The high word tells the kinds of shader apart: version 3.0 is 0xFFFF0300 for a pixel shader and
// 0xFFFE0300 for a vertex shader. It is the first token of the code, so the kind can be checked
// before anything else is read.
#define D3DPS_VERSION(major, minor) (0xFFFF0000 | ((major) << 8) | (minor))
// Works for both kinds, as the high word is masked away: 0xFFFE0300 >> 8 is 0xFFFE03, and its low
// byte is 3.
#define D3DSHADER_VERSION_MAJOR(version) (((version) >> 8) & 0xFF)
#define D3DSHADER_VERSION_MINOR(version) (((version) >> 0) & 0xFF)

// ---- Records ----------------------------------------------------------------------------------------

struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    // In hertz. Zero stands for the adapter's default rather than a real rate, so it must not be
    // used as a divisor when working out a frame's time.
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    // AutoDepthStencilFormat counts only when this is true. The device then makes the depth buffer
    // itself and starts with it bound.
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DDEVICE_CREATION_PARAMETERS {
    UINT AdapterOrdinal;
    D3DDEVTYPE DeviceType;
    HWND hFocusWindow;
    DWORD BehaviorFlags;
};

struct D3DLOCKED_RECT {
    INT Pitch;  // bytes from one row to the next
    // Points at the top-left of the locked rectangle, not of the surface. Step between rows with
    // Pitch, which may exceed the row's own bytes: with 4-byte pixels and a Pitch of 1024, pixel
    // (3, 2) is at 2 * 1024 + 3 * 4 = 2060.
    void* pBits;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_BOX {
    INT RowPitch;    // bytes from one row (of blocks, for compressed formats) to the next
    INT SlicePitch;  // bytes from one depth slice to the next
    // The texel at (x, y, z) of an uncompressed box is at z * SlicePitch + y * RowPitch + x *
    // texel size. Valid from LockBox until UnlockBox.
    void* pBits;
};

// Left, Top and Front are inside the box, Right, Bottom and Back just outside it.
struct D3DBOX {
    UINT Left;
    UINT Top;
    UINT Right;
    UINT Bottom;
    // The depth range follows all four flat edges, so a whole volume is written { 0, 0, width,
    // height, 0, depth }, not as two corner points.
    UINT Front;
    UINT Back;
};

struct D3DVOLUME_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Width;
    UINT Height;
    UINT Depth;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

// The format gives the index size and so the count: a Size of 600 holds 300 indices as INDEX16 and
// 150 as INDEX32.
struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
};

// Screen x = X + (1 + x/w) * Width / 2, screen y = Y + (1 - y/w) * Height / 2, depth = MinZ + z/w * (MaxZ - MinZ).
struct D3DVIEWPORT9 {
    // An example of the mapping above: with X and Y 0, Width 800 and Height 600, x/w = 0.5 lands
    // at 1.5 * 400 = 600 and y/w = 0.5 at 0.5 * 300 = 150. Screen y grows downwards, hence the
    // minus sign.
    DWORD X;
    DWORD Y;
    DWORD Width;
    DWORD Height;
    float MinZ;
    float MaxZ;
};

// ---- Interfaces -------------------------------------------------------------------------------------

struct IDirect3D9;
// Declared ahead because the interfaces name one another: resources return their device, and the
// device creates the resources.
struct IDirect3DDevice9;
struct IDirect3DResource9;
struct IDirect3DSurface9;
struct IDirect3DVolume9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DVolumeTexture9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;

// The order of the virtual methods fixes their slots in the table, here and in the interfaces
// below. As this is a subset, callers must be built against these declarations, and moving or
// inserting a method means rebuilding all of them.
struct IDirect3D9 : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
    // Windowed devices only. The parameters are in and out: zero sizes, a zero back-buffer count and an
    // unknown back-buffer format are replaced by what the device was made with.
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                                   DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                   IDirect3DDevice9** ppReturnedDeviceInterface) = 0;
    // D3D_OK when resources of CheckFormat can be made with Usage for RType (D3DRTYPE_SURFACE with
    // D3DUSAGE_RENDERTARGET or D3DUSAGE_DEPTHSTENCIL, or one of the texture types), D3DERR_NOTAVAILABLE
    // when not.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                        DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile.
    // Objects are given up with Release, which leaves their destruction to the reference count.
    // The other interfaces do the same.
    ~IDirect3D9() = default;
};

struct IDirect3DResource9 : IUnknown {
    // Like the other getters that return an interface, this follows the COM rule that the caller
    // receives a reference of its own and must Release it; forgetting to do so keeps the device
    // alive.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual DWORD STDMETHODCALLTYPE SetPriority(DWORD PriorityNew) = 0;
    virtual DWORD STDMETHODCALLTYPE GetPriority() = 0;
    virtual void STDMETHODCALLTYPE PreLoad() = 0;
    virtual D3DRESOURCETYPE STDMETHODCALLTYPE GetType() = 0;

protected:
    ~IDirect3DResource9() = default;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // pRect null locks the whole surface. One lock at a time.
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    // Ends the lock; the pointer from LockRect must not be used afterwards.
    virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

// One level of a volume texture.
struct IDirect3DVolume9 : IUnknown {
    // Repeated here because a volume derives from IUnknown and not from IDirect3DResource9, so it
    // has no priority, PreLoad or GetType.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC* pDesc) = 0;
    // pBox null locks the whole volume. One lock at a time.
    virtual HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockBox() = 0;

protected:
    ~IDirect3DVolume9() = default;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    // The most detailed level sampled, for managed textures; returns the previous one (0 elsewhere).
    virtual DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) = 0;
    virtual DWORD STDMETHODCALLTYPE GetLOD() = 0;
    // 1 for a texture whose levels are generated (D3DUSAGE_AUTOGENMIPMAP).
    virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) = 0;
    virtual D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() = 0;
    virtual void STDMETHODCALLTYPE GenerateMipSubLevels() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    // The level as a surface, with a reference added (which holds the texture).
    virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
    // Locks belong to a level, so each locked level needs its own UnlockRect with the same Level.
    virtual HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                               DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) = 0;
    // pDirtyRect null marks the whole texture.
    virtual HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT* pDirtyRect) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    // The returned surface is one level of one face, so rendering into a whole cube level takes
    // six of them, each set as the render target in turn.
    virtual HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                                        IDirect3DSurface9** ppCubeMapSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                               const RECT* pRect, DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) = 0;

protected:
    ~IDirect3DCubeTexture9() = default;
};

struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox,
                                              DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockBox(UINT Level) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX* pDirtyBox) = 0;

protected:
    ~IDirect3DVolumeTexture9() = default;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    // OffsetToLock and SizeToLock both 0 lock the whole buffer. Locks nest; draws fail while any is open.
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
    // Closes one Lock. As locks nest, two Lock calls need two Unlock calls before the buffer can
    // be drawn from.
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* pDesc) = 0;

protected:
    ~IDirect3DIndexBuffer9() = default;
};

// There is no method to change the elements: a different vertex layout needs a new declaration.
struct IDirect3DVertexDeclaration9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // pElement null asks only for the count, D3DDECL_END() included.
    virtual HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) = 0;

protected:
    ~IDirect3DVertexDeclaration9() = default;
};

struct IDirect3DVertexShader9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // pData null asks only for the size in bytes of the token stream.
    virtual HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) = 0;

protected:
    ~IDirect3DVertexShader9() = default;
};

struct IDirect3DPixelShader9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Used in two steps, as for vertex shaders: ask for the size with null, allocate, then call
    // again with the buffer.
    virtual HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) = 0;

protected:
    ~IDirect3DPixelShader9() = default;
};

struct IDirect3DDevice9 : IUnknown {
    // Lets the program ask whether the device can still be used; D3DERR_DEVICELOST and
    // D3DERR_DEVICENOTRESET are the documented answers when it cannot.
    virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) = 0;
    // Presents the back buffer into hDeviceWindow. Fails between BeginScene and EndScene and once that
    // window has been destroyed.
    virtual HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                              const RGNDATA* pDirtyRegion) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                                    IDirect3DSurface9** ppBackBuffer) = 0;

    virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                         IDirect3DVertexBuffer9** ppVertexBuffer,
                                                         HANDLE* pSharedHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                        IDirect3DIndexBuffer9** ppIndexBuffer,
                                                        HANDLE* pSharedHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                         D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                         BOOL Lockable, IDirect3DSurface9** ppSurface,
                                                         HANDLE* pSharedHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                D3DMULTISAMPLE_TYPE MultiSample,
                                                                DWORD MultisampleQuality, BOOL Discard,
                                                                IDirect3DSurface9** ppSurface,
                                                                HANDLE* pSharedHandle) = 0;
    // Copies a render target into a system-memory surface of the same size and format.
    virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                          IDirect3DSurface9* pDestSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                  D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                                  HANDLE* pSharedHandle) = 0;
    // Setting a render target resets the viewport to the whole of it.
    virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) = 0;
    // Null detaches the depth buffer, after which draws run without depth and stencil tests.
    virtual HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) = 0;

    // Calls must pair with EndScene and do not nest. Draws belong between the two, and Present
    // after EndScene.
    virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
    // Count 0 with pRects null clears the whole viewport; rectangles are clipped to it.
    virtual HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                            DWORD Stencil) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) = 0;
    // Value is a raw DWORD whatever the state means: enumerations, BOOLs and colours go in
    // directly, floats as their bits.
    virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) = 0;

    virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                                    UINT PrimitiveCount) = 0;
    // Each index has BaseVertexIndex added before the vertex is fetched: base 100 and index 5 read
    // vertex 105. MinVertexIndex and NumVertices describe the range of the indices before that
    // addition, and startIndex counts indices, not bytes. The base is signed, so it can also shift
    // downwards.
    virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                           UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                           UINT primCount) = 0;

    // The array carries no length, so it has to finish with D3DDECL_END() or the reader would run
    // past it.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                              IDirect3DVertexDeclaration9** ppDecl) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) = 0;

    // No size is passed: the end token inside the code is what bounds it, so a truncated stream
    // cannot be recognised from the arguments.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) = 0;
    // Counts are in registers of four floats, so a 4x4 matrix is a count of 4 and reads 16 floats.
    // The range must stay within the 256 vertex registers: start 252 with count 4 fills 252 to
    // 255, and start 253 would run over.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                               UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                               UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                               UINT Vector4iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                               UINT Vector4iCount) = 0;
    // Boolean registers hold a single BOOL each, so BoolCount is also the number of array
    // elements, unlike the float and integer calls, which read four per register. There are 16.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                               UINT BoolCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                               UINT BoolCount) = 0;

    // An attribute is read at OffsetInBytes + vertex * Stride + the element's Offset. With 64, a
    // stride of 32, vertex 3 and element offset 12 that is 64 + 96 + 12 = 172. Stride comes from
    // here and not from the declaration, so the two have to agree.
    virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                                      UINT OffsetInBytes, UINT Stride) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                                      UINT* pOffsetInBytes, UINT* pStride) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) = 0;

    virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) = 0;
    // Pixel shaders have 224 float registers against 256 for vertex shaders, so a range that is
    // valid there can be too long here, although Device stores both in the same ShaderConstants
    // record.
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                              UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                              UINT Vector4fCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                              UINT Vector4iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                              UINT Vector4iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                              UINT BoolCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                              UINT BoolCount) = 0;

    // Levels 0 makes the whole chain down to 1x1. Textures of the default pool lock only when dynamic.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                    D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                                    HANDLE* pSharedHandle) = 0;
    // Each level halves all three sizes, stopping at 1 for each: 16x8x4 goes to 8x4x2, 4x2x1,
    // 2x1x1 and 1x1x1, five levels in a full chain.
    virtual HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                          D3DFORMAT Format, D3DPOOL Pool,
                                                          IDirect3DVolumeTexture9** ppVolumeTexture,
                                                          HANDLE* pSharedHandle) = 0;
    // One edge length serves all six faces, which are square, and each face has its own chain of
    // levels.
    virtual HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                        D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                        HANDLE* pSharedHandle) = 0;
    // Copies a system-memory texture into a default-pool one of the same kind, format and top-level size;
    // every level of the destination comes from the source's level of the same size (a destination whose
    // levels are generated takes the top level and makes the others).
    virtual HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                                    IDirect3DBaseTexture9* pDestinationTexture) = 0;
    // Stage: 0-15 for pixel shaders, D3DVERTEXTEXTURESAMPLER0-3 for vertex shaders.
    virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) = 0;
    // Takes the same sampler numbers as SetTexture. The states belong to the sampler and not to
    // the texture, so they stay when another texture is set.
    virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

// The LP and P names are the same pointer type and can be mixed freely. They are plain pointers:
// copying one adds no reference.
typedef IDirect3D9* LPDIRECT3D9;
typedef IDirect3D9* PDIRECT3D9;
typedef IDirect3DDevice9* LPDIRECT3DDEVICE9;
typedef IDirect3DDevice9* PDIRECT3DDEVICE9;
typedef IDirect3DResource9* LPDIRECT3DRESOURCE9;
typedef IDirect3DResource9* PDIRECT3DRESOURCE9;
typedef IDirect3DSurface9* LPDIRECT3DSURFACE9;
typedef IDirect3DSurface9* PDIRECT3DSURFACE9;
typedef IDirect3DVolume9* LPDIRECT3DVOLUME9;
typedef IDirect3DVolume9* PDIRECT3DVOLUME9;
typedef IDirect3DBaseTexture9* LPDIRECT3DBASETEXTURE9;
typedef IDirect3DBaseTexture9* PDIRECT3DBASETEXTURE9;
typedef IDirect3DTexture9* LPDIRECT3DTEXTURE9;
typedef IDirect3DTexture9* PDIRECT3DTEXTURE9;
typedef IDirect3DCubeTexture9* LPDIRECT3DCUBETEXTURE9;
typedef IDirect3DCubeTexture9* PDIRECT3DCUBETEXTURE9;
typedef IDirect3DVolumeTexture9* LPDIRECT3DVOLUMETEXTURE9;
typedef IDirect3DVolumeTexture9* PDIRECT3DVOLUMETEXTURE9;
typedef IDirect3DVertexBuffer9* LPDIRECT3DVERTEXBUFFER9;
typedef IDirect3DVertexBuffer9* PDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9* LPDIRECT3DINDEXBUFFER9;
typedef IDirect3DIndexBuffer9* PDIRECT3DINDEXBUFFER9;
typedef IDirect3DVertexDeclaration9* LPDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DVertexDeclaration9* PDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DVertexShader9* LPDIRECT3DVERTEXSHADER9;
typedef IDirect3DVertexShader9* PDIRECT3DVERTEXSHADER9;
typedef IDirect3DPixelShader9* LPDIRECT3DPIXELSHADER9;
typedef IDirect3DPixelShader9* PDIRECT3DPIXELSHADER9;

// Null unless SDKVersion is D3D_SDK_VERSION, with or without the debug bit 0x80000000.
IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion);
