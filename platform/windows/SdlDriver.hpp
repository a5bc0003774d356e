// The thin SDL2 side of the layer. The front has already checked handles and updated its own state
// when it calls these; they only mirror that state onto SDL and report SDL's events back as input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/Win32Api.hpp"

struct SDL_Window;

namespace win32::sdl {

// Starts SDL's video (the offscreen driver when asked); false with SDL's reason when no display opens.
bool OpenDisplay(bool offscreen, std::string& reason);
// Ends SDL's video, so that the next OpenDisplay may choose another driver. No window may be left.
void CloseDisplay();

// A hidden, non-resizable window whose drawable area is `client` (screen coordinates).
SDL_Window* CreateWindow(const std::string& title, const RECT& client);
void DestroyWindow(SDL_Window* window);
void PlaceWindow(SDL_Window* window, const RECT& client);

enum class Shown { Hidden, Normal, Minimized, Maximized };
void ShowWindow(SDL_Window* window, Shown how, bool activate);

// A 32-bit image, rows top down, each pixel 0xAARRGGBB.
void SetWindowIcon(SDL_Window* window, int width, int height, const std::vector<std::uint32_t>& pixels);

// Drops every pending event: what is left from windows that no longer exist.
void DiscardEvents();
// Reads SDL's pending events and hands them to the front as input (ArriveKey, ArriveCloseRequest...).
void PumpEvents();

struct BoxButton {
    int id;  // IDOK, IDYES...
    const char* label;
    bool returnKeyDefault;
    bool escapeKeyDefault;
};
enum class BoxIcon { None, Error, Warning, Information };
enum class BoxEnd {
    Chosen,    // a button was chosen: its id is in `chosen`
    Closed,    // the box went without a choice: its window was closed, or a quit request ended it
    NotShown,  // SDL could not show it
};
// Shows a modal box until it is answered or closed. SIGINT or SIGTERM while it is up ends it: the quit
// request then reaches ArriveQuitRequest before this returns.
BoxEnd ShowMessageBox(SDL_Window* parent, const std::string& caption, const std::string& text, BoxIcon icon,
                      const std::vector<BoxButton>& buttons, int& chosen);

}  // namespace win32::sdl
