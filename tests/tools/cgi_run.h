// What the CGI program tests share: running a program as a web server starts
// it, and parsing a document that must be strict JSON.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "json_check.h"
#include "support/test_support.h"

namespace cgitest {

// Runs a program with exactly the given environment (plus what the sanitizer
// builds need), no arguments. With a time limit (seconds), a program still
// running then is ended by SIGALRM (the result's signal): a run that hangs
// fails the test instead of stopping it.
inline qwrtest::ChildResult RunTool(const std::string& program, const std::map<std::string, std::string>& env,
                                    unsigned time_limit = 0) {
    return qwrtest::RunInChild([&] {
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"})
            if (const char* v = std::getenv(keep)) entries.push_back(std::string(keep) + "=" + v);
        std::vector<char*> envp;
        for (std::string& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (time_limit) alarm(time_limit);  // kept across execve
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    });
}

// Parses a document that must be strict JSON.
inline JsonValue MustParse(const std::string& text) {
    JsonValue v;
    std::size_t at = 0;
    EXPECT_TRUE(JsonReader::Parse(text, v, &at)) << "not JSON at byte " << at << ": " << text;
    return v;
}

}  // namespace cgitest
