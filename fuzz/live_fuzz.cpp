// Fuzz target "live": a file still being written, with the files a writer
// keeps beside it (its lock file, the companion files that hold the lists of
// a running writer, the split value-change files and their own companions
// and lock files, the temporary files of a 1.x writer), each taken from the
// input. The input is a list of members (see live_members.h): each names one
// of those files and gives its bytes, either as the writer left them when
// the reader opens the file, or as the writer changes them later.
//
// The members of the first state are written into a private folder, and the
// reader opens the data file through the exported interface: the tree is
// walked, every var (up to 64) listed and loaded, each handle stepped, and
// the reader polls (qwrSync, qwrSyncHeader). Then the members of the later
// state are written (over the start of the file they name, as a writer that
// updates its files in place; cut and written anew; or removed), and the
// reader polls again, walks the tree again, lists and loads the vars it now
// finds and steps them; the file's state (valid, status) is asked, and the
// object is closed. A second object, opened beside the first, loads a few
// vars on drawing before and after the writer's step. Last, the file is
// opened once more as
// qwaxLoadSignal opens it (navigation on demand, one var loaded and read)
// and closed: a finished writer's companions are removed then.
//
// The library is confined to the private folder (qwrSetDataRoot): nothing
// a member names reaches outside it. No member holds the lock, and the
// target holds no lock either, so no lock request of the reader waits: the
// reader itself takes and releases the lock file's byte around its reads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "handle_walk.h"
#include "live_members.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "tree_touch.h"

namespace {

// The target's own folder (made on first use under TMPDIR or /tmp, by its
// real path, and made the library's data root), emptied before each input.
class LiveFolder {
public:
    static LiveFolder& Get() {
        static LiveFolder f;
        return f;
    }

    // Empties the folder, then writes the members of the first state.
    void WriteFirst(const std::vector<qwrfuzz::LiveMember>& members) {
        Clean();
        for (const qwrfuzz::LiveMember& m : members) {
            const std::string path = PathOf(m);
            if (m.how == qwrfuzz::LiveWrite::File) {
                Put(path, m, O_TRUNC);
            } else if (m.how == qwrfuzz::LiveWrite::Folder) {
                ::mkdir(path.c_str(), 0700);
            }
        }
    }

    // Writes the members of the later state, as a writer changes its files.
    void WriteLater(const std::vector<qwrfuzz::LiveMember>& members) {
        for (const qwrfuzz::LiveMember& m : members) {
            const std::string path = PathOf(m);
            if (m.how == qwrfuzz::LiveWrite::Over) {
                Put(path, m, 0);
            } else if (m.how == qwrfuzz::LiveWrite::Anew) {
                if (m.size == 0) {
                    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
                } else {
                    Put(path, m, O_TRUNC);
                }
            }
        }
    }

    // The data file's path (writable: the reader's entry points take char*).
    char* Path() { return data_.data(); }

private:
    LiveFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qwrlive.XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        char* real = ::realpath(pattern.c_str(), nullptr);
        if (!real) std::abort();
        dir_ = real;
        std::free(real);
        data_ = dir_ + "/" + qwrfuzz::LiveDataName();
        if (qwrObject::qwrSetDataRoot(dir_.c_str()) != 0) std::abort();
    }
    ~LiveFolder() {
        Clean();
        ::rmdir(dir_.c_str());
    }

    std::string PathOf(const qwrfuzz::LiveMember& m) const { return dir_ + "/" + qwrfuzz::LiveNames()[m.name]; }

    // Writes the member's bytes at the start of the file (made when
    // missing); nothing when the name is taken by a folder.
    static void Put(const std::string& path, const qwrfuzz::LiveMember& m, int cut) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | cut, 0600);
        if (fd < 0) return;
        size_t done = 0;
        while (done < m.size) {
            const ssize_t n = ::pwrite(fd, m.bytes + done, m.size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    // Removes every file and folder of the folder (the members' folders are
    // empty: the reader makes nothing in them).
    void Clean() {
        DIR* d = ::opendir(dir_.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
        for (const std::string& name : names) {
            const std::string path = dir_ + "/" + name;
            if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
        }
    }

    std::string dir_;
    std::string data_;
};

constexpr size_t kMaxVars = 64;
constexpr unsigned kMaxSteps = 512;  // each way, per var

// Walks the tree, lists every var found (up to the bound), loads the list
// and steps each var; returns the vars found. The reader keeps the tree
// callback and its client data for the object's life and sends the tree
// again when a poll finds it grown, so `touch` must outlive the object.
std::vector<int32_t> ReadAll(qwrObject* obj, qwrfuzz::TreeTouch& touch) {
    touch.idcodes.clear();
    qwrfuzz::WalkEverything(obj, touch);
    std::vector<int32_t> ids(touch.idcodes.begin(), touch.idcodes.end());
    // Loaded vars keep what they hold until unloaded: the values a poll
    // found come with the next load.
    obj->qwrUnloadSignals();
    obj->qwrResetSignalList();
    for (int32_t idcode : ids) obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    obj->qwrLoadSignals();
    for (int32_t idcode : ids) qwrfuzz::Walk(obj, idcode, kMaxSteps);
    return ids;
}

// Every way a viewer polls a running writer.
void Poll(qwrObject* obj) {
    char finished = 0;
    obj->qwrSync(finished);
    char trees = 0, sessions = 0, vars = 0, types = 0;
    obj->qwrSyncSinglet(finished, trees, sessions, vars, types);
    obj->qwrSyncHeader(finished);
    qwrfuzz::TouchValue(finished);
}

// A viewer that draws: a second object on the same file, loading on
// drawing the navigation of a few visible vars, stepping them; again after
// every poll.
constexpr size_t kMaxVisible = 4;

void DrawRoad(qwrObject* obj, std::vector<int32_t> ids) {
    if (ids.size() > kMaxVisible) ids.resize(kMaxVisible);
    if (obj->qwrEnableLoadOnDrawing() != 0) return;
    for (int32_t idcode : ids) obj->qwrAddToVisibleSignalList(idcode);
    qwaxXTag at{0, 0};
    obj->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), static_cast<unsigned>(ids.size()), ids.data(), at);
    for (int32_t idcode : ids) qwrfuzz::Walk(obj, idcode, kMaxSteps);
}

// qwaxLoadSignal's road for one var, on the file opened again.
void LoadSignalRoad(char* path, int32_t idcode) {
    qwrfuzz::SignalProgramRoad(qwrObject::qwrOpen3(path), idcode, kMaxSteps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool threads = [] { return setenv("QWR_LOAD_THREADS", "2", 0) == 0; }();
    (void)threads;
    qwrfuzz::Quiet();
    LiveFolder& folder = LiveFolder::Get();
    const std::vector<qwrfuzz::LiveMember> members = qwrfuzz::ParseLiveMembers(data, size);
    folder.WriteFirst(members);

    qwrfuzz::TreeTouch touch;
    touch.max_idcodes = kMaxVars;
    qwrObject* obj = qwrObject::qwrOpen3(folder.Path());
    std::vector<int32_t> ids;
    qwrObject* drawing = nullptr;
    if (obj) {
        ids = ReadAll(obj, touch);
        Poll(obj);
        drawing = qwrObject::qwrOpen3(folder.Path());
        if (drawing) DrawRoad(drawing, ids);
    }
    folder.WriteLater(members);
    if (drawing) {
        Poll(drawing);
        DrawRoad(drawing, ids);
        drawing->qwrClose();
    }
    if (obj) {
        Poll(obj);
        Poll(obj);
        qwrfuzz::TouchValue(obj->IsFileValid());
        qwrfuzz::TouchValue(obj->qwrGetFileStatus());
        const std::vector<int32_t> again = ReadAll(obj, touch);
        if (!again.empty()) ids = again;
        obj->qwrClose();
    }
    LoadSignalRoad(folder.Path(), ids.empty() ? 1 : ids.back());
    return 0;
}
