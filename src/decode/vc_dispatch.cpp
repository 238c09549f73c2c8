// The table of value patterns: for every pattern code what the frame does
// before the run's records (the prefix, the encoding and value size it
// writes into the var) and the reader of the records.
//
// Every code that value-change blocks may hold has its prefix row here; a
// row without a reader answers "Unrecognized value pattern." until its
// decoder is built, which then only sets the row's reader (and flags):
//   4, 34, 35  n-byte bus            BCN_ReadVCOnDemand (code, delta-cycle flag)
//   5, 24      a/b-plane bus         BCN_AB_BUS_ReadVCOnDemand (code 24: difference form)
//   6          VHDL enumerated bus   BCN_VHDL_CBUS_ReadVCOnDemand
//   7, 27      property              BCN_PROP_NEW_ReadVCOnDemand / BCN_PROP_ReadVCOnDemand
//   9, 28      transaction           BCN_TRANS_ReadVCOnDemand (the node by reference)
//   10, 25     c/d bus               BCN_CD_BUS_ReadVCOnDemand (code 25: difference form)
//   11, 26     a/b memory            BCN_AB_MEM_ReadVCOnDemand (code 26: difference form)
//   12         multi-dimensional     BCN_MDA_ReadVCOnDemand
//   13, 14, 16 coverage, lists       BCN_COVERAGE / BCN_OBSOLETE_LIST / BCN_LIST_ReadVCOnDemand
//   15         class instance        BCN_INST_ReadVCOnDemand (the node by reference)
//   17, 18, 19 compressed bus        BCN_CMPR_BUS_ReadVCOnDemand (code)
//   20, 21     second-form planes    BCN_AB_BUS2 / BCN_CD_BUS2_ReadVCOnDemand
//   22         raw string            RAW_STRING_ReadVCOnDemand
//   29, 30, 31 method recordings     BCN_METHOD / BCN_METHOD_SEQ / BCN_METHOD_SNAPSHOT_ReadVCOnDemand
//   32         real                  REAL_BCN_ReadVCOnDemand (delta-cycle flag)
//   33         thread sequence       BCN_THREAD_SEQ_ReadVCOnDemand
//   36, 37, 38 event, relation, index BCN_EVENT / BCN_RELATION / BCN_INDEX_ReadVCOnDemand
//   40         NV bus                BCN_NV_ReadVCOnDemand
// Codes 1, 2, 8, 23, 39 and 41-127 never start a run.
#include "decode/vc_decode_internal.h"
#include "decode/vc_decode.h"
#include "file/qwrData20.h"
#include "qwrMethodSeqValue.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrVCDecodeState)

namespace {

qwaxRC ReadScalarRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BC1_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, static_cast<char>(run.cont),
                                    static_cast<char>(run.dc));
}

qwaxRC ReadClockRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BC1_CLK_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, static_cast<char>(run.cont));
}

qwaxRC ReadNByteRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, static_cast<char>(run.dc), run.code);
}
qwaxRC ReadABRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_AB_BUS_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code == 24 ? 1 : 0,
                                           static_cast<char>(run.dc));
}
qwaxRC ReadCDRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_CD_BUS_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code == 25 ? 1 : 0);
}
qwaxRC ReadABMemRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_AB_MEM_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code == 26 ? 1 : 0,
                                           static_cast<char>(run.dc));
}
qwaxRC ReadAB2Run(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_AB_BUS2_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadCD2Run(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_CD_BUS2_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadVhdlRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_VHDL_CBUS_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadRealRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->REAL_BCN_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, static_cast<char>(run.dc));
}
qwaxRC ReadRawStringRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->RAW_STRING_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadCmprRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_CMPR_BUS_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code);
}
qwaxRC ReadNVRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_NV_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, 0);
}
qwaxRC ReadMethodRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_METHOD_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadMethodSeqRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_METHOD_SEQ_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
// A snapshot is followed by its end marker like any run: after 0xC0 the
// frame reads the next pattern byte (the sequence run) and dispatches it.
qwaxRC ReadSnapshotRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_METHOD_SNAPSHOT_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadThreadRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_THREAD_SEQ_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadPropertyRun(qwrDisk* disk, qwrVCRun& run) {
    if (disk->IsNewPropVal())
        return disk->BCN_PROP_NEW_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code);
    return disk->BCN_PROP_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code);
}
qwaxRC ReadTransRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_TRANS_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker, run.code);
}
qwaxRC ReadCoverageRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_COVERAGE_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadListRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_LIST_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadObsoleteListRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_OBSOLETE_LIST_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadMdaRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_MDA_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadInstanceRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_INST_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}

qwaxRC ReadEventRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_EVENT_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadRelationRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_RELATION_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}
qwaxRC ReadIndexRun(qwrDisk* disk, qwrVCRun& run) {
    return disk->BCN_INDEX_ReadVCOnDemand(run.sbuf, run.var, *run.node, *run.marker);
}

struct PatternTable {
    qwrVCPatternRow rows[QWR_VC_PATTERN_COUNT]{};

    constexpr void prefix(unsigned code, uint8_t kind, uint8_t enc = 0, uint32_t size = 0, uint8_t flags = 0) {
        rows[code].prefix = kind;
        rows[code].enc = enc;
        rows[code].size = size;
        rows[code].flags = flags;
    }

    constexpr PatternTable() {
        // Logic values.
        prefix(0, QWR_VC_PREFIX_FIXED, 0, 1, QWR_VC_ROW_SCALAR);
        rows[0].reader = ReadScalarRun;
        prefix(3, QWR_VC_PREFIX_FIXED, 0, 1, QWR_VC_ROW_CLOCK);
        rows[3].reader = ReadClockRun;
        // The patterns whose decoders come later (no reader yet).
        for (unsigned code : {4u, 5u, 6u, 7u, 10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u, 19u, 20u, 21u, 24u, 25u, 26u,
                              27u, 34u, 35u})
            prefix(code, QWR_VC_PREFIX_READ);
        prefix(15, QWR_VC_PREFIX_SIZE, 0, 4);
        prefix(22, QWR_VC_PREFIX_RAW_STRING, 0, 4);
        prefix(29, QWR_VC_PREFIX_FIXED, 2, 4, QWR_VC_ROW_NEEDS_DC);
        prefix(30, QWR_VC_PREFIX_SIZE, 0, sizeof(qwrMethodSeqValue), QWR_VC_ROW_NEEDS_DC);
        prefix(31, QWR_VC_PREFIX_SIZE, 0, sizeof(qwrMethodSeqValue), QWR_VC_ROW_NEEDS_DC);
        prefix(32, QWR_VC_PREFIX_FIXED, 3, 8);
        prefix(33, QWR_VC_PREFIX_SIZE, 0, 32, QWR_VC_ROW_NEEDS_DC);
        prefix(36, QWR_VC_PREFIX_FIXED, 0, 9);
        prefix(37, QWR_VC_PREFIX_SIZE, 0, 16);
        prefix(38, QWR_VC_PREFIX_INDEX);
        rows[36].reader = ReadEventRun;
        rows[37].reader = ReadRelationRun;
        rows[38].reader = ReadIndexRun;
        prefix(40, QWR_VC_PREFIX_STYLE_READ);
        // Vectors, buses, reals, strings, compressed buses, special flags.
        for (unsigned code : {4u, 34u, 35u}) rows[code].reader = ReadNByteRun;
        rows[5].reader = rows[24].reader = ReadABRun;
        rows[10].reader = rows[25].reader = ReadCDRun;
        rows[11].reader = rows[26].reader = ReadABMemRun;
        rows[20].reader = ReadAB2Run;
        rows[21].reader = ReadCD2Run;
        rows[6].reader = ReadVhdlRun;
        rows[32].reader = ReadRealRun;
        rows[22].reader = ReadRawStringRun;
        for (unsigned code : {17u, 18u, 19u}) rows[code].reader = ReadCmprRun;
        rows[40].reader = ReadNVRun;
        // Property values and recordings.
        rows[7].reader = rows[27].reader = ReadPropertyRun;
        rows[29].reader = ReadMethodRun;
        rows[30].reader = ReadMethodSeqRun;
        rows[31].reader = ReadSnapshotRun;
        rows[33].reader = ReadThreadRun;
        // Array element changes.
        rows[12].reader = ReadMdaRun;
        // Transactions (no prefix), coverage, lists and class instances.
        rows[9].reader = rows[28].reader = ReadTransRun;
        rows[13].reader = ReadCoverageRun;
        rows[14].reader = ReadObsoleteListRun;
        rows[15].reader = ReadInstanceRun;
        rows[16].reader = ReadListRun;
        // The readers that take their node's facts from the frame.
        for (unsigned code : {0u, 3u, 4u, 5u, 24u, 32u, 34u, 35u}) rows[code].flags |= QWR_VC_ROW_KEEPS_NODE;
    }
};

}  // namespace

// Made when the program is compiled: every decoded node looks up its rows
// without a guard of a first use.
constexpr PatternTable kPatternTable{};

const qwrVCPatternRow& qwrVCPatternRowOf(unsigned code) { return kPatternTable.rows[code & QWR_VC_PATTERN_CODE]; }
