// Linked into every program that starts SDL's video, in the sanitizer build
// only (see CMakeLists.txt): the leaks LeakSanitizer is to pass over.
//
// SDL's video start-up opens a D-Bus connection whose buffer libdbus never
// frees (SDL_Quit does not free it either); it shows whenever SDL looks for
// a display, found or not. Only that library is named, so a leak of the
// program's own still fails the program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
