// The callback protocol's pieces: the stored callback, the delayed-callback
// queue, the extra-information sizes, the var predicates, the idcode maps of
// a virtual file's source and the small list and name helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/treeinternal.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Opens a small file: top { a }.
void OpenSmall(TreeFile& f) {
    f.add({OneScope({V("a", kVarWire, 1)})});
    ASSERT_EQ(f.open(), 0);
}

// One entry is added to each vector per callback, so the same index describes the same call in all
// three. disk must be set before the first delivery, since SeenCB asks it for the struct level
// without checking the pointer.
struct Seen {
    std::vector<int> kinds;
    std::vector<std::string> names;
    // Taken inside the callback, so it shows when the struct path moves: the begin record sees
    // level 1 and the end record level 0, so both moves come before the call.
    std::vector<uint32_t> struct_levels;
    qwrDisk* disk = nullptr;
};

// Reads the name through the record's first field, so any record that reaches that branch must
// start with a char pointer. A file-type record or a null one gives an empty name. For a var the
// descriptor bytes follow by their stated length, not up to a terminator: v with the bytes d and e
// becomes "v/de".
char SeenCB(qwaxTreeCBType type, void* client, void* record) {
    auto* s = static_cast<Seen*>(client);
    s->kinds.push_back(type);
    s->names.push_back(record && type != QWAX_TCB_FILE_TYPE ? S(*static_cast<char**>(record)) : "");
    s->struct_levels.push_back(s->disk->GetStructLevel());
    if (type == QWAX_TCB_VAR) {
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
        s->names.back() += "/" + std::string(v->descriptor, v->descriptor + v->len_descriptor);
    }
    return 1;
}

}  // namespace

TEST(TreeProtocol, StoredCallbackAndItsClientData) {
    TreeFile f;
    OpenSmall(f);
    qwrDisk& d = f.disk();
    EXPECT_EQ(d.ExecTreeCBFunc(QWAX_TCB_SCOPE, nullptr, nullptr), -1);  // no callback
    Seen first, second;
    first.disk = second.disk = &d;
    // A null argument leaves its half of the pair alone. After the three calls the callback is
    // RecordCB, from the last one, and the client data is &second, from the middle one.
    d.SetTreeCBFunc(SeenCB, &first);
    d.SetTreeCBFunc(nullptr, &second);  // the callback stays
    EXPECT_EQ(f.data().tree->cb, &SeenCB);
    d.RegisterTreeCBFunc(RecordCB, nullptr);  // the client data stays
    EXPECT_EQ(f.data().tree->cb, &RecordCB);
    EXPECT_EQ(f.data().tree->client_data, &second);
}

TEST(TreeProtocol, DelayedCallbacksAreCopiedAndDeliveredInOrder) {
    TreeFile f;
    OpenSmall(f);
    qwrDisk& d = f.disk();
    Seen seen;
    seen.disk = &d;
    d.SetTreeCBFunc(SeenCB, &seen);
    qwrTreeData& t = *f.data().tree;
    // While delay_mode is set, SendTreeCBFunc queues instead of calling SeenCB, so kinds is still
    // empty after three sends. CleanDelayCBList(1) delivers the queue in the order sent;
    // CleanDelayCBList(0) empties it without a call, which leaves kinds at 3 entries.
    t.delay_mode = 1;
    {
        char name[] = "s";
        qwaxTreeCBDataStructBegin sb{name, 2, 10, 0};
        ASSERT_EQ(d.SendTreeCBFunc(QWAX_TCB_STRUCT_BEGIN, &sb), 0);
        name[0] = 'X';  // the queue holds its own copy
        char vname[] = "v";
        uint8_t desc[] = {'d', 'e'};
        qwaxTreeCBDataVar v{};
        v.name = vname;
        v.len_descriptor = 2;
        v.descriptor = desc;
        ASSERT_EQ(d.SendTreeCBFunc(QWAX_TCB_VAR, &v), 0);
        // Changed after the send, and both buffers are gone when the block closes. Delivery still
        // gives "v/de", so the descriptor bytes are copied as well as the name.
        desc[0] = 'X';
        ASSERT_EQ(d.SendTreeCBFunc(QWAX_TCB_STRUCT_END, nullptr), 0);
    }
    EXPECT_TRUE(seen.kinds.empty());
    EXPECT_EQ(d.AddToDelayCBList(QWAX_TCB_SCOPE, nullptr), -1);  // a kind that is not queued
    EXPECT_EQ(d.AddToDelayCBList(QWAX_TCB_VAR, nullptr), -1);    // a record kind without its record
    ASSERT_EQ(d.CleanDelayCBList(1), 0);
    EXPECT_EQ(seen.kinds, std::vector<int>({QWAX_TCB_STRUCT_BEGIN, QWAX_TCB_VAR, QWAX_TCB_STRUCT_END}));
    EXPECT_EQ(seen.names, std::vector<std::string>({"s", "v/de", ""}));
    // The struct path moves when the records are delivered.
    EXPECT_EQ(seen.struct_levels, std::vector<uint32_t>({1, 1, 0}));
    EXPECT_EQ(t.delay_head, nullptr);

    // Dropped without delivery.
    char name[] = "b";
    qwaxTreeCBDataBusBegin bus{name};
    ASSERT_EQ(d.SendTreeCBFunc(QWAX_TCB_BUS_BEGIN, &bus), 0);
    ASSERT_EQ(d.CleanDelayCBList(0), 0);
    EXPECT_EQ(seen.kinds.size(), 3u);
    EXPECT_EQ(t.delay_head, nullptr);
    t.delay_mode = 0;
}

TEST(TreeProtocol, ExtraInformationSizes) {
    TreeFile f;
    OpenSmall(f);
    // The size depends on the var type and, for some types, on the data type too: type 38 gives 8
    // with 302, 4 with 313 and 0 with 1, and type 15 goes from 0 to 4 with 313.
    struct Row {
        uint8_t type;
        uint16_t dt;
        uint32_t size;
    };
    const Row rows[] = {
        {54, 0, 20}, {118, 0, 20},  {48, 0, 92},  {49, 0, 8},  {51, 0, 32},  {52, 0, 32}, {53, 0, 32}, {43, 0, 8},
        {29, 0, 4},  {38, 302, 8},  {38, 313, 4}, {38, 1, 0},  {40, 0, 12},  {39, 0, 12}, {15, 0, 0},  {15, 313, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.dt));
        qwaxTreeCBDataVar v{};
        v.type = row.type;
        v.dtidcode = row.dt;
        EXPECT_EQ(f.disk().GetVarExtraInfSize(v), row.size);
    }
}

TEST(TreeProtocol, VarPredicates) {
    TreeFile f;
    f.add({OneScope({V("a", kVarWire, 1)})});
    f.header().extend_close().set(hdr_xclose::rosync_idcode, 7);
    ASSERT_EQ(f.open(), 0);
    qwrDisk& d = f.disk();
    // Packs the type and data type in at their shifts and zeroes the rest, so load_state starts
    // clear and does not sway the rows below.
    auto var = [](uint8_t type, int idcode, uint16_t dt = 0) {
        qwrVar v{};
        v.inf = uint32_t{type} << QWR_VAR_INF_TYPE_SHIFT;
        v.inf2 = uint32_t{dt} << QWR_VAR_INF2_DT_IDCODE_SHIFT;
        v.idcode = idcode;
        return v;
    };
    struct Row {
        const char* what;
        qwrVar v;
        char full, drawing;
    };
    // The last row has the same type as the wire row. Only its idcode 7, equal to the
    // rosync_idcode put in the header before the file is opened, turns the answers from 0 and 1
    // into 1 and 0.
    const Row rows[] = {
        {"sv method", var(29, 1), 1, 0},
        {"thread sequence", var(31, 1), 1, 0},
        {"stream", var(49, 1), 1, 0},
        {"assert check without SVA status", var(62, 1), 0, 0},
        {"event var 303", var(38, 1, 303), 1, 0},
        {"event var 302", var(38, 1, 302), 0, 0},
        {"wire", var(15, 1), 0, 1},
        {"real", var(3, 1), 0, 1},
        {"vcd_memory", var(17, 1), 0, 0},
        {"the read-only synchronisation var", var(15, 7), 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qwrVar v = row.v;
        EXPECT_EQ(d.DoesVarNeedToFullLoad(&v), row.full);
        EXPECT_EQ(d.DoesVarTypeSupportLoadOnDrawing(&v), row.drawing);
    }
    qwrVar real = var(3, 1);
    real.load_state[0] = 1;
    EXPECT_EQ(d.DoesVarTypeSupportLoadOnDrawing(&real), 0);
    EXPECT_EQ(d.DoesVarTypeSupportLoadOnDrawing(nullptr), 0);
    // State outside the var counts too: got_SVA_status turns the answer for type 62 from 0 to 1,
    // and the full-range flag does the same for a wire. The flag comes last because it is set on
    // the disk, not on one var.
    f.data().flush_hdr.got_SVA_status = 1;
    qwrVar check = var(62, 1);
    EXPECT_EQ(d.DoesVarNeedToFullLoad(&check), 1);
    qwrVar wire = var(15, 1);
    d.SetLoadSignalArrayFullRangeFlag(true);
    EXPECT_EQ(d.DoesVarNeedToFullLoad(&wire), 1);
}

TEST(TreeProtocol, VirtualFileIdcodeMaps) {
    TreeFile f;
    OpenSmall(f);
    qwrDisk& d = f.disk();
    qwrTreeData& t = *f.data().tree;
    int id = 0;
    uint16_t dt = 0;
    // A var idcode is simply added to the offset. Data types up to 511 keep their idcode; from 512
    // on they count from 1 above the offset: 512 - 511 + 600 = 601.
    t.vrtl_var_offset = 1000;
    ASSERT_EQ(d.__EncodeRealVarIdcodeToVrtlVarIdcode(5, &id), 0);
    EXPECT_EQ(id, 1005);
    t.vrtl_dt_offset = 600;
    ASSERT_EQ(d.__EncodeRealDTIdcodeToVrtlDTIdcode(511, &dt), 0);
    EXPECT_EQ(dt, 511);
    ASSERT_EQ(d.__EncodeRealDTIdcodeToVrtlDTIdcode(512, &dt), 0);
    EXPECT_EQ(dt, 601);

    // Row tables of upper bounds.
    const int32_t real[] = {10, 20, 30}, vrtl[] = {110, 220, 330};
    // With the offset at its largest value the row tables decide. The first row whose real bound
    // is not below the idcode is taken, and the distance to that bound carries over: 11 falls
    // under 20/220, so 220 - (20 - 11) = 211. 31 is above the last bound and fails.
    t.vrtl_var_offset = 0x7FFFFFFF;
    t.vrtl_var_rows = 3;
    t.vrtl_var_real = real;
    t.vrtl_var_vrtl = vrtl;
    struct Row {
        int in;
        qwaxRC rc;
        int out;
    };
    for (const Row& row : {Row{0, 0, 100}, Row{10, 0, 110}, Row{11, 0, 211}, Row{30, 0, 330}, Row{31, -1, 0}}) {
        SCOPED_TRACE(row.in);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(d.__EncodeRealVarIdcodeToVrtlVarIdcode(row.in, &id), row.rc);
        cap.Stop();
        if (row.rc == 0) {
            EXPECT_EQ(id, row.out);
        }
    }
    const uint16_t dreal[] = {600, 700}, dvrtl[] = {1600, 1700};
    // The same arithmetic for data types: 512 gives 1600 - (600 - 512) = 1512, and 650 gives 1700
    // - (700 - 650) = 1650.
    t.vrtl_dt_offset = 0xFFFF;
    t.vrtl_dt_rows = 2;
    t.vrtl_dt_real = dreal;
    t.vrtl_dt_vrtl = dvrtl;
    ASSERT_EQ(d.__EncodeRealDTIdcodeToVrtlDTIdcode(512, &dt), 0);
    EXPECT_EQ(dt, 1512);
    ASSERT_EQ(d.__EncodeRealDTIdcodeToVrtlDTIdcode(650, &dt), 0);
    EXPECT_EQ(dt, 1650);
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(d.__EncodeRealDTIdcodeToVrtlDTIdcode(511, &dt), -1);  // below the table's range
        t.vrtl_dt_rows = 1;
        EXPECT_EQ(d.__EncodeRealDTIdcodeToVrtlDTIdcode(650, &dt), -1);  // fewer than two rows
    }
}

TEST(TreeProtocol, SourceOfAVirtualFileReportsMappedIdcodes) {
    TreeFile f;
    Var typed = V("u", kVarReg, 2);
    typed.dtidcode = 600;
    f.add({OneScope({V("a", kVarWire, 1), typed})});
    ASSERT_EQ(f.open(), 0);
    qwrDisk& d = f.disk();
    qwrTreeData& t = *f.data().tree;
    d.SetIsVrtlOperation(true);
    t.vrtl_var_offset = 1000;
    // 600 lies just past the first bound, so the second row maps it: 1700 - (700 - 600) = 1600.
    const uint16_t dreal[] = {599, 700}, dvrtl[] = {1599, 1700};
    t.vrtl_dt_rows = 2;
    t.vrtl_dt_real = dreal;
    t.vrtl_dt_vrtl = dvrtl;
    Recorder r;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.walk(r, false), -1);  // no virtual reader object for the end of the tree
    cap.Stop();
    EXPECT_NE(cap.err().find("vrtl_qwax_reader_obj can't be NULL"), std::string::npos);
    // Only the address matters: the end of the tree hands it to the callback and the test compares
    // pointers, so a plain int will do.
    int vobj = 0;
    t.vrtl_reader_obj = &vobj;
    Recorder r2;
    ASSERT_EQ(f.walk(r2, false), 0);
    EXPECT_EQ(r2.strs(), std::vector<std::string>({"0", "1 top", "2 a#1001", "2 u#1002", "3", "4"}));
    EXPECT_EQ(r2.recs.back().pointer, &vobj);
    // Data types by the row table: a predefined one (here none) stays, a
    // user one moves.
    EXPECT_EQ(r2.recs[2].dt, 0);
    EXPECT_EQ(r2.recs[3].dt, 1600);
    // The var record stays under the file's own idcode.
    EXPECT_EQ(d.GetVarPtrByVarIdcode(1)->fill_state[0], 1u);
    d.SetIsVrtlOperation(false);
}

TEST(TreeProtocol, ListsNamesAndTheVarStorage) {
    TreeFile f;
    f.add({OneScope({V("a", kVarWire, 1), V("b", kVarWire, 3)})});
    ASSERT_EQ(f.open(), 0);
    qwrDisk& d = f.disk();
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    std::vector<int> ids;
    d.qwrTraverseAllVar([](qwrVar* v, void* arg) { static_cast<std::vector<int>*>(arg)->push_back(v->idcode); },
                        &ids);
    // Slot 0 is visited although the tree has no var of that idcode, while the gap at 2 is
    // skipped.
    EXPECT_EQ(ids, std::vector<int>({0, 1, 3}));

    qwaxStreamlinedVarIdcodeList n3{nullptr, 0, 30}, n2{&n3, 1, 20}, n1{&n2, 2, 10};
    qwaxStreamlinedVarIdcodeList* out = nullptr;
    // The nodes are relinked in place, so out is the old tail itself. A null list fails and still
    // resets out, which held &n3 until then.
    ASSERT_EQ(d.ReverseIdList(&n1, out), 0);
    ASSERT_EQ(out, &n3);
    EXPECT_EQ(out->next, &n2);
    EXPECT_EQ(n2.next, &n1);
    EXPECT_EQ(n1.next, nullptr);
    EXPECT_EQ(d.ReverseIdList(nullptr, out), -1);
    EXPECT_EQ(out, nullptr);

    char a[] = "a/b/c", esc[] = "\\a/b";
    ReplaceCharInName(a, '/', '^');
    // A leading backslash marks an escaped name, which keeps its slash.
    ReplaceCharInName(esc, '/', '^');
    EXPECT_STREQ(a, "a^b^c");
    EXPECT_STREQ(esc, "\\a/b");
    ReplaceCharInName(nullptr, '/', '^');

    qwrVar v{};
    EXPECT_EQ(d.SetVarIdcodeOfVarPtr(&v, 9), 0);
    EXPECT_EQ(v.idcode, 9);
    EXPECT_EQ(d.SetVarIdcodeOfVarPtr(nullptr, 9), -1);
}
