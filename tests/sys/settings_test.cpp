// The settings object. It reads the environment once per process, so every
// case builds it in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/settings.h"

namespace {

using Env = std::vector<std::pair<const char*, const char*>>;
using Probe = std::function<std::string(const qwrSingleton&)>;

// Build removes these names, and the mapped form of each, before it sets a case's own variables. A
// variable that the settings read but this list lacks would leak in from the shell that runs the
// tests, so a new setting needs its name here too.
const char* const kSettingVariables[] = {
    "QWR_ENV_DBG", "QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF", "QWAX_ENV_DBG_SEG_INFO", "QWAX_ENV_DBG_VW_INFO",
    "HALCO_QWAX_DISABLE_OVERWRITTEN_WARNING", "HALCO_QWAX_DISABLE_BACKWARD_CB_TREE",
    "QWR_ENV_VEXA_VF_STRUCTURAL_SIGNAL", "QWR_DISABLE_DUP_VC_FILTER", "QWAX_ENV_DBG_PROFILE", "QWR_FIX_MT_COUNT",
    "QWR_MT_THREAD_COUNT", "QWR_ENV_SEC_MT_THREAD_COUNT", "QWR_SEC_DEBUG_LEVEL", "QWR_MT_DISPATCH_MODE",
    "QWR_MT_DISABLE_ARRAY_THRESHOLD", "QWR_ENV_FORCE_TO_READ_NEW_FILE", "QWR_ENV_CHECK_TRAVERSE_WITHOUT_LOAD",
    "QWR_ENV_CHECK_LOAD_PACK_ON_DEMAND", "QWR_ENV_FAST_JUMP_OFF", "QWR_ENV_SET_LOAD_SESSION_OFF", "ORVEL3_SVTB_BETA",
    "QWR_ENABLE_DESTROY_EVENT_CALL_STACK", "QWR_DISABLE_PARTIAL_LOAD", "QWR_DISABLE_KRDGATE_DEEP_FUSING",
    "QWR_DISABLE_NATIVE_LOAD_ON_DRAWING", "QWR_USE_NEW_LOAD_ON_DRAWING", "QWR_DISABLE_READ_EVENT_TREE_WHEN_SYNC",
    "QWR_DISABLE_SECONDARY_MT_THREAD", "QWR_NO_CHECK_BIRTH_TIME", "QWR_FORCE_CLK_MEMORY_REDUCTION",
    "QWR_DISABLE_UPDATE_LAST_VC", "QWR_DISABLE_INTERACTIVE_LOAD_ON_DRAWING", "QWR_DISABLE_SCOPE_BLOCK_CACHE",
    "QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "QWR_ENABLE_DEBUG_LOG", "QWR_ENABLE_SIGNAL_PREDECOMPRESS",
    "QWR_ENABLE_SCOPE_PREDECOMPRESS", "QWR_SCOPE_BLOCK_NUMBER", "QWR_ENABLE_SEC_SIGNAL_ARRAY_MT_THREAD",
    "QWR_LOAD_SIGNAL_ARRAY_CHECK_DUPLICATED", "QWR_ENV_EXPAND_MDF_COMPOSITE_SIG", "QWR_ENV_N_SESSION_ONE_NODE",
    "QWR_ENV_MEASURE_PERFORMANCE", "QWR_DISABLE_KHRN_SIGNATURES_OPTIMIZATION", "QWR_KHRN_OPEN_OPTIONS",
    "QWR_GATE_COMPUTATON_DETAIL", "QWR_DISABLE_RELAY_POINT", "QWAX_PROFILER_MODE", "QWAX_READER_PROF",
    "QWR_JUMP_SEQ_BY_DECREMENT", "QWAX_DISABLE_QWAX_GATE_CACHE_POINTER", "QWAX_ENABLE_FLEXIBLE_VC_CONTAINER",
    "QWAX_USE_OLD_GATE_SESSOION_LOAD_FLOW", "QWR_DEBUG_LOG_TO_CONSOLE", "QWAX_ENABLE_AVL_VCC_FOR_SPECIFIC_CASE",
    "QWR_ENV_AVL_VCC_FOR_GATE", "QSM_RUNNING_REGRESSION", "WAVE_PRINT_NB_DRAW_LOG",
    "QWAX_ENV_SLVF_VERIFY_ERROR_COUNT", "QWAX_KRD_GATE_ENABLE_IV", "QWAX_NONBLOCKING_JOB_DELAY",
    "QWAX_ENABLE_NONBLOCKING", "QWAX_NONBLOCKING_DELAY_RETURN", "QWR_SECONDARY_NODE_VC_THRESHOLD",
    "FLEXARR_TIME_CHECK", "QWAX_ENV_QWAXDEBUG_SHOW_HIER_SCOPE", "EN_FREE_ACCESS_KXW_VC", "EN_KXW_REMOVE_DUP_BOND_VAL",
    "EN_KXW_REMOVE_DUP_BOND_VAL_BY_BM", "QWR_ENV_DECOMPRESS_NEW_BUF_USE_MALLOC",
    "QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN", "QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN",
    "QWR_ERROR_HANDLING_MODE", "QWR_ERROR_HANDLING_TARGET",
};

// Builds the settings in a child whose environment holds none of the
// variables (plain or mapped) except those of env; what probe returns comes
// back as the child's standard output.
qwrtest::ChildResult Build(const Env& env, const Probe& probe) {
    // The probe runs inside the child because the settings object exists there and not in the test
    // process. Each probe therefore turns the fields it checks into text, and the parent compares
    // that text.
    return qwrtest::RunInChild([&] {
        for (const char* name : kSettingVariables) {
            unsetenv(name);
            // A mapped name left over from the shell would win over the plain one a case sets, so
            // both forms have to go.
            unsetenv(sysEnvMapName(name));
        }
        // This must follow the clearing loop, or the case's own values would be erased with the
        // rest. It must also come before GetInstance, which reads the environment on its first
        // call.
        for (const auto& [name, value] : env) setenv(name, value, 1);
        const qwrSingleton* s = qwrSingleton::GetInstance();
        // No case expects the text null, so a failed construction shows up as a readable mismatch
        // instead of a crash in the probe.
        if (!s) {
            printf("null");
            return;
        }
        printf("%s", probe(*s).c_str());
    });
}

// Turns a flag or number into decimal text. An unsigned char flag widens to long first, so 1
// becomes the digit 1 and not a control character. Joined results are text and not sums: N(1) +
// N(1) is 11.
std::string N(long v) { return std::to_string(v); }

TEST(Settings, DefaultsWithAnEmptyEnvironment) {
    // The result has four parts split by bars: flags expected off, flags expected on, numbers, and
    // three yes-or-no checks. Within a part the digits follow the order of the list, so the place
    // of a wrong digit tells which field is wrong.
    auto r = Build({}, [](const qwrSingleton& s) {
        std::string flagsOff;
        // The 44 zeros expected below count the entries of this list, so adding a flag here means
        // raising that number. The braced list compiles only while its entries share one type.
        for (unsigned char f :
             {s.decompressBusToNewBuf, s.dbgSegInfo, s.dbgVWInfo, s.disableOverwrittenWarning, s.disableBackwardCBTree,
              s.vexaVFStructuralSignal, s.disableDupVCFilter, s.dbgProfile, s.forceToReadNewFile,
              s.checkTraverseWithoutLoad, s.checkLoadPackOnDemand, s.fastJumpOff, s.loadSessionOff, s.methodRecording,
              s.destroyEventCallStack, s.disablePartialLoad, s.disableNativeLoadOnDrawing,
              s.disableReadEventTreeWhenSync, s.noCheckBirthTime, s.forceClkMemoryReduction, s.disableScopeBlockCache,
              s.disableOldQwaxVerMsg, s.signalPredecompress, s.scopePredecompress, s.secSignalArrayMTThread,
              s.loadSignalArrayCheckDuplicated, s.expandMDFCompositeSig, s.measurePerformance,
              s.gateComputationDetail, s.profilerMode, s.jumpSeqByDecrement, s.disableGateCachePointer,
              s.useOldGateSessionLoadFlow, s.debugLogToConsole, s.runningRegression, s.printNBDrawLog,
              s.enableNonblocking, s.nonblockingDelayReturn, s.flexArrTimeCheck, s.showHierScope, s.freeAccessKXWVC,
              s.decompressNewBufUseMalloc, s.forceEnableOnDemandMaxVCChain, s.forceDisableOnDemandMaxVCChain})
            flagsOff += N(f);
        std::string flagsOn;
        // These twelve are on when nothing is set. decompressBusToNewBufUnset is among them
        // because it records that its variable is absent: with the value 2, both it and
        // decompressBusToNewBuf are 0.
        for (unsigned char f : {s.decompressBusToNewBufUnset, s.krdgateDeepFusing, s.useNewLoadOnDrawing,
                                s.secondaryMTThread, s.updateLastVC, s.interactiveLoadOnDrawing, s.relayPoint,
                                s.enableFlexibleVCContainer, s.enableAVLVCCForSpecificCase, s.krdGateEnableIV,
                                s.kxwRemoveDupBondVal, s.kxwRemoveDupBondValByBM})
            flagsOn += N(f);
        std::string numbers;
        // The casts give the list one element type whatever the width of each field. The comma
        // after each number keeps neighbours apart, since 8, 2 and 10 would otherwise run together
        // as 8210.
        for (long v : {long(s.fixMTCount), long(s.mtThreadCount), long(s.secMTThreadCount), long(s.secDebugLevel),
                       long(s.mtDispatchMode), long(s.mtDisableArrayThreshold), long(s.debugLogLevel),
                       long(s.scopeBlockNumber), long(s.nSessionOneNode), long(s.khrnOpenOptions),
                       long(s.avlVCCForGate), long(s.slvfVerifyErrorCount), long(s.nonblockingJobDelay),
                       long(s.secondaryNodeVCThreshold), long(s.errorHandlingMode)})
            numbers += N(v) + ",";
        return flagsOff + "|" + flagsOn + "|" + numbers + "|" + N(s.dbgFileName == nullptr) +
               N(s.errorHandlingTarget == nullptr) + N(qwrMemoryAccountingOn());
    });
    EXPECT_EQ(r.status, 0);
    // The nonzero defaults are khrnOpenOptions 8, avlVCCForGate 2, slvfVerifyErrorCount 10 and
    // secondaryNodeVCThreshold 134217728, which is 2^27. The closing 110 means that both text
    // pointers are null and memory accounting is off.
    EXPECT_EQ(r.out, std::string(44, '0') + "|" + std::string(12, '1') + "|0,0,0,0,0,0,0,0,0,8,2,10,0,134217728,0,|110");
    EXPECT_EQ(r.err, "");
}

// One rule: the environment to start from, the fields to read and the text they must give. The
// name goes into the failure message to tell the rows apart.
struct Row {
    const char* name;
    Env env;
    Probe probe;
    std::string expected;
};

// Each row pins how one variable, or a group that interacts, is turned into fields. Where a probe
// reads several fields their digits are joined in its order, so 11 in the gate detail row means
// detail on and one thread, although 8 threads were asked for.
TEST(Settings, RulesOfTheTable) {
    // Numbers stop at the first character that is no digit: 12abc gives 12 and abc gives 0. The
    // dispatch mode keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464. The verify count is
    // raised to at least 10, so 3 gives 10 while 25 stays. Open options start at 8, become 4 when
    // the disabling variable is set, even to 0, and take an explicit value such as 2 over both.
    const std::vector<Row> rows = {
        {"mapped name wins", {{"HALCO_QWR_ENV_FAST_JUMP_OFF", "x"}}, [](auto& s) { return N(s.fastJumpOff); }, "1"},
        {"set means any value", {{"QWR_ENV_FAST_JUMP_OFF", ""}}, [](auto& s) { return N(s.fastJumpOff); }, "1"},
        {"mapped value used over plain",
         {{"QWR_SCOPE_BLOCK_NUMBER", "5"}, {"HALCO_QWR_SCOPE_BLOCK_NUMBER", "9"}},
         [](auto& s) { return N(s.scopeBlockNumber); }, "9"},
        {"numbers read as atoi",
         {{"QWR_SCOPE_BLOCK_NUMBER", "12abc"}, {"QWR_ENV_N_SESSION_ONE_NODE", "abc"}, {"QWR_MT_DISPATCH_MODE", "70000"}},
         [](auto& s) { return N(s.scopeBlockNumber) + "," + N(s.nSessionOneNode) + "," + N(s.mtDispatchMode); },
         "12,0,4464"},
        {"avl for gate only_gate", {{"QWR_ENV_AVL_VCC_FOR_GATE", "only_gate"}}, [](auto& s) { return N(s.avlVCCForGate); }, "1"},
        {"avl for gate all_avl", {{"QWR_ENV_AVL_VCC_FOR_GATE", "all_avl"}}, [](auto& s) { return N(s.avlVCCForGate); }, "0"},
        {"avl for gate compares exactly", {{"QWR_ENV_AVL_VCC_FOR_GATE", "ALL_AVL"}}, [](auto& s) { return N(s.avlVCCForGate); }, "2"},
        {"verify count floor", {{"QWAX_ENV_SLVF_VERIFY_ERROR_COUNT", "3"}}, [](auto& s) { return N(s.slvfVerifyErrorCount); }, "10"},
        {"verify count above floor", {{"QWAX_ENV_SLVF_VERIFY_ERROR_COUNT", "25"}}, [](auto& s) { return N(s.slvfVerifyErrorCount); }, "25"},
        {"khrn options: disable alone", {{"QWR_DISABLE_KHRN_SIGNATURES_OPTIMIZATION", "0"}}, [](auto& s) { return N(s.khrnOpenOptions); }, "4"},
        {"khrn options: explicit wins",
         {{"QWR_DISABLE_KHRN_SIGNATURES_OPTIMIZATION", "1"}, {"QWR_KHRN_OPEN_OPTIONS", "2"}},
         [](auto& s) { return N(s.khrnOpenOptions); }, "2"},
        {"gate detail forces one thread",
         {{"QWR_GATE_COMPUTATON_DETAIL", "1"}, {"QWR_MT_THREAD_COUNT", "8"}},
         [](auto& s) { return N(s.gateComputationDetail) + N(s.mtThreadCount); }, "11"},
        {"thread count alone", {{"QWR_MT_THREAD_COUNT", "8"}}, [](auto& s) { return N(s.mtThreadCount); }, "8"},
        {"kxw dup removal: yes is off, 1 is on",
         {{"EN_KXW_REMOVE_DUP_BOND_VAL", "yes"}, {"EN_KXW_REMOVE_DUP_BOND_VAL_BY_BM", "1"}, {"EN_FREE_ACCESS_KXW_VC", "1"}},
         [](auto& s) { return N(s.kxwRemoveDupBondVal) + N(s.kxwRemoveDupBondValByBM) + N(s.freeAccessKXWVC); }, "011"},
        {"not-zero flags",
         {{"QWAX_ENABLE_FLEXIBLE_VC_CONTAINER", "0"}, {"QWR_USE_NEW_LOAD_ON_DRAWING", "0"},
          {"QWAX_ENABLE_AVL_VCC_FOR_SPECIFIC_CASE", "no"}, {"QWAX_KRD_GATE_ENABLE_IV", "0"},
          {"QWR_ENV_EXPAND_MDF_COMPOSITE_SIG", "2"}, {"ORVEL3_SVTB_BETA", "0"}},
         [](auto& s) {
             // The AVL switch is not read as a number: the text no would convert to 0, yet the
             // flag stays on. The ones in 001010 belong to that value and to the 2 of the
             // composite switch.
             return N(s.enableFlexibleVCContainer) + N(s.useNewLoadOnDrawing) + N(s.enableAVLVCCForSpecificCase) +
                    N(s.krdGateEnableIV) + N(s.expandMDFCompositeSig) + N(s.methodRecording);
         },
         "001010"},
        {"method recording on any value but 0", {{"ORVEL3_SVTB_BETA", "yes"}}, [](auto& s) { return N(s.methodRecording); }, "1"},
        {"is-1 flags compare the whole value",
         {{"QSM_RUNNING_REGRESSION", "11"}, {"QWAX_NONBLOCKING_DELAY_RETURN", "1"}, {"FLEXARR_TIME_CHECK", "1"}},
         [](auto& s) { return N(s.runningRegression) + N(s.nonblockingDelayReturn) + N(s.flexArrTimeCheck); }, "011"},
        {"time check reads only the plain name", {{"HALCO_FLEXARR_TIME_CHECK", "1"}}, [](auto& s) { return N(s.flexArrTimeCheck); }, "0"},
        {"disable flags turn defaults off",
         {{"QWR_DISABLE_KRDGATE_DEEP_FUSING", ""}, {"QWR_DISABLE_SECONDARY_MT_THREAD", ""},
          {"QWR_DISABLE_UPDATE_LAST_VC", ""}, {"QWR_DISABLE_INTERACTIVE_LOAD_ON_DRAWING", ""},
          {"QWR_DISABLE_RELAY_POINT", ""}},
         [](auto& s) {
             // All five are 1 by default, so a digit left at 1 points to a disabling variable that
             // had no effect.
             return N(s.krdgateDeepFusing) + N(s.secondaryMTThread) + N(s.updateLastVC) +
                    N(s.interactiveLoadOnDrawing) + N(s.relayPoint);
         },
         "00000"},
        {"nonblocking disables native load on drawing",
         {{"QWAX_ENABLE_NONBLOCKING", "1"}},
         [](auto& s) { return N(s.enableNonblocking) + N(s.disableNativeLoadOnDrawing); }, "11"},
        {"profiler mode from either name", {{"QWAX_READER_PROF", "1"}}, [](auto& s) { return N(s.profilerMode); }, "1"},
        {"bus to new buf set but not 1",
         {{"QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF", "2"}},
         [](auto& s) { return N(s.decompressBusToNewBuf) + N(s.decompressBusToNewBufUnset); }, "00"},
        {"debug level from console",
         {{"QWR_DEBUG_LOG_TO_CONSOLE", "1"}},
         [](auto& s) { return N(s.debugLogToConsole) + N(s.debugLogLevel); }, "11"},
        {"debug level kept when above 0",
         {{"QWR_ENABLE_DEBUG_LOG", "3"}, {"QWR_DEBUG_LOG_TO_CONSOLE", "1"}},
         [](auto& s) { return N(s.debugLogLevel); }, "3"},
        {"performance turns on accounting and the debug log",
         {{"QWR_ENV_MEASURE_PERFORMANCE", ""}},
         [](auto& s) { return N(s.measurePerformance) + N(s.debugLogLevel) + N(qwrMemoryAccountingOn()); }, "111"},
        {"texts are copied",
         {{"QWR_ENV_DBG", "/tmp/dbg.txt"}, {"QWR_ERROR_HANDLING_TARGET", "ReadTree"}, {"QWR_ERROR_HANDLING_MODE", "3"}},
         [](auto& s) {
             // The object already exists when the probe runs. Rewriting both variables now would
             // show in the result if the fields followed the environment, but the row still
             // expects the first texts.
             setenv("QWR_ENV_DBG", "changed", 1);
             setenv("QWR_ERROR_HANDLING_TARGET", "changed", 1);
             return std::string(s.dbgFileName) + "," + s.errorHandlingTarget + "," + N(s.errorHandlingMode);
         },
         "/tmp/dbg.txt,ReadTree,3"},
    };
    // Each row gets its own child, because settings built for one row would be returned again for
    // the next. The checks are EXPECT, so a failing row does not hide the ones after it.
    for (const auto& row : rows) {
        auto r = Build(row.env, row.probe);
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.out, row.expected) << row.name;
    }
}

TEST(Settings, WarningsOfTheDebugSwitches) {
    // Each of these switches warns when it is set to 1. Setting the three together also pins the
    // order of the lines, because the error text is compared as a whole.
    auto r = Build({{"QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF", "1"}, {"QWAX_ENV_DBG_SEG_INFO", "1"}, {"QWAX_ENV_DBG_VW_INFO", "1"}},
                   [](auto& s) { return N(s.decompressBusToNewBuf) + N(s.dbgSegInfo) + N(s.dbgVWInfo); });
    EXPECT_EQ(r.out, "111");
    EXPECT_EQ(r.err,
              "*WARN* Bus decompression to new buf enabled.\n"
              "*WARN* Decompress debug information enabled.\n"
              "*WARN* View Window debug information enabled.\n");
}

TEST(Settings, BothMaxChainForcesWarnOnceAndCancel) {
    auto r = Build({{"QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN", "1"}, {"QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN", "1"}},
                   [](auto& s) {
                       qwrSingleton::GetInstance();  // built once: no second warning
                       return N(s.forceEnableOnDemandMaxVCChain) + N(s.forceDisableOnDemandMaxVCChain);
                   });
    EXPECT_EQ(r.out, "00");
    // Matching the whole error text is what proves the single warning, since a repeat from the
    // second GetInstance call would double it. The message ends without a line break.
    EXPECT_EQ(r.err,
              "*WARN* Both QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN and QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN is "
              "are set.\nPlease remove one of them.");

    // One force alone is kept and stays silent, so the cancelling needs both.
    r = Build({{"QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN", "1"}},
              [](auto& s) { return N(s.forceEnableOnDemandMaxVCChain) + N(s.forceDisableOnDemandMaxVCChain); });
    EXPECT_EQ(r.out, "01");
    EXPECT_EQ(r.err, "");
}

TEST(Settings, ReadOnceAndNeverChangedByLaterEnvironment) {
    auto r = Build({{"QWR_ENV_FAST_JUMP_OFF", "1"}}, [](auto& s) {
        // One variable is removed and another added after the object was built. A fresh read would
        // turn the flag to 0 and the block number to 44.
        unsetenv("QWR_ENV_FAST_JUMP_OFF");
        setenv("QWR_SCOPE_BLOCK_NUMBER", "44", 1);
        const qwrSingleton* again = qwrSingleton::GetInstance();
        // The digits 110 say that the same object is returned, the removed variable still counts
        // as set, and the block number stays at its default 0.
        return N(again == &s) + N(again->fastJumpOff) + N(again->scopeBlockNumber);
    });
    EXPECT_EQ(r.out, "110");
}

TEST(Settings, SelectsTheContainerTableByTheFlexibleSwitch) {
    // The flexible switch is on by default, so an empty environment selects flexVCContainer, while
    // the value 0 selects avlVCContainer. Each choice needs its own child, as a process builds its
    // settings once.
    auto r = Build({}, [](auto& s) { return N(s.vcContainer == s.flexVCContainer); });
    EXPECT_EQ(r.out, "1");
    r = Build({{"QWAX_ENABLE_FLEXIBLE_VC_CONTAINER", "0"}}, [](auto& s) { return N(s.vcContainer == s.avlVCContainer); });
    EXPECT_EQ(r.out, "1");
}

}  // namespace
