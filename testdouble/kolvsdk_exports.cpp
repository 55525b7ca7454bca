// The entry points of the sdk double: the calls of kolvsdk.h, passed to the
// core double, which serves them.

#include "kolvsdk.h"
#include "sdk_bridge.h"

extern "C" {

int KOLVShareEnum(SzList **list, int flags)
{
    return testdouble_KOLVShareEnum(list, flags);
}

int KOLVShareGet(const char *name, KOLVShare **share)
{
    return testdouble_KOLVShareGet(name, share);
}

void KOLVShareFree(KOLVShare *share)
{
    testdouble_KOLVShareFree(share);
}

}  // extern "C"
