// Element access of value-change memory blocks: the time, value and
// sequence number of element i of a block for every value pattern, the
// unpacking of packed bus values into a var's unpack buffer, and the result
// records that some patterns give as their value.
//
// qwrVCMemAccess is the value-change-memory part of a 2.x reader's per-file
// data: the file's value-change regions, the unpack mode, the per-reader
// result records and the index-value buffer. What it needs from the rest of
// the reader (string arrays, field types, property tables, the decoders of
// pattern 39) it asks through qwrVCMemServices.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "vcmem/vc_mem.h"

struct qwrVar;  // the hierarchy's var record; only passed through here

// The facts of a var record that block access reads. The var record
// describes itself with one of these (it may build one per call); extra_inf
// points at the record's own extra-information word, which the unpack
// buffer is hung on.
struct qwrVCVar {
    qwrVar* rec = nullptr;       // the var record described (handed back to the services)
    uint32_t byte_count = 0;     // bytes of one value; the bit count for one-byte-per-bit values
    uint32_t flags = 0;          // flag word (QWR_VAR_* below)
    uint32_t flags2 = 0;         // second flag word
    uint8_t kind = 0;            // var kind character
    void** extra_inf = nullptr;  // the var record's extra-information pointer

    bool Packed() const { return (flags & QWR_VAR_PACKED) != 0; }
    bool VhdlStdLogic() const { return (flags & QWR_VAR_VHDL_STD_LOGIC) != 0; }
    uint32_t VarType() const { return (flags >> 8) & 0x3F; }
    uint32_t NVStyle() const { return (flags2 >> 5) & 0xFF; }

    static constexpr uint32_t QWR_VAR_PACKED = 1u << 28;           // 4-state bus values stored 2 bits per bit
    static constexpr uint32_t QWR_VAR_VHDL_STD_LOGIC = 1u << 31;  // nine-state VHDL coding
};

// Var kind characters of SystemC signals and power vars, whose extra
// information is the larger record.
enum : uint8_t { QWR_VAR_KIND_SC_SIGNAL = 0x27, QWR_VAR_KIND_SC_PLAIN = 0x28, QWR_VAR_KIND_POWER = 0x29 };
// Var type of string vars whose values are indices into the string array.
constexpr uint32_t QWR_VAR_TYPE_STRING_IDX = 63;

// Extra information that holds a var's decoded-value (unpack) buffer; SystemC
// signal and power vars have two further words.
struct qwrVarDecodedInf {
    unsigned char* decoded_val;
};
struct qwrVarDecodedInfWide {
    unsigned char* decoded_val;
    uint32_t word[2];
};

// ---- result records ------------------------------------------------------------------
// Values that patterns give as a record. Each record is overwritten by the
// next accessor call that fills it.

// Multi-dimensional array (12): the address and the value bytes in the block.
struct qwrMDAValue {
    uint32_t addr;
    unsigned char* val;
};
// Event (36): the element's two words and its byte, widened.
struct qwrEventValue {
    uint32_t word[3];
};
// Index (38): the element's two words and the index value (in the reader's
// index-value buffer).
struct qwrIndexValue {
    uint32_t word[2];
    unsigned char* val;
};
// Property (7, 23).
struct qwrPropVarValue {
    qwaxXTag begin_xtag;
    qwaxXTag end_xtag;
    char* result;
    uint32_t seq_num;
};
// Property in the new value form: the same, completed from the control byte
// by the decoders' SetPropValControlEventField.
struct qwrPropVarValue2 {
    qwaxXTag begin_xtag;
    qwaxXTag end_xtag;
    char* result;
    uint32_t seq_num;
    char* src_text;    // source text, or null
    uint32_t str_idx;  // string index of the event
    uint8_t state;
    uint8_t source;
    uint8_t no_event;  // 1 when the value change is no event
};

// The flag byte of the NV element read last (process-wide).
unsigned char qwrVCMemLastNVFlag();

// ---- what the rest of the reader answers ---------------------------------------------

// Every answer has a neutral default ("none", "not available").
class qwrVCMemServices {
public:
    virtual ~qwrVCMemServices() = default;
    // Index of the value-change file that holds the var's block (0: the main file).
    virtual unsigned VarPtrGetVCQWAXIdx(const qwrVCVar* var, const qwrVCMemHdr* blk);
    // The string value-change array of file file_idx (interned strings) and
    // its size; false when the file has none.
    virtual bool GetStrVCArr(unsigned file_idx, char**& arr, uint32_t& size);
    // Reads string values that arrived since the last read into the arrays.
    virtual qwaxRC ReadStringTypeVC();
    // The reader is in session-range mode (transaction blocks then hold deltas).
    virtual bool IsSessionRangeMode();
    // The file's byte-order word (index values of string fields are stored in it).
    virtual uint32_t GetByteOrderWord();
    // Bytes of one value of an NV block by the var's NV style.
    virtual unsigned CalcateBusSizeByPatternStyle(const qwrVCVar* var);
    // Time and value of element i of a pattern-39 block.
    virtual qwaxRC SearchAndRetrieveXTagVCByVCMemIdx(qwrVCMemHdr* blk, unsigned i, uint2* xtag, unsigned char** val);
    // Property values: the predefined property-string count of file file_idx,
    // failure details in the file, the reader-made property-string table.
    virtual unsigned GetPredefinedPropStrCount(unsigned file_idx);
    virtual bool HasFailureDetail();
    virtual bool HasDynamicPropStrTable();
    virtual qwaxRC GetDynamicPropStrByIdx(unsigned idx, char*& out);
    virtual void SetPropValControlEventField(unsigned char ctrl, qwrPropVarValue2& rec, const qwrVCVar* var,
                                             qwrVCMemHdr* blk);
    // Index vars: the base type of a field idcode (-1 unknown) and whether it
    // is a packed array (non-zero result: no field types).
    virtual int GetFieldTypeByIdcode(uint32_t field_idcode);
    virtual int IsBasePackedArray(uint32_t field_idcode, bool& packed_array);
};

// ---- the accessors ---------------------------------------------------------------------

// i is a raw element index (extra elements included); callers pass real
// elements. Results are qwaxRC: 0, -1 (with the reader's error report where
// stated), -3 when memory is exhausted.
class qwrVCMemAccess {
public:
    // services may be null (every answer then takes its default). Reads the
    // unpack settings from the settings object.
    explicit qwrVCMemAccess(qwrVCMemServices* services);
    ~qwrVCMemAccess();
    qwrVCMemAccess(const qwrVCMemAccess&) = delete;
    qwrVCMemAccess& operator=(const qwrVCMemAccess&) = delete;

    qwrVCRegions& Regions() { return regions_; }
    qwrVCMemServices& Services() { return *svc_; }

    // The general accessor: time, value pointer and sequence number (0 when
    // the element has none) of element i. A null block or one without real
    // elements gives -1 without a message.
    qwaxRC GetXTagValSeqNumByVCMemIdx(const qwrVCVar* var, uint2* xtag, unsigned char** val, unsigned* seq,
                                      qwrVCMemHdr* blk, unsigned i);
    // The time of element i only.
    qwaxRC GetXTagByVCMemIdx(const qwrVCVar* var, uint2* xtag, qwrVCMemHdr* blk, unsigned i);
    // Element i of a block of a file with delta cycles (patterns 0, 4, 5, 9,
    // 17, 18, 19, 32, 40); delta cycle and group id only for pattern 0.
    qwaxRC GetXTagDCGIdValByVCMemIdx(const qwrVCVar* var, uint2* xtag, unsigned* delta_cycle, unsigned* group_id,
                                     unsigned char** val, qwrVCMemHdr* blk, unsigned i);
    // The value pointer for drawing; *val untouched for patterns drawing does
    // not show.
    void _Draw_GetVC(const qwrVCVar* var, unsigned char** val, qwrVCMemHdr* blk, unsigned i);
    // The still-packed value bytes of element i (patterns 5, 6, 10, 11).
    qwaxRC GetCompressedValByVCMemIdx(const qwrVCVar* var, unsigned char** val, qwrVCMemHdr* blk, unsigned i);
    // The value of element i of an NV block (null for flag 1).
    qwaxRC GetSpecialFlagPatternValByVCMemIdx(const qwrVCVar* var, unsigned char** val, qwrVCMemHdr* blk, unsigned i);
    // Element i of a property block (dynamic: pattern 23).
    qwaxRC GetPropVarValByVCMemIdx(qwaxXTag& begin, qwaxXTag& end, char*& result, unsigned& seq,
                                   unsigned char& ctrl, qwrVCMemHdr* blk, unsigned i, char*& failure_detail,
                                   const qwrVCVar* var, char dynamic);
    // Finds the predefined "failure" and "no-match" strings below count c.
    qwaxRC __FindFailureAndNoMatchHashIndex(unsigned& failure_idx, unsigned& nomatch_idx, unsigned c,
                                            const qwrVCVar* var, unsigned file_idx);
    // Element i of a transaction block (full-width times; deltas in
    // session-range mode).
    qwaxRC GetTransVarValByVCMemIdx(uint2* xtag, unsigned char** val, unsigned* seq, qwrVCMemHdr* blk, unsigned i);
    qwaxRC GetTransVarValByVCMemIdxWithDltTag(uint2* xtag, unsigned char** val, unsigned* seq, qwrVCMemHdr* blk,
                                              unsigned i);
    // Copies an index value of len bytes (field type t) into the index-value
    // buffer; string fields are resolved in the string array of file_idx.
    qwaxRC __CopyIndexVal(const unsigned char* bytes, int len, int field_type, bool base_packed_array,
                          unsigned file_idx);
    // Makes the index-value buffer (1,024 bytes) or replaces it by one of
    // exactly need bytes when need is larger: 0 or -3.
    qwaxRC __GetMemoryForIndexVCBuf(uint64_t need);
    // True (with a message) when idx is not below the size of file file_idx's
    // string array.
    bool DoesIdxOverStrArrSize(unsigned idx, unsigned file_idx);

    // ---- unpack buffers ----
    // The buffer to unpack the var's next value into: the var's decoded-value
    // buffer, or in the new-buffer mode a fresh buffer; null after a message.
    unsigned char* GetBusDecompressBuf(const qwrVCVar* var);
    // Sets the new-buffer mode as the settings allow.
    void SetDecompressBusToNewBuf(char on);
    bool GetDecompressBusToNewBuf() const { return new_buf_mode_; }
    // The use-malloc flag of the new-buffer mode.
    char qwrGetDecompressNewBufUsingMallocFlag() const { return new_buf_use_malloc_; }
    void qwrSetDecompressNewBufUsingMallocFlag(char on) { new_buf_use_malloc_ = on ? 1 : 0; }
    // The on-the-fly region, opened on first use; null after a message.
    _vmalloc_s* OnTheFlyVC_InitVM();
    // Gives the var its extra information and decoded-value buffer (byte
    // count bytes) from the dynamic region when missing: 0, -1 (null var),
    // -3 (memory exhausted).
    qwaxRC AllocBCNDecodedValMem(const qwrVCVar* var);

    // The client asked for the new property value form.
    void qwrUseNewPropVal() { use_new_prop_val_ = true; }

    // Per-reader result records.
    const qwrEventValue& EventValue() const { return event_val_; }
    const qwrIndexValue& IndexValue() const { return index_val_; }
    uint64_t IndexValBufCapacity() const { return index_buf_cap_; }

private:
    struct StrArr {
        char** arr = nullptr;
        uint32_t size = 0;
    };
    // Value of element i of the fixed-size families; draw selects the
    // drawing form (its own MDA record, no error reports). 0, -1.
    qwaxRC FixedValue(const qwrVCVar* var, qwrVCMemHdr* blk, const qwrVCMemLayout& L, unsigned i,
                      unsigned char** val, bool draw);
    // Unpacks the var's value at elem into its unpack buffer.
    qwaxRC Unpack(const qwrVCVar* var, void (*unpack)(unsigned, const unsigned char*, unsigned char*),
                  const unsigned char* elem, unsigned char** val);
    // Value, time and sequence number of element i of the fixed-size and NV
    // families; a bad layout or time is reported with the texts given.
    qwaxRC SizedElement(const qwrVCVar* var, qwrVCMemHdr* blk, unsigned i, uint2* xtag, unsigned char** val,
                        unsigned* seq, const char* time_dbg, const char* time_user);
    qwaxRC NVValue(const qwrVCVar* var, qwrVCMemHdr* blk, const qwrVCMemLayout& L, unsigned i, unsigned char** val,
                   bool draw);
    // The string array entry idx of the block's file (34, 35); null after
    // the report.
    char** StringEntry(const qwrVCVar* var, qwrVCMemHdr* blk, uint32_t idx, const char* where);
    qwaxRC IndexValue(const qwrVCVar* var, qwrVCMemHdr* blk, const unsigned char* elem, unsigned char** val);
    qwaxRC PropertyElement(const qwrVCVar* var, qwrVCMemHdr* blk, unsigned i, uint2* xtag, unsigned char** val,
                           unsigned* seq);
    uint64_t ElemSize(const qwrVCVar* var, const qwrVCMemHdr* blk);
    unsigned char* MallocUnpackBuf(uint64_t size);

    qwrVCMemServices* svc_;
    qwrVCRegions regions_;
    bool new_buf_mode_ = false;
    char new_buf_use_malloc_ = 0;
    void* malloc_unpack_bufs_ = nullptr;  // chain of new-buffer-mode buffers from the tagged allocator
    qwrEventValue event_val_{};
    qwrIndexValue index_val_{};
    unsigned char* index_buf_ = nullptr;
    uint64_t index_buf_cap_ = 0;
    bool use_new_prop_val_ = false;
    bool prop_idx_found_ = false;
    unsigned prop_failure_idx_ = 0;
    unsigned prop_nomatch_idx_ = 0;
};
