/* A stand-in for d3dcompiler_47.dll under Wine, for .ci/wine.sh alone (never shipped, never built into the
 * demo). Wine 8.0's D3DX compiles HLSL through its d3dcompiler_47, whose shader model 3 back end knows no
 * texture intrinsic: tex2D is "not defined", and Texture2D.Sample compiles to code that returns its
 * coordinates. So that game.exe under Wine can still be checked on textured frames, D3DCompile first
 * looks for code compiled beforehand by our hlslc (-Fo) from the very same source text and target:
 *
 *     compiled-shaders/HASH.bin, in the current directory, HASH being the 64-bit FNV-1a of the target,
 *     a zero byte and the source's bytes, as 16 lower-case hexadecimal digits
 *
 * and returns it; for any other source it hands the call to Wine's own d3dcompiler_43, as it does the three
 * other functions Wine's d3dx9_43 takes from d3dcompiler_47. Everything else is Wine's: D3DX reads the
 * constant table from the code and loads the texture files, and Wine's Direct3D 9 draws. Declarations are
 * written out here from the functions' public documentation rather than taken from a header, so that
 * the file builds with nothing but a C compiler for Windows. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* ID3DBlob: IUnknown's three methods, then the buffer's pointer and size. */
typedef struct Blob Blob;
typedef struct {
    HRESULT(WINAPI* QueryInterface)(Blob*, REFIID, void**);
    ULONG(WINAPI* AddRef)(Blob*);
    ULONG(WINAPI* Release)(Blob*);
    void*(WINAPI* GetBufferPointer)(Blob*);
    SIZE_T(WINAPI* GetBufferSize)(Blob*);
} BlobMethods;
struct Blob {
    const BlobMethods* methods;
    LONG references;
    SIZE_T size;
    unsigned char* bytes;
};

static HRESULT WINAPI BlobQueryInterface(Blob* blob, REFIID iid, void** out) {
    (void)iid; /* D3DX asks only for the interface it holds */
    *out = blob;
    InterlockedIncrement(&blob->references);
    return S_OK;
}
static ULONG WINAPI BlobAddRef(Blob* blob) { return (ULONG)InterlockedIncrement(&blob->references); }
static ULONG WINAPI BlobRelease(Blob* blob) {
    const LONG left = InterlockedDecrement(&blob->references);
    if (left == 0) {
        free(blob->bytes);
        free(blob);
    }
    return (ULONG)left;
}
static void* WINAPI BlobBufferPointer(Blob* blob) { return blob->bytes; }
static SIZE_T WINAPI BlobBufferSize(Blob* blob) { return blob->size; }
static const BlobMethods kBlobMethods = {BlobQueryInterface, BlobAddRef, BlobRelease, BlobBufferPointer,
                                         BlobBufferSize};

static HMODULE g_wine;
static FARPROC WineFunction(const char* name) {
    if (g_wine == NULL) {
        g_wine = LoadLibraryA("d3dcompiler_43.dll");
    }
    return g_wine != NULL ? GetProcAddress(g_wine, name) : NULL;
}

/* The whole of `path` as a blob, or NULL when there is no such file. */
static Blob* ReadBlob(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return NULL;
    }
    Blob* blob = calloc(1, sizeof *blob);
    long size = -1;
    if (blob != NULL && fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        blob->bytes = malloc((size_t)size);
    }
    if (blob == NULL || blob->bytes == NULL || fread(blob->bytes, 1, (size_t)size, file) != (size_t)size) {
        fclose(file);
        if (blob != NULL) {
            free(blob->bytes);
            free(blob);
        }
        return NULL;
    }
    fclose(file);
    blob->methods = &kBlobMethods;
    blob->references = 1;
    blob->size = (SIZE_T)size;
    return blob;
}

static unsigned long long Fnv1a(unsigned long long hash, const unsigned char* bytes, SIZE_T size) {
    for (SIZE_T i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    }
    return hash;
}

typedef HRESULT(WINAPI* CompileFunction)(const void*, SIZE_T, const char*, const void*, void*, const char*,
                                         const char*, UINT, UINT, void**, void**);
__declspec(dllexport) HRESULT WINAPI D3DCompile(const void* data, SIZE_T size, const char* name, const void* defines,
                                                void* include, const char* entry, const char* target, UINT flags1,
                                                UINT flags2, void** code, void** errors) {
    if (data != NULL && target != NULL && code != NULL) {
        unsigned long long hash = Fnv1a(0xcbf29ce484222325ULL, (const unsigned char*)target, strlen(target) + 1);
        hash = Fnv1a(hash, data, size);
        char path[64];
        snprintf(path, sizeof path, "compiled-shaders/%016llx.bin", hash);
        Blob* blob = ReadBlob(path);
        if (blob != NULL) {
            *code = blob;
            if (errors != NULL) {
                *errors = NULL;
            }
            return S_OK;
        }
    }
    const CompileFunction wine = (CompileFunction)WineFunction("D3DCompile");
    return wine != NULL ? wine(data, size, name, defines, include, entry, target, flags1, flags2, code, errors)
                        : E_FAIL;
}

typedef HRESULT(WINAPI* AssembleFunction)(const void*, SIZE_T, const char*, const void*, void*, UINT, void**,
                                          void**);
__declspec(dllexport) HRESULT WINAPI D3DAssemble(const void* data, SIZE_T size, const char* name, const void* defines,
                                                 void* include, UINT flags, void** code, void** errors) {
    const AssembleFunction wine = (AssembleFunction)WineFunction("D3DAssemble");
    return wine != NULL ? wine(data, size, name, defines, include, flags, code, errors) : E_FAIL;
}

typedef HRESULT(WINAPI* DisassembleFunction)(const void*, SIZE_T, UINT, const char*, void**);
__declspec(dllexport) HRESULT WINAPI D3DDisassemble(const void* data, SIZE_T size, UINT flags, const char* comments,
                                                    void** text) {
    const DisassembleFunction wine = (DisassembleFunction)WineFunction("D3DDisassemble");
    return wine != NULL ? wine(data, size, flags, comments, text) : E_FAIL;
}

typedef HRESULT(WINAPI* PreprocessFunction)(const void*, SIZE_T, const char*, const void*, void*, void**, void**);
__declspec(dllexport) HRESULT WINAPI D3DPreprocess(const void* data, SIZE_T size, const char* name,
                                                   const void* defines, void* include, void** text, void** errors) {
    const PreprocessFunction wine = (PreprocessFunction)WineFunction("D3DPreprocess");
    return wine != NULL ? wine(data, size, name, defines, include, text, errors) : E_FAIL;
}
