// The merged scope tree of a VCD conversion (option 0x4000): scopes of the
// same name under the same parent are one node, and the whole tree is
// written at the end of all trees, so a scope met several times appears once
// with all its vars. Each node keeps either the var records and brackets met
// inside it (option 0x40) or the logical positions of its var blocks, which
// are read again when the tree is written.
#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"
#include "writers/vcd_internal.h"

namespace {

using namespace qwrvcd;

struct Item {
    Item* next;
    int kind;
    void* data;  // a position, a var record, a bracket's scope record, or null
};

struct Node {
    Node* first_child;
    Node* last_child;
    Node* next;
    char* name;  // null for a tree root
    uint8_t scope_type;
    Item* first_item;
    Item* last_item;
};

constexpr const char* kTag = "qwrObject::WriteTreeInVcdFmt";

void* MustAlloc(size_t n) {
    void* p = qwrCalloc(1, n, kTag);
    if (p == nullptr) sysError("Memory has been exhausted. \n");
    return p;
}

char* MustCopy(const char* text) {
    const size_t n = std::strlen(text);
    char* c = static_cast<char*>(MustAlloc(n + 1));
    std::memcpy(c, text, n + 1);
    return c;
}

Node*& Cursor(qwax2vcdArgRec* r, int index) { return reinterpret_cast<Node*&>(r->scope_nodes[index]); }

void Append(Node* n, int kind, void* data) {
    auto* it = static_cast<Item*>(MustAlloc(sizeof(Item)));
    it->kind = kind;
    it->data = data;
    if (n->last_item != nullptr) {
        n->last_item->next = it;
    } else {
        n->first_item = it;
    }
    n->last_item = it;
}

// A copy of a var record that stays valid after the walk: its name copied,
// a type 41 resolved through its extra information, which the copy does not
// keep (the walk's buffers are gone when it is written).
qwaxTreeCBDataVar* CopyVar(const qwaxTreeCBDataVar* v) {
    auto* c = static_cast<qwaxTreeCBDataVar*>(MustAlloc(sizeof(qwaxTreeCBDataVar)));
    *c = *v;
    c->type = static_cast<uint8_t>(VarTypeOf(v));
    c->name = v->name != nullptr ? MustCopy(v->name) : nullptr;
    c->descriptor = nullptr;
    c->len_descriptor = 0;
    c->extra_inf = nullptr;
    return c;
}

void FreeItems(Node* n) {
    for (Item* it = n->first_item; it != nullptr;) {
        Item* next = it->next;
        if (it->kind == QWAX_TCB_VAR && it->data != nullptr) qwrFree(static_cast<qwaxTreeCBDataVar*>(it->data)->name);
        if ((it->kind == QWAX_TCB_RECORD_BEGIN || it->kind == QWAX_TCB_STRUCT_BEGIN) && it->data != nullptr)
            qwrFree(static_cast<qwaxTreeCBDataScope*>(it->data)->name);
        qwrFree(it->data);
        qwrFree(it);
        it = next;
    }
    n->first_item = n->last_item = nullptr;
}

void WriteItems(qwrRealObject* o, qwax2vcdArgRec* r, Node* n) {
    for (Item* it = n->first_item; it != nullptr; it = it->next) {
        if (!(r->flags & QWAX2VCD_MERGE_RECORDS)) {
            qwaxLUOff off{};
            std::memcpy(&off.log_u, it->data, sizeof off.log_u);
            o->qwrReadVarByLogUOff(&off, 0);
            continue;
        }
        switch (it->kind) {
            case QWAX_TCB_VAR: o->WriteVarInVcdFmt(static_cast<qwaxTreeCBDataVar*>(it->data), o->GetFileType()); break;
            case QWAX_TCB_RECORD_BEGIN:
            case QWAX_TCB_STRUCT_BEGIN: o->WriteScopeInVcdFmt(static_cast<qwaxTreeCBDataScope*>(it->data), 1); break;
            default: o->WriteUpscopeInVcdFmt(); break;
        }
    }
}

// Writes a sibling chain depth first, then frees it. The depth of the tree
// is bounded by the writer's depth limit.
void WriteChain(qwrRealObject* o, qwax2vcdArgRec* r, Node* n) {
    while (n != nullptr) {
        if (n->name != nullptr) {
            qwaxTreeCBDataScope s{};
            s.name = n->name;
            s.flags = static_cast<uint32_t>(n->scope_type) << QWAX_SCOPE_TYPE_SHIFT;
            o->WriteScopeInVcdFmt(&s, 0);
        }
        WriteItems(o, r, n);
        FreeItems(n);
        WriteChain(o, r, n->first_child);
        if (n->name != nullptr) o->WriteUpscopeInVcdFmt();
        Node* next = n->next;
        qwrFree(n->name);
        qwrFree(n);
        n = next;
    }
}

void FreeChain(Node* n) {
    while (n != nullptr) {
        FreeItems(n);
        FreeChain(n->first_child);
        Node* next = n->next;
        qwrFree(n->name);
        qwrFree(n);
        n = next;
    }
}

}  // namespace

namespace qwrvcd {

void MergedFree(qwax2vcdArgRec* r) {
    Node* roots = Cursor(r, 0);
    for (uint32_t i = 0; i < QWAX2VCD_SCOPE_NODES; ++i) r->scope_nodes[i] = nullptr;
    FreeChain(roots);
}

void MergedBeginTree(qwax2vcdArgRec* r, void* record) {
    auto* root = static_cast<Node*>(MustAlloc(sizeof(Node)));
    Node** tail = &Cursor(r, 0);
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = root;
    Cursor(r, 1) = root;
    MergedCollect(r, QWAX_TCB_BEGIN_TREE, record);
}

void MergedEnterScope(qwax2vcdArgRec* r, const qwaxTreeCBDataScope* scope) {
    const int d = r->depth;
    Node* parent = d >= 1 ? Cursor(r, d) : nullptr;
    if (parent == nullptr) {
        // No tree root was begun: this scope starts one.
        MergedBeginTree(r, nullptr);
        parent = Cursor(r, 1);
        if (d != 1) {
            Cursor(r, d + 1) = nullptr;
            return;
        }
    }
    // A top scope is the same scope as a top scope of that name in any
    // earlier tree; a scope below is one of its parent's children.
    for (Node* root = d == 1 ? Cursor(r, 0) : parent; root != nullptr; root = d == 1 ? root->next : nullptr) {
        for (Node* c = root->first_child; c != nullptr; c = c->next) {
            if (std::strcmp(c->name, scope->name) == 0) {
                Cursor(r, d + 1) = c;
                MergedCollect(r, QWAX_TCB_SCOPE, scope);
                return;
            }
        }
    }
    auto* n = static_cast<Node*>(MustAlloc(sizeof(Node)));
    n->name = MustCopy(scope->name);
    n->scope_type = static_cast<uint8_t>(ScopeTypeOf(scope));
    if (parent->last_child != nullptr) {
        parent->last_child->next = n;
    } else {
        parent->first_child = n;
    }
    parent->last_child = n;
    Cursor(r, d + 1) = n;
    MergedCollect(r, QWAX_TCB_SCOPE, scope);
}

void MergedCollect(qwax2vcdArgRec* r, int kind, const void* record) {
    if (r->depth < 0 || r->depth + 1 >= static_cast<int>(QWAX2VCD_SCOPE_NODES)) return;
    Node* n = Cursor(r, r->depth + 1);
    if (n == nullptr) return;
    if (!(r->flags & QWAX2VCD_MERGE_RECORDS)) {
        // The position of the var block that follows: the first 8 bytes of
        // a begin-tree, scope or upscope record (both words 0: none).
        if (record == nullptr || kind == QWAX_TCB_VAR) return;
        qwaxLogUOff pos;
        std::memcpy(&pos, record, sizeof pos);
        if (pos.word[0] == 0 && pos.word[1] == 0) return;
        auto* copy = static_cast<qwaxLogUOff*>(MustAlloc(sizeof pos));
        *copy = pos;
        Append(n, kind, copy);
        return;
    }
    switch (kind) {
        case QWAX_TCB_VAR: Append(n, kind, CopyVar(static_cast<const qwaxTreeCBDataVar*>(record))); break;
        case QWAX_TCB_RECORD_BEGIN:
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* s = static_cast<const qwaxTreeCBDataScope*>(record);
            auto* c = static_cast<qwaxTreeCBDataScope*>(MustAlloc(sizeof(qwaxTreeCBDataScope)));
            *c = *s;
            c->name = MustCopy(s->name);
            c->second_name = c->third_name = c->fourth_name = nullptr;
            Append(n, kind, c);
            break;
        }
        case QWAX_TCB_RECORD_END:
        case QWAX_TCB_STRUCT_END: Append(n, kind, nullptr); break;
        default: break;
    }
}

void MergedWriteAndFree(qwrRealObject* o, qwax2vcdArgRec* r) {
    Node* roots = Cursor(r, 0);
    Cursor(r, 0) = nullptr;
    for (uint32_t i = 1; i < QWAX2VCD_SCOPE_NODES; ++i) r->scope_nodes[i] = nullptr;
    WriteChain(o, r, roots);
}

}  // namespace qwrvcd
