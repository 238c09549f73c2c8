// Fuzz target "open": arbitrary bytes as a file, opened through
// qwrObject::qwrOpen3; every tree is walked with a callback that reads every
// field of every record, then the data-type definitions; then the scope and
// var tree is read again as qwaxLoadIndex reads it, each record written as
// the program writes it (into a sink that keeps nothing); the members of
// the first vars found are asked for by each field type defined, as a
// viewer expands a SystemC var; last, on a file that allows it, the
// hierarchy is read part by part as a viewer opens it level by level (the
// tree list, then each tree's scopes and each scope's vars by the positions
// the records hand out, every var asked for its full path name), in both
// callback forms; the object is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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

// The part-by-part reading of the hierarchy. The records of its second
// form carry links (a scope record then comes with null client data), so
// the walk reaches its receiver through this pointer.
constexpr size_t kMaxPositions = 64;  // positions read, of each kind

struct PartialWalk {
    qwrObject* obj = nullptr;
    qwrfuzz::TreeTouch touch;
    bool linked = false;
    bool listing = false;  // the tree-list walk: its end-tree records are the plain ones
    std::vector<qwaxLogUOff> levels;      // positions of scope levels
    std::vector<qwaxLogUOff> var_blocks;  // positions of var blocks
};
PartialWalk* partial = nullptr;

void KeepPosition(std::vector<qwaxLogUOff>& kept, const qwaxLogUOff& pos) {
    if (kept.size() < kMaxPositions && (pos.word[0] != 0 || pos.word[1] != 0)) kept.push_back(pos);
}

char PartialRecord(qwaxTreeCBType type, void* client, void* record) {
    PartialWalk* w = partial;
    if (w == nullptr || record == nullptr) return qwrfuzz::TouchRecord(type, w ? &w->touch : nullptr, record);
    const int kind = static_cast<int>(type);
    if (w->linked) {
        if (kind == QWAX_TCB_BEGIN_TREE) {
            const auto* b = static_cast<const qwaxTreeCBDataBeginTreeLink*>(record);
            qwrfuzz::Touch(b, sizeof *b);
            KeepPosition(w->levels, b->link);
            KeepPosition(w->levels, b->tree.tree_link);
            KeepPosition(w->var_blocks, b->tree.var_pos);
            return 1;
        }
        if (kind == QWAX_TCB_SCOPE && client == nullptr) {
            const auto* s = static_cast<const qwaxTreeCBDataScopeLink*>(record);
            qwrfuzz::Touch(s, sizeof *s);
            qwrfuzz::TouchText(s->name);
            KeepPosition(w->levels, s->link);
            return 1;
        }
        if ((kind == QWAX_TCB_UPSCOPE && client == nullptr) || (kind == QWAX_TCB_END_TREE && !w->listing)) {
            const auto* l = static_cast<const qwaxTreeCBDataLinkPair*>(record);
            qwrfuzz::Touch(l, sizeof *l);
            KeepPosition(w->levels, l->sub_scope_off);
            KeepPosition(w->levels, l->prev_link_off);
            return 1;
        }
    } else if (kind == QWAX_TCB_BEGIN_TREE) {
        const auto* b = static_cast<const qwaxTreeCBDataBeginTree*>(record);
        KeepPosition(w->levels, b->tree_link);
        KeepPosition(w->var_blocks, b->var_pos);
    } else if (kind == QWAX_TCB_SCOPE || kind == QWAX_TCB_MDF_SCOPE) {
        KeepPosition(w->var_blocks, static_cast<const qwaxTreeCBDataScope*>(record)->var_pos);
    }
    if (kind == QWAX_TCB_VAR) {
        char separator[] = ".";
        qwrfuzz::TouchText(w->obj->qwrPrependCurrHierScopeToVar(static_cast<const qwaxTreeCBDataVar*>(record)->name,
                                                                separator));
        qwrfuzz::TouchValue(w->obj->GetScopeLevel());
    }
    return qwrfuzz::TouchRecord(type, &w->touch, record);
}

// Reads each level kept (with and without its vars; a level read may keep
// more), then each var block kept.
void ReadKeptParts(PartialWalk& w) {
    for (size_t i = 0; i < w.levels.size(); ++i) {
        qwaxLogUOff pos = w.levels[i];
        w.obj->qwrReadScopeVarByLogUOff(&pos, 0);
        if (w.linked) continue;
        pos = w.levels[i];
        w.obj->qwrReadScopeByLogUOff(&pos, 0);
    }
    for (size_t i = 0; i < w.var_blocks.size(); ++i) {
        qwaxLUOff block{};
        block.log_u = w.var_blocks[i];
        char empty = 0;
        if (w.obj->qwrIsEmptyVarLogUOff(&block, empty) == 0) qwrfuzz::TouchValue(empty);
        block.log_u = w.var_blocks[i];
        w.obj->qwrReadVarByLogUOff(&block);
    }
}

// The link-carrying form stays set on the object: this road comes last.
void PartialLoadRoad(qwrObject* obj) {
    if (!obj->qwrDoesQWAXSupportScopePartialLoad()) return;
    PartialWalk w;
    w.obj = obj;
    partial = &w;
    obj->qwrSetIsSaveCurrHier(1);
    obj->qwrSetTreeCBFunc(&PartialRecord, &w.touch);
    auto list_and_read = [&] {
        w.listing = true;
        const qwaxRC listed = obj->qwrReadScopeTreeOnDemand();
        w.listing = false;
        if (listed == 0) ReadKeptParts(w);
    };
    list_and_read();
    if (obj->qwrSetTreeCallBack_SPL_flow() == 0) {
        w.linked = true;
        w.levels.clear();
        w.var_blocks.clear();
        list_and_read();
    }
    obj->qwrSetTreeCBFunc(nullptr, nullptr);
    partial = nullptr;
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
    PartialLoadRoad(obj);
    obj->qwrClose();
    return 0;
}
