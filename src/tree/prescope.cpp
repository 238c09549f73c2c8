// Virtual-file prescopes (extra scopes a virtual file puts above a source
// file's trees) and the predicates over vars and data types that loading and
// the composite data types ask.
#include <cstdint>
#include <cstring>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "sys/messages.h"
#include "file/qwrVar.h"
#include "tree/treeinternal.h"

namespace {

constexpr uint8_t kVarTypeReal = 3;
constexpr uint8_t kVarTypeSVMethod = 29;
constexpr uint8_t kVarTypeThreadSequence = 31;
constexpr uint8_t kVarTypeEventVariable = 38;
constexpr uint8_t kVarTypeStream = 49;
constexpr uint8_t kVarTypeAssertCheck = 62;
constexpr int kFirstUserDT = 512;

// Copies n bytes of text into a pool buffer (grown as needed) and ends it.
bool CopyName(qwrData20& d, qwrBufferRec* buf, const char* text, size_t n) {
    // The extra byte is for the terminating NUL, so a 5-character name needs a length of at least
    // 6. The length is tested again after each enlargement; a missing pool or a failed enlargement
    // returns false before any text is copied.
    while (n + 1 > buf->len)
        if (!d.dynamic_buf_pool || d.dynamic_buf_pool->EnlargeBuffer(buf) != 0) return false;
    std::memcpy(buf->data, text, n);
    buf->data[n] = 0;
    return true;
}

// The idcode 0 means the file names no such var, so it must not be compared: a var whose own
// idcode is 0 would otherwise match.
bool IsRoSyncVar(const qwrDisk* disk, const qwrVar* var) {
    const int id = disk->GetRoSyncIdcode();
    return id != 0 && var->idcode == id;
}

}  // namespace

int qwrDisk::GetRoSyncIdcode() const {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return 0;
    const qwrData20& d = *data20;
    if (d.fixed_hdr.hdr_blk_count == 0 || d.fixed_hdr.has_extend_close == 0) return 0;
    return static_cast<int>(d.extend_close_hdr.rosync_idcode);
}

unsigned qwrDisk::GetVarCreationCount() const {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return 0;
    return static_cast<unsigned>(data20->flush_hdr.var_creation_cnt);
}

// ---- prescopes ----------------------------------------------------------------------------

bool qwrTreeAddsPrescopes(const qwrTreeData& t, uint16_t file_index) {
    if (!t.prescope_table || file_index >= t.prescope_count || !t.prescope_table[file_index]) return false;
    const char* text = t.prescope_table[file_index];
    const char* sep = t.prescope_sep;
    // A missing separator still answers true. ScopeBlk_ReadBeginTree then calls
    // VrtlFileAddPrescope, which fails with -1, so the text is not silently dropped.
    if (!sep || !*sep) return true;
    const size_t n = std::strlen(sep);
    // One leading separator is skipped, as VrtlFileAddPrescope does; the two must agree on which
    // texts add a scope. With "/" as separator, "/a" adds one and "/" adds none.
    if (std::strncmp(text, sep, n) == 0) text += n;
    return *text != 0;
}

// Splits the file's prescope text at the separators and opens one scope per piece, outermost
// first. With separator "/", "/a/b" starts at offset 1, gives "a" with a zero position, then "b"
// with the tree's var position.
qwaxRC qwrDisk::VrtlFileAddPrescope(uint16_t file_index, qwaxLogUOff* tree_var_pos) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    // A file without a prescope text is no error; the tree simply gets no extra scopes.
    if (!t.prescope_table || file_index >= t.prescope_count || !t.prescope_table[file_index]) return 0;
    const char* sep = t.prescope_sep;
    if (!sep || !*sep || !tree_var_pos) {
        (void)QWR_CHECK(false);
        return -1;
    }
    const char* text = t.prescope_table[file_index];
    const size_t n = std::strlen(sep);
    const size_t len = std::strlen(text);
    if (qwrTreeTextBuf(d, &t.name_buf) != 0) return -1;
    size_t p = std::strncmp(text, sep, n) == 0 ? n : 0;
    while (p < len) {
        const char* next = std::strstr(text + p, sep);
        qwaxTreeCBDataScope rec{};
        size_t end;
        // A separator with nothing after it does not split: "a/b/" gives "a" and then "b/".
        if (next && next[n] != 0) {
            end = static_cast<size_t>(next - text);
        } else {
            end = len;  // the rest, a trailing separator included, takes the tree's vars
            rec.var_pos = *tree_var_pos;
        }
        if (!CopyName(d, t.name_buf, text + p, end - p)) {
            sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
            return -1;
        }
        // The name points into the walk's shared name buffer, which the next piece or scope record
        // overwrites, so it holds only until then.
        rec.name = t.name_buf->data;
        rec.flags = file_index;
        if (t.cb) {
            if (t.event_tree_mode) {
                qwaxTreeCBDataEventScope ev{};
                ev.var_pos = rec.var_pos;
                ev.name = rec.name;
                ev.flags = rec.flags;
                // Prescopes have no event id; -1 is also what ScopeBlk_ReadEventScope reports for
                // a record without one.
                ev.event_id = -1;
                ExecTreeCBFunc(QWAX_TCB_EVENT_SCOPE, t.client_data, &ev);
            } else {
                ExecTreeCBFunc(QWAX_TCB_SCOPE, t.client_data, &rec);
            }
        }
        PushScopeLevel(rec.name);
        // Counted with or without a callback, because VrtlFileAddPreUpscope pops one scope level
        // per count. The count is separate from open_scopes, which ScopeBlk_ReadEndTree requires
        // to be 0.
        ++t.prescopes_open;
        p = end == len ? len : end + n;
    }
    return 0;
}

// One closing record per prescope sent for the tree, so that every prescope
// record has its upscope (and a tree without prescopes gets none).
qwaxRC qwrDisk::VrtlFileAddPreUpscope(uint16_t file_index, qwrScanBuf* vbuf) {
    if (!data20) return -1;
    qwrTreeData& t = *data20->tree;
    while (t.prescopes_open) {
        // Lowered before the var read, so that an early return leaves only the prescopes still to
        // be closed in the count.
        --t.prescopes_open;
        qwaxTreeCBDataUpscope rec{};
        rec.flags = file_index;
        if (t.cb)
            ExecTreeCBFunc(t.event_tree_mode ? QWAX_TCB_EVENT_UPSCOPE : QWAX_TCB_UPSCOPE, t.client_data, &rec);
        PopScopeLevel();
        if (!t.prop_only) {
            const qwaxRC rc = qwrTreeReadVars(this, &rec.var_pos, vbuf);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

// ---- var predicates ---------------------------------------------------------------------

char qwrDisk::DoesVarNeedToFullLoad(qwrVar* var) {
    if (!var || !data20) return 0;
    // This flag overrides the var's type and everything tested below.
    if (GetLoadSignalArrayFullRangeFlag()) return 1;
    const uint8_t type = qwrVarTypeByte(var);
    switch (type) {
        case kVarTypeSVMethod:
        case kVarTypeThreadSequence:
        case kVarTypeStream: return 1;
        // Returned directly, since that method ends with the same rosync test as this one.
        case kVarTypeEventVariable: return DoesEventVarNeedToFullLoad(var);
        case kVarTypeAssertCheck:
            if (data20->flush_hdr.got_SVA_status == 1) return 1;
            break;
        default: break;
    }
    return IsRoSyncVar(this, var) ? 1 : 0;
}

char qwrDisk::DoesEventVarNeedToFullLoad(qwrVar* var) {
    if (!var) return 0;
    // Vars of other types skip the data-type and stream tests and are decided by the rosync test
    // alone.
    if (qwrVarTypeByte(var) == kVarTypeEventVariable) {
        const uint16_t dt = qwrVarDTIdcode(var);
        if (dt == 303 || dt == 304 || GetStreamDeltaTimeElem(var->idcode) != nullptr) return 1;
    }
    if (!data20 || !qwaxIsMagic20(magic)) return 0;
    return IsRoSyncVar(this, var) ? 1 : 0;
}

char qwrDisk::DoesVarTypeSupportLoadOnDrawing(qwrVar* var) {
    if (!var) {
        (void)QWR_CHECK(false);
        return 0;
    }
    // Tested before the type, so a rosync var is refused even when its type would be accepted.
    if (data20 && IsRoSyncVar(this, var)) return 0;
    const uint8_t type = qwrVarTypeByte(var);
    // Type 16 is accepted and 17 refused. Reals (3) lie inside the range but also need a zero
    // first load_state entry.
    if (type > 16) return 0;
    if (type == kVarTypeReal) return var->load_state[0] == 0 ? 1 : 0;
    return 1;
}

void qwrDisk::EnableNativeHiddenVarCB() {
    if (data20) data20->tree->native_hidden_var_cb = 1;
}

// ---- data-type sizes ----------------------------------------------------------------------

uint32_t qwrDisk::GetDataTypeSizeInVarIdcode(int dt_idcode) {
    // Idcodes up to 511 count as 1 without a lookup; 512 is the first one looked up in the tree's
    // data types.
    if (dt_idcode < kFirstUserDT) return 1;
    qwrDTEntryView e{};
    if (!GetTreeDataTypeEntry(dt_idcode, &e)) {
        (void)QWR_CHECK(false);
        return 1;
    }
    // Only kinds 13 and 15 use the size stored in the entry. A class (kind 16) counts as 1 here,
    // while GetObjectSizeInVarIdcode adds up its stored sizes.
    switch (e.kind) {
        case 8: case 16: case 17: case 19: case 20: case 21: return 1;
        case 13:
        case 15:
            if (e.size == 0) (void)QWR_CHECK(false);
            return e.size;
        default: (void)QWR_CHECK(false); return 1;
    }
}

// The object size of a class: its own size plus its parents' along the
// chain of parent classes. A chain that comes back to a class already
// counted is damage: the internal-error answer 1.
uint32_t qwrDisk::GetObjectSizeInVarIdcode(int dt_idcode) {
    // Stays empty until a class with a parent is met, so a class without one allocates nothing.
    std::vector<bool> seen;
    uint32_t total = 0;
    int cur = dt_idcode;
    // A class of size 3 whose parent has size 2 and no parent of its own gives 3 + 2 = 5.
    for (;;) {
        qwrDTEntryView e{};
        if (cur < kFirstUserDT || !GetTreeDataTypeEntry(cur, &e) || e.kind != 16) {
            (void)QWR_CHECK(false);
            // A link that is not a known class ends the sum with 1 in its place: after a first
            // class of size 3 the answer is 4.
            return total + 1;
        }
        total += e.size;
        if (e.parent_dt_idcode == 0) return total;
        if (seen.empty()) seen.assign(65536, false);
        // Marked before the parent is tested, so a class that names itself as parent is caught on
        // the first pass. For 600 -> 700 -> 600 the second pass finds 600 marked.
        seen[static_cast<uint16_t>(cur)] = true;
        if (seen[e.parent_dt_idcode]) {
            sysWarn("The parent classes of data type %d form a cycle.\n", dt_idcode);
            return 1;
        }
        cur = e.parent_dt_idcode;
    }
}
