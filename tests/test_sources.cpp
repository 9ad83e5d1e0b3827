// Loading sources: files through the narrow or wide file routines, the
// caller's array through its descriptor, remote reads through the host
// (against a server on 127.0.0.1), and the design-time picture assignment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/asyncread.h"
#include "host/testhost.h"
#include "kernel/fileapi.h"
#include "kernel/safearray.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"
#include "support/loopback_http.h"
#include "support/recording_events.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using Mode = host::TestHost::Mode;

// A GIF of `frames` frames of w x h over a 16-entry global table.
Bytes Gif(int w, int h, int frames = 1, uint32_t seed = 0) {
    // Each frame gets a different pattern index `i`, so frames differ from one another; a
    // different `seed` gives a different colour table, so two GIFs of equal size can still differ
    // in their bytes.
    fixtures::GifSpec spec;
    spec.globalTable = fixtures::RampTable(16, seed);
    for (int i = 0; i < frames; ++i) {
        fixtures::FrameSpec f;
        f.width = w;
        f.height = h;
        f.pixels = fixtures::Pattern(w, h, 16, i);
        f.delayCs = 5;
        spec.frames.push_back(f);
    }
    return fixtures::EncodeGif(spec);
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An empty array yields an empty Bytes without calling vector(), so tests can compare stored bytes
// with `==` whether or not anything is held.
Bytes BytesOf(const vb::ByteArray& a) { return a.IsEmpty() ? Bytes() : a.vector(); }

struct Sited {
    RecordingEvents events;
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    // Members are built in declaration order, so the host exists before `control` is taken from it
    // and `control` before the inspector wraps it; `events` is built first and destroyed last, so
    // the event sink stays valid while the host and control are torn down.
    explicit Sited(Mode mode = Mode::RunTime) : control(host.Create<ucAniGIF>()), in(control) {
        host.SetMode(mode);
        control.SetEventSink(&events);
        in.DelayAnimation() = 0;  // every frame decoded within the load
    }
};

// A scratch directory for the test's files.
class Scratch {
public:
    // The process id in the name keeps test programs running side by side out of each other's
    // directories; the destructor removes the whole tree, files and FIFOs included.
    Scratch() : dir_(fs::temp_directory_path() / ("zarnic-sources-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    std::string Write(const std::string& utf8Name, const Bytes& content) const {
        // std::ofstream truncates an existing file, so writing the same name twice replaces the
        // content rather than appending to it.
        const std::string path = (dir_ / utf8Name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(content.size()));
        return path;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

// The file routines the control calls, in order.
struct CallLog {
    std::vector<std::string> calls;
    std::function<void(std::string_view)> also;
    // SetCallTrace installs the recorder and returns the one it replaces, which the destructor
    // puts back. `calls` and `also` are declared earlier, so they exist before the lambda can run.
    // Only routines called after construction are logged, which is why tests build a CallLog after
    // their first load.
    kernel::CallTrace previous = kernel::SetCallTrace([this](std::string_view r) {
        calls.emplace_back(r);
        if (also) also(r);
    });
    ~CallLog() { kernel::SetCallTrace(previous); }
};

using Calls = std::vector<std::string>;
// The full sequence of a successful narrow read; the failure cases below expect a prefix of it,
// which shows how far the control got before it stopped.
const Calls kNarrowRead = {"GetFileAttributesA", "CreateFileA", "GetFileSize", "SetFilePointer", "ReadFile", "CloseHandle"};
const Calls kWideRead = {"GetFileAttributesW", "CreateFileW", "GetFileSize", "SetFilePointer", "ReadFile", "CloseHandle"};

// ---------------------------------------------------------------- files

TEST(LoadFile, CharactersAbove255TakeTheWideRoutines) {
    Scratch scratch;
    const Bytes gif = Gif(6, 4);
    struct Case {
        const char* name;  // UTF-8
        const Calls* calls;
    } cases[] = {
        {"plain.gif", &kNarrowRead},
        {"Gr\u00fc\u00dfe \u00ff.gif", &kNarrowRead},  // Latin-1 only
        {"\u0109.gif", &kWideRead},                      // U+0109
        {"smile \U0001F600.gif", &kWideRead},            // a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is written to disk as UTF-8. A name whose characters all stay at or below
        // U+00FF, such as the Latin-1 case, still goes through the narrow routines.
        const std::string path = scratch.Write(c.name, gif);
        // A fresh control per case, and a CallLog created after it, so the calls from construction
        // and earlier cases are not counted.
        Sited s;
        CallLog log;
        EXPECT_EQ(s.control.LoadAnimatedGIF_File(path), vb::True);
        EXPECT_EQ(log.calls, *c.calls);
        EXPECT_EQ(s.control.FrameCount(), 1);
    }
}

// File access checked as the user "nobody" while it lives: a process that
// may read everything (root) then meets a file's permission bits. A process
// that cannot switch keeps its own user.
class AsNobody {
public:
    // setfsuid returns the previous filesystem user id, which the destructor restores. Only
    // permission checks on file access change; the real and effective user ids stay as they were.
    AsNobody() : previous_(setfsuid(65534)) {}
    ~AsNobody() { setfsuid(previous_); }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    uid_t previous_;
};

// Ends the test program when a call does not return within a few seconds.
struct Watchdog {
    // alarm delivers SIGALRM after 10 seconds, and its default action ends the process; alarm(0)
    // in the destructor cancels a pending alarm, so a call that returns in time leaves no signal
    // behind.
    Watchdog() { alarm(10); }
    ~Watchdog() { alarm(0); }
};

// A path that gives nothing to read, and the file routines it reaches.
struct NothingToRead {
    const char* what;
    std::string path;
    Calls calls;
    bool asNobody = false;  // tried as the user "nobody"
};

// At run time, once a load has finished, nothing to read clears the control;
// at design time the current GIF, whose bytes are kept for storing, loads
// again. Either way the call returns at once.
void ExpectNothingToRead(const std::string& good, const NothingToRead& c) {
    SCOPED_TRACE(c.what);
    // The watchdog and the user switch cover only the load under test, not the setup loads, so a
    // hang in a FIFO or endless read ends the program instead of the test run.
    auto load = [&c](Sited& s) {
        Watchdog watchdog;
        std::optional<AsNobody> nobody;
        if (c.asNobody) nobody.emplace();
        return s.control.LoadAnimatedGIF_File(c.path);
    };
    {
        Sited s;
        ASSERT_EQ(s.control.LoadAnimatedGIF_File(good), vb::True);
        // At run time the control keeps no copy of the file's bytes; only design time holds them.
        EXPECT_TRUE(s.in.GifBytes().IsEmpty());
        const int refreshes = s.host.RefreshCount();
        CallLog log;
        EXPECT_EQ(load(s), vb::False);
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_EQ(s.control.CurrentFrame(), 0);
        EXPECT_EQ(s.control.FrameCount(), 0);
        EXPECT_EQ(s.host.RefreshCount(), refreshes + 1);  // the cleared control repainted
    }
    {
        Sited s(Mode::DesignTime);
        ASSERT_EQ(s.control.LoadAnimatedGIF_File(good), vb::True);
        const Bytes held = BytesOf(s.in.GifBytes());
        // At design time the failed load still returns True because the held GIF is decoded again;
        // `good` has 2 frames, hence FrameCount 2 and unchanged held bytes.
        EXPECT_EQ(load(s), vb::True);
        EXPECT_EQ(s.control.FrameCount(), 2);
        EXPECT_EQ(BytesOf(s.in.GifBytes()), held);
    }
}

TEST(LoadFile, NothingToReadClearsAtRunTimeAndReloadsAtDesignTime) {
    Scratch scratch;
    const std::string good = scratch.Write("good.gif", Gif(5, 5, 2));
    const std::string empty = scratch.Write("empty.gif", {});
    fs::create_directories(scratch.Path("folder.gif"));
    const std::string fifo = scratch.Path("fifo.gif");
    // The FIFO gets no writer, so a plain open for reading would block; the expected calls end at
    // CreateFileA, so the control gives up before any such wait.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const NothingToRead cases[] = {
        {"missing file", scratch.Path("none.gif"), {"GetFileAttributesA"}},
        {"empty name", "", {"GetFileAttributesA"}},
        {"empty file", empty, {"GetFileAttributesA", "CreateFileA", "GetFileSize", "CloseHandle"}},
        {"a directory", scratch.Path("folder.gif"), {"GetFileAttributesA", "CreateFileA"}},
        // Nothing that is no regular file is opened: no wait for a writer, no endless read.
        {"a FIFO without a writer", fifo, {"GetFileAttributesA", "CreateFileA"}},
        {"/dev/zero", "/dev/zero", {"GetFileAttributesA", "CreateFileA"}},
    };
    for (const NothingToRead& c : cases) ExpectNothingToRead(good, c);
}

TEST(LoadFile, AFileItMayNotReadIsNothingToRead) {
    Scratch scratch;
    const std::string good = scratch.Write("good.gif", Gif(5, 5, 2));
    const std::string unreadable = scratch.Write("unreadable.gif", Gif(5, 5));
    // With no permission bits, only a process that can bypass permission checks can open the file,
    // which the probe below tests as nobody.
    fs::permissions(unreadable, fs::perms::none);
    // Others keep search permission on the directory, so nobody can still reach the file:
    // GetFileAttributesA succeeds and the refusal comes from the file's own bits at CreateFileA.
    fs::permissions(scratch.Path(""), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    {
        AsNobody nobody;
        const int fd = open(unreadable.c_str(), O_RDONLY);
        // If setfsuid could not switch users or the process keeps the right to read everything,
        // the open succeeds and the case cannot be shown here.
        if (fd >= 0) {
            close(fd);
            GTEST_SKIP() << "this process reads every file, also as nobody";
        }
    }
    ExpectNothingToRead(good, {"a file it may not read", unreadable, {"GetFileAttributesA", "CreateFileA"}, true});
}

TEST(LoadFile, AShortReadLoadsNothing) {
    Scratch scratch;
    const Bytes gif = Gif(8, 8);
    const std::string path = scratch.Write("shrinks.gif", gif);
    Sited s(Mode::DesignTime);
    // A two-frame GIF is loaded first at design time, so any bytes still held after the short read
    // would come from this earlier load.
    ASSERT_EQ(s.control.LoadAnimatedGIF_File(scratch.Write("first.gif", Gif(3, 3, 2))), vb::True);
    CallLog log;
    log.also = [&](std::string_view r) {  // the file loses its tail between size and read
        // Truncating to half as ReadFile is logged makes the read return fewer bytes than
        // GetFileSize reported.
        if (r == "ReadFile") fs::resize_file(path, gif.size() / 2);
    };
    EXPECT_EQ(s.control.LoadAnimatedGIF_File(path), vb::False);
    EXPECT_EQ(log.calls, kNarrowRead);
    // Unlike the nothing-to-read cases, a short read at design time does not bring back the
    // earlier GIF: the held bytes are empty and the control is cleared.
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    EXPECT_EQ(s.control.CurrentFrame(), 0);
}

// Files of 2 GiB and more cannot be held in one byte array: nothing is read.
// A size whose low 32 bits are small (4 GiB + a GIF's length) must not pass
// for that small size.
TEST(LoadFile, FilesOf2GiBAndMoreFailUnread) {
    Scratch scratch;
    const Bytes gif = Gif(4, 4);
    // 1 << 31 is 2147483648, one past the largest 32-bit signed count. The second size is
    // 4294967296 plus the GIF's length, whose low 32 bits equal that length exactly; for a
    // 100-byte GIF that is 4294967396.
    for (const uint64_t size : {uint64_t{1} << 31, (uint64_t{1} << 32) + gif.size()}) {
        SCOPED_TRACE(size);
        const std::string path = scratch.Write("huge.gif", gif);
        std::error_code ec;
        fs::resize_file(path, size, ec);  // sparse: no disk space taken
        // GTEST_SKIP returns from the whole test, so a file system without large sparse files
        // skips both sizes.
        if (ec) GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
        Sited s(Mode::DesignTime);
        ASSERT_EQ(s.control.LoadAnimatedGIF_File(scratch.Write("first.gif", gif)), vb::True);
        CallLog log;
        EXPECT_EQ(s.control.LoadAnimatedGIF_File(path), vb::False);
        // The size alone ends the load: the handle is closed with no SetFilePointer or ReadFile,
        // so the sparse gigabytes are never read.
        EXPECT_EQ(log.calls, (Calls{"GetFileAttributesA", "CreateFileA", "GetFileSize", "CloseHandle"}));
        EXPECT_TRUE(s.in.GifBytes().IsEmpty());
        // Removing the file frees it before the next size; Write recreates it at the GIF's length
        // on the next pass.
        fs::remove(path);
    }
}

// Another process holds the file open for writing until `Release`.
class Writer {
public:
    explicit Writer(const std::string& path) {
        int ready[2], hold[2];
        // If either pipe fails, `pid_` stays -1 and `opened_` false, so Opened() reports that no
        // writer exists.
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            const int fd = open(path.c_str(), O_WRONLY);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(hold[0], &c, 1);  // until the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release_ = hold[1];
        char c = 'n';
        // The parent waits for the child's single byte, so by the time the constructor returns,
        // the file is either open for writing elsewhere or Opened() is false.
        opened_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Writer() { Release(); }
    bool Opened() const { return opened_; }
    void Release() {
        // std::exchange resets each member before it is used, so a second Release, including the
        // destructor's call after an explicit one, does nothing.
        if (release_ >= 0) close(std::exchange(release_, -1));
        if (pid_ > 0) waitpid(std::exchange(pid_, -1), nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

// Whether the kernel grants this process a read lease on its own file.
bool LeaseProbeWorks(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    // Linux grants a read lease only when no process has the file open for writing and the caller
    // owns the file or may take leases; the lease is dropped at once because only the answer is
    // needed.
    const bool works = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (works) fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0) close(fd);
    return works;
}

TEST(LoadFile, AFileOpenForWritingElsewhereBehavesAsMissing) {
    Scratch scratch;
    const std::string path = scratch.Write("busy.gif", Gif(5, 5));
    if (!LeaseProbeWorks(path)) GTEST_SKIP() << "read leases are refused here: no writer can be seen";
    Writer writer(path);
    ASSERT_TRUE(writer.Opened());

    // Opening with read sharing alone while another process writes fails with a sharing violation,
    // the same outcome the control meets below.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0xA7, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Sharing with writers lets it open.
    h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(h), 1);

    Sited s;
    ASSERT_EQ(s.control.LoadAnimatedGIF_File(scratch.Write("first.gif", Gif(3, 3))), vb::True);
    {
        CallLog log;
        EXPECT_EQ(s.control.LoadAnimatedGIF_File(path), vb::False);
        // The call log ends at CreateFileA, so the control opens without sharing writers and
        // treats the busy file as if it could not be opened.
        EXPECT_EQ(log.calls, (Calls{"GetFileAttributesA", "CreateFileA"}));
        EXPECT_EQ(s.control.CurrentFrame(), 0);
    }
    // Once the writer's process has closed the file and exited, the same path loads, so the
    // earlier refusal came only from the writer.
    writer.Release();
    EXPECT_EQ(s.control.LoadAnimatedGIF_File(path), vb::True);
}

TEST(FileRoutines, HandlesAreTheirOwn) {
    Scratch scratch;
    const std::string path = scratch.Write("h.gif", Bytes{1, 2, 3, 4, 5});
    HANDLE h = CreateFileW(kernel::WideFromAnsi(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // GetFileSize must overwrite `high`; the 7 shows that it was written with the upper half of a
    // 5-byte size, 0.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    uint8_t buf[8] = {};
    DWORD read = 0;
    // From offset 3 of a 5-byte file, an 8-byte request returns the 2 remaining bytes, and buf[0]
    // is content[3], the value 4.
    EXPECT_EQ(ReadFile(h, buf, 8, &read, nullptr), 1);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(CloseHandle(h), 1);
    // Closed, never given out, or the error value: refused, no descriptor touched.
    for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(intptr_t{2})}) {
        EXPECT_EQ(ReadFile(bad, buf, 1, &read, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CloseHandle(bad), 0);
    }
    // The access value passed here is refused outright with ERROR_NOT_SUPPORTED, before any
    // attempt to open the file.
    EXPECT_EQ(CreateFileA(path.c_str(), 0x40000000u, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(GetFileAttributesA(scratch.Path("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileRoutines, NarrowTextIsUtf8) {
    EXPECT_EQ(kernel::WideFromAnsi("a\u00e9\u0109\U0001F600"), u"a\u00e9\u0109\U0001F600");
    EXPECT_EQ(kernel::AnsiFromWide(u"a\u00e9\u0109\U0001F600"), "a\u00e9\u0109\U0001F600");
    // Each invalid input gives one U+FFFD: the lone "\xC3" before 'y', the "\xFF", and the
    // three-byte overlong "\xE0\x80\x80" as a single replacement, which is what the expected text
    // shows.
    EXPECT_EQ(kernel::WideFromAnsi("x\xC3y\xFF\xE0\x80\x80"), u"x\uFFFDy\uFFFD\uFFFD");  // invalid sequences
    EXPECT_EQ(kernel::AnsiFromWide(std::u16string(1, char16_t{0xD800})), "\uFFFD");          // an unpaired surrogate
}

// ---------------------------------------------------------------- arrays

TEST(LoadArray, AnyElementTypeAndOneOrTwoDimensions) {
    const Bytes gif = Gif(7, 5, 2);

    // The bounds run from 1 to the GIF's length, so the element count equals the byte count.
    kernel::SafeArray<uint8_t> bytes({{1, static_cast<LONG>(gif.size())}});
    std::memcpy(bytes.data(), gif.data(), gif.size());
    // The count of 32-bit elements is rounded up, e.g. 101 bytes need 26 elements (104 bytes); the
    // loader takes the data as raw bytes, element count times element size.
    kernel::SafeArray<int32_t> longs({{0, static_cast<LONG>((gif.size() + 3) / 4) - 1}});
    std::memcpy(longs.data(), gif.data(), gif.size());
    Sited a, b;
    EXPECT_EQ(a.control.LoadAnimatedGIF_Array(bytes.get()), vb::True);
    EXPECT_EQ(a.control.FrameCount(), 2);
    EXPECT_EQ(b.control.LoadAnimatedGIF_Array(longs.get()), vb::True);
    EXPECT_EQ(b.control.FrameCount(), 2);

    // 3 x 100 takes 300 bytes, the first index running fastest.
    const Bytes small = Gif(2, 2);
    ASSERT_LE(small.size(), 300u);
    kernel::SafeArray<uint8_t> grid({{0, 2}, {1, 100}});
    std::memcpy(grid.data(), small.data(), small.size());
    // With the first index fastest, element (1, 1) sits at offset (1 - 0) + (1 - 1) x 3 = 1, which
    // is small[1].
    EXPECT_EQ(grid(1, 1), small[1]);
    Sited d(Mode::DesignTime);
    EXPECT_EQ(d.control.LoadAnimatedGIF_Array(grid.get()), vb::True);
    ASSERT_FALSE(d.in.GifBytes().IsEmpty());
    // At design time the held copy gets bounds 1 to 300: all 300 bytes of the grid are kept, the
    // zero tail after the GIF included.
    EXPECT_EQ(d.in.GifBytes().LBound(), 1);
    EXPECT_EQ(d.in.GifBytes().UBound(), 300);
    EXPECT_EQ(0, std::memcmp(d.in.GifBytes().data(), grid.data(), 300));
}

TEST(LoadArray, ThreeDimensionsAndUnallocatedBehaveAsAMissingFile) {
    const Bytes gif = Gif(4, 4, 2);
    // 10 x 10 x 10 is 1000 bytes, and the data begins with a valid GIF, so the refusal comes from
    // the dimension count alone.
    kernel::SafeArray<uint8_t> cube({{0, 9}, {0, 9}, {0, 9}});
    std::memcpy(cube.data(), gif.data(), std::min<size_t>(gif.size(), 1000));
    kernel::SafeArray<uint8_t> unallocated;
    for (const SAFEARRAY* array : {static_cast<const SAFEARRAY*>(cube.get()), static_cast<const SAFEARRAY*>(unallocated.get())}) {
        SCOPED_TRACE(array ? "three dimensions" : "unallocated");
        kernel::SafeArray<uint8_t> first({{1, static_cast<LONG>(gif.size())}});
        std::memcpy(first.data(), gif.data(), gif.size());
        Sited run;
        ASSERT_EQ(run.control.LoadAnimatedGIF_Array(first.get()), vb::True);
        EXPECT_EQ(run.control.LoadAnimatedGIF_Array(array), vb::False);
        EXPECT_EQ(run.control.CurrentFrame(), 0);
        Sited design(Mode::DesignTime);
        ASSERT_EQ(design.control.LoadAnimatedGIF_Array(first.get()), vb::True);
        // Like a missing file, the rejected array reloads the held GIF at design time, while at
        // run time it clears the control.
        EXPECT_EQ(design.control.LoadAnimatedGIF_Array(array), vb::True);  // the current GIF again
        EXPECT_EQ(BytesOf(design.in.GifBytes()), gif);
    }
}

TEST(LoadArray, AnErrorKeepsTheEarlierAnimation) {
    const Bytes gif = Gif(4, 4, 3);
    uint8_t some[16] = {};
    // Each bound gets the given element count and a lower bound of 1; the data points at the
    // 16-byte `some` unless another buffer is given, so no case depends on real array memory.
    auto Descriptor = [&](USHORT dims, ULONG elementSize, std::vector<ULONG> counts, void* data = nullptr) {
        SAFEARRAY d;
        d.cDims = dims;
        d.cbElements = elementSize;
        d.pvData = data ? data : some;
        for (size_t i = 0; i < counts.size(); ++i) d.rgsabound[i] = {counts[i], 1};
        return d;
    };
    struct Case {
        const char* what;
        SAFEARRAY array;
    } cases[] = {
        {"byte count beyond 32 bits", Descriptor(2, 1, {65536, 65536})},
        {"byte count just beyond 2^31 - 1", Descriptor(1, 4, {0x20000000})},
        {"element count beyond 2^31 - 1", Descriptor(1, 1, {0x80000000u})},
        {"element size beyond 2^31 - 1", Descriptor(1, 0x80000000u, {1})},
        {"no elements", Descriptor(2, 1, {3, 0})},
        {"element size 0", Descriptor(1, 0, {16})},
        {"no dimensions", Descriptor(0, 1, {})},
        {"no data", [&] { SAFEARRAY d = Descriptor(1, 1, {16}); d.pvData = nullptr; return d; }()},
    };
    kernel::SafeArray<uint8_t> first({{1, static_cast<LONG>(gif.size())}});
    std::memcpy(first.data(), gif.data(), gif.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sited s(Mode::DesignTime);
        ASSERT_EQ(s.control.LoadAnimatedGIF_Array(first.get()), vb::True);
        const int refreshes = s.host.RefreshCount();
        // Unlike the three-dimension and unallocated cases, these descriptors return False at
        // design time and leave the earlier three-frame animation, its frame position and its held
        // bytes as they were.
        EXPECT_EQ(s.control.LoadAnimatedGIF_Array(&c.array), vb::False);
        EXPECT_EQ(s.control.FrameCount(), 3);
        EXPECT_EQ(s.control.CurrentFrame(), 1);
        EXPECT_EQ(BytesOf(s.in.GifBytes()), gif);
        // An unchanged refresh count shows the control did not even repaint for the refused
        // descriptor.
        EXPECT_EQ(s.host.RefreshCount(), refreshes);
    }
}

// ---------------------------------------------------------------- remote

class LoadRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }  // loopback traffic only

    void SetUp() override {
        s_ = std::make_unique<Sited>();
        s_->host.SetAsyncReadMode(host::TestHost::AsyncReadMode::Read);
    }
    void TearDown() override {
        // A read still running at the end would outlive the test's server and control, so it is
        // checked before the control is destroyed.
        EXPECT_EQ(s_->host.Reader().ActiveCount(), 0u) << "a read was left running";
        s_.reset();
    }
    Sited& S() { return *s_; }
    // Replacing the pointer destroys the previous control before the next iteration's checks, so
    // each target starts with a fresh host and its own records.
    void Reset(Mode mode) {
        s_ = std::make_unique<Sited>(mode);
        s_->host.SetAsyncReadMode(host::TestHost::AsyncReadMode::Read);
    }
    // Loads `gif` the direct way, so that a later remote load has something to keep.
    void LoadFirst(const Bytes& gif) { ASSERT_NE(S().in.Load(gif), 0); }
    // Starts a remote load and runs the loop until the read has ended.
    void Remote(const std::string& target) {
        S().control.LoadAnimatedGIF_Remote(target);
        // The read ends on the loop pump's thread of control; the posted work run afterwards
        // delivers what the read's end queued, so the events are recorded before the test checks
        // them.
        ASSERT_TRUE(pump.Until([&] { return S().host.Reader().ActiveCount() == 0; }));
        winsys::RunPosted();
    }
    std::vector<std::string> RemoteEvents() const {
        std::vector<std::string> names;
        for (const RecordedEvent& e : s_->events.events)
            if (e.name.rfind("Remote", 0) == 0) names.push_back(e.name);
        return names;
    }

    loopback::LoopPump pump;
    loopback::HttpServer server;
    std::unique_ptr<Sited> s_;
};

TEST_F(LoadRemote, AGifLoadsAfterRemoteLoadCompleteReportsItsSize) {
    server.Add("/spiral.gif", loopback::Route::Ok(Text(Gif(500, 500))));
    Remote(server.Url("/spiral.gif"));
    ASSERT_EQ(S().host.AsyncReads().size(), 1u);
    const auto& request = S().host.AsyncReads()[0];
    EXPECT_EQ(request.target, server.Url("/spiral.gif"));
    EXPECT_EQ(request.asyncType, 2);
    EXPECT_EQ(request.propertyName, "remoteGIF");
    EXPECT_EQ(request.options, 0x80000);

    ASSERT_EQ(S().events.Count("RemoteLoadComplete"), 1u);
    // The completion is the very first event recorded, so nothing is raised before it during the
    // remote load.
    const RecordedEvent& done = S().events.events[0];
    EXPECT_EQ(done.name, "RemoteLoadComplete");
    // 500 pixels at 15 twips each give 7500 for both width and height.
    EXPECT_EQ(done.args, (std::vector<double>{7500, 7500, 0}));  // 15 twips to the pixel
    EXPECT_EQ(S().events.Count("RemoteLoadFailure"), 0u);
    EXPECT_EQ(S().control.FrameCount(), 1);
    EXPECT_EQ(S().control.CurrentFrame(), 1);
    EXPECT_EQ(S().control.ActualWidth(), 7500);
}

TEST_F(LoadRemote, APlainPathIsReadToo) {
    Scratch scratch;
    // The target is a file system path rather than a URL; it goes through the same host read and
    // raises the same completion event.
    Remote(scratch.Write("local.gif", Gif(9, 3, 2)));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadComplete"}));
    EXPECT_EQ(S().control.FrameCount(), 2);
}

// A container that declines every remote GIF.
struct Canceller : RecordingEvents {
    void RemoteLoadComplete(float w, float h, vb::Boolean& Cancel) override {
        // The base call records the event in this object's own list, which the test counts, before
        // Cancel is set.
        RecordingEvents::RemoteLoadComplete(w, h, Cancel);
        Cancel = vb::True;
    }
};

TEST_F(LoadRemote, CancelKeepsTheEarlierAnimation) {
    server.Add("/new.gif", loopback::Route::Ok(Text(Gif(5, 5))));
    for (Mode mode : {Mode::RunTime, Mode::DesignTime}) {
        SCOPED_TRACE(mode == Mode::RunTime ? "run time" : "design time");
        Reset(mode);
        const Bytes first = Gif(8, 8, 3);
        LoadFirst(first);
        // At design time `held` is the first GIF's bytes; at run time it is empty, so the later
        // equality covers both modes.
        const Bytes held = BytesOf(S().in.GifBytes());  // nothing at run time, the GIF at design time
        Canceller canceller;
        S().control.SetEventSink(&canceller);
        Remote(server.Url("/new.gif"));
        EXPECT_EQ(canceller.Count("RemoteLoadComplete"), 1u);
        EXPECT_EQ(canceller.Count("RemoteLoadFailure"), 0u);
        EXPECT_EQ(S().control.FrameCount(), 3);
        EXPECT_EQ(S().control.CurrentFrame(), 1);
        EXPECT_EQ(BytesOf(S().in.GifBytes()), held);
        if (mode == Mode::RunTime) {
            EXPECT_TRUE(S().in.GifBytes().IsEmpty());
        }
        // The canceller is destroyed at the end of the iteration, so the control's sink is set
        // back to the fixture's recorder before that.
        S().control.SetEventSink(&S().events);
    }
}

TEST_F(LoadRemote, WhatIsNoGifFailsAndKeepsTheEarlierAnimation) {
    Bytes gif87 = Gif(3, 3);
    // The first 14 bytes of a valid GIF: a correct start but no complete image.
    const Bytes fourteen(gif87.begin(), gif87.begin() + 14);
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0";
    server.Add("/14", loopback::Route::Ok(Text(fourteen)));
    server.Add("/png", loopback::Route::Ok(png));
    server.Add("/gone.gif", loopback::Route::Status(404));
    // A port that refuses connections makes the read fail at the network level rather than with an
    // HTTP status.
    const std::string refused = "http://127.0.0.1:" + std::to_string(loopback::RefusingPort()) + "/a.gif";
    for (const std::string& target : {server.Url("/14"), server.Url("/png"), server.Url("/gone.gif"), refused}) {
        SCOPED_TRACE(target);
        Reset(Mode::DesignTime);
        const Bytes first = Gif(6, 6, 2);
        LoadFirst(first);
        Remote(target);
        EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
        EXPECT_EQ(S().control.FrameCount(), 2);
        EXPECT_EQ(BytesOf(S().in.GifBytes()), first);
    }
    // An error status cancels the read by its name.
    EXPECT_EQ(S().host.AsyncCancels(), (std::vector<std::string>{"remoteGIF"}));
}

TEST_F(LoadRemote, TheSignatureMatchesInAnyLetterCase) {
    Bytes gif = Gif(4, 4);
    // The signature's letters are overwritten in mixed case; the load still completes, reporting 4
    // pixels x 15 = 60 twips each way.
    std::memcpy(gif.data(), "gIf87A", 6);
    server.Add("/mixed.gif", loopback::Route::Ok(Text(gif)));
    Remote(server.Url("/mixed.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadComplete"}));
    EXPECT_EQ(S().events.events[0].args, (std::vector<double>{60, 60, 0}));
}

TEST_F(LoadRemote, AHeaderWithoutAnImageCompletesThenClears) {
    const Bytes header = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0, 0, 0, 0, 0x3B, 0};
    server.Add("/empty.gif", loopback::Route::Ok(Text(header)));
    LoadFirst(Gif(6, 6));
    Remote(server.Url("/empty.gif"));
    // A bare header still completes, with the size the header declares; the earlier GIF is then
    // replaced by nothing, so both the frame count and the current frame drop to 0.
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadComplete"}));
    EXPECT_EQ(S().events.events.back().args, (std::vector<double>{150, 300, 0}));
    EXPECT_EQ(S().control.CurrentFrame(), 0);
    EXPECT_EQ(S().control.FrameCount(), 0);
}

TEST_F(LoadRemote, AReadThatCannotStartFailsAtOnce) {
    // An empty target starts no read and raises no event, not even a failure.
    S().control.LoadAnimatedGIF_Remote("");  // nothing at all
    EXPECT_TRUE(S().host.AsyncReads().empty());
    EXPECT_TRUE(S().events.events.empty());
    for (const std::string target : {"ftp://127.0.0.1/a.gif", "http://[::1/a.gif"}) {
        S().events.Clear();
        // An unsupported scheme and a malformed address fail at once, with no pumping, because the
        // failure event is already recorded when the call returns.
        S().control.LoadAnimatedGIF_Remote(target);  // no error reaches the caller
        EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
    }
    S().events.Clear();
    S().host.SetAsyncReadRefuses(true);
    S().control.LoadAnimatedGIF_Remote(server.Url("/a.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
    // When the host refuses to start the read, the server never receives a request.
    EXPECT_EQ(server.Requests(), 0);
}

TEST_F(LoadRemote, AnOversizeResultFails) {
    host::AsyncReader::Settings settings;
    // A 100-byte limit that the 64 x 64 GIF exceeds, so the read ends in failure rather than
    // completion.
    settings.maxBytes = 100;
    S().host.Reader().SetSettings(settings);
    server.Add("/big.gif", loopback::Route::Ok(Text(Gif(64, 64))));
    Remote(server.Url("/big.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
}

TEST_F(LoadRemote, AContainerHandlerThatFailsCountsAsAFailure) {
    server.Add("/new.gif", loopback::Route::Ok(Text(Gif(5, 5))));
    LoadFirst(Gif(8, 8, 3));
    S().events.onEvent = [](const RecordedEvent& e) {
        // The thrown error reaches the control from inside its completion event; the control
        // reports it as a failure and keeps the three-frame animation.
        if (e.name == "RemoteLoadComplete") throw vb::Error(5, "container", "refused");
    };
    Remote(server.Url("/new.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadComplete", "RemoteLoadFailure"}));
    EXPECT_EQ(S().control.FrameCount(), 3);
}

TEST_F(LoadRemote, TerminatingTheControlEndsItsRead) {
    server.Add("/hang", loopback::Route::Hanging("GIF89a"));
    S().control.LoadAnimatedGIF_Remote(server.Url("/hang"));
    // The hanging route sends its first bytes and never finishes, so the read stays active once
    // the server has seen the request.
    ASSERT_TRUE(pump.Until([&] { return server.Requests() == 1; }));
    EXPECT_EQ(S().host.Reader().ActiveCount(), 1u);
    S().host.Terminate();
    // Terminate ends the read synchronously: the count is 0 right after, with no pumping, and the
    // server then sees its client go away.
    EXPECT_EQ(S().host.Reader().ActiveCount(), 0u);
    EXPECT_TRUE(server.WaitClientsGone(1));
}

// ---------------------------------------------------------------- AnimatedGIF

// A 1 x 1, 24-bit BMP file.
Bytes Bitmap() {
    Bytes b(58, 0);
    // put32 writes `v` least significant byte first at offset `at`, four bytes in all.
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 58);
    put32(10, 54);
    put32(14, 40);
    put32(18, 1);
    put32(22, 1);
    b[26] = 1;
    b[28] = 24;
    return b;
}

picture::PictureRef PictureOf(const Bytes& file) {
    // A null reference comes back for bytes the picture loader cannot parse, which
    // ASSERT_TRUE(pic) checks below.
    return picture::PictureRef(picture::LoadPictureFromBytes(file.data(), file.size()));
}

TEST(AnimatedGIF, ADesignTimePictureBecomesTheGif) {
    const Bytes gif = Gif(9, 7, 2);
    picture::PictureRef pic = PictureOf(gif);
    ASSERT_TRUE(pic);
    Sited s(Mode::DesignTime);
    s.control.AnimatedGIF(pic);
    EXPECT_EQ(s.control.FrameCount(), 2);
    EXPECT_EQ(s.control.CurrentFrame(), 1);
    EXPECT_EQ(BytesOf(s.in.GifBytes()), gif);
    // The assignment loads the picture's own file bytes, so the held bytes equal the GIF exactly,
    // and one property change is reported.
    EXPECT_EQ(s.host.PropertyChanges(), (std::vector<std::string>{"AnimatedGIF"}));

    s.control.AnimatedGIF(picture::PictureRef());  // none clears the control
    EXPECT_EQ(s.control.CurrentFrame(), 0);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    EXPECT_EQ(s.host.PropertyChanges(), (std::vector<std::string>{"AnimatedGIF", "AnimatedGIF"}));

    s.control.AnimatedGIF(PictureOf(gif));
    // A picture that is not a GIF clears the control as no picture does, and each of the four
    // assignments reports one property change.
    s.control.AnimatedGIF(PictureOf(Bitmap()));  // not a GIF: cleared, still reported
    EXPECT_EQ(s.control.CurrentFrame(), 0);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    EXPECT_EQ(s.host.PropertyChanges().size(), 4u);
}

// A picture that was not loaded from a file: it has no file bytes to store.
class PictureWithoutFile final : public IPicture {
public:
    // The count starts at 1 for the creator's reference; Release deletes the object when the count
    // reaches 0, and the private destructor allows no other way to end it.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
        *width = 26;
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
        *height = 26;
        return S_OK;
    }
    HRESULT Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC, OLE_XSIZE_HIMETRIC,
                   OLE_YSIZE_HIMETRIC, const RECT*) override {
        return S_OK;
    }
    // An empty vector is what the control sees as a picture without file bytes.
    const std::vector<uint8_t>& FileBytes() const override { return none_; }
    int16_t Type() const override { return 1; }

private:
    ~PictureWithoutFile() override = default;
    ULONG refs_ = 1;
    std::vector<uint8_t> none_;
};

TEST(AnimatedGIF, APictureWithoutFileBytesRaises481BeforeAnythingChanges) {
    const Bytes gif = Gif(9, 7, 2);
    Sited s(Mode::DesignTime);
    s.control.AnimatedGIF(PictureOf(gif));
    // Clearing the records after the first assignment leaves only what the failing assignment
    // might add.
    s.host.ClearRecords();
    try {
        // The error is raised before any load, repaint, property change or event, which the checks
        // after the catch confirm.
        s.control.AnimatedGIF(picture::PictureRef(new PictureWithoutFile));
        ADD_FAILURE() << "no error";
    } catch (const vb::Error& e) {
        EXPECT_EQ(e.number, 481);
    }
    EXPECT_EQ(s.control.FrameCount(), 2);  // no load: the GIF shown before stays
    EXPECT_EQ(BytesOf(s.in.GifBytes()), gif);
    EXPECT_EQ(s.host.RefreshCount(), 0);
    EXPECT_TRUE(s.host.PropertyChanges().empty());
    EXPECT_TRUE(s.events.events.empty());
}

TEST(AnimatedGIF, AtRunTimeNothingChanges) {
    Sited s;
    // The GIF is loaded through the inspector rather than the property, so the property
    // assignments that follow are the only ones made.
    ASSERT_NE(s.in.Load(Gif(3, 3, 2)), 0);
    s.control.AnimatedGIF(PictureOf(Gif(9, 9)));
    // At run time neither a new picture nor none is applied: the two-frame GIF stays and no
    // property change is reported.
    s.control.AnimatedGIF(picture::PictureRef());
    EXPECT_EQ(s.control.FrameCount(), 2);
    EXPECT_TRUE(s.host.PropertyChanges().empty());
}

}  // namespace
