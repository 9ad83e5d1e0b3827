// Loading sources: design-time picture, bytes, file and download.
#include "ucAniGIF.h"

// Completed by the loading-sources work: for now reads that finish are ignored.
void ucAniGIF::UserControl_AsyncReadProgress(AsyncProperty& /*AsyncProp*/) {}
void ucAniGIF::UserControl_AsyncReadComplete(AsyncProperty& /*AsyncProp*/) {}
