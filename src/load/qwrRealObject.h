// The reader object: the implementation of the interface qwrObject.
//
// Its members are defined by the loading (load/), traversal (traverse/) and
// reader (reader/) layers, so the class is declared here, in the lowest of
// them, as qwrDisk is in file/.
//
// It keeps the interface's slots 1..838 in their order (every one an
// override) and appends its own slots 839..1035, which only the library
// calls. The slot list is qwrObjectSlots.def.
//
// Objects are made only by the open family (reader/open.cpp) and the virtual
// open, always on the heap, and go only through the close (slot 1) or
// purgeAllWrap, which delete them.
//
// Every public operation follows one frame:
//   1. a virtual object (IsVrtl()) asks its sources and combines their
//      answers, or refuses with VrtlNotSupported();
//   2. then the file's generation decides (GenOf(name)): 2.x reads of file
//      data are bracketed by the counted lock,
//          qwrSyncControlGuard lock(this);   // file/opendata.h
//      pure look-ups of data already in memory take no lock; a 1.x object
//      gets the 1.x routine or the operation's fixed answer; any other
//      magic has been reported by GenOf and the operation answers its
//      failure value.
//
// Contents, in the order they stand, with the files (under src/) that
// define them:
//   slot 0, the destructor ............... reader/objlife.cpp
//   slots 1..1035 ........................ one row each in qwrObjectSlots.def, whose comment rows
//                                            name the file that builds each run of slots
//   the frame of every operation ......... reader/objlife.cpp
//   the open family ...................... reader/open.cpp
//   object data accessors ................ inline here
//   state ................................ fields only
//   constructors ......................... reader/objlife.cpp
//   object creation ...................... reader/open.cpp (NewValidObject)
//   handle pools, the destructor's steps . reader/objlife.cpp
#pragma once

#include <cstdint>

#include "file/qwrDisk.h"
#include "qwrObject.h"
#include "load/objdata.h"
#include "load/trvstbl.h"

class qwrHeldFile;  // a path opened once by the open (file/identify.h)
struct qwrVrtlState;  // the virtual object's tables (load/vrtlstate.h)
struct qwrOpen2ImplArg;
struct qwrSeqSnapShot;

// The format generation of a reader object's file, by its magic.
enum class qwrFileGen : uint8_t {
    Other,  // none of the three magics
    V1x,    // 0xFDE099C1
    V2x,    // 0x48D93DFC or 0x48D93E1C
};

// qwrDisk has no virtual functions, so qwrObject stays the primary base at
// offset 0 and the appended slots extend the same table. qwrDisk sits at a
// non-zero offset: convert between the two only with static_cast.
class qwrRealObject : public qwrDisk, public qwrObject {
    friend class qwrObject;

public:
    // Slot 0.
    ~qwrRealObject() override;

    // Slots 1 to 1035.
#define QWR_SLOT(slot, scope, ret, name, params, fail) QWR_REAL_SLOT_##scope(ret, name, params)
#define QWR_SLOT_FIXED(slot, scope, ret, name, params, value) QWR_REAL_SLOT_##scope(ret, name, params)
#define QWR_SLOT_BUILT(slot, scope, ret, name, params, fail) QWR_REAL_SLOT_##scope(ret, name, params)
#define QWR_REAL_SLOT_PUB(ret, name, params) ret name params override;
#define QWR_REAL_SLOT_OWN(ret, name, params) virtual ret name params;
#include "qwrObjectSlots.def"
#undef QWR_SLOT
#undef QWR_SLOT_FIXED
#undef QWR_SLOT_BUILT
#undef QWR_REAL_SLOT_PUB
#undef QWR_REAL_SLOT_OWN

    // ---- the frame of every operation ------------------------------------
    // The generation of the file (a virtual object carries its first
    // source's magic).
    qwrFileGen Gen() const;
    // Gen(), reporting any other magic: "<wording><op>().\n" through the
    // warning printer and a consistency check at the caller's line; the
    // caller then answers its failure value. The usual wording is "Magic num
    // error in "; some operations say "Magic num confused in ".
    qwrFileGen GenOf(const char* op, const char* file, int line, const char* wording = "Magic num error in ");
    // A virtual object: it has sources and its virtual flag is set.
    bool IsVrtl() const { return vrtl_flag == 1 && src_count != 0; }
    // The refusal of an operation a virtual object does not serve:
    // "This API doesn't support virtual file.\n", -1.
    static qwaxRC VrtlNotSupported();

    // Load on demand by session is enabled (load/sessondemand.cpp).
    bool IsSessionLoadOnDemandOn();

    // ---- loading steps (load/siglist.cpp) --------------------------------
    // After a load: the listed computed vars of a computed-type file are
    // evaluated and flushed, then the outside client's post-load hook may
    // insert its value changes, flushed in turn. 0, or the failure of the
    // computed-var table.
    qwaxRC RunPostLoadComputedSteps();

    // ---- re-read pairs (reader/reread.cpp) -------------------------------
    // The force-deposit-release vars of a re-read pair (a, b) paired as the
    // pair is: b's FRD var recorded for a when a has none, or the pair of
    // FRD vars listed as a re-read pair.
    void PairRereadFRDs(int idcode_a, int idcode_b);
    // After a synchronisation of a file with re-read dumping: every listed
    // pair's FRD vars paired (FRD vars the writer added meanwhile).
    void SyncRereadPairs();

    // ---- the open family (reader/open.cpp) -------------------------------
    // The common open behind every open of the interface: the container
    // routes, the file checks, then the open proper. A non-null container
    // means the path names a member of that joined file.
    static qwrRealObject* qwrOpen2_impl(char* path, qwaxTreeCBFunc cb, void* clientData, qwrOpenOption option,
                                        qwrCmprsFileArg* cmprsArg, char nonShared, IJoinedFile* container,
                                        qwrOpen2ImplArg& options, char streamlinedOnly);
    // The file facts of qwrGetQWAXInfo (reader/qwaxinfo.cpp), of a member of
    // a joined file when a container is given.
    static qwaxRC qwrGetQWAXInfo_impl(char* path, qwrQWAXInfo& info, IJoinedFile* container);
    // The 2.x open proper: an open object of the same file when one may be
    // shared (its count raised), else a new one; null after the messages.
    // heldFd: the open's one descriptor of the path (or -1), which the call
    // takes over (a new object keeps it, else it is closed).
    static qwrRealObject* OpenQWAX20(const char* path, char nonShared, IJoinedFile* container, char flag,
                                     char streamlinedOnly, int heldFd = -1);
    static qwrRealObject* CreateReaderObj20(const char* path, IJoinedFile* container, char flag,
                                            char streamlinedOnly, int heldFd = -1);
    // The 1.x open proper (the 1.x reader is not part of this build: every
    // 1.x object is found invalid).
    static qwrRealObject* OpenQWAX(const char* path, char nonShared);
    static qwrRealObject* CreateReaderObj(const char* path);
    // The file checks of an open: 0 with the magic (host order) and the
    // version number (major * 10 + minor), or the refusal's code after its
    // message. flags: the version gate's message flags, or null. held: the
    // path opened once by the open (outside a container), read instead of
    // the path when it holds a plain waveform file.
    static qwaxRC myvCheckQWAX(const char* path, int& magic, unsigned& version, IJoinedFile* container,
                               qwrVersionMsgArg* flags, const qwrHeldFile* held = nullptr);
    // The container routes: each answers the object, or null after its
    // messages.
    static qwrRealObject* qwrVirtualOpen(const char* path, qwaxTreeCBFunc cb, void* clientData, qwrOpenOption option,
                                         char nonShared, char streamlinedOnly);
    static qwrRealObject* qwrVirtualOpen(qwaxVrtlFileInfo& info, qwaxTreeCBFunc cb, void* clientData,
                                         qwrOpenOption option, char nonShared, IJoinedFile* container,
                                         char streamlinedOnly);
    static qwrRealObject* qwrRTDOpen(const char* path);
    // The virtual open's steps (reader/vrtlopen.cpp): an open object of the
    // same descriptor (its count and its sources' raised), else a new one;
    // and the new object over the record's sources. Null after the messages.
    static qwrRealObject* VrtlOpenQWAX(qwaxVrtlFileInfo& info, qwrOpenOption option, IJoinedFile* container,
                                       char ignorePlainFiles, char kxw);
    static qwrRealObject* VrtlCreateReaderObj(qwaxVrtlFileInfo& info, qwrOpenOption option, IJoinedFile* container,
                                              char ignorePlainFiles, char kxw);
    // Appends the suffix named by SearchNewQWAXFileUnderSameDir (".v50" when
    // it is empty) to the path when that names a waveform file; the buffer
    // holds at least 1,024 bytes.
    static void TryReadingOtherFile(char* path);

    // ---- object data (inline) -------------------------------------------
    qwrObjData* GetObjData() const { return obj_data; }
    qwrObjData20* GetObjData20() const { return obj_data20; }
    sysPool* getIterOnePool() const { return hdl_pool; }
    _vmalloc_s* GetVCArena() const { return obj_data ? obj_data->vc_region : nullptr; }

    // ---- state (fields in the order of the object's layout) --------------
    int oem_client_id = 0;                 // set by the outside client's open hook
    qwrRealObject* next = nullptr;         // next object of head_obj_list
    int ref_count = 0;                     // 1 at creation, raised by each shared open
    qwrObjData* obj_data = nullptr;        // object data of a 1.x object
    qwrObjData20* obj_data20 = nullptr;    // object data of a 2.x or virtual object
    void* thread_data = nullptr;           // state of multi-thread loading
    void* packed_member = nullptr;         // packed-member state
    uint16_t busy_check = 0;               // busy-check counter
    uint32_t packed_count = 0;
    uint16_t src_count = 0;                // source objects of a virtual object
    uint16_t packed_unload_word = 0;
    uint8_t* skip_flags = nullptr;         // per source of a streamlined virtual object
    qwrRealObject** sources = nullptr;
    // Idcode maps of a virtual object: cumulative maxima per source and their
    // rows, one row per auto-update generation.
    int32_t* cum_max_var_idcode = nullptr;
    int32_t** cum_var_rows = nullptr;
    int32_t** src_var_rows = nullptr;
    uint32_t var_row_count = 0;
    ComputedVCObj* computed_vc_obj = nullptr;
    uint16_t* cum_max_dt_idcode = nullptr;
    uint16_t** cum_dt_rows = nullptr;
    uint16_t** src_dt_rows = nullptr;
    uint32_t dt_row_count = 0;
    uint16_t* attr_hdl_buf = nullptr;
    uint32_t attr_hdl_cap = 0;
    int32_t* related_trans_buf = nullptr;
    uint32_t related_trans_cap = 0;
    char** vrtl_reason_codes = nullptr;    // the sources' description pairs, joined
    char** vrtl_reason_texts = nullptr;
    uint32_t vrtl_reason_cap = 0;
    uint32_t vrtl_open_word = 0;
    int vrtl_file_type = 0;                // qwaxVrtlFileType: 0 ordinary, 1 switch, 2 split, 3 stitch, 4 streamlined
    uint16_t curr_src = 0;                 // the source being read
    uint16_t* cum_max_ft_idcode = nullptr;
    int32_t* idcode_key_map = nullptr;
    sysHashStruct* stitch_hash = nullptr;
    sysPool* stitch_pool = nullptr;
    _vmalloc_s* stitch_region = nullptr;
    _vmalloc_s* vrtl_sig_gap_region = nullptr;
    sysHashStruct* file_gap_hash = nullptr;
    sysPool* file_gap_pool = nullptr;
    _vmalloc_s* file_gap_region = nullptr;
    sysHashStruct* vrtl_trvs_hash = nullptr;
    sysPool* vrtl_trvs_pool = nullptr;
    _vmalloc_s* vrtl_trvs_region = nullptr;
    int32_t* idcode_gap_map = nullptr;
    VCTrvsHdlFuncTbl* trvs_tbl = nullptr;  // the traversal table of the file's format
    uint32_t hdl_rec_size = 0;             // size of one iterator record
    sysPool* hdl_pool = nullptr;           // "vc_trvs_obj_pool"
    void* free_hdl_list = nullptr;         // iterators given back
    sysPool* tb_hdl_pool = nullptr;        // time-based iterators
    void* tb_hdl_list = nullptr;
    sysPool* var_hdl_pool = nullptr;       // "var_vc_trvs_obj_pool"
    qwrSeqSnapShot** seq_snapshots = nullptr;  // sequence-snapshot handles (each freed at the end)
    uint32_t seq_snapshot_count = 0;
    void* free_snapshot_list = nullptr;    // snapshot handles given back (linked through their first word)
    qwrVar* fake_var = nullptr;            // the streamlined placeholder var, its one run and its handle
    qwrVCMemHdr* fake_run = nullptr;
    qwrVCIterOne* fake_hdl = nullptr;
    void** r_hdls = nullptr;               // reader-thread handles handed out (each freed at the end)
    uint32_t r_hdl_count = 0;
    uint32_t r_hdl_cap = 0;
    uint32_t mt_thread_count = 1;          // multi-thread state
    uint8_t mt_flag_1 = 1;
    uint8_t mt_flag_2 = 0;
    uint16_t mt_word = 0;
    qwaxXTag* mt_xtag_1 = nullptr;
    qwaxXTag* mt_xtag_2 = nullptr;
    uint8_t vrtl_flag = 0;                 // 1: a virtual object
    qwrVrtlState* vrtl_state = nullptr;    // tables of a virtual object
    // The header texts handed out by the text getters (scope separator,
    // scale unit, simulation date, simulator version), each a copy of its
    // field ended within it plus one byte: a field the file fills holds no
    // NUL of its own.
    char hdr_text[4][65] = {};
    // The lengths of the simulation and dumper information texts last told
    // to the client (-1: not asked): the copy of a text that grew since stays
    // within the buffer sized by it.
    int32_t info_len_told[2] = {-1, -1};
    // The set of streams owning unfinished events has been read whole.
    uint8_t event_owners_built = 0;

protected:
    // An object without a file: the start of a virtual reader object.
    qwrRealObject();
    // A fault-injection point driven by QWR_ERROR_HANDLING_MODE and
    // QWR_ERROR_HANDLING_TARGET (read by the settings object): -1 after
    // its message where the mode and target ask for an error at the named
    // place, else 0. Nothing in the library calls it.
    qwaxRC ErrorHandlingTest(const char* name);

private:
    // An object on a file: the disk part opens it and builds its reader
    // data; the object data follows by the magic. A file that could not be
    // opened leaves the object without object data (IsFileValid is false).
    // heldFd: a descriptor of the path the disk part takes over (or -1).
    qwrRealObject(const char* path, char syncFlag, IJoinedFile* container, char flag, char streamlinedOnly,
                  int heldFd = -1);

    // A new object on the file, or null after "Failed to create a QWAX
    // object.\n" or "This QWAX file is invalid.\n" (nothing is left behind;
    // heldFd, taken over, is closed).
    static qwrRealObject* NewValidObject(const char* path, IJoinedFile* container, char flag, char streamlinedOnly,
                                         int heldFd = -1);
    // The pools of a 2.x or virtual object: 0, or -3 after the message.
    qwaxRC CreateHandlePools(uint32_t recSize, bool withVarPool);
    // The list steps of the destructor.
    void DestroyVrtlMaps();
    void DestroyHandlePools();
};

// The object behind an interface pointer (null for null).
inline qwrRealObject* qwrRealOf(qwrObject* obj) { return static_cast<qwrRealObject*>(obj); }

#define QWR_GEN_OF(op) GenOf(op, __FILE__, __LINE__)
