// The SDL2 side of the layer: windows, their icons, message boxes, presented frames, and SDL's events
// turned into the layer's input.
#include "platform/windows/SdlDriver.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/windows/DeviceWindowServices.hpp"
#include "platform/windows/Layer.hpp"

namespace win32::sdl {

namespace {

// ANSI text is taken as Latin-1; SDL wants UTF-8.
std::string Utf8Of(const std::string& text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\r') continue;  // SDL breaks lines at LF alone
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

struct KeyOfScancode {
    SDL_Scancode scancode;
    int virtualKey;
};

// Keys that do not type a character, by their place on the keyboard.
constexpr KeyOfScancode kKeysByScancode[] = {
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_RETURN, VK_RETURN},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_F1, VK_F1},
    {SDL_SCANCODE_F2, VK_F2},
    {SDL_SCANCODE_F3, VK_F3},
    {SDL_SCANCODE_F4, VK_F4},
    {SDL_SCANCODE_F5, VK_F5},
    {SDL_SCANCODE_F6, VK_F6},
    {SDL_SCANCODE_F7, VK_F7},
    {SDL_SCANCODE_F8, VK_F8},
    {SDL_SCANCODE_F9, VK_F9},
    {SDL_SCANCODE_F10, VK_F10},
    {SDL_SCANCODE_F11, VK_F11},
    {SDL_SCANCODE_F12, VK_F12},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1},
    {SDL_SCANCODE_KP_2, VK_NUMPAD2},
    {SDL_SCANCODE_KP_3, VK_NUMPAD3},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4},
    {SDL_SCANCODE_KP_5, VK_NUMPAD5},
    {SDL_SCANCODE_KP_6, VK_NUMPAD6},
    {SDL_SCANCODE_KP_7, VK_NUMPAD7},
    {SDL_SCANCODE_KP_8, VK_NUMPAD8},
    {SDL_SCANCODE_KP_9, VK_NUMPAD9},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT},
    {SDL_SCANCODE_LALT, VK_LMENU},
    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT},
    {SDL_SCANCODE_RALT, VK_RMENU},
    {SDL_SCANCODE_RGUI, VK_RWIN},
    // Character keys by place, for layouts whose characters are not ASCII.
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},
};

int VirtualKeyOfCharacter(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    switch (key) {
        case SDLK_MINUS: return VK_OEM_MINUS;
        case SDLK_EQUALS: return VK_OEM_PLUS;
        case SDLK_LEFTBRACKET: return VK_OEM_4;
        case SDLK_RIGHTBRACKET: return VK_OEM_6;
        case SDLK_BACKSLASH: return VK_OEM_5;
        case SDLK_SEMICOLON: return VK_OEM_1;
        case SDLK_QUOTE: return VK_OEM_7;
        case SDLK_BACKQUOTE: return VK_OEM_3;
        case SDLK_COMMA: return VK_OEM_COMMA;
        case SDLK_PERIOD: return VK_OEM_PERIOD;
        case SDLK_SLASH: return VK_OEM_2;
        default: return 0;
    }
}

// Letters and punctuation follow the layout (the key's character), the other keys their place.
int VirtualKeyOf(const SDL_Keysym& key) {
    if (const int byCharacter = VirtualKeyOfCharacter(key.sym)) return byCharacter;
    for (const KeyOfScancode& entry : kKeysByScancode)
        if (entry.scancode == key.scancode) return entry.virtualKey;
    if (key.scancode >= SDL_SCANCODE_A && key.scancode <= SDL_SCANCODE_Z) return 'A' + (key.scancode - SDL_SCANCODE_A);
    if (key.scancode >= SDL_SCANCODE_1 && key.scancode <= SDL_SCANCODE_9) return '1' + (key.scancode - SDL_SCANCODE_1);
    if (key.scancode == SDL_SCANCODE_0) return '0';
    return 0;
}

}  // namespace

bool OpenDisplay(bool offscreen, std::string& reason) {
    // The device presents through the window surface; without this hint SDL backs that surface with an
    // OpenGL texture, which costs a frame's worth of time under Xvfb.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only SIGINT and SIGTERM make SDL's quit request; closing windows is the layer's business.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A Windows program that shows a window leaves the screen saver alone; SDL would keep it off.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    const char* chosenByUser = SDL_getenv("SDL_VIDEODRIVER");
    if (offscreen) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    } else if (chosenByUser && *chosenByUser) {
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    } else {
        // Only drivers that show something: left to itself SDL would fall back to its offscreen driver
        // and the program would run unseen.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11",
                                SDL_HINT_OVERRIDE);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        const char* display = SDL_getenv("DISPLAY");
        if (offscreen || (chosenByUser && *chosenByUser))
            reason = std::string("SDL: ") + SDL_GetError();
        else if (!display || !*display)
            reason = std::string("DISPLAY is not set; SDL: ") + SDL_GetError();
        else
            reason = std::string("the X display \"") + display + "\" did not answer; SDL: " + SDL_GetError();
        return false;
    }
    // Characters come from TranslateMessage, not from SDL's text input.
    SDL_StopTextInput();
    return true;
}

void CloseDisplay() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

SDL_Window* CreateWindow(const std::string& title, const RECT& client) {
    const int width = std::max<int>(1, client.right - client.left);
    const int height = std::max<int>(1, client.bottom - client.top);
    return SDL_CreateWindow(Utf8Of(title).c_str(), client.left, client.top, width, height, SDL_WINDOW_HIDDEN);
}

void DestroyWindow(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

void PlaceWindow(SDL_Window* window, const RECT& client) {
    if (!window) return;
    SDL_SetWindowPosition(window, client.left, client.top);
    SDL_SetWindowSize(window, std::max<int>(1, client.right - client.left),
                      std::max<int>(1, client.bottom - client.top));
}

void ShowWindow(SDL_Window* window, Shown how, bool activate) {
    if (!window) return;
    const Uint32 flags = SDL_GetWindowFlags(window);
    switch (how) {
        case Shown::Hidden: SDL_HideWindow(window); return;
        case Shown::Normal:
            if (!(flags & SDL_WINDOW_SHOWN)) SDL_ShowWindow(window);
            if (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(window);
            break;
        case Shown::Minimized:
            if (!(flags & SDL_WINDOW_SHOWN)) SDL_ShowWindow(window);
            SDL_MinimizeWindow(window);
            return;
        case Shown::Maximized:
            if (!(flags & SDL_WINDOW_SHOWN)) SDL_ShowWindow(window);
            SDL_MaximizeWindow(window);
            break;
    }
    if (activate) SDL_RaiseWindow(window);
}

void SetWindowIcon(SDL_Window* window, int width, int height, const std::vector<std::uint32_t>& pixels) {
    if (!window || pixels.size() != static_cast<std::size_t>(width) * height) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels.data()), width, height,
                                                              32, width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

void DiscardEvents() {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

namespace {

HWND WindowOfId(Uint32 id) { return detail::WindowOfSdl(SDL_GetWindowFromID(id)); }

void HandleWindowEvent(const SDL_WindowEvent& event) {
    const HWND window = WindowOfId(event.windowID);
    if (!window) return;
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE: detail::ArriveCloseRequest(window); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: detail::ArriveFocus(window); break;
        case SDL_WINDOWEVENT_MINIMIZED:
            if (const detail::Window* record = detail::LookUpWindow(window); record && !record->minimized)
                detail::ArriveSystemCommand(window, SC_MINIMIZE);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (const detail::Window* record = detail::LookUpWindow(window); record && !record->maximized)
                detail::ArriveSystemCommand(window, SC_MAXIMIZE);
            break;
        case SDL_WINDOWEVENT_RESTORED: detail::ArriveRestored(window); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // The window cannot be sized by the user: a size other than the program's is put back.
            const detail::Window* record = detail::LookUpWindow(window);
            if (!record || !record->sdl) break;
            const RECT client = detail::ClientRectOnScreen(*record);
            const LONG width = client.right - client.left, height = client.bottom - client.top;
            if (event.data1 != width || event.data2 != height)
                SDL_SetWindowSize(record->sdl, std::max<LONG>(1, width), std::max<LONG>(1, height));
            break;
        }
        default: break;
    }
}

}  // namespace

void PumpEvents() {
    SDL_PumpEvents();
    SDL_Event events[32];
    int count;
    while ((count = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
        for (int i = 0; i < count; ++i) {
            const SDL_Event& event = events[i];
            switch (event.type) {
                case SDL_QUIT: detail::ArriveQuitRequest(); break;
                case SDL_WINDOWEVENT: HandleWindowEvent(event.window); break;
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    const int virtualKey = VirtualKeyOf(event.key.keysym);
                    if (!virtualKey) break;
                    detail::KeyEvent key{virtualKey, event.type == SDL_KEYDOWN, event.key.repeat != 0,
                                         WindowOfId(event.key.windowID), (event.key.keysym.mod & KMOD_CAPS) ? 1 : 0};
                    detail::ArriveKey(key);
                    break;
                }
                default: break;
            }
        }
    }
}

namespace {

// SDL shows a box on X11 from a child process and waits for that process, leaving SIGINT and SIGTERM to
// its own handlers, which only note a quit request for the next event pump: the box would stand in the
// way of the request until someone answered it. While a box is up, a watcher takes those signals
// instead and ends the box's process, so that SDL returns and the request can be carried out.
class QuitRequestWatch {
public:
    QuitRequestWatch() {
        sigemptyset(&signals_);
        for (int signal : {SIGINT, SIGTERM}) {
            // Only signals that something handles as a request; ignored ones stay ignored, and default
            // ones end the process as they would anyway.
            struct sigaction action {};
            if (sigaction(signal, nullptr, &action) != 0) continue;
            if (!(action.sa_flags & SA_SIGINFO) && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN))
                continue;
            sigaddset(&signals_, signal);
        }
        // The box's process is a child of the thread that shows it.
        const std::string path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children";
        if (sigisemptyset(&signals_) || path.size() >= sizeof childrenPath_) return;
        path.copy(childrenPath_, path.size());
        // Blocked here before the watcher starts, so that it inherits the mask and only it takes them.
        if (pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_) != 0) return;
        watcher_ = std::thread([this] { Watch(); });
    }

    ~QuitRequestWatch() { Stop(); }

    QuitRequestWatch(const QuitRequestWatch&) = delete;
    QuitRequestWatch& operator=(const QuitRequestWatch&) = delete;

    // Hands the signals back to SDL; true when one came while the watch was on. A signal that comes after
    // the watcher's last look stays pending until then and reaches SDL's handlers as usual.
    bool Stop() {
        if (watcher_.joinable()) {
            stop_ = true;
            watcher_.join();
            pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        }
        return requested_;
    }

private:
    void Watch() {
        constexpr timespec kTick{0, 10'000'000};
        while (!stop_) {
            if (sigtimedwait(&signals_, nullptr, &kTick) > 0) requested_ = true;
            // Until SDL has returned: the signal may come before SDL has made the box's process.
            if (requested_) EndBoxProcess();
        }
    }

    void EndBoxProcess() const {
        const int file = open(childrenPath_, O_RDONLY | O_CLOEXEC);
        if (file < 0) return;  // a kernel without the list: the box stays until it is answered
        char list[256];
        const ssize_t length = read(file, list, sizeof list);
        close(file);
        // The thread has no child but the box's: the program starts no processes of its own.
        pid_t child = 0;
        for (ssize_t i = 0; i <= length; ++i) {
            if (i < length && list[i] >= '0' && list[i] <= '9') {
                child = child * 10 + (list[i] - '0');
            } else if (child > 0) {
                kill(child, SIGKILL);  // it has the signals blocked, as its parent had when it was made
                child = 0;
            }
        }
    }

    sigset_t signals_{};
    sigset_t previousMask_{};
    char childrenPath_[64] = {};
    std::atomic<bool> stop_{false};
    std::atomic<bool> requested_{false};
    std::thread watcher_;
};

}  // namespace

BoxEnd ShowMessageBox(SDL_Window* parent, const std::string& caption, const std::string& text, BoxIcon icon,
                      const std::vector<BoxButton>& buttons, int& chosen) {
    std::vector<SDL_MessageBoxButtonData> buttonData;
    for (const BoxButton& button : buttons) {
        Uint32 flags = 0;
        if (button.returnKeyDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (button.escapeKeyDefault) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        buttonData.push_back(SDL_MessageBoxButtonData{flags, button.id, button.label});
    }
    Uint32 flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    switch (icon) {
        case BoxIcon::Error: flags |= SDL_MESSAGEBOX_ERROR; break;
        case BoxIcon::Warning: flags |= SDL_MESSAGEBOX_WARNING; break;
        case BoxIcon::Information: flags |= SDL_MESSAGEBOX_INFORMATION; break;
        case BoxIcon::None: break;
    }
    const std::string title = Utf8Of(caption);
    const std::string message = Utf8Of(text);
    const SDL_MessageBoxData data{
        flags, parent, title.c_str(), message.c_str(), static_cast<int>(buttonData.size()), buttonData.data(), nullptr};
    int answer = -1;
    QuitRequestWatch watch;
    const int shown = SDL_ShowMessageBox(&data, &answer);
    if (watch.Stop()) {
        detail::ArriveQuitRequest();
        return BoxEnd::Closed;
    }
    if (shown != 0) return BoxEnd::NotShown;
    if (answer == -1) return BoxEnd::Closed;
    chosen = answer;
    return BoxEnd::Chosen;
}

}  // namespace win32::sdl

namespace win32 {

bool DesktopDisplayMode(int& width, int& height, int& refreshRate) {
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
    width = mode.w;
    height = mode.h;
    refreshRate = mode.refresh_rate;
    return true;
}

PresentResult PresentToClientArea(HWND window, const FrameImage& image, int& refreshRate) {
    refreshRate = 0;
    SDL_Window* sdlWindow = SdlWindowOf(window);
    if (sdlWindow == nullptr) return PresentResult::NoDisplay;
    SDL_Surface* windowSurface = SDL_GetWindowSurface(sdlWindow);
    if (windowSurface == nullptr) return PresentResult::Failed;
    const Uint32 format = image.alpha ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB888;
    const bool sameSize = windowSurface->w == image.width && windowSurface->h == image.height;
    if (sameSize && windowSurface->format->format == format) {
        // What a blit between surfaces of one format would copy, written in place.
        if (SDL_LockSurface(windowSurface) != 0) return PresentResult::Failed;
        image.copyTo(static_cast<std::uint8_t*>(windowSurface->pixels), std::size_t(windowSurface->pitch));
        SDL_UnlockSurface(windowSurface);
    } else {
        // Stretched or converted by SDL from a frame of its own, kept for the next one.
        static std::vector<std::uint8_t> frame;
        const std::size_t pitch = std::size_t(image.width) * 4;
        frame.resize(pitch * std::size_t(image.height));
        image.copyTo(frame.data(), pitch);
        SDL_Surface* source =
            SDL_CreateRGBSurfaceWithFormatFrom(frame.data(), image.width, image.height, 32, int(pitch), format);
        if (source == nullptr) return PresentResult::Failed;
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        const int blitted = sameSize ? SDL_BlitSurface(source, nullptr, windowSurface, nullptr)
                                     : SDL_BlitScaled(source, nullptr, windowSurface, nullptr);
        SDL_FreeSurface(source);
        if (blitted != 0) return PresentResult::Failed;
    }
    if (SDL_UpdateWindowSurface(sdlWindow) != 0) return PresentResult::Failed;
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(sdlWindow, &mode) == 0) refreshRate = mode.refresh_rate;
    return PresentResult::Shown;
}

}  // namespace win32
