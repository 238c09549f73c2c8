// Fuzz target "open": arbitrary bytes as a file, opened through
// qwrObject::qwrOpen3; every tree is walked with a callback that reads every
// field of every record, then the data-type definitions; then the scope and
// var tree is read again as qwaxLoadIndex reads it, each record written as
// the program writes it (into a sink that keeps nothing); the object is
// closed.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qwrObject* obj = qwrfuzz::OpenInput(data, size);
    if (!obj) return 0;
    qwrfuzz::TreeTouch touch;
    qwrfuzz::WalkEverything(obj, touch);

    TouchSink sink;
    qwaxcgi::IndexTreeWriter index(sink);
    obj->qwrSetTreeCBFunc(&IndexRecord, &index);
    obj->qwrReadScopeVarTree();
    obj->qwrSetTreeCBFunc(nullptr, nullptr);
    obj->qwrClose();
    return 0;
}
