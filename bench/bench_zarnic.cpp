// The control side by side with the libraries a user would pick instead, on
// the same GIF bytes in memory, in one process:
//
//   Load         LoadAnimatedGIF_Array with DelayAnimation 0 (parse, one-frame
//                GIFs, picture loader, strip, canvas)   vs giflib's DGifSlurp
//   PlayThrough  every frame made current and painted at image size into a
//                32 bpp surface (DrawFrame, canvas and mask included)
//                                                       vs stb_image's stbi_load_gif_from_memory
//   Tick         the screensaver's GIF painted into a 1920 x 1080 windowed
//                control as the program paints it (canvas, mask, background
//                fill, HALFTONE stretch)                vs memcpy of 1920 x 1080 x 4 bytes
//   Export       reading AnimatedGIF for every frame    vs giflib's EGifPutLine of the same
//                                                          indices (a whole GIF89a stream each)
//
// Inputs: every .gif of the benchmark data (../shared/bench-data relative to
// the repository, or $ZARNIC_BENCH_DATA) and the screensaver's embedded GIF.
// After the usual output a table gives each pair as a ratio, from the CPU
// times of this run (medians when --benchmark_repetitions is given).
//
// With ZARNIC_BENCH_SMOKE set, one tiny synthetic GIF is the only input and
// the tick runs on a small control (CI runs it that way, once).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/testhost.h"
#include "kernel/safearray.h"
#include "resources/resources.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Smoke() { return std::getenv("ZARNIC_BENCH_SMOKE") != nullptr; }

struct Input {
    std::string name;
    Bytes bytes;
};

// A small animation with what makes the paths differ: a canvas with a mask
// (transparency), disposals 2 and 3, a local colour table.
Bytes SmokeGif() {
    fixtures::GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.loopCount = 0;
    for (int i = 0; i < 4; ++i) {
        fixtures::FrameSpec f;
        f.left = i;
        f.top = i / 2;
        f.width = 40 - 2 * i;
        f.height = 24 - i;
        f.pixels = fixtures::Pattern(f.width, f.height, 16, i);
        f.disposal = 1 + i % 3;
        f.delayCs = 3;
        f.transIndex = i == 0 ? 3 : -1;
        if (i == 2) f.localTable = fixtures::RampTable(8, 5);
        spec.frames.push_back(std::move(f));
    }
    return fixtures::EncodeGif(spec);
}

std::vector<Input> LoadInputs() {
    std::vector<Input> inputs;
    if (Smoke()) {
        inputs.push_back({"smoke", SmokeGif()});
        return inputs;
    }
    const char* env = std::getenv("ZARNIC_BENCH_DATA");
    const std::filesystem::path dir = env ? env : ZARNIC_BENCH_DATA;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".gif") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        Bytes bytes = fixtures::ReadFile(path.string());
        if (!bytes.empty()) inputs.push_back({path.stem().string(), std::move(bytes)});
    }
    if (inputs.empty()) std::fprintf(stderr, "bench_zarnic: no GIF files in %s\n", dir.string().c_str());
    const auto embedded = resources::AnimationGif();
    inputs.push_back({"Zarnic (embedded)", Bytes(embedded.begin(), embedded.end())});
    return inputs;
}

// ---- giflib reading from memory ----

struct Reader {
    const Bytes* data;
    size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(len), r->data->size() - r->pos);
    std::memcpy(buf, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// DGifSlurp of the whole stream: every image decoded into giflib's records.
int SlurpGiflib(const Bytes& bytes) {
    Reader reader{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (!gif) return -1;
    DGifSlurp(gif);  // a stream that ends early still gives its complete images
    const int images = gif->ImageCount;
    DGifCloseFile(gif, &error);
    return images;
}

// ---- The control on a headless host ----

// A control sited on a run-time host, loaded with DelayAnimation 0 and no
// timer left running.
struct Sited {
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    kernel::SafeArray<uint8_t> array;

    Sited(const Bytes& bytes, int width, int height)
        : host(width, height), control(host.Create<ucAniGIF>()), in(control),
          array({{0, static_cast<LONG>(bytes.size()) - 1}}) {
        std::memcpy(array.data(), bytes.data(), bytes.size());
        control.DelayAnimation(0);
    }
    bool Load() {
        const bool ok = control.LoadAnimatedGIF_Array(array.get()) != vb::False;
        in.SetAnimationTimer(false, false);
        return ok;
    }
};

// ---- Export with giflib: the same indices, a whole GIF89a stream ----

struct FrameIndices {
    int width = 0, height = 0;
    int transIndex = -1;
    std::vector<GifColorType> colors;  // 256 entries
    Bytes pixels;                      // top row first
};

// Every frame's indices as the export reads them: its cell of the strip.
std::vector<FrameIndices> StripFrames(ucAniGIFInspector& in) {
    std::vector<FrameIndices> frames;
    const gdi::BitmapView strip = in.StripView();
    for (int32_t i = 1; i <= in.FrameCount(); ++i) {
        const GifFrame& f = in.Frames()(i);
        FrameIndices fr;
        fr.width = f.Width;
        fr.height = f.Height;
        fr.transIndex = f.Transparent ? f.TransIndex : -1;
        const uint32_t* table = in.ColorTables().Tables.Column(f.TableIndex);
        fr.colors.assign(256, GifColorType{0, 0, 0});
        for (uint32_t c = 0; c < std::min<uint32_t>(table[256], 256); ++c)
            fr.colors[c] = GifColorType{uint8_t(table[c] >> 16), uint8_t(table[c] >> 8), uint8_t(table[c])};
        for (int y = 0; y < f.Height; ++y)
            fr.pixels.insert(fr.pixels.end(), strip.Row(y) + f.Offset, strip.Row(y) + f.Offset + f.Width);
        frames.push_back(std::move(fr));
    }
    return frames;
}

int WriteMemory(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// The frame as a GIF89a stream written by giflib, laid out as the export lays
// out its own: a 256-entry global table, the transparency extension when the
// frame is transparent, the image row by row. Returns the stream's size.
size_t EncodeGiflib(const FrameIndices& fr) {
    Bytes out;
    out.reserve(static_cast<size_t>(fr.width) * fr.height + 801);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &error);
    if (!gif) return 0;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, fr.colors.data());
    bool ok = EGifPutScreenDesc(gif, fr.width, fr.height, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    if (ok && fr.transIndex >= 0) {
        const GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, fr.transIndex};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, fr.width, fr.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < fr.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(fr.pixels.data()) + static_cast<size_t>(y) * fr.width,
                         fr.width) == GIF_OK;
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    benchmark::DoNotOptimize(out.data());
    return ok ? out.size() : 0;
}

// ---- The ratio table ----

// Keeps every run's CPU time per benchmark name (the median when repeated)
// while the console shows the usual output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.error_occurred) {
                errors_[name] = run.error_message;
                continue;
            }
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") times_[name] = {run.GetAdjustedCPUTime(), true};
            } else if (!times_[name].median) {
                times_[name].ns = run.GetAdjustedCPUTime();  // the last repetition until a median comes
            }
        }
    }
    // CPU time of one iteration in ms; < 0 when the benchmark did not run.
    double Ms(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? -1.0 : it->second.ns / 1e6;
    }
    // Why a benchmark stopped, or "".
    std::string Error(const std::string& name) const {
        auto it = errors_.find(name);
        return it == errors_.end() ? "" : it->second;
    }

private:
    struct Time {
        double ns = 0;
        bool median = false;
    };
    std::map<std::string, Time> times_;  // GetAdjustedCPUTime is in the benchmark's unit: ns here
    std::map<std::string, std::string> errors_;
};

struct ExportSizes {
    size_t ours = 0, giflib = 0;
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs = LoadInputs();
    return inputs;
}
std::map<std::string, ExportSizes>& Sizes() {
    static std::map<std::string, ExportSizes> sizes;
    return sizes;
}

constexpr int kScreenW = 1920, kScreenH = 1080;
int TickWidth() { return Smoke() ? 64 : kScreenW; }
int TickHeight() { return Smoke() ? 36 : kScreenH; }

void RegisterAll() {
    for (const Input& in : Inputs()) {
        const Bytes* bytes = &in.bytes;
        benchmark::RegisterBenchmark(("Load/" + in.name).c_str(), [bytes](benchmark::State& state) {
            // The control at the image's size, so that the repaint of each
            // load is a plain copy: the load's own work is what is measured.
            Sited s(*bytes, 100, 100);
            if (!s.Load()) return state.SkipWithError("the control does not load it");
            s.host.SetInnerSize(s.in.GifInfo().Width, s.in.GifInfo().Height);
            for (auto _ : state)
                if (!s.Load()) state.SkipWithError("the control does not load it");
            state.counters["frames"] = s.control.FrameCount();
        });
        benchmark::RegisterBenchmark(("Load_DGifSlurp/" + in.name).c_str(), [bytes](benchmark::State& state) {
            int images = 0;
            for (auto _ : state) images = SlurpGiflib(*bytes);
            state.counters["frames"] = images;
        });

        benchmark::RegisterBenchmark(("PlayThrough/" + in.name).c_str(), [bytes](benchmark::State& state) {
            Sited s(*bytes, 100, 100);
            if (!s.Load()) return state.SkipWithError("the control does not load it");
            // At image size: the control as large as the image, scale factors 1.
            s.host.ResizeTo(s.in.GifInfo().Width, s.in.GifInfo().Height);
            if (s.in.GifInfo().ScaleFactorX != 1.0f || s.in.GifInfo().ScaleFactorY != 1.0f)
                return state.SkipWithError("not painted at image size");
            const int32_t n = s.control.FrameCount();
            for (auto _ : state) {
                for (int32_t i = 1; i <= n; ++i) {
                    s.in.CurrentFrame() = i;
                    s.host.Paint();
                }
                benchmark::DoNotOptimize(s.host.Pixel(0, 0));
            }
            state.counters["frames"] = n;
        });
        benchmark::RegisterBenchmark(("PlayThrough_stbi/" + in.name).c_str(), [bytes](benchmark::State& state) {
            int frames = 0;
            for (auto _ : state) {
                int* delays = nullptr;
                int w = 0, h = 0, comp = 0;
                stbi_uc* rgba = stbi_load_gif_from_memory(bytes->data(), static_cast<int>(bytes->size()), &delays,
                                                          &w, &h, &frames, &comp, 4);
                if (!rgba) return state.SkipWithError(stbi_failure_reason());
                benchmark::DoNotOptimize(rgba);
                stbi_image_free(rgba);
                stbi_image_free(delays);
            }
            state.counters["frames"] = frames;
        });

        // Export: the sizes of one pass are taken once, before timing.
        {
            Sited s(*bytes, 100, 100);
            if (s.Load()) {
                ExportSizes sizes;
                for (int32_t i = 1; i <= s.control.FrameCount(); ++i) {
                    s.in.CurrentFrame() = i;
                    if (picture::PictureRef p = s.control.AnimatedGIF()) sizes.ours += p->FileBytes().size();
                }
                for (const FrameIndices& fr : StripFrames(s.in)) sizes.giflib += EncodeGiflib(fr);
                Sizes()[in.name] = sizes;
            }
        }
        benchmark::RegisterBenchmark(("Export/" + in.name).c_str(), [bytes](benchmark::State& state) {
            Sited s(*bytes, 100, 100);
            if (!s.Load()) return state.SkipWithError("the control does not load it");
            const int32_t n = s.control.FrameCount();
            for (auto _ : state) {
                for (int32_t i = 1; i <= n; ++i) {
                    s.in.CurrentFrame() = i;
                    picture::PictureRef p = s.control.AnimatedGIF();
                    if (!p) return state.SkipWithError("no picture");
                    benchmark::DoNotOptimize(p.get());
                }
            }
            state.counters["frames"] = n;
        });
        benchmark::RegisterBenchmark(("Export_EGifPutLine/" + in.name).c_str(), [bytes](benchmark::State& state) {
            Sited s(*bytes, 100, 100);
            if (!s.Load()) return state.SkipWithError("the control does not load it");
            const std::vector<FrameIndices> frames = StripFrames(s.in);
            for (auto _ : state)
                for (const FrameIndices& fr : frames) benchmark::DoNotOptimize(EncodeGiflib(fr));
            state.counters["frames"] = static_cast<double>(frames.size());
        });
    }

    // The screensaver's tick: its GIF (the smoke GIF in smoke mode) in a
    // windowed control of the screen's size, shown, then frame after frame.
    const Input& tickInput = Inputs().back();
    benchmark::RegisterBenchmark("Tick/1920x1080", [&tickInput](benchmark::State& state) {
        Sited s(tickInput.bytes, TickWidth(), TickHeight());
        s.host.SetWindowed(true);
        if (!s.Load()) return state.SkipWithError("the control does not load it");
        s.host.Show();  // a windowed control fills its background from now on
        s.in.SetAnimationTimer(false, false);
        const int32_t n = s.control.FrameCount();
        int32_t frame = 1;
        for (auto _ : state) {
            frame = frame % n + 1;
            s.in.CurrentFrame() = frame;
            s.host.Paint();
        }
        benchmark::DoNotOptimize(s.host.Pixel(0, 0));
        state.counters["scale_x"] = s.in.GifInfo().ScaleFactorX;
        state.counters["scale_y"] = s.in.GifInfo().ScaleFactorY;
    });
    benchmark::RegisterBenchmark("Tick_memcpy/1920x1080", [](benchmark::State& state) {
        const size_t size = static_cast<size_t>(TickWidth()) * TickHeight() * 4;
        std::vector<uint8_t> from(size, 1), to(size, 2);
        for (auto _ : state) {
            std::memcpy(to.data(), from.data(), size);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(to.data());
    });
}

std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// Milliseconds with three significant figures or so.
std::string Ms(double ms) {
    if (ms < 0) return "-";
    return Fixed(ms, ms < 0.1 ? 4 : ms < 10 ? 3 : ms < 100 ? 2 : 1) + " ms";
}

// One markdown table per measurement: ours, theirs, the ratio and its target.
void PrintTables(const RatioReporter& r) {
    std::printf("\n## Ratios (CPU time per pass)\n");
    struct Pair {
        const char* title;
        const char* ours;
        const char* theirs;
        const char* theirName;
        bool oursOverTheirs;  // true: ratio = ours / theirs (lower is better)
        const char* target;
    };
    const Pair pairs[] = {
        {"1. Load: LoadAnimatedGIF_Array, DelayAnimation 0", "Load/", "Load_DGifSlurp/", "DGifSlurp", true,
         "ours / giflib <= 1.2"},
        {"2. Play through: every frame painted at image size", "PlayThrough/", "PlayThrough_stbi/",
         "stbi_load_gif_from_memory", false, "stb / ours >= 3"},
        {"4. Export: AnimatedGIF of every frame", "Export/", "Export_EGifPutLine/", "EGifPutLine", false,
         "giflib / ours >= 1, size within 1 %"},
    };
    for (const Pair& p : pairs) {
        std::printf("\n### %s (target: %s)\n\n", p.title, p.target);
        const bool sizes = std::strcmp(p.ours, "Export/") == 0;
        std::printf("| input | ratio | ours | %s |%s\n", p.theirName, sizes ? " size ours / giflib |" : "");
        std::printf("|---|---:|---:|---:|%s\n", sizes ? "---:|" : "");
        double sumOurs = 0, sumTheirs = 0;
        for (const Input& in : Inputs()) {
            const double a = r.Ms(p.ours + in.name), b = r.Ms(p.theirs + in.name);
            std::string ratio = "-";
            if (a > 0 && b > 0) {
                ratio = Fixed(p.oursOverTheirs ? a / b : b / a, 2);
                sumOurs += a;
                sumTheirs += b;
            }
            std::string size;
            if (sizes) {
                const ExportSizes& s = Sizes()[in.name];
                size = s.giflib ? " " + Fixed(100.0 * s.ours / s.giflib - 100.0, 3) + " % (" + std::to_string(s.ours) +
                                      " vs " + std::to_string(s.giflib) + ") |"
                                : " - |";
            }
            auto shown = [&r](const std::string& name, double ms) {
                const std::string why = r.Error(name);
                return why.empty() ? Ms(ms) : "fails: " + why;
            };
            std::printf("| %s | %s | %s | %s |%s\n", in.name.c_str(), ratio.c_str(), shown(p.ours + in.name, a).c_str(),
                        shown(p.theirs + in.name, b).c_str(), size.c_str());
        }
        if (sumOurs > 0 && sumTheirs > 0)
            std::printf("| all inputs | %s | %s | %s |%s\n",
                        Fixed(p.oursOverTheirs ? sumOurs / sumTheirs : sumTheirs / sumOurs, 2).c_str(),
                        Ms(sumOurs).c_str(), Ms(sumTheirs).c_str(), sizes ? " |" : "");
    }
    const double tick = r.Ms("Tick/1920x1080"), copy = r.Ms("Tick_memcpy/1920x1080");
    std::printf("\n### 3. Full-screen tick, %d x %d (target: tick / memcpy <= 5)\n\n", TickWidth(), TickHeight());
    std::printf("| what | ratio | tick | memcpy of %d x %d x 4 |\n|---|---:|---:|---:|\n", TickWidth(), TickHeight());
    std::printf("| %s | %s | %s | %s |\n", Inputs().back().name.c_str(),
                tick > 0 && copy > 0 ? Fixed(tick / copy, 2).c_str() : "-", Ms(tick).c_str(), Ms(copy).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTables(reporter);
    benchmark::Shutdown();
    return 0;
}
