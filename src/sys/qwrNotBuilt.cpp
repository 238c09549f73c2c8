/*
 * Prints one warning naming the operation, then returns to the caller.
 */
#include "sys/qwrNotBuilt.h"

#include "sys/messages.h"

void qwrNotBuilt(const char* operation) {
    sysWarn("%s(): not available in this build.\n", operation);
}
