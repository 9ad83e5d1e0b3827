// Fuzz target: bytes as a stored property bag. The bag's Contents are read
// back (a bag that does not read raises an error, which is the end of it);
// a control is sited and reads its properties from the bag, at run time or
// at design time (chosen by the input), is shown, painted and left to play
// for a while, then writes its properties to a new bag whose Contents must
// read back in their turn.
#include "harness.h"
#include "host/propertybag.h"
#include "host/testhost.h"
#include "ucAniGIF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Scope scope;
    PropertyBag bag;
    try {
        bag.ReadContents(data, size);
    } catch (const vb::Error&) {
        return 0;  // not a bag: the host reports it and sites nothing
    }
    const uint32_t h = fuzz::Mix(data, size);
    {
        host::TestHost host(8 + static_cast<int>(h % 56), 8 + static_cast<int>((h >> 8) % 40));
        host.SetMode((h >> 16) & 1 ? host::TestHost::Mode::DesignTime : host::TestHost::Mode::RunTime);
        ucAniGIF& c = host.Create<ucAniGIF>();
        try {
            c.UserControl_ReadProperties(bag);
        } catch (const vb::Error&) {
            // A stored value the control cannot take: the error goes to the host.
        }
        fuzz::Scope::Call([&] { host.Show(); });
        scope.Advance(500);
        fuzz::Scope::Call([&] { host.ResizeTo(1 + static_cast<int>(h >> 24) % 80, 1 + static_cast<int>((h >> 4) % 50)); });
        scope.Advance(500);

        PropertyBag out;
        try {
            c.UserControl_WriteProperties(out);
            PropertyBag again(out.Contents());
            fuzz::Scope::Expect(again.Count() == out.Count(), "a written bag reads back with other entries");
        } catch (const vb::Error&) {
            // A picture without file bytes, or a bag beyond 32-bit indices.
        }
    }
    return 0;
}
