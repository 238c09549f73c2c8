// Where the library's words go: the suppression switches, the client's
// warning, information and error functions, the outside client's hooks and
// what loading the library sets up.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwrOEMFuncTbl.h"
#include "reader/libstatics.h"
#include "load/qwrRealObject.h"
#include "reader_test_util.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

using namespace readertest;

// Where Collect puts its texts; while it is null, texts are dropped. Tests point it at a local
// vector and set it back to null before that vector goes out of scope, since a later callback
// would otherwise write into a dead object.
std::vector<std::string>* gTexts = nullptr;
int Collect(const char* text) {
    if (gTexts) gTexts->emplace_back(text);
    return 0;
}

// Runs fn with standard output and error captured.
template <typename Fn>
std::pair<std::string, std::string> Captured(Fn fn) {
    qwrtest::CaptureStd capture;
    fn();
    capture.Stop();
    return {capture.out(), capture.err()};
}

TEST(Messages, SuppressionSilencesTheStreamAndTheCallbackAlike) {
    qwrtest::TempDir dir;
    std::string missing = dir.file("none.qwax");
    // What standard error shows carries the "*WARN* " mark; the callback gets the same sentence
    // without it, as the comparison further down spells out.
    const std::string text = "*WARN* File (" + missing + ") does not exist.\n";

    qwrObject::qwrWarnSuppress(1);
    auto [out1, err1] = Captured([&] { EXPECT_EQ(qwrObject::qwrOpen3(missing.data()), nullptr); });
    EXPECT_EQ(err1, "");
    std::vector<std::string> texts;
    gTexts = &texts;
    // Registered while the switch is still on: the vector staying empty shows that suppression
    // also holds back the callback, not just the stream.
    qwrObject::qwrRegisterWarnCBFunc(&Collect);
    EXPECT_EQ(qwrObject::qwrOpen3(missing.data()), nullptr);
    EXPECT_TRUE(texts.empty());

    qwrObject::qwrWarnSuppress(0);
    EXPECT_EQ(qwrObject::qwrOpen3(missing.data()), nullptr);
    // Exactly one text, so the calls made under suppression were dropped and not kept for later
    // delivery.
    EXPECT_EQ(texts, std::vector<std::string>{"File (" + missing + ") does not exist.\n"});

    // Without the callback again, the text goes to standard error.
    qwrObject::qwrRegisterWarnCBFunc(nullptr);
    auto [out2, err2] = Captured([&] { EXPECT_EQ(qwrObject::qwrOpen3(missing.data()), nullptr); });
    EXPECT_EQ(err2, text);
    // gTexts still points at the vector here, so a call to the unregistered Collect would have
    // raised the count to 2.
    EXPECT_EQ(texts.size(), 1u);
    gTexts = nullptr;
}

TEST(Messages, InformationTakesItsOwnSwitchAndCallback) {
    std::vector<std::string> texts;
    gTexts = &texts;
    // With no callback, information goes to standard output, whereas warnings go to standard
    // error.
    auto [out1, err1] = Captured([] { sysInfo("plain %d\n", 1); });
    EXPECT_EQ(out1, "plain 1\n");
    qwrObject::qwrRegisterInfoCBFunc(&Collect);
    auto [out2, err2] = Captured([] { sysInfo("routed %s\n", "text"); });
    EXPECT_EQ(out2, "");
    EXPECT_EQ(texts, std::vector<std::string>{"routed text\n"});
    qwrObject::qwrInfoSuppress(1);
    sysInfo("dropped\n");
    qwrObject::qwrInfoSuppress(0);
    // Callback and vector are both still in place, so only the switch can have kept "dropped" out.
    // It is turned off again first because it would outlast this test.
    EXPECT_EQ(texts.size(), 1u);
    qwrObject::qwrRegisterInfoCBFunc(nullptr);
    gTexts = nullptr;
}

TEST(Messages, TheTestCallDeliversFiveFinishedTextsToEachCallback) {
    std::vector<std::string> warns, infos;
    // The callbacks are plain function pointers, so the lambdas cannot capture the local vectors
    // and reach them through these statics instead. Both callbacks are unregistered before the
    // vectors are destroyed.
    static std::vector<std::string>* w = nullptr;
    static std::vector<std::string>* i = nullptr;
    w = &warns;
    i = &infos;
    qwrObject::qwrRegisterWarnCBFunc([](const char* t) {
        w->emplace_back(t);
        return 0;
    });
    qwrObject::qwrRegisterInfoCBFunc([](const char* t) {
        i->emplace_back(t);
        return 0;
    });
    // One call feeds both callbacks. The texts arrive already formatted, with each value shown
    // twice, and the closing string line ends in two newlines.
    qwrObject::qwrTestWarnCB();
    qwrObject::qwrRegisterWarnCBFunc(nullptr);
    qwrObject::qwrRegisterInfoCBFunc(nullptr);
    EXPECT_EQ(warns, (std::vector<std::string>{"Show uint_T  100(100)\n", "Show integer -100(-100)\n",
                                               "Show float   -3.14(-3.14)\n", "Show double  1333333.14(1333333.14)\n",
                                               "Show string  a_string(a_string)\n\n"}));
    EXPECT_EQ(infos, (std::vector<std::string>{"Show uint_T  200(200)\n", "Show integer -200(-200)\n",
                                               "Show float   -5.14(-5.14)\n", "Show double  2333333.14(2333333.14)\n",
                                               "Show string  a_string_1(a_string_1)\n\n"}));
}

TEST(Messages, ALongMessageReachesTheCallbackCutTo1023Characters) {
    std::vector<std::string> texts;
    gTexts = &texts;
    qwrObject::qwrRegisterWarnCBFunc(&Collect);
    const std::string longText(3000, 'w');
    sysWarn("%s", longText.c_str());
    qwrObject::qwrRegisterWarnCBFunc(nullptr);
    gTexts = nullptr;
    ASSERT_EQ(texts.size(), 1u);
    // 3000 characters go in and the first 1023 come out, as a 1024-byte buffer with its
    // terminating zero would give; the rest is lost without a second call.
    EXPECT_EQ(texts[0], std::string(1023, 'w'));
}

TEST(Messages, TheErrorFunctionGetsTheFormatAndTheProcessStillEnds) {
    // A null function is refused with a warning and changes nothing.
    std::vector<std::string> texts;
    gTexts = &texts;
    // The warning callback is there only to catch the refusal; it must be in place before the null
    // registration that triggers it.
    qwrObject::qwrRegisterWarnCBFunc(&Collect);
    qwrObject::qwrRegisterErrorCBFunc(nullptr);
    qwrObject::qwrRegisterWarnCBFunc(nullptr);
    gTexts = nullptr;
    EXPECT_EQ(texts, std::vector<std::string>{"qwrRegisterErrorCBFunc(): call back function is NULL. Return.\n"});
    EXPECT_EQ(sysErrorHook, nullptr);
    EXPECT_EQ(qwrObject::error_cb_func, nullptr);

    // Run in a child because sysError ends the process; the error function registered there also
    // does not stay behind in the test process.
    qwrtest::ChildResult r = qwrtest::RunInChild([] {
        // Unlike the warning and information functions, this one receives the raw format and its
        // argument list, so it has to do the formatting itself.
        qwrObject::qwrRegisterErrorCBFunc([](const char* format, va_list args) {
            char text[64];
            std::vsnprintf(text, sizeof text, format, args);
            std::printf("format[%s] text[%s]", format, text);
            std::fflush(stdout);
        });
        sysError("fatal %d\n", 7);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "format[fatal %d\n] text[fatal 7\n]");
    // With an error function registered, the library adds no error text of its own to standard
    // error.
    EXPECT_EQ(r.err, "");
}

TEST(Messages, TheExitOnAllocationFailureSwitchReachesTheAllocator) {
    EXPECT_EQ(sysGetExitOnMallocFail(), 1);
    qwrObject::qwrSetExitOnMallocFail(0);
    EXPECT_EQ(sysGetExitOnMallocFail(), 0);
    qwrObject::qwrSetExitOnMallocFail(1);
    EXPECT_EQ(sysGetExitOnMallocFail(), 1);
}

TEST(Messages, IdentificationTexts) {
    EXPECT_STREQ(qwrObject::qwrGetVersion(), "Orvel_O-2018.09");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text has this prefix; what follows it is left open.
    EXPECT_EQ(std::string(qwrObject::qwrGetIdent()).rfind("ident_riz_WINNT32_", 0), 0u);
}

// ---- the outside client ---------------------------------------------------------------------

std::vector<std::string> gHookEvents;
void OnActive(int id) { gHookEvents.push_back("active " + std::to_string(id)); }
void OnSave(int id, char* path, int* idcodes, unsigned count) {
    gHookEvents.push_back("save " + std::to_string(id) + " " + path + " " + std::to_string(idcodes[0]) + " " +
                          std::to_string(count));
}
void OnStop() { gHookEvents.push_back("stop"); }

TEST(Messages, TheOutsideClientsActiveObjectAndSaveHooks) {
    qwrtest::TempDir dir;
    std::string path = dir.file("a.qwax");
    WriteSample(path);
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    // A recognisable id: the hooks are handed this number, which is how "active 5" and "save 5"
    // come about below.
    qwrRealOf(obj)->oem_client_id = 5;
    gHookEvents.clear();

    qwrOEMFuncTbl* tbl = qwrObject::qwrGetOEMFuncTbl();
    // The call hands out the library's own table and not a copy, so hooks written through tbl take
    // effect at once.
    EXPECT_EQ(tbl, &qwrObject::oem_func_tbl);
    // Without hooks nothing is called and the calls still answer.
    qwrObject::qwrSetOEMActiveObj(obj);
    EXPECT_EQ(qwrObject::qwrGetOEMActiveObj(), obj);
    qwrObject::qwrOEMKillSaveSignalsToQWAXProcess();
    int idcodes[] = {3, 4};
    char save[] = "out.qwax";
    EXPECT_EQ(obj->qwrOEMSaveSignalsToQWAX(save, idcodes, 2), 0);
    EXPECT_TRUE(gHookEvents.empty());

    tbl->active_obj_hook = &OnActive;
    tbl->save_signals_hook = &OnSave;
    tbl->stop_saving_hook = &OnStop;
    // The object is already the active one, yet the hook is expected to fire: setting the same
    // object again is not skipped.
    qwrObject::qwrSetOEMActiveObj(obj);
    EXPECT_EQ(obj->qwrOEMSaveSignalsToQWAX(save, idcodes, 2), 0);
    // A null path is refused before the hook is reached, so only one save event appears in the
    // list.
    EXPECT_EQ(obj->qwrOEMSaveSignalsToQWAX(nullptr, idcodes, 2), -1);
    qwrObject::qwrOEMKillSaveSignalsToQWAXProcess();
    EXPECT_EQ(gHookEvents, (std::vector<std::string>{"active 5", "save 5 out.qwax 3 2", "stop"}));

    qwrToOEMFuncTbl* to = qwrObject::qwrPrepareToOEMFuncTbl();
    ASSERT_NE(to, nullptr);
    // All eight entries are there to be called.
    EXPECT_NE(to->busy_msg, nullptr);
    ASSERT_NE(to->obj_cb_1, nullptr);
    ASSERT_NE(to->obj_cb_2, nullptr);
    EXPECT_NE(to->insert_computed_vc, nullptr);
    EXPECT_NE(to->insert_computed_prop_vc, nullptr);
    EXPECT_NE(to->insert_computed_trans_vc, nullptr);
    EXPECT_NE(to->insert_computed_mda_vc, nullptr);
    EXPECT_NE(to->enable_time_based_insert_vc, nullptr);
    to->obj_cb_1();
    to->obj_cb_2();

    *tbl = {};
    // The hook table is emptied before this because it belongs to the whole process and would
    // carry these hooks into later tests.
    obj->qwrClose();
    // The closed object is no longer the active one.
    EXPECT_EQ(qwrObject::qwrGetOEMActiveObj(), nullptr);
}

// ---- loading the library ---------------------------------------------------------------------

std::string LoadProbe(bool notFree) {
    // Load-time statics are already set in the running process, so changing the environment here
    // would come too late. The child sets the variables and then starts this same program afresh,
    // limited to the Probe test.
    auto r = qwrtest::RunInChild([&] {
        if (notFree) {
            setenv("QWR_ENV_NOT_FREE_FORMBUS_MEMBER", "", 1);
        } else {
            unsetenv("QWR_ENV_NOT_FREE_FORMBUS_MEMBER");
        }
        setenv("QWR_READER_LOAD_PROBE", "1", 1);
        execl("/proc/self/exe", "probe", "--gtest_filter=LibraryLoad.Probe", static_cast<char*>(nullptr));
        // Reached only when execl fails; the missing probe text then makes the caller return the
        // "no probe" message.
        _exit(127);
    });
    size_t at = r.out.find("PROBE[");
    if (at == std::string::npos) return "no probe: " + r.out + r.err;
    // Cuts the probe out of the surrounding test output, closing bracket included: a start at 100
    // and a bracket at 115 give 16 characters.
    return r.out.substr(at, r.out.find(']', at) + 1 - at);
}

TEST(LibraryLoad, Probe) {
    // In an ordinary run the variable is absent and the test skips itself; only LoadProbe sets it.
    if (!getenv("QWR_READER_LOAD_PROBE")) GTEST_SKIP() << "run by LibraryLoad.StaticsFollowTheEnvironment";
    std::printf("PROBE[%d %d %zu %d %d]", qwrFreeFormBusMember, qwrHostByteOrderFlag, qwrPendingLoadObjects().size(),
                qwrObject::resolve_sym_link, qwrObject::head_obj_list == nullptr);
    std::fflush(stdout);
}

TEST(LibraryLoad, StaticsFollowTheEnvironment) {
    // Only the first number follows the variable: 1 when it is absent, 0 when it is set. The other
    // four stay the same.
    EXPECT_EQ(LoadProbe(false), "PROBE[1 1 0 1 1]");
    EXPECT_EQ(LoadProbe(true), "PROBE[0 1 0 1 1]");
    qwrObject::ResolveSymLinkQWAXFile(0);
    EXPECT_EQ(qwrObject::IsResolveSymLinkQWAXFile(), 0);
    // Ends on 1, the value found after loading, so that later tests start from the usual setting.
    qwrObject::ResolveSymLinkQWAXFile(1);
    EXPECT_EQ(qwrObject::IsResolveSymLinkQWAXFile(), 1);
}

}  // namespace
