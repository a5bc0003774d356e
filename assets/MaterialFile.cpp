// Running the material file under Lua 5.2 and reading the table it returns into the graphics' material.
#include "assets/MaterialFile.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <lua.hpp>

#include "graphics/Material.hpp"
#include "graphics/RenderDevice.hpp"
#include "platform/Windows.hpp"

MaterialLimits g_materialLimits;

// Lua is built as C (Debian's, and on Windows ours from Debian's source): an error it raises is a longjmp,
// which would skip the destructor of any C++ object on the way. So nothing below keeps an automatic object
// with a destructor across a Lua call: text is written with C stdio and copied straight into the Material.
// The tables are read inside a protected call too, because memory can run out there (a key pushed, a
// number turned into text) and an unprotected error would end the process.
//
// Each reading step is handed the table it reads at the top of the stack and leaves the stack as it found it.

namespace {

const char* const kMaterialPath = kMaterialFilePath;

void WriteKeyMessage(lua_State* L, const char* key) {
    std::fprintf(stderr, "The value at \"%s\" must be a table (instead of a %s)\n", key, luaL_typename(L, -1));
}

void ReadShaderPath(lua_State* L, const char* key, std::string& path) {
    lua_pushstring(L, key);
    lua_gettable(L, -2);
    // A number counts too, in the text form Lua gives it. Anything else leaves the path as it was, silently:
    // the missing path shows when the shader is built.
    if (lua_isstring(L, -1)) {
        path = lua_tostring(L, -1);  // up to the first zero byte
    }
    lua_pop(L, 1);
}

void ReadShaderPaths(lua_State* L) {
    ReadShaderPath(L, "vertexShader", g_material.vertexSourcePath);
    ReadShaderPath(L, "fragmentShader", g_material.fragmentSourcePath);
}

bool ReadShadersTable(lua_State* L) {
    lua_pushstring(L, "shaders");
    lua_gettable(L, -2);
    bool result = false;
    if (lua_type(L, -1) == LUA_TTABLE) {
        ReadShaderPaths(L);
        result = true;
    } else {
        WriteKeyMessage(L, "shaders");
    }
    lua_pop(L, 1);
    return result;
}

// The colour modifier cannot be used: say so, and let the fragment shader's own defaults stand in. Pops the
// value on top, which is the colour modifier itself or whatever stood under its key.
bool UseShaderDefaults(lua_State* L, HWND owner) {
    MessageBoxA(owner, "g_colorModifier does not exist. Using default values.", "No ColorModifier", MB_ICONWARNING);
    g_material.colorModifier[0] = kUseShaderDefaults;
    lua_pop(L, 1);
    return false;
}

bool ReadColorModifier(lua_State* L, HWND owner) {
    lua_pushstring(L, "g_colorModifier");
    lua_gettable(L, -2);
    if (lua_type(L, -1) != LUA_TTABLE) {
        return UseShaderDefaults(L, owner);
    }
    for (int i = 1; i <= 3; ++i) {
        lua_pushnumber(L, i);
        lua_gettable(L, -2);
        // Strings that Lua converts to numbers count as numbers. Components stored before a bad entry keep
        // their new values; only the first component matters after the fallback.
        if (!lua_isnumber(L, -1)) {
            lua_pop(L, 1);
            return UseShaderDefaults(L, owner);
        }
        g_material.colorModifier[i - 1] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return true;
}

bool ReadConstantsTable(lua_State* L, HWND owner) {
    lua_pushstring(L, "constants");
    lua_gettable(L, -2);
    bool result = false;
    if (lua_type(L, -1) == LUA_TTABLE) {
        result = ReadColorModifier(L, owner);
    } else {
        WriteKeyMessage(L, "constants");
    }
    lua_pop(L, 1);
    return result;
}

// ---- The textures table ---------------------------------------------------------------------------------
//
// Optional: without it the material has no textures. Each entry names a shader sampler and gives its file,
// either as the value itself or as the "file" of a table that may also set the sampler's states. An entry
// that is not as described is reported and left out, so its sampler stays empty; the others still count.

// One named choice of a texture entry's table.
struct Choice {
    const char* word;
    DWORD value;
};
const Choice kFilters[] = {{"point", D3DTEXF_POINT}, {"linear", D3DTEXF_LINEAR}, {"anisotropic", D3DTEXF_ANISOTROPIC}};
const Choice kMipFilters[] = {{"none", D3DTEXF_NONE}, {"point", D3DTEXF_POINT}, {"linear", D3DTEXF_LINEAR}};
const Choice kAddresses[] = {{"wrap", D3DTADDRESS_WRAP},
                             {"mirror", D3DTADDRESS_MIRROR},
                             {"clamp", D3DTADDRESS_CLAMP},
                             {"border", D3DTADDRESS_BORDER},
                             {"mirroronce", D3DTADDRESS_MIRRORONCE}};

// The value at the top is a string naming one of `choices`; otherwise the line that says what it may be.
template <std::size_t N>
bool ReadChoice(lua_State* L, const char* sampler, const char* field, const Choice (&choices)[N], DWORD& value) {
    if (lua_type(L, -1) == LUA_TSTRING) {
        const char* word = lua_tostring(L, -1);
        for (const Choice& choice : choices) {
            if (std::strcmp(word, choice.word) == 0) {
                value = choice.value;
                return true;
            }
        }
    }
    std::fprintf(stderr, "The value at \"textures.%s.%s\" must be one of", sampler, field);
    for (std::size_t i = 0; i < N; ++i) {
        std::fprintf(stderr, "%s \"%s\"", i == 0 ? "" : i + 1 == N ? " or" : ",", choices[i].word);
    }
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::fprintf(stderr, " (instead of \"%s\")\n", lua_tostring(L, -1));
    } else {
        std::fprintf(stderr, " (instead of a %s)\n", luaL_typename(L, -1));
    }
    return false;
}

// The four numbers of a border colour, each from 0 to 1, as a D3DCOLOR.
bool ReadBorder(lua_State* L, const char* sampler, D3DCOLOR& color) {
    if (lua_type(L, -1) != LUA_TTABLE) {
        std::fprintf(stderr, "The value at \"textures.%s.border\" must be a table of four numbers (instead of a %s)\n",
                     sampler, luaL_typename(L, -1));
        return false;
    }
    DWORD channels[4] = {0, 0, 0, 0};
    for (int i = 1; i <= 4; ++i) {
        lua_pushnumber(L, i);
        lua_gettable(L, -2);
        if (!lua_isnumber(L, -1)) {
            std::fprintf(stderr,
                         "The value at \"textures.%s.border\" must be a table of four numbers (entry %d is a %s)\n",
                         sampler, i, luaL_typename(L, -1));
            lua_pop(L, 1);
            return false;
        }
        const double value = lua_tonumber(L, -1);
        channels[i - 1] = value >= 1.0 ? 255 : value > 0.0 ? DWORD(value * 255.0 + 0.5) : 0;
        lua_pop(L, 1);
    }
    color = D3DCOLOR_ARGB(channels[3], channels[0], channels[1], channels[2]);
    return true;
}

// The table of one entry, at the top: "file" and the states it sets.
bool ReadTextureTable(lua_State* L, const char* sampler, TextureRequest& request) {
    lua_pushstring(L, "file");
    lua_gettable(L, -2);
    const bool hasFile = lua_type(L, -1) == LUA_TSTRING;
    if (hasFile) {
        request.path = lua_tostring(L, -1);
    } else {
        std::fprintf(stderr, "The value at \"textures.%s.file\" must be a string (instead of a %s)\n", sampler,
                     luaL_typename(L, -1));
    }
    lua_pop(L, 1);
    if (!hasFile) {
        return false;
    }
    const char* const fields[] = {"filter", "mipFilter", "address", "border", "srgb"};
    for (const char* field : fields) {
        lua_pushstring(L, field);
        lua_gettable(L, -2);
        bool ok = true;
        if (lua_type(L, -1) != LUA_TNIL) {
            if (std::strcmp(field, "filter") == 0) {
                DWORD filter = D3DTEXF_LINEAR;
                ok = ReadChoice(L, sampler, field, kFilters, filter);
                request.magFilter = request.minFilter = filter;
                request.maxAnisotropy = filter == D3DTEXF_ANISOTROPIC ? 16 : 1;
            } else if (std::strcmp(field, "mipFilter") == 0) {
                ok = ReadChoice(L, sampler, field, kMipFilters, request.mipFilter);
            } else if (std::strcmp(field, "address") == 0) {
                ok = ReadChoice(L, sampler, field, kAddresses, request.address);
            } else if (std::strcmp(field, "border") == 0) {
                ok = ReadBorder(L, sampler, request.borderColor);
            } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
                request.srgb = lua_toboolean(L, -1) ? TRUE : FALSE;
            } else {
                std::fprintf(stderr, "The value at \"textures.%s.srgb\" must be a boolean (instead of a %s)\n", sampler,
                             luaL_typename(L, -1));
                ok = false;
            }
        }
        lua_pop(L, 1);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The material has exactly the textures this table lists; an absent table means none.
void ReadTexturesTable(lua_State* L) {
    g_material.textureRequests.clear();
    lua_pushstring(L, "textures");
    lua_gettable(L, -2);
    if (lua_type(L, -1) == LUA_TNIL) {
        lua_pop(L, 1);
        return;
    }
    if (lua_type(L, -1) != LUA_TTABLE) {
        WriteKeyMessage(L, "textures");
        lua_pop(L, 1);
        return;
    }
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // The key is left as it is, for lua_next: a number key is not turned into text in place.
        if (lua_type(L, -2) != LUA_TSTRING) {
            std::fprintf(stderr, "The keys of \"textures\" must be sampler names (instead of a %s)\n",
                         luaL_typename(L, -2));
            lua_pop(L, 1);
            continue;
        }
        const char* sampler = lua_tostring(L, -2);
        g_material.textureRequests.emplace_back();
        TextureRequest& request = g_material.textureRequests.back();
        request.samplerName = sampler;
        bool ok = true;
        if (lua_type(L, -1) == LUA_TSTRING) {
            request.path = lua_tostring(L, -1);
        } else if (lua_type(L, -1) == LUA_TTABLE) {
            ok = ReadTextureTable(L, sampler, request);
        } else {
            std::fprintf(stderr, "The value at \"textures.%s\" must be a file name or a table (instead of a %s)\n",
                         sampler, luaL_typename(L, -1));
            ok = false;
        }
        if (!ok) {
            g_material.textureRequests.pop_back();
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// What the state may use: the material file is data, and a typo in it must not hang or exhaust the machine.
struct Budget {
    std::size_t bytesInUse = 0;
    std::size_t byteLimit = 0;
    bool memoryRefused = false;
    bool outOfInstructions = false;
};

void* Allocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize) {
    Budget& budget = *static_cast<Budget*>(ud);
    if (block == nullptr) {
        oldSize = 0;  // then it names the kind of object, not a size
    }
    if (newSize == 0) {
        std::free(block);
        budget.bytesInUse -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && newSize - oldSize > budget.byteLimit - budget.bytesInUse) {
        budget.memoryRefused = true;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown != nullptr) {
        budget.bytesInUse = budget.bytesInUse - oldSize + newSize;
    }
    return grown;
}

Budget& BudgetOf(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<Budget*>(ud);
}

void StopRunaway(lua_State* L, lua_Debug*) {
    BudgetOf(L).outOfInstructions = true;
    lua_pushliteral(L, "instruction budget spent");
    lua_error(L);
}

// Nothing should get here (every call that can raise runs protected), but if something does, say so as
// luaL_newstate's handler would before Lua ends the process.
int Panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message != nullptr ? message : "?");
    return 0;
}

// The chunk could not be loaded, failed while it ran, or ran out of memory while its tables were read. A
// spent budget gets its own line; otherwise Lua's own message, which carries no line end.
bool FailWithLuaError(lua_State* L, int status) {
    const Budget& budget = BudgetOf(L);
    // Lua gives its messages as strings; turning anything else into text could itself need memory.
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    if (budget.outOfInstructions) {
        std::fprintf(stderr, "%s: still running after %ld instructions; the material is not used\n", kMaterialPath,
                     static_cast<long>(g_materialLimits.instructions));
    } else if (status == LUA_ERRMEM && budget.memoryRefused) {
        std::fprintf(stderr, "%s: needs more than %zu bytes of memory; the material is not used\n", kMaterialPath,
                     budget.byteLimit);
    } else if (message != nullptr) {
        std::fputs(message, stderr);
    } else {
        // Say what was raised rather than print nothing.
        std::fprintf(stderr, "%s: error object is a %s value", kMaterialPath, luaL_typename(L, -1));
    }
    lua_pop(L, 1);
    lua_close(L);
    return false;
}

// ---- Reading the file -----------------------------------------------------------------------------------
//
// Lua's own file loader opens with the C library, which waits on a pipe that nobody writes and reads
// whatever length a file has. The file is read here instead, through Windows' own calls, and handed to
// lua_load a block at a time; what the loader does besides (the chunk name, a UTF-8 byte-order mark and
// a first line starting with # skipped, the messages' form) is done as it does.

// The C library's words for what stopped the open, as Lua's messages give them.
const char* ReasonFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "No such file or directory";
        case ERROR_ACCESS_DENIED: return "Permission denied";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "Not enough space";
        default: return "Input/output error";
    }
}

struct MaterialSource {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::size_t limit = 0;
    std::size_t bytesRead = 0;
    bool tooLarge = false;
    bool failed = false;  // a read failed; `error` says why
    DWORD error = 0;
    // Bytes read and not yet handed on: buffer[at, end).
    char buffer[16384];
    std::size_t at = 0;
    std::size_t end = 0;
    bool lineEndFirst = false;  // a first # line was skipped: its line end is kept, so lines count right
};

// The next block of the file into the buffer; false at its end, on a failed read, or past the cap.
bool Fill(MaterialSource& source) {
    source.at = 0;
    source.end = 0;
    if (source.failed || source.tooLarge) return false;
    DWORD got = 0;
    if (ReadFile(source.file, source.buffer, sizeof source.buffer, &got, nullptr) == 0) {
        source.failed = true;
        source.error = GetLastError();
        return false;
    }
    if (got > source.limit - source.bytesRead) {
        source.tooLarge = true;
        return false;
    }
    source.bytesRead += got;
    source.end = got;
    return got > 0;
}

// The next byte without taking it, -1 at the end.
int Peek(MaterialSource& source) {
    if (source.at == source.end && !Fill(source)) return -1;
    return static_cast<unsigned char>(source.buffer[source.at]);
}

// A byte-order mark and a first line that starts with # are no part of the chunk. The line end after
// such a line stays, unless a precompiled chunk follows, which Lua then refuses as it would.
void SkipPrologue(MaterialSource& source) {
    Peek(source);
    const char* const bom = "\xEF\xBB\xBF";
    if (source.end - source.at >= 3 && std::memcmp(source.buffer + source.at, bom, 3) == 0) {
        source.at += 3;
    }
    if (Peek(source) != '#') return;
    int c = 0;
    do {
        ++source.at;
        c = Peek(source);
    } while (c != -1 && c != '\n');
    if (c == '\n') ++source.at;
    source.lineEndFirst = Peek(source) != LUA_SIGNATURE[0];
}

const char* ReadBlock(lua_State*, void* data, std::size_t* size) {
    MaterialSource& source = *static_cast<MaterialSource*>(data);
    if (source.lineEndFirst) {
        source.lineEndFirst = false;
        *size = 1;
        return "\n";
    }
    if (source.at == source.end && !Fill(source)) {
        *size = 0;
        return nullptr;
    }
    *size = source.end - source.at;
    const char* block = source.buffer + source.at;
    source.at = source.end;
    return block;
}

// Opens the material file for reading, or says on standard error why it cannot be read at all.
bool OpenMaterial(MaterialSource& source) {
    source.file = CreateFileA(kMaterialPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source.file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows opens no directory as a file, and says only that access is denied.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (error == ERROR_ACCESS_DENIED && GetFileAttributesExA(kMaterialPath, GetFileExInfoStandard, &data) != 0 &&
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            std::fprintf(stderr, "cannot open %s: Is a directory", kMaterialPath);
        } else {
            std::fprintf(stderr, "cannot open %s: %s", kMaterialPath, ReasonFor(error));
        }
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileType(source.file) != FILE_TYPE_DISK) {
        std::fprintf(stderr, "cannot open %s: not a regular file", kMaterialPath);
    } else if (GetFileSizeEx(source.file, &size) == 0) {
        std::fprintf(stderr, "cannot read %s: %s", kMaterialPath, ReasonFor(GetLastError()));
    } else if (static_cast<unsigned long long>(size.QuadPart) > g_materialLimits.fileBytes) {
        std::fprintf(stderr, "%s: holds more than %zu bytes; the material is not used\n", kMaterialPath,
                     g_materialLimits.fileBytes);
    } else {
        source.limit = g_materialLimits.fileBytes;
        return true;
    }
    CloseHandle(source.file);
    source.file = INVALID_HANDLE_VALUE;
    return false;
}

struct Session {
    HWND owner;
    MaterialSource* source;
    const char* chunkName;  // "@" and the path, as Lua's file loader names the chunk
    int loadStatus;
    bool result;
};

// The whole load, run as one protected call: lua_load pushes strings outside any protection of its own,
// and memory can run out there as anywhere else.
int RunMaterial(lua_State* L) {
    Session& session = *static_cast<Session*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    MaterialSource& source = *session.source;
    SkipPrologue(source);
    session.loadStatus = lua_load(L, ReadBlock, &source, session.chunkName, "t");
    // A read that stopped early ended the chunk where it stopped: whatever Lua made of it is not used.
    if (source.tooLarge || source.failed) {
        lua_settop(L, 0);
        session.loadStatus = LUA_ERRFILE;
        char message[256];
        if (source.tooLarge) {
            std::snprintf(message, sizeof message, "%s: holds more than %zu bytes; the material is not used\n",
                          kMaterialPath, source.limit);
        } else {
            std::snprintf(message, sizeof message, "cannot read %s: %s", kMaterialPath, ReasonFor(source.error));
        }
        lua_pushstring(L, message);
    }
    if (session.loadStatus != LUA_OK) {
        return lua_error(L);
    }
    if (g_materialLimits.instructions > 0) {
        lua_sethook(L, StopRunaway, LUA_MASKCOUNT, g_materialLimits.instructions);
    }
    lua_call(L, 0, LUA_MULTRET);
    lua_sethook(L, nullptr, 0, 0);
    const int count = lua_gettop(L);
    if (count != 1) {
        std::fprintf(stderr, "Asset files must return a single table (instead of %d values)\n", count);
    } else if (lua_type(L, -1) != LUA_TTABLE) {
        std::fprintf(stderr, "Asset files must return a table (instead of a %s)\n", luaL_typename(L, -1));
    } else {
        session.result = ReadShadersTable(L) && ReadConstantsTable(L, session.owner);
        // Beside the other tables, whatever they held; its problems do not make the load fail.
        ReadTexturesTable(L);
    }
    lua_pop(L, count);
    return 0;
}

// Runs the opened file in a fresh state; the caller closes the file.
bool RunMaterialFrom(MaterialSource& source) {
    const std::string chunkName = std::string("@") + kMaterialPath;
    Session session{g_graphicsWindow, &source, chunkName.c_str(), LUA_OK, false};
    Budget budget;
    budget.byteLimit = g_materialLimits.memoryBytes;
    lua_State* L = lua_newstate(Allocate, &budget);
    if (L == nullptr) {
        std::fputs("Failed to create a new Lua state\n", stderr);
        return false;
    }
    lua_atpanic(L, Panic);
    // No library is opened: the chunk sees an empty global environment and can set no metatable, so every
    // lookup is a plain one. Text only: Lua loads precompiled chunks without checking them, and a damaged
    // one can crash the process.
    lua_pushcfunction(L, RunMaterial);
    lua_pushlightuserdata(L, &session);
    const int status = lua_pcall(L, 1, 0, 0);
    if (status != LUA_OK) {
        return FailWithLuaError(L, session.loadStatus != LUA_OK ? session.loadStatus : status);
    }
    lua_close(L);
    return session.result;
}

}  // namespace

bool LoadMaterialFile() {
    // Off the stack: the block buffer is large.
    auto source = std::make_unique<MaterialSource>();
    if (!OpenMaterial(*source)) {
        return false;
    }
    const bool result = RunMaterialFrom(*source);
    CloseHandle(source->file);
    return result;
}
