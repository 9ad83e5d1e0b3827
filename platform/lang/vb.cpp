#include "lang/vb.h"
