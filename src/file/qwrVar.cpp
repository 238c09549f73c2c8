// Binding a var record to its idcode.
#include "file/qwrVar.h"

#include "file/chainlog.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/varstore.h"

qwaxRC qwrDisk::InitVarPtr(qwrVar* var, int64_t idcode, qwrVarHolder* holder) {
    if (var == nullptr) return 0;
    if (holder != nullptr) {
        // A holder left to be read when asked for is read now (no holder is
        // once the whole log has been read, or when it is not read singly).
        const qwrChainLogData* log = data20 != nullptr ? &data20->chain_log : nullptr;
        if (log == nullptr || (log->entries_singly && !log->log_read)) (void)ReadMaxStartVCChainEntryOf(idcode);
        const uint16_t bits = qwrHolderLowBits(holder);
        if (bits & QWR_HOLDER_HAS_X) var->inf |= QWR_VAR_INF_HAS_X;
        if (bits & QWR_HOLDER_GLITCH) var->inf |= QWR_VAR_INF_HAS_GLITCH;
        if (bits & QWR_HOLDER_INF2_FLAG) var->inf2 |= QWR_VAR_INF2_HOLDER_FLAG;
    }
    // The record keeps the low 32 bits of the idcode.
    var->idcode = static_cast<int32_t>(static_cast<uint32_t>(idcode));
    return 0;
}
