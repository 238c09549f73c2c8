// Positions of the reader interface's virtual operations.
//
// Clients call the operations of a qwrObject* by their position in the
// virtual table, so the position of every slot is checked here. The checks
// read the Itanium C++ ABI representation of a pointer to a virtual member
// function: {1 + byte offset of the entry in the vtable, this adjustment}.
// The destructor takes two entries (complete and deleting), so slot N >= 1
// is entry N + 1.
#include "load/qwrRealObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Mirror of the two words the ABI stores for a pointer to a member function. EntryOf and
// AdjustmentOf copy the pointer's bytes into it, so the order and size of the two fields must
// match that representation.
struct MemberRep {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
};

// Vtable entry index of a pointer to a virtual member function; -1 when the
// member is not virtual.
template <typename M>
std::ptrdiff_t EntryOf(M member) {
    // The copy below reads sizeof(MemberRep) bytes from the pointer, so a platform with another
    // pointer size must stop the build here instead of giving wrong entries.
    static_assert(sizeof(M) == sizeof(MemberRep), "Itanium pointer to member function");
    MemberRep rep;
    std::memcpy(&rep, &member, sizeof rep);
    // A vtable offset is a multiple of the pointer size, so adding 1 makes the word odd for a
    // virtual member; an even word is the address of a plain function.
    if ((rep.ptr & 1) == 0) return -1;
    // With 8-byte pointers, slot 1 sits at byte offset 16 and is stored as 17, so (17 - 1) / 8
    // gives entry 2, which is slot + 1.
    return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Gives the offset added to the object pointer before the call. Zero means the entry belongs to
// the table at the start of the object, the one a client reaches through a qwrObject*; with
// another value the index from EntryOf would count in a different table.
template <typename M>
std::ptrdiff_t AdjustmentOf(M member) {
    MemberRep rep;
    std::memcpy(&rep, &member, sizeof rep);
    return rep.adj;
}

// Differs from the -1 that EntryOf gives for a member that is not virtual, so an interface
// operation that lost its virtual keyword fails its position check and is not taken for an added
// slot.
constexpr std::ptrdiff_t kNotInInterface = -2;

struct SlotRow {
    int slot;
    const char* name;
    std::ptrdiff_t realEntry;       // entry in qwrRealObject's table
    std::ptrdiff_t realAdjustment;  // this adjustment of that pointer
    std::ptrdiff_t objectEntry;     // entry in qwrObject's table, kNotInInterface for added slots
};

// params carries its own parentheses, and the cast picks the overload with exactly this signature,
// so a list row that disagrees with the class does not compile.
#define QWR_TEST_OBJECT_ENTRY_PUB(ret, name, params) EntryOf(static_cast<ret(qwrObject::*) params>(&qwrObject::name))
#define QWR_TEST_OBJECT_ENTRY_OWN(ret, name, params) kNotInInterface
// Pasting scope onto the macro name selects _PUB or _OWN, so the scope column of the list must
// hold one of these two words. The trailing comma lets the expanded rows stand one after another
// in the initializer of AllSlots.
#define QWR_TEST_ROW(slot, scope, ret, name, params)                                     \
    SlotRow{slot, #name, EntryOf(static_cast<ret(qwrRealObject::*) params>(&qwrRealObject::name)), \
            AdjustmentOf(static_cast<ret(qwrRealObject::*) params>(&qwrRealObject::name)),         \
            QWR_TEST_OBJECT_ENTRY_##scope(ret, name, params)},

// Builds the rows once, on the first call, by including the slot list with all three row kinds
// mapped to QWR_TEST_ROW. The list is included again below for kSlotNumbers, so the macros are
// undefined after each use.
const std::vector<SlotRow>& AllSlots() {
    static const std::vector<SlotRow> rows = {
#define QWR_SLOT(slot, scope, ret, name, params, fail) QWR_TEST_ROW(slot, scope, ret, name, params)
#define QWR_SLOT_FIXED(slot, scope, ret, name, params, value) QWR_TEST_ROW(slot, scope, ret, name, params)
#define QWR_SLOT_BUILT(slot, scope, ret, name, params, fail) QWR_TEST_ROW(slot, scope, ret, name, params)
#include "qwrObjectSlots.def"
#undef QWR_SLOT
#undef QWR_SLOT_FIXED
#undef QWR_SLOT_BUILT
    };
    return rows;
}

// The list itself: slots 1..1035 in order, the first 838 public.
constexpr int kSlotNumbers[] = {
#define QWR_SLOT(slot, scope, ret, name, params, fail) slot,
#define QWR_SLOT_FIXED(slot, scope, ret, name, params, value) slot,
#define QWR_SLOT_BUILT(slot, scope, ret, name, params, fail) slot,
#include "qwrObjectSlots.def"
#undef QWR_SLOT
#undef QWR_SLOT_FIXED
#undef QWR_SLOT_BUILT
};

// Row i must hold i + 1: index 0 holds 1 and index 1034 holds 1035. A gap, a duplicate or two
// swapped rows returns false, which breaks the build through the static_assert below.
constexpr bool SlotNumbersRunFromOne() {
    for (std::size_t i = 0; i < std::size(kSlotNumbers); ++i) {
        if (kSlotNumbers[i] != static_cast<int>(i) + 1) return false;
    }
    return true;
}
static_assert(std::size(kSlotNumbers) == 1035, "the reader object has slots 1..1035 after the destructor");
static_assert(SlotNumbersRunFromOne(), "slot rows are numbered 1, 2, 3, ... in list order");

// An object of the reader class without a file, for calls through the
// interface.
class BareReaderObject : public qwrRealObject {
public:
    BareReaderObject() = default;
    // The ABI places a new virtual operation after the inherited ones, so this one marks where the
    // reader's table ends. Its name and signature must not match an inherited virtual, or it would
    // override that slot instead of taking a new one.
    virtual int OneMoreSlot() { return 0; }
};

TEST(ReaderSlots, EverySlotSitsAtItsPosition) {
    int publicRows = 0;
    for (const SlotRow& row : AllSlots()) {
        SCOPED_TRACE(std::string("slot ") + std::to_string(row.slot) + " " + row.name);
        EXPECT_EQ(row.realEntry, row.slot + 1);
        EXPECT_EQ(row.realAdjustment, 0);
        if (row.objectEntry != kNotInInterface) {
            ++publicRows;
            // Checked from both sides: interface rows end at 838 and the others start at 839, so a
            // row with the wrong scope fails here even when its position is right.
            EXPECT_LE(row.slot, 838);
            EXPECT_EQ(row.objectEntry, row.slot + 1);
        } else {
            EXPECT_GE(row.slot, 839);
        }
    }
    EXPECT_EQ(publicRows, 838);
}

// These positions are written out by hand, while EverySlotSitsAtItsPosition takes them from the
// list. If one of these operations were swapped with another both in the class and in the list,
// that test would pass and this one would fail.
TEST(ReaderSlots, SlotsOfTheWebPrograms) {
    // The index and signal programs call these positions.
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::qwrClose)), 1 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxTreeCBFunc, void*)>(&qwrObject::qwrSetTreeCBFunc)),
              2 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)(int, qwrMinMaxAnalogValRec*, char*)>(
                  &qwrObject::qwrAddToSignalList)),
              16 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::qwrLoadSignals)), 19 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::qwrReadScopeVarTree)), 27 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwrVCIterOne* (qwrObject::*)(int)>(&qwrObject::qwrCreateVCTrvsHdl)), 46 + 1);
    EXPECT_EQ(EntryOf(static_cast<unsigned int (qwrObject::*)(int)>(&qwrObject::qwrGetVCCount)), 56 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::qwrEnableLoadNavOnDemand)), 496 + 1);
    EXPECT_EQ(EntryOf(static_cast<int (qwrObject::*)()>(&qwrObject::GetMagicNum)), 772 + 1);
    EXPECT_EQ(EntryOf(static_cast<char (qwrObject::*)()>(&qwrObject::IsDTag)), 785 + 1);
}

// The ABI gives overloads their entries in declaration order, and a client calls by position, so
// exchanging two overloads in the class would send a call to the other one with the wrong
// arguments. The casts name the full signature, const included, to tell them apart.
TEST(ReaderSlots, OverloadsKeepTheirOrder) {
    struct Row {
        const char* what;
        std::ptrdiff_t entry;
        int slot;
    };
    const std::vector<Row> rows = {
        {"qwrResetSignalList(char)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(char)>(&qwrObject::qwrResetSignalList)), 17},
        {"qwrResetSignalList()", EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::qwrResetSignalList)), 18},
        {"qwrUnloadSignals(qwrPKVar*)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwrPKVar*)>(&qwrObject::qwrUnloadSignals)), 20},
        {"qwrUnloadSignals(qwrVar*)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwrVar*)>(&qwrObject::qwrUnloadSignals)), 21},
        {"qwrUnloadSignals(int)", EntryOf(static_cast<qwaxRC (qwrObject::*)(int)>(&qwrObject::qwrUnloadSignals)),
         22},
        {"qwrUnloadSignals(int*, unsigned)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(int*, unsigned int)>(&qwrObject::qwrUnloadSignals)), 23},
        {"qwrUnloadSignals()", EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::qwrUnloadSignals)), 24},
        {"qwrReadScopeVarTree(unsigned short)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(unsigned short)>(&qwrObject::qwrReadScopeVarTree)), 26},
        {"qwrReadScopeVarTree2(cb, void*, unsigned short)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxTreeCBFunc, void*, unsigned short)>(
             &qwrObject::qwrReadScopeVarTree2)),
         28},
        {"qwrReadScopeVarTree2(cb, void*)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxTreeCBFunc, void*)>(&qwrObject::qwrReadScopeVarTree2)), 29},
        {"qwrHasGlitch()", EntryOf(static_cast<char (qwrObject::*)()>(&qwrObject::qwrHasGlitch)), 57},
        {"qwrHasGlitch(qwrVar*)", EntryOf(static_cast<char (qwrObject::*)(qwrVar*)>(&qwrObject::qwrHasGlitch)), 58},
        {"qwrHasGlitch(int)", EntryOf(static_cast<char (qwrObject::*)(int)>(&qwrObject::qwrHasGlitch)), 59},
        {"qwrSetViewWindow(start, close, char, char)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxXTag*, qwaxXTag*, char, char)>(&qwrObject::qwrSetViewWindow)),
         67},
        {"qwrSetViewWindow(start, close, char)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxXTag*, qwaxXTag*, char)>(&qwrObject::qwrSetViewWindow)), 68},
        {"qwrSetViewWindow(start, close)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxXTag*, qwaxXTag*)>(&qwrObject::qwrSetViewWindow)), 69},
        {"qwrIsDenseRectangle(unsigned, int*, char)",
         EntryOf(static_cast<char (qwrObject::*)(unsigned int, int*, char) const>(&qwrObject::qwrIsDenseRectangle)),
         255},
        {"qwrGetFieldMemberByIdcode(11 arguments)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxTreeCBFunc, void*, int*, int, char*, unsigned char,
                                                   qwaxFieldKindType, int, int, char, char)>(
             &qwrObject::qwrGetFieldMemberByIdcode)),
         655},
        {"qwrGetFieldMemberByIdcode(..., unsigned&, char, char)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxTreeCBFunc, void*, int, int, char*, unsigned int&, char,
                                                   char)>(&qwrObject::qwrGetFieldMemberByIdcode)),
         656},
        {"qwrGetFieldMemberByIdcode(..., char, char)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwaxTreeCBFunc, void*, int, int, char*, char, char)>(
             &qwrObject::qwrGetFieldMemberByIdcode)),
         657},
        {"UnloadIncoreVarVCList(int)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(int)>(&qwrObject::UnloadIncoreVarVCList)), 815},
        {"UnloadIncoreVarVCList(qwrVar*)",
         EntryOf(static_cast<qwaxRC (qwrObject::*)(qwrVar*)>(&qwrObject::UnloadIncoreVarVCList)), 816},
        {"VrtlResetSrcObjBfrReadQWAX(qwrRealObject*, buf)",
         EntryOf(static_cast<qwaxRC (qwrRealObject::*)(qwrRealObject*, vrtlModSrcObjDataBuf&)>(
             &qwrRealObject::VrtlResetSrcObjBfrReadQWAX)),
         853},
        {"VrtlResetSrcObjBfrReadQWAX(unsigned, buf, unsigned char)",
         EntryOf(static_cast<qwaxRC (qwrRealObject::*)(unsigned int, vrtlModSrcObjDataBuf&, unsigned char)>(
             &qwrRealObject::VrtlResetSrcObjBfrReadQWAX)),
         854},
        {"ReadVCLogUOffFromSBuf(unsigned char, uint2&)",
         EntryOf(static_cast<qwaxRC (qwrRealObject::*)(unsigned char, uint2&)>(&qwrRealObject::ReadVCLogUOffFromSBuf)),
         955},
        {"ReadVCLogUOffFromSBuf(unsigned char, unsigned&, unsigned&)",
         EntryOf(static_cast<qwaxRC (qwrRealObject::*)(unsigned char, unsigned int&, unsigned int&)>(
             &qwrRealObject::ReadVCLogUOffFromSBuf)),
         956},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.entry, row.slot + 1) << row.what;
    }
}

TEST(ReaderSlots, EdgesOfTheTable) {
    // The last public slot, the first and the last slot of the implementation,
    // and nothing beyond slot 1035: a class derived from the reader object
    // puts its first new operation right after it.
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrObject::*)()>(&qwrObject::OpenOrUpdateKHRN)), 838 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrRealObject::*)(qwaxXTag*, qwaxXTag*, unsigned int, unsigned int,
                                                            unsigned int)>(&qwrRealObject::AddFileGapToHs)),
              839 + 1);
    EXPECT_EQ(EntryOf(static_cast<qwaxRC (qwrRealObject::*)()>(&qwrRealObject::AddRealObject2WorkingSet)),
              1035 + 1);
    // An extra virtual operation added to the reader after slot 1035 would not show in the list,
    // but it would push this entry from 1037 to 1038.
    EXPECT_EQ(EntryOf(&BareReaderObject::OneMoreSlot), 1036 + 1);
}

TEST(ReaderSlots, CallsThroughTheInterfaceReachTheirOperation) {
    // Each operation not written yet names itself through the marker and
    // answers its failure value; the constant operations answer silently.
    BareReaderObject bare;
    qwrObject* obj = &bare;
    {
        qwrtest::CaptureStd capture;
        EXPECT_EQ(obj->qwrFreeNavDB(), -1);
        EXPECT_EQ(bare.ProcessConcatOperator(), -1);
        capture.Stop();
        std::string seen = capture.err();
        for (const char* name : {"qwrFreeNavDB", "ProcessConcatOperator"}) {
            std::size_t at = seen.find(std::string(name) + "()");
            ASSERT_NE(at, std::string::npos) << name << " missing from: " << seen;
            // Dropping everything up to the first letter of the match keeps the next search behind
            // it; a ProcessConcatOperator printed before qwrFreeNavDB would be erased and then
            // reported missing.
            seen.erase(0, at + 1);  // the names come in call order
        }
    }
    {
        qwrtest::CaptureStd capture;
        // A nonzero starting value makes a write visible: the two getters below take it as output,
        // fail with -1 and must leave it at 77.
        unsigned int untouched = 77;
        EXPECT_EQ(obj->qwrCancelJobById(7), -1);
        EXPECT_EQ(obj->qwrRemoveJobById(7), -1);
        EXPECT_EQ(obj->qwrGetMinDeltaCycle(untouched), -1);
        EXPECT_EQ(obj->qwrGetMinGroupId(untouched), -1);
        EXPECT_EQ(untouched, 77u);
        EXPECT_EQ(obj->VerifySpeedUpLastVCValue(3), -1);
        EXPECT_EQ(obj->__SetBlkMode(), 1);
        EXPECT_EQ(obj->IsEnableNonblk(), 1);
        EXPECT_EQ(obj->__GetBlkMode(), qwaxBlockingStatus{});
        EXPECT_EQ(obj->qwrIsDeltaCycleMode(), 0);
        EXPECT_EQ(obj->TraversePrimaryVarEicgfn(), -1);
        EXPECT_EQ(obj->OpenOrUpdateKHRN(), -1);
        EXPECT_EQ(bare.PreDecompressBlock(nullptr, nullptr), 0);
        // These three are called for their silence: their effect is not looked at, but a marker
        // printed by one of them would make the final check fail.
        obj->JobScheduler();
        obj->__ResetBlkMode();
        bare.__UnblockingJob();
        capture.Stop();
        EXPECT_EQ(capture.err(), "");
    }
}

}  // namespace
