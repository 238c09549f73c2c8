// The plain var record: every mask combination, the field widths, the
// descriptor, class and void vars, hidden and dummy vars, the idcode and
// eifn readers, and the var record filled in the var storage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/cursor.h"
#include "sys/hash.h"
#include "tree/extrainf.h"
#include "tree/treedata.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Expected values of one reported var record. The constructor takes the common fields by position,
// so {"d", 2, 7, 0, 2} means idcode 2, bits [7:0], direction 2; whatever is left out is zero. The
// dummy, class and void flags and the descriptor have no constructor argument and are set by name
// afterwards.
struct Want {
    Want(std::string n = "", int32_t id = 0, int32_t left = 0, int32_t right = 0, uint8_t direction = 0,
         uint8_t bytesPerBit = 0, uint16_t dataType = 0)
        : name(std::move(n)), idcode(id), l(left), r(right), dir(direction), bpb(bytesPerBit), dt(dataType) {}
    std::string name;
    int32_t idcode, l, r;
    uint8_t dir, bpb;
    uint16_t dt;
    uint8_t dummy = 0, cls = 0, vd = 0;
    Bytes descriptor;
};

// One case of the mask table. The rows are brace-initialised by position, so a field added or
// moved here shifts the values in the rows below. When var is empty, raw is written in its place.
struct Row {
    const char* what;
    std::optional<Var> var;        // a record made by qwaxgen
    Bytes raw;                     // or a record given byte by byte
    // Applied twice to the same header, before and after the trees are added, so it must give the
    // same result when run again.
    std::function<void(Header20&)> header;
    // Compared with the result of the walk, not with that of opening: the file must open even in a
    // row whose record is damaged.
    bool ok = true;                // the list reads
    // Separate from ok because a hidden var reads without error and still gives no var record.
    bool reported = true;          // the var reaches the callback
    Want want;
    // Copied to native_hidden_var_cb before the walk; when set, a hidden var is reported too.
    bool native_hidden = false;
};

// Takes the var by value, so the caller's var keeps its own width code and can be reused in later
// rows.
Var WithIdcodeCode(Var v, int code) {
    v.idcode_code = code;
    return v;
}

}  // namespace

// Writes each row into a file of its own, walks it, and compares the outcome twice: with the
// record the callback got and with the record filled in the var storage under the same idcode.
TEST(VarRecord, MaskTable) {
    std::vector<Row> rows;
    rows.push_back({"scalar wire, one-byte idcode", V("clk", kVarWire, 1), {}, {}, true, true, {"clk", 1}});
    {
        Var v = V("d", kVarReg, 2, 7, 0);
        v.direction = 2;
        rows.push_back({"reg [7:0], direction byte", v, {}, {}, true, true, {"d", 2, 7, 0, 2}});
    }
    {
        Var v = V("b", kVarReg, 0x1234, 31, 16);
        v.bytes_per_bit = 2;
        v.direction = 1;
        v.dtidcode = 0x0203;
        rows.push_back({"two-byte idcode, bytes per bit, data type", v, {}, {}, true, true,
                        {"b", 0x1234, 31, 16, 1, 2, 0x0203}});
    }
    // -1 needs a signed field and 300 does not fit one byte, so the two bit numbers are stored in
    // different widths in one record. The range counts |-1 - 300| + 1 = 302 bits.
    rows.push_back({"int32 and u16 bit numbers, four-byte idcode", V("w", kVarWire, 0x12345678, -1, 300), {}, {}, true,
                    true, {"w", 0x12345678, -1, 300}});
    {
        Var v = V("h", kVarWire, 3, 65535, 0);
        // Forces the two-byte field. Sign extension would turn 0xFFFF into -1, while the row
        // expects 65535.
        v.lbit_code = 2;
        rows.push_back({"two-byte left bit 0xFFFF is unsigned", v, {}, {}, true, true, {"h", 3, 65535, 0}});
    }
    {
        // The same var goes into two rows that differ in native_hidden only: without it the walk
        // succeeds and reports nothing, with it the var arrives with its dummy flag and
        // descriptor.
        Var v = V("m", kVarWire, 5);
        v.dummy = v.hidden = v.mask2_flag = true;
        v.descriptor = B({0xAA, 0xBB});
        rows.push_back({"mask 2: a hidden var is not reported", v, {}, {}, true, false, {}});
        Want w{"m", 5};
        w.dummy = 1;
        w.descriptor = B({0xAA, 0xBB});
        rows.push_back({"mask 2: dummy, hidden, flag, descriptor with hidden vars on", v, {}, {}, true, true, w, true});
    }
    {
        // push_back copies v into the row, so the eifn record added after the first row appears
        // only in the second, which then carries two. Fields given as nullopt are absent from the
        // record.
        Var v = V("e", kVarWire, 0);
        v.eifn.push_back({1, 0x1234, std::nullopt});
        rows.push_back({"mask 3 with one eifn record: idcode 0", v, {}, {}, true, true, {"e", 0}});
        v.eifn.push_back({std::nullopt, std::nullopt, 0x12345678u});
        rows.push_back({"mask 3 with two eifn records: idcode 0", v, {}, {}, true, true, {"e", 0}});
    }
    {
        Var v = V("t", kVarWire, 7);
        v.masks = 2;
        rows.push_back({"mask 1 hands the width to mask 2: one byte", v, {}, {}, true, true, {"t", 7}});
        // 0x345 does not fit one byte, so this row also asks for width code 0x10, the two-byte
        // idcode.
        v.masks = 3;
        v.idcode = 0x345;
        rows.push_back({"mask 3 with the idcode field", WithIdcodeCode(v, 0x10), {}, {}, true, true, {"t", 0x345}});
    }
    // Given byte by byte: the type, the name "p" with its ending zero, then three bytes that each
    // have both 0x30 bits set. That width code continues a running idcode, and without a counter
    // the record must fail.
    rows.push_back({"mask 3: previous idcode plus one needs a counter", std::nullopt,
                    B({kVarWire, 'p', 0, 0x30, 0x30, 0x70}), {}, false, false, {}});
    {
        // The high word is 5 and the low word 9. Only the low word is expected in the callback
        // record, and the var storage is then looked up with 9 as well.
        Var v = V("x", kVarWire, 0x0000000500000009ull);
        rows.push_back({"extended idcode mask: eight bytes, low word kept", v, {},
                        [](Header20& h) {
                            h.fixed().set(hdr_fixed::checkpoint, 60);
                            h.extend_close().set(hdr_xclose::extend_idcode_mask, 1);
                            h.flush().set(hdr_flush::max_var_idcode, 20);
                            h.flush().set(hdr_flush::max_var_idcode_hi, 0);
                        },
                        true, true, {"x", 9}});
    }
    {
        // Both rows use the same name, type and idcode; only the wrapping tag differs, so exactly
        // one of the class and void flags must be set in each.
        Var c = V("obj", 63, 11);
        c.wrap = kTagClassVar;
        Want wc{"obj", 11};
        wc.cls = 1;
        rows.push_back({"class var", c, {}, {}, true, true, wc});
        c.wrap = kTagVoidVar;
        Want wv{"obj", 11};
        wv.vd = 1;
        rows.push_back({"void var", c, {}, {}, true, true, wv});
    }
    {
        // The descriptor is set through computed_descriptor, not descriptor, but is expected in
        // the same descriptor field of the reported record and of the var storage.
        Var v = V("cm", kVarWire | kVarComputed, 4);
        v.computed_descriptor = B({1, 2, 3});
        Want w{"cm", 4};
        w.descriptor = B({1, 2, 3});
        rows.push_back({"computed var of a computed file: leading descriptor", v, {},
                        [](Header20& h) { h.fixed().set(hdr_fixed::file_type, 8); }, true, true, w});
    }
    {
        // The two rows sit on either side of the limit: 4,097 bytes must fail and 4,096 must read
        // back whole.
        Var v = V("n", kVarWire, 1);
        v.descriptor = Bytes(4097, 0x5A);
        rows.push_back({"descriptor longer than 4,096 bytes", v, {}, {}, false, false, {}});
        v.descriptor = Bytes(4096, 0x5A);
        Want w{"n", 1};
        w.descriptor = v.descriptor;
        rows.push_back({"descriptor of 4,096 bytes", v, {}, {}, true, true, w});
    }
    {
        Var v = V("q", kVarWire, 1);
        v.bytes_per_bit = 5;
        rows.push_back({"bytes-per-bit code above 3", v, {}, {}, false, false, {}});
        // [2147483647:0] is 2^31 bits, and code 3 multiplies by 8, which gives 2^34 bytes. The
        // next row reaches 2^32 bits by its range alone, with code 0.
        Var big = V("big", kVarReg, 1, 0x7FFFFFFF, 0);
        big.bytes_per_bit = 3;
        rows.push_back({"a value of more than 2^32 bytes", big, {}, {}, false, false, {}});
        rows.push_back({"bit range of 2^32 bits", V("wide", kVarReg, 1, 0x7FFFFFFF, INT32_MIN), {}, {}, false, false,
                        {}});
    }
    // With file type 1 the slash in the name becomes a caret. The row after it has a leading
    // backslash, which keeps the name as written.
    rows.push_back({"var names converted in OZIX files", V("a/b", kVarWire, 1), {},
                    [](Header20& h) { h.fixed().set(hdr_fixed::file_type, 1); }, true, true, {"a^b", 1}});
    rows.push_back({"escaped names are not converted", V("\\a/b", kVarWire, 1), {},
                    [](Header20& h) { h.fixed().set(hdr_fixed::file_type, 1); }, true, true, {"\\a/b", 1}});

    // Each row gets a new header, file and recorder, so no var storage or tree state carries over
    // from the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Header20 h;
        TreeBuilder t;
        t.scope("top");
        if (row.var) t.var(*row.var);
        else t.raw(row.raw);
        t.up();
        TreeFile f(h);
        // The header's format before the trees are written; its counts after.
        if (row.header) row.header(f.header());
        f.add({t.build()});
        if (row.header) row.header(f.header());
        // An assertion that fails here ends the whole test, not just this row; the trace above
        // names the row that did it.
        ASSERT_EQ(f.open(), 0);
        // Has to come after open(), which creates the reader's data, and before the walk that
        // reads the flag.
        f.data().tree->native_hidden_var_cb = row.native_hidden;
        Recorder r;
        // false selects ReadScopeVarTree(0), the walk of the single tree added above, instead of
        // ReadTree.
        const qwaxRC rc = f.walk(r, false);
        EXPECT_EQ(rc == 0, row.ok) << rc;
        std::vector<Rec> vars;
        for (const Rec& e : r.recs)
            if (e.kind == QWAX_TCB_VAR) vars.push_back(e);
        // A record that fails to read must not reach the callback half filled, so a failing row
        // expects zero var records, just like a hidden var.
        EXPECT_EQ(vars.size(), row.reported ? 1u : 0u);
        if (row.ok) {
            // A whole walk ends in its upscope and end of tree.
            ASSERT_GE(r.strs().size(), 2u);
            // str() prints only the kind number for kinds without a name, so the last text is a
            // bare number.
            EXPECT_EQ(r.strs().back(), "4");
        }
        // Hidden and failing rows have no record to compare, and vars[0] below needs one.
        if (vars.size() != 1) continue;
        const Rec& v = vars[0];
        const Want& w = row.want;
        EXPECT_EQ(v.name, w.name);
        EXPECT_EQ(v.idcode, w.idcode);
        EXPECT_EQ(v.lbit, w.l);
        EXPECT_EQ(v.rbit, w.r);
        EXPECT_EQ(v.dir, w.dir);
        EXPECT_EQ(v.bpb, w.bpb);
        EXPECT_EQ(v.dt, w.dt);
        EXPECT_EQ(v.dummy, w.dummy);
        EXPECT_EQ(v.cls, w.cls);
        EXPECT_EQ(v.vd, w.vd);
        EXPECT_EQ(v.descriptor, w.descriptor);
        // The var storage's record of the idcode.
        const qwrVar* var = f.disk().GetVarPtrByVarIdcode(static_cast<uint32_t>(w.idcode));
        // Asserted, not expected, because the checks that follow read through the pointer.
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(var->lbitnum, w.l);
        EXPECT_EQ(var->rbitnum, w.r);
        EXPECT_EQ(var->len_descriptor, w.descriptor.size());
        if (!w.descriptor.empty()) {
            ASSERT_NE(var->descriptor, nullptr);
            EXPECT_EQ(Bytes(var->descriptor, var->descriptor + var->len_descriptor), w.descriptor);
        }
        EXPECT_EQ((var->inf2 & QWR_VAR_INF2_DUMMY) != 0, w.dummy != 0);
        // The bytes-per-bit code is compared without a shift, so it has to occupy the lowest bits
        // of inf.
        EXPECT_EQ(var->inf & QWR_VAR_INF_BYTES_PER_BIT, w.bpb);
        EXPECT_EQ(qwrVarDTIdcode(var), w.dt);
        // The subtraction is done in 64 bits because two int32 bit numbers can differ by more than
        // an int32 holds. For [31:16] with code 2 it gives 16 bits, then 16 << 2 = 64 bytes; a
        // scalar [0:0] with code 0 gives 1.
        const uint64_t bits = static_cast<uint64_t>(std::abs(static_cast<int64_t>(w.l) - w.r)) + 1;
        EXPECT_EQ(var->byte_count, bits << w.bpb);
    }
}

// Hiding a var only keeps it from the callback. Its storage record must still be filled, since it
// can be looked up by idcode, and the mask bits must arrive there. The second var, of type 49,
// checks the stream table in the same walk.
TEST(VarRecord, HiddenVarIsFilledAndMasksSetItsBits) {
    Var v = V("m", kVarWire, 5);
    v.dummy = v.hidden = v.mask2_flag = true;
    TreeFile f;
    f.add({OneScope({v, V("s", 49, 6)})});
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    const qwrVar* m = f.disk().GetVarPtrByVarIdcode(5);
    ASSERT_NE(m, nullptr);
    // Shows that the walk filled the record although the var is hidden and native_hidden_var_cb
    // was not set by this test.
    EXPECT_EQ(m->fill_state[0], 1u);
    EXPECT_NE(m->inf2 & QWR_VAR_INF2_DUMMY, 0u);
    EXPECT_NE(m->inf2 & QWR_VAR_INF2_MASK2_FLAG, 0u);
    EXPECT_NE(m->inf & QWR_VAR_INF_PACKED, 0u);  // a scalar logic var of a Verilog file
    // A stream var enters the stream table.
    EXPECT_NE(f.disk().GetStreamElemByHdl(6), nullptr);
    // The table is keyed by idcode and takes stream vars only: the wire with idcode 5 is in the
    // var storage but must not be found here.
    EXPECT_EQ(f.disk().GetStreamElemByHdl(5), nullptr);
    EXPECT_EQ(f.disk().GetStreamMaxAttrCount(6), 0);
}

// Every walk reads the descriptors again (a file still being written is
// walked after each synchronisation): a var keeps one copy of its
// descriptor, filled again in place, and an alias of another length under
// the same idcode leaves the var with the last one read.
TEST(VarRecord, RepeatedWalksKeepOneDescriptorCopyPerVar) {
    Var a = V("a", kVarWire, 1);
    a.descriptor = B({'a', 'b', 'c'});
    Var b = V("b", kVarWire, 2);
    b.descriptor = B({'x', 'y'});
    // Shares idcode 2 with b but has four descriptor bytes against two, so the stored length
    // changes twice in each later walk: from 4 to 2 at b, then back to 4 at the alias.
    Var alias = V("b_alias", kVarWire, 2);
    alias.descriptor = B({'p', 'q', 'r', 's'});
    TreeFile f;
    f.add({OneScope({a, b, alias})});
    ASSERT_EQ(f.open(), 0);
    // Address of a's descriptor after the first walk. Only a is compared by address, because its
    // length stays 3; b's descriptor changes length, so just its content is checked.
    const uint8_t* first = nullptr;
    for (int walk = 0; walk < 3; ++walk) {
        SCOPED_TRACE(walk);
        Recorder r;
        ASSERT_EQ(f.walk(r, false), 0);
        const qwrVar* va = f.disk().GetVarPtrByVarIdcode(1);
        const qwrVar* vb = f.disk().GetVarPtrByVarIdcode(2);
        ASSERT_NE(va, nullptr);
        ASSERT_NE(vb, nullptr);
        // The length is asserted before the string is built from it, so a wrong length stops the
        // test instead of reading a wrong range.
        ASSERT_EQ(va->len_descriptor, 3u);
        EXPECT_EQ(std::string(va->descriptor, va->descriptor + 3), "abc");
        ASSERT_EQ(vb->len_descriptor, 4u);
        EXPECT_EQ(std::string(vb->descriptor, vb->descriptor + 4), "pqrs");
        // Set before the comparison below, so the first walk compares the address with itself and
        // the two later walks do the real check.
        if (walk == 0) first = va->descriptor;
        EXPECT_EQ(va->descriptor, first);
    }
}

// An alias of another var type under the same idcode: the var's extra
// information is always the record of the var's own type, whatever order
// the two records come in and however often the tree is walked (value
// loading reads the record by the var's type: a property var holding an
// expression record would be written past its end).
TEST(VarRecord, AnAliasOfAnotherTypeKeepsTypeAndExtraInformationTogether) {
    // Gives the expected size of the extra-information record for a var type, after masking off
    // the two high bits of the type byte. Zero means that no size is checked, as for the plain
    // wire. A type added to the pairs below needs its case here, or its record goes unchecked.
    auto recordSize = [](uint8_t type) -> size_t {
        switch (type & 0x3F) {
            case 54: return sizeof(qwrPropVarExtraInf);
            case 48: return sizeof(qwrMdaVarExtraInf);
            case 51: return sizeof(qwrCoverageVarExtraInf);
            case 53: return sizeof(qwrListVarExtraInf);
            case 43: return sizeof(qwrExprVarExtraInf);
            case 39: return sizeof(qwrSCVarExtraInf);
            case 41: return sizeof(qwrPowerVarExtraInf);
            case 42: return sizeof(qwrInstanceVarExtraInf);
            default: return 0;
        }
    };
    // Gives the typed vars the one idcode 5, which makes any two of them aliases that share a
    // single var storage record.
    auto typed = [](std::string name, uint8_t type, Emit extra, int32_t l = 0, int32_t r = 0) {
        Var v = V(std::move(name), type, 5, l, r);
        v.extra = std::move(extra);
        return v;
    };
    const Var prop = typed("p", 54, ExtraProperty("clk", "req", {"a"}));
    const Var expr = typed("e", 43, ExtraExpr({"x", "y"}));
    const Var mda = typed("m", 48, ExtraMda({{3, 0}, {0, 1}}, 1, Bytes{1}), 3, 0);
    const Var cov = typed("c", 51, ExtraCoverage(4, "t", 1, 2, 0.5, {}));
    const Var list = typed("l", 53, ExtraList(1, ListElem{4, 0, 7, 0, 0}));
    const Var power = typed("w", 41, ExtraPower(6, 0, 4));
    const Var sc = typed("s", 39, ExtraScSignal(3, "src"));
    // Has no extra-information writer of its own, yet after the walk its storage must hold a
    // record of the instance size.
    const Var inst = typed("i", 42, Emit{});
    const Var wire = V("plain", kVarWire, 5);
    // Some pairs come in both orders, so neither type can win by its position. The pairs with the
    // plain wire cover the step to and from a type for which no record size is checked.
    const std::vector<std::pair<Var, Var>> pairs = {{prop, expr}, {expr, prop}, {mda, cov},  {list, power},
                                                    {sc, inst},   {inst, sc},   {cov, wire}, {wire, list}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first.name + " then " + second.name);
        TreeFile f;
        f.add({OneScope({first, second})});
        ASSERT_EQ(f.open(), 0);
        // The second walk starts with the storage left at the second type and meets the first type
        // again, so the record has to change type twice more before the check.
        for (int walk = 0; walk < 2; ++walk) {
            SCOPED_TRACE(walk);
            Recorder r;
            ASSERT_EQ(f.walk(r, false), 0);
            const qwrVar* var = f.disk().GetVarPtrByVarIdcode(5);
            ASSERT_NE(var, nullptr);
            // The var read last decides the type, and the record below must have the size that
            // belongs to that type, not to the first one.
            EXPECT_EQ(qwrVarTypeByte(var), second.type);
            // For the plain wire only the type is checked; extra_inf is not touched.
            if (recordSize(second.type) != 0) {
                EXPECT_EQ(qwrVarExtraInfRecordSize(var->extra_inf), recordSize(second.type));
            }
        }
    }
}

TEST(VarRecord, StreamTableKeepsEveryStreamPastItsGrowth) {
    // The table starts with 2,048 buckets and grows at three elements per
    // bucket: 7,000 stream vars make it grow, and every one stays found.
    constexpr uint32_t kStreams = 7000;
    std::vector<Var> vars;
    // 7,000 exceeds 2,048 * 3 = 6,144, the point of growth. The idcodes run 10, 13, 16 and so on
    // up to 21,007, with gaps that leave idcodes to look up in vain, such as 11 below.
    for (uint32_t i = 0; i < kStreams; ++i) vars.push_back(V("s" + std::to_string(i), 49, 10 + 3 * i));
    TreeFile f;
    f.add({OneScope(vars)});
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    uint32_t found = 0;
    // Counts the hits instead of expecting each one, so a broken table gives one failure with a
    // number rather than thousands.
    for (uint32_t i = 0; i < kStreams; ++i) found += f.disk().GetStreamElemByHdl(static_cast<int>(10 + 3 * i)) != nullptr;
    EXPECT_EQ(found, kStreams);
    EXPECT_EQ(f.disk().GetStreamElemByHdl(11), nullptr);
    // Creating an existing stream again adds nothing.
    ASSERT_EQ(f.disk().CreateStreamInHT(10 + 3 * 6500), 0);
    EXPECT_EQ(sysHashCount(f.disk().data20->tree->stream_hash), static_cast<int>(kStreams));
}

// A position of two zero words means that there is no var. Reading it succeeds without doing
// anything, whereas a null position pointer is an error.
TEST(VarRecord, EmptyPositionReadsNothing) {
    TreeFile f;
    f.add({OneScope({V("a", kVarWire, 1)})});
    ASSERT_EQ(f.open(), 0);
    qwaxLogUOff none{};
    // Starts at the opposite of the expected answer, so the check below proves that the call wrote
    // it.
    char empty = 0;
    EXPECT_EQ(f.disk().IsEmptyVarLogUOff(&none, &empty), 0);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(f.disk().ReadVarByLogUOff(&none, nullptr), 0);
    // No buffer may exist yet: the empty position must return before the reader creates one.
    EXPECT_EQ(f.data().tree->var_sbuf, nullptr);
    EXPECT_EQ(f.disk().ReadVarByLogUOff(nullptr, nullptr), -1);
    // A position read alone, with a buffer the reader keeps.
    Recorder r;
    f.disk().SetTreeCBFunc(RecordCB, &r);
    // The generator's position goes into the first word and zero into the second, which holds as
    // long as the position fits 32 bits, as it does in this small file.
    qwaxLogUOff pos{{static_cast<uint32_t>(f.written().enc.trees[0].var_at[0].pos), 0}};
    EXPECT_EQ(f.disk().IsEmptyVarLogUOff(&pos, &empty), 0);
    EXPECT_EQ(empty, 0);
    ASSERT_EQ(f.disk().ReadVarByLogUOff(&pos, nullptr), 0);
    // Only the var itself is reported; without a walk around it there are no begin-tree, scope or
    // end-tree records.
    EXPECT_EQ(r.strs(), std::vector<std::string>({"2 a#1"}));
    EXPECT_NE(f.data().tree->var_sbuf, nullptr);
}

TEST(VarRecord, IdcodeFieldReaders) {
    // The file is in reversed byte order on purpose. The rows still get host order unless they set
    // swap, so the readers must follow the argument and not the file's order.
    TreeFile f(Header20(2, kReversedOrder));
    f.add({OneScope({V("a", kVarWire, 1)})});
    ASSERT_EQ(f.open(), 0);
    qwrDisk& disk = f.disk();
    // From a bounded cursor: by codes, by flag bits; converted only on request.
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // want is compared only when rc is 0. used is the number of bytes the cursor must have
    // advanced, which can be more than the value kept: the eight-byte rows keep four bytes and
    // still consume eight.
    struct Row {
        const char* what;
        bool byFlags;
        uint32_t code;
        char extended, swap;
        int want;
        size_t used;
        qwaxRC rc;
    };
    const Row rows[] = {
        {"one byte", false, 0x00, 0, 0, 0x01, 1, 0},
        {"two bytes, host", false, 0x10, 0, 0, 0x0201, 2, 0},
        {"two bytes, swapped", false, 0x10, 0, 1, 0x0102, 2, 0},
        {"four bytes, swapped", false, 0x20, 0, 1, 0x01020304, 4, 0},
        {"eight bytes, extended, low word kept", false, 0x00, 1, 1, 0x05060708, 8, 0},
        {"code 0x30 has no width", false, 0x30, 0, 0, 0, 0, -1},
        {"flags: four-byte bit", true, 0x4, 0, 0, 0x04030201, 4, 0},
        {"flags: no bit, two bytes", true, 0x0, 0, 0, 0x0201, 2, 0},
        {"flags, extended: eight-byte bit", true, 0x8, 1, 0, 0x04030201, 8, 0},
        {"flags, extended: four bytes", true, 0x0, 1, 1, 0x01020304, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new cursor for each row, so pos() counts from the first byte.
        qwrCursor cur(bytes, sizeof bytes);
        // A value that no row expects, so a reader that returns 0 without storing a result is
        // noticed.
        int out = -7;
        // Two overloads. By flags, 0x4 picks four bytes over two, or with extended set 0x8 picks
        // eight over four. By codes, 0x00, 0x10 and 0x20 stand for one, two and four bytes; the
        // last 0x00 is the extended code, so code 0x00 reads one byte or, with extended set,
        // eight.
        const qwaxRC rc = row.byFlags
                              ? disk.ReadQwaxVarIdcodeByMask(cur, &out, row.code, 0x4, 0x8, row.extended, row.swap)
                              : disk.ReadQwaxVarIdcodeByMask(cur, &out, row.code, 0x00, 0x10, 0x20, 0x00,
                                                             row.extended, row.swap);
        EXPECT_EQ(rc, row.rc);
        if (rc == 0) {
            EXPECT_EQ(out, row.want);
            EXPECT_EQ(cur.pos(), row.used);
        }
    }
    // A cursor too short for the width fails instead of reading past it.
    qwrCursor shortCur(bytes, 3);
    int out = 0;
    EXPECT_EQ(disk.ReadQwaxVarIdcodeByMask(shortCur, &out, 0x20, 0x00, 0x10, 0x20, 0x00, 0, 0), -1);
    // The running idcode of width code 0x30.
    int counter = 41, id = 0;
    EXPECT_EQ(disk.ReadVarIdcode(0x30, &id, &counter, nullptr), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(disk.ReadVarIdcode(0x30, &id, nullptr, nullptr), -1);
}

namespace {

// The fields of a reported var record, for comparing two walks.
std::string VarText(const Rec& v) {
    std::string s = v.str() + " dt" + std::to_string(v.dt) + " dir" + std::to_string(v.dir) + " type" +
                    std::to_string(v.type) + " bpb" + std::to_string(v.bpb) + " flags" +
                    std::to_string(v.dummy) + std::to_string(v.cls) + std::to_string(v.vd) + " desc";
    for (uint8_t b : v.descriptor) s += " " + std::to_string(b);
    return s;
}

}  // namespace

// Every width a var record's fields can be stored in, in a record that lies
// whole in a var block and in the same record cut by a block's end after each
// of its bytes: the walk reports the same record and fills the same var
// storage record, in both byte orders. A damaged record fails with the same
// message wherever the block ends, and the var buffer stops at the same
// stream offset, where the field reads stop.
TEST(VarRecord, EveryFieldWidthReadsBackInAndAcrossBlocks) {
    struct Row {
        const char* what;
        Var var;
        std::function<void(Header20&)> header;
        const char* want;            // the reported record (VarText), or the warning of a damaged one
        // Lets a damaged record state how far the reader gets: 0 means that it stops at the
        // record's end, any other value that this many bytes stay unread.
        size_t stop_from_end = 0;    // damaged: bytes of the record after the place the read stops
    };
    std::vector<Row> rows;
    {
        Var v = V("a", kVarWire, 9, 7, 0);
        v.lbit_code = v.rbit_code = 1;
        v.idcode_code = 0x00;
        rows.push_back({"one-byte bit numbers and idcode", v, {}, "2 a#9[7:0] dt0 dir0 type15 bpb0 flags000 desc"});
    }
    {
        Var v = V("bus_b", kVarReg, 0x1234, 300, 2);
        v.lbit_code = v.rbit_code = 2;
        v.idcode_code = 0x10;
        v.direction = 3;
        v.bytes_per_bit = 1;
        v.dtidcode = 0x0222;
        rows.push_back({"two-byte bit numbers and idcode, direction and data type", v, {},
                        "2 bus_b#4660[300:2] dt546 dir3 type4 bpb1 flags000 desc"});
    }
    {
        // The idcode has four different bytes, so a wrong byte order cannot go unnoticed; it reads
        // 16909060 in decimal. -5 needs a signed field and 70000 exceeds two bytes. The two forced
        // fields are written although their values are zero.
        Var v = V("w", kVarWire, 0x01020304, -5, 70000);
        v.lbit_code = v.rbit_code = 3;
        v.idcode_code = 0x20;
        v.force_dtidcode = v.force_dir_byte = true;
        rows.push_back({"four-byte bit numbers and idcode, zero direction and data type fields", v, {},
                        "2 w#16909060[-5:70000] dt0 dir0 type15 bpb0 flags000 desc"});
    }
    {
        // flags100 shows the dummy flag alone, since VarText has no place for mask2_flag. The
        // idcode 0x345 reads 837.
        Var v = V("m3", kVarWire, 0x345, 1, 0);
        v.masks = 3;
        v.idcode_code = 0x10;
        v.dummy = v.mask2_flag = true;
        v.descriptor = B({0xA1, 0xB2, 0xC3, 0xD4, 0xE5});
        rows.push_back({"three masks, the idcode in the last, a descriptor", v, {},
                        "2 m3#837[1:0] dt0 dir0 type15 bpb0 flags100 desc 161 178 195 212 229"});
    }
    {
        // The text does not show the eifn values. The row checks that a block end inside them
        // leaves the var's other fields unharmed.
        Var v = V("e", kVarWire, 0);
        v.eifn.push_back({1, 0x1234, 0x12345678u});
        v.eifn.push_back({std::nullopt, 0x300, 7});
        rows.push_back({"two eifn records of every width", v, {}, "2 e#0 dt0 dir0 type15 bpb0 flags000 desc"});
    }
    {
        Var v = V("x", kVarWire, 0x0000000500000009ull);
        rows.push_back({"eight-byte idcode of the extended mask", v,
                        [](Header20& h) {
                            h.fixed().set(hdr_fixed::checkpoint, 60);
                            h.extend_close().set(hdr_xclose::extend_idcode_mask, 1);
                            h.flush().set(hdr_flush::max_var_idcode, 20);
                            h.flush().set(hdr_flush::max_var_idcode_hi, 0);
                        },
                        "2 x#9 dt0 dir0 type15 bpb0 flags000 desc"});
    }
    {
        Var v = V("obj", 63, 11);
        v.wrap = kTagClassVar;
        rows.push_back({"class var", v, {}, "2 obj#11 dt0 dir0 type63 bpb0 flags010 desc"});
    }
    {
        // The reported type keeps the computed bit: 128 on top of the wire type 15 gives 143.
        Var v = V("cm", kVarWire | kVarComputed, 4);
        v.computed_descriptor = B({1, 2, 3});
        rows.push_back({"computed var of a computed file: leading descriptor", v,
                        [](Header20& h) { h.fixed().set(hdr_fixed::file_type, 8); },
                        "2 cm#4 dt0 dir0 type143 bpb0 flags000 desc 1 2 3"});
    }
    {
        Var v = V("q", kVarWire, 1);
        v.direction = 1;
        v.bytes_per_bit = 5;
        rows.push_back({"damaged: bytes-per-bit code above 3", v, {},
                        "Var mask(bytes per bit) error in VarBlk_ReadVar().", 0});
    }
    {
        Var v = V("n", kVarWire, 1);
        v.descriptor = Bytes(4097, 0x5A);
        // Stops after the length: the descriptor and the idcode are not read.
        rows.push_back({"damaged: descriptor longer than 4,096 bytes", v, {}, "", 4097 + 1});
    }

    for (const uint32_t order : {kHostOrder, kReversedOrder}) {
        for (const Row& row : rows) {
            // Only measures the record: the header settings go into the format that EncodeVar
            // uses, so the length matches what the file will contain.
            Header20 probe(2, order);
            if (row.header) row.header(probe);
            const size_t len = EncodeVar(row.var, TreeFormat::Of(probe)).size();
            // A good row's want begins with "2 ", the kind number of a var record. rfind with
            // position 0 tests the start of the text only.
            const bool damaged = row.stop_from_end || std::string(row.want).rfind("2 ", 0) != 0;
            // No cut, then a block end after each byte (the first few of a
            // long record, and its last).
            std::vector<std::optional<uint32_t>> cuts{std::nullopt};
            // Cuts after bytes 1 to 24 but never after the last byte. A record of 25 bytes is then
            // fully covered, so len - 1 is added only above 25; a lower limit there would run the
            // same cut twice.
            for (uint32_t c = 1; c < len && c <= 24; ++c) cuts.push_back(c);
            if (len > 25) cuts.push_back(static_cast<uint32_t>(len - 1));
            for (const std::optional<uint32_t>& cut : cuts) {
                SCOPED_TRACE(std::string(row.what) + (order == kHostOrder ? ", host order" : ", reversed order") +
                             ", cut " + (cut ? std::to_string(*cut) : "none"));
                Var v = row.var;
                v.cut_at = cut;
                // A var before it: the record starts inside the block.
                TreeFile f(Header20(2, order));
                if (row.header) row.header(f.header());
                // "pre" has idcode 2, which no row uses, so it cannot share a var storage record
                // with the var under test.
                f.add({OneScope({V("pre", kVarWire, 2), v})});
                if (row.header) row.header(f.header());
                ASSERT_EQ(f.open(), 0);
                Recorder r;
                // Captures the output of the walk alone. It is stopped before the checks, so their
                // own failure messages are not swallowed.
                qwrtest::CaptureStd cap;
                const qwaxRC rc = f.walk(r, false);
                cap.Stop();
                std::vector<Rec> vars;
                for (const Rec& e : r.recs)
                    if (e.kind == QWAX_TCB_VAR) vars.push_back(e);
                if (!damaged) {
                    ASSERT_EQ(rc, 0);
                    ASSERT_EQ(vars.size(), 2u);
                    // vars[0] is "pre"; the record under test comes second.
                    EXPECT_EQ(VarText(vars[1]), row.want);
                    // Looked up with the reported idcode, which the text comparison above has
                    // already checked, so the storage is compared with values known to match the
                    // row.
                    const qwrVar* var = f.disk().GetVarPtrByVarIdcode(static_cast<uint32_t>(vars[1].idcode));
                    ASSERT_NE(var, nullptr);
                    EXPECT_EQ(var->lbitnum, vars[1].lbit);
                    EXPECT_EQ(var->rbitnum, vars[1].rbit);
                    EXPECT_EQ(var->len_descriptor, vars[1].descriptor.size());
                    continue;
                }
                EXPECT_NE(rc, 0);
                ASSERT_EQ(vars.size(), 1u);  // "pre" only
                EXPECT_NE(cap.err().find(row.want), std::string::npos) << cap.err();
                // Where the buffer stopped, as an offset in the var stream.
                const qwrScanBuf* sb = f.data().tree->var_sbuf;
                ASSERT_NE(sb, nullptr);
                const EncodedStream& s = f.written().enc.trees[0].var;
                // The buffer's block number counts from the start of the file's var blocks, so the
                // tree's first block is subtracted before it can index starts. The bound is
                // asserted because the next line uses that index.
                ASSERT_LT(sb->blk_idx - s.first_block, s.starts.size());
                // Stream offset of the block plus the place inside it. A plain cursor position
                // would differ from cut to cut, while this sum must be the same for all of them.
                const uint64_t at = s.starts[sb->blk_idx - s.first_block] + static_cast<uint64_t>(sb->cursor - sb->begin);
                const uint64_t start = f.written().enc.trees[0].var_at[1].offset;
                // For the bytes-per-bit row this is the record's end. For the long descriptor it
                // lies 4,098 bytes earlier: 4,097 of descriptor and one of idcode.
                EXPECT_EQ(at, start + len - row.stop_from_end);
            }
        }
    }
}
