// The frame export's LZW encoder against giflib's encoder (EGifPutLine, row
// by row) on the same frames: the frames of each GIF in the benchmark data
// (../shared/bench-data relative to the repository, or $ZARNIC_BENCH_DATA),
// as giflib decodes them. Both sides start from the frame's index rows and
// end with a whole stream in memory; per frame, ours dimensions its output
// as the export does (width x height + 801 bytes), giflib writes through
// its output callback into a vector reserved to the same size.
//
// Counters: `px/s` pixels encoded per second, `data` image data bytes of one
// pass over the file's frames (sub-blocks with their length bytes), and on
// our side `size_vs_giflib`, our image data over giflib's.
//
// With ZARNIC_BENCH_SMOKE set, each benchmark runs on one small synthetic
// frame only (CI builds and runs it that way, once).
//
// A full run (RelWithDebInfo, g++ 12, 8 vCPUs at 2.1 GHz shared with other
// builds; medians of 7 repetitions, --benchmark_min_time=0.3), CPU time of
// one pass over the file's frames, ours against giflib 5.2.1:
//
//   input                  ours       giflib     faster   image data ours vs giflib
//   gifplayer-muybridge    30.8 ms    44.1 ms    x1.43    366,160 vs 366,086 (+0.020 %)
//   harvesters             20.4 ms    24.1 ms    x1.18    814,627 vs 814,534 (+0.011 %)
//   hat                    0.091 ms   0.180 ms   x1.97     11,727 vs  11,727 (same)
//   hibiscus.regular       2.68 ms    3.27 ms    x1.22    111,120 vs 111,126 (-0.005 %)
//   muybridge              0.143 ms   0.195 ms   x1.36      8,742 vs   8,742 (same)
//   pjw-thumbnail          0.009 ms   0.013 ms   x1.48        165 vs     165 (same)
//
// The small size differences come from the two tables: giflib starts a new
// table one code earlier, and its dictionary never loses a string.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/inspector.h"

namespace {

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // top row first
};

struct Input {
    std::string name;
    std::vector<Frame> frames;
    int64_t pixels = 0;
};

// ---- Reading the inputs (giflib) ----

struct ReadState {
    const std::vector<uint8_t>* data;
    size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* st = static_cast<ReadState*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(len), st->data->size() - st->pos);
    std::memcpy(buf, st->data->data() + st->pos, n);
    st->pos += n;
    return static_cast<int>(n);
}

std::vector<Frame> DecodeFrames(const std::string& path) {
    std::vector<Frame> frames;
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    ReadState st{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&st, ReadMemory, &error);
    if (!gif) return frames;
    DGifSlurp(gif);  // a stream that ends early still gives its complete images
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        Frame fr{im.ImageDesc.Width, im.ImageDesc.Height, {}};
        if (!im.RasterBits || fr.width <= 0 || fr.height <= 0) continue;
        fr.pixels.assign(im.RasterBits, im.RasterBits + static_cast<size_t>(fr.width) * fr.height);
        frames.push_back(std::move(fr));
    }
    DGifCloseFile(gif, &error);
    return frames;
}

std::vector<Input> LoadInputs() {
    std::vector<Input> inputs;
    if (std::getenv("ZARNIC_BENCH_SMOKE")) {
        Frame fr{48, 32, std::vector<uint8_t>(48 * 32)};
        for (size_t i = 0; i < fr.pixels.size(); ++i) fr.pixels[i] = static_cast<uint8_t>((i * 7 + i / 48) % 29);
        inputs.push_back({"smoke", {fr}, 0});
    } else {
        const char* env = std::getenv("ZARNIC_BENCH_DATA");
        const std::filesystem::path dir = env ? env : ZARNIC_BENCH_DATA;
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().extension() == ".gif") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            Input in{path.stem().string(), DecodeFrames(path.string()), 0};
            if (!in.frames.empty()) inputs.push_back(std::move(in));
        }
    }
    for (Input& in : inputs)
        for (const Frame& fr : in.frames) in.pixels += static_cast<int64_t>(fr.width) * fr.height;
    return inputs;
}

// ---- The two encoders ----

constexpr int32_t kDataAt = 792;  // where an opaque frame's image data begin

// Our encoder as the export runs it; returns the image data bytes.
int64_t EncodeOurs(const Frame& fr) {
    ucAniGIFInspector::ExportBuffers out;
    out.GifBuf.ReDim(0, fr.width * fr.height + 800);
    const int32_t end = ucAniGIFInspector::EncodeLZW(out, fr.pixels.data(), fr.width, fr.width, fr.height, kDataAt);
    benchmark::DoNotOptimize(out.GifBuf.data());
    out.Release();
    return end - kDataAt;
}

int WriteMemory(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// giflib with a 256-entry global table and no extension (GIF87a): the image
// data are the stream less 794 bytes (header 13, table 768, descriptor 10,
// code size 1, terminator 1, trailer 1).
int64_t EncodeGiflib(const Frame& fr, ColorMapObject* palette) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(fr.width) * fr.height + 801);
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &error);
    if (!gif) return -1;
    bool ok = EGifPutScreenDesc(gif, fr.width, fr.height, 8, 0, palette) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, fr.width, fr.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < fr.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(fr.pixels.data()) + static_cast<size_t>(y) * fr.width,
                         fr.width) == GIF_OK;
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    benchmark::DoNotOptimize(out.data());
    return ok ? static_cast<int64_t>(out.size()) - 794 : -1;
}

ColorMapObject* GreyPalette() {
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = GifColorType{uint8_t(i), uint8_t(i), uint8_t(i)};
    return GifMakeMapObject(256, colors);
}

void RegisterAll() {
    static std::vector<Input> inputs = LoadInputs();
    static ColorMapObject* palette = GreyPalette();
    for (const Input& in : inputs) {
        int64_t ours = 0, theirs = 0;
        for (const Frame& fr : in.frames) {
            ours += EncodeOurs(fr);
            theirs += EncodeGiflib(fr, palette);
        }
        const double sizeRatio = theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : 0.0;
        benchmark::RegisterBenchmark(("Export_LZW/" + in.name).c_str(), [&in, ours, sizeRatio](benchmark::State& state) {
            for (auto _ : state)
                for (const Frame& fr : in.frames) benchmark::DoNotOptimize(EncodeOurs(fr));
            state.counters["px/s"] = benchmark::Counter(static_cast<double>(in.pixels), benchmark::Counter::kIsIterationInvariantRate);
            state.counters["data"] = static_cast<double>(ours);
            state.counters["size_vs_giflib"] = sizeRatio;
        });
        benchmark::RegisterBenchmark(("Giflib_EGifPutLine/" + in.name).c_str(), [&in, theirs](benchmark::State& state) {
            for (auto _ : state)
                for (const Frame& fr : in.frames) benchmark::DoNotOptimize(EncodeGiflib(fr, palette));
            state.counters["px/s"] = benchmark::Counter(static_cast<double>(in.pixels), benchmark::Counter::kIsIterationInvariantRate);
            state.counters["data"] = static_cast<double>(theirs);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
