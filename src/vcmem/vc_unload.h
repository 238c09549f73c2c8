// Unloading the value changes of one var through a value-change container
// table: the part of qwrDisk::UnloadIncoreVarVCList past the reference
// check, with the flexible and the AVL unloader.
//
// Table is the file's container operation table (qwrIVCContainer, or any
// record with the same operations): VarHasVCCtnr, GetVarHeadVCMemHdr,
// GetVarTailVCMemHdr, SetVarHeadVCMemHdr, SetVarTailVCMemHdr, GetVCCount
// (of a navigation record), GetCtnrFirstSlot, GetNextNode, GetNodeVCMemHdr,
// GetNodeRecord, GetNodeStartXTag, GetNodeLastVCRemoved (the node's end
// flag), GetNodeKind, SetNodeVCMemHdr, SetNodeCloseXTag (h, l),
// SetNodeLastVCRemoved, GetNextVCMemHdr, GetVCMemHdrNode, IncNodeVCCount,
// DeleteNode, DestroyVCCtnr, ClearCtnrVCMemHdrs. Blocks go back to the
// file's value-change regions.
#pragma once

#include <cstdint>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "sys/messages.h"
#include "file/qwrVar.h"
#include "vcmem/vc_mem.h"

// The first parameter type of a function pointer.
template <class F>
struct qwrFirstArg;
template <class R, class A, class... Rest>
struct qwrFirstArg<R (*)(A, Rest...)> {
    using type = A;
};

// First flag byte of a block (format_info): bit 6 the block's node goes with
// it, bit 7 the container keeps the block's elements.
constexpr uint8_t QWR_VCMEM_NODE_GOES_WITH_BLOCK = 0x40;
constexpr uint8_t QWR_VCMEM_KEPT_BY_CONTAINER = 0x80;
// Var type of stream (transaction) vars: type bits 0-5.
constexpr uint8_t QWR_VAR_TYPE_STREAM = 49;
// Flexible slot kinds the unloader tells apart.
constexpr uint32_t QWR_UNLOAD_KIND_DELETED = 7;

template <class Table>
struct qwrVarUnloader {
    qwrDisk* disk;
    const Table* t;
    qwrVCRegions* regions;  // where the var's blocks were allocated

    using Ctnr = typename qwrFirstArg<decltype(Table::DestroyVCCtnr)>::type;

    Ctnr ctnrOf(const qwrVar* var) const { return static_cast<Ctnr>(var->vc_container); }
    void freeBlock(qwrVCMemHdr* b) const { qwrVCMemFreeRun(regions, b); }
    static bool isStream(const qwrVar* var) { return (qwrVarTypeByte(var) & 0x3F) == QWR_VAR_TYPE_STREAM; }
    // A node whose last value change was hidden ends where the next begins.
    template <class Node>
    void setCloseFromNext(Node node, Node next) const {
        const qwaxXTag start = t->GetNodeStartXTag(next);
        t->SetNodeCloseXTag(node, start.H, start.L);
        t->SetNodeLastVCRemoved(node, 0);
    }
    // Frees every block of a companion record bound to no idcode.
    int freeChain(qwrVCMemHdr* b) const {
        while (b != nullptr) {
            qwrVCMemHdr* next = t->GetNextVCMemHdr(b);
            freeBlock(b);
            b = next;
        }
        return 0;
    }

    // Steps past the reference check: 0, or -1 from an unloader.
    int Run(qwrVar* var) {
        if (t->GetVarHeadVCMemHdr(var) == nullptr && t->GetVarTailVCMemHdr(var) == nullptr && !t->VarHasVCCtnr(var))
            return 0;
        const bool flex = disk->GetQwaxVCContainerType() == 1 && t->VarHasVCCtnr(var);
        if (const int rc = flex ? Flex(var) : Avl(var); rc != 0) return rc;
        qwrData20& d = *disk->data20;
        if (d.version >= 23 && !d.load_session_range) {
            const bool rtl = disk->IsRTLComputeVar(var->idcode);
            const bool destroy = !d.svc.load_nav_db_only_once || d.free_nav_db_running ||
                                 (d.partial_avl_tree && !d.partial_nav_range_set) ||
                                 disk->IsSecondaryVar(var->idcode) || rtl;
            if (destroy) {
                if (var->vc_container != nullptr) t->DestroyVCCtnr(ctnrOf(var));
                var->vc_container = nullptr;
                d.svc.nav_db_loaded_once = 0;
                if (rtl) var->load_state[1] = 0;
            } else if (var->vc_container != nullptr) {
                t->ClearCtnrVCMemHdrs(ctnrOf(var));
            }
            disk->UnloadVarExtraInf(var);
        }
        t->SetVarHeadVCMemHdr(var, nullptr);
        t->SetVarTailVCMemHdr(var, nullptr);
        var->inf &= ~(QWR_VAR_INF_LOADED_BY_SESSION | QWR_VAR_INF_LOADED);
        qwrVarForgetLoadedSessions(var);
        return 0;
    }

    // The flexible container: walks the var's nodes.
    int Flex(qwrVar* var) {
        if (!t->VarHasVCCtnr(var)) {
            QWR_CHECK(false);
            return -1;
        }
        if (t->GetVarHeadVCMemHdr(var) == nullptr) return 0;
        // The regions go whole with the closing object: the walk would only
        // give them blocks back. A stream var's transaction elements are
        // not in them and still go one by one.
        if (regions != nullptr && regions->dropping && !isStream(var)) return 0;
        auto node = t->GetCtnrFirstSlot(ctnrOf(var));
        if (var->inf2 & QWR_VAR_INF2_NO_IDCODE) return freeChain(node ? t->GetNodeVCMemHdr(node) : nullptr);
        while (node != nullptr) {
            auto next = t->GetNextNode(node);
            const uint32_t kind = t->GetNodeKind(node);
            qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
            if (b == nullptr) {
                QWR_CHECK(kind == QWR_UNLOAD_KIND_DELETED);
                node = next;
                continue;
            }
            if (isStream(var) && disk->OpenFreeStreamVarTransElems(b) != 0) return -1;
            if (t->GetNodeLastVCRemoved(node) && next != nullptr) {
                setCloseFromNext(node, next);
            }
            switch (kind) {
                case 2:
                case 3:
                case 6:
                    if (!(b->format_info & QWR_VCMEM_KEPT_BY_CONTAINER) && t->GetVCCount(t->GetNodeRecord(node)) != 0) {
                        t->SetNodeVCMemHdr(node, nullptr);
                        freeBlock(b);
                    }
                    break;
                case 4:
                case 5:
                case QWR_UNLOAD_KIND_DELETED:
                    // Detached before it is freed, so no node keeps a freed block.
                    t->SetNodeVCMemHdr(node, nullptr);
                    freeBlock(b);
                    break;
                default:
                    QWR_CHECK(false);
                    break;
            }
            node = next;
        }
        return 0;
    }

    // The AVL container (or no container): walks the var's blocks.
    int Avl(qwrVar* var) {
        qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var);
        if (var->inf2 & QWR_VAR_INF2_NO_IDCODE) return freeChain(b);
        while (b != nullptr) {
            qwrVCMemHdr* next = t->GetNextVCMemHdr(b);
            if (isStream(var) && disk->OpenFreeStreamVarTransElems(b) != 0) return -1;
            if (var->vc_container == nullptr) {
                freeBlock(b);
                b = next;
                continue;
            }
            auto node = t->GetVCMemHdrNode(b);
            if (next != nullptr && node != nullptr) {
                auto nextNode = t->GetVCMemHdrNode(next);
                if (nextNode != nullptr && t->GetNodeLastVCRemoved(node)) {
                    t->IncNodeVCCount(node);
                    setCloseFromNext(node, nextNode);
                }
            }
            if (b->format_info & QWR_VCMEM_NODE_GOES_WITH_BLOCK) {
                if (node == nullptr) {
                    QWR_CHECK(false);
                    return -1;
                }
                t->DeleteNode(ctnrOf(var), t->GetNodeRecord(node));
                freeBlock(b);
            } else if (!(b->format_info & QWR_VCMEM_KEPT_BY_CONTAINER) &&
                       (node == nullptr || t->GetVCCount(t->GetNodeRecord(node)) != 0)) {
                if (node != nullptr) t->SetNodeVCMemHdr(node, nullptr);
                freeBlock(b);
            }
            b = next;
        }
        return 0;
    }
};
