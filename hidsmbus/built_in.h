// Our host library as the Windows build links it into pavo7-update.exe: the fourteen functions of
// hidsmbus/hidsmbus.h and the report observer's (hidsmbus_extension.h), each under its name with
// BuiltIn_ in front (hidsmbus/CMakeLists.txt compiles them so), beside the program's functions of
// the plain names that call either this library or the chip maker's.
#ifndef HIDSMBUS_BUILT_IN_H
#define HIDSMBUS_BUILT_IN_H

#include "hidsmbus/functions.h"
#include "hidsmbus/hidsmbus_extension.h"

extern "C" {

#define HIDSMBUS_BUILT_IN_DECLARATION(name, parameters, arguments) HidSmbusStatus BuiltIn_##name parameters;
HIDSMBUS_FUNCTIONS(HIDSMBUS_BUILT_IN_DECLARATION)
#undef HIDSMBUS_BUILT_IN_DECLARATION

void BuiltIn_HidSmbusExtension_SetReportObserver(HidSmbusReportObserver observer, void *context);

}  // extern "C"

#endif
