// The environment layer: name mapping and the lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/env.h"
#include "sys/messages.h"

namespace {

using qwrtest::ScopedEnv;

// The prefix is matched on the name as spelled and only the remainder is uppercased: "SC_abc"
// loses its prefix and becomes HALCO_ABC, while "kelpo_au_dir" matches nothing and is kept whole
// behind HALCO_.
TEST(EnvMapName, MapsPrefixesCaseSensitively) {
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"QWR_ENV_DBG", "HALCO_QWR_ENV_DBG"},
        {"KELPO_AU_DIR", "HALCO_AU_DIR"},
        {"HALCO_MAX_LOGFILE_SIZE", "HALCO_MAX_LOGFILE_SIZE"},
        {"LUNARET_X", "HALCO_X"},
        {"qwr_env_dbg", "HALCO_QWR_ENV_DBG"},
        {"kelpo_au_dir", "HALCO_KELPO_AU_DIR"},
        {"HALCO___X", "HALCO_X"},        // every underscore after the prefix goes
        {"HALCOX", "HALCO_X"},           // the product prefix "HALCO" needs no underscore
        {"SC_abc", "HALCO_ABC"},
        {"SCX", "HALCO_SCX"},            // "SC_" must match whole
        {"KPV__Y", "HALCO_Y"},
        {"ZNOTE", "HALCO_TE"},
        {"LUNARETTE", "HALCO_TE"},
        {"", "HALCO_"},
        {"A_b-9.z", "HALCO_A_B-9.Z"},
    };
    for (const auto& [name, mapped] : rows) EXPECT_STREQ(sysEnvMapName(name), mapped) << name;
}

TEST(EnvLookup, MappedNameFirstThenNameAsWritten) {
    ScopedEnv plainOnly("QWRTEST_PLAIN_ONLY", "plain");
    ScopedEnv mappedOnly("HALCO_QWRTEST_MAPPED_ONLY", "mapped");
    ScopedEnv bothPlain("QWRTEST_BOTH", "plain");
    ScopedEnv bothMapped("HALCO_QWRTEST_BOTH", "mapped");
    ScopedEnv unset("QWRTEST_UNSET");
    ScopedEnv unsetMapped("HALCO_QWRTEST_UNSET");

    // The mapped name HALCO_QWRTEST_PLAIN_ONLY is not set, so this value can only come from the
    // fallback to the name as written.
    EXPECT_STREQ(sysGetEnv("QWRTEST_PLAIN_ONLY"), "plain");
    EXPECT_STREQ(sysGetEnv("QWRTEST_MAPPED_ONLY"), "mapped");
    // Mapping uppercases the name, so a lowercase request still finds the mapped variable.
    EXPECT_STREQ(sysGetEnv("qwrtest_mapped_only"), "mapped");
    EXPECT_STREQ(sysGetEnv("QWRTEST_BOTH"), "mapped");
    EXPECT_STREQ(sysGetEnvAt(__FILE__, __LINE__, "QWRTEST_BOTH"), "mapped");
    EXPECT_EQ(sysGetEnv("QWRTEST_UNSET"), nullptr);
    // A name that already carries the product prefix maps to itself and does not gain a second
    // one.
    EXPECT_STREQ(sysGetEnv("HALCO_QWRTEST_BOTH"), "mapped");
}

TEST(EnvLookup, AnEmptyValueCountsAsSet) {
    ScopedEnv empty("QWRTEST_EMPTY", "");
    // The mapped name is kept unset so that the lookup has to reach the empty plain variable.
    ScopedEnv mapped("HALCO_QWRTEST_EMPTY");
    ASSERT_NE(sysGetEnv("QWRTEST_EMPTY"), nullptr);
    EXPECT_STREQ(sysGetEnv("QWRTEST_EMPTY"), "");
}

TEST(EnvLookup, LookupsLeaveTheMappedNameBufferAlone) {
    // This pointer refers to the mapper's buffer. A lookup that built its own mapped name there
    // would turn the text into HALCO_OTHER.
    const char* mapped = sysEnvMapName("KELPO_FIRST");
    sysGetEnv("QWR_SOMETHING_ELSE");
    sysGetEnvAt(__FILE__, __LINE__, "LUNARET_OTHER");
    EXPECT_STREQ(mapped, "HALCO_FIRST");
}

TEST(EnvLookup, NullNameGivesNullOrAFatalCheck) {
    // The run mode is decided once per process: each case in its own child.
    auto r = qwrtest::RunInChild([] {
        // Clearing these variables keeps settings inherited from the parent from choosing the
        // child's run mode.
        unsetenv("FORCE_DASSERT");
        unsetenv("FORCE_LOG_DASSERT");
        unsetenv("BT_ROOT");
        printf("%d", sysGetEnv(nullptr) == nullptr);  // customer mode: no check evaluated
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1");
    r = qwrtest::RunInChild([] {
        // With this set, the null name ends the child inside the lookup, with status 1 and the
        // message on stderr.
        setenv("FORCE_DASSERT", "1", 1);
        unsetenv("FORCE_LOG_DASSERT");
        unsetenv("EXIT_STATUS_CODE");
        sysGetEnv(nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("*ERROR* Assertion failed, file "), std::string::npos) << r.err;
}

TEST(EnvRaw, ExactNameWithoutMapping) {
    ScopedEnv plain("QWRTEST_RAW", "raw");
    // One name is the beginning of another here, so a comparison that stopped early would return
    // "longer" for QWRTEST_RAW or find a value for QWRTEST_RA.
    ScopedEnv longer("QWRTEST_RAWER", "longer");
    ScopedEnv mapped("HALCO_QWRTEST_RAW2", "mapped");
    ScopedEnv unset("QWRTEST_RAW2");
    EXPECT_STREQ(sysGetEnvRaw("QWRTEST_RAW"), "raw");
    EXPECT_STREQ(sysGetEnvRaw("QWRTEST_RAWER"), "longer");
    EXPECT_EQ(sysGetEnvRaw("QWRTEST_RA"), nullptr);
    // Only the HALCO_ form of this name exists, so a null result shows that no mapping took place.
    EXPECT_EQ(sysGetEnvRaw("QWRTEST_RAW2"), nullptr);
    EXPECT_EQ(sysGetEnvRaw(nullptr), nullptr);
}

}  // namespace
