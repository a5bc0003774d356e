// File attributes over POSIX stat, and files opened for reading over POSIX descriptors: what Windows
// records of a file, in its units and with its errors.
#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include <fcntl.h>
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

// ---- Files opened for reading --------------------------------------------------------------------------

namespace {

// A handle is the address of one of these while it is open; the layer keeps the set, so that a handle
// closed twice or never made is refused instead of followed.
struct OpenFile {
    int fd;
};

std::mutex& HandlesLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::unordered_set<OpenFile*>& Handles() {
    static auto* handles = new std::unordered_set<OpenFile*>;
    return *handles;
}

// The descriptor behind a live file handle, or -1 after setting ERROR_INVALID_HANDLE.
int DescriptorOf(HANDLE handle) {
    OpenFile* file = static_cast<OpenFile*>(handle);
    std::lock_guard<std::mutex> hold(HandlesLock());
    if (Handles().count(file) == 0) {
        SetError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return file->fd;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                          DWORD, HANDLE) {
    if (fileName == nullptr || desiredAccess != GENERIC_READ || creationDisposition != OPEN_EXISTING) {
        SetError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (CallFails("CreateFileA")) return INVALID_HANDLE_VALUE;
    // Without O_NONBLOCK, opening a pipe that nobody writes would wait for a writer.
    const int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(errno == ENXIO ? ERROR_FILE_NOT_FOUND : ErrorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        SetError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    OpenFile* file = new OpenFile{fd};
    std::lock_guard<std::mutex> hold(HandlesLock());
    Handles().insert(file);
    return file;
}

DWORD WINAPI GetFileType(HANDLE file) {
    const int fd = DescriptorOf(file);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) return FILE_TYPE_UNKNOWN;
    SetError(NO_ERROR);
    if (S_ISREG(status.st_mode)) return FILE_TYPE_DISK;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
    if (S_ISCHR(status.st_mode)) return FILE_TYPE_CHAR;
    return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    const int fd = DescriptorOf(file);
    if (fd < 0) return FALSE;
    if (size == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (CallFails("GetFileSizeEx")) return FALSE;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        SetError(ErrorOf(errno));
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(status.st_size);
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    const int fd = DescriptorOf(file);
    if (fd < 0) return FALSE;
    if ((buffer == nullptr && bytesToRead > 0) || bytesRead == nullptr || overlapped != nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesRead = 0;
    if (CallFails("ReadFile")) return FALSE;
    for (;;) {
        const ssize_t got = read(fd, buffer, bytesToRead);
        if (got >= 0) {
            *bytesRead = static_cast<DWORD>(got);
            return TRUE;
        }
        if (errno == EINTR) continue;
        // A pipe with nothing in it: Windows would wait; the layer never does.
        SetError(errno == EAGAIN ? ERROR_NO_DATA : errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
        return FALSE;
    }
}

BOOL WINAPI CloseHandle(HANDLE object) {
    OpenFile* file = static_cast<OpenFile*>(object);
    {
        std::lock_guard<std::mutex> hold(HandlesLock());
        if (Handles().erase(file) == 0) {
            SetError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    close(file->fd);
    delete file;
    return TRUE;
}
