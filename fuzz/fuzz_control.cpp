// Fuzz target: bytes as a GIF handed to the control at run time.
//
// The bytes go to LoadAnimatedGIF_Array with DelayAnimation 0 (every frame
// decoded at once). A GIF that loads is then driven the way a container
// would: a few timer ticks, every frame painted (with a canvas wherever the
// GIF has several frames), then frames painted again mirrored and
// recoloured through SetPalette (the global table and each local one), with
// AnimatedGIF read for each of them. The stretch mode, AutoSize, the host's
// size and the mirror state come from the input, so that a finding replays
// from its file alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "host/testhost.h"
#include "kernel/safearray.h"
#include "support/inspector.h"
#include "ucAniGIF.h"

namespace {

// Work per input is bounded, or a GIF of thousands of frames, or of large
// frames, would spend seconds on one input rather than on new ones: a paint
// reads the whole image (the canvas is stretched with HALFTONE), so the
// each pass stops after kPaintPixels painted image pixels; the second pass
// (mirrored, recoloured, exported) takes at most kSecondPassFrames frames,
// exports until kExportPixels, and is skipped for images or frame strips of
// more than kLargePixels. The paths are the same at any size; the large
// sizes themselves are the hostile-input tests' concern.
constexpr int32_t kSecondPassFrames = 64;
constexpr int64_t kExportPixels = int64_t{4} << 20;
constexpr int64_t kLargePixels = int64_t{1} << 20;
constexpr int64_t kPaintPixels = int64_t{4} << 20;

int64_t ImagePixels(ucAniGIF& c) {
    ucAniGIFInspector in(c);
    return int64_t{in.GifInfo().Width} * std::abs(in.GifInfo().Height);
}

bool Large(ucAniGIF& c) {
    const gdi::BitmapView strip = ucAniGIFInspector(c).StripView();
    return ImagePixels(c) > kLargePixels || int64_t{strip.width} * strip.height > kLargePixels;
}

void Exercise(ucAniGIF& c, host::TestHost& host, fuzz::Scope& scope, uint32_t h) {
    using fuzz::Scope;
    const int32_t n = c.FrameCount();
    Scope::Call([&] { host.Show(); });
    scope.Advance(200);  // a few animation ticks

    // Every frame, as the container would step through them (within the budget).
    const int64_t steps = std::min<int64_t>(n, std::max<int64_t>(1, kPaintPixels / (ImagePixels(c) + 1)));
    const int64_t secondSteps = std::min<int64_t>(steps, kSecondPassFrames);
    for (int64_t i = 0; i < steps; ++i) Scope::Call([&] { c.Action(ucAniGIF::ActionStep); });
    if (Large(c)) return;

    // Mirrored and recoloured: a scrambled table for the global table and
    // for every frame that has a table of its own.
    Scope::Call([&] { c.Mirrored(1 + static_cast<int32_t>(h % 3)); });
    vb::Array<int32_t> palette(0, 255);
    for (int32_t i = 0; i <= 255; ++i) palette(i) = static_cast<int32_t>((h * (i + 1) * 2654435761u) & 0xFFFFFF);
    c.SetPalette(0, palette);
    vb::Array<int32_t> read;
    for (int32_t i = 1; i <= n; ++i) {
        if (c.GetPalette(i, read) != vb::False) c.SetPalette(i, palette);
    }
    int64_t exported = 0;
    for (int64_t i = 0; i < secondSteps; ++i) {
        Scope::Call([&] { c.Action(ucAniGIF::ActionStep); });
        if (exported < kExportPixels) {
            picture::PictureRef frame = c.AnimatedGIF();
            OLE_XSIZE_HIMETRIC w = 0;
            OLE_YSIZE_HIMETRIC ht = 0;
            if (frame) {
                frame->get_Width(&w);
                frame->get_Height(&ht);
                exported += int64_t{picture::HimetricToPixels(w)} * picture::HimetricToPixels(ht) + 1;
            }
        }
    }
    vb::Boolean release = vb::True;
    c.CacheColorTables();
    c.RestoreColorTables(release);
    Scope::Call([&] { c.Action(ucAniGIF::ActionRestart); });
    scope.Advance(200);
    Scope::Call([&] { host.ResizeTo(1 + static_cast<int>(h >> 24) % 97, 1 + static_cast<int>(h >> 16) % 61); });
    Scope::Call([&] { host.Paint(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Scope scope;
    const uint32_t h = fuzz::Mix(data, size);
    {
        host::TestHost host(16 + static_cast<int>(h % 48), 12 + static_cast<int>((h >> 8) % 40));
        host.SetWindowed((h >> 20) & 1);
        ucAniGIF& c = host.Create<ucAniGIF>();
        c.DelayAnimation(0);
        fuzz::Scope::Call([&] { c.Stretch(static_cast<int32_t>((h >> 4) % 5)); });
        fuzz::Scope::Call([&] { c.AutoSize(vb::CBool((h >> 7) & 1)); });

        kernel::SafeArray<uint8_t> bytes({{0, static_cast<LONG>(size) - 1}});
        if (size) std::memcpy(bytes.data(), data, size);
        if (c.LoadAnimatedGIF_Array(bytes.get()) != vb::False) {
            fuzz::Scope::Expect(c.FrameCount() >= 1 && c.CurrentFrame() == 1, "a load that succeeded shows no frame");
            Exercise(c, host, scope, h);
        } else {
            fuzz::Scope::Expect(c.FrameCount() == 0 && c.CurrentFrame() == 0, "a failed load left frames");
        }
    }
    return 0;
}
