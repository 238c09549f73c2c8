// Fuzz target "open": arbitrary bytes as a file, opened through
// qwrObject::qwrOpen3; every tree is walked with a callback that reads every
// field of every record, then the data-type definitions; then the scope and
// var tree is read again as qwaxLoadIndex reads it, each record written as
// the program writes it (into a sink that keeps nothing); the members of
// the first vars found are asked for by each field type defined, as a
// viewer expands a SystemC var; the object is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cgi_common.h"
#include "fuzz_common.h"
#include "qwrObject.h"
#include "tree_touch.h"

namespace {

class TouchSink : public qwaxcgi::Sink {
public:
    void Put(std::string_view raw) override { qwrfuzz::Touch(raw.data(), raw.size()); }
};

char IndexRecord(qwaxTreeCBType type, void* client, void* record) {
    return static_cast<qwaxcgi::IndexTreeWriter*>(client)->OnRecord(type, record);
}

// A member record of a SystemC expansion: kind 2 is the member's own record.
char MemberRecord(qwaxTreeCBType type, void* client, void* record) {
    if (type == QWAX_TCB_VAR && record != nullptr) {
        const auto* m = static_cast<const qwrSCMemberRecord*>(record);
        qwrfuzz::Touch(m, sizeof *m);
        qwrfuzz::TouchText(m->name);
        return 0;
    }
    return qwrfuzz::TouchRecord(type, client, record);
}

// The members of each kept var by each field type defined (both forms of
// the request; the second one from its second member on).
void MemberRoad(qwrObject* obj, const qwrfuzz::TreeTouch& touch) {
    for (int32_t ft : touch.field_types) {
        for (int32_t idcode : touch.idcodes) {
            char name[8];
            std::memcpy(name, "m", 2);
            obj->qwrGetFieldMemberByIdcode(&MemberRecord, nullptr, idcode, ft, name, 0, 0);
            unsigned counter = 2;
            obj->qwrGetFieldMemberByIdcode(&MemberRecord, nullptr, idcode, ft, name, counter, 0, 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qwrObject* obj = qwrfuzz::OpenInput(data, size);
    if (!obj) return 0;
    qwrfuzz::TreeTouch touch;
    touch.max_idcodes = 8;
    qwrfuzz::WalkEverything(obj, touch);
    MemberRoad(obj, touch);

    TouchSink sink;
    qwaxcgi::IndexTreeWriter index(sink);
    obj->qwrSetTreeCBFunc(&IndexRecord, &index);
    obj->qwrReadScopeVarTree();
    obj->qwrSetTreeCBFunc(nullptr, nullptr);
    obj->qwrClose();
    return 0;
}
