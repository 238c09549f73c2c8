// rc-file reader, model and the virtual-file descriptor writer.
#include "sys/rcfile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "sys/env.h"
#include "sys/filesys.h"
#include "sys/messages.h"
#include "sys/openfile.h"

namespace {

constexpr const char kLibrary[] = "Library";
constexpr const char kVhdlLibraries[] = "VHDL_libraries";
constexpr const char kCommandPrefix[] = "lib_command_seq_";
constexpr const char kMarker[] = "rc file Version";

// The buffers shared by every rc file: the physical line being read, the
// last expansion result, the copy that the splitter cuts into values and the
// two pointer arrays handed out. Built once and never torn down.
struct SharedBuffers {
    std::string physical;
    std::string expansion;
    std::string split;
    std::vector<char*> values;
    std::vector<char*> keys;
};

SharedBuffers& Shared() {
    static SharedBuffers* buffers = new SharedBuffers;
    return *buffers;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Substitution may add at most this much text to one value, and the macros
// of one file together may add at most this much to the macro table: a
// reference whose value does not fit stays as written. A macro may refer to
// an earlier one twice, so without a ceiling a few dozen short lines would
// double a value up to more memory than there is.
constexpr size_t kMaxInsertedText = size_t{16} << 20;

bool IsSplitSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ',';
}

// Reads one physical line (up to and including its line feed) and appends
// it to line; false when nothing was left to read. A byte 255 counts as the
// end of the file, the text ends at a NUL byte, and a carriage return right
// before the line feed is dropped.
bool ReadPhysicalLine(std::FILE* f, std::string* line) {
    std::string& buf = Shared().physical;
    buf.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != 255) {
        buf.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (buf.empty()) return false;
    const size_t nul = buf.find('\0');
    if (nul != std::string::npos) buf.resize(nul);
    const size_t cr = buf.find('\r');
    if (cr != std::string::npos && cr + 1 < buf.size() && buf[cr + 1] == '\n') buf.erase(cr, 1);
    line->append(buf);
    return true;
}

// Cuts the text into words at blanks, tabs and line feeds.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t\n", pos)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t\n", pos);
        words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return words;
}

// Splits the text in place into values; returns the offsets of their starts.
std::vector<size_t> SplitValues(std::string* text) {
    std::vector<size_t> starts;
    char* s = text->data();
    const size_t n = text->size();
    size_t w = 0;
    bool inValue = false, inQuote = false;
    auto begin = [&] {
        if (!inValue) {
            starts.push_back(w);
            inValue = true;
        }
    };
    for (size_t r = 0; r < n; ++r) {
        const char c = s[r];
        if (c == '\\' && r + 1 < n && s[r + 1] == '"') {  // an escaped quote is a plain quote
            begin();
            s[w++] = '"';
            ++r;
        } else if (c == '"') {
            begin();
            inQuote = !inQuote;
        } else if (!inQuote && IsSplitSeparator(c)) {
            if (inValue) {
                s[w++] = '\0';
                inValue = false;
            }
        } else {
            begin();
            s[w++] = c;
        }
    }
    s[w] = '\0';  // w <= n: at most the string's own terminator
    return starts;
}

// The key under which a command entry is indexed: its command word and its
// value (or the lack of one).
std::string CommandKey(const char* command, const char* value) {
    std::string k = command;
    k += '\0';
    if (value != nullptr) {
        k += '=';
        k += value;
    }
    return k;
}

bool SameValue(const std::optional<std::string>& a, const char* b) {
    if (!a.has_value() || b == nullptr) return !a.has_value() && b == nullptr;
    return *a == b;
}

}  // namespace

// ---------------------------------------------------------------------------
// rcData

size_t rcData::NoCaseHash::operator()(const std::string& s) const {
    size_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ static_cast<size_t>(std::tolower(c))) * 1099511628211ull;
    return h;
}

bool rcData::NoCaseEq::operator()(const std::string& a, const std::string& b) const {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

rcData::Section* rcData::FindSection(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

bool rcData::GetSectionKeys(const char* section, unsigned* count, char*** keys) {
    Section* s = FindSection(section);
    if (s == nullptr) {
        if (count != nullptr) *count = 0;
        if (keys != nullptr) *keys = nullptr;
        return false;
    }
    const bool library = strcasecmp(section, kLibrary) == 0;
    std::vector<char*>& out = Shared().keys;
    out.clear();
    for (Entry& e : s->entries) {
        if (library && StartsWith(e.name, kCommandPrefix)) continue;
        out.push_back(e.name.data());
    }
    out.push_back(nullptr);
    if (count != nullptr) *count = static_cast<unsigned>(out.size() - 1);
    if (keys != nullptr) *keys = out.data();
    return true;
}

rcData::Section* rcData::AddSection(const char* name) {
    if (Section* s = FindSection(name)) return s;
    sections_.push_back(Section{name, {}, {}});
    Section* s = &sections_.back();
    index_.emplace(s->name, s);
    return s;
}

rcData::Entry* rcData::FindKey(const char* section, const char* key, bool create) {
    if (section == nullptr || key == nullptr) return nullptr;
    if (std::strcmp(section, kVhdlLibraries) == 0) section = kLibrary;
    Section* s = FindSection(section);
    if (s == nullptr) {
        if (!create) return nullptr;
        s = AddSection(section);
    }
    const auto it = s->index.find(key);
    if (it != s->index.end()) return &*it->second;
    if (!create) return nullptr;
    s->entries.push_back(Entry{key, std::nullopt, false, nullptr, std::nullopt});
    const auto added = std::prev(s->entries.end());
    s->index.emplace(added->name, added);
    return &*added;
}

rcData::Entry* rcData::SetKey(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr) return nullptr;
    Entry* e = nullptr;
    if (std::strcmp(section, kLibrary) == 0) {
        // Library commands are kept as numbered entries in file order.
        const std::string k = key;
        const char* command = nullptr;
        bool isCommand = true, once = false;
        if (k == "INCLUDE") {
            command = "INCLUDE";
            once = true;
        } else if (StartsWith(k, "others")) {
            command = "INCLUDE";
        } else if (k == "UNINCLUDE") {
            command = "UNINCLUDE";
            once = true;
        } else if (StartsWith(k, kCommandPrefix)) {
            command = nullptr;
        } else if (k == "UNDEFINE") {
            command = "UNDEFINE";
        } else {
            isCommand = false;
        }
        if (isCommand) {
            if (once) {
                // An entry's value changes later only by an assignment to its
                // name as a plain key, which also clears its command word: the
                // entries still indexed under this key and still carrying the
                // word are the earlier equal ones.
                const auto range = commandIndex_.equal_range(CommandKey(key, value));
                for (auto it = range.first; it != range.second; ++it) {
                    const Entry* earlier = it->second;
                    if (earlier->command != nullptr && std::strcmp(earlier->command, key) == 0 &&
                        SameValue(earlier->value, value)) {
                        return nullptr;
                    }
                }
            }
            const std::string name = kCommandPrefix + std::to_string(commandCounter_++);
            e = FindKey(section, name.c_str(), true);
            const bool first = !e->valueSet;
            e->valueSet = true;
            e->value = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            if (first) e->command = command;
            if (e->command != nullptr) commandIndex_.emplace(CommandKey(e->command, value), e);
            return e;
        }
    }

    e = FindKey(section, key, true);
    if (e->valueSet && e->value.has_value() && value != nullptr && *value != '\0') {
        // A redefinition moves the key behind the keys defined since.
        Section* s = FindSection(std::strcmp(section, kVhdlLibraries) == 0 ? kLibrary : section);
        s->entries.splice(s->entries.end(), s->entries, s->index.find(e->name)->second);
        e->note.reset();
    }
    if (e->valueSet) e->command = nullptr;
    e->valueSet = true;
    e->value = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    return e;
}

void rcData::AddComment(const char* line) { comments_.emplace_back(line != nullptr ? line : ""); }

// ---------------------------------------------------------------------------
// rcFile: reading and parsing

rcFile::rcFile(const char* path) {
    if (path == nullptr) sysAssertFail(__FILE__, __LINE__);
    path_ = path;
    // Opened as every file the library reads: a regular file, below the data
    // root when one is set.
    const int fd = sysOpenFile(path, O_RDONLY);
    std::FILE* f = fd >= 0 ? fdopen(fd, "re") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        sysWarn("Open %s for read error: %s\n", path, sysStrError(err));
        return;
    }
    Parse(f);
    std::fclose(f);
}

void rcFile::Parse(std::FILE* f) {
    if (!ReadLogicalLine(f) || line_.find(kMarker) == std::string::npos) return;
    libraryMode_ = false;
    while (ReadLogicalLine(f)) ParseLine();
    isRcFile_ = true;
}

// One logical line into line_: physical lines joined where a line ends in a
// backslash (a doubled one leaves a line feed in its place), and one blank
// before the final line feed dropped. False at the end of the input.
bool rcFile::ReadLogicalLine(std::FILE* f) {
    line_.clear();
    if (!ReadPhysicalLine(f, &line_) || line_.empty()) return false;
    size_t from = 1;
    for (;;) {
        const size_t lf = line_.find('\n', from);
        if (lf == std::string::npos) return true;
        if (line_[lf - 1] == '\\') {
            const size_t bs = lf - 1;
            if (bs >= 1 && line_[bs - 1] == '\\') line_[bs - 1] = '\n';
            line_.resize(bs);
            const size_t appended = line_.size();
            if (!ReadPhysicalLine(f, &line_)) return true;
            from = appended + 1;
            continue;
        }
        if (line_[lf - 1] == ' ') {
            line_[lf - 1] = '\n';
            line_.resize(lf);
        }
        return true;
    }
}

void rcFile::ParseLine() {
    const std::string& text = line_;
    if (text[0] == '#' || text[0] == '!' || text[0] == ';') {
        model_.AddComment(text.c_str());
        return;
    }
    if (text.compare(0, 2, "//") == 0) {
        const size_t end = text.find_first_of("/\n", 2);
        if (end == std::string::npos) pendingNote_.reset();
        else pendingNote_ = text.substr(2, end - 2);
        return;
    }
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) start = text.size();
    if (start < text.size() && text[start] == '[') {
        ParseSectionHeader(text.substr(start));
        return;
    }
    ParseKeyLine(text.substr(start));
}

void rcFile::ParseSectionHeader(const std::string& text) {
    std::string name;
    const size_t close = text.find(']');
    if (close != std::string::npos) {
        name = text.substr(1, close - 1);
    } else {
        std::string shown = text;
        shown.pop_back();
        sysWarn("There is no pair [] found. Section must describe in []. %s will view as a key\n",
                shown.c_str());
        name = shown.size() > 1 ? shown.substr(1) : std::string();
    }
    if (name == kLibrary) {
        libraryMode_ = true;
    } else if (name == kVhdlLibraries) {
        libraryMode_ = true;
        name = kLibrary;
    } else {
        libraryMode_ = false;
    }
    currentSection_ = name;
    model_.AddSection(name.c_str());
    pendingNote_.reset();
}

void rcFile::ParseKeyLine(std::string text) {
    size_t eq = text.find('=');
    bool bare = false;
    if (eq == std::string::npos) {
        const size_t blank = text.find_first_of(" \t");
        if (libraryMode_ && blank != std::string::npos) {
            text[blank] = '=';
            eq = blank;
        } else {
            bare = true;
        }
    }
    const std::vector<std::string> keyWords = Words(bare ? text : text.substr(0, eq));
    if (keyWords.empty()) return;
    std::string key = keyWords[0];
    std::optional<std::string> value;
    if (!bare) {
        const size_t from = text.find_first_not_of(" \t", eq + 1);
        std::string v = from == std::string::npos ? std::string() : text.substr(from);
        if (!v.empty() && v.back() == '\n') v.pop_back();
        value = std::move(v);
    }
    if (libraryMode_) {
        if (key == "DEFINE") {
            const std::vector<std::string> words = value ? Words(*value) : std::vector<std::string>();
            if (words.size() < 2) return;
            key = words[0];
            value = words[1];
        } else if (key == "UNDEFINE" && !bare) {
            model_.SetKey(currentSection_.c_str(), value->c_str(), "");
        }
    }
    rcData::Entry* e = model_.SetKey(currentSection_.c_str(), key.c_str(), value ? value->c_str() : nullptr);
    if (e != nullptr && pendingNote_.has_value()) e->note = pendingNote_;
    pendingNote_.reset();
}

// ---------------------------------------------------------------------------
// rcFile: lookups

void rcFile::BuildMacros() {
    macrosBuilt_ = true;
    unsigned count = 0;
    char** keys = nullptr;
    if (!model_.GetSectionKeys("RC_MACRO", &count, &keys)) return;
    const std::vector<std::string> names(keys, keys + count);
    // In key order, so a macro sees the environment and the macros before it.
    // The values are looked up as GetValue looks them up; the whole table
    // shares one ceiling on substituted text.
    size_t budget = kMaxInsertedText;
    for (const std::string& name : names) {
        const rcData::Entry* e = FindValue("RC_MACRO", name.c_str());
        std::optional<std::string> value;
        if (e != nullptr) {
            value.emplace();
            Expand(*e->value, &*value, &budget);
        }
        macros_.push_back(Macro{name, std::move(value)});
    }
}

const rcData::Entry* rcFile::FindValue(const char* section, const char* key) {
    std::string name = section != nullptr ? section : "*";
    for (;;) {
        const rcData::Entry* e = model_.FindKey(name.c_str(), key, false);
        if (e != nullptr && e->value.has_value()) return e;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) break;
        name.resize(dot);
    }
    const rcData::Entry* e = model_.FindKey("*", key, false);
    return e != nullptr && e->value.has_value() ? e : nullptr;
}

const char* rcFile::FindMacro(const std::string& name) const {
    for (const Macro& m : macros_) {
        if (m.name == name) return m.value ? m.value->c_str() : nullptr;
    }
    return nullptr;
}

// Replaces $NAME and ${NAME} by the environment's value, else the macro's;
// a reference that finds nothing, or whose value is longer than what is left
// of *budget, stays as written. Inserted text is not scanned again.
void rcFile::Expand(const std::string& value, std::string* out, size_t* budget) const {
    out->clear();
    const size_t n = value.size();
    size_t i = 0;
    while (i < n) {
        const size_t dollar = value.find('$', i);
        if (dollar == std::string::npos) {
            out->append(value, i, std::string::npos);
            break;
        }
        out->append(value, i, dollar - i);
        size_t j = dollar + 1;
        const bool braced = j < n && value[j] == '{';
        if (braced) ++j;
        const size_t nameStart = j;
        while (j < n && (std::isalnum(static_cast<unsigned char>(value[j])) || value[j] == '_')) ++j;
        const std::string name = value.substr(nameStart, j - nameStart);
        size_t end = j;
        bool lookUp = !name.empty();
        if (braced) {
            if (j < n && value[j] == '}') end = j + 1;
            else lookUp = false;
        }
        const char* found = nullptr;
        if (lookUp) {
            found = std::getenv(name.c_str());
            if (found == nullptr) found = FindMacro(name);
        }
        // Measured no further than the budget, so that many references to a
        // long value cost no more than the budget allows.
        const size_t length = found != nullptr ? strnlen(found, *budget + 1) : 0;
        if (found != nullptr && length <= *budget) {
            out->append(found, length);
            *budget -= length;
        } else {
            out->append(value, dollar, end - dollar);
        }
        i = end;
    }
}

char* rcFile::GetValue(const char* section, const char* key, unsigned* count, char*** values) {
    SharedBuffers& shared = Shared();
    shared.split.clear();
    if (count != nullptr) *count = 0;
    if (key == nullptr) return nullptr;
    if (!macrosBuilt_) BuildMacros();
    const rcData::Entry* e = FindValue(section, key);
    if (e == nullptr) return nullptr;

    std::string expanded;
    size_t budget = kMaxInsertedText;
    Expand(*e->value, &expanded, &budget);
    shared.expansion = std::move(expanded);
    shared.split = shared.expansion;
    const std::vector<size_t> starts = SplitValues(&shared.split);
    shared.values.clear();
    for (size_t off : starts) shared.values.push_back(shared.split.data() + off);
    shared.values.push_back(nullptr);
    if (count != nullptr) *count = static_cast<unsigned>(starts.size());
    if (values != nullptr) *values = shared.values.data();
    return shared.expansion.data();
}

bool rcFile::GetVrtlFileVersion(qwrVrtlFileInfo* info) {
    unsigned count = 0;
    char** values = nullptr;
    if (info == nullptr || GetValue("VRTL_FILE_HEADER", "Version", &count, &values) == nullptr ||
        count != 1) {
        return false;
    }
    // The leading number of the value. One beyond the range of int is no
    // version: read into an int it would wrap round to another, even to 1.
    char* end = nullptr;
    errno = 0;
    const long version = std::strtol(values[0], &end, 10);
    if (end == values[0] || errno != 0 || version < INT_MIN || version > INT_MAX) return false;
    info->version = static_cast<int>(version);
    return true;
}

// ---------------------------------------------------------------------------
// The descriptor writer

namespace {

const char* FileTypeWord(int mode) {
    switch (mode) {
        case 1: return "switch";
        case 2: return "split";
        case 3: return "stitch";
        case 4: return "streamlined";
        default: return nullptr;
    }
}

// Writes the descriptor's lines; false after its warning.
bool WriteDescriptor(std::FILE* f, const qwaxVrtlFileInfo* info) {
    std::fprintf(f, "@QWAX rc file Version 1.0\n");
    std::fprintf(f, "[%s]\n", "VRTL_FILE_HEADER");
    std::fprintf(f, "# !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!\n");
    std::fprintf(f, "%s = %d\n", "Version", 1);
    std::fprintf(f, "[%s]\n", "VRTL_FILE_SOURCE");
    const char* type = FileTypeWord(info->mode);
    if (type == nullptr) {
        qwaxWarn("Wrong virutal file type.\n");
        return false;
    }
    if (std::fprintf(f, "%s = %s\n", "FileType", type) < 0) {
        qwaxWarn("Cannot write to the target virtual file.\n");
        return false;
    }
    for (int i = 0; i < info->src_count; ++i) {
        const char* src = info->src_paths != nullptr ? info->src_paths[i] : nullptr;
        if (src == nullptr) {
            qwaxWarn("Incorrect source file name.\n");
            return false;
        }
        std::fprintf(f, "File%d = %s\n", i + 1, src);
    }
    if (info->scope_lists != nullptr) {
        std::fprintf(f, "[%s]\n", "VRTL_FILE_ADD_PRESCOPE");
        const char* sep = info->scope_separator != nullptr ? info->scope_separator : "";
        if (std::fprintf(f, "%s = %s\n", "ScopeSeparator", sep) < 0) {
            qwaxWarn("Cannot write to the target virtual file.\n");
            return false;
        }
        for (int i = 0; i < info->src_count; ++i) {
            if (info->scope_lists[i] != nullptr) std::fprintf(f, "File%d = %s\n", i + 1, info->scope_lists[i]);
        }
    }
    return true;
}

}  // namespace

int qwaxWriteVrtlFile(const char* path, const qwaxVrtlFileInfo* info) {
    if (path == nullptr || *path == '\0' || info == nullptr) {
        (void)QWR_CHECK(path != nullptr && *path != '\0' && info != nullptr);
        qwaxWarn("Cannot write to file %s.\n", path != nullptr ? path : "");
        return -1;
    }
    if (std::FILE* existing = std::fopen(path, "re")) {
        std::fclose(existing);
        if (sysGetEnv("QWAX_DISABLE_OVERWRITTEN_WARNING") == nullptr) {
            qwaxWarn("Overwrite existing file %s.\n", path);
        }
    }
    // The descriptor is written to a new file in the same folder and renamed
    // over the target only when it is complete.
    const std::string dir = sysDirPart(path);
    std::string tempPath;
    const int fd = platMakeTempFile(dir.c_str(), ".qwaxvf-", &tempPath, 0666);
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) {
            close(fd);
            unlink(tempPath.c_str());
        }
        qwaxWarn("Cannot write to file %s.\n", path);
        return -1;
    }
    bool ok = WriteDescriptor(f, info);
    if (ok && (std::fflush(f) != 0 || std::ferror(f) != 0 || fsync(fileno(f)) != 0)) {
        qwaxWarn("Cannot write to the target virtual file.\n");
        ok = false;
    }
    if (std::fclose(f) != 0 && ok) {
        qwaxWarn("Cannot write to the target virtual file.\n");
        ok = false;
    }
    if (ok && std::rename(tempPath.c_str(), path) != 0) {
        qwaxWarn("Cannot write to file %s.\n", path);
        ok = false;
    }
    if (!ok) {
        unlink(tempPath.c_str());
        return -1;
    }
    return 0;
}
