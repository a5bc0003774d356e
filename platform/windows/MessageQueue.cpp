// The thread's message queue. Three sources, taken in this order: posted messages (TranslateMessage's
// characters at their front), input (keys and the user's window commands, as SDL reports them), and the
// quit flag of PostQuitMessage, which only becomes a WM_QUIT when nothing else is waiting.
#include <algorithm>
#include <chrono>

#include "platform/windows/Layer.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32::detail {

namespace {

// Milliseconds since the first call, which fixes the start, so the first message made is stamped
// 0. The steady clock keeps changes to the system time out of it, and the cast to DWORD wraps
// after about 49.7 days.
DWORD MessageTime() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MSG{window, message, wParam, lParam, MessageTime(), POINT{0, 0}};
}

// A null window lets every message through, a real handle only that window's, and -1 only those
// with no window. The range includes both ends: 0x100 to 0x108 takes WM_CHAR (0x102) but not
// WM_SYSCOMMAND (0x112). Both limits at 0 mean no range at all.
bool Accepts(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (window == reinterpret_cast<HWND>(-1)) {
        if (message.hwnd) return false;
    } else if (window && message.hwnd != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return message.message >= filterMin && message.message <= filterMax;
}

}  // namespace

void ArriveKey(const KeyEvent& event) {
    if (event.virtualKey <= 0 || event.virtualKey > 0xFE) return;
    Layer& layer = State();
    const int key = MessageKeyOf(event.virtualKey);
    // Alt decides between the system and the ordinary key messages: as it was before this key changed it,
    // so that releasing Alt itself is still a system key.
    const bool altBefore = layer.keyDown[VK_MENU];
    // Done before the target is checked, so the key table follows the keyboard even when no window
    // gets the message. It must also come after altBefore is read.
    UpdateKeyState(event);

    const HWND target = event.target ? event.target : layer.focus;
    const Window* window = LookUpWindow(target);
    if (!window || window->destroying || !window->enabled) return;  // a disabled window takes no input

    const bool alt = event.down ? layer.keyDown[VK_MENU] : altBefore;
    const bool control = layer.keyDown[VK_CONTROL];
    // Alt+X is a system key, Ctrl+Alt+X an ordinary one, and F10 a system key with or without Alt.
    const bool system = (alt && !control) || key == VK_F10;
    bool extended = false;
    const int scanCode = ScanCodeOf(event.virtualKey, &extended);
    // The low word is a repeat count of 1, and bits 16 to 23 hold the scan code. With scan code
    // 0x1E a first press gives 0x001E0001, a held repeat 0x401E0001, a release 0xC01E0001, and a
    // press with Alt down 0x201E0001.
    DWORD lParam = 1 | (static_cast<DWORD>(scanCode & 0xFF) << 16);
    if (extended) lParam |= 1u << 24;
    if (alt && system) lParam |= 1u << 29;
    if (!event.down)
        lParam |= (1u << 30) | (1u << 31);
    else if (event.repeat)
        lParam |= 1u << 30;
    const UINT message = event.down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // The modifiers are stored as they are on arrival, because the program may retrieve and
    // translate the key much later, when other keys are down.
    layer.input.push_back(InputMessage{
        MakeMessage(target, message, static_cast<WPARAM>(key), static_cast<LPARAM>(static_cast<LONG>(lParam))),
        CurrentModifiers()});
}

namespace {

void QueueSystemCommand(HWND handle, WPARAM command, bool fromQuitRequest) {
    const Window* window = LookUpWindow(handle);
    // The same test as for keys: a disabled window gets no close, minimize or maximize command,
    // not even from a quit request.
    if (!window || window->destroying || !window->enabled) return;
    State().input.push_back(
        InputMessage{MakeMessage(handle, WM_SYSCOMMAND, command, 0), CurrentModifiers(), fromQuitRequest});
}

}  // namespace

void ArriveSystemCommand(HWND handle, WPARAM command) { QueueSystemCommand(handle, command, false); }

void ArriveCloseRequest(HWND handle) { ArriveSystemCommand(handle, SC_CLOSE); }

void ArriveQuitRequest() {
    // SDL turns SIGINT and SIGTERM into its quit request: the program's top-level windows are closed the
    // way the user would close them.
    Layer& layer = State();
    // While a message box is up nothing is queued; the request is only remembered in
    // quitDuringBox.
    if (layer.boxesUp > 0) {
        layer.quitDuringBox = true;
        return;
    }
    for (auto& [handle, window] : layer.windows)
        if (!window->owner) QueueSystemCommand(handle, SC_CLOSE, true);
}

bool QuitRequestWaiting() {
    const auto& input = State().input;
    // An entry counts until PeekMessageA removes it or FlushMessagesOf drops it with its window.
    return std::any_of(input.begin(), input.end(), [](const InputMessage& entry) { return entry.fromQuitRequest; });
}

void ArriveFocus(HWND handle) {
    if (LookUpWindow(handle)) State().focus = handle;
}

void ArriveRestored(HWND handle) {
    Window* window = LookUpWindow(handle);
    // A restore reported for a window that is in neither state ends here, so no size is sent for
    // it. Otherwise both flags are cleared before SendSize runs.
    if (!window || (!window->minimized && !window->maximized)) return;
    window->minimized = false;
    window->maximized = false;
    SendSize(handle);
}

void FlushMessagesOf(HWND handle) {
    Layer& layer = State();
    std::erase_if(layer.posted, [&](const MSG& message) { return message.hwnd == handle; });
    std::erase_if(layer.input, [&](const InputMessage& entry) { return entry.message.hwnd == handle; });
}

}  // namespace win32::detail

using namespace win32::detail;
namespace sdl = win32::sdl;

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null window is allowed: the message is queued without one, and DispatchMessageA later
    // passes it to nobody.
    if (window && !LookUpWindow(window)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (CallFails("PostMessageA")) return FALSE;
    State().posted.push_back(MakeMessage(window, message, wParam, lParam));
    return TRUE;
}

VOID WINAPI PostQuitMessage(int exitCode) {
    // Not a queued message but a flag: repeated calls give one WM_QUIT, with the latest code.
    Layer& layer = State();
    layer.quitPosted = true;
    layer.quitCode = exitCode;
}

BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // -1 is a filter value and not a handle, so it skips the lookup.
    if (window && window != reinterpret_cast<HWND>(-1) && !LookUpWindow(window)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Layer& layer = State();
    // Pumped before the search, so that a key or command that has just come in can be returned by
    // this same call.
    if (layer.display == DisplayState::Open) sdl::PumpEvents();
    const bool remove = (removeFlags & PM_REMOVE) != 0;

    // Takes the oldest match; messages the filter refuses keep their place in the queue.
    auto posted = std::find_if(layer.posted.begin(), layer.posted.end(),
                               [&](const MSG& m) { return Accepts(m, window, filterMin, filterMax); });
    if (posted != layer.posted.end()) {
        *message = *posted;
        // Erasing invalidates the iterator, so the message is copied out first.
        if (remove) layer.posted.erase(posted);
        return TRUE;
    }
    auto input = std::find_if(layer.input.begin(), layer.input.end(), [&](const InputMessage& entry) {
        return Accepts(entry.message, window, filterMin, filterMax);
    });
    if (input != layer.input.end()) {
        *message = input->message;
        // Kept for TranslateMessage, which gets only the MSG. Set on a mere peek too, and replaced
        // by the next input retrieved, so a key has to be translated before that.
        layer.retrievedModifiers = input->modifiers;
        if (remove) layer.input.erase(input);
        return TRUE;
    }
    // The filters are not applied here: a call for one window or a narrow range also gets WM_QUIT.
    // Without PM_REMOVE the flag stays set and the next call can return it again.
    if (layer.quitPosted) {
        *message = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(layer.quitCode), 0);
        if (remove) layer.quitPosted = false;
        return TRUE;
    }
    // Nothing waiting: the record is left as it was.
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG* message) {
    if (!message) return FALSE;
    switch (message->message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            // A negative result means the key types nothing; no message is added, but the return
            // value is still TRUE.
            const int character = CharacterFor(static_cast<int>(message->wParam), State().retrievedModifiers);
            if (character >= 0) {
                const UINT kind = message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
                // At the front, so the character overtakes messages posted before the key was
                // translated.
                State().posted.push_front(
                    MakeMessage(message->hwnd, kind, static_cast<WPARAM>(character), message->lParam));
            }
            return TRUE;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP: return TRUE;
        default: return FALSE;
    }
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
    if (!message || !message->hwnd) return 0;
    // The window may have been destroyed since the message was retrieved.
    if (!LookUpWindow(message->hwnd)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return SendToWindow(message->hwnd, message->message, message->wParam, message->lParam);
}
