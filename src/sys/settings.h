// The settings object: the reader's environment variables, read once per
// process at the first use of the object, and the two value-change container
// operation tables, which the value-change memory layer builds through the
// builder it registers when the library is loaded. Other code reads the
// settings as plain fields; nothing else changes them after construction.
#pragma once

#include <cstdint>

struct qwrIVCContainer;

class qwrSingleton {
public:
    // The settings object, built on the first call and never freed; null only
    // when no memory can be had for it.
    static qwrSingleton* GetInstance();

    // The builder of the two container tables: it sets avlVCContainer and
    // flexVCContainer of the object it is given. The value-change memory
    // layer registers it while the library is loaded; it runs once, for the
    // object built first or already built then.
    using ContainerTableBuilder = void (*)(qwrSingleton& settings);
    static void RegisterContainerTableBuilder(ContainerTableBuilder build);

    qwrSingleton(const qwrSingleton&) = delete;
    qwrSingleton& operator=(const qwrSingleton&) = delete;

    // Container tables: the selected one, the AVL one (kind 0) and the
    // flexible one (kind 1).
    const qwrIVCContainer* vcContainer = nullptr;
    const qwrIVCContainer* avlVCContainer = nullptr;
    const qwrIVCContainer* flexVCContainer = nullptr;

    // Settings, each with its variable. Flags are bytes (0 off, 1 on).
    char* dbgFileName = nullptr;                      // QWR_ENV_DBG (copy of the value)
    unsigned char decompressBusToNewBuf = 0;          // QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF is "1"
    unsigned char decompressBusToNewBufUnset = 0;     // QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF not set at all
    unsigned char dbgSegInfo = 0;                     // QWAX_ENV_DBG_SEG_INFO is "1"
    unsigned char dbgVWInfo = 0;                      // QWAX_ENV_DBG_VW_INFO is "1"
    unsigned char disableOverwrittenWarning = 0;      // HALCO_QWAX_DISABLE_OVERWRITTEN_WARNING set
    unsigned char disableBackwardCBTree = 0;          // HALCO_QWAX_DISABLE_BACKWARD_CB_TREE set
    unsigned char vexaVFStructuralSignal = 0;         // QWR_ENV_VEXA_VF_STRUCTURAL_SIGNAL set
    unsigned char disableDupVCFilter = 0;             // QWR_DISABLE_DUP_VC_FILTER set
    unsigned char dbgProfile = 0;                     // QWAX_ENV_DBG_PROFILE set
    int16_t fixMTCount = 0;                           // QWR_FIX_MT_COUNT
    int16_t mtThreadCount = 0;                        // QWR_MT_THREAD_COUNT (1 with QWR_GATE_COMPUTATON_DETAIL)
    int16_t secMTThreadCount = 0;                     // QWR_ENV_SEC_MT_THREAD_COUNT
    int16_t secDebugLevel = 0;                        // QWR_SEC_DEBUG_LEVEL
    int16_t mtDispatchMode = 0;                       // QWR_MT_DISPATCH_MODE
    int32_t mtDisableArrayThreshold = 0;              // QWR_MT_DISABLE_ARRAY_THRESHOLD
    unsigned char forceToReadNewFile = 0;             // QWR_ENV_FORCE_TO_READ_NEW_FILE set
    unsigned char checkTraverseWithoutLoad = 0;       // QWR_ENV_CHECK_TRAVERSE_WITHOUT_LOAD set
    unsigned char checkLoadPackOnDemand = 0;          // QWR_ENV_CHECK_LOAD_PACK_ON_DEMAND set
    unsigned char fastJumpOff = 0;                    // QWR_ENV_FAST_JUMP_OFF set
    unsigned char loadSessionOff = 0;                 // QWR_ENV_SET_LOAD_SESSION_OFF set
    unsigned char methodRecording = 0;                // ORVEL3_SVTB_BETA set and not "0"
    unsigned char destroyEventCallStack = 0;          // QWR_ENABLE_DESTROY_EVENT_CALL_STACK set
    unsigned char disablePartialLoad = 0;             // QWR_DISABLE_PARTIAL_LOAD set
    unsigned char krdgateDeepFusing = 1;              // off when QWR_DISABLE_KRDGATE_DEEP_FUSING set
    unsigned char disableNativeLoadOnDrawing = 0;     // QWR_DISABLE_NATIVE_LOAD_ON_DRAWING set, or nonblocking
    unsigned char useNewLoadOnDrawing = 1;            // QWR_USE_NEW_LOAD_ON_DRAWING: off when "0"
    unsigned char disableReadEventTreeWhenSync = 0;   // QWR_DISABLE_READ_EVENT_TREE_WHEN_SYNC set
    unsigned char secondaryMTThread = 1;              // off when QWR_DISABLE_SECONDARY_MT_THREAD set
    unsigned char noCheckBirthTime = 0;               // QWR_NO_CHECK_BIRTH_TIME set
    unsigned char forceClkMemoryReduction = 0;        // QWR_FORCE_CLK_MEMORY_REDUCTION set
    unsigned char updateLastVC = 1;                   // off when QWR_DISABLE_UPDATE_LAST_VC set
    unsigned char interactiveLoadOnDrawing = 1;       // off when QWR_DISABLE_INTERACTIVE_LOAD_ON_DRAWING set
    unsigned char disableScopeBlockCache = 0;         // QWR_DISABLE_SCOPE_BLOCK_CACHE set
    unsigned char disableOldQwaxVerMsg = 0;           // QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG set
    int32_t debugLogLevel = 0;                        // QWR_ENABLE_DEBUG_LOG (at least 1 with console or performance)
    unsigned char signalPredecompress = 0;            // QWR_ENABLE_SIGNAL_PREDECOMPRESS set
    unsigned char scopePredecompress = 0;             // QWR_ENABLE_SCOPE_PREDECOMPRESS set
    int32_t scopeBlockNumber = 0;                     // QWR_SCOPE_BLOCK_NUMBER
    unsigned char secSignalArrayMTThread = 0;         // QWR_ENABLE_SEC_SIGNAL_ARRAY_MT_THREAD set
    unsigned char loadSignalArrayCheckDuplicated = 0; // QWR_LOAD_SIGNAL_ARRAY_CHECK_DUPLICATED set
    unsigned char expandMDFCompositeSig = 0;          // QWR_ENV_EXPAND_MDF_COMPOSITE_SIG set and not "0"
    int32_t nSessionOneNode = 0;                      // QWR_ENV_N_SESSION_ONE_NODE
    unsigned char measurePerformance = 0;             // QWR_ENV_MEASURE_PERFORMANCE set
    int32_t khrnOpenOptions = 8;                      // 4 with QWR_DISABLE_KHRN_SIGNATURES_OPTIMIZATION; QWR_KHRN_OPEN_OPTIONS wins
    unsigned char gateComputationDetail = 0;          // QWR_GATE_COMPUTATON_DETAIL set
    unsigned char relayPoint = 1;                     // off when QWR_DISABLE_RELAY_POINT set
    unsigned char profilerMode = 0;                   // QWAX_PROFILER_MODE or QWAX_READER_PROF set
    unsigned char jumpSeqByDecrement = 0;             // QWR_JUMP_SEQ_BY_DECREMENT set
    unsigned char disableGateCachePointer = 0;        // QWAX_DISABLE_QWAX_GATE_CACHE_POINTER set
    unsigned char enableFlexibleVCContainer = 1;      // QWAX_ENABLE_FLEXIBLE_VC_CONTAINER: off when "0"
    unsigned char useOldGateSessionLoadFlow = 0;      // QWAX_USE_OLD_GATE_SESSOION_LOAD_FLOW set
    unsigned char debugLogToConsole = 0;              // QWR_DEBUG_LOG_TO_CONSOLE set
    unsigned char enableAVLVCCForSpecificCase = 1;    // QWAX_ENABLE_AVL_VCC_FOR_SPECIFIC_CASE: off when "0"
    int32_t avlVCCForGate = 2;                        // QWR_ENV_AVL_VCC_FOR_GATE: "all_avl" 0, "only_gate" 1, "all_vcc" 2
    unsigned char runningRegression = 0;              // QSM_RUNNING_REGRESSION is "1"
    unsigned char printNBDrawLog = 0;                 // WAVE_PRINT_NB_DRAW_LOG set
    int32_t slvfVerifyErrorCount = 10;                // QWAX_ENV_SLVF_VERIFY_ERROR_COUNT, at least 10
    unsigned char krdGateEnableIV = 1;                // QWAX_KRD_GATE_ENABLE_IV: off when "0"
    int32_t nonblockingJobDelay = 0;                  // QWAX_NONBLOCKING_JOB_DELAY
    unsigned char enableNonblocking = 0;              // QWAX_ENABLE_NONBLOCKING is "1"
    unsigned char nonblockingDelayReturn = 0;         // QWAX_NONBLOCKING_DELAY_RETURN is "1"
    int32_t secondaryNodeVCThreshold = 0x8000000;     // QWR_SECONDARY_NODE_VC_THRESHOLD
    unsigned char flexArrTimeCheck = 0;               // FLEXARR_TIME_CHECK is "1" (plain name only)
    unsigned char showHierScope = 0;                  // QWAX_ENV_QWAXDEBUG_SHOW_HIER_SCOPE set
    unsigned char freeAccessKXWVC = 0;                // EN_FREE_ACCESS_KXW_VC is "1"
    unsigned char kxwRemoveDupBondVal = 1;            // EN_KXW_REMOVE_DUP_BOND_VAL: once set, on only when "1"
    unsigned char kxwRemoveDupBondValByBM = 1;        // EN_KXW_REMOVE_DUP_BOND_VAL_BY_BM: likewise
    unsigned char decompressNewBufUseMalloc = 0;      // QWR_ENV_DECOMPRESS_NEW_BUF_USE_MALLOC set
    unsigned char forceEnableOnDemandMaxVCChain = 0;  // QWR_ENV_FORCE_ENABLE_ON_DEMAND_MAXVCCHAIN set
    unsigned char forceDisableOnDemandMaxVCChain = 0; // QWR_ENV_FORCE_DISABLE_ON_DEMAND_MAXVCCHAIN set
    int32_t errorHandlingMode = 0;                    // QWR_ERROR_HANDLING_MODE
    char* errorHandlingTarget = nullptr;              // QWR_ERROR_HANDLING_TARGET (copy of the value)

private:
    qwrSingleton();
    // Sets the container tables through the registered builder and selects one.
    void BuildContainerTables();
    ~qwrSingleton() = default;
};
