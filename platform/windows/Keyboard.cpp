// The keyboard: the state of every key (held, pressed since GetAsyncKeyState last asked, Caps Lock) as
// key events change it, the scan codes that key messages carry, and the characters TranslateMessage makes
// of key presses (a US layout).
#include <cstring>

#include "platform/windows/Layer.hpp"

namespace win32::detail {

namespace {

// Several keys share a code and differ only in `extended`: VK_HOME and VK_NUMPAD7 both have 0x47,
// and only VK_HOME is extended.
struct ScanCode {
    int virtualKey;
    int code;  // PC set 1
    bool extended;
};

// Keys whose scan codes do not follow from the rows below.
constexpr ScanCode kScanCodes[] = {
    {VK_ESCAPE, 0x01, false},   {VK_OEM_MINUS, 0x0C, false}, {VK_OEM_PLUS, 0x0D, false},   {VK_BACK, 0x0E, false},
    {VK_TAB, 0x0F, false},      {VK_OEM_4, 0x1A, false},     {VK_OEM_6, 0x1B, false},      {VK_RETURN, 0x1C, false},
    {VK_CONTROL, 0x1D, false},  {VK_LCONTROL, 0x1D, false},  {VK_RCONTROL, 0x1D, true},    {VK_OEM_1, 0x27, false},
    {VK_OEM_7, 0x28, false},    {VK_OEM_3, 0x29, false},     {VK_SHIFT, 0x2A, false},      {VK_LSHIFT, 0x2A, false},
    {VK_OEM_5, 0x2B, false},    {VK_OEM_COMMA, 0x33, false}, {VK_OEM_PERIOD, 0x34, false}, {VK_OEM_2, 0x35, false},
    {VK_RSHIFT, 0x36, false},   {VK_MULTIPLY, 0x37, false},  {VK_MENU, 0x38, false},       {VK_LMENU, 0x38, false},
    {VK_RMENU, 0x38, true},     {VK_SPACE, 0x39, false},     {VK_CAPITAL, 0x3A, false},    {VK_NUMLOCK, 0x45, false},
    {VK_SCROLL, 0x46, false},   {VK_NUMPAD7, 0x47, false},   {VK_NUMPAD8, 0x48, false},    {VK_NUMPAD9, 0x49, false},
    {VK_SUBTRACT, 0x4A, false}, {VK_NUMPAD4, 0x4B, false},   {VK_NUMPAD5, 0x4C, false},    {VK_NUMPAD6, 0x4D, false},
    {VK_ADD, 0x4E, false},      {VK_NUMPAD1, 0x4F, false},   {VK_NUMPAD2, 0x50, false},    {VK_NUMPAD3, 0x51, false},
    {VK_NUMPAD0, 0x52, false},  {VK_DECIMAL, 0x53, false},   {VK_F11, 0x57, false},        {VK_F12, 0x58, false},
    {VK_DIVIDE, 0x35, true},    {VK_HOME, 0x47, true},       {VK_UP, 0x48, true},          {VK_PRIOR, 0x49, true},
    {VK_LEFT, 0x4B, true},      {VK_RIGHT, 0x4D, true},      {VK_END, 0x4F, true},         {VK_DOWN, 0x50, true},
    {VK_NEXT, 0x51, true},      {VK_INSERT, 0x52, true},     {VK_DELETE, 0x53, true},      {VK_LWIN, 0x5B, true},
    {VK_RWIN, 0x5C, true},      {VK_APPS, 0x5D, true},       {VK_SNAPSHOT, 0x37, true},    {VK_PAUSE, 0x45, false},
};

// The letter rows of the keyboard, each starting at the scan code given.
struct Row {
    // Virtual keys of digits and letters equal their ASCII characters, so a key can be searched
    // for in this string directly.
    const char* keys;
    // Codes rise by one along the row: E, at index 2 of "QWERTYUIOP", gets 0x10 + 2 = 0x12.
    int firstCode;
};
constexpr Row kLetterRows[] = {{"1234567890", 0x02}, {"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};

// Unshifted and shifted characters of the punctuation keys.
struct Punctuation {
    int virtualKey;
    char plain;
    char shifted;
};
constexpr Punctuation kPunctuation[] = {
    {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
};

// Indexed by the digit's value, so it starts with the 0 key, not with 1 as the keyboard row does:
// '2' gives '@'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

int LeftKeyOf(int genericKey) {
    return genericKey == VK_SHIFT ? VK_LSHIFT : genericKey == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
}

}  // namespace

int MessageKeyOf(int virtualKey) {
    switch (virtualKey) {
        case VK_LSHIFT:
        case VK_RSHIFT: return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL: return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU: return VK_MENU;
        default: return virtualKey;
    }
}

// GetAsyncKeyState tells the two sides of Shift, Ctrl and Alt apart and also answers for either side.
void UpdateKeyState(const KeyEvent& event) {
    Layer& layer = State();
    auto setKey = [&](int key, bool isDown) {
        if (isDown) layer.keyPressedSinceRead[key] = true;
        layer.keyDown[key] = isDown;
    };
    const int generic = MessageKeyOf(event.virtualKey);
    int sided = event.virtualKey;
    if (sided == VK_SHIFT || sided == VK_CONTROL || sided == VK_MENU) sided = LeftKeyOf(sided);  // alone: the left key
    if (sided == generic) {
        setKey(event.virtualKey, event.down);
    } else {
        setKey(sided, event.down);
        const int left = LeftKeyOf(generic);
        layer.keyDown[generic] = layer.keyDown[left] || layer.keyDown[left + 1];
        if (event.down) layer.keyPressedSinceRead[generic] = true;
    }
    if (event.capsLock >= 0)
        layer.capsLock = event.capsLock != 0;
    else if (generic == VK_CAPITAL && event.down && !event.repeat)
        layer.capsLock = !layer.capsLock;
}

Modifiers CurrentModifiers() {
    const Layer& layer = State();
    return Modifiers{layer.keyDown[VK_SHIFT], layer.keyDown[VK_CONTROL], layer.keyDown[VK_MENU], layer.capsLock};
}

// Tries the table, then the rows, then the function keys. `extended` must not be null: it is
// written on every call, and stays false for all but the table's extended keys. An unknown key
// gives 0.
int ScanCodeOf(int virtualKey, bool* extended) {
    *extended = false;
    for (const ScanCode& entry : kScanCodes) {
        if (entry.virtualKey == virtualKey) {
            *extended = entry.extended;
            return entry.code;
        }
    }
    for (const Row& row : kLetterRows) {
        // strchr asked for 0 finds the string's terminator, so without the test for 0 that key
        // would get a code just past the row's end.
        if (const char* at = std::strchr(row.keys, virtualKey); at && virtualKey != 0)
            return row.firstCode + static_cast<int>(at - row.keys);
    }
    // F1 to F10 run from 0x3B to 0x44. F11 and F12 do not continue the run, so they stand in the
    // table.
    if (virtualKey >= VK_F1 && virtualKey <= VK_F10) return 0x3B + (virtualKey - VK_F1);
    return 0;
}

// Gives the character a key press makes, or -1 when it makes none. The order matters: the keys
// that still give a character with Control held are settled before the test that turns Control
// away.
int CharacterFor(int virtualKey, const Modifiers& modifiers) {
    switch (virtualKey) {
        case VK_ESCAPE: return 0x1B;
        case VK_BACK: return modifiers.control ? 0x7F : 0x08;
        case VK_TAB: return 0x09;
        case VK_RETURN: return modifiers.shift || modifiers.control ? 0x0A : 0x0D;
        case VK_SPACE: return ' ';
        default: break;
    }
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        // Control with a letter gives its control code whatever Shift and Caps Lock say: Ctrl+C is
        // 'C' - 'A' + 1 = 3.
        if (modifiers.control) return virtualKey - 'A' + 1;
        // Shift and Caps Lock cancel each other out: either alone gives a capital, both together a
        // small letter.
        return modifiers.shift != modifiers.capsLock ? virtualKey : virtualKey - 'A' + 'a';
    }
    if (modifiers.control) return -1;
    // Caps Lock counts for letters only; from here on Shift alone picks the character.
    if (virtualKey >= '0' && virtualKey <= '9') return modifiers.shift ? kShiftedDigits[virtualKey - '0'] : virtualKey;
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) return '0' + (virtualKey - VK_NUMPAD0);
    switch (virtualKey) {
        case VK_MULTIPLY: return '*';
        case VK_ADD: return '+';
        case VK_SUBTRACT: return '-';
        case VK_DECIMAL: return '.';
        case VK_DIVIDE: return '/';
        default: break;
    }
    for (const Punctuation& key : kPunctuation)
        if (key.virtualKey == virtualKey) return modifiers.shift ? key.shifted : key.plain;
    return -1;
}

}  // namespace win32::detail

using namespace win32::detail;

SHORT WINAPI GetAsyncKeyState(int virtualKey) {
    // The key indexes arrays of 256 entries, so anything outside them is turned away first.
    if (virtualKey < 0 || virtualKey > 0xFF) return 0;
    // The state is as of SDL's events read last, by the PeekMessageA of the current pass of the loop:
    // reading SDL again for every key asked about would cost more than it tells.
    Layer& layer = State();
    WORD state = 0;
    if (layer.keyDown[virtualKey]) state |= 0x8000;
    if (layer.keyPressedSinceRead[virtualKey]) state |= 0x0001;
    // Reading uses up the low bit: if the key stays down with no new press noted, the first call
    // gives 0x8001 and the next 0x8000.
    layer.keyPressedSinceRead[virtualKey] = false;
    // The high bit becomes the sign, so a key that is down gives a negative value.
    return static_cast<SHORT>(state);
}
