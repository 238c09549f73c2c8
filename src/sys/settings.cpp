// Construction of the settings object from the environment.
#include "sys/settings.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Rules of the settings table. "Set" means the lookup gives a value, whatever
// it is; "is" compares the whole value with a text; numbers are read as with
// atoi (text that is no number gives 0).
const char* Env(const char* name) { return sysGetEnv(name); }
// The text does not matter here, so a switch read this way is turned on by "0" as well as by "1";
// only removing the variable leaves it off.
bool IsSet(const char* name) { return Env(name) != nullptr; }
bool Is(const char* value, const char* text) { return value && std::strcmp(value, text) == 0; }
// Compares the whole text, not a number: "01" or "yes" counts the same as an unset variable.
bool IsOne(const char* name) { return Is(Env(name), "1"); }

// "Set: on when not 0, off when 0"; unset keeps the default.
void ApplyNotZero(unsigned char& field, const char* name) {
    // Every text except exactly "0" turns the field on, so "00" and "off" both give 1.
    if (const char* v = Env(name)) field = Is(v, "0") ? 0 : 1;
}
// "Set: on when it is 1, off otherwise"; unset keeps the default.
void ApplyOnlyOne(unsigned char& field, const char* name) {
    // The mirror of ApplyNotZero: every text except exactly "1" gives 0, so "yes" turns off a
    // field whose default is on.
    if (const char* v = Env(name)) field = Is(v, "1") ? 1 : 0;
}
void ApplyNumber(int32_t& field, const char* name) {
    if (const char* v = Env(name)) field = std::atoi(v);
}
void ApplyCount(int16_t& field, const char* name) {
    // The field holds 16 bits and the cast keeps only the low ones: "8" is stored as 8, but
    // "70000" as 4464.
    if (const char* v = Env(name)) field = static_cast<int16_t>(std::atoi(v));
}

// A heap copy of a variable's value kept for the life of the process; null
// when unset or when no memory can be had.
char* CopyValue(const char* value) {
    if (!value) return nullptr;
    // The extra byte holds the terminating zero, which memcpy copies along with the text: "abc"
    // takes 4 bytes.
    size_t size = std::strlen(value) + 1;
    char* copy = static_cast<char*>(sysMalloc(size));
    if (copy) std::memcpy(copy, value, size);
    return copy;
}

// Stays null until the constructor has returned, so code that runs during construction cannot
// reach the object through it.
qwrSingleton* g_instance = nullptr;
qwrSingleton::ContainerTableBuilder g_tableBuilder = nullptr;

}  // namespace

qwrSingleton* qwrSingleton::GetInstance() {
    // With nothrow, a failed allocation yields null instead of an exception. Callers must be ready
    // for null; the next call tries again because the pointer is still unset.
    if (!g_instance) g_instance = new (std::nothrow) qwrSingleton;
    return g_instance;
}

void qwrSingleton::RegisterContainerTableBuilder(ContainerTableBuilder build) {
    g_tableBuilder = build;
    // Registration may come before or after the first GetInstance. If it comes before, the
    // constructor runs the builder; if after, the existing object gets its tables here.
    if (g_instance) g_instance->BuildContainerTables();
}

// Runs from the constructor and again on each registration that finds an instance. The builder
// must work on the reference it is passed: during construction g_instance is still null, and
// calling GetInstance from there would start constructing a second object.
void qwrSingleton::BuildContainerTables() {
    // Both container tables are built once and kept for the process.
    if (g_tableBuilder && !avlVCContainer && !flexVCContainer) g_tableBuilder(*this);
    // Chosen anew on each call, so a builder registered late still gets its table selected. The
    // choice depends on enableFlexibleVCContainer, which must be settled before this runs.
    vcContainer = enableFlexibleVCContainer ? flexVCContainer : avlVCContainer;
}

// Reads the environment once, so later changes to the variables do not reach these fields. The
// order matters where one setting overrides or depends on another.
qwrSingleton::qwrSingleton() {
    dbgFileName = CopyValue(Env("QWR_ENV_DBG"));

    const char* busToNewBuf = Env("QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF");
    if (Is(busToNewBuf, "1")) {
        decompressBusToNewBuf = 1;
        sysWarn("Bus decompression to new buf enabled.\n");
    }
    // Tells "unset" apart from "set to something other than 1": with "0" both this flag and
    // decompressBusToNewBuf stay off, provided the latter is off by default.
    decompressBusToNewBufUnset = busToNewBuf ? 0 : 1;
    if (IsOne("QWAX_ENV_DBG_SEG_INFO")) {
        dbgSegInfo = 1;
        sysWarn("Decompress debug information enabled.\n");
    }
    if (IsOne("QWAX_ENV_DBG_VW_INFO")) {
        dbgVWInfo = 1;
        sysWarn("View Window debug information enabled.\n");
    }
    disableOverwrittenWarning = IsSet("HALCO_QWAX_DISABLE_OVERWRITTEN_WARNING");
    disableBackwardCBTree = IsSet("HALCO_QWAX_DISABLE_BACKWARD_CB_TREE");
    vexaVFStructuralSignal = IsSet("QWR_ENV_VEXA_VF_STRUCTURAL_SIGNAL");
    disableDupVCFilter = IsSet("QWR_DISABLE_DUP_VC_FILTER");
    dbgProfile = IsSet("QWAX_ENV_DBG_PROFILE");
    ApplyCount(fixMTCount, "QWR_FIX_MT_COUNT");
    ApplyCount(mtThreadCount, "QWR_MT_THREAD_COUNT");
    ApplyCount(secMTThreadCount, "QWR_ENV_SEC_MT_THREAD_COUNT");
    ApplyCount(secDebugLevel, "QWR_SEC_DEBUG_LEVEL");
    ApplyCount(mtDispatchMode, "QWR_MT_DISPATCH_MODE");
    ApplyNumber(mtDisableArrayThreshold, "QWR_MT_DISABLE_ARRAY_THRESHOLD");
    forceToReadNewFile = IsSet("QWR_ENV_FORCE_TO_READ_NEW_FILE");
    checkTraverseWithoutLoad = IsSet("QWR_ENV_CHECK_TRAVERSE_WITHOUT_LOAD");
    checkLoadPackOnDemand = IsSet("QWR_ENV_CHECK_LOAD_PACK_ON_DEMAND");
    fastJumpOff = IsSet("QWR_ENV_FAST_JUMP_OFF");
    loadSessionOff = IsSet("QWR_ENV_SET_LOAD_SESSION_OFF");
    if (const char* v = Env("ORVEL3_SVTB_BETA")) methodRecording = Is(v, "0") ? 0 : 1;
    destroyEventCallStack = IsSet("QWR_ENABLE_DESTROY_EVENT_CALL_STACK");
    disablePartialLoad = IsSet("QWR_DISABLE_PARTIAL_LOAD");
    // Switches of this form can only clear a field; when the variable is unset the default from
    // the class stays.
    if (IsSet("QWR_DISABLE_KRDGATE_DEEP_FUSING")) krdgateDeepFusing = 0;
    disableNativeLoadOnDrawing = IsSet("QWR_DISABLE_NATIVE_LOAD_ON_DRAWING");
    ApplyNotZero(useNewLoadOnDrawing, "QWR_USE_NEW_LOAD_ON_DRAWING");
    disableReadEventTreeWhenSync = IsSet("QWR_DISABLE_READ_EVENT_TREE_WHEN_SYNC");
    if (IsSet("QWR_DISABLE_SECONDARY_MT_THREAD")) secondaryMTThread = 0;
    noCheckBirthTime = IsSet("QWR_NO_CHECK_BIRTH_TIME");
    forceClkMemoryReduction = IsSet("QWR_FORCE_CLK_MEMORY_REDUCTION");
    if (IsSet("QWR_DISABLE_UPDATE_LAST_VC")) updateLastVC = 0;
    if (IsSet("QWR_DISABLE_INTERACTIVE_LOAD_ON_DRAWING")) interactiveLoadOnDrawing = 0;
    disableScopeBlockCache = IsSet("QWR_DISABLE_SCOPE_BLOCK_CACHE");
    disableOldQwaxVerMsg = IsSet("QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG");
    ApplyNumber(debugLogLevel, "QWR_ENABLE_DEBUG_LOG");
    signalPredecompress = IsSet("QWR_ENABLE_SIGNAL_PREDECOMPRESS");
    scopePredecompress = IsSet("QWR_ENABLE_SCOPE_PREDECOMPRESS");
    ApplyNumber(scopeBlockNumber, "QWR_SCOPE_BLOCK_NUMBER");
    secSignalArrayMTThread = IsSet("QWR_ENABLE_SEC_SIGNAL_ARRAY_MT_THREAD");
    loadSignalArrayCheckDuplicated = IsSet("QWR_LOAD_SIGNAL_ARRAY_CHECK_DUPLICATED");
    ApplyNotZero(expandMDFCompositeSig, "QWR_ENV_EXPAND_MDF_COMPOSITE_SIG");
    ApplyNumber(nSessionOneNode, "QWR_ENV_N_SESSION_ONE_NODE");
    if (IsSet("QWR_ENV_MEASURE_PERFORMANCE")) {
        measurePerformance = 1;
        qwrSetMemoryAccounting(true);
        // Must follow the reading of QWR_ENABLE_DEBUG_LOG. A level of 3 is kept, while 0, even if
        // given explicitly, is raised to 1.
        if (debugLogLevel == 0) debugLogLevel = 1;
    }
    if (IsSet("QWR_DISABLE_KHRN_SIGNATURES_OPTIMIZATION")) khrnOpenOptions = 4;
    // Read after the switch above so that an explicit number wins: with both variables set and
    // this one "2", the result is 2, not 4.
    ApplyNumber(khrnOpenOptions, "QWR_KHRN_OPEN_OPTIONS");
    if (IsSet("QWR_GATE_COMPUTATON_DETAIL")) {
        gateComputationDetail = 1;
        // Overrides QWR_MT_THREAD_COUNT, read earlier: a requested 8 becomes 1 here.
        mtThreadCount = 1;
    }
    if (IsSet("QWR_DISABLE_RELAY_POINT")) relayPoint = 0;
    profilerMode = IsSet("QWAX_PROFILER_MODE") || IsSet("QWAX_READER_PROF");
    jumpSeqByDecrement = IsSet("QWR_JUMP_SEQ_BY_DECREMENT");
    disableGateCachePointer = IsSet("QWAX_DISABLE_QWAX_GATE_CACHE_POINTER");
    // Has to stay ahead of BuildContainerTables, which uses this field to pick the container.
    ApplyNotZero(enableFlexibleVCContainer, "QWAX_ENABLE_FLEXIBLE_VC_CONTAINER");
    if (IsSet("QWR_DEBUG_LOG_TO_CONSOLE")) {
        debugLogToConsole = 1;
        if (debugLogLevel == 0) debugLogLevel = 1;
    }
    ApplyNotZero(enableAVLVCCForSpecificCase, "QWAX_ENABLE_AVL_VCC_FOR_SPECIFIC_CASE");
    const char* forGate = Env("QWR_ENV_AVL_VCC_FOR_GATE");
    // Any other text, like an unset variable, keeps the default.
    if (Is(forGate, "all_avl")) avlVCCForGate = 0;
    else if (Is(forGate, "only_gate")) avlVCCForGate = 1;
    else if (Is(forGate, "all_vcc")) avlVCCForGate = 2;

    // A builder already registered runs at this point and sees the settings above as read, but
    // those below still at their defaults.
    BuildContainerTables();

    useOldGateSessionLoadFlow = IsSet("QWAX_USE_OLD_GATE_SESSOION_LOAD_FLOW");
    runningRegression = IsOne("QSM_RUNNING_REGRESSION");
    printNBDrawLog = IsSet("WAVE_PRINT_NB_DRAW_LOG");
    ApplyNumber(slvfVerifyErrorCount, "QWAX_ENV_SLVF_VERIFY_ERROR_COUNT");
    // A lower bound that also covers the default and text that is no number: 3 becomes 10, 25
    // stays.
    if (slvfVerifyErrorCount < 10) slvfVerifyErrorCount = 10;
    ApplyNotZero(krdGateEnableIV, "QWAX_KRD_GATE_ENABLE_IV");
    ApplyNumber(nonblockingJobDelay, "QWAX_NONBLOCKING_JOB_DELAY");
    if (IsOne("QWAX_ENABLE_NONBLOCKING")) {
        enableNonblocking = 1;
        // Nonblocking mode forces this on even if its own variable is unset. It must come after
        // that variable is read, since that assignment would overwrite it.
        disableNativeLoadOnDrawing = 1;
    }
    nonblockingDelayReturn = IsOne("QWAX_NONBLOCKING_DELAY_RETURN");
    ApplyNumber(secondaryNodeVCThreshold, "QWR_SECONDARY_NODE_VC_THRESHOLD");
    // Looked up with std::getenv directly, not through sysGetEnv as the other settings are.
    flexArrTimeCheck = Is(std::getenv("FLEXARR_TIME_CHECK"), "1");
    showHierScope = IsSet("QWAX_ENV_QWAXDEBUG_SHOW_HIER_SCOPE");
    ApplyOnlyOne(freeAccessKXWVC, "EN_FREE_ACCESS_KXW_VC");
    ApplyOnlyOne(kxwRemoveDupBondVal, "EN_KXW_REMOVE_DUP_BOND_VAL");
    ApplyOnlyOne(kxwRemoveDupBondValByBM, "EN_KXW_REMOVE_DUP_BOND_VAL_BY_BM");
    decompressNewBufUseMalloc = IsSet("QWR_ENV_DECOMPRESS_NEW_BUF_USE_MALLOC");
    forceEnableOnDemandMaxVCChain = IsSet("QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN");
    forceDisableOnDemandMaxVCChain = IsSet("QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN");
    // The two switches contradict each other, so when both are set neither takes effect.
    if (forceEnableOnDemandMaxVCChain && forceDisableOnDemandMaxVCChain) {
        sysWarn("Both QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN and QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN is are "
                "set.\nPlease remove one of them.");
        forceEnableOnDemandMaxVCChain = 0;
        forceDisableOnDemandMaxVCChain = 0;
    }
    ApplyNumber(errorHandlingMode, "QWR_ERROR_HANDLING_MODE");
    if (const char* target = Env("QWR_ERROR_HANDLING_TARGET")) {
        // The object keeps its own copy, so the target does not depend on the looked-up text
        // staying in place. If the copy fails the field is null and construction goes on with a
        // warning.
        errorHandlingTarget = CopyValue(target);
        if (!errorHandlingTarget) sysWarn("Failed to allocate memroy\n");
    }
}
