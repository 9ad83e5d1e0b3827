#include "ucAniGIF.h"
