// The reader object's calls on method and thread recordings: the thread
// sequence var, the begin and end of a method call.
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"

qwaxRC qwrRealObject::qwrGetThreadSequenceVarIdcode(int& idcode) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return GetThreadSequenceVarIdcode(idcode);
}

namespace {

// Where the calls on method times go: the object itself; the first source
// of a split virtual object that records methods (the source keeps the
// times of the calls its method vars were read with); nowhere (null) for
// any other virtual object.
qwrRealObject* MethodTimesObject(qwrRealObject* obj) {
    if (!obj->IsVrtl()) return obj;
    if (obj->vrtl_file_type == 2 && obj->sources != nullptr && obj->sources[0] != nullptr &&
        obj->qwrIsMethodRecording())
        return obj->sources[0];
    return nullptr;
}

}  // namespace

qwaxRC qwrRealObject::qwrGetMethodSeqTime(unsigned int seq, qwaxXTag& begin, unsigned int& begin_count, qwaxXTag& end,
                                          unsigned int& end_count) {
    qwrRealObject* obj = MethodTimesObject(this);
    if (obj != this) return obj != nullptr ? obj->qwrGetMethodSeqTime(seq, begin, begin_count, end, end_count) : -1;
    if (Gen() != qwrFileGen::V2x) return -1;
    return MethodSeqTimeMapHashProbe(seq, begin, begin_count, end, end_count);
}

qwaxRC qwrRealObject::qwrGetMethodSeqEndTime(unsigned int seq, qwaxXTag& end, unsigned int& count) {
    qwaxXTag begin{};
    unsigned begin_count = 0, end_count = 0;
    qwaxXTag e{};
    if (qwrGetMethodSeqTime(seq, begin, begin_count, e, end_count) != 0) return -1;
    end = e;
    count = end_count;
    return 0;
}

qwaxRC qwrRealObject::qwrGetMethodSeqBeginTime(unsigned int seq, qwaxXTag& begin, unsigned int& count) {
    qwaxXTag b{}, end{};
    unsigned begin_count = 0, end_count = 0;
    if (qwrGetMethodSeqTime(seq, b, begin_count, end, end_count) != 0) return -1;
    begin = b;
    count = begin_count;
    return 0;
}
