/*
 * Defines the message patterns once for the whole engine. The included header matters here: its
 * extern declarations give these constants external linkage, which a namespace-scope const
 * otherwise lacks. The order and type of the placeholders must match the arguments that the
 * formatting code passes.
 */
#include "core/SkConst.h"

namespace skcomm {

const char sPortOpen[] = "Can't perform this operation while port is open";
const char sPortClosed[] = "Can't perform this operation while port is closed";
const char sDefaultParams[] = "Error reading default port parameters.";

const char sDeviceNotFound[] = "Specified device not found (%s).";
const char sCantOpenDevice[] = "Can't open specified device %s";
// Starts with a space so that it can directly follow an opening message, as in "Can't open
// specified device COM3 (Error 5, ...)".
const char sOpenErrorSuffix[] = " (Error %d, %s)";

const char sWriteDcbError[] = "Error writing dcb (%d), %s";
// The leading space is part of the message.
const char sEventMaskError[] = " Error setting EventMask (%d), %s";
const char sTimeoutsError[] = "Error setting timeouts (%d), %s";
const char sBuffersError[] = "Error initializing buffers (%d), %s";
const char sPropertiesError[] = "Error reading port properties (%d), %s";

const char sOutputFull[] = "Output buffer is full. Please check comm status.";
const char sWriteError[] = "Write error (%d), %s";
const char sReadError[] = "Read error (%d), %s";
const char sStatusError[] = "Error retrieving statistics (%d), %s";
const char sModemStateError[] = "Error reading modem state (%d), %s";
const char sPurgeError[] = "Error clearing buffers (%d), %s";
const char sCommFunctionError[] = "Error calling comm function (%d), %s";
const char sDtrHandshake[] = "DTR line updates not allowed when flowcontrol is set to Handshake.";
const char sRtsHandshake[] =
    "RTS line updates not allowed when flowcontrol is set to Handshake or Toggle.";
// Takes the device name ahead of the error code and text, so three arguments are needed.
const char sDeviceLost[] = "Lost device %s (%d), %s";

}  // namespace skcomm
