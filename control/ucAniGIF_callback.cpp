// The timer callback entry.
#include "ucAniGIF.h"

// Completed by the callback work: for now no entry is made, so no timer can be armed.
TIMERPROC ucAniGIF::CreateCallbackThunk(int32_t /*fromEnd*/, int32_t /*argCount*/, int32_t /*nThunkNo*/,
                                        ucAniGIF* /*target*/, bool /*ideCheck*/) {
    return nullptr;
}

// Completed by the callback work: for now there is never anything to release.
void ucAniGIF::ReleaseCallbackThunk() {}
