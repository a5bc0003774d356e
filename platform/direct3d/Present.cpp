#include "platform/direct3d/Present.hpp"

#include <SDL.h>

#include "platform/windows/SdlWindow.hpp"

namespace d3d9 {

PresentOutcome PresentToWindow(HWND window, const Surface& backBuffer) {
    if (!win32::IsLiveWindow(window)) {
        return {D3DERR_INVALIDCALL, 0};
    }
    SDL_Window* sdlWindow = win32::SdlWindowOf(window);
    if (sdlWindow == nullptr) {
        return {D3D_OK, 0};
    }
    // SDL's default window surface goes through OpenGL, which under X costs about fifteen times as much
    // per frame as the shared-memory surface. Set before the surface is first made; the environment
    // still wins.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* windowSurface = SDL_GetWindowSurface(sdlWindow);
    if (windowSurface == nullptr) {
        return {D3DERR_DRIVERINTERNALERROR, 0};
    }
    const Uint32 format =
        backBuffer.format() == D3DFMT_A8R8G8B8 ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB888;
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(backBuffer.bits()), int(backBuffer.width()), int(backBuffer.height()), 32,
        int(backBuffer.pitch()), format);
    if (source == nullptr) {
        return {D3DERR_DRIVERINTERNALERROR, 0};
    }
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    const bool sameSize = windowSurface->w == source->w && windowSurface->h == source->h;
    const int blitted = sameSize ? SDL_BlitSurface(source, nullptr, windowSurface, nullptr)
                                 : SDL_BlitScaled(source, nullptr, windowSurface, nullptr);
    SDL_FreeSurface(source);
    if (blitted != 0 || SDL_UpdateWindowSurface(sdlWindow) != 0) {
        return {D3DERR_DRIVERINTERNALERROR, 0};
    }
    SDL_DisplayMode mode;
    const int refreshRate = SDL_GetWindowDisplayMode(sdlWindow, &mode) == 0 ? mode.refresh_rate : 0;
    return {D3D_OK, refreshRate};
}

}  // namespace d3d9
