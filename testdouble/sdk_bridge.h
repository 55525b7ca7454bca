// sdk_bridge.h - what the core double exports for the sdk double: the
// folder calls, served by the one object that holds the scenario and the
// record of calls.
#ifndef TESTDOUBLE_SDK_BRIDGE_H
#define TESTDOUBLE_SDK_BRIDGE_H

#include "kolvsdk.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each behaves as the kolvsdk.h call of the same name, as the scenario says.
int testdouble_KOLVShareEnum(SzList **list, int flags);
int testdouble_KOLVShareGet(const char *name, KOLVShare **share);
void testdouble_KOLVShareFree(KOLVShare *share);

#ifdef __cplusplus
}
#endif

#endif  // TESTDOUBLE_SDK_BRIDGE_H
