// The kernel's file routines, narrow and wide, realised with POSIX calls.
//
// Only what the program needs: opening an existing file for reading,
// its size, positioning, reading and closing. Handles are the routines'
// own (never a raw descriptor), so a stale or foreign handle fails with
// ERROR_INVALID_HANDLE instead of touching another descriptor.
//
// Code page: the platform's narrow ("ANSI") code page is UTF-8. The A
// routines take UTF-8 names; the W routines take UTF-16 names (char16_t:
// wchar_t is 32 bits on Linux) and open the same UTF-8 name. Files whose
// names are not valid UTF-8 cannot be named through the wide routines.
//
// Share mode: without FILE_SHARE_WRITE an open refuses a file that some
// other descriptor (any process) holds open for writing, with
// ERROR_SHARING_VIOLATION. Linux has no share modes; the test probes a read
// lease (fcntl F_SETLEASE, F_RDLCK), which the kernel grants only while the
// file is open for writing nowhere, and releases it at once. Limits: the
// probe needs the caller to own the file (or CAP_LEASE), leases enabled
// (fs.leases-enable) and a file system that supports them (not NFS, not
// some FUSE or overlay set-ups); where the kernel refuses the probe the
// file is opened anyway. A writer that opens the file after the probe is
// not refused, unlike on a system with share modes, and other readers that
// themselves deny sharing cannot be seen at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using HANDLE = void*;
using LPCSTR = const char*;
using LPCWSTR = const char16_t*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t{-1});
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Access, share and creation.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD OPEN_EXISTING = 3;

// Attributes (GetFileAttributes gives directory, read-only, hidden for a
// name that starts with a dot, or normal; on an open they are ignored).
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Move methods of SetFilePointer.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// Last-error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// The calling thread's last error, set by every routine below.
DWORD GetLastError();
void SetLastError(DWORD code);

// INVALID_FILE_ATTRIBUTES when the name cannot be examined (missing file).
DWORD GetFileAttributesA(LPCSTR lpFileName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// Opens an existing regular file: access GENERIC_READ, creation
// OPEN_EXISTING; any other access or creation fails with
// ERROR_NOT_SUPPORTED. Directories, devices and pipes fail with
// ERROR_ACCESS_DENIED (a pipe with no writer would block the open).
// Security attributes and template are not used. INVALID_HANDLE_VALUE on
// failure.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// The low 32 bits of the size; the high 32 bits go to *lpFileSizeHigh
// when given. INVALID_FILE_SIZE with the last error set on failure (the
// last error is ERROR_SUCCESS when that value is a genuine low part).
DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh);

// Moves the position; the distance is 32-bit signed, or 64-bit with the
// high part in *lpDistanceToMoveHigh. Returns the low part of the new
// position (the high part back in *lpDistanceToMoveHigh), or
// INVALID_SET_FILE_POINTER with the last error set.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod);

// Reads up to nNumberOfBytesToRead bytes (fewer only at the end of the
// file). Synchronous only: lpOverlapped must be null.
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped);

BOOL CloseHandle(HANDLE hObject);

namespace kernel {

// Conversions between the narrow code page (UTF-8) and UTF-16. A sequence
// that is not valid UTF-8 (or an unpaired surrogate) becomes U+FFFD.
std::u16string WideFromAnsi(std::string_view text);
std::string AnsiFromWide(std::u16string_view text);

// A log of the calls into the routines above: the hook receives each
// routine's name ("CreateFileW", ...) as it is entered. Returns the previous
// hook; an empty one logs nothing. Set it on the thread that makes the calls.
using CallTrace = std::function<void(std::string_view routine)>;
CallTrace SetCallTrace(CallTrace trace);

}  // namespace kernel
