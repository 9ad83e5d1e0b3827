/*
 * Emulates part of the Win32 file API on POSIX descriptors: attributes, opening existing regular
 * files for reading only, size, seek, read and close. Every API function except GetLastError and
 * SetLastError first calls Enter for the optional call trace. Each then sets the calling thread's
 * last error, ERROR_SUCCESS on success or an errno-derived code through FailWith on failure.
 * Handles are opaque keys in a process-wide table that maps them to descriptors. The W entry
 * points convert their UTF-16 name to UTF-8 with AnsiFromWide and then take the same path as the A
 * ones.
 */
#include "kernel/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// Per thread: one thread's failures never change what GetLastError reports on another. Each thread
// starts at ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// A single trace for the whole process, created on first use and replaced only through
// SetCallTrace.
kernel::CallTrace& Trace() {
    static kernel::CallTrace trace;
    return trace;
}

// Calls the trace only when it tests true, so an empty trace makes this a no-op.
void Enter(std::string_view routine) {
    if (const kernel::CallTrace& trace = Trace()) trace(routine);
}

// Codes not listed here, such as EIO, become ERROR_GEN_FAILURE. Opening a directory (EISDIR)
// reports ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int e) {
    switch (e) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EISDIR: case EROFS: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: case EOVERFLOW: return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return ERROR_GEN_FAILURE;
    }
}

// Lets a failure path set the error and return its sentinel in one statement. Callers pass BOOL{0}
// rather than 0 so that R is BOOL and not int.
template <class R>
R FailWith(DWORD code, R result) {
    t_lastError = code;
    return result;
}

// Handles map to descriptors through a table, so that a handle that was
// never given out, or is already closed, cannot reach someone else's
// descriptor. Values are multiples of 4, never 0 or INVALID_HANDLE_VALUE.
class HandleTable {
public:
    // next_ grows by 4 before each use and is never decreased, so handles run 4, 8, 12 and so on,
    // and a closed handle's value is never given out again.
    HANDLE Add(int fd) {
        std::lock_guard lock(mutex_);
        next_ += 4;
        fds_.emplace(next_, fd);
        return reinterpret_cast<HANDLE>(next_);
    }
    // -1 stands for an unknown or closed handle, which every caller reports as
    // ERROR_INVALID_HANDLE.
    int Find(HANDLE h) {
        std::lock_guard lock(mutex_);
        auto it = fds_.find(reinterpret_cast<uintptr_t>(h));
        return it == fds_.end() ? -1 : it->second;
    }
    // Erasing under the lock means a second CloseHandle of the same handle, even from another
    // thread, gets -1.
    int Remove(HANDLE h) {
        std::lock_guard lock(mutex_);
        auto it = fds_.find(reinterpret_cast<uintptr_t>(h));
        if (it == fds_.end()) return -1;
        int fd = it->second;
        fds_.erase(it);
        return fd;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, int> fds_;
    uintptr_t next_ = 0;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// True when some descriptor anywhere holds the file open for writing: the
// kernel then refuses a read lease with EAGAIN. Any other refusal (not the
// owner, leases disabled, unsupported file system) tells nothing: false.
// A lease that another process breaks during the probe signals its holder;
// the signal is set to SIGURG, whose default action is to ignore it, so the
// probe can never end the program.
bool OpenForWritingElsewhere(int fd) {
    // If the lease signal cannot be set, the probe is skipped and the file counts as not open for
    // writing.
    if (fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
    // A granted read lease proves there are no writers, and it is released at once.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

// stat follows symbolic links, so a link reports its target's attributes.
DWORD AttributesOf(const char* name) {
    if (!name) return FailWith(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    struct stat st;
    if (stat(name, &st) != 0) return FailWith(ErrorFromErrno(errno), INVALID_FILE_ATTRIBUTES);
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only when no write permission bit is set for anyone; this reflects the mode bits, not
    // whether the caller could actually write.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    std::string_view path(name);
    // With no slash, npos + 1 wraps to 0 and the whole name is the base. A name ending in '/' has
    // an empty base and is never hidden.
    std::string_view base = path.substr(path.find_last_of('/') + 1);
    // ".profile" counts as hidden, while "." and ".." do not.
    if (base.size() > 1 && base[0] == '.' && base != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    t_lastError = ERROR_SUCCESS;
    // A writable regular file has no attribute bits set, so it reports FILE_ATTRIBUTE_NORMAL
    // instead of 0.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

HANDLE Open(const char* name, DWORD access, DWORD share, DWORD creation) {
    if (!name) return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Only exactly GENERIC_READ with OPEN_EXISTING is supported; any other access or disposition
    // fails with ERROR_NOT_SUPPORTED before the file is touched.
    if (access != GENERIC_READ || creation != OPEN_EXISTING) return FailWith(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
    // Non-blocking only for the open itself: a pipe without a writer would block.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailWith(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    struct stat st;
    DWORD error = ERROR_SUCCESS;
    // The checks run on the open descriptor: anything but a regular file (directory, FIFO, device)
    // is refused. Without FILE_SHARE_WRITE, a file someone else has open for writing gives
    // ERROR_SHARING_VIOLATION. Finally O_NONBLOCK is cleared so that ReadFile blocks normally.
    if (fstat(fd, &st) != 0) error = ErrorFromErrno(errno);
    else if (!S_ISREG(st.st_mode)) error = ERROR_ACCESS_DENIED;
    else if ((share & FILE_SHARE_WRITE) == 0 && OpenForWritingElsewhere(fd)) error = ERROR_SHARING_VIOLATION;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = ErrorFromErrno(errno);
    // Any failure after open closes the descriptor, so no failed call keeps a descriptor open.
    if (error != ERROR_SUCCESS) {
        close(fd);
        return FailWith(error, INVALID_HANDLE_VALUE);
    }
    t_lastError = ERROR_SUCCESS;
    return Handles().Add(fd);
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
// Affects only the calling thread's value.
void SetLastError(DWORD code) { t_lastError = code; }

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    Enter("GetFileAttributesA");
    return AttributesOf(lpFileName);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    Enter("GetFileAttributesW");
    // A null name fails here, before the conversion that would need a string. The converted string
    // is a temporary that lives until AttributesOf returns.
    if (!lpFileName) return FailWith(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    return AttributesOf(kernel::AnsiFromWide(lpFileName).c_str());
}

// Security attributes, flags and the template handle are ignored.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* /*lpSecurityAttributes*/,
                   DWORD dwCreationDisposition, DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    Enter("CreateFileA");
    return Open(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* /*lpSecurityAttributes*/,
                   DWORD dwCreationDisposition, DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    Enter("CreateFileW");
    if (!lpFileName) return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    return Open(kernel::AnsiFromWide(lpFileName).c_str(), dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

// Returns the low 32 bits of the size and, when lpFileSizeHigh is given, stores the high part
// there. A 5 GiB file (0x1_4000_0000) returns 0x40000000 with high part 1.
DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh) {
    Enter("GetFileSize");
    const int fd = Handles().Find(hFile);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    struct stat st;
    if (fstat(fd, &st) != 0) return FailWith(ErrorFromErrno(errno), INVALID_FILE_SIZE);
    const auto size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // A low part equal to INVALID_FILE_SIZE is a real size; only the last error, here
    // ERROR_SUCCESS, tells it apart from a failure.
    t_lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    Enter("SetFilePointer");
    const int fd = Handles().Find(hFile);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    int whence;
    switch (dwMoveMethod) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    // Without a high part the LONG is sign-extended, so a negative distance moves backwards. With
    // one, the high part and the unsigned low part form one signed 64-bit value: high 1, low 0 is
    // 4 GiB, and high -1, low 0xFFFFFFF0 is -16.
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh)
        distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                        static_cast<uint32_t>(lDistanceToMove));
    // The target is computed and checked before the descriptor moves, so any failure below leaves
    // the file position where it was.
    const off_t current = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (current < 0 || fstat(fd, &st) != 0) return FailWith(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    // FILE_END counts from the size that fstat reports.
    const int64_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : st.st_size;
    int64_t target;
    if (__builtin_add_overflow(origin, distance, &target)) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    // Without a high part the new position must fit the 32-bit result.
    if (!lpDistanceToMoveHigh && target > int64_t{0xFFFFFFFF}) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    const off_t moved = lseek(fd, static_cast<off_t>(target), SEEK_SET);
    if (moved < 0) return FailWith(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    // The high part of the new position is written back and the low part is returned: a move to
    // 0x1_0000_0010 returns 0x10 with high part 1.
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(moved) >> 32);
    t_lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(moved);
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
    Enter("ReadFile");
    // Zeroed first, so early failures report 0 bytes read.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    // Overlapped reads are not supported. A null buffer is accepted only for a zero-byte read,
    // which succeeds without reading.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead != 0)) return FailWith(ERROR_INVALID_PARAMETER, BOOL{0});
    const int fd = Handles().Find(hFile);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE, BOOL{0});
    auto* out = static_cast<unsigned char*>(lpBuffer);
    DWORD done = 0;
    // Loops because read may return fewer bytes than asked. The loop stops at end of file, so a
    // short count with success means the end was reached, and 0 means the position was already at
    // the end.
    while (done < nNumberOfBytesToRead) {
        const ssize_t got = read(fd, out + done, nNumberOfBytesToRead - done);
        // An interrupted read is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // On error, the bytes already read are still reported as read, although the call
            // fails.
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FailWith(ErrorFromErrno(errno), BOOL{0});
        }
        if (got == 0) break;  // end of file
        done += static_cast<DWORD>(got);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    t_lastError = ERROR_SUCCESS;
    return 1;
}

BOOL CloseHandle(HANDLE hObject) {
    Enter("CloseHandle");
    // The handle leaves the table first, so it is invalid afterwards even if close fails.
    const int fd = Handles().Remove(hObject);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE, BOOL{0});
    close(fd);  // the descriptor is gone even when close reports an error
    t_lastError = ERROR_SUCCESS;
    return 1;
}

namespace kernel {

// Decodes UTF-8 into UTF-16. The lead byte fixes the sequence length and the smallest value that
// length may encode, which is how overlong forms are rejected.
std::u16string WideFromAnsi(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        const unsigned char b0 = byte(i);
        char32_t cp;
        size_t len;
        char32_t min;
        if (b0 < 0x80) { cp = b0; len = 1; min = 0; }
        else if ((b0 & 0xE0) == 0xC0) { cp = b0 & 0x1F; len = 2; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { cp = b0 & 0x0F; len = 3; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { cp = b0 & 0x07; len = 4; min = 0x10000; }
        else { out.push_back(u'\uFFFD'); ++i; continue; }
        size_t k = 1;
        // Stops at the first byte that is not a continuation byte or at the end of input, so k
        // counts the bytes consumed. For E2 82 followed by 'A', k is 2 and less than 3: one
        // U+FFFD, then 'A' decodes normally.
        for (; k < len && i + k < n && (byte(i + k) & 0xC0) == 0x80; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
        // A truncated sequence, an overlong form, a surrogate or a value
        // beyond U+10FFFF: one replacement for what was consumed.
        if (k < len || cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            out.push_back(u'\uFFFD');
            i += k;
            continue;
        }
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Encodes UTF-16 as UTF-8. The reserve is only a lower bound, since one unit can take up to three
// bytes.
std::string AnsiFromWide(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one is combined, consuming both units: D83D DE00
        // becomes U+1F600, written as F0 9F 98 80.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Installs the new trace and returns the one it replaces, so a caller can restore it afterwards.
CallTrace SetCallTrace(CallTrace trace) { return std::exchange(Trace(), std::move(trace)); }

}  // namespace kernel
