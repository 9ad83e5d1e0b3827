#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace loopback {
namespace {

// Port 0 lets the kernel choose a free port at bind time; callers read the chosen port back with
// getsockname.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error rather than SIGPIPE, and that error becomes false here.
bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Only the statuses routes use get a real reason phrase; any other code is sent with the word
// "Status".
const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

HttpServer::HttpServer() {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("loopback server");
    port_ = ntohs(a.sin_port);
    // Started last, once listener_ and port_ are set, since Accept reads listener_ from the new
    // thread.
    acceptor_ = std::thread([this] { Accept(); });
}

HttpServer::~HttpServer() {
    (void)!write(stopPipe_[1], "x", 1);
    // The acceptor is joined first so that no thread is appended to threads_ while the loop below
    // walks it.
    acceptor_.join();
    for (std::thread& t : threads_) t.join();
    close(listener_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

void HttpServer::Add(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::ClientsGone() const {
    std::lock_guard lock(mutex_);
    return clientsGone_;
}

int HttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The predicate form survives spurious wakeups; false means `limit` passed with fewer than n
// clients gone.
bool HttpServer::WaitClientsGone(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return clientsGone_ >= n; });
}

// Any event on fd counts as ready, including hang-up, unless the stop pipe is readable too. A
// timeout (poll returning 0) also gives false, e.g. after 10000 ms of client silence.
bool HttpServer::WaitReadable(int fd, int timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p[1].revents & POLLIN) == 0;
    }
}

// Failed accepts are skipped; only the stop pipe ends this loop.
void HttpServer::Accept() {
    for (;;) {
        if (!WaitReadable(listener_, -1)) return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The connection's thread owns fd and closes it once Serve returns, whichever way it
        // returns.
        threads_.emplace_back([this, fd] {
            Serve(fd);
            close(fd);
        });
    }
}

void HttpServer::Serve(int fd) {
    std::string request;
    char buf[4096];
    // Only the request head up to the blank line is read. A client that stays silent for 10 s,
    // closes or meets a stop is dropped without counting a request or a client gone.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(fd, 10000)) return;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    // The path is the text between the first two spaces, e.g. "GET /a.gif HTTP/1.1" gives
    // "/a.gif"; a query string would stay part of it.
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Route route;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        auto it = routes_.find(path);
        // Unknown paths still get a body, so clients see a 404 that carries data.
        if (it == routes_.end()) route.status = 404, route.body = "no such thing";
        else route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + Reason(route.status) + "\r\n";
    if (route.announceLength && !route.endless) head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    for (const std::string& h : route.headers) head += h + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head)) return;
    bool sent = SendAll(fd, route.body);
    // Each repeat first waits up to 10 s for the socket to be writable. A stop or timeout ends the
    // stream with sent still true, so only a failed send counts as the client gone.
    while (sent && route.endless) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, 10000) <= 0 || (p[1].revents & POLLIN) || !(p[0].revents & POLLOUT)) break;
        sent = SendAll(fd, route.body);
    }
    // Anything the client sends is read and dropped. Stopping leaves sent true, while the client's
    // close (recv 0 or error) counts it as gone.
    if (route.hang) {
        // Until the client closes (readable with nothing to read) or we stop.
        while (WaitReadable(fd, -1)) {
            if (recv(fd, buf, sizeof buf, 0) <= 0) {
                sent = false;
                break;
            }
        }
    }
    // Both a send failure and a close during a hang land here; notify_all wakes WaitClientsGone.
    if (!sent) {
        std::lock_guard lock(mutex_);
        ++clientsGone_;
        changed_.notify_all();
    }
}

// The port comes from a bind to port 0 and is freed by the close, so nothing listens on it when it
// is returned.
uint16_t RefusingPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);  // bound, never listening: connections to it are refused
    return ntohs(a.sin_port);
}

// A negative timeout waits without limit. The flag is cleared on return, so each Wake satisfies
// exactly one Wait, and a Wake before the Wait is not lost.
bool LoopPump::Waiter::Wait(int64_t timeoutMs) {
    std::unique_lock lock(m);
    auto ready = [&] { return woken; };
    if (timeoutMs < 0) cv.wait(lock, ready);
    else cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    return std::exchange(woken, false);
}

// Setting the flag under the lock keeps a Wake from slipping between a waiter's predicate check
// and its sleep.
void LoopPump::Waiter::Wake() {
    std::lock_guard lock(m);
    woken = true;
    cv.notify_one();
}

// The previous waiter is kept and restored by the destructor, so pumps must end in reverse order
// of creation.
LoopPump::LoopPump() : previous_(winsys::SetWaiter(&waiter_)) {}
LoopPump::~LoopPump() { winsys::SetWaiter(previous_); }

// Posted callables run before `done` is checked, so `done` sees their effects. The remaining time
// is truncated to whole milliseconds, e.g. 0.9 ms left counts as 0 and gives false.
bool LoopPump::Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        winsys::RunPosted();
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        waiter_.Wait(left.count());
    }
}

}  // namespace loopback
