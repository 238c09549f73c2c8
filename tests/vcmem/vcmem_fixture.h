// Shared helpers of the value-change memory tests: a byte writer for
// hand-built data areas and a stand-in for the reader services that block
// access asks (string arrays, property tables, field types, NV sizes).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"

namespace vcmemtest {

// Host-order bytes laid out by hand, the way the documented layouts say.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x) {
        v.push_back(x);
        return *this;
    }
    Bytes& u16(uint16_t x) { return raw(&x, 2); }
    Bytes& u32(uint32_t x) { return raw(&x, 4); }
    // A 64-bit value high word first, each word in host order.
    Bytes& hl(uint64_t x) { return u32(static_cast<uint32_t>(x >> 32)).u32(static_cast<uint32_t>(x)); }
    Bytes& f64(double d) { return raw(&d, 8); }
    Bytes& ptr(const void* p) { return raw(&p, sizeof p); }
    Bytes& raw(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        v.insert(v.end(), b, b + n);
        return *this;
    }
    Bytes& bytes(std::initializer_list<uint8_t> list) {
        v.insert(v.end(), list);
        return *this;
    }
    Bytes& zeros(size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    Bytes& pad4() {
        while (v.size() % 4) v.push_back(0);
        return *this;
    }
};

// Services of a reader as far as the tests need them.
struct FakeServices : qwrVCMemServices {
    // String value-change arrays by file index.
    std::deque<std::string> text;  // owns the strings
    std::vector<std::vector<char*>> arrays;
    unsigned file_idx = 0;
    bool session_range = false;
    unsigned nv_size = 0;
    unsigned predefined = 0;
    bool failure_detail = false;
    bool has_dyn_table = false;
    std::vector<char*> dyn_strs;
    int field_type = -1;
    bool base_packed = false;
    int base_packed_rc = 0;
    uint32_t order = 0x01020304;
    int read_string_calls = 0;
    int control_calls = 0;
    unsigned char last_ctrl = 0;

    // Adds a string array for the next file index; returns the index.
    unsigned AddArray(const std::vector<std::string>& strs) {
        std::vector<char*> arr;
        for (const auto& s : strs) {
            text.push_back(s);
            arr.push_back(text.back().data());
        }
        arrays.push_back(arr);
        return static_cast<unsigned>(arrays.size() - 1);
    }

    unsigned VarPtrGetVCQWAXIdx(const qwrVCVar*, const qwrVCMemHdr*) override { return file_idx; }
    bool GetStrVCArr(unsigned idx, char**& arr, uint32_t& size) override {
        if (idx >= arrays.size()) return qwrVCMemServices::GetStrVCArr(idx, arr, size);
        arr = arrays[idx].data();
        size = static_cast<uint32_t>(arrays[idx].size());
        return true;
    }
    qwaxRC ReadStringTypeVC() override {
        ++read_string_calls;
        return 0;
    }
    bool IsSessionRangeMode() override { return session_range; }
    uint32_t GetByteOrderWord() override { return order; }
    unsigned CalcateBusSizeByPatternStyle(const qwrVCVar*) override { return nv_size; }
    unsigned GetPredefinedPropStrCount(unsigned) override { return predefined; }
    bool HasFailureDetail() override { return failure_detail; }
    bool HasDynamicPropStrTable() override { return has_dyn_table; }
    qwaxRC GetDynamicPropStrByIdx(unsigned idx, char*& out) override {
        if (!has_dyn_table || idx >= dyn_strs.size()) return -1;
        out = dyn_strs[idx];
        return 0;
    }
    void SetPropValControlEventField(unsigned char ctrl, qwrPropVarValue2& rec, const qwrVCVar*, qwrVCMemHdr*) override {
        ++control_calls;
        last_ctrl = ctrl;
        rec.state = ctrl & 7;
    }
    int GetFieldTypeByIdcode(uint32_t) override { return field_type; }
    int IsBasePackedArray(uint32_t, bool& packed) override {
        packed = base_packed;
        return base_packed_rc;
    }
};

inline uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint2 U2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// A var of byte count b with the given flag words; its extra information
// lives in the object.
struct TestVar {
    void* extra = nullptr;
    qwrVCVar v;
    explicit TestVar(uint32_t b, uint32_t flags = 0, uint32_t flags2 = 0, uint8_t kind = 0) {
        v.byte_count = b;
        v.flags = flags;
        v.flags2 = flags2;
        v.kind = kind;
        v.extra_inf = &extra;
    }
    TestVar(const TestVar&) = delete;
    TestVar& operator=(const TestVar&) = delete;
};

constexpr uint32_t kPacked = qwrVCVar::QWR_VAR_PACKED;

}  // namespace vcmemtest
