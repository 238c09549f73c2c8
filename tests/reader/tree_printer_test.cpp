// The default tree callbacks: the text each record kind prints, exactly;
// the hidden-scope skipping; the partial-load printer; the name helpers at
// their edges; the SystemC member printer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/tree_reader_util.h"
#include "reader/treeprint.h"
#include "tree/extrainf.h"

namespace {

using namespace readertest;

// Runs one record through the default callback and returns the text that Captured collects. The
// kind is a plain number so that rows can also pass values the enum may not name, such as 200. The
// return value must be 1 for each kind tried this way, even an unknown one; a mismatch is recorded
// without stopping, so the text comparison still runs.
std::string Print(int kind, void* record, void* client = nullptr) {
    return Captured([&] { EXPECT_EQ(qwrObject::DftTreeCBFunc(static_cast<qwaxTreeCBType>(kind), client, record), 1); });
}

// The records hold names as plain char pointers, so literals need the const cast. The result must
// only be read, since writing to a string literal is undefined behaviour. A null argument stays
// null, which Scope relies on for a missing second name.
char* T(const char* s) { return const_cast<char*>(s); }

// Joins texts in the order given (the elements of a braced list are
// evaluated in order, the operands of + are not).
std::string Cat(std::initializer_list<std::string> parts) {
    // The braced list also fixes the order of the Print calls themselves. That matters because the
    // printer keeps state between calls, such as the hidden-scope skipping.
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// Value initialisation zeroes the fields not set here, and the expected texts depend on that:
// direction 0 prints as "implicit", the bytes-per-bit code 0 as "1B", the data type code as 0, and
// no extra information is attached.
qwaxTreeCBDataVar Var(const char* name, uint8_t type, int32_t idcode, int32_t l = 0, int32_t r = 0) {
    qwaxTreeCBDataVar v{};
    v.name = T(name);
    v.type = type;
    v.idcode = idcode;
    v.lbitnum = l;
    v.rbitnum = r;
    return v;
}

// The scope type and the flag bits share one word. The shift binds tighter than the OR, so the
// type is moved up first and the flags fill the bits below it. Names beyond the second stay null.
qwaxTreeCBDataScope Scope(const char* name, unsigned type, const char* second, uint32_t flags = 0) {
    qwaxTreeCBDataScope s{};
    s.name = T(name);
    s.second_name = T(second);
    s.flags = type << QWAX_SCOPE_TYPE_SHIFT | flags;
    return s;
}

// The printing is kept as a function rather than a finished string, so each record is built,
// printed and dropped inside its own call, and it runs only when RunRows reaches the row.
struct Row {
    const char* name;
    std::function<std::string()> print;
    std::string expected;
};

// Rows run strictly in list order and a mismatch doesn't stop the loop. Order is part of the
// contract: one enum row in FieldTypeRecords expects text left behind by the row before it.
void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(row.print(), row.expected) << row.name;
}

// A reader object on a file of the given file type, as client data.
struct Client {
    // Members are destroyed in reverse order, so the reader goes before the directory that holds
    // its file. Swapping the two declarations would remove the directory while the reader still
    // exists.
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;
    // Writes a file with an empty tree list, because only the header matters: the printer takes
    // the file type and the stream flag from the object. The flag is set only on request, so both
    // cases can be tested.
    explicit Client(unsigned fileType = 0, bool streamExtra = false) {
        qwaxgen::Header20 h;
        h.fixed().set(qwaxgen::hdr_fixed::file_type, fileType);
        if (streamExtra) h.fixed().set(qwaxgen::hdr_fixed::stream_extra_inf, 1);
        reader = std::make_unique<FileReader>(WriteTreeFile(dir, {}, h));
        // A constructor can't return a status, so a failed open is reported here as a test
        // failure; the object is still handed out afterwards.
        EXPECT_EQ(reader->openRC, 0);
    }
    // The reader keeps ownership of the object behind this pointer. It may be used only while the
    // Client is alive.
    void* cd() { return reader->obj(); }
};

// No row here passes client data, so these records must print without any reader object behind
// them.
TEST(DefaultTreePrinter, TreeScopeAndUpscopeRecords) {
    RunRows({
        {"begin tree, memory vars",
         [] {
             qwaxTreeCBDataBeginTree b{};
             // Kinds 0 and 121 share this record and its wording. The capitals are matched exactly
             // and differ by record: "HAS_mem_var" here but "Has_mem_var" for a scope.
             b.flags = QWAX_TREE_HAS_MEMORY_VAR;
             return Print(0, &b);
         },
         "Begin Tree: HAS_mem_var\n"},
        {"begin tree, both flags",
         [] {
             qwaxTreeCBDataBeginTree b{};
             b.flags = QWAX_TREE_HAS_MEMORY_VAR | QWAX_TREE_HAS_PROPERTY_VAR;
             return Print(121, &b);
         },
         "Begin Tree: HAS_mem_var Has_property_var\n"},
        {"begin tree, no flags",
         [] {
             // With no flag set, the blank after the colon remains, so the expected text ends in a
             // space before the line break.
             qwaxTreeCBDataBeginTree b{};
             return Print(0, &b);
         },
         "Begin Tree: \n"},
        {"scope",
         [] {
             // The two flag texts come in a fixed order with one blank between them. That blank is
             // printed even when both are absent, which is why scopes without flags end in two
             // spaces.
             auto s = Scope("top", 0, "mod", QWAX_SCOPE_HAS_MEMORY_VAR | QWAX_SCOPE_HAS_PROPERTY_VAR);
             return Print(1, &s);
         },
         "Scope: vcd_module top mod Has_mem_var Has_property_var\n"},
        {"dummy top scope without a module name",
         [] {
             // The dummy-top mark goes between the scope's name and its second name, and a null
             // second name prints as NULL.
             auto s = Scope("t", 65, nullptr, QWAX_SCOPE_DUMMY_TOP);
             return Print(1, &s);
         },
         "Scope: sv_module t (Dummy Top Scope) NULL  \n"},
        {"unknown scope type",
         [] {
             // Type 8 has no entry in the name table. The fallback word is compared letter for
             // letter, like the rest of the output, and the names after it still print.
             auto s = Scope("x", 8, "m");
             return Print(1, &s);
         },
         "Scope: unknow_scope_type x m  \n"},
        {"event scope with an event id",
         [] {
             qwaxTreeCBDataEventScope e{};
             e.name = T("ev");
             e.flags = 20u << QWAX_SCOPE_TYPE_SHIFT;
             // An event id other than -1 adds a second line after the ordinary scope text. Here 42
             // gives "Event ID :42".
             e.event_id = 42;
             return Print(122, &e);
         },
         "Scope: vhdl_process ev NULL  \nEvent ID :42\n"},
        {"event scope without one",
         [] {
             qwaxTreeCBDataEventScope e{};
             e.name = T("ev");
             // -1 means that there is no event, so the id line is left out. The zero flags word
             // also shows that type 0 is named vcd_module.
             e.event_id = -1;
             return Print(122, &e);
         },
         "Scope: vcd_module ev NULL  \n"},
        {"module-base scope",
         [] {
             qwaxTreeCBDataScopeWithDefn m{};
             m.name = T("inst");
             m.second_name = T("defn");
             m.flags = 3u << QWAX_SCOPE_TYPE_SHIFT;
             // Kind 165 prints the usual scope line with the definition's idcode put in between
             // the second name and the flag texts.
             m.defn_idcode = 9;
             return Print(165, &m);
         },
         "Scope: sv_interface inst defn scope_defn : 9  \n"},
        {"upscope",
         [] {
             qwaxTreeCBDataUpscope u{};
             // Only the second flag is set, so the blank belonging to the missing memory flag
             // stays and two spaces come before the property text.
             u.flags = QWAX_TREE_HAS_PROPERTY_VAR;
             return Print(3, &u);
         },
         "Upscope:  Has_property_var\n"},
        {"end tree", [] { return Print(4, nullptr); }, "End Tree:\n"},
        {"event end tree", [] { return Print(125, nullptr); }, "End Tree:\n"},
        {"end of all trees", [] { return Print(5, nullptr); }, "End All Tree:\n"},
    });
}

TEST(DefaultTreePrinter, QreadModeAddsOffsetsAndFurtherNames) {
    // The mode is a static switch on qwrDisk and so is shared by all tests in the process. It
    // makes the same record kinds print their file offsets as well.
    qwrDisk::is_qread_mode = 1;
    RunRows({
        {"begin tree",
         [] {
             qwaxTreeCBDataBeginTree b{};
             // The low word comes first in the initialiser but the high word is printed first. {7,
             // 1} therefore shows as (1 7), and as one number it is 1 * 4294967296 + 7 =
             // 4294967303.
             b.var_pos = qwaxLogUOff{{7, 1}};
             return Print(0, &b);
         },
         "Begin Tree: (1 7) or (4294967303)  \n"},
        {"scope",
         [] {
             auto s = Scope("top", 16, "arch", QWAX_SCOPE_CASE_INSENSITIVE | QWAX_SCOPE_HAS_MEMORY_VAR);
             // This mode prints four names for a scope. The third is set here and the fourth stays
             // null from the zeroed record, which gives "lib NULL".
             s.third_name = T("lib");
             s.var_pos = qwaxLogUOff{{12, 0}};
             return Print(1, &s);
         },
         "Scope: vhdl_architecture top arch lib NULL (0 12) or (12) Has_mem_var case_Insensitive  \n"},
        {"upscope",
         [] {
             qwaxTreeCBDataUpscope u{};
             u.var_pos = qwaxLogUOff{{3, 0}};
             u.flags = QWAX_TREE_HAS_MEMORY_VAR;
             return Print(3, &u);
         },
         "Upscope: (0 3) or (3) HAS_mem_var \n"},
    });
    // Must be put back, or later tests in the same process would get offsets in their text. The
    // rows use non-fatal checks, so a mismatch doesn't skip this line.
    qwrDisk::is_qread_mode = 0;
}

// The fixed part of a var line is type name, name, bit range, direction, idcode, bytes per bit and
// data type code, in that order. Flag texts and descriptor lines come after it.
TEST(DefaultTreePrinter, VarRecords) {
    RunRows({
        {"plain var",
         [] {
             auto v = Var("clk", 15, 5);
             v.direction = 1;
             return Print(2, &v);
         },
         "Var: vcd_wire clk l:0 r:0 input 5 1B 0\n"},
        {"bus with data type",
         [] {
             auto v = Var("bus", 4, 17, 7, 0);
             // The field is a code, not a count: 0 prints 1B, 1 prints 2B, 2 prints 4B and 3
             // prints 8B, each a power of two.
             v.bytes_per_bit = 1;
             v.dtidcode = 600;
             // Direction 9 has no name, so the fallback text takes its place and the rest of the
             // line is unaffected.
             v.direction = 9;
             return Print(2, &v);
         },
         "Var: vcd_reg bus l:7 r:0 unknown_var_dir 17 2B 600\n"},
        {"placeholder idcode",
         [] {
             // For a plain var record the placeholder idcode is printed as a word. The event var
             // record further down prints the same value as its number, 2147483645.
             auto v = Var("x", 15, QWAX_STREAMLINED_FAKE_IDCODE, 3, 0);
             return Print(2, &v);
         },
         "Var: vcd_wire x l:3 r:0 implicit Max_streamlined_fake_idcode 1B 0\n"},
        {"dummy, class and void flags",
         [] {
             auto v = Var("s", 63, 1);
             // Each of the three flags adds its own tab-separated word at the end of the line, in
             // the order dummy, class, void.
             v.is_dummy_var = v.is_class_var = v.is_void_var = 1;
             // 7 lies outside the known bytes-per-bit codes and prints as XB.
             v.bytes_per_bit = 7;
             return Print(2, &v);
         },
         "Var: string s l:0 r:0 implicit 1 XB 0\tDUMMY_VAR\tCLASS_VAR\tVOID_VAR\n"},
        {"computed var with its descriptor",
         [] {
             // The upper two bits of the type choose a prefix and the lower six hold the base
             // type. 0x84 is 0x80 plus 4, giving "computed_" and vcd_reg.
             auto v = Var("c", 0x84, 2);
             // Descriptor bytes print as hex without padding, so 0x01 appears as 0x1. The record
             // only points at this local array, which must outlive the Print call.
             uint8_t d[] = {0xAB, 0x01};
             v.len_descriptor = 2;
             v.descriptor = d;
             return Print(2, &v);
         },
         "Var: computed_vcd_reg c l:0 r:0 implicit 2 1B 0\n\tlen_descriptor = 2\n\tdescriptor[0] = 0xab\n"
         "\tdescriptor[1] = 0x1\n"},
        {"field var",
         [] {
             qwaxTreeCBDataFieldVar f{};
             // 0x45 is 0x40 plus 5, giving "middle_" and vcd_supply0. Such a prefixed type prints
             // the descriptor length even when it is 0, and the field id goes before that line.
             f.var = Var("m", 0x45, 3);
             f.field_id = 77;
             return Print(166, &f);
         },
         "Var: middle_vcd_supply0 m l:0 r:0 implicit 3 1B 0\tfield id : 77\n\tlen_descriptor = 0\n"},
        {"event var",
         [] {
             qwaxTreeCBDataEventVar e{};
             // With both upper bits set (0xC5 is 0xC0 plus 5) the name carries no prefix, yet the
             // descriptor length line is still printed.
             e.var = Var("e", 0xC5, 4);
             // The value needs more than 32 bits, so a cut to a narrower type on the way to the
             // text would show up.
             e.event_id = 1234567890123LL;
             return Print(123, &e);
         },
         "Var: vcd_supply0 e l:0 r:0 implicit 4 1B 0\n\tlen_descriptor = 0\nEvent ID :1234567890123\n"},
        {"event var placeholder idcode keeps the number",
         [] {
             qwaxTreeCBDataEventVar e{};
             e.var = Var("e", 15, QWAX_STREAMLINED_FAKE_IDCODE);
             e.event_id = -1;
             return Print(123, &e);
         },
         "Var: vcd_wire e l:0 r:0 implicit 2147483645 1B 0\n"},
        {"wreal and AMS",
         [] {
             // Type 24 alone doesn't settle the name: with data type code 255 the line says
             // vcd_wreal, with 3 it says AMS.
             auto v = Var("w", 24, 1);
             v.dtidcode = 255;
             auto a = Var("a", 24, 2);
             a.dtidcode = 3;
             return Cat({Print(2, &v), Print(2, &a)});
         },
         "Var: vcd_wreal w l:0 r:0 implicit 1 1B 255\nVar: AMS a l:0 r:0 implicit 2 1B 3\n"},
    });
}

// extra_inf takes pointers to unrelated structs, and the var's type number tells the printer which
// layout to read. Each row must therefore pair the type with its own struct, for example 54 with
// the property one and 48 with the mda one.
TEST(DefaultTreePrinter, VarExtraInformation) {
    // One object serves all rows in the table. Its header has file type 0 and no stream flag, and
    // the last row depends on that missing flag.
    Client client;
    void* cd = client.cd();
    RunRows({
        {"property var",
         [cd] {
             char* names[] = {T("a"), T("b")};
             // The count after the name array bounds the loop over it, so it must match the array.
             // The clock and the description print before the names.
             qwrPropVarExtraInf p{T("clk"), names, 2, T("desc"), nullptr};
             auto v = Var("p", 54, 9);
             v.extra_inf = &p;
             return Print(2, &v, cd);
         },
         "Var: property_assume p l:0 r:0 implicit 9 1B 0\n\tassoc_clk_name   = clk\n\ttext_description = desc\n"
         "\tassoc_var_name[0] = a\n\tassoc_var_name[1] = b\n"},
        {"mda var, verilog bit",
         [cd] {
             // Both index arrays need as many elements as dim says. The printer pairs them by
             // position: dimension 0 is 3 to 0, dimension 1 is 0 to 7.
             int32_t l[] = {3, 0}, r[] = {0, 7};
             // The initial value is passed by pointer, and the byte 2 is shown as verilog_x. This
             // matches the third place in the verilog table tested further down.
             uint8_t init = 2;
             qwrMdaVarExtraInf m{};
             m.dim = 2;
             m.packed_arr_begin_pos = 1;
             m.left_idx_arr = l;
             m.right_idx_arr = r;
             m.init_val_a_bit = &init;
             auto v = Var("m", 48, 3);
             v.extra_inf = &m;
             return Print(2, &v, cd);
         },
         "Var: mda m l:0 r:0 implicit 3 1B 0\n\tdim                  = 2\n\tpacked_arr_begin_pos = 1\n"
         "\tleft_idx_arr[0]      = 3\n\tright_idx_arr[0]     = 0\n\tleft_idx_arr[1]      = 0\n"
         "\tright_idx_arr[1]     = 7\n\tinit_val_a_bit       = verilog_x\n"},
        {"coverage var",
         [cd] {
             char* names[] = {T("v")};
             // The type code 2 prints as "group", and the goal is a floating-point number shown in
             // exponent form, so 0.5 becomes 5.000000e-01.
             qwrCoverageVarExtraInf c{2, T("cg"), 3, 4, 0.5, names, 1};
             auto v = Var("cov", 51, 8);
             v.extra_inf = &c;
             return Print(2, &v, cd);
         },
         "Var: coverage cov l:0 r:0 implicit 8 1B 0\n\tcoverage_type = group\n\ttext          = cg\n"
         "\tweight        = 3\n\tat_least      = 4\n\tgoal          = 5.000000e-01\n\tassoc_var_name[0] = v\n"},
        {"associative list var",
         [cd] {
             qwrListVarExtraInf l{};
             l.list_var_type = 2;
             // The associative flag and the list type are printed on separate lines, so a list can
             // be reported as associative and as a queue at once.
             l.is_associate_array = 1;
             l.elem = {4, 0, 0, 0, 7, 0};
             // The key struct is shorter than the element struct and has its own field order. Here
             // 1 names vcd_integer, 2 is the code for 4B and 31 is the left bit; in the element
             // above, 4 names vcd_reg and 7 is the left bit.
             l.key = {1, 2, 0, 31, 0};
             auto v = Var("q", 53, 6);
             v.extra_inf = &l;
             return Print(2, &v, cd);
         },
         "Var: list q l:0 r:0 implicit 6 1B 0\n\tis_associate_array : TRUE\n\tlist var type : queue\n"
         "\t(list element info) vcd_reg l:7 r:0 1B 0\n\t(list key info) vcd_integer l:31 r:0 4B 0\n"},
        {"expression result var",
         [cd] {
             char* names[] = {T("x"), T("y")};
             qwrExprVarExtraInf e{names, 2};
             auto v = Var("e", 43, 6);
             v.extra_inf = &e;
             return Print(2, &v, cd);
         },
         "Var: expr_result e l:0 r:0 implicit 6 1B 0\n\tassociate_var 0 : x\n\tassociate_var 1 : y\n"},
        {"event stream var",
         [cd] {
             // The two field numbers print on one line with a blank after each, and an empty line
             // closes the block. Unlike the other extra information, these lines have no leading
             // tab.
             int32_t fields[] = {4, 9};
             qwrEventStreamExtraInf s{2, fields};
             auto v = Var("s", 38, 6);
             v.dtidcode = 302;
             v.extra_inf = &s;
             return Print(2, &v, cd);
         },
         "Var: event_variable s l:0 r:0 implicit 6 1B 302\nThe total dense field count: 2\n"
         "The dense field array: 4  9 \n\n"},
        {"SystemC signal var (not expanded)",
         [cd] {
             // The output order differs from the struct: the field id 12 comes before the source
             // name.
             qwrSCVarExtraInf s{0, T("src"), 12};
             auto v = Var("sc", 39, 6);
             v.extra_inf = &s;
             return Print(2, &v, cd);
         },
         "Var: sc_signal sc l:0 r:0 implicit 6 1B 0\n\tfield_Id: 12\n\tsource_name : src\n"},
        {"power var",
         [cd] {
             qwrPowerVarExtraInf p{0, 3, 6};
             auto v = Var("pw", 41, 6);
             v.extra_inf = &p;
             return Print(2, &v, cd);
         },
         "Var: power_variable pw l:0 r:0 implicit 6 1B 0\n\tpower_type       = UPF simstate\n"
         "\treal_type        = vcd_real\n"},
        {"stream var without the header's stream flag",
         [cd] {
             char* names[] = {T("a")};
             // The extra information is present but the object's header lacks the stream flag, so
             // just the plain var line is expected.
             qwrStreamVarExtraInf s{names, 1, 2};
             auto v = Var("st", 49, 6);
             v.extra_inf = &s;
             return Print(2, &v, cd);
         },
         "Var: stream st l:0 r:0 implicit 6 1B 0\n"},
    });
    // The same stream record again, now with an object whose header has the flag set. The only
    // difference in the output is the added stream type and name lines.
    Client streams(0, true);
    char* names[] = {T("a")};
    qwrStreamVarExtraInf s{names, 1, 2};
    auto v = Var("st", 49, 6);
    v.extra_inf = &s;
    EXPECT_EQ(Print(2, &v, streams.cd()),
              "Var: stream st l:0 r:0 implicit 6 1B 0\n\tstream_type       = message\n\tassoc_var_name[0] = a\n");

    // The object's file type names the var types.
    Client ozix(1);
    auto o = Var("i", 105, 2);
    EXPECT_EQ(Print(2, &o, ozix.cd()),
              "Var: ozix_instantaneous_current i l:0 r:0 implicit 2 1B 0\n\tlen_descriptor = 0\n");
    // The full name while the object keeps the current hierarchy.
    qwrDisk* disk = client.reader.get();
    // Done last on purpose of order: from here on, names printed with this object carry the pushed
    // scopes, so the table above would no longer match. "q" below top and sub comes out as
    // top.sub.q.
    disk->qwrSetIsSaveCurrHier(1);
    disk->PushScopeLevel("top");
    disk->PushScopeLevel("sub");
    auto f = Var("q", 15, 3);
    EXPECT_EQ(Print(2, &f, cd), "Var: vcd_wire top.sub.q l:0 r:0 implicit 3 1B 0\n");
}

// Many records here are filled by position, so they depend on the member order of the structs. The
// numbers within a record mostly differ, so swapped fields show up in the text.
TEST(DefaultTreePrinter, DataTypeRecords) {
    RunRows({
        {"enum",
         [] {
             char* lit[] = {T("A"), T("B")};
             qwaxTreeCBDataEnum e{};
             e.idcode = 600;
             // The count decides how many literals are read from the pointer array, so it must not
             // exceed the array's length.
             e.literal_count = 2;
             e.literals = lit;
             return Print(6, &e);
         },
         "\t Enum data type: \n\t   idcode        = 600\n\t   literal count = 2\n\t   literal[0]    = A\n"
         "\t   literal[1]    = B\n\t End of Enum data type.\n\n"},
        {"integer",
         [] {
             qwaxTreeCBDataInt i{601, -3, 12};
             return Print(7, &i);
         },
         "\t Int data type: idcode     = 601\n\t Int data type: lbound = -3\n\t Int data type: rbound = 12\n"
         "\t End of Int data type.\n\n"},
        {"float",
         [] {
             // Bounds are printed in exponent form with six decimals: 1.5 becomes 1.500000e+00 and
             // -2.0 becomes -2.000000e+00.
             qwaxTreeCBDataFloat f{602, 1.5, -2.0};
             return Print(8, &f);
         },
         "\t Float data type: idcode     = 602\n\t Float data type: lbound = 1.500000e+00\n"
         "\t Float data type: rbound = -2.000000e+00\n\t End of Float data type.\n\n"},
        {"physical, unit, end",
         [] {
             qwaxTreeCBDataPhysical p{603, 0.0, 1000.0, T("fs")};
             qwaxTreeCBDataPhysicalSecUnit u{1000.0, T("ps")};
             // A physical type spans three kinds: 9 opens it, 10 comes for a secondary unit and 11
             // closes it without a record. Only the last prints the closing line.
             return Cat({Print(9, &p), Print(10, &u), Print(11, nullptr)});
         },
         "\t Physical data type: idcode     = 603\n\t Physical data type: lbound = 0.000000e+00\n"
         "\t Physical data type: rbound = 1.000000e+03\n\t Physical data type: base unit = fs\n"
         "\t PhysicalSecondaryUnit data type:  multiple = 1.000000e+03  identifier = ps\n\t Physical End\n\n"},
        {"integer high/low",
         [] {
             // This record carries nothing but its idcode, and its closing line isn't followed by
             // the empty line that the integer and float types have.
             qwaxTreeCBDataIntHnL h{604};
             return Print(12, &h);
         },
         "\t IntHnL data type: idcode     = 604\n\t End of IntHnL data type.\n"},
        {"attribute",
         [] {
             qwaxTreeCBDataAttr a{};
             a.idcode = 605;
             a.hidden = 1;
             a.name = T("at");
             a.larridx = 1;
             a.rarridx = 2;
             a.meta_info = 3;
             // The radix is a code into a name table: 0 prints as NONE, 2 as DEC and 5 as HEX in
             // the rows of this file.
             a.radix = 2;
             return Print(32, &a);
         },
         "\t Attr data type: idcode = 605\n\t data type = int32\n\t name      = at\n\t larridx   = 1\n"
         "\t rarridx   = 2\n\t hidden    = 1\n\t meta_info = 3\n\t radix     = QWAX_ATTR_RADIX_DEC\n"
         "\t End of attr data type.\n\n"},
        {"attribute kinds of the SV and raw-string types",
         [] {
             qwaxTreeCBDataAttr a{};
             a.name = T("n");
             a.radix = 6;
             // Cuts out the data type line, without its line break, so that two kinds can be
             // compared briefly. If the marker were absent, find would give npos and substr would
             // throw instead of returning wrong text.
             auto line = [](const std::string& t) {
                 const size_t at = t.find("\t data type = ");
                 return t.substr(at, t.find('\n', at) - at);
             };
             // The same record goes out under two kinds, which shows that the data type name comes
             // from the kind number and not from a field: 66 is sv_bit, 86 is raw_string.
             return line(Print(66, &a)) + "|" + line(Print(86, &a));
         },
         "\t data type = sv_bit|\t data type = raw_string"},
        {"enum attribute",
         [] {
             char* lit[] = {T("L0"), T("L1")};
             // For the logic value type each byte is one character, looked up in "01xz". {0, 1}
             // gives 01 and {3, 2} gives zx.
             uint8_t v0[] = {0, 1}, v1[] = {3, 2};
             void* vals[] = {v0, v1};
             qwaxTreeCBDataEnumAttr e{};
             e.idcode = 606;
             e.value_type = 2;
             e.radix = 0;
             e.name = T("ea");
             e.larridx = 1;
             e.rarridx = 0;
             // The length counts bytes of each value, not literals; both happen to be 2 here.
             // Every pointer in the values array must lead to at least this many bytes.
             e.value_length = 2;
             e.literal_count = 2;
             e.literals = lit;
             e.values = vals;
             return Print(38, &e);
         },
         "\t Attr data type: idcode = 606\n\t data type       = enum\n\t name            = ea\n"
         "\t larridx         = 1\n\t rarridx         = 0\n\t hidden          = 0\n\t meta_info       = 0\n"
         "\t radix           = QWAX_ATTR_RADIX_NONE\n\t val_type        = verilog_logic\n\t val_len         = 2\n"
         "\t literal_count   = 2\n\t literal[0]      = L0\n\t value[0]        = 01\n\t literal[1]      = L1\n"
         "\t value[1]        = zx\n\t End of enum attr data type.\n\n"},
        {"SV enum attribute",
         [] {
             char* lit[] = {T("S")};
             // With value type 0 the four bytes are read as one signed integer, so the text is -5
             // rather than a row of logic characters.
             int32_t v0 = -5;
             void* vals[] = {&v0};
             qwaxTreeCBDataEnumAttr e{};
             e.idcode = 607;
             e.name = T("se");
             // Kind 41 uses the same record as kind 38 but labels these two index fields lbitnum
             // and rbitnum.
             e.larridx = 31;
             e.value_length = 4;
             e.literal_count = 1;
             e.literals = lit;
             e.values = vals;
             return Print(41, &e);
         },
         "\t Attr data type: idcode = 607\n\t data type       = sv_enum\n\t name            = se\n"
         "\t lbitnum         = 31\n\t rbitnum         = 0\n\t hidden          = 0\n\t meta_info       = 0\n"
         "\t radix           = QWAX_ATTR_RADIX_NONE\n\t val_type        = integer\n\t val_len         = 4\n"
         "\t literal_count   = 1\n\t literal[0]      = S\n\t value[0]        = -5\n"
         "\t End of sv enum attr data type.\n\n"},
        {"enum2 and enum3",
         [] {
             char* lit[] = {T("ONE")};
             // Both enums point at the same 16 set bits. Value type 9 reads them as unsigned,
             // 65535, while type 5 reads them as signed, -1.
             uint16_t v0 = 65535;
             void* vals[] = {&v0};
             qwaxTreeCBDataEnum2 e2{};
             e2.idcode = 608;
             // The type's name prints as "unknown" for 9, and for 5 below, yet the value is still
             // decoded. Naming a value type and reading its bytes are thus separate lookups.
             e2.value_type = 9;
             e2.name = T("e2");
             e2.value_length = 2;
             e2.literal_count = 1;
             e2.literals = lit;
             e2.values = vals;
             qwaxTreeCBDataEnum3 e3{};
             e3.idcode = 609;
             e3.value_type = 5;
             e3.name = T("e3");
             e3.lbitnum = 15;
             // The third form prints its bit range where the second prints the value length, but
             // the length still has to be set for the value itself.
             e3.value_length = 2;
             e3.literal_count = 1;
             e3.literals = lit;
             e3.values = vals;
             return Cat({Print(51, &e2), Print(52, &e3)});
         },
         "\t Enum2 data type\n\t   idcode        = 608\n\t   name          = e2\n\t   val_type      = unknown\n"
         "\t   val_len       = 2\n\t   literal count = 1\n\t   literal[0]    = ONE\n\t     value[0]    = 65535\n"
         "\t End of Enum2 data type.\n\n"
         "\t Enum3 data type\n\t   idcode        = 609\n\t   name          = e3\n\t   val_type      = unknown\n"
         "\t   lbitnum       = 15\n\t   rbitnum       = 0\n\t   literal count = 1\n\t   literal[0]    = ONE\n"
         "\t     value[0]    = -1\n\t End of Enum3 data type.\n\n"},
        {"class",
         [] {
             // Members are given as 16-bit data type codes, and the count of 2 in the record
             // bounds how many are read.
             uint16_t handles[] = {700, 701};
             qwaxTreeCBDataClass c{610, T("C"), 1, 2, handles};
             return Print(53, &c);
         },
         "\t Class data type\n\t   idcode        = 610\n\t   name          = C\n\t   class_type    = class\n"
         "\t   attr_count    = 2\n\t   attr_dtidcode[0]    = 700\n\t   attr_dtidcode[1]    = 701\n"
         "\t End of Class data type.\n\n"},
        {"packed struct and union",
         [] {
             uint32_t off[] = {0, 8};
             uint16_t dts[] = {1, 2};
             qwaxTreeCBDataPackedStruct s{16, 2, T("PS"), off, dts, 611};
             // A field count of 0 goes with null arrays, which must then not be read. The null
             // name shows as "(null)" here, where several other records print NULL.
             qwaxTreeCBDataPackedStruct u{8, 0, nullptr, nullptr, nullptr, 612};
             return Cat({Print(54, &s), Print(56, &u)});
         },
         "\t Packed Struct data type\n\t   name             = PS\n\t   dt_idcode        = 611\n"
         "\t   total_size       = 16\n\t   field_count       = 2\n\t   field_offset[0]        = 0\n"
         "\t   field_offset[1]        = 8\n\t   field_dtidcode[0] = 1\n\t   field_dtidcode[1] = 2\n\n"
         "\t Packed Union data type\n\t   name         = (null)\n\t   dt_idcode        = 612\n"
         "\t   total_size       = 8\n\t   field_count       = 0\n\n"},
        {"packed array",
         [] {
             int32_t l[] = {7}, r[] = {0};
             qwaxTreeCBDataPackedArray a{8, 613, 1, T("PA"), l, r, 3};
             return Print(55, &a);
         },
         "\t Packed Array data type\n\t   dt_idcode    = 613\n\t   name         = PA\n\t   elem data type    = 3\n"
         "\t   dim          = 1\n\t   left_idx[0]  = 7\n\t   right_idx[0] = 0\n\n"},
        {"class of the second form",
         [] {
             qwaxTreeCBDataPartialClass2 p{614};
             qwaxTreeCBDataClass2 c{T("K"), T("pkg::K"), T("k.sv"), 12, 1, 615, 614};
             // The text order differs from the member order: idcode 615 is printed first, while
             // 614, the super class, comes last. 614 is also the code that the partial record
             // announced.
             qwaxTreeCBDataClass2Member m{T("mem"), 616, 0x61};
             // A class of this form is a sequence of kinds: 96 announces a partial class, 98 opens
             // the complete one, 99 adds a member and 100 closes it.
             return Cat({Print(96, &p), Print(98, &c), Print(99, &m), Print(100, nullptr)});
         },
         "\n\t   **** PARTIAL CLASS found (614) ****: \n\n"
         "\t************   COMPLETE CLASS2 BEGIN    ************\n\t   idcode           = 615\n"
         "\t   name             = K\n\t   filename(k.sv), line no(12)\n\t   full decl path(pkg::K)\n"
         "\t   member count is:1 \n\t   super dt idcode is:(614)\n"
         "\t   \t data type CLASS2 Member: \n\t   \t idcode           = 616\n\t   \t name             = mem\n"
         "\t   \t qualifier        = static virtual protected\n"
         "\t************   CLASS2 END               ************\n\n"},
        {"struct type",
         [] {
             // The kind code 17 describes all three properties at once and prints as "tagged
             // packed union".
             qwaxTreeCBDataDTStruct s{T("ST"), 17, 1, 617};
             qwaxTreeCBDataDTStructField f{T("fld"), 618};
             return Cat({Print(101, &s), Print(102, &f), Print(103, nullptr)});
         },
         "\t   ********  DT STRUCT BEGIN ******** \n\t   idcode        = 617\n\t   name          = ST\n"
         "\t   type          = tagged packed union\n\t   \t data type STRUCT FIELD: \n\t   \t idcode        = 618\n"
         "\t   \t name          = fld\n\t   ********  DT STRUCT END ******** \n\n"},
        {"array type",
         [] {
             // Each pair is one dimension, left bound first, and the number of pairs must match
             // the count of 2 in the record.
             qwaxRangePair r[] = {{3, 0}, {0, 1}};
             qwaxTreeCBDataDTArray a{619, 620, 1, 2, r};
             return Print(104, &a);
         },
         "\t --------  ARRAY data type  --------\n\t\t   idcode             = 619\n"
         "\t\t   elem dt idcode     = 620\n\t\t   type               = packed\n\t\t   dimention          = 2\n"
         "\t\t   Array[0]: lbit = 3, rbit = 0\n\t\t   Array[1]: lbit = 0, rbit = 1\n"
         "\t --------  END of ARRAY  --------\n\n"},
        {"queue, associative and dynamic arrays",
         [] {
             qwaxTreeCBDataDTQueue q{621, 622, 0};
             qwaxTreeCBDataDTAssocArray a{623, 624, 625, 0};
             // Dynamic arrays reuse the queue record. Only the kind, 110 instead of 108, changes
             // the heading.
             qwaxTreeCBDataDTQueue d{626, 627, 0};
             return Cat({Print(108, &q), Print(109, &a), Print(110, &d)});
         },
         "\t ---------- Queue data type --------\n \t\t   dt_idcode          = 621\n"
         "\t\t   element dt_idcode  = 622\n\n"
         "\t ---------- associate array data type --------\n \t\t   dt_idcode          = 623\n"
         "\t\t   element index_dtidcode  = 624\n\t\t   element value_dtidcode  = 625\n\n"
         "\t ---------- Dynamic array data type --------\n \t\t   dt_idcode          = 626\n"
         "\t\t   element dt_idcode  = 627\n\n"},
    });
}

TEST(DefaultTreePrinter, BracketAndMethodRecords) {
    RunRows({
        {"arrays",
         [] {
             // The last two numbers are flags that pick the heading. With both set it says Packed,
             // with only the first set it says Partial, and with neither it is a plain array.
             qwaxTreeCBDataArrayBegin p{T("pa"), 4, 1, 1}, q{T("qa"), 2, 1, 0}, a{T("a"), 3, 0, 0};
             return Cat({Print(13, &p), Print(13, &q), Print(13, &a), Print(14, nullptr)});
         },
         "\t Packed Array Begin\n\t Array Name: pa\n\t Array Size: 4\n\t Partial Array Begin\n\t Array Name: qa\n"
         "\t Array Size: 2\n\t Array Begin\n\t Array Name: a\n\t Array Size: 3\n\t Array End\n"},
        {"records",
         [] {
             qwaxTreeCBDataRecordBegin p{T("pr"), 2, 1}, r{T("r"), 5, 0};
             return Cat({Print(15, &p), Print(15, &r), Print(16, nullptr)});
         },
         "\t Partial Record Begin\n\t Record Name: pr\n\t Field Count: 2\n\t Record Begin\n\t Record Name: r\n"
         "\t Field Count: 5\n\t Record End\n"},
        {"bus",
         [] {
             qwaxTreeCBDataBusBegin b{T("b")};
             // The element carries its full path while the opening record has only the bus name.
             // Both are printed as given.
             qwaxTreeCBDataBusElement e{T("top.b[0]")};
             return Cat({Print(17, &b), Print(18, &e), Print(19, nullptr)});
         },
         "\t Bus Begin: bus name = b\n\t Bus Element: full path bus element name = top.b[0]\n\t Bus End\n"},
        {"structs",
         [] {
             // Struct type 11 has a name; 99 doesn't, so the fallback includes the number to keep
             // the output useful.
             qwaxTreeCBDataStructBegin p{T("ps"), 2, 11, 1}, u{T("us"), 1, 99, 0};
             return Cat({Print(24, &p), Print(24, &u), Print(25, nullptr)});
         },
         "\t Partial Struct Begin\n\t Struct Type: packed_struct\n\t Struct Name: ps\n\t Field Count: 2\n"
         "\t Struct Begin\n\t Struct Type: unknown_struct_type(99)\n\t Struct Name: us\n\t Field Count: 1\n"
         "\t Struct End\n"},
        {"objects and formed buses",
         [] {
             qwaxTreeCBDataObjectBegin o{T("obj"), 12, 3};
             qwaxTreeCBDataFormBusBegin f{T("fb"), 3, 0};
             return Cat({Print(150, &o), Print(151, nullptr), Print(163, &f), Print(164, nullptr)});
         },
         "\t Object Begin\n\t Object Name: obj\n\t Object Idcode: 12\n\t Field Count: 3\n\t Object End\n"
         "\t Formbus Begin\n\t Formbus Name: fb\n\t Formbus Lbit: 3 Rbit: 0\n\t Formbus End\n"},
        {"SV vars",
         [] {
             // These records have no bit range or bytes-per-bit to show, so question marks stand
             // in those places. Of the trailing flags, the one that differs between the two
             // records brings up DUMMY_VAR.
             qwaxTreeCBDataSVVar s{T("sv"), 40, 630, 2, 25, 0, 1, 0, 1};
             qwaxTreeCBDataSVVar t{T("this"), 41, 0, 0, 26, 0, 0, 0, 1};
             return Cat({Print(113, &s), Print(114, &t)});
         },
         "Var: sv_variable sv l:? r:? output 40 ? 630\tDUMMY_VAR\nVar: sv_variable_this this l:? r:? implicit 41 ? 0\n"},
        {"method and its vars",
         [] {
             // Dump level, argument count and local count are 1, 2 and 3, so a mix-up would be
             // seen; the output lists locals before arguments. 0x82 is 0x80 for const plus 2 for
             // local.
             qwaxTreeCBDataMethodVar m{T("run"), 50, T("m.sv"), 33, 0x82, 2, 1, 0, 2, 3, 29, 0, 0};
             // One record type serves several kinds, and the third member changes its meaning with
             // them: kind 117 prints it as the var count, here 4, while 119 and 120 print it as an
             // index.
             qwaxTreeCBDataMethodMemberVar th{T("self"), 51, 4, 640, 42, 0};
             qwaxTreeCBDataMethodReturnVar rv{T("ret"), 52, 0, 1};
             qwaxTreeCBDataMethodMemberVar arg{T("a"), 53, 1, 0, 1, 3};
             qwaxTreeCBDataMethodMemberVar loc{T("l"), 54, 0, 0, 4, 0};
             return Cat({Print(115, &m), Print(117, &th), Print(118, &rv), Print(119, &arg), Print(120, &loc), Print(116, nullptr)});
         },
         "\t Method var:\n\t\t Filename:m.sv \n\t\t Line number:33 \n\t\t Method type:Task \n"
         "\t\t Qualifier:const local \n\t\t Dump level:1 \n\t\t Local var count:3 \n\t\t Argument count:2 \n"
         "Var: sv_method run l:? r:? implicit 50 ? 0\n"
         "\t Method This Var: var_count(4)\nVar: instance self l:? r:? implicit 51 ? 640\n"
         "\t Method Return Var:\nVar: vcd_integer ret l:? r:? implicit 52 ? 0\n"
         "\t Method Argument Var: index(1)\nVar: vcd_integer a l:? r:? inout 53 ? 0\n"
         "\t Method Return Var: index(0)\nVar: vcd_reg l l:? r:? implicit 54 ? 0\n\t Method End\n"},
        {"composite and streamlined vars",
         [] {
             // Both records share this array of three. The composite var shows just the first
             // entry, 70, while the streamlined one lists all of them and prints the placeholder
             // as its number.
             int32_t ids[] = {70, 71, QWAX_STREAMLINED_FAKE_IDCODE};
             qwaxTreeCBDataCompositeVar c{T("cv"), 3, ids, 2, 1, 900, 0, 0};
             qwaxTreeCBDataStreamlined s{};
             s.name = T("sl");
             s.idcodes = ids;
             s.member_count = 3;
             s.lbitnum = 2;
             s.type = 4;
             s.direction = 1;
             return Cat({Print(170, &c), Print(171, &s)});
         },
         "Composite Var: cv output 70 field_kind : 1 field_id : 900\n"
         "Var: vcd_reg sl l:2 r:0 input 1B 0\nmember_count: 3\nidcode array: 70 71 2147483645 \n"},
    });
}

// Only the enum rows pass the object as client data; the other field type records are printed
// without one.
TEST(DefaultTreePrinter, FieldTypeRecords) {
    Client client;
    void* cd = client.cd();
    RunRows({
        {"field type",
         [] {
             qwaxTreeCBDataField f{T("ft"), 100, 14, 1, 5};
             return Print(130, &f);
         },
         "\t ------     Field type    ------\n\t idcode           = 100\n\t name             = ft\n"
         "\t base type idcode = 14\n\t hidden           = 1\n\t radix            = QWAX_ATTR_RADIX_HEX\n"
         "\t ------ End of field type ------\n\n"},
        {"enum field type over a predefined base",
         [cd] {
             char* lit[] = {T("RED"), T("GREEN")};
             // The values are single signed bytes, which goes with base type 28: the byte for -1
             // prints as -1, not as 255.
             int8_t v0 = -1, v1 = 2;
             void* vals[] = {&v0, &v1};
             qwaxTreeCBDataFieldEnum e{nullptr, 101, 28, 2, lit, vals};
             return Print(131, &e, cd);
         },
         "\t -------   Enum data type    ------\n\t idcode           = 101\n\t base type idcode = 28\n"
         "\t name             = NULL\n\t literal count    = 2\n\t literal[0]       = RED\n\t value[0]        = -1\n"
         "\t literal[1]       = GREEN\n\t value[1]        = 2\n\t ------- End of Enum data type ------\n\n"},
        // An unknown base has no element size and no value type (19): the
        // value repeats the text of the value printed before.
        {"enum field type over an unknown base",
         [cd] {
             char* lit[] = {T("X")};
             // This 5 never reaches the output. The expected 2 is what the row above printed for
             // GREEN, so the two rows must stay next to each other in this order.
             int32_t v0 = 5;
             void* vals[] = {&v0};
             qwaxTreeCBDataFieldEnum e{T("en"), 102, 500, 1, lit, vals};
             return Print(140, &e, cd);
         },
         "\t -------   Enum data type    ------\n\t idcode           = 102\n\t base type idcode = 500\n"
         "\t name             = en\n\t literal count    = 1\n\t literal[0]       = X\n"
         "\t Size is invalid.(Call back enum.)\n\t value[0]        = 2\n\t ------- End of Enum data type ------\n\n"},
        {"arrays",
         [] {
             qwaxRangePair r[] = {{7, 0}};
             qwaxTreeCBDataFieldArray a{103, 14, 1, r};
             // Keeps the first line only, without its line break. For the packed and VHDL forms
             // just the headings are compared; the body is checked once, on the plain array.
             auto head = [](const std::string& t) { return t.substr(0, t.find('\n')); };
             const std::string plain = Print(132, &a), pack = Print(145, &a), vhdl = Print(167, &a);
             return plain + head(pack) + "|" + head(vhdl);
         },
         "\t -------- ARRAY data type -------        \n\t idcode               = 103\n"
         "\t base type idcode     = 14\n\t dimention            = 1\n\t Array[0]:       lbit = 7, rbit = 0\n"
         "\t --------  END of ARRAY  --------\n\n"
         "\t -------- ARRAY data type(PACK) -------        |\t -------- ARRAY data type(VHDL) -------        "},
        {"SystemC base, fix, C array, FIFOs, vector",
         [] {
             qwaxTreeCBDataFieldSCBase b{104, 16, 8};
             qwaxTreeCBDataFieldSCFix f{105, 17, 16, 8};
             qwaxTreeCBDataFieldCArray c{106, 14, 4, 3, 0};
             // FIFO and TLM FIFO share a record, but only kind 138 prints the maximum element
             // count. The 0 given for the second one doesn't appear.
             qwaxTreeCBDataFieldFIFO q{107, 14, 10}, t{108, 14, 0};
             qwaxTreeCBDataFieldVector v{109, 0, 15, 0};
             return Cat({Print(133, &b), Print(135, &f), Print(136, &c), Print(138, &q), Print(139, &t), Print(144, &v)});
         },
         "\t ------     SC Base type    ------\n\t idcode           = 104\n\t base type idcode = 16\n"
         "\t size             = 8\n\t ------ End of SC Base type ------\n\n"
         "\t ------     Fix type    ------\n\t idcode           = 105\n\t base type idcode = 17\n"
         "\t word             = 16\n\t length           = 8\n\t ------ End of Fix type ------\n\n"
         "\t ------     C Array type    ------\n\t idcode           = 106\n\t base type idcode = 14\n"
         "\t array size       = 4\n\t lbit             = 3\n\t rbit             = 0\n"
         "\t ------ End of C Array type ------\n\n"
         "\t ------     FIFO type    ------\n\t idcode           = 107\n\t base type idcode = 14\n"
         "\t max elem count   = 10\n\t ------ End of FIFO type ------\n\n"
         "\t ------  TLM FIFO type    ------\n\t idcode           = 108\n\t base type idcode = 14\n"
         "\t ------ End of TLM FIFO type ------\n\n"
         "\t -------- VECTOR data type -------        \n\t idcode               = 109\n"
         "\t base type idcode     = 0\n\t lbit                 = 15\n\t rbit                 = 0\n"
         "\t --------  END of VECTOR  --------\n\n"},
        {"struct, union, record and tagged union",
         [] {
             int32_t dts[] = {14, 6};
             char* names[] = {T("a"), T("b")};
             qwaxTreeCBDataFieldStruct s{110, 2, dts, names, 0};
             // Shared by union, record and tagged union. Its count of 1 stops after the first
             // entry although the arrays hold two, and the enum field id 101 is printed by the
             // tagged union alone.
             qwaxTreeCBDataFieldStruct t{111, 1, dts, names, 101};
             return Cat({Print(134, &s), Print(137, &t), Print(168, &t), Print(161, &t)});
         },
         "\t ------   Struct type    ------\n\t idcode           = 110\n\t member_count     = 2\n"
         "\t member_name[0]       = a\n\t member_dt[0]        = 14\n\t member_name[1]       = b\n"
         "\t member_dt[1]        = 6\n\t ------ End of Struct type ------\n\n"
         "\t ------   Union type    ------\n\t idcode           = 111\n\t member_count     = 1\n"
         "\t member_name[0]       = a\n\t member_dt[0]        = 14\n\t ------ End of Union type ------\n\n"
         "\t ------   Record type    ------\n\t idcode           = 111\n\t member_count     = 1\n"
         "\t member_name[0]       = a\n\t member_dt[0]        = 14\n\t ------ End of Record type ------\n\n"
         "\t ------   Tagged Union type    ------\n\t idcode           = 111\n\t member_count     = 1\n"
         "\t member_name[0]       = a\n\t member_dt[0]        = 14\n\t enum_field_id    = 101\n"
         "\t ------ End of Union type ------\n\n"},
        {"module-base scope definition",
         [] {
             char* subs[] = {T("u0")};
             // Here the direction and field kind are printed as bare numbers, not as names, unlike
             // the direction in a var line.
             qwaxMDFVarInfo v0{T("clk"), 0, 1, 2};
             // The record takes an array of pointers to the infos, not an array of infos, hence
             // the extra level.
             qwaxMDFVarInfo* infos[] = {&v0};
             qwaxTreeCBDataFieldMDFScope m{112, 0, 1, 1, T("defn"), subs, infos};
             return Print(162, &m);
         },
         "\t ------   Module base scope defn   ------\n\t idcode           = 112\n\t defn name        = defn\n"
         "\t type             = 0\n\t var_count        = 1\n\t sub_scope_count  = 1\n\t   /// sub scope name ///\n"
         "\t sub_scope_name[0]       = u0\n\t   ///   var infos    ///\n"
         "\t var 0 : name = clk field id = 0 direction = 1 field_kind = 2\n"
         "\t ------ End of Module Base Scope ------\n\n"},
        {"physical field type",
         [] {
             char* units[] = {T("fs"), T("ps")};
             uint64_t vals[] = {1, 1000};
             // The right bound is the largest unsigned 64-bit number, so it would print as -1 if
             // it were formatted as signed.
             qwaxTreeCBDataFieldVhdlPhysical p{2, 113, 23, units, vals, 0, 18446744073709551615ull};
             // The count is 1 but both arrays are null. The printer must test the pointers and not
             // only the count; it answers with a NULL line for each.
             qwaxTreeCBDataFieldVhdlPhysical n{1, 114, 23, nullptr, nullptr, 1, 2};
             return Cat({Print(169, &p), Print(169, &n)});
         },
         "\t -------   Pysical data type    ------\n\t idcode           = 113\n\t base type idcode = 23\n"
         "\t unit count       = 2\n\t left bound       = 0\n\t right bound      = 18446744073709551615\n"
         "\t unit_name[0]     = fs\n\t unit_name[1]     = ps\n\t unit_value[0]    = 1\n\t unit_value[1]    = 1000\n"
         "\t ------- End of Pysical data type ------\n\n"
         "\t -------   Pysical data type    ------\n\t idcode           = 114\n\t base type idcode = 23\n"
         "\t unit count       = 1\n\t left bound       = 1\n\t right bound      = 2\n\t unit_names       = NULL\n"
         "\t unit_values      = NULL\n\t ------- End of Pysical data type ------\n\n"},
    });
}

// Four cases are kept apart: kinds that are accepted silently, kinds that are reported by number,
// records that are needed but null, and brackets without text. Print expects the return value 1 in
// all of them.
TEST(DefaultTreePrinter, KindsWithoutTextAndUnknownKinds) {
    RunRows({
        {"file-level records", [] { return Cat({Print(20, nullptr), Print(22, T("date")), Print(87, nullptr)}); }, ""},
        {"SystemC union brackets", [] { return Cat({Print(105, nullptr), Print(106, nullptr), Print(107, nullptr)}); }, ""},
        {"unknown kinds",
         [] { return Cat({Print(45, nullptr), Print(146, nullptr), Print(200, nullptr)}); },
         "qwrObject::DftTreeCBFunc: unknown tree_cb_type(45).\n"
         "qwrObject::DftTreeCBFunc: unknown tree_cb_type(146).\n"
         "qwrObject::DftTreeCBFunc: unknown tree_cb_type(200).\n"},
        {"a kind that needs a record and has none", [] { return Cat({Print(2, nullptr), Print(170, nullptr)}); }, ""},
    });
}

TEST(DefaultTreePrinter, HiddenScopesAreLeftOutInDebugMode) {
    auto top = Scope("top", 0, "m");
    auto hidden = Scope("h", 0, "m", QWAX_SCOPE_HIDDEN);
    auto inner = Scope("in", 0, "m");
    auto sibling = Scope("sib", 0, "m");
    auto v = Var("x", 15, 1);
    qwaxTreeCBDataUpscope up{};
    qwaxTreeCBDataBeginTree b{};
    auto walk = [&] {
        // The hidden scope starts the skipping, and each nested scope must be matched by its own
        // upscope. The third upscope closes the hidden scope itself and ends the skipping, so
        // "sib" is the next thing printed.
        return Cat({Print(0, &b), Print(1, &top), Print(1, &hidden), Print(1, &inner), Print(2, &v), Print(3, &up), Print(1, &inner), Print(3, &up), Print(3, &up), Print(1, &sibling), Print(3, &up), Print(3, &up), Print(4, nullptr)});
    };
    // Five upscopes go in and two come out: the two that close the inner scopes and the one that
    // closes the hidden scope are dropped along with them.
    const std::string shown = "Begin Tree: \nScope: vcd_module top m  \nScope: vcd_module sib m  \nUpscope:  \n"
                              "Upscope:  \nEnd Tree:\n";
    // A static switch again, so it is set just around the walk and cleared afterwards. In this
    // mode the skipping needs no client data.
    qwrDisk::is_qwaxdebug_mode = 1;
    EXPECT_EQ(walk(), shown);
    qwrDisk::is_qwaxdebug_mode = 0;

    // In qread mode only with the object's switch.
    Client client;
    void* cd = client.cd();
    auto walkWith = [&] {
        // The four records are captured as one text and with the object as client data, so the
        // checks can search the whole sequence. The return values aren't checked here.
        return Captured([&] {
            for (auto [k, r] : std::vector<std::pair<int, void*>>{{1, &hidden}, {2, &v}, {3, &up}, {1, &sibling}})
                qwrObject::DftTreeCBFunc(static_cast<qwaxTreeCBType>(k), cd, r);
        });
    };
    qwrDisk::is_qread_mode = 1;
    // First run without the object's switch: the hidden scope is expected in the output even
    // though the mode is on.
    EXPECT_NE(walkWith().find("Scope: vcd_module h m"), std::string::npos);
    client.reader->qwrSetDumpTreeWithoutHidden();
    const std::string out = walkWith();
    EXPECT_EQ(out.find("Scope: vcd_module h m"), std::string::npos);
    // The only var in the walk lies inside the hidden scope, so finding no "Var:" proves that the
    // contents are skipped, not just the scope line.
    EXPECT_EQ(out.find("Var:"), std::string::npos);
    EXPECT_NE(out.find("Scope: vcd_module sib m"), std::string::npos);
    qwrDisk::is_qread_mode = 0;

    // An end of tree ends the skipping whatever the depth.
    qwrDisk::is_qwaxdebug_mode = 1;
    // The tree ends two levels deep, with no upscope seen. If the skipping survived the end, the
    // following top scope would be swallowed, and so would output in later tests.
    EXPECT_EQ(Cat({Print(1, &hidden), Print(1, &inner), Print(4, nullptr), Print(1, &top)}),
              "End Tree:\nScope: vcd_module top m  \n");
    qwrDisk::is_qwaxdebug_mode = 0;
}

// The return value tells who handled the record: 0 when the partial-load printer wrote the line
// itself, 1 when it came from the default printer.
TEST(PartialLoadTreePrinter, LinksAndTheRestToTheDefaultPrinter) {
    auto P = [](int kind, void* record, void* client, char want) {
        return Captured([&] {
            EXPECT_EQ(qwrObject::TreeCBFunc_ScopePartialLoad(static_cast<qwaxTreeCBType>(kind), client, record), want);
        });
    };
    // Its value is of no interest; it just supplies a client pointer that isn't null. For scopes
    // and upscopes that choice decides how the record is read and printed.
    int marker = 0;
    qwaxTreeCBDataBeginTreeLink b{};
    b.link = qwaxLogUOff{{5, 0}};
    // The offset {9, 1} is 4294967296 + 9 = 4294967305. This record belongs with null client data;
    // with client data a scope must be passed as the ordinary record below, as the untyped pointer
    // gives no hint of its layout.
    qwaxTreeCBDataScopeLink l{T("s"), qwaxLogUOff{{9, 1}}, 3, 0};
    auto sc = Scope("plain", 0, nullptr);
    // One pair serves both upscope and end of tree. The first offset is printed as the sub-scope
    // link, the second as the previous link.
    qwaxTreeCBDataLinkPair pair{qwaxLogUOff{{1, 0}}, qwaxLogUOff{{2, 0}}};
    auto v = Var("x", 15, 1);
    RunRows({
        {"begin tree", [&] { return P(0, &b, &marker, 0); }, "Begin Tree: prev_link_off:(0 5) or (5)\n"},
        {"scope with client data", [&] { return P(1, &sc, &marker, 0); }, "Scope name:plain\n"},
        {"scope link", [&] { return P(1, &l, nullptr, 0); },
         "Scope name:s prev_link_off:(1 9) or (4294967305) scope id:3 index:0\n"},
        {"upscope with client data", [&] { return P(3, &pair, &marker, 0); }, "Upscope\n"},
        {"upscope links", [&] { return P(3, &pair, nullptr, 0); },
         "Upscope: sub_scope_off:(0 1) or (1) prev_link_off:(0 2) or (2)\n"},
        {"end tree", [&] { return P(4, &pair, nullptr, 0); },
         "End Tree: sub_scope_off:(0 1) or (1) prev_link_off:(0 2) or (2)\n"},
        {"a var goes to the default printer", [&] { return P(2, &v, nullptr, 1); },
         "Var: vcd_wire x l:0 r:0 implicit 1 1B 0\n"},
    });
}

TEST(TreePrinterNames, EdgesOfTheTables) {
    // The members are the type number, the file type and a third argument that also influences the
    // name, followed by the expected text.
    struct VT {
        unsigned t, f, c;
        const char* want;
    };
    // The same type can have several names. Type 0 is ozix_logic for file type 1, while for file
    // type 14 the third argument decides: 8 gives ozix_logic, 3 gives var_type_0 and 0 gives
    // vcd_event.
    for (const VT& r : {VT{0x45, 0, 0, "middle_vcd_supply0"}, VT{0xC5, 0, 0, "vcd_supply0"},
                        VT{0x85, 7, 0, "computed_vcd_supply0"}, VT{0, 1, 0, "ozix_logic"},
                        VT{50, 1, 0, "unknow_var_type"}, VT{5, 2, 0, "var_type_5"}, VT{63, 2, 0, "string"},
                        VT{0, 14, 8, "ozix_logic"}, VT{0, 14, 3, "var_type_0"}, VT{0, 14, 0, "vcd_event"},
                        VT{118, 14, 0, "ozix_voltage"}, VT{15, 14, 0, "vcd_wire"}, VT{22, 0, 0, "unknown_var_type"},
                        VT{47, 13, 0, "instance"}, VT{127, 0, 0, "middle_string"}, VT{3, 19, 0, "var_type_3"}})
        EXPECT_EQ(std::string(VarTypeToStr(r.t, r.f, r.c)), r.want) << r.t << " " << r.f << " " << r.c;

    EXPECT_STREQ(MethodTypeToStr(1), "Function");
    EXPECT_STREQ(StructKindToStr(15), "unpacked union");
    // The helpers differ in how they treat a number without a name. This one answers a fixed word,
    // while the stream, class and power helpers include the number in their text.
    EXPECT_STREQ(StructKindToStr(12), "unknown");
    // 0xE2 is 0x80 for const, 0x60 for static and virtual together, and 2 for local. With no bits
    // set the answer is "public", not an empty text.
    EXPECT_STREQ(QualifierToStr(0xE2), "static const virtual local");
    EXPECT_STREQ(QualifierToStr(0x00), "public");
    EXPECT_STREQ(StreamTypeToStr(3), "qwax_log");
    EXPECT_STREQ(StreamTypeToStr(9), "unexpected(9)");
    EXPECT_STREQ(ClassTypeToStr(-1), "unexpected(-1)");
    EXPECT_STREQ(PowerVarKindToStr(11), "logic port");
    EXPECT_STREQ(PowerVarKindToStr(0), "unexpected(0)");
    // The argument is the code, so 3 means two to the third power, 8 bytes.
    EXPECT_STREQ(BytesPerBitToStr(3), "8B");
    EXPECT_STREQ(EnumValTypeToStr(3), "vhdl_logic");
    EXPECT_STREQ(ScopeTypeToStr(251), "module_base_index");
    // Module-base scopes number their types differently from ordinary scopes, so the value has to
    // be converted before it is used as a scope type: 8 becomes 32.
    EXPECT_EQ(MDFScopeTypeToScopeType(8), 32u);

    // Logic values: one character per byte, '?' beyond the table, at most
    // 1,019 characters then "..." for a long value.
    const uint8_t v[] = {0, 1, 2, 3, 4, 8, 9};
    EXPECT_STREQ(LogicValueToStr(2, v, 5), "01xz?");
    // The second table is longer, so 4 is z and 8 is the dash here, while 4 was already out of
    // range in the table above. 9 lies beyond this one too.
    EXPECT_STREQ(LogicValueToStr(3, v, 7), "ux01z-?");
    EXPECT_STREQ(LogicValueToStr(4, v, 7), "???");
    std::vector<uint8_t> longValue(2000, 2);
    const std::string text = LogicValueToStr(3, longValue.data(), 2000);
    EXPECT_EQ(text, std::string(1019, '0') + "...");
    // 1023 characters still come back whole, without dots, so the cut to 1,019 applies only to
    // longer values and not from 1,020 on.
    std::vector<uint8_t> edge(1023, 1);
    EXPECT_EQ(std::string(LogicValueToStr(1, edge.data(), 1023)), std::string(1023, '1'));

    // Values of one bit per byte, least significant first; the signed kinds
    // count the last bit negative.
    const uint8_t bits[] = {1, 0, 1};
    // The bits 1, 0, 1 weigh 1, 2 and 4. In the signed kinds the last one counts as -4, so the
    // result is 1 - 4 = -3; the unsigned kind 16 gives 1 + 4 = 5.
    EXPECT_STREQ(EnumValueToStr(12, bits, 3), "-3");
    EXPECT_STREQ(EnumValueToStr(11, bits, 3), "-3");
    EXPECT_STREQ(EnumValueToStr(16, bits, 3), "5");
    std::vector<uint8_t> ones(40, 1);
    // Forty bits are offered but only eight fit kind 18, so the result is 255 and the remaining
    // bytes are ignored.
    EXPECT_STREQ(EnumValueToStr(18, ones.data(), 40), "255");
    // Eight set bits in a signed kind: 127 from the lower seven and -128 from the last make -1.
    // This is also the text that the check for 19 below expects.
    EXPECT_STREQ(EnumValueToStr(14, ones.data(), 8), "-1");
    // 19 answers the previous text again.
    EXPECT_STREQ(EnumValueToStr(19, bits, 3), "-1");
    EXPECT_STREQ(EnumValueToStr(20, bits, 3), "???");
    // A value shorter than its type reads only its own bytes.
    const uint8_t one = 0x7F;
    // The length of 1 has to win over the type's own width, since reading more would go past this
    // single byte.
    EXPECT_STREQ(EnumValueToStr(8, &one, 1), "127");
}

TEST(SystemCMemberPrinter, IndentsByTheMemberDepth) {
    // The type numbers 40 and 39 select sc_plain and sc_signal. Only the plain member is expected
    // to show its field id, so the 4 in the second record doesn't appear.
    qwrSCMemberRecord plain{T("s.a"), 5, 7, 0, 3, 40, 0};
    qwrSCMemberRecord sig{T("s.b"), 6, 0, 0, 4, 39, 2};
    // The client data is null, so the depth used for the indent has to be kept by the callback
    // between calls. The return value is 1 for members and brackets and 0 for kind 5, which prints
    // nothing.
    auto P = [](int kind, void* record, char want) {
        return Captured([&] { EXPECT_EQ(AllSCVarCBFunc(static_cast<qwaxTreeCBType>(kind), nullptr, record), want); });
    };
    // The struct opens depth 1 and the array depth 2, with one tab for each level. Closing lines
    // are indented like their opening lines, and the last one, for a union that was never opened,
    // comes at depth 0 without a tab.
    EXPECT_EQ(Cat({P(101, nullptr, 1), P(2, &plain, 1), P(146, nullptr, 1), P(2, &sig, 1), P(147, nullptr, 1),
                   P(103, nullptr, 1), P(107, nullptr, 1), P(5, nullptr, 0)}),
              "\t=====  Struct Var member ====\n"
              "\tVar: sc_plain s.a l:7 r:0 QWAX_VD_IMPLICIT 5 1B 0\tfield_Id: 3\n"
              "\t\t=====  Array Var member ====\n"
              "\t\tVar: sc_signal s.b l:0 r:0 QWAX_VD_IMPLICIT 6 4B 0"
              "\t\t=====  End array  ====\n"
              "\t=====  End  struct  ====\n"
              "=====  End union  ====\n");
}

}  // namespace
