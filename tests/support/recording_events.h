// A ucAniGIFEvents sink that records every event raised, in order, and can
// run a hook inside the raise (to re-enter the control or throw).
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ucAniGIF.h"

struct RecordedEvent {
    std::string name;
    std::vector<double> args;  // the arguments as passed, in order (Booleans as -1 / 0)
};

class RecordingEvents : public ucAniGIFEvents {
public:
    std::vector<RecordedEvent> events;
    std::function<void(const RecordedEvent&)> onEvent;  // runs inside the raise

    size_t Count(std::string_view name) const {
        return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                 [&](const RecordedEvent& e) { return e.name == name; }));
    }
    void Clear() { events.clear(); }

    void Click() override { Record("Click", {}); }
    void MouseDown(int16_t& Button, int16_t& Shift, float& X, float& Y) override {
        Record("MouseDown", {double(Button), double(Shift), X, Y});
    }
    void MouseUp(int16_t& Button, int16_t& Shift, float& X, float& Y) override {
        Record("MouseUp", {double(Button), double(Shift), X, Y});
    }
    void MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) override {
        Record("MouseMove", {double(Button), double(Shift), X, Y});
    }
    void LoopsEnded() override { Record("LoopsEnded", {}); }
    void FrameChanged(int32_t FrameIndex, vb::Boolean& viaTimer) override {
        Record("FrameChanged", {double(FrameIndex), double(viaTimer)});
    }
    void RemoteLoadComplete(float gifWidth, float gifHeight, vb::Boolean& Cancel) override {
        Record("RemoteLoadComplete", {gifWidth, gifHeight, double(Cancel)});
    }
    void RemoteLoadFailure() override { Record("RemoteLoadFailure", {}); }

private:
    void Record(const char* name, std::vector<double> args) {
        RecordedEvent event{name, std::move(args)};
        events.push_back(event);
        if (onEvent) onEvent(event);  // a copy: the hook may raise further events
    }
};
