// In-place byte swaps of the writer-shared layer.
#include "sys/byteorder.h"

#include <algorithm>

#include "sys/messages.h"

int ByteSwap_Short(uint32_t order, unsigned short* value) {
    // Tested here because qwrConvU16 returns the value unchanged for an unknown word, which would
    // look like success.
    if (!qwrOrderKnown(order)) {
        qwaxWarn("ByteSwap_Short(): unknown byte order.\n");
        return -1;
    }
    *value = qwrConvU16(*value, order);
    return 0;
}

int ByteSwap_IntQuiet(uint32_t order, unsigned* value) {
    if (!qwrOrderKnown(order)) return -1;
    *value = qwrConvU32(*value, order);
    return 0;
}

int ByteSwap_Int(uint32_t order, unsigned* value) {
    // The quiet form does the check and the conversion; this one only adds the warning.
    if (ByteSwap_IntQuiet(order, value) != 0) {
        qwaxWarn("ByteSwap_Int(): unknown byte order.\n");
        return -1;
    }
    return 0;
}

int ByteSwap_Float(uint32_t order, float* value) {
    if (!qwrOrderKnown(order)) {
        qwaxWarn("ByteSwap_Float(): unknown byte order.\n");
        return -1;
    }
    *value = qwrConvFloat(*value, order);
    return 0;
}

int ByteSwap_Double(uint32_t order, double* value) {
    if (!qwrOrderKnown(order)) {
        qwaxWarn("ByteSwap_Double(): unknown byte order.\n");
        return -1;
    }
    *value = qwrConvDouble(*value, order);
    return 0;
}

void ByteSwap_NByte(uint32_t order, void* value, int size) {
    // The size is tested before the order, so a wrong size fails even for a host-order file.
    if (size != 2 && size != 4 && size != 8) qwaxAssertFail(__FILE__, __LINE__);
    if (order == QWR_ORDER_HOST) return;
    auto* b = static_cast<unsigned char*>(value);
    // Under QWR_ORDER_HALF, four bytes 0 1 2 3 become 3 2 1 0 here, whereas ByteSwap_Int gives 1 0
    // 3 2.
    std::reverse(b, b + size);
}
