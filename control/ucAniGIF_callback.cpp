// The timer callback entry: a plain TIMERPROC, one per instance, that calls
// TimerProc on its own instance.
//
// The entry is a libffi closure. libffi keeps the entry code and the data it
// reads (call interface, handler, instance) apart, so no memory is ever
// writable and executable at once, and it does so on every processor it
// supports. The entry is bound to TimerProc at compile time: there is no
// method table to search, no code check on the method at call time and no
// development environment whose run state could hold a tick back.
#include <ffi.h>

#include <type_traits>

#include "ucAniGIF.h"

namespace {

template <class T>
ffi_type* FfiTypeOf() {
    static_assert(std::is_integral_v<T> || std::is_pointer_v<T>);
    if constexpr (std::is_pointer_v<T>)
        return &ffi_type_pointer;
    else if constexpr (sizeof(T) == 8)
        return std::is_signed_v<T> ? &ffi_type_sint64 : &ffi_type_uint64;
    else if constexpr (sizeof(T) == 4)
        return std::is_signed_v<T> ? &ffi_type_sint32 : &ffi_type_uint32;
    else
        return nullptr;  // no TIMERPROC argument is narrower
}

// The call interface of every entry: the four TIMERPROC arguments and
// TimerProc's 32-bit result. It is shared and never freed, so an entry
// released while it runs (a reload inside a tick) still returns through it:
// libffi reads the closure's own data only on the way in.
ffi_cif* TimerProcInterface() {
    static ffi_type* args[] = {FfiTypeOf<HWND>(), FfiTypeOf<UINT>(), FfiTypeOf<UINT_PTR>(), FfiTypeOf<DWORD>()};
    static ffi_cif cif;
    static const bool ready = ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 4, &ffi_type_sint32, args) == FFI_OK;
    return ready ? &cif : nullptr;
}

// What the entry runs: the four arguments, unchanged, to TimerProc of the
// instance it was made for. Nothing may unwind into the system's dispatch.
void TimerEntry(ffi_cif*, void* result, void** args, void* instance) {
    int32_t value = 0;
    try {
        value = static_cast<ucAniGIF*>(instance)->TimerProc(*static_cast<HWND*>(args[0]), *static_cast<UINT*>(args[1]),
                                                            *static_cast<UINT_PTR*>(args[2]),
                                                            *static_cast<DWORD*>(args[3]));
    } catch (...) {
    }
    // Integral results narrower than a register come back widened to one.
    *static_cast<ffi_sarg*>(result) = value;
}

void ShowCallbackError(const char* text) {
    MessageBox(nullptr, text, "Error in ucAniGIF.cb_Callback", MB_OK | MB_ICONERROR);
}

}  // namespace

// fromEnd and argCount name the method by its place from the end of the
// method table and its argument count: the last method, with four arguments,
// is TimerProc, the only one an entry can be bound to. nThunkNo 0 is the
// only entry; target none is this instance. ideCheck asks for the run-state
// check of a development environment, which has no counterpart here.
TIMERPROC ucAniGIF::CreateCallbackThunk(int32_t fromEnd, int32_t argCount, int32_t nThunkNo, ucAniGIF* target,
                                        bool /*ideCheck*/) {
    if (nThunkNo != 0) {
        ShowCallbackError("nThunkNo doesn't exist.");
        return nullptr;
    }
    if (m_ThunkMem) return nullptr;  // one entry per instance, until it is released
    if (!target) target = this;
    if (fromEnd != 1 || argCount != 4) {
        ShowCallbackError("Callback address not found.");
        return nullptr;
    }

    ffi_cif* cif = TimerProcInterface();
    if (!cif || s_RefuseCallbackEntries) return nullptr;
    void* code = nullptr;
    auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    if (!closure) return nullptr;
    if (ffi_prep_closure_loc(closure, cif, TimerEntry, target, code) != FFI_OK) {
        ffi_closure_free(closure);
        return nullptr;
    }
    m_ThunkMem = closure;
    // The closure's code address is a function of the interface's type; the
    // system calls it as a TIMERPROC and ignores the result, as it does for
    // any timer callback.
    return reinterpret_cast<TIMERPROC>(code);
}

// The caller stops every timer that names the entry first (ClearGif).
// m_Callback is left to ClearGif as well.
void ucAniGIF::ReleaseCallbackThunk() {
    if (!m_ThunkMem) return;
    ffi_closure_free(m_ThunkMem);
    m_ThunkMem = nullptr;
}
