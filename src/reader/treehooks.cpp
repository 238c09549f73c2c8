// What the reader object's tree calls and the default tree printer need of
// the hierarchy reader that its other parts will own: the module-base
// switches and the partial-load support test.
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "reader/treestate.h"
#include "sys/messages.h"

char qwrDisk::IsEnableModuleBase() {
    if (qwaxIsMagic20(magic)) {
        const qwrData20* d = data20;
        return d != nullptr && d->fixed_hdr.has_extend_close != 0 && d->extend_close_hdr.enable_module_base != 0;
    }
    if (magic != QWAX_MAGIC_1X) {
        sysWarn("Magic num error in IsEnableModuleBase().\n");
        (void)QWR_CHECK(false);
    }
    return 0;
}

char qwrDisk::IsEnableModuleBaseCallBack() {
    if (qwaxIsMagic20(magic)) {
        const qwrData20* d = data20;
        return d != nullptr && d->tree_calls->mdf_cb_on && !d->tree_calls->mdf_cb_forced_off;
    }
    if (magic != QWAX_MAGIC_1X) {
        sysWarn("Magic num error in IsEnableModuleBaseCallBack().\n");
        (void)QWR_CHECK(false);
    }
    return 0;
}

char qwrDisk::DoesQwaxSupportScopePartialLoad() {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return 0;
    const qwrData20& d = *data20;
    const uint8_t spl = d.flush_hdr.scope_partial_load;
    if (spl == 0 || (spl & 2) != 0) return 0;
    if (d.flush_hdr.event_tree_enable == 1) return 0;
    return !IsEnableModuleBase() || IsEnableModuleBaseCallBack();
}

