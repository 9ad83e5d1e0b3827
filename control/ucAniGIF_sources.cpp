// Loading sources: a file, the caller's array, a path or URL read by the
// host, and (at design time) a picture assigned to AnimatedGIF. Each puts
// the GIF file's bytes into m_GifBytes and ends in LoadGifData.
#include <algorithm>
#include <cstring>
#include <new>

#include "host/asyncread.h"
#include "host/propertybag.h"
#include "kernel/fileapi.h"
#include "ucAniGIF.h"

namespace {

// The file routines' arguments: read access, other readers allowed but no
// writers, an existing file, the attribute bits read-only, hidden, system,
// archive and normal (no flag bits).
constexpr DWORD kFileAccess = GENERIC_READ;
constexpr DWORD kFileShare = FILE_SHARE_READ;
constexpr DWORD kFileCreation = OPEN_EXISTING;
constexpr DWORD kFileAttributes = 0xA7;

// Whether a remote result starts with a GIF signature, in any letter case.
// The narrow code page is UTF-8, so the six characters can only match as
// six ASCII bytes; lower-casing them as ASCII is the whole comparison.
bool HasGifSignature(const uint8_t* bytes) {
    char sig[6];
    for (int i = 0; i < 6; ++i) {
        const uint8_t b = bytes[i];
        sig[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    return std::memcmp(sig, "gif89a", 6) == 0 || std::memcmp(sig, "gif87a", 6) == 0;
}

}  // namespace

/// Optional method to assign a GIF
vb::Boolean ucAniGIF::LoadAnimatedGIF_File(const std::string& FileName) {
    // Every step may fail on its own; a failed step is passed over.
    const std::u16string wideName = kernel::WideFromAnsi(FileName);
    const bool ansi = IsAnsiString(wideName);
    const std::string ansiName = kernel::AnsiFromWide(wideName);

    const DWORD attributes = ansi ? GetFileAttributesA(ansiName.c_str()) : GetFileAttributesW(wideName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        HANDLE file = nullptr;
        if (!ansi)
            file = CreateFileW(wideName.c_str(), kFileAccess, kFileShare, nullptr, kFileCreation, kFileAttributes,
                               nullptr);
        if (!file)
            file = CreateFileA(ansiName.c_str(), kFileAccess, kFileShare, nullptr, kFileCreation, kFileAttributes,
                               nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // The high part of the size counts too: a file of 4 GiB and more
            // must not pass as its low 32 bits.
            DWORD sizeHigh = 0;
            const DWORD size = GetFileSize(file, &sizeHigh);
            const bool sizeKnown = size != INVALID_FILE_SIZE || GetLastError() == ERROR_SUCCESS;
            if (!sizeKnown || sizeHigh != 0 || size > INT32_MAX) {
                m_GifBytes.Erase();  // no buffer for this size: nothing is read
            } else if (size != 0) {
                SetFilePointer(file, 0, nullptr, FILE_BEGIN);
                try {
                    m_GifBytes.ReDim(1, static_cast<int32_t>(size));
                    DWORD read = 0;
                    ReadFile(file, m_GifBytes.data(), size, &read, nullptr);
                    if (read != size) m_GifBytes.Erase();
                } catch (const std::bad_alloc&) {
                    m_GifBytes.Erase();
                }
            }
            CloseHandle(file);
        }
    }
    // Also when nothing was read: after a finished run-time load that clears
    // the control; at design time, or while frames wait for their delayed
    // decoding, it loads the current GIF again.
    try {
        return vb::CBool(LoadGifData() != 0);
    } catch (const std::exception&) {
        return vb::False;
    }
}

bool ucAniGIF::IsAnsiString(const std::u16string& text) {
    for (char16_t unit : text)
        if ((unit >> 8) != 0) return false;
    return true;
}

/// Optional method to assign a GIF
vb::Boolean ucAniGIF::LoadAnimatedGIF_Array(const SAFEARRAY* Bytes) {
    // An unallocated array or one of three or more dimensions leaves
    // m_GifBytes as it is; any error keeps the GIF shown before.
    if (Bytes && Bytes->cDims < 3) {
        if (Bytes->cDims == 0 || !Bytes->pvData) return vb::False;
        int32_t count = 1;
        for (USHORT d = 0; d < Bytes->cDims; ++d) {
            const ULONG n = Bytes->rgsabound[d].cElements;
            if (n > INT32_MAX || __builtin_mul_overflow(count, static_cast<int32_t>(n), &count)) return vb::False;
        }
        if (Bytes->cbElements > INT32_MAX ||
            __builtin_mul_overflow(count, static_cast<int32_t>(Bytes->cbElements), &count) || count == 0)
            return vb::False;
        vb::ByteArray bytes;
        try {
            bytes.ReDim(1, count);
        } catch (const std::bad_alloc&) {
            return vb::False;
        }
        std::memcpy(bytes.data(), Bytes->pvData, static_cast<size_t>(count));
        m_GifBytes = std::move(bytes);
    }
    try {
        return vb::CBool(LoadGifData() != 0);
    } catch (const std::exception&) {
        return vb::False;
    }
}

/// Optional method to assign a GIF
void ucAniGIF::LoadAnimatedGIF_Remote(const std::string& RemotePath) {
    if (RemotePath.empty()) return;
    try {
        UserControl.AsyncRead(RemotePath, host::vbAsyncTypeByteArray, "remoteGIF", host::vbAsyncReadOfflineOperation);
    } catch (const std::exception&) {
        RaiseRemoteLoadFailure();
    }
}

void ucAniGIF::UserControl_AsyncReadProgress(AsyncProperty& AsyncProp) {
    if (AsyncProp.StatusCode == vbAsyncStatusCodeError) {
        UserControl.CancelAsyncRead(AsyncProp.PropertyName);
        RaiseRemoteLoadFailure();
    }
}

// The header is tested on the received bytes themselves: m_GifBytes keeps
// what it holds until the new GIF is really loaded, so a rejected or
// cancelled read leaves the current GIF whole, including the bytes that a
// design-time control stores and a pending delayed decoding still needs.
void ucAniGIF::UserControl_AsyncReadComplete(AsyncProperty& AsyncProp) {
    const vb::ByteArray& received = AsyncProp.Value;
    const int32_t n = received.IsEmpty() ? 0 : std::min(AsyncProp.BytesRead, received.Count());
    if (n < 15) {
        RaiseRemoteLoadFailure();
        return;
    }
    const uint8_t* header = received.at(received.LBound(), 10);
    if (!HasGifSignature(header)) {
        RaiseRemoteLoadFailure();
        return;
    }

    vb::Boolean cancel = vb::False;
    Alive alive(*this);  // RemoteLoadComplete runs container code
    try {
        // The logical screen size, in the container's units, rounded down.
        const float width = vb::Floor(
            UserControl.ScaleX(static_cast<float>(header[6] | header[7] << 8), host::vbPixels, host::vbContainerSize));
        const float height = vb::Floor(
            UserControl.ScaleY(static_cast<float>(header[8] | header[9] << 8), host::vbPixels, host::vbContainerSize));
        if (m_Events) m_Events->RemoteLoadComplete(width, height, cancel);
    } catch (const std::exception&) {
        // The host or the container could not take the read: a failure like any other.
        if (alive) RaiseRemoteLoadFailure();
        return;
    }
    if (!alive || cancel != vb::False) return;

    vb::ByteArray bytes;
    try {
        bytes.ReDim(1, n);
    } catch (const std::bad_alloc&) {
        RaiseRemoteLoadFailure();
        return;
    }
    std::memcpy(bytes.data(), received.at(received.LBound(), n), static_cast<size_t>(n));
    m_GifBytes = std::move(bytes);
    LoadGifData();
}

void ucAniGIF::AnimatedGIF(const picture::PictureRef& aGif) {
    if (IsUserMode()) return;
    if (!aGif) {
        m_GifBytes.Erase();
    } else {
        // The host's bag holds the picture's file from index 54 of its contents.
        PropertyBag bag;
        bag.WriteProperty("myGIF", vb::Variant(aGif));
        const vb::ByteArray contents = bag.Contents();
        const int32_t u = contents.UBound();
        m_GifBytes.ReDim(1, u - 53);
        CopyGifBytes(contents, 54);
    }
    LoadGifData();  // at design time: raises no event
    UserControl.PropertyChanged("AnimatedGIF");
}

void ucAniGIF::RaiseRemoteLoadFailure() {
    if (m_Events) m_Events->RemoteLoadFailure();
}
