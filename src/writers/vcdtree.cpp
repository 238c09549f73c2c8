// The VCD tree writer: a tree callback that writes the header of a VCD file
// (version, date and time scale, scopes, vars, upscopes and the end of the
// definitions) while the hierarchy is walked, and the SV text writer, which
// writes SystemVerilog structs and unions as scopes of their own and hands
// every other record to it.
#include <cstdio>
#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"
#include "writers/vcd_internal.h"

namespace {

using namespace qwrvcd;

// One warning per walk for scopes beyond the depth limit.
bool g_depth_warned = false;

bool Merged(const qwax2vcdArgRec* r) { return (r->flags & QWAX2VCD_MERGED) != 0; }
bool Skipping(const qwax2vcdArgRec* r) { return (r->flags & QWAX2VCD_SKIPPING) != 0; }
// The flag alone is not enough: both path buffers must exist too. Code behind this test may
// therefore use path_prefix and path_buf without a null check of its own, but flat_levels is not
// covered by it.
bool Folding(const qwax2vcdArgRec* r) {
    return (r->flags & QWAX2VCD_FOLD_GENERATE) && r->path_prefix != nullptr && r->path_buf != nullptr;
}

// The name with the prefix: path_prefix, "." and the name in path_buf when
// folding with a non-empty prefix, else the name. Null (with a warning) when
// the composition does not fit the buffer.
const char* Prefixed(qwax2vcdArgRec* r, const char* name) {
    // Nothing is copied here, so the caller gets its own pointer back. A null name also comes back
    // as null, but without the warning.
    if (!Folding(r) || r->path_prefix[0] == '\0' || name == nullptr) return name;
    // strnlen bounds the scan to the buffer, so a prefix with no terminator yields
    // QWAX2VCD_PATH_BYTES and is refused below.
    const size_t p = strnlen(r->path_prefix, QWAX2VCD_PATH_BYTES);
    const size_t n = std::strlen(name);
    // The first test must come first: it keeps the unsigned subtraction in the second from
    // wrapping. The space needed is p + 1 for the dot + n + 1 for the terminator.
    if (p >= QWAX2VCD_PATH_BYTES || n >= QWAX2VCD_PATH_BYTES - p - 1) {
        sysWarn("The name %s with its folded scopes is too long; it is not dumped into vcd.\n", name);
        return nullptr;
    }
    // With prefix "g1" and name "clk", path_buf becomes "g1.clk". The n + 1 bytes copied last
    // bring the terminator along. The result lives in the shared path_buf and lasts only until the
    // next composition.
    std::memcpy(r->path_buf, r->path_prefix, p);
    r->path_buf[p] = '.';
    std::memcpy(r->path_buf + p + 1, name, n + 1);
    return r->path_buf;
}

// Appends a folded generate scope's name to the prefix: false (with a
// warning) when it does not fit.
bool AppendPrefix(qwax2vcdArgRec* r, const char* name) {
    const size_t p = strnlen(r->path_prefix, QWAX2VCD_PATH_BYTES);
    const size_t n = std::strlen(name);
    // The first name goes in without a leading dot: "" and "a" give "a", then "b" gives "a.b".
    const size_t dot = p != 0 ? 1 : 0;
    if (p >= QWAX2VCD_PATH_BYTES || n >= QWAX2VCD_PATH_BYTES - p - dot) {
        sysWarn("The generate scope %s cannot be folded: the path is too long. It is not dumped into vcd.\n", name);
        return false;
    }
    // The dot overwrites the old terminator, and the copy below brings a new one. Nothing is
    // changed before the length test passes, so a refused name leaves the prefix as it was.
    if (dot) r->path_prefix[p] = '.';
    std::memcpy(r->path_prefix + p + dot, name, n + 1);
    return true;
}

// Time scale text: digits and "." kept, the first unit letter ends it.
void WriteTimeScale(qwrRealObject* o, const char* text) {
    if (text == nullptr) text = "";
    const size_t n = std::strlen(text);
    // The output can be one character longer than the input, because a unit letter gains an "s":
    // "1n" becomes "1ns". With the terminator that makes n + 2 bytes.
    char* out = static_cast<char*>(qwrMalloc(n + 2, "qwrObject::WriteTreeInVcdFmt"));
    if (out == nullptr) {
        sysWarn("Memory has been exhausted. \n");
        return;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '.') {
            // Copying goes on until a unit letter is met. "100ps" copies "100", turns "p" into
            // "ps" and stops, so the rest of the text is not read.
            out[k++] = c;
        } else if (c == 'f' || c == 'm' || c == 'n' || c == 'p' || c == 'u') {
            out[k++] = c;
            out[k++] = 's';
            break;
        } else if (c == 's') {
            out[k++] = c;
            break;
        } else {
            // An unknown character is reported but still kept, and the scan goes on, so one text
            // can raise several warnings.
            sysWarn("Unknown time unit: %s.\n", text + i);
            out[k++] = c;
        }
    }
    out[k] = '\0';
    WriteSection(o, "$timescale\n\t", out);
    qwrFree(out);
}

void Scope(qwrRealObject* o, qwax2vcdArgRec* r, qwaxTreeCBDataScope* s) {
    if (s->name == nullptr) return;
    // This count runs before the skip test, and Upscope tests in the same order. That keeps both
    // counters balanced when a "Method_Root" lies inside a skipped subtree.
    if (r->flags & QWAX2VCD_SKIP_METHOD_ROOT) {
        if (r->method_root_depth > 0) {
            ++r->method_root_depth;
            return;
        }
        if (std::strcmp(s->name, "Method_Root") == 0) {
            // The root itself counts as 1 and each named scope below it adds 1, so the matching
            // upscopes bring the count back to 0 exactly at the root's own end.
            r->method_root_depth = 1;
            return;
        }
    }
    if (Skipping(r)) {
        // Scopes below a skipped one are only counted, so that their upscopes do not end the skip
        // too early.
        ++r->skip_depth;
        return;
    }
    if (s->flags & QWAX_SCOPE_HIDDEN) {
        StartSkip(r);
        return;
    }
    // On refusal RoomForDepth has already started the skip, so returning is enough here.
    if (!RoomForDepth(r)) return;
    // A merged walk counts the depth but writes no scope line here. The scopes are handed over and
    // written at the end of all trees, and the folding below is not applied to them.
    if (Merged(r)) {
        ++r->depth;
        MergedEnterScope(r, s);
        return;
    }
    const unsigned type = ScopeTypeOf(s);
    if (Folding(r) && type == 7) {
        if (!AppendPrefix(r, s->name)) {
            StartSkip(r);
            return;
        }
        // The mark is stored at the depth before it is raised. CountUpscope lowers the depth
        // first, so Upscope finds the mark at the same index.
        r->flat_levels[r->depth] = 1;
        ++r->depth;
        return;
    }
    // Without folding, path_prefix is free to hold the plain name of the latest scope. Prefixed
    // ignores it in that case, so the written names do not change.
    if ((r->flags & QWAX2VCD_SCOPE_IN_WARNINGS) && !(r->flags & QWAX2VCD_FOLD_GENERATE) && r->path_prefix != nullptr) {
        const size_t n = std::strlen(s->name);
        if (n < QWAX2VCD_PATH_BYTES) {
            std::memcpy(r->path_prefix, s->name, n + 1);
        } else {
            r->path_prefix[0] = '\0';
        }
    }
    const char* name = Prefixed(r, s->name);
    if (name == nullptr) {
        StartSkip(r);
        return;
    }
    // The record is lent to the writer with the composed name and then gets its own pointer back.
    // Otherwise it would keep pointing into path_buf, which the next composition overwrites.
    char* own = s->name;
    s->name = const_cast<char*>(name);
    o->WriteScopeInVcdFmt(s, 0);
    s->name = own;
    if (Folding(r) && r->flat_levels != nullptr) r->flat_levels[r->depth] = 0;
    ++r->depth;
    // The prefix is now part of the scope name just written, so names inside this scope start from
    // an empty prefix.
    if (Folding(r)) r->path_prefix[0] = '\0';
    // The resolver's position is stored in the caller's record, so the code that issued the
    // callback can see it after the return.
    if (r->resolve_ref_scopes != 0 && (type == 33 || type == 34) && r->ref_scope_resolver != nullptr)
        s->var_pos = r->ref_scope_resolver(r, s->second_name);
}

// Inside a left-out "Method_Root" subtree.
bool InMethodRoot(const qwax2vcdArgRec* r) {
    return (r->flags & QWAX2VCD_SKIP_METHOD_ROOT) && r->method_root_depth > 0;
}

void Var(qwrRealObject* o, qwax2vcdArgRec* r, qwaxTreeCBDataVar* v) {
    // The suffix test runs before the skip tests, so it also sees the vars of left-out subtrees.
    // Its state is reset at the start of each tree.
    if (EndsWithSuffix(VcdSuffix(), o, v->name)) return;
    if (Skipping(r) || InMethodRoot(r)) return;
    // A merged walk collects vars only when QWAX2VCD_MERGE_RECORDS is set; without it they take
    // the same path as in a plain walk.
    if (Merged(r) && (r->flags & QWAX2VCD_MERGE_RECORDS)) {
        MergedCollect(r, QWAX_TCB_VAR, v);
        return;
    }
    const char* name = Prefixed(r, v->name);
    if (name == nullptr) return;
    char* own = v->name;
    v->name = const_cast<char*>(name);
    o->WriteVarInVcdFmt(v, o->GetFileType());
    v->name = own;
}

// The upscope that ends a left-out subtree still carries the position of
// the parent's var block that follows it: the merged tree that reads the
// var blocks again keeps it, or the parent would lose those vars.
void KeepBlockAfterSkip(qwax2vcdArgRec* r, void* record) {
    // Both counters must be finished, so only the upscope that closes the outermost left-out scope
    // is collected, not those nested in it.
    if (Merged(r) && !(r->flags & QWAX2VCD_MERGE_RECORDS) && !Skipping(r) && r->method_root_depth == 0)
        MergedCollect(r, QWAX_TCB_UPSCOPE, record);
}

void Upscope(qwrRealObject* o, qwax2vcdArgRec* r, void* record) {
    if ((r->flags & QWAX2VCD_SKIP_METHOD_ROOT) && r->method_root_depth > 0) {
        --r->method_root_depth;
        KeepBlockAfterSkip(r, record);
        return;
    }
    if (Skipping(r)) {
        // The level must be ended before KeepBlockAfterSkip is called, since that call does
        // nothing while the skip flag is still set.
        EndSkipLevel(r);
        KeepBlockAfterSkip(r, record);
        return;
    }
    if (!CountUpscope(r)) return;
    if (Merged(r)) {
        MergedCollect(r, QWAX_TCB_UPSCOPE, record);
        return;
    }
    // A folded level wrote no scope line, so it must not write an upscope either; only its mark
    // and its part of the prefix are taken back.
    if (Folding(r) && r->flat_levels != nullptr && r->flat_levels[r->depth] == 1) {
        r->flat_levels[r->depth] = 0;
        // The prefix is cut at its last dot: "a.b" becomes "a", and a prefix without a dot becomes
        // empty.
        char* dot = std::strrchr(r->path_prefix, '.');
        if (dot != nullptr) {
            *dot = '\0';
        } else {
            r->path_prefix[0] = '\0';
        }
        return;
    }
    o->WriteUpscopeInVcdFmt();
}

// A struct or record bracket written as a scope of type fork: the record is
// a scope record named name.
void BracketBegin(qwrRealObject* o, qwax2vcdArgRec* r, int kind, char* name, bool prefixed) {
    // Brackets inside a left-out "Method_Root" are not counted at either end, so BracketEnd must
    // make this same test first.
    if (InMethodRoot(r)) return;
    if (Skipping(r)) {
        ++r->skip_depth;
        return;
    }
    if (!RoomForDepth(r)) return;
    qwaxTreeCBDataScope s{};
    s.name = name;
    s.flags = 4u << QWAX_SCOPE_TYPE_SHIFT;
    // Here the depth is not raised, and BracketEnd does not lower it on the matching path.
    // Changing one side alone would unbalance the count.
    if (Merged(r) && (r->flags & QWAX2VCD_MERGE_RECORDS)) {
        MergedCollect(r, kind, &s);
        return;
    }
    // When the prefix does not fit, or the name is null, the whole bracket is skipped and its end
    // closes that skip level.
    const char* shown = prefixed ? Prefixed(r, name) : name;
    if (shown == nullptr) {
        StartSkip(r);
        return;
    }
    s.name = const_cast<char*>(shown);
    o->WriteScopeInVcdFmt(&s, 1);
    ++r->depth;
}

void BracketEnd(qwrRealObject* o, qwax2vcdArgRec* r, int kind) {
    if (InMethodRoot(r)) return;
    if (Skipping(r)) {
        EndSkipLevel(r);
        return;
    }
    if (Merged(r) && (r->flags & QWAX2VCD_MERGE_RECORDS)) {
        MergedCollect(r, kind, nullptr);
        return;
    }
    if (CountUpscope(r)) o->WriteUpscopeInVcdFmt();
}

}  // namespace

namespace qwrvcd {

// The flag and the count start together. A skipped scope with one child counts 1, 2, 1, 0, and the
// flag is cleared at 0.
void StartSkip(qwax2vcdArgRec* r) {
    r->flags |= QWAX2VCD_SKIPPING;
    ++r->skip_depth;
}

bool RoomForDepth(qwax2vcdArgRec* r) {
    // A negative depth is refused as well, since the depth serves as an index into flat_levels.
    if (r->depth < QWAX2VCD_MAX_DEPTH && r->depth >= 0) return true;
    if (!g_depth_warned) {
        sysWarn("Scopes nested deeper than %d levels are not dumped into vcd.\n", QWAX2VCD_MAX_DEPTH);
        g_depth_warned = true;
    }
    StartSkip(r);
    return false;
}

void EndSkipLevel(qwax2vcdArgRec* r) {
    // Going below zero is clamped, so a surplus end cannot leave a negative count behind for the
    // next skip.
    if (--r->skip_depth <= 0) {
        r->skip_depth = 0;
        r->flags &= ~QWAX2VCD_SKIPPING;
    }
}

void WriteSection(qwrRealObject* o, const char* head, const char* text) {
    o->qwrDisk::WriteCharsToVcdBuf(head);
    o->qwrDisk::WriteCharsToVcdBuf(text);
    o->qwrDisk::WriteCharsToVcdBuf("\n$end\n");
}

// On success the depth is already lowered on return, and callers index with the new value. On
// false nothing was changed and the caller must write no upscope.
bool CountUpscope(qwax2vcdArgRec* r) {
    if (r->depth <= 0) {
        sysWarn("Scope/Upscope number mismatch is found at the QWAX. The mismatched upscope is ignored. \n");
        sysWarn("This QWAX might be invalid, please re-generate it with latest tool version.\n");
        return false;
    }
    --r->depth;
    return true;
}

}  // namespace qwrvcd

// Returns 1 on every path, including a missing argument record or null client data, in which case
// nothing is written.
char qwrObject::WriteTreeInVcdFmt(qwaxTreeCBType type, void* client_data, void* record) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || client_data == nullptr) return 1;
    qwrRealObject* o = ObjectOf(client_data);
    switch (type) {
        case QWAX_TCB_BEGIN_TREE:
            // All per-tree state is cleared here, so an unbalanced tree cannot affect the next
            // one. bus_members and the data type marks are kept until the end of all trees.
            r->flags &= ~QWAX2VCD_SKIPPING;
            r->depth = 0;
            r->method_root_depth = 0;
            r->skip_depth = 0;
            g_depth_warned = false;
            ResetSuffix(VcdSuffix());
            if (Folding(r)) {
                r->path_prefix[0] = '\0';
                r->path_buf[0] = '\0';
                if (r->flat_levels != nullptr) std::memset(r->flat_levels, 0, QWAX2VCD_FLAT_LEVELS);
            }
            if (Merged(r)) MergedBeginTree(r, record);
            break;
        case QWAX_TCB_SCOPE:
            if (record != nullptr) Scope(o, r, static_cast<qwaxTreeCBDataScope*>(record));
            break;
        case QWAX_TCB_VAR:
            if (record != nullptr) Var(o, r, static_cast<qwaxTreeCBDataVar*>(record));
            break;
        case QWAX_TCB_UPSCOPE: Upscope(o, r, record); break;
        case QWAX_TCB_END_TREE:
            r->method_root_depth = 0;
            if (Skipping(r)) {
                r->skip_depth = 0;
                r->flags &= ~QWAX2VCD_SKIPPING;
            }
            // Merged scopes have written no lines yet, so there is nothing to close and only the
            // count is reset.
            if (Merged(r)) {
                r->depth = 0;
                break;
            }
            // Scopes the tree left open get their upscopes here, innermost first, so the scope
            // lines stay paired.
            while (r->depth > 0) {
                --r->depth;
                // A folded generate level has no scope line to close.
                if (Folding(r) && r->flat_levels != nullptr && r->flat_levels[r->depth] == 1) {
                    r->flat_levels[r->depth] = 0;
                    continue;
                }
                o->WriteUpscopeInVcdFmt();
            }
            break;
        case QWAX_TCB_END_ALL_TREE:
            // The merged scopes and the pending bus group must be written before the line that
            // ends the definitions, and bus_members is freed only after both.
            if (Merged(r)) MergedWriteAndFree(o, r);
            // Bus elements at the top level of the last tree have no upscope
            // after them to write their group.
            FlushPendingBusSignal(o);
            o->qwrDisk::WriteCharsToVcdBuf("$enddefinitions $end\n");
            qwrFree(r->bus_members);
            r->bus_members = nullptr;
            ReleaseDtMarks(r);
            break;
        case QWAX_TCB_DT_ENUM:
            // Either the flag or expand_enum is enough to mark this kind, while the ENUM2 and
            // ENUM3 records need expand_enum. The mark's number is the 16-bit value at the start
            // of the record.
            if (record != nullptr && ((r->flags & QWAX2VCD_ENUM_AS_INTEGER) || r->expand_enum != 0))
                SetDtMark(r, *static_cast<const uint16_t*>(record));
            break;
        case QWAX_TCB_DT_INT:
            if (record != nullptr) SetDtMark(r, *static_cast<const uint16_t*>(record));
            break;
        case QWAX_TCB_DT_ENUM2:
        case QWAX_TCB_DT_ENUM3:
            if (record != nullptr && r->expand_enum != 0) SetDtMark(r, *static_cast<const uint16_t*>(record));
            break;
        case QWAX_TCB_RECORD_BEGIN:
        case QWAX_TCB_STRUCT_BEGIN:
            if (record != nullptr) BracketBegin(o, r, type, *static_cast<char**>(record), true);
            break;
        case QWAX_TCB_RECORD_END:
        case QWAX_TCB_STRUCT_END: BracketEnd(o, r, type); break;
        case QWAX_TCB_SIM_VERSION: WriteSection(o, "$version\n\t", static_cast<const char*>(record)); break;
        case QWAX_TCB_SIM_DATE: WriteSection(o, "$date\n\t", static_cast<const char*>(record)); break;
        case QWAX_TCB_SCALE_UNIT: WriteTimeScale(o, static_cast<const char*>(record)); break;
        default: break;
    }
    return 1;
}

char qwrObject::WriteTreeInSVFmt(qwaxTreeCBType type, void* client_data, void* record) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || client_data == nullptr) return 1;
    qwrRealObject* o = ObjectOf(client_data);
    switch (type) {
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* b = static_cast<const qwaxTreeCBDataStructBegin*>(record);
            const unsigned kind = b != nullptr ? b->struct_kind : 0;
            // Other struct kinds leave the switch and go to WriteTreeInVcdFmt, which writes the
            // bracket under its own name, without "\sv_" but with any folded prefix.
            if (b == nullptr || !(kind == 10 || kind == 11 || kind == 15 || kind == 16)) break;
            [[fallthrough]];
        }
        case QWAX_TCB_RECORD_BEGIN: {
            if (record == nullptr) return 1;
            // The name is read as the first pointer of the record for both record types, so it
            // must stay the first member of the struct record too.
            const char* bracket = *static_cast<char**>(record);
            if (bracket == nullptr) return 1;
            char local[1024];
            char* name = local;
            // snprintf returns the full length even when it cuts the text. "\sv_" takes 4
            // characters, so a name of 1019 still fits the local buffer with its terminator, and
            // one of 1020 goes to the heap.
            const int n = std::snprintf(local, sizeof local, "\\sv_%s", bracket);
            if (n < 0) {
                sysWarn("Unexpected error happen.\n");
                return 1;
            }
            if (static_cast<size_t>(n) >= sizeof local) {
                name = static_cast<char*>(qwrMalloc(static_cast<size_t>(n) + 1, "qwrObject::WriteTreeInSVFmt"));
                if (name == nullptr) {
                    sysWarn("Memory has been exhausted. \n");
                    return 1;
                }
                std::snprintf(name, static_cast<size_t>(n) + 1, "\\sv_%s", bracket);
            }
            // The SV writer's own brackets are not folded; inside a skipped
            // subtree they are skipped with it.
            BracketBegin(o, r, type, name, false);
            if (name != local) qwrFree(name);
            return 1;
        }
        case QWAX_TCB_RECORD_END:
        // An end record carries no kind here, and none is needed: brackets written with or without
        // "\sv_" are closed the same way.
        case QWAX_TCB_STRUCT_END: BracketEnd(o, r, type); return 1;
        default: break;
    }
    return WriteTreeInVcdFmt(type, client_data, record);
}
