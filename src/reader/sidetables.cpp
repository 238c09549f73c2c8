// The reader object's calls over the side tables: the printer of the
// property statistics table and the sweep conditions of a 1.x file. (The
// other side tables are read through qwrDisk's lookups, file/sidetables.h.)
#include <cstdlib>

#include "file/qwrData.h"
#include "load/qwrRealObject.h"
#include "qwrSideTables.h"
#include "sys/memory.h"
#include "sys/messages.h"

void qwrRealObject::PrintPropStatTbl() { qwrDisk::PrintPropStatTbl(); }

// The array is the caller's (C runtime heap: free()); the texts stay the
// library's.
qwaxRC qwrRealObject::qwrRetrieveSweepConditionBySweepNum(unsigned short number, unsigned short& count,
                                                          qwaxMultiSweepCondition*& pairs) {
    if (magic != QWAX_MAGIC_1X || data == nullptr) return -1;
    qwrSweepStatElem key{};
    key.sweep_num = number;
    qwrSweepStatElem* e = nullptr;
    if (ProbeSweepStatElemInHT(&key, &e) != 107) return -1;
    const auto n = static_cast<unsigned short>(e->pair_count);
    qwaxMultiSweepCondition* out = nullptr;
    if (n != 0) {
        out = static_cast<qwaxMultiSweepCondition*>(
            qwrMalloc(size_t{n} * sizeof(qwaxMultiSweepCondition), "qwrRealObject::qwrRetrieveSweepConditionBySweepNum"));
        if (out == nullptr) {
            sysWarn("Memory resources are exhausted.\n");
            return -1;
        }
        for (unsigned short k = 0; k < n; ++k) out[k] = qwaxMultiSweepCondition{e->first[k], e->second[k]};
    }
    count = n;
    pairs = out;
    return 0;
}
