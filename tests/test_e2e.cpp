// The real Zarnic.scr on a virtual X server (Xvfb): it shows the animation
// over the whole screen, and a key, a click or the eleventh mouse move ends
// it with exit status 0. Every wait is bounded; every process started here
// is ended here.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/sdl_display.h"
#include "resources/resources.h"

extern char** environ;

// SDL's video start-up opens a D-Bus connection whose buffer libdbus never
// frees; the leak checker of the sanitizer build is told so here, and only
// here, where SDL runs inside the test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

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

bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string ScreensaverPath() {
    if (const char* dir = std::getenv("ZARNIC_BINARY_DIR")) return std::string(dir) + "/screensaver/Zarnic.scr";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "screensaver/Zarnic.scr")
        .string();
}

// A started process: ended (SIGKILL) and reaped when it goes out of scope.
class Process {
public:
    Process() = default;
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            bool replaced = false;
            for (const auto& x : extraEnv) replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0].c_str(), actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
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

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh test installs it)";
        program_ = ScreensaverPath();
        ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
        StartServer();
    }
    void TearDown() override {
        app_.Kill();
        server_.Terminate();
        if (!server_.WaitExit(3s)) server_.Kill();
    }

    // Xvfb picks a free display and writes its number to a pipe.
    void StartServer(int depth = 24) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        server_ = Process({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x" + std::to_string(depth),
                           "-nolisten", "tcp"},
                          {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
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

    // Starts the screensaver and waits until its window is on the screen
    // and has painted it (the bare server shows black).
    void StartApp() {
        app_ = Process({program_}, {"DISPLAY=" + display_});
        ASSERT_TRUE(app_.Started());
        const auto end = Clock::now() + 60s;  // a sanitizer build on a busy machine starts slowly
        bool mapped = false;
        while (Clock::now() < end && app_.Running()) {
            mapped = mapped || !X("xdotool search --onlyvisible --name '^ZarnicSS$' 2>/dev/null").empty();
            if (mapped) {
                std::vector<uint8_t> screen = Screenshot();
                if (std::any_of(screen.begin(), screen.end(), [](uint8_t v) { return v != 0; })) return;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (std::optional<int> status = app_.WaitExit(0s)) FAIL() << "Zarnic.scr ended with status " << *status;
        FAIL() << (mapped ? "the window stayed black" : "the window did not appear");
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
    StartApp();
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
    StartApp();
    ASSERT_TRUE(app_.Running());
    X("xdotool key space");
    EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
}

TEST_F(EndToEnd, AClickEndsTheProgram) {
    StartApp();
    X("xdotool mousemove --sync 200 200 click 1");
    EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
}

TEST_F(EndToEnd, TenMouseMovesKeepItRunningAndTheEleventhEnds) {
    StartApp();
    for (int i = 1; i <= 10; ++i) {
        X("xdotool mousemove --sync " + std::to_string(100 + 20 * i) + " 100");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(app_.WaitExit(500ms)) << "ten moves end nothing";
    X("xdotool mousemove --sync 100 300");
    EXPECT_EQ(app_.WaitExit(kEndWithin), std::optional<int>(0));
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
    void Exposed() override {}
    void FramebufferLost() override { ++lost; }
    void BeforeWait() override {}
    int lost = 0;
};

// A 640 x 480 window of the SDL back end on the test's server.
class SdlBackend : public EndToEnd {
protected:
    void Open(int depth) {
        if (depth != 24) {
            server_.Terminate();
            ASSERT_TRUE(server_.WaitExit(3s));
            StartServer(depth);
        }
        setenv("DISPLAY", display_.c_str(), 1);
        std::string error;
        sdl_ = display::SdlDisplay::Create(&error);
        ASSERT_TRUE(sdl_) << error;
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
// pixel format holds exactly.
struct Quarters {
    Quarters(int w, int h) : pixels(static_cast<size_t>(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = Colour(x * 2 / w + 2 * (y * 2 / h));
        view.bits = reinterpret_cast<uint8_t*>(pixels.data());
        view.width = w, view.height = h, view.bpp = 32, view.stride = 4 * w, view.topDown = true;
    }
    static uint32_t Colour(int quarter) {
        return std::array<uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}[quarter];
    }
    std::vector<uint32_t> pixels;
    gdi::BitmapView view;
};

void FillView(const gdi::BitmapView& v, uint32_t colour) {
    for (int y = 0; y < v.height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(v.Row(y)), v.width, colour);
}

TEST_F(SdlBackend, TheWindowsOwnPixelsAreShownInPlaceAndTakenAnewAfterAResize) {
    Open(24);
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

TEST_F(SdlBackend, PixelsOfAnotherFormatAreNotOfferedAndFramesAreConverted) {
    Open(16);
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
