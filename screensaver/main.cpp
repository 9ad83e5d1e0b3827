// Zarnic.scr: every start runs the screensaver (no argument is read).
#include <SDL.h>

#include <cstdio>
#include <string>

#include "ZarnicSS.h"
#include "display/sdl_display.h"
#include "forms/runtime.h"
#include "resources/resources.h"
#include "winsys/winsys.h"

int main() {
    SDL_SetHint(SDL_HINT_APP_NAME, std::string(resources::kVersion.ProductName).c_str());
    std::string error;
    std::unique_ptr<display::SdlDisplay> display = display::SdlDisplay::Create(&error);
    if (!display) {
        std::fprintf(stderr, "Zarnic.scr: no display to run on (%s)\n", error.c_str());
        return 1;
    }
    winsys::SetWaiter(display.get());
    try {
        ZarnicSS form(*display);
        form.Show();
        return winsys::Run();
    } catch (const vb::Error& e) {
        // An error nothing handled: say so, as the run time would, and stop.
        MessageBox(nullptr, "Run-time error '" + std::to_string(e.number) + "':\n\n" + e.description,
                   std::string(resources::kVersion.ProductName), MB_OK | MB_ICONERROR);
        forms::End(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Zarnic.scr: %s\n", e.what());
        return 1;
    }
}
