// Frame composition and drawing.
#include "ucAniGIF.h"

// Completed by the drawing work: for now nothing is painted.
void ucAniGIF::UserControl_Paint() {}
