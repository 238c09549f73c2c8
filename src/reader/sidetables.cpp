// The reader object's printer of the property statistics table. (The other
// side tables are read through qwrDisk's lookups, file/sidetables.h.)
#include "load/qwrRealObject.h"

void qwrRealObject::PrintPropStatTbl() { qwrDisk::PrintPropStatTbl(); }
