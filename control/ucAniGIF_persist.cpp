// Persistence in the container's property bag.
#include "ucAniGIF.h"

// Completed by the persistence work: for now nothing is read or stored.
void ucAniGIF::UserControl_ReadProperties(PropertyBag& /*PropBag*/) {}
void ucAniGIF::UserControl_WriteProperties(PropertyBag& /*PropBag*/) {}
