// A small HTTP server on 127.0.0.1 and a free port, for tests of
// asynchronous reads, and a bounded pump of the message loop that wakes on
// every post. Nothing here leaves the loopback interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winsys/winsys.h"

namespace loopback {

struct Route {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra header lines ("Location: ...")
    bool announceLength = true;        // send Content-Length
    // After the body: keep the connection open, sending nothing, until the
    // client goes away or the server stops.
    bool hang = false;
    // Send the body again and again without end (no Content-Length).
    bool endless = false;

    static Route Ok(std::string body) {
        Route r;
        r.body = std::move(body);
        return r;
    }
    // Sends `first` without announcing a length, then nothing more.
    static Route Hanging(std::string first) {
        Route r = Ok(std::move(first));
        r.announceLength = false;
        r.hang = true;
        return r;
    }
    static Route Endless(std::string chunk) {
        Route r = Ok(std::move(chunk));
        r.endless = true;
        return r;
    }
    static Route Status(int status, std::vector<std::string> headers = {}) {
        Route r;
        r.status = status;
        r.headers = std::move(headers);
        return r;
    }
};

class HttpServer {
public:
    HttpServer();   // listening when constructed
    ~HttpServer();  // stops: every connection closed, every thread joined

    void Add(const std::string& path, Route route);
    std::string Url(const std::string& path) const;
    uint16_t Port() const { return port_; }

    // Connections whose client went away while the server still had them.
    int ClientsGone() const;
    // Waits (at most `limit`) until ClientsGone() reaches n.
    bool WaitClientsGone(int n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    int Requests() const;

private:
    void Accept();
    void Serve(int fd);
    bool WaitReadable(int fd, int timeoutMs);  // false once stopping

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Route> routes_;
    int clientsGone_ = 0;
    int requests_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 on which nothing listens (taken and released at once).
uint16_t RefusingPort();

// Runs the loop's posted callables until `done` holds, waking on every
// post; gives up after `limit`. Installs its own waiter for its lifetime.
class LoopPump {
public:
    LoopPump();
    ~LoopPump();
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    struct Waiter : winsys::Waiter {
        std::mutex m;
        std::condition_variable cv;
        bool woken = false;
        bool Wait(int64_t timeoutMs) override;
        void Wake() override;
    } waiter_;
    winsys::Waiter* previous_ = nullptr;
};

}  // namespace loopback
