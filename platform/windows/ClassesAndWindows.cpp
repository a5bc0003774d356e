// Window classes and windows: registration per instance, creation with its messages, placement through
// one table of frame metrics, showing, destruction, and the default window procedure.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/windows/Layer.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32::detail {

// The frame depends on the style bits alone, not on whether the window is minimised or maximised.
// ClientRectOnScreen, AdjustWindowRectEx and the default WM_NCCALCSIZE all take their numbers from
// here, which keeps outer and client sizes consistent with each other. Style 0 gains a caption and
// gives 3 at the sides and bottom and 26 at the top; adding WS_THICKFRAME gives 8 and 31.
FrameMetrics FrameFor(DWORD style, DWORD exStyle) {
    // A top-level window that is neither a pop-up nor a child is overlapped, and overlapped windows
    // always have a caption.
    if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CAPTION;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together. Testing for a non-zero result
    // would give a title bar to a pop-up with only a thin border.
    const bool caption = (style & WS_CAPTION) == WS_CAPTION;
    LONG side = 0;
    // The sizing frame is tested first because it replaces the fixed frame of a captioned window
    // instead of adding to it.
    if (style & WS_THICKFRAME) {
        side = 8;  // sizing frame 4 and padded border 4
    } else if (caption || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        side = 3;  // fixed frame
    } else if (style & WS_BORDER) {
        // Only pop-up and child styles get this far with a bare border; the others were given a
        // caption above.
        side = 1;
    }
    // Widens all four sides, the top included: a captioned sizing frame goes from 8 and 31 to 10
    // and 33.
    if (exStyle & WS_EX_CLIENTEDGE) side += 2;  // the sunken edge lies inside the frame
    return FrameMetrics{side, side + (caption ? 23 : 0), side, side};
}

// Computed from the outer rectangle on each call, so there is no stored client rectangle to keep
// in step. A captioned, fixed-frame window with outer {26, 26, 666, 506} has the client {29, 52,
// 663, 503}, which is 634 by 451.
RECT ClientRectOnScreen(const Window& window) {
    const FrameMetrics frame = FrameFor(window.style, window.exStyle);
    RECT client{window.outer.left + frame.left, window.outer.top + frame.top, window.outer.right - frame.right,
                window.outer.bottom - frame.bottom};
    // An outer rectangle smaller than its frame would come out inverted; it collapses to an empty
    // client at the top-left corner instead, so widths and heights taken from it are not negative.
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
    return client;
}

namespace {

// Two 16-bit values in one parameter: x (or a width) low, y (or a height) high.
LPARAM PackPoint(LONG x, LONG y) {
    // Each value goes through WORD first, or the sign bits of a negative x would overwrite y: (-1,
    // 2) packs to 0x0002FFFF. The widening to DWORD before the shift keeps a y of 0x8000 or more
    // out of the sign bit of an int. Values beyond 16 bits lose their upper part.
    return static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(y)) << 16) | static_cast<WORD>(x));
}

}  // namespace

void SendSize(HWND handle) {
    const Window* window = LookUpWindow(handle);
    if (!window) return;
    const RECT client = ClientRectOnScreen(*window);
    // Minimised is tested first, so a window with both flags set reports SIZE_MINIMIZED.
    // Everything is read from the record before the send, since the procedure may destroy the
    // window.
    const WPARAM kind = window->minimized ? SIZE_MINIMIZED : window->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    // A minimised window has no client area to speak of.
    const LPARAM size = window->minimized ? 0 : PackPoint(client.right - client.left, client.bottom - client.top);
    SendToWindow(handle, WM_SIZE, kind, size);
}

// Maps an SDL window back to its handle by a scan over the live windows. One that is being
// destroyed is passed over, so null can also mean that TakeDown is still at work on it.
HWND WindowOfSdl(SDL_Window* sdlWindow) {
    if (!sdlWindow) return nullptr;
    for (auto& [handle, window] : State().windows)
        if (window->sdl == sdlWindow && !window->destroying) return handle;
    return nullptr;
}

}  // namespace win32::detail

using namespace win32::detail;
namespace sdl = win32::sdl;

namespace {

// Compares without regard to case, as Windows does for class names.
bool SameClassName(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    // The cast to unsigned char is required: tolower is undefined for the negative values a plain
    // char may hold.
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A class by name or by atom (MAKEINTATOM), registered for this instance.
std::vector<std::unique_ptr<WindowClass>>::iterator FindClass(LPCSTR name, HINSTANCE instance) {
    // The result is an iterator into the layer's own vector, or its end() when nothing matches.
    // Registering or unregistering a class can invalidate it, so it must not be kept across a
    // message to a window procedure.
    auto& classes = State().classes;
    return std::find_if(classes.begin(), classes.end(), [&](const std::unique_ptr<WindowClass>& c) {
        if (c->instance != instance) return false;
        // An atom passed as a name is a small number in a pointer's clothing, so this test has to
        // come before anything reads the name as a string.
        if (IS_INTRESOURCE(name)) return c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        return SameClassName(c->name, name);
    });
}

// The procedure receives the address of the caller's own structure and can edit it in place.
// MoveWindow relies on this to pick up changes made during WM_WINDOWPOSCHANGING.
void SendWindowPosChange(HWND handle, UINT message, WINDOWPOS& position) {
    SendToWindow(handle, message, 0, reinterpret_cast<LPARAM>(&position));
}

// Hidden outranks minimised, and minimised outranks maximised. The flags beneath are left alone,
// so a window hidden while maximised still knows it when it is shown again.
sdl::Shown ShownState(const Window& window) {
    if (!window.visible) return sdl::Shown::Hidden;
    if (window.minimized) return sdl::Shown::Minimized;
    if (window.maximized) return sdl::Shown::Maximized;
    return sdl::Shown::Normal;
}

// Takes the focus from a window, and does nothing if it does not have it, so callers need not
// check first. `next` is the window that gains the focus; null means the focus leaves the program,
// and only then is WM_ACTIVATEAPP sent.
void Deactivate(HWND handle, HWND next) {
    Layer& layer = State();
    if (layer.focus != handle) return;
    // Cleared before the first message, so a nested Deactivate from a handler returns at once
    // instead of sending the series twice.
    layer.focus = nullptr;
    SendToWindow(handle, WM_NCACTIVATE, FALSE, 0);
    SendToWindow(handle, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(next));
    if (!next) SendToWindow(handle, WM_ACTIVATEAPP, FALSE, 0);
    SendToWindow(handle, WM_KILLFOCUS, reinterpret_cast<WPARAM>(next), 0);
}

// Moves the focus to a window. Going from A to B, A first gets its three losing messages, then B
// gets WM_NCACTIVATE, WM_ACTIVATE and WM_SETFOCUS; neither gets WM_ACTIVATEAPP, which is sent only
// when no window of the program had the focus before.
void Activate(HWND handle) {
    Layer& layer = State();
    const HWND previous = layer.focus;
    if (previous == handle) return;
    if (previous) Deactivate(previous, handle);
    // Set after the old window has been told and before the new one is, so a handler of the new
    // window that activates it again finds nothing to do.
    layer.focus = handle;
    if (!previous) SendToWindow(handle, WM_ACTIVATEAPP, TRUE, 0);
    SendToWindow(handle, WM_NCACTIVATE, TRUE, 0);
    SendToWindow(handle, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    SendToWindow(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
}

// Puts the SDL window back to what the record's flags say. It works because the flags have not
// been touched for the refused command, and it sends no messages.
void Refuse(Window& window) {
    // The window manager may already have carried the command out on the SDL window: undo it.
    if (window.sdl) sdl::ShowWindow(window.sdl, ShownState(window), false);
}

// The window whose rectangle `service` reads into `rect`; null, with the last error set, when the handle
// is no window, there is nowhere to put the rectangle or the call is made to fail.
const Window* WindowToMeasure(HWND handle, LPRECT rect, const char* service) {
    // The arguments are checked before CallFails, so a call that is wrong in itself reports its
    // own error and does not reach a planned failure.
    const Window* window = LookUpWindow(handle);
    if (!window) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!rect) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (CallFails(service)) return nullptr;
    return window;
}

// Sends the position messages around the change but neither WM_SHOWWINDOW nor the focus messages;
// those are left to the callers. SWP_NOMOVE and SWP_NOSIZE keep the default procedure from
// answering with WM_MOVE and WM_SIZE.
void Hide(HWND handle) {
    WINDOWPOS position{
        handle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW};
    SendWindowPosChange(handle, WM_WINDOWPOSCHANGING, position);
    Window* window = LookUpWindow(handle);  // the procedure may have destroyed it
    if (!window) return;
    window->visible = false;
    sdl::ShowWindow(window->sdl, sdl::Shown::Hidden, false);
    SendWindowPosChange(handle, WM_WINDOWPOSCHANGED, position);
}

// Destroys a live window: the windows it owns first, then its own WM_DESTROY and WM_NCDESTROY, all before
// it returns. The layer's own destructions (owned windows, a creation the procedure refused) come here
// directly: they are no calls of the program's, so a failure planned for DestroyWindow is kept for one.
void TakeDown(HWND handle) {
    Window* window = LookUpWindow(handle);
    if (!window || window->destroying) return;
    Layer& layer = State();

    // Set before any message goes out. A handler that calls DestroyWindow on this window again
    // gets TRUE and no second round, which is why the record can be looked up below without a null
    // test.
    window->destroying = true;
    // The handles are collected first because each TakeDown erases an entry from the very map this
    // loop walks. A handle whose window has gone by the time its turn comes is turned away by the
    // lookup at the top.
    std::vector<HWND> owned;
    for (auto& [other, record] : layer.windows)
        if (record->owner == handle) owned.push_back(other);
    for (HWND other : owned) TakeDown(other);
    window = LookUpWindow(handle);

    if (window->visible) Hide(handle);
    Deactivate(handle, nullptr);
    SendToWindow(handle, WM_DESTROY, 0, 0);
    SendToWindow(handle, WM_NCDESTROY, 0, 0);

    window = LookUpWindow(handle);
    FlushMessagesOf(handle);
    // Cleared again because a handler of the last messages may have shown the window and so given
    // it the focus after Deactivate ran.
    if (layer.focus == handle) layer.focus = nullptr;
    sdl::DestroyWindow(window->sdl);
    // Has to come before the erase, which frees the record that holds the class pointer.
    // UnregisterClassA refuses a class while this count is above zero, so the pointer is still
    // good here.
    --window->windowClass->liveWindows;
    layer.windows.erase(handle);
}

// Carries out the default action of WM_SYSCOMMAND by way of the ordinary calls, so a command from
// the system menu produces the same messages as one from the program.
LRESULT SystemCommand(HWND handle, WPARAM command) {
    Window* window = LookUpWindow(handle);
    if (!window) return 0;
    // Windows uses the low four bits for its own purposes, such as which edge is dragged: 0xF008
    // has to be read as SC_SIZE, 0xF000.
    switch (command & 0xFFF0) {
        // Only asks: the procedure may keep the window open by not passing WM_CLOSE on to
        // DefWindowProcA, which is what destroys it.
        case SC_CLOSE: SendToWindow(handle, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE:
            if (window->style & WS_MINIMIZEBOX)
                ShowWindow(handle, SW_MINIMIZE);
            else
                Refuse(*window);
            break;
        case SC_MAXIMIZE:
            if (window->style & WS_MAXIMIZEBOX)
                ShowWindow(handle, SW_MAXIMIZE);
            else
                Refuse(*window);
            break;
        case SC_SIZE:
            // Sizing by dragging belongs to windows with a sizing frame; the layer offers it to none, so the
            // SDL window keeps the size the program gave it.
            Refuse(*window);
            break;
        case SC_RESTORE: ShowWindow(handle, SW_RESTORE); break;
        default: break;
    }
    return 0;
}

}  // namespace

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
    // The tests rely on their order: the class name is checked for null and for being an atom
    // before its first character is read. The size must match exactly, and extra bytes are limited
    // to 0 to 40.
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) || !windowClass->lpfnWndProc ||
        !windowClass->lpszClassName || windowClass->cbClsExtra < 0 || windowClass->cbClsExtra > 40 ||
        windowClass->cbWndExtra < 0 || windowClass->cbWndExtra > 40 || IS_INTRESOURCE(windowClass->lpszClassName) ||
        windowClass->lpszClassName[0] == '\0') {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Layer& layer = State();
    // Names clash per instance and without regard to case: "Main" and "MAIN" cannot both be
    // registered for one instance, but two instances may each have a "Main".
    if (FindClass(windowClass->lpszClassName, windowClass->hInstance) != layer.classes.end()) {
        SetError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (CallFails("RegisterClassExA")) return 0;
    auto registered = std::make_unique<WindowClass>();
    registered->name = windowClass->lpszClassName;
    registered->instance = windowClass->hInstance;
    registered->atom = layer.nextAtom++;
    registered->style = windowClass->style;
    registered->procedure = windowClass->lpfnWndProc;
    registered->icon = windowClass->hIcon;
    registered->smallIcon = windowClass->hIconSm;
    registered->cursor = windowClass->hCursor;
    registered->background = windowClass->hbrBackground;
    // Read out first, because the move on the next line leaves `registered` empty.
    const ATOM atom = registered->atom;
    layer.classes.push_back(std::move(registered));
    return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (!className) {
        SetError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    Layer& layer = State();
    auto found = FindClass(className, instance);
    if (found == layer.classes.end()) {
        SetError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Each window keeps a plain pointer to its class, which would dangle if the class went first.
    if ((*found)->liveWindows > 0) {
        SetError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    if (CallFails("UnregisterClassA")) return FALSE;
    // The vector holds owning pointers, so closing the gap moves only those; the other class
    // objects stay where their windows point.
    layer.classes.erase(found);
    return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    // One module: the program, with everything the layer provides linked into it.
    static int imageBase;
    // Every name is refused, the program's own included; only null yields a handle.
    if (moduleName) {
        SetError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The variable's address serves as the handle: it is non-null and the same on each call, and
    // it also matches as the instance that classes are registered under.
    return reinterpret_cast<HMODULE>(&imageBase);
}

// Creates the record and the SDL window first, then runs the creation messages, and shows the
// window last. Each message can end the creation, and the two refusals are undone differently: a
// zero from WM_NCCREATE is followed by WM_NCDESTROY alone, a -1 from WM_CREATE by the full
// TakeDown.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    Layer& layer = State();
    if (!className) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    auto found = FindClass(className, instance);
    if (found == layer.classes.end()) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (style & WS_CHILD) {
        // Every window of the layer is a top-level SDL window.
        SetError(parent ? ERROR_NOT_SUPPORTED : ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // With child windows refused above, a parent here is an owner: the new window is taken down
    // along with it.
    if (parent && !LookUpWindow(parent)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (CallFails("CreateWindowExA")) return nullptr;
    if (!EnsureDisplay()) {
        SetError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }

    // CW_USEDEFAULT: a cascade on the primary display, and an outer size whose client is not the one a
    // program wants, so that its own sizing always has work to do.
    const bool popup = (style & WS_POPUP) != 0;
    if (x == CW_USEDEFAULT) {
        // The offset grows by 26 per window and starts over after eight: the first lands at 26,
        // the eighth at 208, the ninth at 26 again. A default x also replaces whatever y was
        // passed, as a default width replaces the height.
        const int step = 26 * (1 + layer.windowsCreated % 8);
        x = popup ? 0 : step;
        y = popup ? 0 : step;
    }
    if (width == CW_USEDEFAULT) {
        width = popup ? 0 : 640;
        height = popup ? 0 : 480;
    }
    width = std::max(width, 0);
    height = std::max(height, 0);

    auto window = std::make_unique<Window>();
    // Refers to the class object, not to the iterator: a handler that registers another class
    // during creation may reallocate the vector and invalidate `found`.
    WindowClass& windowClass = **found;
    // A handle is a number, not an address: number 3 gives 0x1000C. The counter moves on even when
    // the creation fails later, so that handle is not given out again.
    const HWND handle = reinterpret_cast<HWND>(0x10000 + 4 * layer.nextWindowNumber++);
    window->handle = handle;
    window->windowClass = &windowClass;
    window->procedure = windowClass.procedure;
    window->title = windowName ? windowName : "";
    // Whether the window is shown is kept in `visible`, so the bit is left out of the stored
    // style; the caller's wish is acted on at the end.
    window->style = style & ~WS_VISIBLE;
    window->exStyle = exStyle;
    window->instance = instance;
    window->owner = parent;
    window->outer = RECT{x, y, x + width, y + height};
    window->enabled = !(style & WS_DISABLED);
    // SDL is given the client rectangle, not the outer one; the frame exists only in the layer's
    // arithmetic.
    window->sdl = sdl::CreateWindow(window->title, ClientRectOnScreen(*window));
    if (!window->sdl) {
        SetError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    ShowClassIcon(*window);
    ++windowClass.liveWindows;
    ++layer.windowsCreated;
    // The move into the map transfers only the owning pointer, so this reference still reaches the
    // record while `window` is null from there on.
    Window& created = *window;
    layer.windows.emplace(handle, std::move(window));

    // CREATESTRUCTA lists height before width and y before x. The values are those after the
    // defaults were filled in, and the style still includes WS_VISIBLE.
    CREATESTRUCTA creation{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                           windowName, className, exStyle};
    if (style & (WS_CAPTION | WS_THICKFRAME)) {
        MINMAXINFO limits{};
        SendToWindow(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    }
    if (!SendToWindow(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&creation))) {
        // Refused before it was made: only the last message reaches the procedure.
        created.destroying = true;
        SendToWindow(handle, WM_NCDESTROY, 0, 0);
        sdl::DestroyWindow(created.sdl);
        --windowClass.liveWindows;
        layer.windows.erase(handle);
        return nullptr;
    }
    // The procedure works on a copy and its answer is dropped: the client area still comes from
    // ClientRectOnScreen.
    RECT calculated = created.outer;
    SendToWindow(handle, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calculated));
    if (SendToWindow(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&creation)) == -1) {
        TakeDown(handle);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
    // The procedure may have destroyed the window during WM_CREATE or the showing, and the caller
    // must not get a dead handle.
    return LookUpWindow(handle) ? handle : nullptr;
}

BOOL WINAPI DestroyWindow(HWND handle) {
    Window* window = LookUpWindow(handle);
    if (!window) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->destroying) return TRUE;
    if (CallFails("DestroyWindow")) return FALSE;
    TakeDown(handle);
    return TRUE;
}

// The result is whether the window was visible before, not whether the call worked. A hidden
// window takes the longer path with WM_SHOWWINDOW and the position messages; a visible one only
// changes state and focus.
BOOL WINAPI ShowWindow(HWND handle, int command) {
    Window* window = LookUpWindow(handle);
    if (!window) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (command < SW_HIDE || command > SW_FORCEMINIMIZE) {
        SetError(ERROR_INVALID_SHOWWIN_COMMAND);
        return FALSE;
    }
    if (CallFails("ShowWindow")) return FALSE;
    const BOOL wasVisible = window->visible ? TRUE : FALSE;
    if (command == SW_HIDE) {
        if (!window->visible) return wasVisible;
        SendToWindow(handle, WM_SHOWWINDOW, FALSE, 0);
        Hide(handle);
        Deactivate(handle, nullptr);
        return wasVisible;
    }

    const bool minimize = command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE ||
                          command == SW_FORCEMINIMIZE;
    const bool maximize = command == SW_SHOWMAXIMIZED;
    const bool restore = command == SW_SHOWNORMAL || command == SW_RESTORE || command == SW_SHOWDEFAULT;
    // Of the minimising commands only SW_SHOWMINIMIZED also activates. SW_SHOW activates but
    // neither restores nor maximises, so it leaves a minimised window minimised.
    const bool activate = command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT || command == SW_RESTORE ||
                          command == SW_SHOW || command == SW_SHOWMAXIMIZED || command == SW_SHOWMINIMIZED;

    if (!window->visible) {
        SendToWindow(handle, WM_SHOWWINDOW, TRUE, 0);
        WINDOWPOS position{handle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW};
        SendWindowPosChange(handle, WM_WINDOWPOSCHANGING, position);
        window = LookUpWindow(handle);  // the procedure may have destroyed it
        if (!window) return wasVisible;
        window->visible = true;
        // Commands that name no state, such as SW_SHOW, keep the flags, so a window hidden while
        // minimised comes back minimised.
        if (minimize || maximize || restore) {
            window->minimized = minimize;
            window->maximized = maximize;
        }
        sdl::ShowWindow(window->sdl, ShownState(*window), activate);
        if (activate) Activate(handle);
        SendWindowPosChange(handle, WM_WINDOWPOSCHANGED, position);
        window = LookUpWindow(handle);
        if (window && !window->shownBefore) {
            // A window made hidden learns its size and place on its first showing.
            window->shownBefore = true;
            // Taken before SendSize, whose handler may destroy the window and the record with it.
            const RECT client = ClientRectOnScreen(*window);
            SendSize(handle);
            SendToWindow(handle, WM_MOVE, 0, PackPoint(client.left, client.top));
        }
        return wasVisible;
    }

    const bool wasMinimized = window->minimized;
    const bool wasMaximized = window->maximized;
    if (minimize) {
        window->minimized = true;
        window->maximized = false;
    } else if (maximize) {
        window->maximized = true;
        window->minimized = false;
    } else if (restore) {
        window->minimized = false;
        window->maximized = false;
    }
    // Showing a window in the state it already has sends no WM_SIZE; at most it is activated
    // below.
    if (window->minimized != wasMinimized || window->maximized != wasMaximized) {
        sdl::ShowWindow(window->sdl, ShownState(*window), activate);
        SendSize(handle);
    }
    if (activate && LookUpWindow(handle)) Activate(handle);
    return wasVisible;
}

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
    Window* window = LookUpWindow(handle);
    if (!window) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (CallFails("MoveWindow")) return FALSE;
    width = std::max(width, 0);
    height = std::max(height, 0);
    const RECT before = window->outer;
    const bool moves = before.left != x || before.top != y;
    const bool sizes = before.right - before.left != width || before.bottom - before.top != height;
    WINDOWPOS position{
        handle,
        nullptr,
        x,
        y,
        width,
        height,
        static_cast<UINT>(SWP_NOZORDER | SWP_NOACTIVATE | (moves ? 0 : SWP_NOMOVE) | (sizes ? 0 : SWP_NOSIZE))};
    // Sent even when nothing changes, with both SWP_NOMOVE and SWP_NOSIZE set. The procedure may
    // alter the place and size here, and everything below uses `position`, not the arguments.
    SendWindowPosChange(handle, WM_WINDOWPOSCHANGING, position);
    window = LookUpWindow(handle);
    if (!window) return TRUE;
    // The three rectangles are the proposed outer one, the old outer one and the old client. What
    // the procedure writes back is not read: the outer rectangle below comes from `position`.
    NCCALCSIZE_PARAMS calculation{};
    calculation.rgrc[0] = RECT{position.x, position.y, position.x + position.cx, position.y + position.cy};
    calculation.rgrc[1] = before;
    calculation.rgrc[2] = ClientRectOnScreen(*window);
    calculation.lppos = &position;
    SendToWindow(handle, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&calculation));
    window = LookUpWindow(handle);
    if (!window) return TRUE;
    // Stored before WM_WINDOWPOSCHANGED, because the default procedure reads the record to send
    // WM_MOVE and WM_SIZE.
    window->outer = RECT{position.x, position.y, position.x + position.cx, position.y + position.cy};
    sdl::PlaceWindow(window->sdl, ClientRectOnScreen(*window));
    SendWindowPosChange(handle, WM_WINDOWPOSCHANGED, position);
    window = LookUpWindow(handle);
    if (window && repaint && window->visible) SendToWindow(handle, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect) {
    const Window* window = WindowToMeasure(handle, rect, "GetWindowRect");
    if (!window) return FALSE;
    *rect = window->outer;
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
    const Window* window = WindowToMeasure(handle, rect, "GetClientRect");
    if (!window) return FALSE;
    const RECT client = ClientRectOnScreen(*window);
    *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The reverse of ClientRectOnScreen. A client of {0, 0, 640, 480} with a caption and a sizing
    // frame becomes {-8, -31, 648, 488}, so a window 656 by 519 gives the wanted 640 by 480.
    const FrameMetrics frame = FrameFor(style, exStyle);
    rect->left -= frame.left;
    rect->top -= frame.top + (menu ? 20 : 0);
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

BOOL WINAPI IsWindow(HWND handle) { return LookUpWindow(handle) ? TRUE : FALSE; }

BOOL WINAPI IsWindowVisible(HWND handle) {
    const Window* window = LookUpWindow(handle);
    return window && window->visible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND handle) {
    const Window* window = LookUpWindow(handle);
    return window && window->enabled ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND handle, BOOL enable) {
    Window* window = LookUpWindow(handle);
    if (!window) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The result tells the former state, so FALSE can mean that the window was already enabled as
    // well as that the handle was bad. WM_ENABLE goes out only on a real change, after the flag is
    // set.
    const BOOL wasDisabled = window->enabled ? FALSE : TRUE;
    const bool enabled = enable != FALSE;
    if (window->enabled != enabled) {
        window->enabled = enabled;
        SendToWindow(handle, WM_ENABLE, enabled ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

BOOL WINAPI IsIconic(HWND handle) {
    const Window* window = LookUpWindow(handle);
    return window && window->minimized ? TRUE : FALSE;
}

BOOL WINAPI IsZoomed(HWND handle) {
    const Window* window = LookUpWindow(handle);
    return window && window->maximized ? TRUE : FALSE;
}

LRESULT WINAPI SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!LookUpWindow(handle)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return SendToWindow(handle, message, wParam, lParam);
}

LRESULT WINAPI DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = LookUpWindow(handle);
    if (!window) return 0;
    switch (message) {
        // CreateWindowExA takes zero as a refusal, so a procedure that passes this message on
        // needs TRUE for its window to come into being.
        case WM_NCCREATE: return TRUE;
        case WM_NCCALCSIZE: {
            // Turns the outer rectangle into the client rectangle, in place.
            RECT* rect =
                wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
            if (rect) {
                const FrameMetrics frame = FrameFor(window->style, window->exStyle);
                rect->left += frame.left;
                rect->top += frame.top;
                // Compares with the left edge already moved inwards, so a rectangle smaller than
                // the frame ends up empty, as in ClientRectOnScreen.
                rect->right = std::max(rect->left, rect->right - frame.right);
                rect->bottom = std::max(rect->top, rect->bottom - frame.bottom);
            }
            return 0;
        }
        // WM_MOVE and WM_SIZE after a MoveWindow come from here. A procedure that handles this
        // message without passing it on does not receive them.
        case WM_WINDOWPOSCHANGED: {
            const WINDOWPOS* position = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!position) return 0;
            const RECT client = ClientRectOnScreen(*window);
            if (!(position->flags & SWP_NOMOVE)) SendToWindow(handle, WM_MOVE, 0, PackPoint(client.left, client.top));
            if (!(position->flags & SWP_NOSIZE)) SendSize(handle);
            return 0;
        }
        case WM_CLOSE: DestroyWindow(handle); return 0;
        case WM_SYSCOMMAND: return SystemCommand(handle, wParam);
        case WM_SYSKEYDOWN:
            // Alt+F4: the context bit says Alt was held.
            if (wParam == VK_F4 && (lParam & (1L << 29))) SendToWindow(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_ERASEBKGND:
        case WM_NCACTIVATE: return TRUE;
        // WM_CREATE ends up here too; zero lets the creation go on, where -1 would undo it.
        default: return 0;
    }
}
