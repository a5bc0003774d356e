// Running the material file under Lua 5.2 and reading the table it returns into the graphics' material.
#include "assets/MaterialFile.hpp"

#include <cstdio>
#include <cstdlib>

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

struct Session {
    HWND owner;
    int loadStatus;
    bool result;
};

// The whole load, run as one protected call: luaL_loadfilex itself pushes strings outside any protection
// of its own, and memory can run out there as anywhere else.
int RunMaterial(lua_State* L) {
    Session& session = *static_cast<Session*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    session.loadStatus = luaL_loadfilex(L, kMaterialPath, "t");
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
    }
    lua_pop(L, count);
    return 0;
}

}  // namespace

bool LoadMaterialFile() {
    Session session{g_graphicsWindow, LUA_OK, false};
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
