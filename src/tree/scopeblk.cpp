// The scope block stream: the scope blocks of all normal trees read as one
// stream of records (begin tree, scopes, upscopes, end tree), each turned
// into a tree-callback record, with the var list of every scope, begin-tree
// and upscope record read right after it.
//
// A walk keeps the scopes of the current tree balanced: an upscope with no
// open scope and an end of tree with scopes still open are damage and stop
// the walk with -1. A VX scope (type 35) that the client has not asked for is
// hidden with its whole subtree: its nested scopes, their upscopes and every
// var record under it, so that the records the client sees stay balanced.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/cursor.h"
#include "sys/env.h"
#include "sys/messages.h"
#include "qwrMDFScopeData.h"
#include "tree/fieldtypes.h"
#include "tree/treeinternal.h"

namespace {

using namespace qwrscopetags;

constexpr uint8_t kScopeTypeVX = 35;
constexpr uint8_t kFlagEscape = 0x0F;
constexpr uint8_t kTagEventScopeWithId = 90;

// The messages of one record reader.
struct ReaderTexts {
    const char* endian;
    const char* mask;
};
constexpr ReaderTexts kScopeTexts{"Machine endian type error in ScopeBlk_ReadScope().\n",
                                  "Scope blk mask offset confused in ScopeBlk_ReadScope().\n"};
constexpr ReaderTexts kMDFTexts{"Machine endian type error in ScopeBlk_ReadMDFScope().\n",
                                "Scope blk mask offset confused in ScopeBlk_ReadMDFScope().\n"};
constexpr ReaderTexts kMDF2Texts{"Machine endian type error in ScopeBlk_ReadMDFScope2().\n",
                                 "Scope blk mask offset confused in ScopeBlk_ReadMDFScope2().\n"};
constexpr ReaderTexts kUpscopeTexts{"Machine endian type error in ScopeBlk_ReadUpscope().\n",
                                    "Scope blk mask offset confused in ScopeBlk_ReadUpscope().\n"};
constexpr ReaderTexts kBeginTexts{"Machine endian type error in ScopeBlk_ReadBeginTree().\n",
                                  "Scope blk mask offset confused in ScopeBlk_ReadBeginTree().\n"};

// The var position of a record by the flag byte's bits 0-1.
qwaxRC ReadVarPos(qwrDisk* disk, qwrScanBuf* s, uint8_t flag, qwaxLogUOff* out, const ReaderTexts& texts) {
    *out = qwaxLogUOff{{0, 0}};
    qwaxRC rc = 0;
    switch (flag & 3) {
        case 0: return 0;
        case 1: {
            int32_t v = 0;
            if ((rc = disk->ReadInt(s, &v)) != 0) return rc;
            rc = qwrTreeLogUOffFrom32(*disk->data20, static_cast<uint32_t>(v), out);
            break;
        }
        case 2: {
            qwaxOff off{};
            if ((rc = disk->ReadQwaxOff(s, &off)) != 0) return rc;
            rc = qwrTreeLogUOffFrom64(*disk->data20, (uint64_t{off.word[1]} << 32) | off.word[0], out);
            break;
        }
        default: sysWarn("%s", texts.mask); return -1;
    }
    if (rc != 0) {
        sysWarn("%s", texts.endian);
        return -1;
    }
    return 0;
}

// The texts, the flag byte and the var position at the start of a scope or
// upscope record, from the bytes left in the held scope block, without
// moving the buffer's cursor: each text into its buffer. False when they do
// not lie whole in the block, when a text does not fit its buffer as it
// stands, when the flag byte is the escape (a fourth name follows) or when
// the field reads would fail or warn on a value; the caller then reads them
// field by field from the same place.
bool RecordHeadInBlock(const qwrDisk* disk, const qwrScanBuf* s, qwrBufferRec* const* texts, size_t nTexts,
                       uint8_t& flag, qwaxLogUOff& pos, size_t& used) {
    if (s->read_rc != 0 || s->cursor < s->begin || s->dcmp_end <= s->cursor) return false;
    qwrCursor c(s->cursor, static_cast<size_t>(s->dcmp_end - s->cursor), disk->byteOrder);
    for (size_t i = 0; i < nTexts; ++i) {
        size_t n = 0;
        if (!qwrTreeCopyText(c, texts[i], &n)) return false;
    }
    flag = c.u8();
    if (c.failed() || flag == kFlagEscape) return false;
    pos = qwaxLogUOff{{0, 0}};
    switch (flag & 3) {
        case 0: break;
        case 1:
            if (qwrTreeLogUOffFrom32(*disk->data20, c.u32(), &pos) != 0) return false;
            break;
        case 2:
            if (qwrTreeLogUOffFrom64(*disk->data20, c.u64(), &pos) != 0) return false;
            break;
        default: return false;
    }
    used = c.pos();
    return c.ok();
}

bool PartialLoadFile(const qwrData20& d) { return d.flush_hdr.scope_partial_load != 0; }

// The link field of a scope, SV-scope, module-base or begin-tree record
// (flag bit 2; bit 3: a zero link without bytes) into the current scope link.
// Links only serve the partial load of scopes; a plain walk passes them by.
qwaxRC SkipScopeLink(qwrDisk* disk, qwrScanBuf* s, uint8_t flag) {
    return qwrTreeReadScopeLink(disk, s, flag, &disk->data20->tree->spl_scope_link);
}

// The two-link field of an upscope or end-tree record.
qwaxRC SkipTwoLinks(qwrDisk* disk, qwrScanBuf* s, qwaxLogUOff* first, qwaxLogUOff* second) {
    return disk->ReadUpscopePrevLinkOffset(*first, *second, s);
}

// A NUL-terminated text into a pool buffer of the walk.
qwaxRC ReadName(qwrDisk* disk, qwrScanBuf* s, qwrBufferRec** slot) {
    const qwaxRC rc = qwrTreeTextBuf(*disk->data20, slot);
    return rc != 0 ? rc : disk->ReadString(s, *slot);
}

// The second name of scope types 33 and 34 without the spaces that end an
// escaped name before a '/' ("\a /b" becomes "\a/b"); an escaped name
// followed by spaces and at most one more character ends the text there.
void CleanEscapedName(char* text) {
    const size_t len = std::strlen(text);
    size_t out = 0, p = 0, i = 0;
    bool escaped = false;
    size_t end = len;
    while (i < end) {
        const char c = text[i];
        if (c == '\\' && !escaped) {
            escaped = true;
            ++i;
            continue;
        }
        if (c == ' ' && escaped) {
            const size_t m = i;
            size_t j = i;
            while (j < end && text[j] == ' ') ++j;
            escaped = false;
            if (j + 1 >= end) {
                end = m;
                break;
            }
            if (text[j] == '/') {
                std::memmove(text + out, text + p, m - p);
                out += m - p;
                p = j;
            }
            i = j;
            continue;
        }
        ++i;
    }
    std::memmove(text + out, text + p, end - p);
    out += end - p;
    text[out] = 0;
}

// Opens a scope record of the current tree: counts it, and follows the VX
// subtree. False when the nesting is deeper than a walk keeps.
bool OpenScope(qwrTreeData& t, uint8_t type) {
    if (t.open_scopes >= QWR_TREE_MAX_DEPTH) {
        sysWarn("Scopes are nested too deep in ReadScopeTree().\n");
        return false;
    }
    ++t.open_scopes;
    if (t.vx_depth) ++t.vx_depth;
    else if (type == kScopeTypeVX) t.vx_depth = 1;
    return true;
}

// Sends a scope record of kind 1 unless the walk is hidden or has no callback.
void SendScope(qwrDisk* disk, qwaxTreeCBDataScope* rec) {
    qwrTreeData& t = *disk->data20->tree;
    if (t.cb && !qwrTreeHidden(t)) qwrTreeCallClient(t, QWAX_TCB_SCOPE, t.client_data, rec);
}

// The tree flag bits of a begin-tree or upscope record.
uint32_t TreeBits(uint8_t flag) {
    return (flag & 0x10 ? QWAX_TREE_HAS_MEMORY_VAR : 0) | (flag & 0x80 ? QWAX_TREE_HAS_PROPERTY_VAR : 0);
}

// The var list of a record unless the property-only walk excludes it.
qwaxRC VarsUnlessExcluded(qwrDisk* disk, qwaxLogUOff* pos, qwrScanBuf* vbuf, bool hasPropertyVars) {
    if (disk->data20->tree->prop_only && !hasPropertyVars) return 0;
    return qwrTreeReadVars(disk, pos, vbuf);
}

// The next tree of the list after `from` (or the first) that has scope
// blocks; null at the end or at the event tree.
qwrTree* NextScopeTree(qwrTree* from, qwrTree* head) {
    for (qwrTree* t = from ? from->next : head; t && !t->is_event_tree; t = t->next)
        if (t->scope_blk_count) return t;
    return nullptr;
}

// A module-base file read without module-base callbacks hands out position
// entries in place of var positions (tree/mdf.cpp).
qwaxRC EntryFor(qwrDisk* disk, int32_t defn, qwaxLogUOff* pos) {
    return qwrMDFUsesPositionEntries(disk) ? qwrMDFPositionEntry(disk, defn, pos) : 0;
}

// Module-base files: a plain scope opens no definition. Without module
// bases there are no definitions and no position entries.
qwaxRC PushPlainDefn(qwrDisk* disk, qwaxLogUOff* pos) {
    if (disk->data20->tree->event_tree_mode) return EntryFor(disk, 0, pos);
    if (!disk->IsEnableModuleBase()) return 0;
    const qwaxRC rc = qwrMDFPushDefn(disk, 0);
    return rc != 0 ? rc : EntryFor(disk, 0, pos);
}

// Module-base files: an upscope closes the definition of its scope; the
// vars after it belong to the enclosing one.
qwaxRC CloseDefn(qwrDisk* disk, qwaxLogUOff* pos) {
    if (disk->data20->tree->event_tree_mode) return EntryFor(disk, 0, pos);
    if (!disk->IsEnableModuleBase()) return 0;
    const qwaxRC rc = qwrMDFPopDefn(disk);
    return rc != 0 ? rc : EntryFor(disk, qwrMDFTopDefn(disk), pos);
}

qwaxRC ReadMDFScopeRecord(qwrDisk* disk, qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index, bool byParent) {
    if (!disk->data20 || !sbuf) return -1;
    qwrTreeData& t = *disk->data20->tree;
    const ReaderTexts& texts = byParent ? kMDF2Texts : kMDFTexts;
    qwaxRC rc = 0;
    if (!byParent && (rc = ReadName(disk, sbuf, &t.name_buf)) != 0) return rc;
    uint8_t b = 0;
    if ((rc = disk->ReadOneByte(sbuf, &b)) != 0) return rc;
    uint32_t idcode = 0, index = 0;
    if ((rc = disk->ReadUnsigned(sbuf, (b & 0x40) ? 4 : 2, &idcode)) != 0) return rc;
    if (byParent) {
        const unsigned w = b & 0x30;
        if (w == 0x30) {
            sysWarn("%s", texts.mask);
            return -1;
        }
        if ((rc = disk->ReadUnsigned(sbuf, w == 0 ? 1 : w == 0x10 ? 2 : 4, &index)) != 0) return rc;
    }
    uint8_t flag = 0;
    qwaxTreeCBDataScope rec{};
    if ((rc = disk->ReadOneByte(sbuf, &flag)) != 0) return rc;
    if ((rc = ReadVarPos(disk, sbuf, flag, &rec.var_pos, texts)) != 0) return rc;
    if ((rc = SkipScopeLink(disk, sbuf, flag)) != 0) return rc;
    const int32_t defnId = static_cast<int32_t>(idcode);
    int shownId = defnId;
    if (disk->GetIsVrtlOperation() && disk->EncodeRealFTIdcodeToVrtlFTIdcode(defnId, shownId) != 0) {
        sysWarn("Encode field idcode failure.\n");
        return -1;
    }
    if ((rc = qwrMDFPushDefn(disk, defnId)) != 0) return rc;
    if ((rc = EntryFor(disk, defnId, &rec.var_pos)) != 0) return rc;
    const qwrFieldMDFScopeData* defn = disk->GetFieldMDFScopeByIdcode(defnId);
    if (defn == nullptr) return -1;
    if (byParent) {
        bool ok = false;
        const qwrFieldMDFScopeData* parent = disk->GetFieldMDFScopeByIdcode(qwrMDFParentDefn(disk, &ok));
        if (!ok || parent == nullptr || index >= parent->sub_scope_count || parent->sub_scope_names == nullptr) {
            sysWarn("A module-base scope names no sub-scope of its parent definition.\n");
            return -1;
        }
        rec.name = parent->sub_scope_names[index];
    } else {
        rec.name = t.name_buf->data;
    }
    ++t.scope_count;
    const uint32_t mapped = MapMDFScopeTypeToScopeType(defn->type);
    const uint32_t bits = (flag & 0x10 ? QWAX_SCOPE_HAS_MEMORY_VAR : 0) | (flag & 0x20 ? QWAX_SCOPE_CASE_INSENSITIVE : 0) |
                          (flag & 0x40 ? QWAX_SCOPE_HIDDEN : 0) | (flag & 0x80 ? QWAX_SCOPE_HAS_PROPERTY_VAR : 0);
    rec.second_name = defn->defn_name;
    rec.flags = file_index | mapped << QWAX_SCOPE_TYPE_SHIFT | bits;
    // The link-carrying form names the definition; the scope opens no level.
    if (qwrTreeSendScopeLink(disk, rec.name, static_cast<uint32_t>(shownId)))
        return qwrTreeReadVars(disk, &rec.var_pos, vbuf);
    if (!OpenScope(t, static_cast<uint8_t>(mapped))) return -1;
    if (disk->IsEnableModuleBaseCallBack()) {
        qwaxTreeCBDataScopeWithDefn full{};
        full.var_pos = rec.var_pos;
        full.name = rec.name;
        full.second_name = rec.second_name;
        full.flags = file_index | defn->type << QWAX_SCOPE_TYPE_SHIFT | bits;
        full.defn_idcode = static_cast<uint32_t>(shownId);
        if (t.cb && !qwrTreeHidden(t)) disk->ExecTreeCBFunc(QWAX_TCB_MDF_SCOPE, t.client_data, &full);
    } else {
        SendScope(disk, &rec);
    }
    disk->PushScopeLevel(rec.name);
    return VarsUnlessExcluded(disk, &rec.var_pos, vbuf, (bits & QWAX_SCOPE_HAS_PROPERTY_VAR) != 0);
}

}  // namespace

// ---- the walk -----------------------------------------------------------------------

namespace {

// Reads one record at the scope buffer's cursor and hands it to its reader;
// endTree tells an end-tree record.
qwaxRC ReadOneScopeRecord(qwrDisk* disk, qwrScanBuf* sb, qwrScanBuf* vb, uint16_t file_index, bool& endTree) {
    endTree = false;
    uint8_t tag = 0;
    qwaxRC rc = qwrTreeReadTag(disk, sb, &tag);
    if (rc != 0) return rc;
    if (IsScopeTag(tag)) return disk->ScopeBlk_ReadScope(sb, vb, tag, file_index);
    if (tag >= kTagSVFirst && tag <= kTagSVLast) return disk->ScopeBlk_ReadSVScope(sb, vb, tag, file_index);
    if (tag == kTagMDFScope) return disk->ScopeBlk_ReadMDFScope(sb, vb, file_index);
    if (tag == kTagMDFScope2) return disk->ScopeBlk_ReadMDFScope2(sb, vb, file_index);
    if (tag == kTagUpscope || tag == kTagUpscope2) return disk->ScopeBlk_ReadUpscope(sb, vb, file_index);
    if (tag == kTagBeginTree) return disk->ScopeBlk_ReadBeginTree(sb, vb, file_index);
    if (tag == kTagEndTree) {
        endTree = true;
        rc = disk->VrtlFileAddPreUpscope(file_index, vb);
        return rc != 0 ? rc : disk->ScopeBlk_ReadEndTree(sb);
    }
    sysWarn("Scope type is not clear in ReadScopeTree().\n");
    (void)QWR_CHECK(false);
    return -1;
}

// A walk that stopped early leaves nothing behind for the next one.
void ForgetWalk(qwrTreeData& t) {
    t.open_scopes = 0;
    t.vx_depth = 0;
    t.prescopes_open = 0;
    t.scope_level = 0;
    t.struct_level = 0;
    t.delay_mode = 0;
    t.ReleaseDelayList();
}

}  // namespace

qwaxRC qwrDisk::ReadScopeTree(uint16_t file_index) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("Sync control is not OK.\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    ++t.walk_count;
    qwaxRC rc = qwrTreeScanBuf(this, &t.scope_sbuf, QWR_SBUF_TYPE_SCOPE, QWR_SBUF_STREAM_SCOPE);
    if (rc == 0) rc = qwrTreeScanBuf(this, &t.var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR);
    if (rc != 0) return rc;
    qwrScanBuf* sb = t.scope_sbuf;
    qwrScanBuf* vb = t.var_sbuf;
    // Module definitions come before the first scope that names one.
    if (IsEnableModuleBase() && d.flush_hdr.total_field_type_blk_count != 0 && (rc = ReadFieldTypeDefSilently()) != 0)
        return rc;

    qwrTree* tree = NextScopeTree(nullptr, t.tree_head);
    if (!tree) return 0;
    SetBlkIdxBlkOff(sb, 0, 0, 0);
    if ((rc = DecompressBlk(sb)) != 0) {
        qwrTreeReportDecompressFailure(__FILE__, __LINE__);
        return rc;
    }
    t.open_scopes = 0;
    t.vx_depth = 0;
    t.prescopes_open = 0;
    while (tree) {
        if (t.stop_request) {
            t.stop_request = 0;
            break;
        }
        bool endTree = false;
        if ((rc = ReadOneScopeRecord(this, sb, vb, file_index, endTree)) != 0) break;
        // The next tree's records follow in the stream.
        if (endTree) tree = NextScopeTree(tree, t.tree_head);
    }
    if (rc != 0) {
        ForgetWalk(t);
        return rc;
    }
    return ReadChainV(vb);
}

// The trees from the last one back to the first: each tree's records are
// read from its first scope block on, up to its end-tree record.
qwaxRC ReadScopeTree_BackWard(qwrDisk* disk, uint16_t file_index) {
    if (!disk || !disk->data20) return -1;
    qwrData20& d = *disk->data20;
    qwrTreeData& t = *d.tree;
    if (!qwrTreeSyncOkay(disk)) {
        sysWarn("Sync control is not OK.\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    ++t.walk_count;
    qwaxRC rc = qwrTreeScanBuf(disk, &t.scope_sbuf, QWR_SBUF_TYPE_SCOPE, QWR_SBUF_STREAM_SCOPE);
    if (rc == 0) rc = qwrTreeScanBuf(disk, &t.var_sbuf, QWR_SBUF_TYPE_VAR, QWR_SBUF_STREAM_VAR);
    if (rc != 0) return rc;
    qwrScanBuf* sb = t.scope_sbuf;
    qwrScanBuf* vb = t.var_sbuf;
    if (disk->IsEnableModuleBase() && d.flush_hdr.total_field_type_blk_count != 0 &&
        (rc = disk->ReadFieldTypeDefSilently()) != 0)
        return rc;
    // The list index of the last tree with scope blocks (the cumulative
    // counts give each tree's first scope block).
    uint32_t last = 0;
    bool any = false;
    {
        uint32_t i = 0;
        for (qwrTree* n = t.tree_head; n && !n->is_event_tree && i + 1 < t.scope_blk_acc_len; n = n->next, ++i)
            if (n->scope_blk_count) {
                last = i;
                any = true;
            }
    }
    if (!any || !t.scope_blk_acc) return 0;
    t.open_scopes = 0;
    t.vx_depth = 0;
    t.prescopes_open = 0;
    for (uint32_t i = last + 1; i-- > 0 && rc == 0;) {
        qwrTree* tree = t.tree_head;
        for (uint32_t k = 0; k < i && tree; ++k) tree = tree->next;
        if (!tree || !tree->scope_blk_count) continue;
        disk->SetBlkIdxBlkOff(sb, t.scope_blk_acc[i], 0, 0);
        if ((rc = disk->DecompressBlk(sb)) != 0) {
            qwrTreeReportDecompressFailure(__FILE__, __LINE__);
            break;
        }
        for (bool endTree = false; !endTree && rc == 0;) {
            if (t.stop_request) {
                t.stop_request = 0;
                return 0;
            }
            rc = ReadOneScopeRecord(disk, sb, vb, file_index, endTree);
        }
    }
    if (rc != 0) {
        ForgetWalk(t);
        return rc;
    }
    if (sysGetEnv("QWR_PRINT_BACKWARD_CB_TREE_MESSAGE") != nullptr)
        std::fputs("ReadScopeTree backward successful.\n", stderr);
    return 0;
}

// ---- record readers ---------------------------------------------------------------

qwaxRC qwrDisk::ScopeBlk_ReadScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint8_t tag, uint16_t file_index) {
    if (!data20 || !sbuf) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!d.dynamic_buf_pool) {
        (void)QWR_CHECK(false);
        return -1;
    }
    if (d.version < 20) {
        sysWarn("Version can't < QWAX_VERSION_2_DOT_1 in ScopeBlk_ReadScope().\n");
        (void)QWR_CHECK(false);
        return -1;
    }
    ++t.scope_count;
    qwaxTreeCBDataScope rec{};
    rec.flags = file_index | uint32_t{tag} << QWAX_SCOPE_TYPE_SHIFT;
    const bool third = d.version != 20;
    uint8_t flag = 0;
    qwaxRC rc = 0;
    // The usual case: the names, flag byte and position lie whole in the
    // held block.
    qwrBufferRec* const texts[] = {t.name_buf, t.second_name_buf, t.third_name_buf};
    size_t used = 0;
    if (RecordHeadInBlock(this, sbuf, texts, third ? 3 : 2, flag, rec.var_pos, used)) {
        sbuf->cursor += used;
    } else {
        rc = ReadName(this, sbuf, &t.name_buf);
        if (rc == 0) rc = ReadName(this, sbuf, &t.second_name_buf);
        if (rc == 0 && third) rc = ReadName(this, sbuf, &t.third_name_buf);
        if (rc == 0) rc = ReadOneByte(sbuf, &flag);
        if (rc != 0) return rc;
        if (flag == kFlagEscape) {
            if (d.version < 23) {
                (void)QWR_CHECK(false);
                return -1;
            }
            if ((rc = ReadName(this, sbuf, &t.fourth_name_buf)) != 0) return rc;
            if (t.fourth_name_buf->data[0]) rec.fourth_name = t.fourth_name_buf->data;
            else (void)QWR_CHECK(false);
            if ((rc = ReadOneByte(sbuf, &flag)) != 0) return rc;
        }
        if ((rc = ReadVarPos(this, sbuf, flag, &rec.var_pos, kScopeTexts)) != 0) return rc;
    }
    rec.name = t.name_buf->data;
    if (t.second_name_buf->data[0]) {
        if (tag == 33 || tag == 34) CleanEscapedName(t.second_name_buf->data);
        rec.second_name = t.second_name_buf->data;
    }
    if (third && t.third_name_buf->data[0]) rec.third_name = t.third_name_buf->data;
    rec.flags |= (flag & 0x10 ? QWAX_SCOPE_HAS_MEMORY_VAR : 0) | (flag & 0x20 ? QWAX_SCOPE_CASE_INSENSITIVE : 0) |
                 (flag & 0x40 ? QWAX_SCOPE_HIDDEN : 0) | (flag & 0x80 ? QWAX_SCOPE_HAS_PROPERTY_VAR : 0);
    if ((rc = SkipScopeLink(this, sbuf, flag)) != 0) return rc;
    if ((rc = PushPlainDefn(this, &rec.var_pos)) != 0) return rc;
    if (qwrTreeSendScopeLink(this, rec.name, 0)) return qwrTreeReadVars(this, &rec.var_pos, vbuf);
    if (!OpenScope(t, tag)) return -1;
    SendScope(this, &rec);
    PushScopeLevel(rec.name);
    return VarsUnlessExcluded(this, &rec.var_pos, vbuf, (rec.flags & QWAX_SCOPE_HAS_PROPERTY_VAR) != 0);
}

qwaxRC qwrDisk::ScopeBlk_ReadSVScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint8_t tag, uint16_t file_index) {
    if (!data20 || !sbuf) return -1;
    qwrTreeData& t = *data20->tree;
    ++t.scope_count;
    qwaxTreeCBDataScope rec{};
    rec.flags = file_index | uint32_t{tag} << QWAX_SCOPE_TYPE_SHIFT;
    qwaxRC rc = ReadName(this, sbuf, &t.name_buf);
    if (rc != 0) return rc;
    rec.name = t.name_buf->data;
    if (tag == 68) {
        if ((rc = ReadName(this, sbuf, &t.second_name_buf)) != 0) return rc;
        if (t.second_name_buf->data[0]) rec.second_name = t.second_name_buf->data;
    }
    uint8_t flag = 0;
    if ((rc = ReadOneByte(sbuf, &flag)) != 0) return rc;
    if ((rc = ReadVarPos(this, sbuf, flag, &rec.var_pos, kScopeTexts)) != 0) return rc;
    if ((rc = SkipScopeLink(this, sbuf, flag)) != 0) return rc;
    if ((rc = PushPlainDefn(this, &rec.var_pos)) != 0) return rc;
    if (!OpenScope(t, tag)) return -1;
    SendScope(this, &rec);
    PushScopeLevel(rec.name);
    return qwrTreeReadVars(this, &rec.var_pos, vbuf);
}

// A module-base scope names its module definition (tag 250 with its own
// name, 251 with the name of a sub-scope of the enclosing definition). It is
// reported as a kind-1 scope of the definition's mapped scope type, or in
// module-base callback mode as kind 165 with the definition idcode; its
// vars are read against its definition.
qwaxRC qwrDisk::ScopeBlk_ReadMDFScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index) {
    return ReadMDFScopeRecord(this, sbuf, vbuf, file_index, false);
}

qwaxRC qwrDisk::ScopeBlk_ReadMDFScope2(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index) {
    return ReadMDFScopeRecord(this, sbuf, vbuf, file_index, true);
}

qwaxRC qwrDisk::ScopeBlk_ReadUpscope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index) {
    if (!data20 || !sbuf) return -1;
    qwrTreeData& t = *data20->tree;
    uint8_t flag = 0;
    qwaxTreeCBDataUpscope rec{};
    qwaxRC rc = 0;
    size_t used = 0;
    if (RecordHeadInBlock(this, sbuf, nullptr, 0, flag, rec.var_pos, used)) {
        sbuf->cursor += used;
    } else {
        rc = ReadOneByte(sbuf, &flag);
        if (rc == 0) rc = ReadVarPos(this, sbuf, flag, &rec.var_pos, kUpscopeTexts);
    }
    if (rc == 0 && (flag & 0x04)) rc = SkipTwoLinks(this, sbuf, &t.spl_scope_link, &rec.link);
    if (rc != 0) return rc;
    rec.flags = file_index | TreeBits(flag);
    // A partial walk holds the upscope back until its scope has been read.
    if (t.spl_collect) return qwrTreeHoldUpscope(this, rec);
    if (t.spl_flow && t.cb) {
        // The scope it closes pushed its definition: the vars after it
        // belong to the enclosing one.
        if ((rc = CloseDefn(this, &rec.var_pos)) != 0) return rc;
        qwaxTreeCBDataLinkPair links{t.spl_scope_link, rec.link};
        ExecTreeCBFunc(QWAX_TCB_UPSCOPE, nullptr, &links);
        return qwrTreeReadVars(this, &rec.var_pos, vbuf);
    }
    if (t.open_scopes == 0) {
        sysWarn("Upscope without an open scope in ReadScopeTree().\n");
        return -1;
    }
    if ((rc = CloseDefn(this, &rec.var_pos)) != 0) return rc;
    if (t.cb && !qwrTreeHidden(t))
        qwrTreeCallClient(t, t.event_tree_mode ? QWAX_TCB_EVENT_UPSCOPE : QWAX_TCB_UPSCOPE, t.client_data, &rec);
    PopScopeLevel();
    --t.open_scopes;
    if (t.vx_depth) --t.vx_depth;
    return VarsUnlessExcluded(this, &rec.var_pos, vbuf, (rec.flags & QWAX_TREE_HAS_PROPERTY_VAR) != 0);
}

qwaxRC qwrDisk::ScopeBlk_ReadBeginTree(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint16_t file_index) {
    if (!data20 || !sbuf) return -1;
    qwrTreeData& t = *data20->tree;
    uint8_t flag = 0;
    qwaxLogUOff pos{};
    qwaxRC rc = ReadOneByte(sbuf, &flag);
    if (rc == 0) rc = ReadVarPos(this, sbuf, flag, &pos, kBeginTexts);
    if (rc == 0) rc = qwrTreeReadScopeLink(this, sbuf, flag, &t.spl_tree_link);
    if (rc == 0) rc = EntryFor(this, 0, &pos);
    if (rc != 0) return rc;
    // Every tree starts at the top, outside any struct, also after a walk
    // that a stop request ended inside a scope or damage inside a struct.
    t.open_scopes = 0;
    t.vx_depth = 0;
    t.prescopes_open = 0;
    t.scope_level = 0;
    t.struct_level = 0;
    if (!t.event_tree_mode && IsEnableModuleBase()) qwrMDFResetDefnStack(this, true);
    // A prescope text that adds no scope (empty, or the separator alone)
    // leaves the tree's vars with its own record.
    const bool prescopes = qwrTreeAddsPrescopes(t, file_index);
    qwaxTreeCBDataBeginTree rec{};
    rec.var_pos = prescopes ? qwaxLogUOff{{0, 0}} : pos;
    rec.flags = file_index | TreeBits(flag);
    // The tree-list walk reports the tree with the link to its scopes.
    if (t.spl_collect_end_tree) rec.tree_link = t.spl_end_tree_link;
    if (t.spl_flow && t.cb) {
        qwaxTreeCBDataBeginTreeLink linked{t.spl_tree_link, rec};
        ExecTreeCBFunc(QWAX_TCB_BEGIN_TREE, t.client_data, &linked);
        return qwrTreeReadVars(this, &rec.var_pos, vbuf);
    }
    const uint32_t bits = TreeBits(flag);
    const bool dummy = t.dummy_top_mode != 0;
    qwaxTreeCBDataScope top{};
    if (dummy) {
        top.var_pos = rec.var_pos;
        top.name = t.dummy_top_name;
        top.flags = 0x10630000u | file_index | (bits & QWAX_TREE_HAS_MEMORY_VAR ? QWAX_SCOPE_HAS_MEMORY_VAR : 0) |
                    (bits & QWAX_TREE_HAS_PROPERTY_VAR ? QWAX_SCOPE_HAS_PROPERTY_VAR : 0);
        rec = qwaxTreeCBDataBeginTree{};
    }
    // The event tree's begin-tree record is reported by a full read only.
    if (t.cb && (!t.event_tree_mode || t.event_send_begin))
        ExecTreeCBFunc(t.event_tree_mode ? QWAX_TCB_EVENT_BEGIN_TREE : QWAX_TCB_BEGIN_TREE, t.client_data, &rec);
    qwaxLogUOff* treeVars = &rec.var_pos;
    if (dummy && top.name) {
        if (t.cb) ExecTreeCBFunc(QWAX_TCB_SCOPE, t.client_data, &top);
        PushScopeLevel(top.name);
    }
    if (dummy) treeVars = &top.var_pos;
    if ((rc = VarsUnlessExcluded(this, treeVars, vbuf, (bits & QWAX_TREE_HAS_PROPERTY_VAR) != 0)) != 0) return rc;
    return prescopes ? VrtlFileAddPrescope(file_index, &pos) : 0;
}

qwaxRC qwrDisk::ScopeBlk_ReadEndTree(qwrScanBuf* sbuf) {
    if (!data20 || !sbuf) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (t.open_scopes != 0) {
        sysWarn("Scopes are not closed at the end of a tree in ReadScopeTree().\n");
        return -1;
    }
    if (!t.event_tree_mode) qwrMDFResetDefnStack(this, false);
    qwaxTreeCBDataEndTree rec{};
    if (GetIsVrtlOperation()) {
        if (!t.vrtl_reader_obj) {
            sysWarn("vrtl_qwax_reader_obj can't be NULL in ScopeBlk_ReadEndTree().\n");
            (void)QWR_CHECK(false);
            return -1;
        }
        rec.reader_obj = static_cast<qwrObject*>(t.vrtl_reader_obj);
    } else {
        rec.reader_obj = static_cast<qwrObject*>(d.svc.reader_obj);
    }
    if (PartialLoadFile(d) && !t.event_tree_mode && d.flush_hdr.method_recording == 0) {
        qwaxLogUOff first{}, second{};
        const qwaxRC rc = SkipTwoLinks(this, sbuf, &first, &second);
        if (rc != 0) return rc;
        t.spl_tree_link = first;
        t.spl_end_tree_link = second;
    }
    // The tree-list walk sends the end of a tree after its beginning.
    if (t.spl_collect_end_tree) return qwrTreeHoldEndTree(this, rec.reader_obj);
    if (t.spl_flow && t.cb && !t.event_tree_mode) {
        qwaxTreeCBDataLinkPair links{t.spl_end_tree_link, t.spl_tree_link};
        ExecTreeCBFunc(QWAX_TCB_END_TREE, t.client_data, &links);
        return 0;
    }
    if (t.cb) ExecTreeCBFunc(t.event_tree_mode ? QWAX_TCB_EVENT_END_TREE : QWAX_TCB_END_TREE, t.client_data, &rec);
    t.scope_level = 0;
    t.vx_depth = 0;
    return 0;
}

// ---- the event tree -----------------------------------------------------------------

qwaxRC qwrDisk::ScopeBlk_ReadEventScope(qwrScanBuf* sbuf, qwrScanBuf* vbuf, uint8_t tag, uint16_t file_index) {
    if (!data20 || !sbuf) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!d.dynamic_buf_pool) {
        (void)QWR_CHECK(false);
        return -1;
    }
    qwaxTreeCBDataEventScope rec{};
    rec.event_id = -1;
    uint8_t type = tag;
    qwaxRC rc = 0;
    const bool withId = tag == kTagEventScopeWithId;
    if (withId && (rc = ReadOneByte(sbuf, &type)) != 0) return rc;
    rec.flags = file_index | uint32_t{type} << QWAX_SCOPE_TYPE_SHIFT;
    if ((rc = ReadName(this, sbuf, &t.name_buf)) != 0) return rc;
    rec.name = t.name_buf->data;
    if (withId) {
        uint8_t w = 0;
        uint64_t id = 0;
        if ((rc = ReadOneByte(sbuf, &w)) != 0) return rc;
        if ((rc = ReadUnsigned(sbuf, size_t{1} << (w >> 6), &id)) != 0) return rc;
        rec.event_id = static_cast<int64_t>(id);
    }
    uint8_t flag = 0;
    if ((rc = ReadOneByte(sbuf, &flag)) != 0) return rc;
    if ((rc = ReadVarPos(this, sbuf, flag & 3, &rec.var_pos, kScopeTexts)) != 0) return rc;
    if ((rc = EntryFor(this, 0, &rec.var_pos)) != 0) return rc;
    ++t.open_scopes;
    if (t.cb) ExecTreeCBFunc(QWAX_TCB_EVENT_SCOPE, t.client_data, &rec);
    PushScopeLevel(rec.name);
    return qwrTreeReadVars(this, &rec.var_pos, vbuf);
}
