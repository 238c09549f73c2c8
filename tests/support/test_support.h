// Helpers shared by the test programs: temporary folders, scoped environment
// variables, captured standard streams and child processes for paths that end
// the process.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qwrtest {

// printf into a std::string (up to 4095 characters).
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with unset = true, removes) an environment variable for the
// lifetime of the object and restores the earlier state afterwards.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    explicit ScopedEnv(const std::string& name);  // unsets the variable
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// What a child process did: its exit status (or the signal that ended it)
// and everything it wrote to standard output and standard error.
struct ChildResult {
    bool exited = false;  // ended through exit/_exit
    int status = -1;      // exit status when exited
    int signal = 0;       // terminating signal otherwise
    std::string out;
    std::string err;
};

// Runs fn in a forked child with its standard streams captured. When fn
// returns, the child exits with status 0. Use it for every path that ends
// the process, and for settings that are read once per process.
ChildResult RunInChild(const std::function<void()>& fn);

// Captures what the current process writes to standard output and standard
// error (at file-descriptor level) between construction and Stop().
class CaptureStd {
public:
    CaptureStd();
    ~CaptureStd();
    void Stop();
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    int saved_out_ = -1, saved_err_ = -1;
    std::string out_path_, err_path_;
    std::string out_, err_;
    bool stopped_ = false;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace qwrtest
