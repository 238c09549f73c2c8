// Header facts and feature queries of an open object: one table of (call,
// header field, value, gate, expected) over files from one header builder in
// each byte order, each gate tried just below and at its threshold; the time
// range of an overwritten file; loop markers; the dumper environment; glitch
// texts; the statics; and the combining rules of virtual objects over stub
// sources.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "reader_test_util.h"
#include "file/qwrVar.h"

namespace {

using namespace readertest;

// Holds the temp directory and the open helpers. The directory is a member, so it outlives
// TearDown: objects are closed and the task center destroyed while the files are still there.
class HdrFactsTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // The path is copied because qwrOpen3 takes a writable pointer. Callers must check the result
    // before use, and the tests do so with ASSERT_NE.
    qwrRealObject* Open(const std::string& path) {
        std::string p = path;
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    }
    // Writes the header alone and opens it.
    qwrRealObject* OpenHeader(const Header20& h, const std::string& name = "h.qwax") {
        // A name used twice in one test overwrites the earlier file, so tests that write several
        // files build a different name for each.
        const std::string path = dir_.file(name);
        WriteHeaderOnly(path, h);
        return Open(path);
    }
    qwrtest::TempDir dir_;
};

// Tells SetField which header part a row's field belongs to. The Field pointer in the row does not
// carry that, so the two must be given to match.
enum class PartOf { Fixed, Flush, XClose, Close };
// None means the query is tried on one file only, with the default levels. Cp and Ver make the
// test write a second file, one step below the row's threshold in checkpoint or in version.
enum class Gate { None, Cp, Ver };

// One header query: which field to write, the value to store, the gate that guards it, and the
// answer wanted on each side of the gate. Every row is run once for each byte order.
struct Row {
    const char* call;
    PartOf part;
    const Field* field;
    uint64_t value;
    Gate gate;
    // For example, 23 under Gate::Ver is version 2.3, and the file just below it is 22, version
    // 2.2. Under Gate::Cp the number is written to the checkpoint field as it is. Without a gate
    // it is not read.
    unsigned threshold;                           // cp or major*10+minor
    // Answers are widened to long long, so that char, enum and unsigned results go through one
    // comparison.
    std::function<long long(qwrRealObject*)> ask;
    long long expected;                           // the answer at and above the gate
    // The table test reads this only for rows with a gate. It stays 0 for plain yes or no facts;
    // rows whose older files answer something else set it, such as 5 for the power-aware type and
    // 8 for the chain entry size.
    long long below = 0;                          // the answer just below the gate (or with the field 0)
};

// There is no default case: a new PartOf value without a case here would leave the field unset,
// and the row would then test an unchanged header.
void SetField(Header20& h, const Row& r, uint64_t v) {
    switch (r.part) {
        case PartOf::Fixed:
            h.fixed().set(*r.field, v);
            break;
        case PartOf::Flush:
            h.flush().set(*r.field, v);
            break;
        case PartOf::XClose:
            h.extend_close().set(*r.field, v);
            break;
        case PartOf::Close:
            h.close().set(*r.field, v);
            break;
    }
}

// The version is one number of major times ten plus minor, so 57 is stored as 5 and 7. This holds
// for minor numbers up to 9.
Header20 GatedHeader(unsigned cp, unsigned version, uint32_t order = kHostOrder) {
    Header20 h(2, order);
    h.fixed().set(hdr_fixed::checkpoint, cp);
    h.set_version(static_cast<uint8_t>(version / 10), static_cast<uint8_t>(version % 10));
    return h;
}

// The expression must call through a parameter named o. The lambda captures nothing, so a row
// cannot depend on the test's local variables.
#define ASK(expr) [](qwrRealObject* o) -> long long { return static_cast<long long>(expr); }

// Writes a header-only file for each row and byte order, with the field set at the gate, and
// compares the answer. Gated rows are then repeated one step lower with the same field value, so
// an answer that ignores the gate shows up as a mismatch.
TEST_F(HdrFactsTest, EveryHeaderQueryReadsItsFieldBehindItsGate) {
    using namespace qwaxgen;
    // A number in brackets after a call marks a further try of it. Some queries want exactly 1,
    // others take any non-zero value: has_seq_num 2 answers 0, while str_count_str_file 7 answers
    // 1. Keep that difference when changing a getter.
    const std::vector<Row> rows = {
        {"qwrIsThereSeqNum", PartOf::Flush, &hdr_flush::has_seq_num, 1, Gate::None, 0, ASK(o->qwrIsThereSeqNum()), 1},
        {"qwrIsThereSeqNum(2)", PartOf::Flush, &hdr_flush::has_seq_num, 2, Gate::None, 0, ASK(o->qwrIsThereSeqNum()), 0},
        {"qwrIsEvcd", PartOf::Flush, &hdr_flush::got_evcd_var_val, 1, Gate::None, 0, ASK(o->qwrIsEvcd()), 1},
        {"qwrIsEvent", PartOf::Flush, &hdr_flush::event_tree_enable, 1, Gate::None, 0, ASK(o->qwrIsEvent()), 1},
        {"qwrHasStringTypeVar", PartOf::Flush, &hdr_flush::str_count_str_file, 7, Gate::None, 0,
         ASK(o->qwrHasStringTypeVar()), 1},
        {"qwrHasSupportInfo", PartOf::Flush, &hdr_flush::got_support_info, 1, Gate::None, 0, ASK(o->qwrHasSupportInfo()), 1},
        {"qwrHasPropertyVar", PartOf::Flush, &hdr_flush::got_property_var, 1, Gate::Ver, 23, ASK(o->qwrHasPropertyVar()), 1},
        {"qwrHasStreamVar", PartOf::Flush, &hdr_flush::got_stream_var, 1, Gate::Ver, 23, ASK(o->qwrHasStreamVar()), 1},
        {"qwrHasDynamicDataDump", PartOf::Flush, &hdr_flush::got_dynamic_data, 1, Gate::Ver, 23,
         ASK(o->qwrHasDynamicDataDump()), 1},
        {"qwrGetOEMId", PartOf::Fixed, &hdr_fixed::oem_id, 3, Gate::None, 0, ASK(o->qwrGetOEMId()), 3},
        {"qwrGetWriterMemLimit", PartOf::Close, &hdr_close::writer_mem_limit, 4096, Gate::None, 0,
         ASK(o->qwrGetWriterMemLimit()), 4096},
        {"qwrGetTreeCount", PartOf::Flush, &hdr_flush::tree_count, 0, Gate::None, 0, ASK(o->qwrGetTreeCount()), 0},
        {"qwrGetVarBlkCount", PartOf::Flush, &hdr_flush::total_var_blk_count, 0, Gate::None, 0,
         ASK(o->qwrGetVarBlkCount()), 0},
        {"qwrGetMaxDataTypeIdcode", PartOf::Flush, &hdr_flush::max_dt_idcode, 0, Gate::None, 0,
         ASK(o->qwrGetMaxDataTypeIdcode()), 0},
        {"qwrGetIndptVarType", PartOf::Flush, &hdr_flush::indpt_var_type, 2, Gate::None, 0, ASK(o->qwrGetIndptVarType()), 2},
        {"qwrGetSimulatorType", PartOf::Flush, &hdr_flush::simulator_type, 4, Gate::None, 0, ASK(o->qwrGetSimulatorType()), 4},
        {"qwrGetDumperType", PartOf::Flush, &hdr_flush::dumper_type, 5, Gate::None, 0, ASK(o->qwrGetDumperType()), 5},
        {"IsADBObject", PartOf::Flush, &hdr_flush::dumper_type, 7, Gate::None, 0, ASK(o->IsADBObject()), 1},
        {"qwrIsPackedQWAX", PartOf::Flush, &hdr_flush::got_packed_var, 1, Gate::None, 0, ASK(o->qwrIsPackedQWAX()), 1},
        {"qwrIsPackedQWAX(2)", PartOf::Flush, &hdr_flush::got_packed_var, 2, Gate::None, 0, ASK(o->qwrIsPackedQWAX()), 0},
        {"qwrHasDummyVar", PartOf::Flush, &hdr_flush::got_dummy_var, 1, Gate::None, 0, ASK(o->qwrHasDummyVar()), 1},
        {"qwrIsVrtlSimFile", PartOf::Flush, &hdr_flush::support_vrtl_sim, 3, Gate::None, 0, ASK(o->qwrIsVrtlSimFile()), 1},
        {"qwrIsInterfacePortDumping", PartOf::Flush, &hdr_flush::enable_interface_port_dumping, 1, Gate::None, 0,
         ASK(o->qwrIsInterfacePortDumping()), 1},
        {"qwrGotInterfaceScope", PartOf::Flush, &hdr_flush::got_interface_scope, 1, Gate::None, 0,
         ASK(o->qwrGotInterfaceScope()), 1},
        {"qwrGotModportScope", PartOf::Flush, &hdr_flush::got_modport_scope, 1, Gate::None, 0, ASK(o->qwrGotModportScope()), 1},
        {"qwrGotMemorySignal", PartOf::Flush, &hdr_flush::got_memory_signal, 1, Gate::None, 0, ASK(o->qwrGotMemorySignal()), 1},
        {"qwrIsSignalBased", PartOf::Flush, &hdr_flush::max_xtag_was_reset, 1, Gate::None, 0, ASK(o->qwrIsSignalBased()), 1},
        {"qwrIsSystemC", PartOf::Flush, &hdr_flush::has_systemc_var, 1, Gate::None, 0, ASK(o->qwrIsSystemC()), 1},
        {"qwrHasDynamicObject", PartOf::Flush, &hdr_flush::has_dynamic_object, 1, Gate::None, 0,
         ASK(o->qwrHasDynamicObject()), 1},
        {"qwrHasTagUnion", PartOf::Flush, &hdr_flush::has_tag_union, 1, Gate::None, 0, ASK(o->qwrHasTagUnion()), 1},
        {"qwrHasEventData", PartOf::Flush, &hdr_flush::event_tree_enable, 1, Gate::Cp, 15, ASK(o->qwrHasEventData()), 1},
        {"qwrHasPowerAwareData", PartOf::Flush, &hdr_flush::has_power_aware_data, 1, Gate::Cp, 14,
         ASK(o->qwrHasPowerAwareData()), 1},
        {"qwrHasPreDefinedRerozivDumping", PartOf::Flush, &hdr_flush::has_reroziv_dumping, 1, Gate::Cp, 26,
         ASK(o->qwrHasPreDefinedRerozivDumping()), 1},
        {"qwrHasPropFailureDetail", PartOf::Flush, &hdr_flush::has_failure_detail, 1, Gate::None, 0,
         ASK(o->qwrHasPropFailureDetail()), 1},
        {"qwrHasNewAssertEvent", PartOf::Flush, &hdr_flush::got_SVA_status, 1, Gate::None, 0,
         ASK(o->qwrHasNewAssertEvent()), 1},
        {"qwrHasFRD(flush)", PartOf::Flush, &hdr_flush::has_force, 1, Gate::None, 0, ASK(o->qwrHasFRD()), 1},
        // The FRD list is read at open: the offset names zero bytes of the
        // close part, an empty list.
        {"qwrHasFRD(close)", PartOf::Close, &hdr_close::frd_list_uoff, 0x3F0ull, Gate::None, 0, ASK(o->qwrHasFRD()), 1},
        {"qwrHasExternalFRD", PartOf::Flush, &hdr_flush::has_external_force, 1, Gate::None, 0, ASK(o->qwrHasExternalFRD()), 1},
        {"qwrHasFRDFileNameLineNumber", PartOf::Flush, &hdr_flush::no_force_filename_lineno, 1, Gate::None, 0,
         ASK(o->qwrHasFRDFileNameLineNumber()), 0, 1},
        {"qwrHasMaxDeltaVarIdcode", PartOf::Flush, &hdr_flush::max_delta_var_id, 9, Gate::None, 0,
         ASK(o->qwrHasMaxDeltaVarIdcode()), 1},
        {"qwrGetEventMaxCount", PartOf::Close, &hdr_close::event_count, 12, Gate::None, 0, ASK(o->qwrGetEventMaxCount()), 12},
        {"qwrIsSizeReducedQwax", PartOf::Fixed, &hdr_fixed::beta_reduce, 1, Gate::None, 0, ASK(o->qwrIsSizeReducedQwax()), 1},
        {"IsFileRecordVCCount", PartOf::Fixed, &hdr_fixed::has_var_vc_count, 1, Gate::None, 0, ASK(o->IsFileRecordVCCount()), 1},
        {"qwrHasPowerSignal", PartOf::XClose, &hdr_xclose::has_power_signal, 1, Gate::Cp, 50, ASK(o->qwrHasPowerSignal()), 1},
        {"qwrGetUFEFlowTag", PartOf::XClose, &hdr_xclose::qwax_ufe_tag, 2, Gate::Cp, 36, ASK(o->qwrGetUFEFlowTag()), 2},
        {"qwrGetQSMNamingTag", PartOf::XClose, &hdr_xclose::qwax_qsm_tag, 1, Gate::Cp, 39, ASK(o->qwrGetQSMNamingTag()), 1},
        {"qwrGetDesignTag", PartOf::XClose, &hdr_xclose::qwax_design_tag, 3, Gate::Cp, 47, ASK(o->qwrGetDesignTag()), 3},
        {"qwrGetQwaxForceTag", PartOf::XClose, &hdr_xclose::qwax_force_tag, 1, Gate::Cp, 41, ASK(o->qwrGetQwaxForceTag()), 1},
        {"qwrGetQwaxA2ATag", PartOf::XClose, &hdr_xclose::qwax_a2a_tag, 1, Gate::Cp, 44, ASK(o->qwrGetQwaxA2ATag()), 1},
        {"qwrGetQwaxD2DTag", PartOf::XClose, &hdr_xclose::qwax_d2d_tag, 1, Gate::Cp, 44, ASK(o->qwrGetQwaxD2DTag()), 1},
        {"qwrHasDwScope", PartOf::XClose, &hdr_xclose::qwax_vx_scope, 1, Gate::Cp, 46, ASK(o->qwrHasDwScope()), 1},
        {"qwrHasThruType", PartOf::XClose, &hdr_xclose::qwax_thru_net_ie, 1, Gate::Cp, 67, ASK(o->qwrHasThruType()), 1},
        {"qwrHasRereadDumping", PartOf::XClose, &hdr_xclose::has_reread_dumping, 1, Gate::Cp, 38,
         ASK(o->qwrHasRereadDumping()), 1},
        {"qwrReadPowerAwareType(62)", PartOf::XClose, &hdr_xclose::qwax_power_type, 0, Gate::Cp, 62,
         ASK(o->qwrReadPowerAwareType()), 0, 5},
        {"qwrReadPowerAwareType(33)", PartOf::XClose, &hdr_xclose::qwax_power_type, 2, Gate::Cp, 33,
         ASK(o->qwrReadPowerAwareType()), 2, 5},
        {"qwrFileHasKRDGate", PartOf::Flush, &hdr_flush::has_vhdl_gate, 1, Gate::None, 0, ASK(o->qwrFileHasKRDGate()), 1},
        {"qwrFileHasKRDGate(acc)", PartOf::Flush, &hdr_flush::acc_data, 0x0A, Gate::None, 0, ASK(o->qwrFileHasKRDGate()), 1},
        {"qwrFileHasKRDGate(acc 2)", PartOf::Flush, &hdr_flush::acc_data, 0x02, Gate::None, 0, ASK(o->qwrFileHasKRDGate()), 0},
        {"qwrIsNativeDumpingQwax", PartOf::Flush, &hdr_flush::has_vhdl_gate, 1, Gate::None, 0,
         ASK(o->qwrIsNativeDumpingQwax()), 1},
        {"qwrGetNewestFileNum", PartOf::Fixed, &hdr_fixed::khrn_gate_version, 6, Gate::None, 0, ASK(o->qwrGetNewestFileNum()), 6},
        {"GetOneVCChainEntrySize(8b)", PartOf::Flush, &hdr_flush::vc_chain_is_8b, 1, Gate::Ver, 23,
         ASK(o->GetOneVCChainEntrySize()), 9, 8},
        {"qwrGetFileStatus", PartOf::Flush, &hdr_flush::file_status, 0, Gate::None, 0, ASK(o->qwrGetFileStatus()), 0},
        // The object's forwarders to the file's own facts, called through
        // the interface.
        {"HasExtendIdcodeMask", PartOf::XClose, &hdr_xclose::extend_idcode_mask, 1, Gate::Cp, 52,
         ASK(static_cast<qwrObject*>(o)->HasExtendIdcodeMask()), 1},
        {"IsSupportRead64bTmpFile", PartOf::XClose, &hdr_xclose::tmp_size_is_8b, 1, Gate::Cp, 60,
         ASK(static_cast<qwrObject*>(o)->IsSupportRead64bTmpFile()), 1},
        {"GetNoneDefaultSigDir", PartOf::Flush, &hdr_flush::has_var_dir, 1, Gate::None, 0,
         ASK(static_cast<qwrObject*>(o)->GetNoneDefaultSigDir()), 1},
        {"GetVersion", PartOf::Fixed, &hdr_fixed::minor_version, 4, Gate::None, 0,
         ASK(static_cast<qwrObject*>(o)->GetVersion()), 54},
        {"GetPrefixVersion", PartOf::Fixed, &hdr_fixed::major_version, 3, Gate::None, 0,
         ASK(static_cast<qwrObject*>(o)->GetPrefixVersion()), 3},
        {"GetSuffixVersion", PartOf::Fixed, &hdr_fixed::minor_version, 2, Gate::None, 0,
         ASK(static_cast<qwrObject*>(o)->GetSuffixVersion()), 2},
        {"qwrGetMaxVarIdcode", PartOf::Flush, &hdr_flush::max_var_idcode, 0, Gate::None, 0, ASK(o->qwrGetMaxVarIdcode()), 0},
        {"qwrGetMinXTagMinDelta", PartOf::Flush, &hdr_flush::min_xtag_min_delta, 33, Gate::None, 0,
         [](qwrRealObject* o) -> long long {
             // Starts at a value no row expects, so a getter that returns 0 without writing its
             // argument yields 9 and fails. A failing call gives -1.
             unsigned d = 9;
             return o->qwrGetMinXTagMinDelta(d) == 0 ? d : -1;
         },
         33},
        {"qwrGetMaxXTagMaxDelta", PartOf::Flush, &hdr_flush::max_xtag_max_delta, 34, Gate::None, 0,
         [](qwrRealObject* o) -> long long {
             // The maximum's row stores 34 and the minimum's 33, so reading one field for the
             // other would be caught.
             unsigned d = 9;
             return o->qwrGetMaxXTagMaxDelta(d) == 0 ? d : -1;
         },
         34},
        {"qwrGetDftAttrCountAndStartHdl", PartOf::Flush, &hdr_flush::dft_attr_count, 5, Gate::None, 0,
         [](qwrRealObject* o) -> long long {
             // Only the count is compared. The start handle is passed because the call needs
             // somewhere to write it.
             unsigned char c = 0;
             unsigned short s = 0;
             return o->qwrGetDftAttrCountAndStartHdl(c, s) == 0 ? c : -1;
         },
         5},
    };
    // Shared by both blocks below and never reset, so the names stay different across rows and
    // byte orders: at0.qwax, then at1.qwax or below1.qwax, and so on.
    int opened = 0;
    // Every answer is the same for a file written in another byte order.
    for (uint32_t order : {kHostOrder, kReversedOrder, kHalfSwapOrder}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.call) + " order " + std::to_string(order));
            // The answer with the field set, at the gate (or the file's defaults).
            const unsigned cp = r.gate == Gate::Cp ? r.threshold : 68;
            // The level that the row does not gate on keeps a high default, checkpoint 68 or
            // version 5.7, so only the gate under test can hold the answer back.
            const unsigned ver = r.gate == Gate::Ver ? r.threshold : 57;
            {
                Header20 h = GatedHeader(cp, ver, order);
                SetField(h, r, r.value);
                qwrRealObject* o = OpenHeader(h, "at" + std::to_string(opened++) + ".qwax");
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(r.ask(o), r.expected);
                // Closed within the round, so that objects do not pile up over all rows and byte
                // orders.
                o->qwrClose();
            }
            // Just below the gate, the same field: the older file's answer.
            if (r.gate != Gate::None) {
                // Only the gated number drops. A row with version gate 23 is written as version
                // 2.2 with checkpoint 68, and one with checkpoint gate 50 as checkpoint 49 with
                // version 5.7.
                Header20 h = r.gate == Gate::Cp ? GatedHeader(r.threshold - 1, 57, order)
                                                : GatedHeader(68, r.threshold - 1, order);
                SetField(h, r, r.value);
                qwrRealObject* o = OpenHeader(h, "below" + std::to_string(opened++) + ".qwax");
                ASSERT_NE(o, nullptr);
                // The power-aware rows show two steps. A stored 2 is returned from checkpoint 33
                // on, and 32 answers 5. A stored 0 is returned at checkpoint 62, while 61 still
                // answers 5 for it.
                EXPECT_EQ(r.ask(o), r.below);
                o->qwrClose();
            }
        }
    }
}

// Texts that fill their fields have no NUL in the file: each getter ends
// its text at the field's width, whatever the bytes behind the field are.
TEST_F(HdrFactsTest, HeaderTextsThatFillTheirFieldsEndAtTheirWidth) {
    Header20 h(2);
    // The lengths 4, 20, 32 and 64 are those of the four fields, so each text takes up its last
    // byte and leaves no room for a terminator.
    const std::string sep(4, 'S'), unit(20, 'U'), date(32, 'D'), sim(64, 'V');
    h.fixed().set_text(hdr_fixed::scope_separator, sep).set_text(hdr_fixed::scale_unit, unit);
    h.fixed().set_text(hdr_fixed::simulation_date, date).set_text(hdr_fixed::simulator_version, sim);
    // It has to be non-zero: with a 0 there, a getter that ran past the 64 bytes would stop at
    // once and still return the right text.
    h.fixed().set(hdr_fixed::khrn_gate_version, 0xFF);  // the byte behind the simulator version
    qwrRealObject* o = OpenHeader(h);
    ASSERT_NE(o, nullptr);
    // Building a std::string reads up to the terminator, so these comparisons check the length as
    // well as the letters. One byte too many makes them fail.
    EXPECT_EQ(std::string(o->qwrGetScopeSeparator()), sep);
    EXPECT_EQ(std::string(o->qwrGetScaleUnit()), unit);
    EXPECT_EQ(std::string(o->qwrGetSimDate()), date);
    EXPECT_EQ(std::string(o->qwrGetSimVersion()), sim);
    o->qwrClose();
}

// Stores one distinct value in each field and reads it back through its getter, then reopens the
// same header at a lower checkpoint.
TEST_F(HdrFactsTest, HeaderTextsNumbersAndVersions) {
    Header20 h(2);
    h.fixed().set_text(hdr_fixed::scale_unit, "10ps").set_text(hdr_fixed::scope_separator, "/");
    h.fixed().set_text(hdr_fixed::simulator_version, "sim 9.1").set_text(hdr_fixed::simulation_date, "today");
    h.fixed().set(hdr_fixed::checkpoint, 40).set(hdr_fixed::block_size, 0x10000);
    h.flush().set_xtag(hdr_flush::min_time_step_inc, 0, 5);
    h.set_dumper_version("dumper 3.2");
    qwrRealObject* o = OpenHeader(h);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->qwrGetScaleUnit(), "10ps");
    EXPECT_STREQ(o->qwrGetScopeSeparator(), "/");
    EXPECT_STREQ(o->qwrGetSimVersion(), "sim 9.1");
    EXPECT_STREQ(o->qwrGetSimDate(), "today");
    EXPECT_STREQ(o->qwrGetDumperVersion(), "dumper 3.2");
    EXPECT_EQ(o->qwrGetCheckPointNumber(), 40u);
    EXPECT_EQ(o->GetBlockSize(), 0x10000u);
    unsigned v = 0;
    EXPECT_EQ(o->qwrGetQWAXVersion(v), 0);
    // This test sets no version, so 57 is the header builder's default, the same 5.7 that the next
    // call gives as text.
    EXPECT_EQ(v, 57u);
    EXPECT_STREQ(o->qwrGetLatestQWAXVersion(), "5.7");
    qwaxXTag inc{};
    EXPECT_EQ(o->qwrGetMinTimeStepIncrement(inc), 0);
    EXPECT_EQ(inc.L, 5u);
    ASSERT_NE(o->GetFixedHdr(), nullptr);
    EXPECT_EQ(o->GetFixedHdr()->checkpoint, 40u);
    EXPECT_EQ(o->qwrGetVrtlFileType(), qwaxVrtlFileType{});
    EXPECT_EQ(o->qwrIsKXW(), 0);
    // The whole 64-bit offset, not one word of it.
    qwaxOff off{};
    // Its upper word is 1 and its lower word 0x23456789, so a conversion that kept either word
    // alone would give a different number.
    const uint64_t big = 0x123456789ull;
    std::memcpy(&off, &big, sizeof off);
    EXPECT_EQ(o->QwaxOffToOffT(off), static_cast<long>(big));
    o->qwrClose();

    // Below checkpoint 13 there is no dumper version.
    h.fixed().set(hdr_fixed::checkpoint, 12);
    // The header still carries the text "dumper 3.2", so the null answer comes from the checkpoint
    // alone. Callers have to expect null here, not an empty string.
    o = OpenHeader(h, "old.qwax");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->qwrGetDumperVersion(), nullptr);
    o->qwrClose();
}

TEST_F(HdrFactsTest, TimeRangeOfAFileLaterOverwritten) {
    Header20 h(2);
    // The arguments are high and low word of the smallest time, then of the largest. All four
    // differ, so a swapped word or end would be noticed.
    h.set_time_range(1, 2, 3, 0x40000000);
    const std::string path = dir_.file("t.qwax");
    WriteHeaderOnly(path, h);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    qwaxTag64 lo{}, hi{};
    EXPECT_EQ(o->qwrGetMinQwaxTag64(&lo), 0);
    EXPECT_EQ(o->qwrGetMaxQwaxTag64(&hi), 0);
    EXPECT_EQ(lo.H, 1u);
    EXPECT_EQ(lo.L, 2u);
    EXPECT_EQ(hi.H, 3u);
    EXPECT_EQ(hi.L, 0x40000000u);
    EXPECT_EQ(o->qwrGetMaxQwaxTag64FromFile(&hi), 0);
    EXPECT_EQ(hi.H, 3u);
    double d = 0;
    EXPECT_EQ(o->qwrGetMaxQwaxTagDouble(&d), 0);
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    // The double carries the two words as raw bits, with L in the upper half and H in the lower.
    // Here that is 0x4000000000000003, a number just above 2.0. It is compared as an integer so
    // that no rounding can hide a wrong bit.
    EXPECT_EQ(bits, (0x40000000ull << 32) | 3u);
    float f = 0;
    EXPECT_EQ(o->qwrGetMinQwaxTagFloat(&f), 0);
    uint32_t fbits = 0;
    std::memcpy(&fbits, &f, sizeof fbits);
    // The float takes the bits of the high word, 1, and not those of the low word, 2. Read as a
    // number this is a tiny denormal, which is why the bits are compared.
    EXPECT_EQ(fbits, 1u);

    // Another file takes the path: the object finds it overwritten.
    Header20 other(2);
    // The new header gets a birth time of its own, so it differs from the first file in more than
    // its time range.
    other.fixed().set(hdr_fixed::birth_time, 0x11112222);
    WriteHeaderOnly(path, other);
    {
        Messages m;
        EXPECT_FALSE(o->IsFileValid());
    }
    // On failure both words are filled with ones, so hi no longer holds the 3 and 0x40000000 read
    // earlier. The return code is what tells this from a real time.
    EXPECT_EQ(o->qwrGetMaxQwaxTag64(&hi), -1);
    EXPECT_EQ(hi.H, 0xFFFFFFFFu);
    EXPECT_EQ(hi.L, 0xFFFFFFFFu);
    EXPECT_EQ(o->qwrGetMinQwaxTag64FromFile(&lo), -1);
    // Reset first, so that the value left by the earlier call cannot pass for a fresh answer.
    // Unlike the Tag64 calls, this one still returns 0 and the largest time of the file that was
    // opened.
    d = 0;
    EXPECT_EQ(o->qwrGetMaxQwaxTagDouble(&d), 0);
    std::memcpy(&bits, &d, sizeof bits);
    EXPECT_EQ(bits, (0x40000000ull << 32) | 3u);
    o->qwrClose();
}

// The loop-marker area: n idcodes, in the file's byte order.
void PutLoopMarkers(Header20& h, unsigned count, unsigned stored) {
    // The entries written and the count recorded are separate, so a header can claim more markers
    // than the area holds. Entry i gets 100 + i, and at most 64 are written.
    for (unsigned i = 0; i < stored && i < 64; ++i)
        h.loop_markers().set(loop_area::Entry(i), 100 + i);
    h.flush().set(hdr_flush::loop_marker_count, count);
}

TEST_F(HdrFactsTest, LoopMarkersUpToTheAreaAndNoFurther) {
    for (uint32_t order : {kHostOrder, 0x04030201u}) {
        // 0 is the empty case, 3 and 64 fit, 65 is the first count past the area, and 255 lies far
        // beyond it. All five files hold the same 64 entries.
        for (unsigned count : {0u, 3u, 64u, 65u, 255u}) {
            SCOPED_TRACE(std::to_string(order) + " count " + std::to_string(count));
            Header20 h(1, order);
            PutLoopMarkers(h, count, 64);
            qwrRealObject* o = OpenHeader(h, "lm" + std::to_string(count) + "_" + std::to_string(order) + ".qwax");
            ASSERT_NE(o, nullptr);
            unsigned n = 77;
            // Points at something other than null, and n starts at 77, so the checks for null and
            // 0 below prove that the call wrote both arguments.
            int* ids = reinterpret_cast<int*>(&n);
            int trig = 0;
            Messages m;
            const qwaxRC rc = o->qwrGetLoopMarkerArray(n, ids);
            if (count > 64) {
                // Too large a count is refused as a whole. It is not cut to 64, although 64 good
                // entries are there, and the file then counts as having no markers at all.
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(ids, nullptr);
                EXPECT_EQ(o->qwrHasLoopMarkerVar(), 0);
                EXPECT_EQ(o->qwrGetTriggerPointVarIdcode(trig), -1);
            } else if (count == 0) {
                // An empty list is a success with no array, so callers must test the count or the
                // pointer and not only the return code. The trigger point query, in contrast,
                // fails and sets its result to -1.
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(ids, nullptr);
                EXPECT_EQ(o->qwrHasTriggerPointVar(), 0);
                EXPECT_EQ(o->qwrGetTriggerPointVarIdcode(trig), -1);
                EXPECT_EQ(trig, -1);
            } else {
                EXPECT_EQ(rc, 0);
                ASSERT_EQ(n, count);
                ASSERT_NE(ids, nullptr);
                EXPECT_EQ(ids[0], 100);
                // With entry i holding 100 + i, the last marker is 102 for a count of 3 and 163
                // for 64. Checking both ends covers the conversion from the file's byte order over
                // the whole list.
                EXPECT_EQ(ids[count - 1], static_cast<int>(100 + count - 1));
                EXPECT_EQ(o->qwrHasLoopMarkerVar(), 1);
                EXPECT_EQ(o->qwrGetTriggerPointVarIdcode(trig), 0);
                // The trigger point is the first marker of the list, even when there are more.
                EXPECT_EQ(trig, 100);
            }
            o->qwrClose();
        }
    }
}

TEST_F(HdrFactsTest, DumperEnvironmentValues) {
    // Entries "AB=1,B=2": B is first found inside AB's name.
    Header20 h(2);
    // The three entries cover a name that also ends another one, the value that follows it, and a
    // last value with no comma behind it.
    h.dumper_env().set_text(dumper_env::text, "AB=1,B=2,LONG=xyz");
    qwrRealObject* o = OpenHeader(h);
    ASSERT_NE(o, nullptr);
    std::vector<char> buf(900);
    char name[] = "B";
    const char* v = o->qwrGetDumperEnvVarVal(name, buf.data());
    ASSERT_NE(v, nullptr);
    // The name matches at its first place in the text, the second letter of "AB", and the value
    // runs from behind the equals sign to the comma. So "1" is the answer that callers get, and
    // not the "2" of the later entry.
    EXPECT_STREQ(v, "1");
    char lng[] = "LONG";
    v = o->qwrGetDumperEnvVarVal(lng, buf.data());
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "xyz");
    Messages m;
    char none[] = "NONE";
    // An unknown name gives null and a warning that quotes it. An empty name is refused below with
    // a message of its own.
    EXPECT_EQ(o->qwrGetDumperEnvVarVal(none, buf.data()), nullptr);
    EXPECT_TRUE(m.Warned("The enviroment viralbe(NONE) not list in QWAX reader.\n"));
    char empty[] = "";
    EXPECT_EQ(o->qwrGetDumperEnvVarVal(empty, buf.data()), nullptr);
    EXPECT_TRUE(m.Warned("The enviroment viralbe is null.\n"));
    o->qwrClose();

    // 900 bytes without a NUL: the search and the cut stay within them.
    Header20 full(2);
    std::string text(900, 'x');
    text.replace(0, 6, "KEY=ab");
    // The Q at offset 898 is the only one in the text, so the name "xQ" searched for below can
    // match at offsets 897 and 898 only.
    text[898] = 'Q';
    full.dumper_env().set_text(dumper_env::text, text);
    o = OpenHeader(full, "full.qwax");
    ASSERT_NE(o, nullptr);
    // Exactly as long as the text area and filled with a non-zero letter, so the terminator that
    // strlen finds must come from the call and not from the buffer.
    std::vector<char> exact(900, 'z');
    char key[] = "KEY";
    v = o->qwrGetDumperEnvVarVal(key, exact.data());
    ASSERT_NE(v, nullptr);
    // The value starts behind the 4 characters of "KEY=". That leaves 896 bytes, of which the last
    // gives way to the terminator, so 895 characters are expected.
    EXPECT_EQ(std::strlen(v), 900u - 4u - 1u);
    // A name at the very end of the area, with no value after it.
    char far[] = "xQ";
    v = o->qwrGetDumperEnvVarVal(far, exact.data());
    ASSERT_NE(v, nullptr);
    // After "xQ" a single byte is left, where the equals sign would stand, so a value could start
    // only at offset 900, the end of the area. The answer is an empty text and not null, since the
    // name itself was found.
    EXPECT_STREQ(v, "");
    o->qwrClose();

    // Checkpoint below 4: no environment values.
    Header20 old(2);
    old.fixed().set(hdr_fixed::checkpoint, 3);
    o = OpenHeader(old, "old.qwax");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->qwrGetAllDumperEnvVarVal(buf.data()), -1);
    EXPECT_TRUE(m.Warned("The QWAX Reader version is old, No Dumper Env Var.\n"));
    v = o->qwrGetDumperEnvVarVal(name, buf.data());
    ASSERT_NE(v, nullptr);
    // For a file too old to have these values the single query gives an empty string, while an
    // unknown name in a newer file gives null. Callers that treat the two alike must test for
    // both.
    EXPECT_STREQ(v, "");
    o->qwrClose();
}

TEST_F(HdrFactsTest, GlitchTexts) {
    struct G {
        unsigned version;
        unsigned max;
        const char* text;
    };
    // The second sentence follows the maximum: 1 allows no glitch, 0 is infinite, and other values
    // are printed. The first depends on the version too. With a maximum of 5, version 2.2 reports
    // glitches and version 5.7 reports none.
    const G rows[] = {
        {22, 1, "This QWAX file does not have glitch.Allowed maximum glitch number:Not allow glitch. "},
        {22, 0, "This QWAX file has glitches.Allowed maximum glitch number:infinite. "},
        {22, 5, "This QWAX file has glitches.Allowed maximum glitch number:5."},
        {57, 1, "This QWAX file does not have glitch.Allowed maximum glitch number:Not allow glitch. "},
        {57, 5, "This QWAX file does not have glitch.Allowed maximum glitch number:5."},
    };
    int i = 0;
    for (const G& g : rows) {
        SCOPED_TRACE(g.text);
        Header20 h = GatedHeader(60, g.version);
        h.flush().set(hdr_flush::max_glitch_num, g.max);
        qwrRealObject* o = OpenHeader(h, "g" + std::to_string(i++) + ".qwax");
        ASSERT_NE(o, nullptr);
        char* text = nullptr;
        ASSERT_EQ(o->qwrGetGlitchInfo(text), 0);
        EXPECT_STREQ(text, g.text);
        // The text has to be handed back through this call, which also sets the caller's pointer
        // to null.
        EXPECT_EQ(o->qwrFreeGlitchInfo(text), 0);
        EXPECT_EQ(text, nullptr);
        o->qwrClose();
    }
}

TEST_F(HdrFactsTest, FileSizeIsSixtyFourBit) {
    Header20 h(2);
    const std::string path = dir_.file("big.qwax");
    WriteHeaderOnly(path, h);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    // Made sparse past 4 GiB after the open.
    const uint64_t size = (5ull << 30) + 17;
    // Makes the file 5368709137 bytes long without writing any data. Kept in 32 bits, that size
    // would come out as 1073741841. As the file grew after the open, the answer must reflect the
    // size at the time of the call.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(o->qwrGetFileSize(), size);
    o->qwrClose();
}

// What the report and extract tools refuse: the first test that holds
// names itself in the message, with the file's path; a file none holds is
// supported and gets no message.
TEST_F(HdrFactsTest, SupportByTheReportAndExtractTools) {
    // Hides the file-level Row inside this test. A null report or extract text means that the tool
    // accepts the file.
    struct Row {
        const char* name;
        const Field* field;
        uint32_t value;
        const char* report;   // what the report tool's message names (null: supported)
        const char* extract;  // the same for the extract tool
    };
    using namespace qwaxgen;
    // Each refused row sets one condition, so the message can name only that one. The tag union
    // row is the case where the tools differ: the report tool refuses it and the extract tool
    // accepts it.
    const Row rows[] = {
        {"plain", nullptr, 0, nullptr, nullptr},
        {"evcd", &hdr_flush::got_evcd_var_val, 1, "extended VCD format", "extended VCD format"},
        {"dynamic", &hdr_flush::has_dynamic_object, 1, "dynamic object QWAX", "dynamic object QWAX"},
        {"tag union", &hdr_flush::has_tag_union, 1, "tag union QWAX", nullptr},
        // A file with that many idcodes is not opened here: the kept header
        // says so after the open.
        {"over 2G", nullptr, 0, "over 2G QWAX", "over 2G QWAX"},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rows alternate between the two byte orders by their position: the first, third and fifth
        // use the host's and the others the reversed one. Inserting a row shifts the orders of
        // those after it.
        Header20 h = GatedHeader(60, 57, i % 2 == 0 ? kHostOrder : kReversedOrder);
        if (r.field != nullptr) h.flush().set(*r.field, r.value);
        qwrRealObject* o = OpenHeader(h, "sup" + std::to_string(i++) + ".qwax");
        ASSERT_NE(o, nullptr);
        // This changes the open object only, not the file, so the support calls below must look at
        // the kept header when they are asked.
        if (std::string(r.name) == "over 2G") o->data20->flush_hdr.max_var_idcode_hi = 1;
        const std::string path = o->data20->path;
        for (bool report : {true, false}) {
            SCOPED_TRACE(report ? "report" : "extract");
            const char* what = report ? r.report : r.extract;
            // Starts as a non-null value that must not be read through. A supported file has to
            // turn it into null, and a refused one into a message.
            char* msg = reinterpret_cast<char*>(1);
            const char answer = report ? o->qwrIsSupportReport(msg, 0) : o->qwrIsSupportExtract(msg, 0);
            EXPECT_EQ(answer, what == nullptr ? 1 : 0);
            if (what == nullptr) {
                EXPECT_EQ(msg, nullptr);
            } else {
                ASSERT_NE(msg, nullptr);
                EXPECT_EQ(std::string(msg), std::string(report ? "dizideduza" : "duzazadidaz") + " doesn't support " +
                                                what + " <" + path + ">.\n");
            }
            // The identifier range may be ignored.
            msg = reinterpret_cast<char*>(1);
            const char ignoring = report ? o->qwrIsSupportReport(msg, 1) : o->qwrIsSupportExtract(msg, 1);
            // Ignoring the identifier range lifts that one refusal only. An extended VCD or
            // dynamic object file is still turned down by both tools, and a tag union file by the
            // report tool.
            EXPECT_EQ(ignoring, what == nullptr || std::string(what) == "over 2G QWAX" ? 1 : 0);
        }
        o->qwrClose();
    }
}

TEST_F(HdrFactsTest, StaticsOfTheSameKind) {
    struct S {
        const char* text;
        unsigned number;
        const char* unit;
        const char* msg;
    };
    // A missing number gives 0 and a missing unit gives an empty text, each with a warning, yet
    // the call returns 0 in all three cases. A caller has to look at the results to notice the
    // gap.
    for (const S& s : {S{"10ns", 10, "ns", nullptr}, S{"ns", 0, "ns", "qwrExtractScaleUnit: no digit at all.\n"},
                       S{"10", 10, "", "qwrExtractScaleUnit: no unit at all.\n"}}) {
        SCOPED_TRACE(s.text);
        Messages m;
        std::string t = s.text;
        unsigned n = 99;
        char* unit = nullptr;
        EXPECT_EQ(qwrObject::qwrExtractScaleUnit(t.data(), n, unit), 0);
        EXPECT_EQ(n, s.number);
        EXPECT_STREQ(unit, s.unit);
        EXPECT_EQ(m.AllWarnings(), s.msg ? s.msg : "");
    }
    struct I {
        const char* text;
        int value;
        const char* msg;
    };
    // 2147483647 is the largest int, and one more must overflow to -1. 10000000000 is there
    // because cut to 32 bits it becomes 1410065408, still positive, so a test for a negative
    // result would miss it. An empty text is 0 without a warning.
    for (const I& i : {I{"2147483647", 2147483647, nullptr}, I{"2147483648", -1, "qwrStringToIdcode(): Overflow!"},
                       I{"10000000000", -1, "qwrStringToIdcode(): Overflow!"}, I{"12a", -1, "qwrStringToIdcode(): Invalid input!"},
                       I{"", 0, nullptr}}) {
        SCOPED_TRACE(i.text);
        Messages m;
        std::string t = i.text;
        EXPECT_EQ(qwrObject::qwrStringToIdcode(t.data()), i.value);
        EXPECT_EQ(m.AllWarnings(), i.msg ? i.msg : "");
    }
    char* first = qwrObject::qwrIdcodeToString(-5);
    EXPECT_STREQ(first, "-5");
    EXPECT_STREQ(qwrObject::qwrIdcodeToString(12), "12");
    // Both calls return the same storage, so the second result replaces the first. Copy the text
    // before converting another idcode.
    EXPECT_STREQ(first, "12");

    // The first byte is the bit type. The second packs two strengths: its low four bits, 2, go to
    // s0 and its high four bits, 5, to s1.
    unsigned char val[2] = {3, 0x52};
    qwaxBitType bit{};
    qwaxStrengthType s0{}, s1{};
    EXPECT_EQ(qwrObject::qwrGetEvcdPortStrength(val, &bit, &s0, &s1), 0);
    EXPECT_EQ(static_cast<int>(bit), 3);
    EXPECT_EQ(static_cast<int>(s0), 2);
    EXPECT_EQ(static_cast<int>(s1), 5);

    // Version compatibility: 5.7 and below.
    Header20 h(2);
    const std::string path = dir_.file("v.qwax");
    WriteHeaderOnly(path, h);
    std::string p = path;
    EXPECT_EQ(qwrObject::qwrCheckVersionCompatible(p.data()), 1);
    EXPECT_EQ(qwrObject::qwrCheckVersionCompatible(nullptr), 0);
    EXPECT_EQ(qwrObject::qwrGetQwaxVersion(p.data()), 57u);
}

TEST_F(HdrFactsTest, AnnotationBoundedByTheFile) {
    // 0 is the exact length, 1 claims a single byte past the end of the file, and 0x7FFFFFFF
    // claims far more than the file holds.
    for (uint32_t extra : {0u, 1u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(extra);
        File20 f{Header20(2)};
        const std::string text = "an annotation";
        // Nothing is appended after the text, so its last byte is also the end of the data, and
        // one byte more in the stored length already reaches too far.
        const uint64_t off = f.append(Bytes(text.begin(), text.end()));
        f.header().close().set(hdr_close::annotation_uoff, off).set(hdr_close::annotation_length, text.size() + extra);
        const std::string path = dir_.file("a" + std::to_string(extra) + ".qwax");
        f.write(path);
        qwrRealObject* o = Open(path);
        ASSERT_NE(o, nullptr);
        unsigned len = 99;
        const char* a = o->qwrGetAnnotation(len);
        if (extra == 0) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(std::string(a), text);
            EXPECT_EQ(len, text.size());
        } else {
            // A length that does not fit is refused, not shortened to the bytes that are there.
            // The length argument, preset to 99, must come back as 0 together with the null.
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(len, 0u);
        }
        o->qwrClose();
    }
}

TEST_F(HdrFactsTest, VarLevelQueries) {
    const std::string path = dir_.file("s.qwax");
    WriteSample(path);
    qwrRealObject* o = Open(path);
    ASSERT_NE(o, nullptr);
    // The tree is read first, so that the vars are in memory for the lookups by idcode below.
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(1), 1);
    // Idcodes outside the file, negative or too large, are answered with 0, the same as for a var
    // without value changes.
    EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(-1), 0);
    EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(100000), 0);
    qwrVar* v = o->GetVarPtrByVarIdcode(3);
    ASSERT_NE(v, nullptr);
    Messages m;
    // An ordinary var answers 0 to both questions, but only the second warns that the var is of
    // the wrong kind. An unknown idcode gets 0 with a different warning.
    EXPECT_EQ(o->qwrIsComputedVar(3), 0);
    EXPECT_EQ(o->qwrHasBeenComputed(3), 0);
    EXPECT_TRUE(m.Warned("Signal with var idcode 3 is not of middle or computed type.\n"));
    EXPECT_EQ(o->qwrHasBeenComputed(100000), 0);
    EXPECT_TRUE(m.Warned("qwrHasComputed(): failed to locate incore var by var idcode.\n"));
    // The var-type byte's bit 7 marks a computed var, bit 6 a middle var.
    const uint32_t saved = v->inf;
    for (uint8_t bits : {0x80, 0x40}) {
        // Replaces just the type byte inside inf and keeps the other bits. The byte becomes 0x8F
        // for the computed var and 0x4F for the middle var, so the two marks must be tested as
        // single bits and not by comparing the whole byte.
        v->inf = (saved & ~QWR_VAR_INF_TYPE) | (static_cast<uint32_t>(bits | 15) << QWR_VAR_INF_TYPE_SHIFT);
        EXPECT_EQ(o->qwrIsComputedVar(3), bits == 0x80 ? 1 : 0);
        EXPECT_EQ(o->qwrIsMiddleVar(3), bits == 0x40 ? 1 : 0);
        EXPECT_EQ(o->qwrIsMiddleOrComputedVar(3), 1);
        EXPECT_EQ(o->qwrHasBeenComputed(3), 0);  // nothing in memory
    }
    // Gives the var its real type back before the object is used further and closed.
    v->inf = saved;
    char flag = 9;
    EXPECT_EQ(o->qwrSetDecompressNewBufUsingMallocFlag(1), 0);
    EXPECT_EQ(o->qwrGetDecompressNewBufUsingMallocFlag(flag), 0);
    EXPECT_EQ(flag, 1);
    o->qwrClose();
}

// ---- virtual objects over stub sources --------------------------------------------------------------

// A source whose answers a test sets.
struct Stub : qwrRealObject {
    int max_idcode = 0;
    unsigned cp = 0;
    // Feeds three overrides, the FRD, A2A and design tag queries, so setting it once changes all
    // of them.
    char flag = 0;
    // Starts at 1 so that a source agrees with the "all" queries unless a test makes it object.
    char all_flag = 1;
    qwaxUFETag ufe{};
    uint64_t size = 0;
    int qwrGetMaxVarIdcode() override { return max_idcode; }
    unsigned int qwrGetCheckPointNumber() override { return cp; }
    char qwrHasFRD() override { return flag; }
    char qwrIsInterfacePortDumping() override { return all_flag; }
    char qwrHasPowerSignal() override { return all_flag; }
    qwaxUFETag qwrGetUFEFlowTag() override { return ufe; }
    char qwrGetQwaxA2ATag() override { return flag; }
    qwaxDesignTag qwrGetDesignTag() override { return static_cast<qwaxDesignTag>(flag); }
    uint64_t qwrGetFileSize() override { return size; }
    // Shares max_idcode, so one setting drives two of the sums that are tested.
    unsigned int qwrGetTreeCount() override { return static_cast<unsigned>(max_idcode); }
};

struct Vrtl : qwrRealObject {
    // Holds plain pointers into the caller's vector. That vector must not be resized or destroyed
    // while the queries run.
    std::vector<qwrRealObject*> list;
    // Can be called again to switch sources. sources points into the storage of list, so it is set
    // only after list is filled, and list must stay unchanged until the next call. Without sources
    // the pointer is null.
    void Use(int type, std::vector<Stub>& stubs) {
        list.clear();
        for (Stub& s : stubs) list.push_back(&s);
        sources = list.empty() ? nullptr : list.data();
        src_count = static_cast<uint16_t>(list.size());
        vrtl_file_type = type;
    }
    // list is destroyed before the base class destructor runs, so sources would then point to
    // freed memory. In the test the stub vectors are declared after the virtual object and are
    // gone even earlier. Clearing both members keeps the base class away from either.
    ~Vrtl() override {
        sources = nullptr;
        src_count = 0;
    }
};

// Runs the combining rules over no sources, two sources that differ, a type that leaves out its
// first source, and sums that overflow. One object is used throughout and given new stubs by Use.
TEST_F(HdrFactsTest, VirtualObjectsCombineTheirSources) {
    Vrtl v;
    std::vector<Stub> none;
    v.Use(3, none);
    // No sources: the "all" members true, the others false or 0.
    EXPECT_EQ(v.qwrIsInterfacePortDumping(), 1);
    EXPECT_EQ(v.qwrHasPowerSignal(), 1);
    EXPECT_EQ(v.qwrHasFRDFileNameLineNumber(), 1);
    EXPECT_EQ(v.qwrHasFRD(), 0);
    EXPECT_EQ(v.qwrGetUFEFlowTag(), qwaxUFETag{});
    // The checkpoint is the smallest among the sources, so with none it stays at the largest
    // unsigned value. A check for a minimum checkpoint therefore passes on an empty virtual file.
    EXPECT_EQ(v.qwrGetCheckPointNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(v.qwrGetMaxVarIdcode(), 0);
    EXPECT_EQ(v.qwrGetFileStatus(), static_cast<qwaxFileStatus>(15));

    std::vector<Stub> two(2);
    two[0].max_idcode = 10;
    two[1].max_idcode = 20;
    two[0].cp = 40;
    two[1].cp = 37;
    two[0].ufe = static_cast<qwaxUFETag>(1);
    two[1].ufe = static_cast<qwaxUFETag>(0);
    two[1].flag = 1;
    two[1].all_flag = 0;
    v.Use(2, two);
    // Idcodes add up, 10 + 20, and so do tree counts, while the checkpoint below is the smaller of
    // 40 and 37: the virtual file is only as new as its oldest source.
    EXPECT_EQ(v.qwrGetMaxVarIdcode(), 30);
    EXPECT_EQ(v.qwrGetTreeCount(), 30u);
    EXPECT_EQ(v.qwrGetCheckPointNumber(), 37u);
    EXPECT_EQ(v.qwrHasFRD(), 1);                     // any
    EXPECT_EQ(v.qwrIsInterfacePortDumping(), 0);     // all
    v.Use(3, two);
    // The number in each "same" remark is the answer when the sources disagree. Here the UFE tags
    // are 1 and 0, so the result is 2, a value neither source holds. Once both are 1, further
    // down, that common value is returned.
    EXPECT_EQ(v.qwrGetUFEFlowTag(), static_cast<qwaxUFETag>(2));  // same(2)
    EXPECT_EQ(v.qwrGetQwaxA2ATag(), 1);                           // same(1)
    EXPECT_EQ(v.qwrGetDesignTag(), qwaxDesignTag{});              // same(0)
    two[1].ufe = static_cast<qwaxUFETag>(1);
    EXPECT_EQ(v.qwrGetUFEFlowTag(), static_cast<qwaxUFETag>(1));

    // Streamlined: source 0 (the header file) is not counted.
    std::vector<Stub> three(3);
    // Set to a non-zero value so that counting it would show: the sum would be 35 and not 30.
    three[0].max_idcode = 5;
    three[1].max_idcode = 10;
    three[2].max_idcode = 20;
    v.Use(4, three);
    EXPECT_EQ(v.qwrGetMaxVarIdcode(), 30);

    // Sums past the idcode range and sizes past 2^64 - 1.
    std::vector<Stub> huge(2);
    // 0x7FFFFFF0 + 0x10 is 0x80000000, exactly one above the largest int. The sizes, 2^64 - 6 and
    // 10, would wrap round to 4. Both sums must answer 0 with a warning, not the wrapped number.
    huge[0].max_idcode = 0x7FFFFFF0;
    huge[1].max_idcode = 0x10;
    huge[0].size = ~0ull - 5;
    huge[1].size = 10;
    v.Use(2, huge);
    Messages m;
    EXPECT_EQ(v.qwrGetMaxVarIdcode(), 0);
    EXPECT_TRUE(m.Warned("Virtual file may have too many source signals.\n"));
    EXPECT_EQ(v.qwrGetFileSize(), 0u);
    EXPECT_TRUE(m.Warned("Total File Size of this VF is too large!\n"));
    EXPECT_TRUE(m.Warned("Please ask help from QWAX team.\n"));
}

}  // namespace
