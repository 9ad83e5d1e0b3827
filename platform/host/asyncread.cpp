/*
 * Runs each AsyncRead on a thread of its own. The thread drives one libcurl easy handle through a
 * multi handle and hands its results to the loop thread with winsys::Post. Start resolves the
 * target, sets up the handles, cancels any read of the same name, and registers the Transfer in
 * the shared core's active map before its thread starts. The worker gathers data in OnData,
 * keeping at most one progress post queued. At the end it posts DeliverEnd, which acts only while
 * the map still holds that same Transfer. Retire removes a read, flags it, wakes its poll and
 * joins its thread.
 */
#include "host/asyncread.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/usercontrol.h"
#include "winsys/winsys.h"

namespace host {
namespace {

[[noreturn]] void CannotStart(const std::string& why) {
    // Every failure to start goes through here, so callers always see the same error number
    // whatever the reason.
    throw vb::Error(AsyncReader::kErrCannotStart, "AsyncRead", why);
}

void InitCurlOnce() {
    static std::once_flag once;
    // curl_global_init is run once per process; if it throws, std::call_once leaves the flag
    // unset, so a later Start tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) CannotStart("The transfer library cannot start");
    });
}

// Owns one libcurl URL handle; Get returns an empty string when the part is missing or cannot be
// read.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::string Get(CURLUPart part, unsigned flags = 0) const {
        char* text = nullptr;
        if (curl_url_get(h, part, &text, flags) != CURLUE_OK) return {};
        std::string out(text);
        curl_free(text);
        return out;
    }
};

// The URL to hand libcurl and, for a file, its path (checked before the
// transfer: a pipe or device would block or never end).
struct Resolved {
    std::string url;
    std::string localPath;
};

Resolved Resolve(const std::string& target) {
    UrlHandle u;
    if (!u.h) CannotStart("Out of memory");
    Resolved r;
    // Only text containing "://" is parsed as a URL; anything else, such as a relative file name,
    // is taken as a local path.
    if (target.find("://") != std::string::npos) {
        if (curl_url_set(u.h, CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) CannotStart("Invalid URL: " + target);
        const std::string scheme = vb::LCase(u.Get(CURLUPART_SCHEME));
        if (scheme != "http" && scheme != "https" && scheme != "file") CannotStart("Unsupported URL scheme: " + scheme);
        // The path is URL-decoded so that stat in Perform sees the real file name, with %20 as a
        // space.
        if (scheme == "file") r.localPath = u.Get(CURLUPART_PATH, CURLU_URLDECODE);
    } else {
        std::error_code ec;
        // A relative path is made absolute against the current directory before it becomes a file
        // URL.
        const std::filesystem::path path = std::filesystem::absolute(target, ec);
        if (ec) CannotStart("Invalid path: " + target);
        r.localPath = path.string();
        // CURLU_URLENCODE lets a path with spaces or other reserved characters become a valid URL.
        if (curl_url_set(u.h, CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
            curl_url_set(u.h, CURLUPART_PATH, r.localPath.c_str(), CURLU_URLENCODE) != CURLUE_OK)
            CannotStart("Invalid path: " + target);
    }
    r.url = u.Get(CURLUPART_URL);
    if (r.url.empty()) CannotStart("Invalid URL: " + target);
    return r;
}

std::string TooLarge(size_t limit) {
    return "The result exceeds the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

using Core = detail::AsyncReadCore;

namespace {

// One read. The worker owns the transfer's data until it posts them; the
// flags cross threads.
struct Transfer : std::enable_shared_from_this<Transfer> {
    // OnData locks this before queuing a progress post; once nothing holds the core, no progress
    // is posted.
    std::weak_ptr<Core> core;  // for the progress posts of the worker
    std::string target, propertyName;
    Resolved where;
    size_t limit = 0;
    // This is set by the loop thread in Retire and read by the worker between polls and in OnData.
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{0};
    // True from the moment a progress post is queued until DeliverProgress runs, so only one is
    // ever waiting.
    std::atomic<bool> progressQueued{false};
    bool tooLarge = false;  // worker only
    std::vector<uint8_t> data;
    // libcurl writes its own failure text here (CURLOPT_ERRORBUFFER); Perform prefers it to the
    // generic code text.
    char errorText[CURL_ERROR_SIZE] = {};
    std::mutex mutex;  // guards multi against the worker's clean-up while Cancel wakes it
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::thread worker;

    ~Transfer() { Cleanup(); }
    // The easy handle leaves the multi handle before either is freed. Exchanging the pointers to
    // null makes a second call, from the destructor, do nothing.
    void Cleanup() {
        std::lock_guard lock(mutex);
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(std::exchange(easy, nullptr));
        if (multi) curl_multi_cleanup(std::exchange(multi, nullptr));
    }
    void Wake() {
        std::lock_guard lock(mutex);
        // curl_multi_wakeup ends a curl_multi_poll wait at once, so a cancelled worker does not
        // sit out its 1000 ms wait.
        if (multi) curl_multi_wakeup(multi);
    }
};

}  // namespace

// Shared by the reader, the workers and the queued posts, so a post that runs after the reader is
// gone still finds the core; closed makes it do nothing then.
struct detail::AsyncReadCore {
    AsyncReader::Handler progress, complete;
    AsyncReader::Settings settings;
    std::map<std::string, std::shared_ptr<Transfer>> active;  // by lower-cased property name
    bool closed = false;

    static std::string Key(const std::string& name) { return vb::LCase(name); }

    // Removes the read from the active ones and waits for its worker.
    void Retire(const std::shared_ptr<Transfer>& t) {
        // The map entry goes first, so IsActive is already false for any post of this read that is
        // still queued.
        active.erase(Key(t->propertyName));
        t->cancelled = true;
        t->Wake();
        // join blocks the loop thread until the worker leaves Perform; the wake above keeps that
        // short.
        if (t->worker.joinable()) t->worker.join();
    }
    bool IsActive(const std::shared_ptr<Transfer>& t) const {
        if (closed) return false;
        auto it = active.find(Key(t->propertyName));
        return it != active.end() && it->second == t;
    }
    AsyncProperty Property(const Transfer& t, int32_t status) const {
        AsyncProperty p;
        p.PropertyName = t.propertyName;
        p.Target = t.target;
        p.StatusCode = status;
        // An unknown or negative length gives 0 and one above the range is capped: 3,000,000,000
        // becomes 2147483647.
        p.BytesMax = static_cast<int32_t>(std::clamp<int64_t>(t.expected.load(), 0, INT32_MAX));
        return p;
    }

    void DeliverProgress(const std::shared_ptr<Transfer>& t) {
        // The flag is cleared before anything else, so data that arrive while the handler runs can
        // queue the next progress.
        t->progressQueued = false;
        if (!IsActive(t)) return;
        AsyncProperty p = Property(*t, vbAsyncStatusCodeDownloadingData);
        p.BytesRead = static_cast<int32_t>(t->received.load());
        if (progress) progress(p);
    }

    void DeliverEnd(const std::shared_ptr<Transfer>& t, bool ok, std::vector<uint8_t>& data, const std::string& why) {
        if (!IsActive(t)) return;
        if (ok) {
            // Retire comes before the handler, so complete may start a new read under the same
            // name. The join is short because the worker posts this as its last step.
            Retire(t);
            AsyncProperty p = Property(*t, vbAsyncStatusCodeEndDownloadData);
            p.BytesRead = static_cast<int32_t>(data.size());
            // ReDim(0, -1) gives an empty array with lower bound 0 before the vector takes the
            // data.
            p.Value.ReDim(0, -1);
            p.Value.vector() = std::move(data);
            if (complete) complete(p);
            return;
        }
        AsyncProperty p = Property(*t, vbAsyncStatusCodeError);
        p.Status = why;
        p.BytesRead = static_cast<int32_t>(t->received.load());
        if (progress) progress(p);
        // After a progress handler that called Cancel, nothing more is delivered, as for any
        // cancelled read.
        if (!IsActive(t)) return;  // the handler cancelled it
        Retire(t);
        p.BytesRead = 0;
        if (complete) complete(p);
    }
};

namespace {

size_t OnData(char* ptr, size_t size, size_t count, void* user);

// The worker: runs the transfer, then posts its end, unless cancelled.
void Run(std::shared_ptr<Core> core, std::shared_ptr<Transfer> t);

}  // namespace

AsyncReader::AsyncReader(Handler progress, Handler complete) : core_(std::make_shared<detail::AsyncReadCore>()) {
    core_->progress = std::move(progress);
    core_->complete = std::move(complete);
}

AsyncReader::~AsyncReader() {
    CancelAll();
    // CancelAll has joined every worker; closed makes posts still in the queue return without
    // calling a handler.
    core_->closed = true;
}

void AsyncReader::SetSettings(const Settings& settings) { core_->settings = settings; }
const AsyncReader::Settings& AsyncReader::GetSettings() const { return core_->settings; }

size_t AsyncReader::ActiveCount() const { return core_->active.size(); }

void AsyncReader::Cancel(const std::string& propertyName) {
    auto it = core_->active.find(Core::Key(propertyName));
    if (it == core_->active.end()) return;
    // A copy is taken because Retire erases the map entry, which would otherwise destroy the
    // Transfer while it is being joined.
    std::shared_ptr<Transfer> t = it->second;
    core_->Retire(t);
}

void AsyncReader::CancelAll() {
    // Retire erases the entry, so the first one is taken afresh each time until the map is empty.
    while (!core_->active.empty()) {
        std::shared_ptr<Transfer> t = core_->active.begin()->second;
        core_->Retire(t);
    }
}

void AsyncReader::Start(const std::string& target, int32_t asyncType, const std::string& propertyName,
                        int32_t /*options: no cache to fall back on*/) {
    if (target.empty()) CannotStart("No path or URL");
    if (asyncType != vbAsyncTypeByteArray) CannotStart("Only byte-array results are supported");
    InitCurlOnce();

    auto t = std::make_shared<Transfer>();
    t->core = core_;
    t->target = target;
    t->propertyName = propertyName;
    t->where = Resolve(target);
    // The limit never exceeds INT32_MAX, the most a byte array can hold, whatever maxBytes says.
    t->limit = std::min<size_t>(core_->settings.maxBytes, INT32_MAX);
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) CannotStart("Out of memory");

    // FAILONERROR turns an HTTP error status into a failure, LOW_SPEED_LIMIT with LOW_SPEED_TIME
    // fails a transfer that moves no byte for stallSeconds, and MAXFILESIZE rejects an announced
    // size above the limit before any data arrive. The raw pointer passed as WRITEDATA stays valid
    // because the worker holds the Transfer.
    CURL* e = t->easy;
    bool set = curl_easy_setopt(e, CURLOPT_URL, t->where.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file") == CURLE_OK &&
               // A server must not redirect a read to a local file.
               curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, core_->settings.connectTimeoutSeconds) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, core_->settings.stallSeconds) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->limit)) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnData) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()) == CURLE_OK &&
               curl_multi_add_handle(t->multi, e) == CURLM_OK;
    // Throwing here destroys t, and its destructor frees whichever handles were created.
    if (!set) CannotStart("The transfer cannot be set up");

    // The old read is cancelled only after setup succeeded, so a Start that fails leaves it
    // running.
    Cancel(propertyName);
    core_->active[Core::Key(propertyName)] = t;
    try {
        t->worker = std::thread(Run, core_, t);
    } catch (const std::system_error&) {
        // The read is unregistered when no thread could start, so no entry remains with nothing to
        // end it.
        core_->active.erase(Core::Key(propertyName));
        CannotStart("No thread for the transfer");
    }
}

namespace {

// Any return other than n makes libcurl abort the transfer with a write error, which Perform then
// reports.
size_t OnData(char* ptr, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->cancelled) return 0;
    // data.size() never exceeds limit, so the subtraction cannot wrap: with limit 100, 90 bytes
    // held and 20 arriving, 20 > 10 fails the read.
    if (n > t->limit - t->data.size()) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    try {
        t->data.insert(t->data.end(), ptr, ptr + n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The announced length is -1 when unknown, and is only kept when positive.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        t->expected = length;
    t->received = static_cast<int64_t>(t->data.size());
    // Only the call that changes the flag from false to true posts; later data just update
    // received for that post to read.
    if (!t->progressQueued.exchange(true)) {
        if (auto core = t->core.lock()) {
            winsys::Post([core, self = t->shared_from_this()] { core->DeliverProgress(self); });
        }
    }
    return n;
}

// What the transfer came to: the reason of a failure, empty on success.
std::string Perform(Transfer& t) {
    // A local file is checked before the transfer, which also lets a file larger than the limit
    // fail without being read.
    if (!t.where.localPath.empty()) {
        struct stat st;
        if (stat(t.where.localPath.c_str(), &st) != 0) return std::strerror(errno);
        if (!S_ISREG(st.st_mode)) return "Not a regular file";
        if (static_cast<uint64_t>(st.st_size) > t.limit) return TooLarge(t.limit);
    }
    int running = 1;
    // Each pass lets libcurl work, then waits at most 1000 ms for activity or a wakeup from
    // Cancel.
    while (!t.cancelled) {
        if (curl_multi_perform(t.multi, &running) != CURLM_OK) return "The transfer failed";
        if (running == 0) break;
        if (curl_multi_poll(t.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) return "The transfer failed";
    }
    if (t.cancelled) return "Cancelled";
    int left = 0;
    CURLcode result = CURLE_OK;
    // All completion messages are drained; the easy handle's result is the last CURLMSG_DONE seen.
    while (CURLMsg* msg = curl_multi_info_read(t.multi, &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    // Both ways of exceeding the limit, the announced size and the data counted in OnData, give
    // the same reason.
    if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) return TooLarge(t.limit);
    if (result != CURLE_OK) return t.errorText[0] ? t.errorText : curl_easy_strerror(result);
    return {};
}

void Run(std::shared_ptr<Core> core, std::shared_ptr<Transfer> t) {
    std::string why = Perform(*t);
    // The handles are freed here on the worker, so a Transfer kept alive by a queued post holds no
    // libcurl state.
    t->Cleanup();
    if (t->cancelled) return;
    // On failure, the partial data stay behind and an empty vector is posted, so they are never
    // delivered.
    std::vector<uint8_t> data = why.empty() ? std::move(t->data) : std::vector<uint8_t>();
    // The lambda is mutable so that DeliverEnd can move the data out of its capture into the
    // result.
    winsys::Post([core, t, ok = why.empty(), data = std::move(data), why]() mutable {
        core->DeliverEnd(t, ok, data, why);
    });
}

}  // namespace

}  // namespace host
