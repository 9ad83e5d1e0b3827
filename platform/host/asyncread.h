// Asynchronous reads of a path or URL into a byte array: the host side of
// UserControl.AsyncRead / CancelAsyncRead.
//
// Each read runs libcurl on a worker thread of its own (http, https and
// file URLs; a plain path is read as a file URL). Progress and the end of
// the read are posted to the message loop (winsys::Post) and delivered
// there, on the loop thread, to the reader's two handlers with an
// AsyncProperty:
//   - while data arrive: progress, StatusCode vbAsyncStatusCodeDownloadingData,
//     BytesRead so far (at most one progress waits in the queue at a time);
//   - a read that ends well: complete, StatusCode vbAsyncStatusCodeEndDownloadData,
//     Value (lower bound 0) and BytesRead the whole result;
//   - a read that fails (no connection, an HTTP error status, a missing file,
//     a result above the memory limit): progress with StatusCode
//     vbAsyncStatusCodeError and the reason in Status; unless that handler
//     cancels the read, complete follows with the same status, no Value and
//     BytesRead 0. Partial data are never delivered as a result.
// A cancelled read delivers nothing more, and its transfer and thread are
// gone when Cancel returns. Start, Cancel and the destructor run on the loop
// thread.
//
// The option "take the cached copy when the network fails"
// (vbAsyncReadOfflineOperation) has no counterpart: libcurl keeps no cache.
// It is accepted and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lang/vb.h"

// Status codes of an AsyncProperty.
inline constexpr int32_t vbAsyncStatusCodeError = 0;
inline constexpr int32_t vbAsyncStatusCodeDownloadingData = 5;
inline constexpr int32_t vbAsyncStatusCodeEndDownloadData = 6;

// What the host hands the control about one read.
class AsyncProperty {
public:
    std::string PropertyName;
    std::string Target;           // the path or URL as given
    vb::ByteArray Value;          // the result, with its lower bound; empty until complete
    int32_t BytesRead = 0;        // bytes received (never more than Value holds once complete)
    int32_t BytesMax = 0;         // the announced size, 0 when unknown
    int32_t StatusCode = vbAsyncStatusCodeError;
    std::string Status;           // why the read failed; empty otherwise
};

namespace host {

namespace detail {
struct AsyncReadCore;
}

class AsyncReader {
public:
    struct Settings {
        // The most bytes a read may hold; a larger result fails the read.
        // Values above 2147483647 count as that (a byte array's limit).
        size_t maxBytes = size_t{256} << 20;
        long connectTimeoutSeconds = 30;
        // A transfer that moves no byte for this long fails.
        long stallSeconds = 60;
    };
    using Handler = std::function<void(AsyncProperty&)>;

    // Error number raised by Start when a read cannot start.
    static constexpr int32_t kErrCannotStart = 5;

    AsyncReader(Handler progress, Handler complete);
    ~AsyncReader();  // cancels every read
    AsyncReader(const AsyncReader&) = delete;
    AsyncReader& operator=(const AsyncReader&) = delete;

    void SetSettings(const Settings& settings);  // applies to reads started afterwards
    const Settings& GetSettings() const;

    // Starts reading `target`: an http, https or file URL, or a plain path.
    // A read already running under the same property name (compared without
    // regard to case) is cancelled first. Raises vb::Error kErrCannotStart
    // for an empty target, another URL scheme, a URL libcurl cannot parse,
    // or a result type other than a byte array (vbAsyncTypeByteArray, 2).
    void Start(const std::string& target, int32_t asyncType, const std::string& propertyName, int32_t options);
    // Stops the read of that name, if any, and waits for its thread.
    void Cancel(const std::string& propertyName);
    void CancelAll();
    size_t ActiveCount() const;

private:
    std::shared_ptr<detail::AsyncReadCore> core_;
};

}  // namespace host
