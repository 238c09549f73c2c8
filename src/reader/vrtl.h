// The virtual-object services the reader layer's files share: the open's
// steps (reader/vrtlopen.cpp), the tables and maps (reader/vrtlmap.cpp) and
// the hierarchy calls over the sources (reader/vrtltree.cpp).
#pragma once

#include <cstdint>
#include <functional>

#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "qwaxTreeCB.h"

// Same design: both annotations hold "SL=" followed by at least eight
// characters, and those eight agree.
bool VrtlSameAnnotation(const char* a, const char* b);
// Same scale unit: "1 ns", "1.0NS" and "01ns" agree; "10ns" and "1ns" do not.
bool VrtlSameScaleUnit(const char* a, const char* b);

// Opens and checks the record's sources into objs (room for the record's
// source count); count: how many were accepted. 0, or -1 with every source
// it opened closed again. When given, recordIndex (the same room) gets, for
// each accepted source in its final place, its place in the record.
qwaxRC VrtlOpenAndInspectSourceFiles(qwaxVrtlFileInfo& info, qwrOpenOption option, unsigned& count,
                                     qwrRealObject** objs, IJoinedFile* container, char kxw,
                                     unsigned* recordIndex = nullptr);
// Same hierarchy in every switch source, then the sources in time order
// without overlap: 0 or -1.
qwaxRC VrtlSortAndCheckSwitchFiles(unsigned& count, qwrRealObject** objs);
// The running idcode, data-type and field-type offsets of a split, stitch or
// streamlined object over its first count sources: 0 or -1.
qwaxRC VrtlCheckLimitationForSplitStich(qwaxVrtlFileInfo& info, qwrRealObject* v, unsigned count);

// The virtual idcode of var real of source index (after growth, in the row
// that brought it); -1 when the source has no such var.
int qwrVrtlVirtualVarIdcode(const qwrRealObject* v, unsigned index, int real);

// The hash tables of a virtual object, by what they hold.
enum qwrVrtlTableKind { kVrtlKeyTable, kVrtlFileGapTable, kVrtlGapListTable, kVrtlStreamlinedTable };
sysHashStruct* qwrVrtlMakeTable(qwrVrtlTableKind kind, unsigned buckets = 64);
// The file-gap table with its region and pool, filled with every file gap
// of the object's sources: 0, or -1 after the message.
qwaxRC qwrVrtlMakeFileGapTable(qwrRealObject* v);
// Reads the tree of every value-change file of a streamlined object once,
// linking its vars to the header's: 0 or -1.
qwaxRC qwrVrtlLinkStreamlinedSources(qwrRealObject* v);

// The hierarchy calls of a virtual object, spread over its sources.
enum class qwrVrtlTreeCall { ScopeVar, PropScopeVar, ScopeOnly, Tree, TreeWithoutCBVar };
// cb non-null: the call's temporary callback pair.
qwaxRC qwrVrtlReadTree(qwrRealObject* v, qwrVrtlTreeCall call, qwaxTreeCBFunc cb, void* clientData, bool temporary);

// Partial scope loading over the sources: the tree lists (switch: source 0;
// split, stitch: each source; streamlined: the header and the plain
// sources; the first failure ends the call), and one level by a link
// (switch: index 0, source 0 reports and the others read silently; split,
// stitch: the source at index; streamlined: the header file).
qwaxRC qwrVrtlReadTreeList(qwrRealObject* v);
qwaxRC qwrVrtlReadScopeByLogUOff(qwrRealObject* v, qwaxLogUOff& off, unsigned short index, bool vars);
// Opens the module-base instance of virtual definition ft_idcode in the
// definition stack of source index for a walk by a link: 0, -1, -3.
qwaxRC qwrVrtlEnterInstance(qwrRealObject* v, unsigned short index, int ft_idcode);
// The var list at a var position of source index (switch: index 0, source 0
// reports and the others read silently).
qwaxRC qwrVrtlReadVarByLogUOff(qwrRealObject* v, qwaxLUOff* luoff, unsigned short index);
// The event trees of the sources (as the tree lists).
qwaxRC qwrVrtlReadEventTree(qwrRealObject* v, char with_vars, char incremental);
// The field-type definitions of every source that has them, each from block
// 0 (switch: source 0 reports, the others read silently).
qwaxRC qwrVrtlReadFieldTypeDef(qwrRealObject* v, qwaxTreeCBFunc cb, void* clientData, unsigned int& blk_idx);
// The data-type definitions of the sources from block blk_idx on (switch:
// source 0 reports, the others read silently from block 0; split, stitch:
// each source from block 0, the first failure ends; streamlined: the header
// and the plain sources, each going on from the block the previous one
// left). temporary: the caller's callback pair, every source (but a
// streamlined one) starting from the caller's block.
qwaxRC qwrVrtlReadDataTypeDef(qwrRealObject* v, qwaxTreeCBFunc cb, void* clientData, bool temporary,
                              unsigned int& blk_idx);
// Asks the source a virtual field-type idcode belongs to, with its own
// idcode, inside the bracket with the object's callback; the answer in
// *result. 0, or the failure of the mapping or the bracket.
qwaxRC qwrVrtlOnFieldSource(qwrRealObject* v, int ft_idcode, const std::function<qwaxRC(qwrRealObject*, int)>& ask,
                            qwaxRC* result);

// The tree callback that links the vars of a streamlined value-change file
// while the open reads it; the client data is that source object.
char qwrVrtlStreamlinedVarCB(qwaxTreeCBType type, void* clientData, void* record);
