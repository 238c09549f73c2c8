// The request side of the CGI programs: query length checks, the error
// documents, scanning of the two query forms and the index number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../tools/cgi_common.h"

using qwaxcgi::QueryCheck;

namespace {

TEST(CgiRequest, QueryLengthLimitsOfBothPrograms) {
    struct Row {
        const char* what;
        bool absent;
        std::size_t length;
        QueryCheck index_tool;   // minimum 10
        QueryCheck signal_tool;  // minimum 16
    };
    const std::vector<Row> rows = {
        {"absent", true, 0, QueryCheck::missing, QueryCheck::missing},
        {"empty", false, 0, QueryCheck::too_short, QueryCheck::too_short},
        {"9", false, 9, QueryCheck::too_short, QueryCheck::too_short},
        {"10", false, 10, QueryCheck::ok, QueryCheck::too_short},
        {"15", false, 15, QueryCheck::ok, QueryCheck::too_short},
        {"16", false, 16, QueryCheck::ok, QueryCheck::ok},
        {"255", false, 255, QueryCheck::ok, QueryCheck::ok},
        {"256", false, 256, QueryCheck::too_long, QueryCheck::too_long},
        {"4000", false, 4000, QueryCheck::too_long, QueryCheck::too_long},
    };
    for (const Row& row : rows) {
        std::string query = "filename=" + std::string(row.length > 9 ? row.length - 9 : 0, 'a');
        query.resize(row.length, 'a');
        const char* q = row.absent ? nullptr : query.c_str();
        EXPECT_EQ(qwaxcgi::CheckQuery(q, qwaxcgi::kIndexMinQueryLength), row.index_tool) << row.what;
        EXPECT_EQ(qwaxcgi::CheckQuery(q, qwaxcgi::kSignalMinQueryLength), row.signal_tool) << row.what;
    }
}

TEST(CgiRequest, ErrorDocumentsAreExact) {
    EXPECT_STREQ(qwaxcgi::QueryErrorDocument(QueryCheck::missing), "{\"error\":\"Missing Query String\"}");
    EXPECT_STREQ(qwaxcgi::QueryErrorDocument(QueryCheck::too_long), "{\"error\":\"Query string too long\"}");
    EXPECT_STREQ(qwaxcgi::QueryErrorDocument(QueryCheck::too_short), "{\"error\":\"Query String Too Short\"}");
}

// The index program reads its query as sscanf(query, "filename=%s", name)
// would; the C library itself is the reference.
TEST(CgiRequest, IndexQueryScansLikeTheFilenamePattern) {
    struct Row {
        const char* query;
        const char* name;
    };
    const std::vector<Row> rows = {
        {"filename=a", "a"},
        {"filename=", ""},
        {"filename=dir/wave.qwax", "dir/wave.qwax"},
        {"filename=a.qwax&index=3&x=y", "a.qwax&index=3&x=y"},  // "&" and later pairs stay in the name
        {"filename=my%20file+x", "my%20file+x"},                 // no URL decoding
        {"filename=a b", "a"},                                   // up to white space
        {"filename=  lead", "lead"},                             // white space before the name skipped
        {"filename=\tx\ny", "x"},
        {"file=a.qwax", ""},                                     // wrong prefix: empty name
        {"Filename=a.qwax", ""},
        {"xfilename=a.qwax", ""},
        {"filename", ""},
        {"filename=\"q\"\\b", "\"q\"\\b"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(qwaxcgi::ParseIndexQuery(row.query), row.name) << row.query;
        char reference[260] = "";
        std::sscanf(row.query, "filename=%259s", reference);
        EXPECT_EQ(qwaxcgi::ParseIndexQuery(row.query), reference) << row.query;
    }
}

// The signal program reads its query as
// sscanf(query, "filename=%[^&]&index=%[^&]s", name, index) would.
TEST(CgiRequest, SignalQueryScansLikeTheFilenameIndexPattern) {
    struct Row {
        const char* query;
        const char* name;
        const char* index;
    };
    const std::vector<Row> rows = {
        {"filename=a.qwax&index=12", "a.qwax", "12"},
        {"filename=a.qwax&index=12&x=1", "a.qwax", "12"},
        {"filename=my file.qwax&index=3", "my file.qwax", "3"},  // spaces kept up to "&"
        {"filename=a.qwax", "a.qwax", ""},                       // no "&index=": index text empty
        {"filename=a.qwax&idx=3", "a.qwax", ""},
        {"filename=a.qwax&index=", "a.qwax", ""},
        {"filename=a.qwax&index=&", "a.qwax", ""},
        {"filename=&index=4", "", ""},                           // empty name stops the scan
        {"file=a.qwax&index=4", "", ""},
        {"filename=a.qwax&index= -7x", "a.qwax", " -7x"},
        {"filename=a%26b&index=1", "a%26b", "1"},
    };
    for (const Row& row : rows) {
        qwaxcgi::SignalQuery parsed = qwaxcgi::ParseSignalQuery(row.query);
        EXPECT_EQ(parsed.filename, row.name) << row.query;
        EXPECT_EQ(parsed.index_text, row.index) << row.query;
        char name[256] = "", index[260] = "";
        std::sscanf(row.query, "filename=%255[^&]&index=%259[^&]s", name, index);
        EXPECT_EQ(parsed.filename, name) << row.query;
        EXPECT_EQ(parsed.index_text, index) << row.query;
    }
}

TEST(CgiRequest, IndexNumber) {
    struct Row {
        const char* text;
        int32_t value;
    };
    const std::vector<Row> rows = {
        {"12", 12},           {"", 0},
        {"abc", 0},           {"  42", 42},
        {"+5", 5},            {"-3", -3},
        {"7x", 7},            {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", -1},   // out of range: names no var
        {"-2147483649", -1},
        {"99999999999999999999999999", -1},
        {"0012", 12},
    };
    for (const Row& row : rows) EXPECT_EQ(qwaxcgi::ParseIndexNumber(row.text), row.value) << row.text;
}

}  // namespace
