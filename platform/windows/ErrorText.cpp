// The thread's last error and the system's English texts for error codes, from one table. The texts are
// given as FormatMessageA gives them: each ends in CR LF.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/windows/Layer.hpp"

namespace {

// Each thread has its own copy, so a failure on one thread never changes what GetLastError returns
// on another.
thread_local DWORD lastError = ERROR_SUCCESS;

// The view points at a string literal, which lives as long as the program, so an entry's text can
// be used without copying or freeing it.
struct SystemText {
    DWORD code;
    std::string_view text;
};

// TextOf searches from the top and stops at the first match, so the order is free but a second
// entry for the same code would never be found.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_NO_DATA, "The pipe is being closed.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
    {ERROR_INVALID_MENU_HANDLE, "Invalid menu handle.\r\n"},
    {ERROR_TLW_WITH_WSCHILD, "Cannot create a top-level child window.\r\n"},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class.\r\n"},
    {ERROR_WINDOW_OF_OTHER_THREAD, "Invalid window; it belongs to other thread.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists.\r\n"},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist.\r\n"},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows.\r\n"},
    {ERROR_INVALID_INDEX, "Invalid index.\r\n"},
    {ERROR_DESTROY_OBJECT_OF_OTHER_THREAD, "Cannot destroy object created by another thread.\r\n"},
    {ERROR_INVALID_MSGBOX_STYLE, "Invalid message box style.\r\n"},
    {ERROR_INVALID_SHOWWIN_COMMAND, "Cannot show or remove the window in the way specified.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found in the image file.\r\n"},
};

// The result points into the static table and stays valid; it is null for a code the table lacks.
const SystemText* TextOf(DWORD code) {
    for (const SystemText& entry : kSystemTexts)
        if (entry.code == code) return &entry;
    return nullptr;
}

// The texts are English: the neutral, default and English language ids find them.
bool IsEnglishOrDefault(DWORD languageId) {
    // The low ten bits hold the primary language and the bits above them the sublanguage. 0x0409
    // and 0x0809 both give 0x09, LANG_ENGLISH, and pass; 0x0407 gives 0x07 and is refused.
    const DWORD primary = languageId & 0x3FF;
    return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

}  // namespace

using namespace win32::detail;

DWORD WINAPI GetLastError() { return lastError; }

VOID WINAPI SetLastError(DWORD errorCode) { lastError = errorCode; }

// Returns the number of characters written without the terminator, or 0 on failure with the last
// error saying why.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                            va_list* arguments) {
    (void)arguments;  // every system text the table holds is used as it stands
    const bool allocates = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really the address of the caller's pointer.
    // Clearing it before the checks means that each failing return below leaves null there, which
    // LocalFree accepts.
    if (allocates && buffer) *reinterpret_cast<LPSTR*>(buffer) = nullptr;
    if (!buffer || (flags & FORMAT_MESSAGE_FROM_STRING) || !(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A null source passes this check, and the lookup goes on to the system table.
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source) {
        // The program's own modules hold no message tables.
        SetError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    if (!IsEnglishOrDefault(languageId)) {
        SetError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    const SystemText* found = TextOf(messageId);
    if (!found) {
        SetError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::string_view text = found->text;
    // CR LF is counted, the terminator is not: "Access is denied." with its line end gives 19, so
    // a caller's own buffer needs a size of at least 20.
    const DWORD length = static_cast<DWORD>(text.size());
    if (!allocates && size < length + 1) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (CallFails("FormatMessageA")) return 0;
    if (allocates) {
        // nSize is the least the buffer must hold.
        const std::size_t bytes = std::max<std::size_t>(length + 1, size);
        // For a length of 19, a size of 0 allocates 20 bytes and a size of 256 allocates 256.
        char* memory = static_cast<char*>(std::malloc(bytes));
        if (!memory) {
            SetError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(memory, text.data(), length);
        // The copy takes only the view's characters, so the terminator has to be added by hand.
        memory[length] = '\0';
        // LocalFree releases only addresses in this set; a block left out of it could not be freed
        // by the caller.
        State().localAllocations.insert(memory);
        *reinterpret_cast<LPSTR*>(buffer) = memory;
        return length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

// Returns null on success and the handle itself on failure, when the block still belongs to the
// caller.
HLOCAL WINAPI LocalFree(HLOCAL memory) {
    // Null counts as success and leaves the last error alone.
    if (!memory) return nullptr;
    auto& allocations = State().localAllocations;
    // The address is only looked up, not followed, so an unknown pointer is refused without its
    // memory being touched.
    auto found = allocations.find(memory);
    if (found == allocations.end()) {
        SetError(ERROR_INVALID_HANDLE);
        return memory;
    }
    // This comes before the erase, so after a planned failure the block is still listed and a
    // later call can free it.
    if (CallFails("LocalFree")) return memory;
    // The entry goes first, so the set does not list an address whose memory has been given back.
    allocations.erase(found);
    std::free(memory);
    return nullptr;
}
