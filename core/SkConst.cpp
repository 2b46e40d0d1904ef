#include "core/SkConst.h"

namespace skcomm {

const char sPortOpen[] = "Can't perform this operation while port is open";
const char sPortClosed[] = "Can't perform this operation while port is closed";
const char sDefaultParams[] = "Error reading default port parameters.";

const char sDeviceNotFound[] = "Specified device not found (%s).";
const char sCantOpenDevice[] = "Can't open specified device %s";
const char sOpenErrorSuffix[] = " (Error %d, %s)";

const char sWriteDcbError[] = "Error writing dcb (%d), %s";
// The leading space is part of the message.
const char sEventMaskError[] = " Error setting EventMask (%d), %s";
const char sTimeoutsError[] = "Error setting timeouts (%d), %s";
const char sBuffersError[] = "Error initializing buffers (%d), %s";
const char sPropertiesError[] = "Error reading port properties (%d), %s";

}  // namespace skcomm
