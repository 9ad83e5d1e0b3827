// The real Zarnic.scr on a virtual X server (Xvfb): it shows the animation
// over the whole screen, hides the cursor over its window, stays out of the
// taskbar, and a key, a click or the eleventh mouse move ends it with exit
// status 0. Also the program without a display, and the run command's run on
// a virtual display. Every wait is bounded; every process started here is
// ended here, or by the kernel when the test process ends first.
#include <SDL.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZarnicSS.h"
#include "display/sdl_display.h"
#include "resources/resources.h"
#include "winsys/winsys.h"

// Xlib last: its macros (None, Bool, Status...) would clash with the others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef KeyPress  // an X event name, and a method of the display's input sink

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenW = 1024, kScreenH = 768;

// How soon the program is gone after the input that ends it: a second, or
// more in a sanitizer build, which runs many times slower on a busy machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kEndWithin = 15s;
#else
constexpr auto kEndWithin = 1s;
#endif
// How soon a start without a display is over: at once, with room for a busy
// machine (the fault it guards is a program that never ends).
constexpr auto kRefusedWithin = 5 * kEndWithin;

bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string ScreensaverPath() {
    if (const char* dir = std::getenv("ZARNIC_BINARY_DIR")) return std::string(dir) + "/screensaver/Zarnic.scr";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "screensaver/Zarnic.scr")
        .string();
}

// What one of a started process's descriptors becomes before its program
// runs: the file at `path`, opened for writing, or else a copy of its
// descriptor `from` (as the redirects before this one left it).
struct Redirect {
    int fd;
    std::string path;
    int from = -1;
};

// A started process: ended (SIGKILL) and reaped when it goes out of scope,
// and ended by the kernel when the test process ends first, however it ends
// (killed, or aborted by a sanitizer), so that no server or program outlives
// its test and holds on to the test's output. (The kernel's signal follows
// the thread that started the process: here always the main thread.)
class Process {
public:
    Process() = default;
    // The environment is this process's, changed by `envChanges`: "NAME=value"
    // sets a variable, "NAME" alone removes it.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& envChanges,
            const std::vector<Redirect>& redirects = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env;
        for (const auto& x : envChanges)
            if (x.find('=') != std::string::npos) env.push_back(x);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool changed = false;
            for (const auto& x : envChanges) changed |= x.substr(0, x.find('=')) == name;
            if (!changed) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Everything is ready before the fork: the child only makes system
        // calls (execvpe searches the PATH without allocating). A program
        // that cannot be run ends with status 127.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);  // the test is gone already
            for (const Redirect& r : redirects) {
                const int from =
                    r.path.empty() ? r.from : open(r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (from < 0 || (from == r.fd ? fcntl(from, F_SETFD, 0) : dup2(from, r.fd)) < 0) _exit(127);
            }
            execvpe(argv[0].c_str(), args.data(), envp.data());
            _exit(127);
        }
    }
    Process(Process&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_), reaped_(o.reaped_) {}
    Process& operator=(Process&& o) noexcept {
        Kill();
        pid_ = std::exchange(o.pid_, -1);
        status_ = o.status_;
        reaped_ = o.reaped_;
        return *this;
    }
    ~Process() { Kill(); }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The exit status once the process has ended within `limit`.
    std::optional<int> WaitExit(Clock::duration limit) {
        const auto end = Clock::now() + limit;
        do {
            if (Reap(false)) return status_;
            std::this_thread::sleep_for(5ms);
        } while (Clock::now() < end);
        return Reap(false) ? status_ : std::nullopt;
    }
    bool Running() { return pid_ > 0 && !Reap(false); }
    void Terminate() {
        if (pid_ > 0 && !Reap(false)) kill(pid_, SIGTERM);
    }
    void Kill() {
        if (pid_ > 0 && !Reap(false)) {
            kill(pid_, SIGKILL);
            Reap(true);
        }
        pid_ = -1;
    }

private:
    bool Reap(bool block) {
        if (pid_ <= 0) return true;
        if (reaped_) return true;
        int status = 0;
        if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool reaped_ = false;
};

// Runs a shell command (bounded by `timeout`) and gives its standard output.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(("timeout 10 " + command).c_str(), "r")) {
        std::array<char, 65536> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

// The fifteen frames as grey levels (the animation is grey throughout).
std::vector<std::vector<uint8_t>> AnimationFrames() {
    struct Reader {
        std::span<const uint8_t> rest;
        static int Read(GifFileType* gif, GifByteType* out, int len) {
            auto* r = static_cast<Reader*>(gif->UserData);
            const size_t n = std::min<size_t>(static_cast<size_t>(len), r->rest.size());
            std::copy_n(r->rest.begin(), n, out);
            r->rest = r->rest.subspan(n);
            return static_cast<int>(n);
        }
    } reader{resources::AnimationGif()};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, &Reader::Read, &error);
    std::vector<std::vector<uint8_t>> frames;
    if (gif && DGifSlurp(gif) == GIF_OK) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& img = gif->SavedImages[i];
            std::vector<uint8_t> grey(static_cast<size_t>(gif->SWidth) * gif->SHeight);
            for (size_t k = 0; k < grey.size(); ++k) grey[k] = gif->SColorMap->Colors[img.RasterBits[k]].Green;
            frames.push_back(std::move(grey));
        }
    }
    if (gif) DGifCloseFile(gif, &error);
    return frames;
}

// A display number no server uses.
int FreeDisplayNumber() {
    int number = 100;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
        ++number;
    return number;
}

// A path of this test process's own in the temporary folder, apart from
// those of another run of these tests at the same time.
std::string ScratchPath(const std::string& name) {
    return testing::TempDir() + "zarnic-e2e-" + std::to_string(getpid()) + "-" + name;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where there is no display the program says so and ends with status 1 at
// once, rather than run unseen on one of SDL's drivers that show nothing;
// such a driver is taken only when SDL_VIDEODRIVER names it. A DISPLAY that
// names no server (left from a closed remote session) is no display either.
TEST(NoDisplay, TheProgramSaysSoAndEnds) {
    const std::string program = ScreensaverPath();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const std::string errors = ScratchPath("no-display.txt");
    struct Case {
        std::string display;  // DISPLAY; empty = unset
        std::string driver;   // SDL_VIDEODRIVER; empty = unset
        bool runs;
    };
    const std::string stale = ":" + std::to_string(FreeDisplayNumber());
    for (const Case& c :
         {Case{"", "", false}, Case{"", "x11", false}, Case{"", "offscreen", true}, Case{stale, "", false}}) {
        SCOPED_TRACE("DISPLAY=" + c.display + " SDL_VIDEODRIVER=" + c.driver);
        Process app({program},
                    {c.display.empty() ? "DISPLAY" : "DISPLAY=" + c.display, "WAYLAND_DISPLAY",
                     c.driver.empty() ? "SDL_VIDEODRIVER" : "SDL_VIDEODRIVER=" + c.driver},
                    {{2, errors}});
        ASSERT_TRUE(app.Started());
        if (c.runs) {
            EXPECT_EQ(app.WaitExit(3s), std::nullopt) << "a driver asked for by name is taken: " << ReadText(errors);
            continue;
        }
        EXPECT_EQ(app.WaitExit(kRefusedWithin), std::optional<int>(1));
        EXPECT_NE(ReadText(errors).find("Zarnic.scr: no display to run on"), std::string::npos) << ReadText(errors);
    }
    std::filesystem::remove(errors);
}

// An error the server reports to one of the test's own X clients (a watcher,
// or SDL in this process) fails the test; Xlib's own handler would end the
// whole test process, and leave what it started running.
int ReportXError(Display* dpy, XErrorEvent* e) {
    char text[256];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    ADD_FAILURE() << "X error: " << text << " (request " << int(e->request_code) << ", resource 0x" << std::hex
                  << e->resourceid << ")";
    return 0;
}

// An X client of the test's own, which watches the program from outside: the
// cursor the pointer shows and a window's state.
class XWatch {
public:
    explicit XWatch(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        int event = 0, error = 0;
        ok_ = dpy_ && XFixesQueryExtension(dpy_, &event, &error);
    }
    ~XWatch() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;
    bool Ok() const { return ok_; }

    // Whether any pixel of the cursor on the screen shows.
    bool CursorVisible() {
        bool visible = false;
        if (XFixesCursorImage* image = XFixesGetCursorImage(dpy_)) {
            for (int i = 0; i < image->width * image->height; ++i) visible |= (image->pixels[i] >> 24) != 0;
            XFree(image);
        }
        return visible;
    }

    // The names in a window's _NET_WM_STATE.
    std::vector<std::string> NetWmState(Window window) {
        std::vector<std::string> names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, window, XInternAtom(dpy_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            for (unsigned long i = 0; i < count; ++i)
                if (char* name = XGetAtomName(dpy_, reinterpret_cast<Atom*>(data)[i])) {
                    names.emplace_back(name);
                    XFree(name);
                }
        }
        if (data) XFree(data);
        return names;
    }

    // Asks the window to close, as a window manager does.
    void RequestClose(Window window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, window, False, NoEventMask, &e);
        XFlush(dpy_);
    }

private:
    Display* dpy_;
    bool ok_ = false;
};

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh test installs it)";
        program_ = ScreensaverPath();
        ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
        XSetErrorHandler(ReportXError);
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }
    void TearDown() override {
        app_.Kill();
        server_.Terminate();
        if (!server_.WaitExit(3s)) server_.Kill();
    }

    // Xvfb picks a free display and writes its number to a pipe.
    void StartServer(int depth = 24) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // -noreset: by default the server resets when its last client goes,
        // and refuses the connections made meanwhile; the short-lived clients
        // that watch a starting program would make it refuse the program's.
        server_ = Process({"Xvfb", "-displayfd", "3", "-screen", "0",
                           std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x" + std::to_string(depth),
                           "-nolisten", "tcp", "-noreset"},
                          {}, {{3, "", fds[1]}});
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto end = Clock::now() + 15s;
        while (number.find('\n') == std::string::npos && Clock::now() < end) {
            if (poll(&pfd, 1, 100) > 0) {
                char c[16];
                const ssize_t n = read(fds[0], c, sizeof c);
                if (n <= 0) break;
                number.append(c, static_cast<size_t>(n));
            }
        }
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    std::string X(const std::string& command) { return Capture("env DISPLAY=" + display_ + " " + command); }

    // Starts the screensaver (talking to the server through `display`, the
    // server's own by default) and waits until its window is on the screen
    // and has painted it (the bare server shows black).
    void StartApp(const std::string& display = "") {
        app_ = Process({program_}, {"DISPLAY=" + (display.empty() ? display_ : display)});
        ASSERT_TRUE(app_.Started());
        const auto end = Clock::now() + 60s;  // a sanitizer build on a busy machine starts slowly
        bool mapped = false;
        while (Clock::now() < end && app_.Running()) {
            mapped = mapped || AppWindow() != 0;
            if (mapped) {
                std::vector<uint8_t> screen = Screenshot();
                if (std::any_of(screen.begin(), screen.end(), [](uint8_t v) { return v != 0; })) return;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (std::optional<int> status = app_.WaitExit(0s)) FAIL() << "Zarnic.scr ended with status " << *status;
        FAIL() << (mapped ? "the window stayed black" : "the window did not appear");
    }

    // The window of the program started last (not one that an earlier
    // program may have left for a moment), or 0.
    Window AppWindow() {
        const std::string id = X("xdotool search --all --onlyvisible --pid " + std::to_string(app_.Pid()) +
                                 " --name '^ZarnicSS$' 2>/dev/null");
        return id.empty() ? 0 : std::stoul(id);
    }

    // A window's pixels as 0x00RRGGBB, row by row (empty when it cannot be read).
    std::vector<uint32_t> WindowPixels(const std::string& id, int width, int height) {
        std::string rgb = X("import -window " + id + " -depth 8 rgb:-");
        std::vector<uint32_t> pixels;
        if (rgb.size() != static_cast<size_t>(width) * height * 3) return pixels;
        for (size_t i = 0; i < rgb.size(); i += 3)
            pixels.push_back((uint8_t(rgb[i]) << 16) | (uint8_t(rgb[i + 1]) << 8) | uint8_t(rgb[i + 2]));
        return pixels;
    }

    // The screen as grey levels (green channel).
    std::vector<uint8_t> Screenshot() {
        std::string rgb = X("import -window root -depth 8 rgb:-");
        std::vector<uint8_t> grey;
        if (rgb.size() != static_cast<size_t>(kScreenW) * kScreenH * 3) return grey;
        grey.resize(static_cast<size_t>(kScreenW) * kScreenH);
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(rgb[3 * i + 1]);
        return grey;
    }

    std::string program_, display_;
    Process server_, app_;
};

// Mean difference of the screen from a 500 x 500 frame stretched over it.
double Distance(const std::vector<uint8_t>& screen, const std::vector<uint8_t>& frame) {
    double sum = 0;
    int n = 0;
    for (int y = 1; y < kScreenH; y += 3) {
        const int sy = y * 500 / kScreenH;
        for (int x = 1; x < kScreenW; x += 3) {
            const int sx = x * 500 / kScreenW;
            sum += std::abs(screen[static_cast<size_t>(y) * kScreenW + x] - frame[static_cast<size_t>(sy) * 500 + sx]);
            ++n;
        }
    }
    return sum / n;
}

// The frame the screen shows, or -1 when it matches none.
int MatchFrame(const std::vector<uint8_t>& screen, const std::vector<std::vector<uint8_t>>& frames, double* best) {
    *best = 1e9;
    int index = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double d = Distance(screen, frames[i]);
        if (d < *best) *best = d, index = static_cast<int>(i);
    }
    return *best < 8.0 ? index : -1;
}

TEST_F(EndToEnd, ShowsTheAnimationStretchedOverTheScreenAndAnimates) {
    const auto frames = AnimationFrames();
    ASSERT_EQ(frames.size(), 15u);
    ASSERT_NO_FATAL_FAILURE(StartApp());
    // A capture may catch the window between two frames; a few tries each.
    auto capture = [&](int* frame) {
        double best = 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::vector<uint8_t> screen = Screenshot();
            if (screen.empty()) continue;
            if ((*frame = MatchFrame(screen, frames, &best)) >= 0) return;
        }
        ADD_FAILURE() << "the screen matches none of the frames (closest mean difference " << best << ")";
    };
    // Two captures a few hundred ms apart show different frames. One loop
    // lasts 750 ms, so a capture that took its time may land on the same
    // frame again; a few more captures settle it.
    int first = -1, later = -1;
    capture(&first);
    for (int attempt = 0; attempt < 4 && (later < 0 || later == first); ++attempt) {
        std::this_thread::sleep_for(attempt == 0 ? 330ms : 170ms);
        capture(&later);
    }
    EXPECT_NE(first, later) << "the screen shows the same frame every time: it does not animate";
    EXPECT_TRUE(app_.Running());
}

TEST_F(EndToEnd, AKeyEndsTheProgramWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(StartApp());
    ASSERT_TRUE(app_.Running());
    X("xdotool key space");
    EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
}

TEST_F(EndToEnd, AClickEndsTheProgramWhicheverTheButton) {
    for (const int button : {1, 2, 3}) {  // left, middle, right
        SCOPED_TRACE(testing::Message() << "button " << button);
        ASSERT_NO_FATAL_FAILURE(StartApp());
        // Somewhere new for each button: the server keeps the pointer where
        // the last program left it, and a move to where it already is would
        // wait for a motion that never comes.
        X("xdotool mousemove --sync " + std::to_string(100 * button) + " 200 click " + std::to_string(button));
        EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
    }
}

TEST_F(EndToEnd, TenMouseMovesKeepItRunningAndTheEleventhEnds) {
    ASSERT_NO_FATAL_FAILURE(StartApp());
    for (int i = 1; i <= 10; ++i) {
        X("xdotool mousemove --sync " + std::to_string(100 + 20 * i) + " 100");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(app_.WaitExit(500ms)) << "ten moves end nothing";
    X("xdotool mousemove --sync 100 300");
    EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
}

// scripts/run-once.sh, which the run command runs on a virtual X server, says
// how the program ended and succeeds only when it ran until the key press
// and then ended on it with status 0.
TEST_F(EndToEnd, TheRunCommandSaysHowTheProgramEnded) {
    const std::string dir = ScratchPath("run-once/");
    std::filesystem::create_directories(dir);
    auto stub = [&](const std::string& name, const std::string& body) {
        std::ofstream(dir + name) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(dir + name, std::filesystem::perms::owner_all);
        return dir + name;
    };
    struct Case {
        std::string program;
        int status;
        std::string says;
        bool shot;  // ran long enough for the screenshot
    };
    // The stubs that wait do so while the script that started them runs, so
    // that none outlives a test that is killed (the test's own processes end
    // with it, their children do not).
    const std::string waitForScript = "tail -s 0.1 --pid=$PPID -f /dev/null";
    const Case cases[] = {
        {program_, 0, "Zarnic.scr ended on the key press with exit status 0.", true},
        {stub("fails", "exit 3"), 1, "fails failed at start: it ended by itself with exit status 3.", false},
        {stub("stays", "exec " + waitForScript), 1, "stays did not end on the key press; stopped it.", true},
        {stub("fails-later", "timeout 6 " + waitForScript + "; exit 2"), 1,
         "fails-later failed: it ended after the key press with exit status 2.", true},
    };
    const std::string shot = dir + "shot.png", output = dir + "output.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(shot);
        Process run({"bash", ZARNIC_SOURCE_DIR "/scripts/run-once.sh", c.program, shot}, {"DISPLAY=" + display_},
                    {{1, output}, {2, "", 1}});
        EXPECT_EQ(run.WaitExit(30s), std::optional<int>(c.status));
        const std::string said = ReadText(output);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("ended on the key press") != std::string::npos, c.status == 0) << said;
        EXPECT_EQ(std::filesystem::exists(shot), c.shot);
    }
    std::filesystem::remove_all(dir);
}

// The cursor is hidden over the window; an unload by the window manager (a
// SIGTERM, a close request) shows it again before the program ends. The
// window goes at once after that, so what shows that the cursor came back is
// the program's last request about its window's cursor, read from its
// conversation with the server (the xtrace proxy; the server itself may drop
// the last requests of a client that has gone).
TEST_F(EndToEnd, TheCursorIsHiddenOverTheWindowAndShownAgainOnUnload) {
    if (!OnPath("xtrace")) GTEST_SKIP() << "xtrace is not installed (scripts/deps.sh test installs it)";
    const std::string trace = ScratchPath("xtrace.txt");
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "WM_DELETE_WINDOW");
        const int proxy = FreeDisplayNumber();
        Process xtrace({"xtrace", "-n", "-s", "-d", display_, "-D", ":" + std::to_string(proxy), "-o", trace}, {},
                       {{2, "/dev/null"}});
        const auto end = Clock::now() + 10s;
        while (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(proxy)) && Clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_NO_FATAL_FAILURE(StartApp(":" + std::to_string(proxy)));
        XWatch watch(display_);
        ASSERT_TRUE(watch.Ok()) << "XFixes on " << display_;
        const Window window = AppWindow();
        ASSERT_NE(window, 0u);
        EXPECT_FALSE(watch.CursorVisible()) << "over the window (the pointer starts in the screen's middle)";
        if (signal)
            app_.Terminate();
        else
            watch.RequestClose(window);
        EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
        EXPECT_EQ(xtrace.WaitExit(3s), std::optional<int>(0)) << "the proxy ends with its last client";
        // The cursors the program set on its window, in order: the blank one,
        // then none of its own (its parent's, the screen's).
        std::vector<std::string> cursors;
        std::istringstream lines(ReadText(trace));
        char id[16];
        std::snprintf(id, sizeof id, "0x%08lx", window);
        const std::string request = std::string("ChangeWindowAttributes window=") + id + " value-list={cursor=";
        for (std::string line; std::getline(lines, line);) {
            if (const size_t at = line.find(request); at != std::string::npos) {
                const size_t from = at + request.size();
                cursors.push_back(line.substr(from, line.find_first_of("(}", from) - from));
            }
        }
        ASSERT_FALSE(cursors.empty()) << "no cursor request in the trace";
        EXPECT_EQ(cursors.back(), "None") << testing::PrintToString(cursors);
    }
    std::filesystem::remove(trace);
}

TEST_F(EndToEnd, TheWindowAsksToStayOutOfTheTaskbar) {
    ASSERT_NO_FATAL_FAILURE(StartApp());
    XWatch watch(display_);
    ASSERT_TRUE(watch.Ok());
    const Window window = AppWindow();
    ASSERT_NE(window, 0u);
    const std::vector<std::string> state = watch.NetWmState(window);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end())
        << testing::PrintToString(state);
}

// ---- The display back end on its own ----

// Counts what the back end tells its form.
struct CountingSink final : display::InputSink {
    void KeyDown(int16_t, int16_t) override {}
    void KeyPress(int16_t) override {}
    void MouseMove(int16_t, int16_t, int, int) override {}
    void MouseDown(int16_t, int16_t, int, int) override {}
    void MouseUp(int16_t, int16_t, int, int) override {}
    void CloseRequest() override {}
    void Exposed() override { ++exposed; }
    void FramebufferLost() override { ++lost; }
    void BeforeWait() override { exposedAtWait = exposed; }
    int lost = 0, exposed = 0;
    int exposedAtWait = 0;  // as the last wait began
};

// A request for the window's surface that fails (gives none, and SDL is not
// asked) as many times as set here, then asks SDL.
int failingRequests = 0;
SDL_Surface* FailingRequest(SDL_Window* window) {
    if (failingRequests > 0) {
        --failingRequests;
        return nullptr;
    }
    return SDL_GetWindowSurface(window);
}

// A 640 x 480 window of the SDL back end on the test's server.
class SdlBackend : public EndToEnd {
protected:
    void Open(int depth, display::SdlDisplay::SurfaceRequest request = nullptr) {
        if (depth != 24) {
            server_.Terminate();
            ASSERT_TRUE(server_.WaitExit(3s));
            ASSERT_NO_FATAL_FAILURE(StartServer(depth));
        }
        setenv("DISPLAY", display_.c_str(), 1);
        std::string error;
        sdl_ = display::SdlDisplay::Create(&error);
        ASSERT_TRUE(sdl_) << error;
        if (request) sdl_->SetSurfaceRequest(request);
        display::WindowSpec spec;
        spec.caption = "ZarnicPixels";
        spec.fullScreen = false;
        ASSERT_TRUE(sdl_->Open(spec, &sink_));
        for (int i = 0; i < 20 && window_.empty(); ++i) {
            sdl_->Wait(20);
            window_ = X("xdotool search --onlyvisible --name '^ZarnicPixels$' 2>/dev/null");
        }
        ASSERT_FALSE(window_.empty()) << "the window did not appear";
        window_ = window_.substr(0, window_.find('\n'));
    }
    void TearDown() override {
        sdl_.reset();
        EndToEnd::TearDown();
    }
    // Shows `frame` and gives what the server shows.
    std::vector<uint32_t> Show(const gdi::BitmapView& frame) {
        sdl_->Present(frame);
        return WindowPixels(window_, frame.width, frame.height);
    }

    CountingSink sink_;
    std::unique_ptr<display::SdlDisplay> sdl_;
    std::string window_;
};

// A frame of its own memory: four quarters of pure colours, which every
// pixel format holds exactly, stored top row first or (bottom-up) last.
struct Quarters {
    Quarters(int w, int h, bool topDown = true) : pixels(static_cast<size_t>(w) * h), stored(pixels.size()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = Colour(x * 2 / w + 2 * (y * 2 / h));
        for (int y = 0; y < h; ++y)
            std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y) * w, w,
                        stored.begin() + static_cast<ptrdiff_t>(topDown ? y : h - 1 - y) * w);
        view.bits = reinterpret_cast<uint8_t*>(stored.data());
        view.width = w, view.height = h, view.bpp = 32, view.stride = 4 * w, view.topDown = topDown;
    }
    static uint32_t Colour(int quarter) {
        return std::array<uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}[quarter];
    }
    std::vector<uint32_t> pixels;  // top row first
    std::vector<uint32_t> stored;  // as the view holds them
    gdi::BitmapView view;
};

void FillView(const gdi::BitmapView& v, uint32_t colour) {
    for (int y = 0; y < v.height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(v.Row(y)), v.width, colour);
}

TEST_F(SdlBackend, TheWindowsOwnPixelsAreShownInPlaceAndTakenAnewAfterAResize) {
    ASSERT_NO_FATAL_FAILURE(Open(24));
    const gdi::BitmapView pixels = sdl_->Framebuffer();
    ASSERT_TRUE(pixels.bits);
    EXPECT_EQ(pixels.width, 640);
    EXPECT_EQ(pixels.height, 480);
    EXPECT_EQ(pixels.bpp, 32);
    FillView(pixels, 0x336699);
    EXPECT_EQ(Show(pixels), std::vector<uint32_t>(640 * 480, 0x336699u)) << "drawn in place";
    Quarters frame(640, 480);
    EXPECT_EQ(Show(frame.view), frame.pixels) << "a frame of other memory, copied";
    EXPECT_EQ(sink_.lost, 0);
    // A new size makes SDL give up its surface: the form hears of it, and
    // the next request gives pixels of the new size.
    X("xdotool windowsize " + window_ + " 800 600");
    for (int i = 0; i < 100 && sink_.lost == 0; ++i) sdl_->Wait(20);
    EXPECT_EQ(sink_.lost, 1);
    const gdi::BitmapView resized = sdl_->Framebuffer();
    ASSERT_TRUE(resized.bits);
    EXPECT_EQ(resized.width, 800);
    EXPECT_EQ(resized.height, 600);
    FillView(resized, 0xCC3300);
    EXPECT_EQ(Show(resized), std::vector<uint32_t>(800 * 600, 0xCC3300u));
    for (int i = 0; i < 5; ++i) sdl_->Wait(20);
    EXPECT_EQ(sink_.lost, 1) << "nothing more was lost";
}

// SDL may give no surface when asked: the window is not blank for good, as
// the next request asks again, at open as after a resize.
TEST_F(SdlBackend, ASurfaceSdlDidNotGiveIsAskedForAgain) {
    struct Case {
        const char* when;
        bool resized;
        int width, height;
    };
    for (const Case& c : {Case{"at open", false, 640, 480}, Case{"after a resize", true, 800, 600}}) {
        SCOPED_TRACE(c.when);
        sdl_.reset();
        window_.clear();
        sink_ = CountingSink();
        failingRequests = c.resized ? 0 : 1;
        ASSERT_NO_FATAL_FAILURE(Open(24, FailingRequest));
        if (c.resized) {
            X("xdotool windowsize " + window_ + " 800 600");
            for (int i = 0; i < 100 && sink_.lost == 0; ++i) sdl_->Wait(20);
            ASSERT_EQ(sink_.lost, 1);
            failingRequests = 1;
            EXPECT_FALSE(sdl_->Framebuffer().bits) << "the first request after the loss";
        }
        EXPECT_EQ(failingRequests, 0);
        const gdi::BitmapView pixels = sdl_->Framebuffer();
        if (!pixels.bits) {
            ADD_FAILURE() << "not asked for again";
            continue;
        }
        EXPECT_EQ(pixels.width, c.width);
        EXPECT_EQ(pixels.height, c.height);
        FillView(pixels, 0x336699);
        EXPECT_EQ(Show(pixels), std::vector<uint32_t>(static_cast<size_t>(c.width) * c.height, 0x336699u));
    }
}

// A frame that found no surface to go to is not lost: the form hears that
// its window needs presenting again before the next wait, which asks again.
TEST_F(SdlBackend, AFrameThatFoundNoSurfaceIsExposedBeforeTheNextWait) {
    failingRequests = 2;  // at open, and at the first present
    ASSERT_NO_FATAL_FAILURE(Open(24, FailingRequest));
    for (int i = 0; i < 5; ++i) sdl_->Wait(20);  // past the exposes of the mapping
    sink_.exposed = 0;
    Quarters frame(640, 480);
    EXPECT_NE(Show(frame.view), frame.pixels) << "no surface to show it in";
    EXPECT_EQ(failingRequests, 0);
    sdl_->Wait(0);
    EXPECT_EQ(sink_.exposedAtWait, 1) << "heard before the wait";
    EXPECT_EQ(Show(frame.view), frame.pixels);
    const int heard = sink_.exposed;  // the server's own exposes may come too
    sdl_->Wait(0);
    EXPECT_EQ(sink_.exposedAtWait, heard) << "a frame shown needs no more";
}

// The screensaver's window on the SDL back end, whose first requests for the
// window's surface fail, so that its first frame finds no surface: the window
// is not left blank, it shows the animation. (The animation's timer does not
// run here: nothing paints the window again.)
TEST_F(SdlBackend, TheScreensaverShowsItsAnimationThoughTheFirstSurfaceRequestsFail) {
    const auto frames = AnimationFrames();
    setenv("DISPLAY", display_.c_str(), 1);
    std::string error;
    sdl_ = display::SdlDisplay::Create(&error);
    ASSERT_TRUE(sdl_) << error;
    failingRequests = 4;  // at open, as the window is shown, and both in its first update
    sdl_->SetSurfaceRequest(FailingRequest);
    {
        ZarnicSS form(*sdl_);
        form.Show();
        double best = 0;
        int frame = -1;
        for (int i = 0; i < 50 && frame < 0; ++i) {
            sdl_->Wait(20);
            const std::vector<uint8_t> screen = Screenshot();
            if (!screen.empty()) frame = MatchFrame(screen, frames, &best);
        }
        EXPECT_EQ(failingRequests, 0);
        EXPECT_GE(frame, 0) << "the screen matches none of the frames (closest mean difference " << best << ")";
    }
    winsys::Reset();  // the timers the window set
}

// The window's surface as a surface of the test's own, over memory the test
// holds (see AFrameLargerThanTheSurfaceGoesOnlyIntoItsMemory).
SDL_Surface* ownSurface = nullptr;
SDL_Surface* OwnSurface(SDL_Window*) { return ownSurface; }

// A frame larger than the window's surface (the window shrank, or the
// surface is of another format, so the frame is converted into it) fills
// the surface with its top-left part and writes nothing past the surface's
// memory. The surface lies in a buffer with guard bytes behind it, enough to
// hold a whole frame, so that a copy past its end shows in any build.
TEST_F(SdlBackend, AFrameLargerThanTheSurfaceGoesOnlyIntoItsMemory) {
    constexpr int kWidth = 64, kHeight = 16;
    constexpr uint8_t kUntouched = 0xA5;
    struct Size {
        const char* name;
        int width, height;
    };
    const Size sizes[] = {{"taller", kWidth, 48}, {"wider", 96, kHeight}, {"wider and taller", 96, 48}};
    for (const uint32_t format : {uint32_t{SDL_PIXELFORMAT_XRGB8888}, uint32_t{SDL_PIXELFORMAT_RGB565}}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        const int pitch = kWidth * SDL_BYTESPERPIXEL(format);
        const size_t surfaceBytes = static_cast<size_t>(pitch) * kHeight;
        std::vector<uint8_t> memory(surfaceBytes + 4 * 96 * 48);  // the guard: the largest frame's bytes
        std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
            SDL_CreateRGBSurfaceWithFormatFrom(memory.data(), kWidth, kHeight, SDL_BITSPERPIXEL(format), pitch, format),
            SDL_FreeSurface);
        ASSERT_TRUE(surface) << SDL_GetError();
        ownSurface = surface.get();
        sdl_.reset();
        window_.clear();
        ASSERT_NO_FATAL_FAILURE(Open(24, OwnSurface));
        for (const Size& size : sizes)
            for (bool topDown : {true, false}) {
                SCOPED_TRACE(testing::Message() << size.name << (topDown ? ", top-down" : ", bottom-up"));
                std::fill(memory.begin(), memory.end(), kUntouched);
                Quarters frame(size.width, size.height, topDown);
                sdl_->Present(frame.view);
                const auto past = std::find_if(memory.begin() + static_cast<ptrdiff_t>(surfaceBytes), memory.end(),
                                               [](uint8_t b) { return b != kUntouched; });
                EXPECT_EQ(past, memory.end())
                    << "written past the surface's memory, "
                    << past - memory.begin() - static_cast<ptrdiff_t>(surfaceBytes) << " bytes after its end";
                // The frame's top-left part in the surface's format.
                std::vector<uint8_t> expected(surfaceBytes);
                SDL_ConvertPixels(kWidth, kHeight, SDL_PIXELFORMAT_XRGB8888, frame.pixels.data(), 4 * size.width,
                                  format, expected.data(), pitch);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.begin()))
                    << "the surface shows the frame's top-left part";
            }
        sdl_.reset();  // before the surface goes
    }
    ownSurface = nullptr;
}

TEST_F(SdlBackend, PixelsOfAnotherFormatAreNotOfferedAndFramesAreConverted) {
    ASSERT_NO_FATAL_FAILURE(Open(16));
    EXPECT_FALSE(sdl_->Framebuffer().bits) << "16 bpp pixels cannot be drawn in place";
    Quarters frame(640, 480);
    const std::vector<uint32_t> shown = Show(frame.view);
    ASSERT_EQ(shown.size(), frame.pixels.size());
    // Read back from 16 bpp, each channel within 8 levels (5 or 6 bits).
    size_t off = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        for (int c = 0; c < 24; c += 8)
            off += std::abs(int((shown[i] >> c) & 0xFF) - int((frame.pixels[i] >> c) & 0xFF)) > 8;
    EXPECT_EQ(off, 0u);
}

}  // namespace
