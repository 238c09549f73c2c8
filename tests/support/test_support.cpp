/*
 * Backs tests with objects that change process state on construction and undo it on destruction,
 * plus whole-file reads and writes. Both kinds of stream capture point descriptors 1 and 2 at
 * files made by TempPath, then read those back with ReadFile and unlink them. RunInChild redirects
 * only inside the fork, while CaptureStd redirects the calling process until Stop.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qwrtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the template becomes /tmp/qwrtest.XXXXXX.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qwrtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own access to the folder; without the owner bits remove_all
    // could not list or empty it. Errors go to ec, so the destructor does not throw on them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name.c_str())) { had_ = true; old_ = v; }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const std::string& name) : name_(name) {
    if (const char* v = std::getenv(name.c_str())) { had_ = true; old_ = v; }
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    // had_ tells a variable that was set to an empty text from one that was absent.
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

namespace {
std::string TempPath(const char* tag) {
    char buf[] = "/tmp/qwrcapXXXXXX";
    int fd = mkstemp(buf);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    (void)tag;
    return buf;
}
}  // namespace

ChildResult RunInChild(const std::function<void()>& fn) {
    ChildResult r;
    std::string outp = TempPath("out"), errp = TempPath("err");
    // Text still buffered here would be copied by fork and flushed again by the child into its
    // capture.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int o = open(outp.c_str(), O_WRONLY | O_TRUNC);
        int e = open(errp.c_str(), O_WRONLY | O_TRUNC);
        dup2(o, 1);
        dup2(e, 2);
        close(o);
        close(e);
        fn();
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips exit handlers and static destructors inherited from the parent, and does not
        // flush stdio, hence the flushes before it.
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) { r.exited = true; r.status = WEXITSTATUS(st); }
    else if (WIFSIGNALED(st)) { r.signal = WTERMSIG(st); }
    r.out = ReadFile(outp);
    r.err = ReadFile(errp);
    unlink(outp.c_str());
    unlink(errp.c_str());
    return r;
}

CaptureStd::CaptureStd() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_path_ = TempPath("out");
    err_path_ = TempPath("err");
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    int o = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
    int e = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
}

void CaptureStd::Stop() {
    // The destructor calls Stop again after an explicit call; the saved descriptors are closed by
    // then.
    if (stopped_) return;
    stopped_ = true;
    // Buffered text must reach the capture files before descriptors 1 and 2 are switched back.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    out_ = ReadFile(out_path_);
    err_ = ReadFile(err_path_);
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

CaptureStd::~CaptureStd() { Stop(); }

}  // namespace qwrtest
