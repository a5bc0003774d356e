// File attributes over POSIX stat: what Windows records of a file, in its units.
#include <cerrno>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/windows/Layer.hpp"

using namespace win32::detail;

namespace {

// Seconds between 1 January 1601, where FILETIME counts from, and the Unix epoch.
constexpr ULONGLONG kEpochDifferenceSeconds = 11644473600ULL;

FILETIME FileTimeOf(const timespec& time) {
    // Times before 1601 cannot be told; they show as its start.
    const long long seconds = static_cast<long long>(time.tv_sec) + static_cast<long long>(kEpochDifferenceSeconds);
    const ULONGLONG ticks =
        seconds < 0 ? 0 : static_cast<ULONGLONG>(seconds) * 10000000ULL + static_cast<ULONGLONG>(time.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFULL), static_cast<DWORD>(ticks >> 32)};
}

DWORD ErrorOf(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

BOOL WINAPI GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID information) {
    if (fileName == nullptr || information == nullptr || infoLevel != GetFileExInfoStandard) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (CallFails("GetFileAttributesExA")) return FALSE;
    struct stat status {};
    if (stat(fileName, &status) != 0) {
        SetError(ErrorOf(errno));
        return FALSE;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (S_ISDIR(status.st_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (access(fileName, W_OK) != 0 && errno == EACCES) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    // Windows gives a file without any other attribute this one alone.
    if (data.dwFileAttributes == 0) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // POSIX records no creation time; the last status change is the nearest it has.
    data.ftCreationTime = FileTimeOf(status.st_ctim);
    data.ftLastAccessTime = FileTimeOf(status.st_atim);
    data.ftLastWriteTime = FileTimeOf(status.st_mtim);
    if (!S_ISDIR(status.st_mode)) {
        const ULONGLONG size = static_cast<ULONGLONG>(status.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFULL);
    }
    *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information) = data;
    return TRUE;
}
