// The reader object's calls on method and thread recordings: the thread
// sequence var, the begin and end of a method call.
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"

qwaxRC qwrRealObject::qwrGetThreadSequenceVarIdcode(int& idcode) {
    if (Gen() != qwrFileGen::V2x) return -1;
    return GetThreadSequenceVarIdcode(idcode);
}

qwaxRC qwrRealObject::qwrGetMethodSeqTime(unsigned int seq, qwaxXTag& begin, unsigned int& begin_count, qwaxXTag& end,
                                          unsigned int& end_count) {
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
