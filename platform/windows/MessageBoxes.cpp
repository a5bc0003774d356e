// Message boxes: modal to their owner, which stays disabled while the box is up. A box is answered by
// the test controls' script, by a real SDL box, or, with no display, written to standard error and
// answered with its first button.
#include <algorithm>
#include <cstdio>

#include "platform/windows/DeviceWindowServices.hpp"
#include "platform/windows/Layer.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32::detail {

bool ButtonsFor(UINT type, std::vector<sdl::BoxButton>& buttons) {
    struct Choice {
        int id;
        const char* label;
    };
    static const std::vector<Choice> kByType[] = {
        {{IDOK, "OK"}},
        {{IDOK, "OK"}, {IDCANCEL, "Cancel"}},
        {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}},
        {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}},
        {{IDYES, "Yes"}, {IDNO, "No"}},
        {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}},
        {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "Try Again"}, {IDCONTINUE, "Continue"}},
    };
    const UINT kind = type & MB_TYPEMASK;
    if (kind >= std::size(kByType)) return false;
    const auto& choices = kByType[kind];
    std::size_t defaultButton = (type & MB_DEFMASK) >> 8;
    if (defaultButton >= choices.size()) defaultButton = 0;
    buttons.clear();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Escape answers Cancel where there is one, and OK when it is the only button; otherwise (Yes/No)
        // it does nothing.
        const bool escape = choices[i].id == IDCANCEL || (kind == MB_OK && choices[i].id == IDOK);
        buttons.push_back(sdl::BoxButton{choices[i].id, choices[i].label, i == defaultButton, escape});
    }
    return true;
}

namespace {

bool HasButton(const std::vector<sdl::BoxButton>& buttons, int id) {
    for (const sdl::BoxButton& button : buttons)
        if (button.id == id) return true;
    return false;
}

// What a box gives when it goes without a choice: what Escape would give (Cancel, or OK when it is the
// only button), and for a box Escape cannot answer its last button, which is never the one that goes
// ahead (No of Yes/No).
int UnansweredResult(const std::vector<sdl::BoxButton>& buttons) {
    for (const sdl::BoxButton& button : buttons)
        if (button.escapeKeyDefault) return button.id;
    return buttons.back().id;
}

sdl::BoxIcon IconFor(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR: return sdl::BoxIcon::Error;
        case MB_ICONWARNING: return sdl::BoxIcon::Warning;
        case MB_ICONQUESTION:
        case MB_ICONINFORMATION: return sdl::BoxIcon::Information;
        default: return sdl::BoxIcon::None;
    }
}

void WriteToStandardError(const std::string& caption, const std::string& text) {
    std::string line = caption + ": ";
    for (char c : text)
        if (c != '\r') line += c;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// A real box. One closed without a choice answers as Escape would; one Escape cannot answer (Yes/No)
// comes back until a button is chosen or a quit request ends it.
int AskThroughSdl(HWND owner, const win32::MessageBoxRecord& record, const std::vector<sdl::BoxButton>& buttons) {
    const bool escapeAnswers = std::any_of(buttons.begin(), buttons.end(),
                                           [](const sdl::BoxButton& button) { return button.escapeKeyDefault; });
    constexpr int kShowings = 16;  // a box that SDL closes at once every time must not hold the program
    for (int showing = 0; showing < kShowings; ++showing) {
        // A signal that SDL has noted since its events were last read ends the box before it shows.
        sdl::PumpEvents();
        if (State().quitDuringBox) break;
        int chosen = 0;
        switch (sdl::ShowMessageBox(SdlWindowOf(owner), record.caption, record.text, IconFor(record.style), buttons,
                                    chosen)) {
            case sdl::BoxEnd::Chosen:
                if (HasButton(buttons, chosen)) return chosen;
                break;
            case sdl::BoxEnd::Closed:
                if (escapeAnswers) return UnansweredResult(buttons);
                break;
            case sdl::BoxEnd::NotShown: WriteToStandardError(record.caption, record.text); return buttons.front().id;
        }
    }
    return UnansweredResult(buttons);
}

}  // namespace

}  // namespace win32::detail

using namespace win32::detail;
namespace sdl = win32::sdl;

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (owner && !LookUpWindow(owner)) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::vector<win32::sdl::BoxButton> buttons;
    if (!ButtonsFor(type, buttons)) {
        SetError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    if (CallFails("MessageBoxA")) return 0;
    Layer& layer = State();
    win32::MessageBoxRecord record{owner, text ? text : "", caption ? caption : "Error", caption == nullptr, type,
                                   false};

    // Modal: the owner takes no input until the box is gone, and is enabled again before it goes.
    const bool disablesOwner = owner && IsWindowEnabled(owner);
    if (disablesOwner) EnableWindow(owner, FALSE);
    record.ownerWasDisabled = owner && !IsWindowEnabled(owner);
    NoteMessageBox(record);
    ++layer.boxesUp;

    const int firstButton = buttons.front().id;
    int answer = firstButton;
    if (!EnsureDisplay()) {
        WriteToStandardError(record.caption, record.text);
    } else if (QuitRequestWaiting()) {
        // The close requests of SIGINT or SIGTERM have not been taken yet: the box goes at once, as
        // Windows' boxes go while a quit message waits.
        answer = UnansweredResult(buttons);
    } else if (ScriptedAnswer(record, answer)) {
        if (!HasButton(buttons, answer)) answer = firstButton;
    } else if (OffscreenDisplay()) {
        // Nobody sees the offscreen display (the capture tool draws on it): nobody could answer a box.
        WriteToStandardError(record.caption, record.text);
    } else {
        answer = AskThroughSdl(owner, record, buttons);
        // What the user did meanwhile (keys, the owner's close box, SIGINT) is taken while the owner is
        // still disabled: as on Windows, a disabled window's input is lost, and a quit request ends the box.
        sdl::PumpEvents();
    }
    // A quit request while the box was up ends it unanswered, as a quit message ends a modal loop.
    if (layer.quitDuringBox) answer = UnansweredResult(buttons);

    if (disablesOwner && LookUpWindow(owner)) EnableWindow(owner, TRUE);
    --layer.boxesUp;
    if (layer.quitDuringBox && layer.boxesUp == 0) {
        // Now that the owner takes input again, the request closes the windows as the user would.
        layer.quitDuringBox = false;
        ArriveQuitRequest();
    }
    return answer;
}
