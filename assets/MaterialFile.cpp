#include "assets/MaterialFile.hpp"

#include <cstdio>

#include <lua.hpp>

#include "graphics/Material.hpp"
#include "graphics/RenderDevice.hpp"
#include "platform/Windows.hpp"

// Debian's Lua is built as C: an error it raises is a longjmp, which would skip the destructor of any C++
// object on the way. Outside the protected call the state has no handler, so such an error (only memory
// exhaustion can raise one while the tables are read) goes to the panic function of luaL_newstate, which
// reports it, and Lua ends the process. Even so, nothing below keeps an automatic object with a destructor
// across a Lua call: text is written with C stdio and copied straight into the Material.
//
// Each reading step is handed the table it reads at the top of the stack and leaves the stack as it found it.

namespace {

const char* const kMaterialPath = kMaterialFilePath;

void WriteKeyMessage(lua_State* L, const char* key)
{
    std::fprintf(stderr, "The value at \"%s\" must be a table (instead of a %s)\n", key, luaL_typename(L, -1));
}

void ReadShaderPath(lua_State* L, const char* key, std::string& path)
{
    lua_pushstring(L, key);
    lua_gettable(L, -2);
    // A number counts too, in the text form Lua gives it. Anything else leaves the path as it was, silently:
    // the missing path shows when the shader is built.
    if (lua_isstring(L, -1)) {
        path = lua_tostring(L, -1);  // up to the first zero byte
    }
    lua_pop(L, 1);
}

void ReadShaderPaths(lua_State* L)
{
    ReadShaderPath(L, "vertexShader", g_material.vertexSourcePath);
    ReadShaderPath(L, "fragmentShader", g_material.fragmentSourcePath);
}

bool ReadShadersTable(lua_State* L)
{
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
bool UseShaderDefaults(lua_State* L, HWND owner)
{
    MessageBoxA(owner, "g_colorModifier does not exist. Using default values.", "No ColorModifier", MB_ICONWARNING);
    g_material.colorModifier[0] = kUseShaderDefaults;
    lua_pop(L, 1);
    return false;
}

bool ReadColorModifier(lua_State* L, HWND owner)
{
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

bool ReadConstantsTable(lua_State* L, HWND owner)
{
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

// The chunk could not be loaded or failed while it ran: Lua's own message, which carries no line end.
bool FailWithLuaError(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    if (message != nullptr) {
        std::fputs(message, stderr);
    } else {
        // Only a string or a number has a text; say what else was raised rather than print nothing.
        std::fprintf(stderr, "%s: error object is a %s value", kMaterialPath, luaL_typename(L, -1));
    }
    lua_pop(L, 1);
    lua_close(L);
    return false;
}

}  // namespace

bool LoadMaterialFile()
{
    HWND owner = g_graphicsWindow;
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        std::fputs("Failed to create a new Lua state\n", stderr);
        return false;
    }
    // No library is opened: the chunk sees an empty global environment and can set no metatable, so every
    // lookup below is a plain one.
    if (luaL_loadfile(L, kMaterialPath) != LUA_OK) {
        return FailWithLuaError(L);
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        return FailWithLuaError(L);
    }
    const int count = lua_gettop(L);
    if (count != 1) {
        std::fprintf(stderr, "Asset files must return a single table (instead of %d values)\n", count);
        lua_pop(L, count);
        lua_close(L);
        return false;
    }
    bool result = false;
    if (lua_type(L, -1) != LUA_TTABLE) {
        std::fprintf(stderr, "Asset files must return a table (instead of a %s)\n", luaL_typename(L, -1));
    } else if (ReadShadersTable(L)) {
        result = ReadConstantsTable(L, owner);
    }
    lua_pop(L, 1);
    lua_close(L);
    return result;
}
