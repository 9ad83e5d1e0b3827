// A container may do anything inside an event handler, destroying the
// control included (a form unloaded from the handler). Every way the control
// raises an event is driven here with a handler that destroys the control
// there, once plainly and once raising an error afterwards; what raised the
// event must return without touching the freed control (the sanitizer build
// reports any such touch) and leave no timer behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "display/headless.h"
#include "forms/form.h"
#include "forms/usercontrolsite.h"
#include "host/asyncread.h"
#include "host/propertybag.h"
#include "kernel/safearray.h"
#include "support/playback_rig.h"

namespace {

using rig::Animation;
using rig::ManualTime;
using rig::Sited;

// Builds the AsyncProperty that a finished read of "remoteGIF" hands the control. The status
// defaults to end-of-download, and BytesRead equals the byte count. For empty bytes, Value is
// never dimensioned.
AsyncProperty Received(const fixtures::Bytes& bytes, int32_t status = vbAsyncStatusCodeEndDownloadData) {
    AsyncProperty p;
    p.PropertyName = "remoteGIF";
    p.StatusCode = status;
    if (!bytes.empty()) {
        // The bounds run from 0 to size-1; for 14 bytes that is 0..13. This is skipped when there
        // are no bytes, because the upper bound would be -1.
        p.Value.ReDim(0, static_cast<int32_t>(bytes.size()) - 1);
        std::memcpy(p.Value.data(), bytes.data(), bytes.size());
    }
    p.BytesRead = static_cast<int32_t>(bytes.size());
    return p;
}

// One way of raising an event. prepare runs before the recorder is cleared, so its own events are
// not counted. raise then drives the control until destroyOn arrives and the handler destroys the
// control.
struct Path {
    const char* name;
    const char* destroyOn;                // the event whose handler destroys the control
    std::function<void(Sited&)> prepare;  // brings the control to where the path starts
    std::function<void(Sited&, ManualTime&)> raise;
};

std::vector<Path> Paths() {
    // These are static so that the references captured by the lambdas from loaded stay valid after
    // Paths returns.
    static const fixtures::Bytes one = Animation({10}), three = Animation({10, 10, 10}),
                                 twiceOnce = Animation({10, 10}, 1);
    // Returns a prepare step that loads gif with the given DelayAnimation. The ASSERT leaves only
    // the lambda, so a failed load marks the test failed and the loop goes on.
    auto loaded = [](const fixtures::Bytes& gif, int32_t delayAnimation = 0) {
        return [&gif, delayAnimation](Sited& s) { ASSERT_NE(s.Load(gif, delayAnimation), 0); };
    };
    // Used by the paths whose raise step does the loading itself, so the control starts without an
    // image.
    auto nothing = [](Sited&) {};
    return {
        {"ActionStop", "FrameChanged", loaded(three),
         [](Sited& s, ManualTime&) { s.control.Action(ucAniGIF::ActionStop); }},
        {"ActionStep", "FrameChanged", loaded(three),
         [](Sited& s, ManualTime&) { s.control.Action(ucAniGIF::ActionStep); }},
        {"ActionRestart", "FrameChanged", loaded(three),
         [](Sited& s, ManualTime&) { s.control.Action(ucAniGIF::ActionRestart); }},
        {"animation tick", "FrameChanged", loaded(three), [](Sited&, ManualTime& t) { t.NextTick(); }},
        {"the loops' end", "LoopsEnded", loaded(twiceOnce),
         [](Sited&, ManualTime& t) {
             // Two ticks drive the two-frame animation to LoopsEnded. Any tick after the
             // destruction must find nothing to run.
             t.NextTick();
             t.NextTick();
         }},
        {"one-frame load", "FrameChanged", nothing, [](Sited& s, ManualTime&) { s.Load(one, 0); }},
        // The end of the first pass raises it, then the load itself once more.
        {"one-frame load, DelayAnimation 2", "FrameChanged", nothing, [](Sited& s, ManualTime&) { s.Load(one, 2); }},
        {"delayed load's end, DelayAnimation 3", "FrameChanged", loaded(three, 3),
         [](Sited&, ManualTime& t) { t.NextTick(); }},
        {"stored properties", "FrameChanged", nothing,
         [](Sited& s, ManualTime&) {
             // Holds the properties as a stored form would: the GIF bytes, DelayLoad 0 and Loops
             // 2. ReadProperties then loads from them.
             PropertyBag bag;
             // The array is indexed from 1, so for N bytes it runs 1..N.
             vb::ByteArray gif(1, static_cast<int32_t>(one.size()));
             std::memcpy(gif.data(), one.data(), one.size());
             bag.WriteProperty("GIF", vb::Variant(gif));
             bag.WriteProperty("DelayLoad", vb::Variant(int32_t{0}));
             bag.WriteProperty("Loops", vb::Variant(int32_t{2}));
             s.control.UserControl_ReadProperties(bag);
         }},
        {"LoadAnimatedGIF_File", "FrameChanged", nothing,
         [](Sited& s, ManualTime&) {
             // The process id keeps concurrent test processes from sharing the file.
             const auto path =
                 std::filesystem::temp_directory_path() / ("zarnic-reentry-" + std::to_string(getpid()) + ".gif");
             // The temporary stream is flushed and closed at the end of this statement, before the
             // control reads the file.
             std::ofstream(path, std::ios::binary)
                 .write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
             s.control.LoadAnimatedGIF_File(path.string());
             // Runs after LoadAnimatedGIF_File returns, even when the handler destroyed the
             // control during it.
             std::filesystem::remove(path);
         }},
        {"LoadAnimatedGIF_Array", "FrameChanged", nothing,
         [](Sited& s, ManualTime&) {
             // A one-dimensional array with bounds 1..size.
             kernel::SafeArray<uint8_t> bytes({{1, static_cast<LONG>(one.size())}});
             std::memcpy(bytes.data(), one.data(), one.size());
             s.control.LoadAnimatedGIF_Array(bytes.get());
         }},
        {"RemoteLoadComplete", "RemoteLoadComplete", loaded(three),
         [](Sited& s, ManualTime&) {
             // The control already holds three frames, so a completed read of a valid GIF raises
             // RemoteLoadComplete.
             AsyncProperty p = Received(one);
             s.control.UserControl_AsyncReadComplete(p);
         }},
        {"remote one-frame load", "FrameChanged", nothing,
         [](Sited& s, ManualTime&) {
             AsyncProperty p = Received(one);
             s.control.UserControl_AsyncReadComplete(p);
         }},
        {"RemoteLoadFailure: too short", "RemoteLoadFailure", nothing,
         [](Sited& s, ManualTime&) {
             // Only the first 14 bytes of a valid GIF, so the stream is cut short.
             AsyncProperty p = Received(fixtures::Bytes(one.begin(), one.begin() + 14));
             s.control.UserControl_AsyncReadComplete(p);
         }},
        {"RemoteLoadFailure: not a GIF", "RemoteLoadFailure", nothing,
         [](Sited& s, ManualTime&) {
             // 20 bytes of 'x' carry no GIF signature.
             AsyncProperty p = Received(fixtures::Bytes(20, 'x'));
             s.control.UserControl_AsyncReadComplete(p);
         }},
        {"RemoteLoadFailure: an error status", "RemoteLoadFailure", nothing,
         [](Sited& s, ManualTime&) {
             // There is no data and the status is an error, delivered through the progress handler
             // rather than the completion handler.
             AsyncProperty p = Received({}, vbAsyncStatusCodeError);
             s.control.UserControl_AsyncReadProgress(p);
         }},
        {"RemoteLoadFailure: the read cannot start", "RemoteLoadFailure",
         [](Sited& s) { s.host.SetAsyncReadRefuses(true); },
         [](Sited& s, ManualTime&) { s.control.LoadAnimatedGIF_Remote("http://127.0.0.1:9/a.gif"); }},
        {"Click", "Click", loaded(three), [](Sited& s, ManualTime&) { s.control.UserControl_Click(); }},
        {"MouseMove", "MouseMove", loaded(three),
         [](Sited& s, ManualTime&) {
             // These are locals because the handler takes its arguments by reference.
             int16_t button = 0, shift = 0;
             float x = 1, y = 2;
             s.control.UserControl_MouseMove(button, shift, x, y);
         }},
    };
}

TEST(Destroyed, InsideEveryEventItRaises) {
    // Each path is run twice: once with a handler that only destroys the control, and once with a
    // handler that also throws.
    for (const Path& path : Paths()) {
        for (bool thenRaises : {false, true}) {
            SCOPED_TRACE(testing::Message() << path.name << (thenRaises ? ", the handler raising afterwards" : ""));
            // Declared before s, so it is destroyed after s.
            ManualTime time;
            auto s = std::make_unique<Sited>();
            path.prepare(*s);
            // Drops the events that prepare raised, so Count below sees only events from raise.
            s->events.Clear();
            bool destroyed = false;
            // Only the first event named destroyOn destroys the control. The flag keeps later
            // matching events from calling Terminate again. With thenRaises, a vb::Error is thrown
            // after the control is gone.
            s->events.onEvent = [&](const RecordedEvent& e) {
                if (destroyed || e.name != path.destroyOn) return;
                destroyed = true;
                s->host.Terminate();
                if (thenRaises) throw vb::Error(5, "Container", "handler failed");
            };
            // The error thrown by the handler is swallowed here, whichever path lets it through.
            try {
                path.raise(*s, time);
            } catch (const vb::Error&) {
                // An error of the container's handler reaches the caller on some paths.
            }
            EXPECT_TRUE(destroyed);
            EXPECT_EQ(s->host.Control(), nullptr);
            // Exactly one event of that name: the one that destroyed the control.
            EXPECT_EQ(s->events.Count(path.destroyOn), 1u);  // nothing was raised after it
            // No timer of the destroyed control survives, and the manual clock reports -1, meaning
            // it has nothing left to run.
            EXPECT_EQ(winsys::TimerCount(), 0u);
            EXPECT_EQ(time.NextTick(), -1);
        }
    }
}

// The same through the form framework: the container's FrameChanged handler
// unloads the form, which destroys the control inside its ActionRestart.
TEST(Destroyed, ByAFormUnloadedFromTheHandler) {
    ManualTime time;
    display::HeadlessDisplay screen(64, 48);
    // The headless display serves as the waiter while the form is shown.
    winsys::SetWaiter(&screen);

    // The form is its own control's event sink. The Bind callback runs with the control, registers
    // the sink and keeps a pointer to the control.
    struct Container final : forms::Form, ucAniGIFEvents {
        explicit Container(display::Backend& display, const fixtures::Bytes& gif)
            : forms::Form(display, Description(gif)), site(Controls<forms::UserControlSite>("ucAniGIF1")) {
            site.Bind<ucAniGIF>([this](ucAniGIF& c) {
                c.SetEventSink(this);
                control = &c;
            });
        }
        static forms::FormDescription Description(const fixtures::Bytes& gif) {
            vb::ByteArray bytes(1, static_cast<int32_t>(gif.size()));
            std::memcpy(bytes.data(), gif.data(), gif.size());
            // One maximized form holding a single ucAniGIF that gets the GIF bytes and delayload 0
            // as stored properties.
            return {"Container",
                    {{"Caption", std::string("Container")}, {"BorderStyle", 0}, {"WindowState", 2}},
                    {{forms::ControlKind::UserControl,
                      "ucAniGIF1",
                      {{"Left", 0}, {"Top", 0}, {"Width", 600}, {"Height", 450}},
                      "Zarnic.ucAniGIF",
                      {{"gif", vb::Variant(bytes)}, {"delayload", vb::Variant(int32_t{0})}}}}};
        }
        // Unloading here destroys the control while its Action call is still on the stack.
        void FrameChanged(int32_t, vb::Boolean&) override {
            ++frameChanged;
            Unload();
        }
        forms::UserControlSite& site;
        // This pointer dangles after the unload, so it is used only before the restart.
        ucAniGIF* control = nullptr;
        int frameChanged = 0;
    } form(screen, Animation({10, 10, 10}));

    form.Show();
    ASSERT_NE(form.control, nullptr);
    // With delayload 0, Show alone starts playing.
    ASSERT_EQ(form.control->Action(), ucAniGIF::ActionPlay);
    // Restart raises FrameChanged, whose handler unloads the form.
    form.control->Action(ucAniGIF::ActionRestart);
    EXPECT_EQ(form.frameChanged, 1);
    EXPECT_FALSE(form.Loaded());
    // The site no longer holds a control after the unload.
    EXPECT_EQ(form.site.Object(), nullptr);
    EXPECT_EQ(winsys::TimerCount(), 0u);
    EXPECT_EQ(time.NextTick(), -1);
}

}  // namespace
