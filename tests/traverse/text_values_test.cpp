// String vars whose runs hand out texts: a run of string indexes (34) gives
// the text itself, which may be shorter than the var's byte count. What
// reads such values by the byte count reads the text with zeros after it
// and never past it: the drawing steps (the drawing buffer) and the members
// of packed handles (the decoded top values).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "load/record_file.h"

namespace {

using namespace recordtest;

qwaxXTag XT(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

const std::vector<std::string> kTexts = {"", "a", "idle", "a text of more than twelve bytes"};
// Text kOrder[k] at time 100 + 10 k.
constexpr uint32_t kOrder[] = {1, 2, 0, 3};

// A text as n bytes: cut at n, zeros after it.
Bytes Padded(const std::string& s, uint32_t n) {
    Bytes b(n, 0);
    std::memcpy(b.data(), s.data(), std::min<size_t>(s.size(), n));
    return b;
}

// A file of one string var (idcode 5) of `bytes` bytes whose run of string
// indexes holds the four texts, loaded (format 2.minor).
std::unique_ptr<StreamFile> TextFile(uint32_t bytes, uint8_t minor = 3) {
    auto f = std::make_unique<StreamFile>(minor);
    f->Tree({}, [&](TreeBuilder& t) {
        Var v;
        v.name = "s";
        v.type = 63;
        v.idcode = 5;
        v.lbit = static_cast<int32_t>(bytes) - 1;
        t.var(v);
    });
    for (const std::string& s : kTexts) f->vc().add_string(s);
    std::vector<VcChange> ch;
    for (uint32_t k = 0; k < 4; ++k) {
        Bytes v(bytes, 0);
        std::memcpy(v.data(), &kOrder[k], 4);
        ch.push_back(BusValue(100 + 10 * k, v));
    }
    f->vc().begin_session(100, 200);
    f->vc().add_node(5, {{BusRun(kPatBus34, bytes, ch)}});
    f->vc().end_session();
    f->Open(VCCTNR_AVL);
    EXPECT_EQ(f->Load({5}), 0);
    return f;
}

TEST(TextValues, DrawingStepsCopyTheTextWithZerosAfterIt) {
    for (uint32_t bytes : {12u, 4u}) {
        SCOPED_TRACE(bytes);
        auto f = TextFile(bytes);
        qwrRealObject* o = f->obj();
        qwaxXTag s = XT(100), e = XT(140);
        ASSERT_EQ(o->qwrSetDrawWindow(&s, &e, 4), 0);
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(5);
        ASSERT_NE(h, nullptr);
        unsigned char* value = nullptr;
        int np = -5;
        char has_next = 0;
        qwaxXTag npx{0, 0}, vcx{0, 0};
        h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, 0, &vcx);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(Bytes(value, value + bytes), Padded(kTexts[kOrder[0]], bytes));
        std::vector<Bytes> drawn;
        for (int step = 0; step < 8; ++step) {
            char glitch = 0, has_x = 0, is_dense = 0;
            int count = 0;
            unsigned char* xv = nullptr;
            value = nullptr;
            const qwaxRC rc = h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, 0, &is_dense, &vcx);
            if (value != nullptr) drawn.emplace_back(value, value + bytes);
            if (rc != 0) break;
        }
        ASSERT_FALSE(drawn.empty());
        std::vector<Bytes> texts;
        for (uint32_t k : kOrder) texts.push_back(Padded(kTexts[k], bytes));
        for (const Bytes& d : drawn) EXPECT_NE(std::find(texts.begin(), texts.end(), d), texts.end());
        EXPECT_EQ(drawn.back(), texts.back());
        h->qwrFree();
    }
}

// A member of a packed handle walks the bytes of its range of the padded
// texts, one value change where they differ from the one before.
TEST(TextValues, PackedMembersTakeTheTextWithZerosAfterIt) {
    constexpr uint32_t kBytes = 12;
    auto f = TextFile(kBytes);
    struct Range {
        uint32_t offset, size;
    } ranges[] = {{0, 4}, {1, 2}, {6, 6}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
        std::vector<std::pair<uint64_t, Bytes>> want;
        for (uint32_t k = 0; k < 4; ++k) {
            const Bytes all = Padded(kTexts[kOrder[k]], kBytes);
            const Bytes part(all.begin() + r.offset, all.begin() + r.offset + r.size);
            if (want.empty() || want.back().second != part) want.emplace_back(100 + 10 * k, part);
        }
        qwrVCIterOne* h = f->obj()->qwrCreatePackedVCTrvsHdl(5, r.size, r.offset, r.size);
        ASSERT_NE(h, nullptr);
        std::vector<std::pair<uint64_t, Bytes>> got;
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
            got.emplace_back(U64(t), Bytes(v, v + r.size));
        } while (got.size() < 100 && h->qwrGotoNextVC() == 0);
        EXPECT_EQ(got, want);
        h->qwrFree();
    }
}

// The search for an X value by walking the values (files before 2.3) reads
// each text with zeros after it, never past it: texts hold no X.
TEST(TextValues, TheSearchForAnXWalksTheTextsWithZerosAfterThem) {
    for (uint32_t bytes : {12u, 40u}) {
        SCOPED_TRACE(bytes);
        auto f = TextFile(bytes, 2);
        qwaxXTag s = XT(0), e = XT(300);
        EXPECT_EQ(f->obj()->qwrIsVarHasXWithinTimeRange(5, &s, &e), 0);
    }
}

}  // namespace
