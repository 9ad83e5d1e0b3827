// The host's asynchronous reads: libcurl on a worker, notifications on the
// loop thread, failures as an error status (never partial data), cancel
// that leaves no transfer or thread behind. Against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/asyncread.h"
#include "host/usercontrol.h"
#include "support/loopback_http.h"

namespace {

namespace fs = std::filesystem;
using host::AsyncReader;

// A copy of what one notification carried, with the thread it ran on, so the sequence can be
// checked afterwards.
struct Note {
    bool complete;
    int32_t status;
    int32_t bytesRead;
    std::string property;
    std::string statusText;
    std::vector<uint8_t> value;  // empty when Value has no storage
    bool valueAllocated;
    int32_t lowerBound;
    std::thread::id thread;
};

// Progress and completion both go through Record, told apart by the flag.
struct Recorder {
    std::vector<Note> notes;
    std::function<void(const Note&)> onNote;
    AsyncReader reader{[this](AsyncProperty& p) { Record(false, p); }, [this](AsyncProperty& p) { Record(true, p); }};

    // Value is copied only when it has storage; otherwise value stays empty and lowerBound stays
    // 0.
    void Record(bool complete, AsyncProperty& p) {
        Note n{complete, p.StatusCode, p.BytesRead, p.PropertyName, p.Status, {}, !p.Value.IsEmpty(), 0,
               std::this_thread::get_id()};
        if (n.valueAllocated) {
            n.value = p.Value.vector();
            n.lowerBound = p.Value.LBound();
        }
        notes.push_back(n);
        // The hook gets the stored note and may call back into the reader, e.g. to cancel.
        if (onNote) onNote(notes.back());
    }
    // Only the last note counts, so this holds just after a completion.
    bool Completed() const { return !notes.empty() && notes.back().complete; }
    const Note& Last() const { return notes.back(); }
    size_t Progresses() const {
        size_t n = 0;
        for (const Note& note : notes) n += !note.complete;
        return n;
    }
};

// Members are destroyed in reverse order: rec first, ending its reads, then the server, then the
// pump, restoring the previous waiter.
class AsyncRead : public ::testing::Test {
protected:
    // Keeps libcurl from sending loopback requests through a proxy named in the environment.
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }  // loopback traffic only
    void SetUp() override {
        // The process id keeps concurrent test processes out of each other's files.
        dir_ = fs::temp_directory_path() / ("zarnic-asyncread-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        EXPECT_EQ(rec.reader.ActiveCount(), 0u) << "a read was left running";
        fs::remove_all(dir_);
    }
    fs::path WriteFile(const std::string& name, const std::string& content) {
        fs::path p = dir_ / fs::u8path(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Every read is a byte array under "remoteGIF" unless a name is given.
    void Start(const std::string& target, const std::string& name = "remoteGIF") {
        rec.reader.Start(target, host::vbAsyncTypeByteArray, name, host::vbAsyncReadOfflineOperation);
    }

    loopback::LoopPump pump;
    loopback::HttpServer server;
    Recorder rec;
    fs::path dir_;
};

// A pattern that includes zero bytes (7i+3 wraps past 256), so any text handling of the data would
// show. E.g. bytes 0 and 1 are 3 and 10.
std::string Body(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

TEST_F(AsyncRead, DeliversTheWholeBodyOnTheLoopThread) {
    // Large enough that at least one progress note is expected before the end.
    const std::string body = Body(300000);
    server.Add("/a.gif", loopback::Route::Ok(body));
    Start(server.Url("/a.gif"));
    EXPECT_EQ(rec.reader.ActiveCount(), 1u);
    ASSERT_TRUE(pump.Until([&] { return rec.Completed(); }));

    const Note& end = rec.Last();
    EXPECT_EQ(end.status, vbAsyncStatusCodeEndDownloadData);
    EXPECT_EQ(end.property, "remoteGIF");
    EXPECT_EQ(end.bytesRead, 300000);
    EXPECT_EQ(end.lowerBound, 0);
    EXPECT_EQ(std::string(end.value.begin(), end.value.end()), body);
    EXPECT_GE(rec.Progresses(), 1u);
    int32_t previous = 0;
    // Every note must come on the test thread that pumps the loop, and progress counts must never
    // fall or pass the body size.
    for (const Note& n : rec.notes) {
        EXPECT_EQ(n.thread, std::this_thread::get_id());
        if (n.complete) continue;
        EXPECT_EQ(n.status, vbAsyncStatusCodeDownloadingData);
        EXPECT_GE(n.bytesRead, previous);
        EXPECT_LE(n.bytesRead, 300000);
        previous = n.bytesRead;
    }
    EXPECT_EQ(rec.reader.ActiveCount(), 0u);
}

TEST_F(AsyncRead, PlainPathsAndFileUrlsReadTheSameWay) {
    const std::string content = "GIF89a and then some bytes";
    // Spaces, '#', a non-ASCII letter and "%41" check that a plain path is taken literally.
    const fs::path file = WriteFile("a b #1 é%41.gif", content);
    for (const std::string& target : {file.string(), std::string("file://") + file.string()}) {
        SCOPED_TRACE(target);
        rec.notes.clear();
        if (target.rfind("file://", 0) == 0) {
            // A URL is taken as written: the special characters must be escaped.
            std::string url = "file://";
            for (unsigned char c : file.string()) {
                // Every other byte is escaped, e.g. ' ' to %20 and '%' to %25, so "%41" stays
                // literal rather than becoming 'A'.
                if (std::isalnum(c) || c == '/' || c == '.' || c == '-') url += static_cast<char>(c);
                else { char hex[4]; snprintf(hex, sizeof hex, "%%%02X", c); url += hex; }
            }
            Start(url);
        } else {
            Start(target);
        }
        ASSERT_TRUE(pump.Until([&] { return rec.Completed(); }));
        EXPECT_EQ(rec.Last().status, vbAsyncStatusCodeEndDownloadData);
        EXPECT_EQ(std::string(rec.Last().value.begin(), rec.Last().value.end()), content);
    }
}

TEST_F(AsyncRead, FailuresComeAsAnErrorStatusAndNeverAsData) {
    server.Add("/big", loopback::Route::Ok(Body(5000)));
    server.Add("/endless", loopback::Route::Endless(Body(4096)));
    server.Add("/to-file", loopback::Route::Status(302, {"Location: file:///etc/hostname"}));
    const fs::path dir = dir_ / "sub";
    fs::create_directories(dir);
    mkfifo((dir_ / "fifo").c_str(), 0600);
    // A 1000-byte limit that both the 5000-byte body and the endless stream exceed.
    AsyncReader::Settings small;
    small.maxBytes = 1000;
    rec.reader.SetSettings(small);

    struct Case {
        const char* what;
        std::string target;
    } cases[] = {
        {"HTTP 404 with a body", server.Url("/missing")},
        {"connection refused", "http://127.0.0.1:" + std::to_string(loopback::RefusingPort()) + "/x.gif"},
        {"missing file", (dir_ / "none.gif").string()},
        {"a directory", dir.string()},
        {"a pipe (would block)", (dir_ / "fifo").string()},
        {"announced size above the limit", server.Url("/big")},
        {"endless stream above the limit", server.Url("/endless")},
        {"redirect to a local file", server.Url("/to-file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.notes.clear();
        Start(c.target);
        ASSERT_TRUE(pump.Until([&] { return rec.Completed(); }));
        // Progress may come first; then the error as progress, then as the end.
        ASSERT_GE(rec.notes.size(), 2u);
        // The error is expected as the second-to-last note, with text, and the end follows with
        // zero bytes and no Value.
        const Note& error = rec.notes[rec.notes.size() - 2];
        EXPECT_FALSE(error.complete);
        EXPECT_EQ(error.status, vbAsyncStatusCodeError);
        EXPECT_FALSE(error.statusText.empty());
        EXPECT_EQ(rec.Last().status, vbAsyncStatusCodeError);
        EXPECT_EQ(rec.Last().bytesRead, 0);
        EXPECT_FALSE(rec.Last().valueAllocated);
        EXPECT_EQ(rec.reader.ActiveCount(), 0u);
    }
}

TEST_F(AsyncRead, AHandlerThatCancelsOnTheErrorGetsNoEnd) {
    // Cancelling from inside the error notification must suppress the end notification.
    rec.onNote = [&](const Note& n) {
        if (n.status == vbAsyncStatusCodeError) rec.reader.Cancel(n.property);
    };
    Start(server.Url("/missing"));
    // Waits for the reader to go idle rather than for completion, since no end is expected;
    // RunPosted then flushes anything still posted.
    ASSERT_TRUE(pump.Until([&] { return rec.reader.ActiveCount() == 0; }));
    winsys::RunPosted();
    ASSERT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(rec.notes[0].status, vbAsyncStatusCodeError);
}

TEST_F(AsyncRead, ReadsThatCannotStartRaise) {
    // An empty target, unsupported schemes and a malformed IPv6 host must all be rejected by Start
    // itself.
    for (const std::string target : {"", "ftp://127.0.0.1/a.gif", "gopher://127.0.0.1/", "http://[::1/a.gif"}) {
        SCOPED_TRACE(target);
        try {
            Start(target);
            ADD_FAILURE() << "started";
        } catch (const vb::Error& e) {
            EXPECT_EQ(e.number, AsyncReader::kErrCannotStart);
        }
    }
    EXPECT_THROW(rec.reader.Start(server.Url("/a"), 0, "remoteGIF", 0), vb::Error);  // not a byte array
    EXPECT_EQ(rec.reader.ActiveCount(), 0u);
    // No request reached the server, so none of these starts sent anything.
    EXPECT_EQ(server.Requests(), 0);
}

TEST_F(AsyncRead, CancelStopsTheTransferAndNothingMoreArrives) {
    server.Add("/hang", loopback::Route::Hanging(Body(100)));
    Start(server.Url("/hang"));
    ASSERT_TRUE(pump.Until([&] { return rec.Progresses() > 0; }));
    // Cancel takes effect at once: nothing is active as soon as it returns.
    rec.reader.Cancel("REMOTEgif");  // names compare without regard to case
    EXPECT_EQ(rec.reader.ActiveCount(), 0u);
    const size_t seen = rec.notes.size();
    winsys::RunPosted();  // the worker is gone: whatever it posted is here
    EXPECT_EQ(rec.notes.size(), seen);
    // The server sees the hanging connection closed by the client.
    EXPECT_TRUE(server.WaitClientsGone(1));
}

TEST_F(AsyncRead, ANewReadUnderTheSameNameReplacesTheRunningOne) {
    server.Add("/hang", loopback::Route::Hanging(Body(10)));
    server.Add("/b", loopback::Route::Ok("second"));
    Start(server.Url("/hang"));
    ASSERT_TRUE(pump.Until([&] { return rec.Progresses() > 0; }));
    // The hanging read under the same name is replaced, and its connection is closed and counted
    // as gone.
    Start(server.Url("/b"));
    EXPECT_EQ(rec.reader.ActiveCount(), 1u);
    ASSERT_TRUE(pump.Until([&] { return rec.Completed(); }));
    EXPECT_EQ(std::string(rec.Last().value.begin(), rec.Last().value.end()), "second");
    EXPECT_TRUE(server.WaitClientsGone(1));
}

TEST_F(AsyncRead, DestroyingTheReaderEndsItsTransfers) {
    server.Add("/hang", loopback::Route::Hanging(Body(10)));
    {
        // An inner scope so the Recorder and its reader are destroyed before the server is checked
        // for both closed connections.
        Recorder other;
        other.reader.Start(server.Url("/hang"), host::vbAsyncTypeByteArray, "one", 0);
        other.reader.Start(server.Url("/hang"), host::vbAsyncTypeByteArray, "two", 0);
        ASSERT_TRUE(pump.Until([&] { return other.Progresses() >= 2; }));
    }
    EXPECT_TRUE(server.WaitClientsGone(2));
    winsys::RunPosted();  // posts of the gone reader find nothing to call
}

}  // namespace
