// Traverse handles on a virtual object. A split idcode lives in one source,
// and a stitch or streamlined idcode whose same-name list keeps one source
// after ordering is walked there too: the handle is that source's own, on
// its real idcode.
#include "load/qwrRealObject.h"
#include "sys/messages.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

}  // namespace

qwrVCIterOne* qwrRealObject::VrtlCreateVCTrvsHdl(int vrtl_idcode) {
    switch (vrtl_file_type) {
        case kSplit: {
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(vrtl_idcode, real);
            return s != nullptr ? s->qwrCreateVCTrvsHdl(real) : nullptr;
        }
        case kStitch:
        case kStreamlined: {
            int* list = nullptr;
            if (GetIdcodeArrFromVrtlStitchTableByIdcode(vrtl_idcode, list) != 0) return nullptr;
            unsigned n = 0;
            while (list[n] != -1) ++n;
            if (n == 0 || n > src_count) return nullptr;
            if (n > 1) {
                // Walking one signal over several sources is not built.
                return nullptr;
            }
            int real = 0;
            qwrRealObject* s = GetRealObjAndVarIdcodeByVirtualVarIdcode(list[0], real);
            return s != nullptr ? s->qwrCreateVCTrvsHdl(real) : nullptr;
        }
        case kSwitch:
            return nullptr;
        default:
            sysWarn("vrtl_file type error in VrtlCreateVCTrvsHdl().\n");
            return nullptr;
    }
}
