/*
 * Defines the library's version number and version string with unmangled C names.
 */
#include "orvexVideo/OrvexVideoFramework.h"

extern "C" {
const double OrvexVideoFrameworkVersionNumber = 1.0;
const unsigned char OrvexVideoFrameworkVersionString[] =
    "@(#)PROGRAM:OrvexVideoFramework  PROJECT:OrvexVideoFramework-1\n";
}
