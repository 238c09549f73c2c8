// Shared pieces of the two CGI programs, qwaxLoadIndex and qwaxLoadSignal.
//
// Each program answers one web request: it reads QUERY_STRING, checks and
// scans it, confines the named file to the data root, and writes one JSON
// document. Apart from the two steps that read the facts and open the file,
// the pieces here do not call the reader library, so each can be exercised on
// its own:
//
//   request      CheckQuery, QueryErrorDocument, ParseIndexQuery,
//                ParseSignalQuery, ParseIndexNumber
//   JSON text    AppendJsonText, JsonText, FixedText, FormatTime, FormatReal,
//                FormatRealTime, FormatTimeTag
//   data root    RealDataRoot, ResolveDataFile
//   output       Sink, StringSink, CgiResponse (the document stream, the
//                capture of the library's standard output and the completion
//                of the document when the process ends early)
//   records      WriteFacts, IndexTreeWriter, WriteTimes, UserDataTypes,
//                ValuesAreTexts, WriteValues, CountByWalk
//   steps        DataFilePath, IsFormat1x, ReadHierarchy, ReadFactsAndOpen
//
// Header-only: the programs and their tests include it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qwaxHeader.h"
#include "qwrObject.h"

namespace qwaxcgi {

// ---------------------------------------------------------------------------
// The request.
// ---------------------------------------------------------------------------

constexpr std::size_t kMaxQueryLength = 255;        // longer queries are refused
constexpr std::size_t kIndexMinQueryLength = 10;    // "filename=" and one character
constexpr std::size_t kSignalMinQueryLength = 16;

enum class QueryCheck { ok, missing, too_long, too_short };

// Checks a query (null when QUERY_STRING is absent) in the order absent, too
// long, too short.
inline QueryCheck CheckQuery(const char* query, std::size_t min_length) {
    if (query == nullptr) return QueryCheck::missing;
    std::size_t length = std::strlen(query);
    if (length > kMaxQueryLength) return QueryCheck::too_long;
    if (length < min_length) return QueryCheck::too_short;
    return QueryCheck::ok;
}

// The document that answers a refused query.
inline const char* QueryErrorDocument(QueryCheck check) {
    switch (check) {
    case QueryCheck::missing: return "{\"error\":\"Missing Query String\"}";
    case QueryCheck::too_long: return "{\"error\":\"Query string too long\"}";
    case QueryCheck::too_short: return "{\"error\":\"Query String Too Short\"}";
    case QueryCheck::ok: break;
    }
    return "";
}

// White space as the C library's scanning functions see it.
inline bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::string_view kFileNameKey = "filename=";
constexpr std::string_view kIndexKey = "&index=";

// The file name of the index program's query "filename=<name>": the first run
// of non-white-space characters after the key ("&" and further pairs stay in
// the name). A query that does not begin with the key gives an empty name.
// The query is taken as it is: no URL decoding.
inline std::string ParseIndexQuery(std::string_view query) {
    if (!query.starts_with(kFileNameKey)) return {};
    std::size_t begin = kFileNameKey.size();
    while (begin < query.size() && IsScanSpace(query[begin])) ++begin;
    std::size_t end = begin;
    while (end < query.size() && !IsScanSpace(query[end])) ++end;
    return std::string(query.substr(begin, end - begin));
}

struct SignalQuery {
    std::string filename;
    std::string index_text;
};

// The signal program's query "filename=<name>&index=<index>": the name runs
// up to the first "&" (spaces included), the index text up to the next "&"
// or the end; each needs at least one character. Scanning stops at the first
// part that does not match and leaves the later texts empty.
inline SignalQuery ParseSignalQuery(std::string_view query) {
    SignalQuery result;
    if (!query.starts_with(kFileNameKey)) return result;
    std::size_t begin = kFileNameKey.size();
    std::size_t end = std::min(query.find('&', begin), query.size());
    if (end == begin) return result;
    result.filename = std::string(query.substr(begin, end - begin));
    std::string_view rest = query.substr(end);
    if (!rest.starts_with(kIndexKey)) return result;
    rest.remove_prefix(kIndexKey.size());
    result.index_text = std::string(rest.substr(0, std::min(rest.find('&'), rest.size())));
    return result;
}

// The index as a decimal number: leading white space and a sign allowed,
// reading stops at the first other character; no digits give 0. A number
// outside the 32-bit range gives -1, which names no var.
inline int32_t ParseIndexNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsScanSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return -1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return -1;
    return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// JSON text.
// ---------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and code points above
// U+10FFFF included).
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// Appends text as the contents of a JSON string: quote and backslash
// escaped, control characters and DEL as escapes, well-formed UTF-8 as it
// is, and every byte that is not part of well-formed UTF-8 as \u00XX (the
// byte read as Latin-1).
inline void AppendJsonText(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (std::size_t n = Utf8SequenceLength(text, i)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20 || c >= 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

inline std::string JsonText(std::string_view text) {
    std::string out;
    AppendJsonText(out, text);
    return out;
}

// A text field of fixed width: up to its NUL, or the whole field when it has
// none.
template <std::size_t N>
inline std::string_view FixedText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// A time tag {high word, low word} as the exact unsigned decimal integer.
inline std::string FormatTime(uint32_t high, uint32_t low) {
    return std::to_string((uint64_t{high} << 32) | low);
}

// A real value as a JSON value: a finite value as a number in "%e" form,
// NaN and the infinities as the strings "nan", "inf" and "-inf".
inline std::string FormatReal(double value) {
    if (std::isnan(value)) return "\"nan\"";
    if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
    char text[64];
    std::snprintf(text, sizeof text, "%e", value);
    return text;
}

// How a traverse handle gives the time of a value change: the integer tag
// {high word, low word}, or the 4-byte float or 8-byte double time of an
// analog 1.x file (file type 2).
enum class TimeForm { integer, float32, double64 };
constexpr uint32_t kAnalogFileType1x = 2;

// A real time (float or double) as the shortest number that reads back as
// the same time ("%e" would print distinct times alike); NaN and the
// infinities as FormatReal gives them.
template <class Real>
std::string FormatRealTime(Real value) {
    if (!std::isfinite(value)) return FormatReal(value);
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    if (r.ec != std::errc()) return FormatReal(value);
    return std::string(text, r.ptr);
}

// The time a handle gave in the form given, as a JSON number.
inline std::string FormatTimeTag(const qwaxXTag& tag, TimeForm form) {
    switch (form) {
    case TimeForm::float32: {
        float time;
        std::memcpy(&time, &tag, sizeof time);
        return FormatRealTime(time);
    }
    case TimeForm::double64: {
        double time;
        std::memcpy(&time, &tag, sizeof time);
        return FormatRealTime(time);
    }
    case TimeForm::integer: break;
    }
    return FormatTime(tag.H, tag.L);
}

// ---------------------------------------------------------------------------
// The data root.
// ---------------------------------------------------------------------------

// The real path of the data root (root_setting, or the working directory
// when it is null or empty); false when it names no folder.
inline bool RealDataRoot(const char* root_setting, std::string& real) {
    const char* root = (root_setting && *root_setting) ? root_setting : ".";
    char* real_root = realpath(root, nullptr);
    if (!real_root) return false;
    real = real_root;
    std::free(real_root);
    struct stat info;
    return stat(real.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Resolves a requested file name inside the data root (root_setting, or the
// working directory when it is null or empty). A relative name is taken
// below the root. The name is accepted only when its real path (symbolic
// links followed) lies strictly below the root's real path and is a regular
// file; resolved then holds that real path, the one to open.
//
// This is the check of the name as the request gives it. What is opened is
// decided by the library's own confinement to the same root (DataFilePath
// sets it), which holds when the path changes after this check.
inline bool ResolveDataFile(const char* root_setting, std::string_view name, std::string& resolved) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    std::string base;
    if (!RealDataRoot(root_setting, base)) return false;
    std::string wanted = name.front() == '/' ? std::string(name) : base + "/" + std::string(name);
    char* real_file = realpath(wanted.c_str(), nullptr);
    if (!real_file) return false;
    std::string file = real_file;
    std::free(real_file);
    if (base != "/") base += '/';
    if (file.size() <= base.size() || file.compare(0, base.size(), base) != 0) return false;
    struct stat info;
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    resolved = std::move(file);
    return true;
}

// ---------------------------------------------------------------------------
// Output.
// ---------------------------------------------------------------------------

// Where a document goes, piece by piece.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Put(std::string_view raw) = 0;
    // Puts text as the contents of a JSON string.
    void PutText(std::string_view text) { Put(JsonText(text)); }
};

class StringSink : public Sink {
public:
    void Put(std::string_view raw) override { text.append(raw); }
    std::string text;
};

constexpr const char* kOpenFailedMessage = "Failed to open the file";
constexpr const char* kTreeFailedMessage = "Failed to read the signal hierarchy";
constexpr const char* kAddFailedMessage = "Failed to list the signal";
constexpr const char* kLoadFailedMessage = "Failed to load the signal";
constexpr const char* kEndedEarlyMessage = "The reader ended the process";
constexpr const char* kFileRefusedDocument = "{\"error\":\"File not found\"}";

// The response of one CGI run.
//
// The document goes to the process's original standard output through a
// stream of its own. Descriptor 1 (the library's standard output) is pointed
// at a temporary file, so that nothing the library prints can land in the
// document: what it prints while the file is opened becomes the contents of
// the member "garbage", anything else goes to standard error.
//
// At every point the response knows which text closes what is open in the
// document (the closer): when the run fails, or the process ends before the
// document is complete (a fatal exit inside the library), the closer, an
// "error" member and "}" complete it, so the answer is always one whole JSON
// document.
class CgiResponse : public Sink {
public:
    // Prints "Content-Type: application/json" and a blank line first when
    // cgi_header is set (the server sets GATEWAY_INTERFACE for a CGI run).
    explicit CgiResponse(bool cgi_header) {
        std::fflush(stdout);
        int document_fd = dup(STDOUT_FILENO);
        document_ = document_fd >= 0 ? fdopen(document_fd, "w") : nullptr;
        if (!document_) {
            if (document_fd >= 0) close(document_fd);
            document_ = stdout;  // no stream of its own: no capture either
        } else {
            capture_ = std::tmpfile();
            if (capture_) {
                dup2(fileno(capture_), STDOUT_FILENO);
            } else {
                dup2(STDERR_FILENO, STDOUT_FILENO);  // library text to standard error
            }
        }
        active_ = this;
        static bool registered = false;
        if (!registered) registered = std::atexit(&CompleteAtExit) == 0;
        if (cgi_header) Put("Content-Type: application/json\n\n");
    }
    ~CgiResponse() override {
        if (active_ == this) active_ = nullptr;
    }
    CgiResponse(const CgiResponse&) = delete;
    CgiResponse& operator=(const CgiResponse&) = delete;

    // Whether the process runs as a CGI program.
    static bool IsCgiRun() { return std::getenv("GATEWAY_INTERFACE") != nullptr; }

    void Put(std::string_view raw) override {
        if (!raw.empty()) std::fwrite(raw.data(), 1, raw.size(), document_);
    }

    // The text that closes the open parts of the document before an "error"
    // member: "" after a member's comma, "]," inside an array member, ...
    void SetCloser(std::string_view closer) { closer_ = closer; }

    // Puts "garbage":" and starts collecting the library's standard output.
    void BeginGarbage() {
        ForwardLibraryText();
        Put("\"garbage\":\"");
        in_garbage_ = true;
        closer_ = "\",";
    }
    // Puts the collected text as the contents of "garbage" and closes the
    // member with its comma.
    void EndGarbage() {
        PutText(TakeLibraryText());
        in_garbage_ = false;
        Put("\",");
        closer_.clear();
    }

    // Completes the document with the closer and an "error" member; returns
    // the exit status to end with.
    int Fail(std::string_view message, int status) {
        if (in_garbage_) EndGarbage();
        Put(closer_);
        Put("\"error\":\"");
        PutText(message);
        Put("\"}");
        return Finish(status);
    }
    // A document printed whole (the error documents): returns the status.
    int Whole(std::string_view document, int status) {
        Put(document);
        return Finish(status);
    }
    // The document is complete: flushes it and sends the library's remaining
    // text to standard error; returns the status.
    int Finish(int status) {
        finished_ = true;
        ForwardLibraryText();
        std::fflush(document_);
        return status;
    }

private:
    // What the library wrote to its standard output since the last take.
    std::string TakeLibraryText() {
        std::fflush(stdout);
        std::string text;
        if (!capture_) return text;
        int fd = fileno(capture_);
        char buffer[4096];
        for (;;) {
            ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(taken_));
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            taken_ += static_cast<std::size_t>(n);
        }
        return text;
    }
    void ForwardLibraryText() {
        std::string text = TakeLibraryText();
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        }
    }
    static void CompleteAtExit() {
        CgiResponse* response = active_;
        if (!response || response->finished_) return;
        response->Fail(kEndedEarlyMessage, 0);
    }

    inline static CgiResponse* active_ = nullptr;
    std::FILE* document_ = nullptr;
    std::FILE* capture_ = nullptr;
    std::size_t taken_ = 0;
    std::string closer_;
    bool in_garbage_ = false;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------
// Records of the documents.
// ---------------------------------------------------------------------------

// The five facts, each a string member followed by a comma.
inline void WriteFacts(Sink& out, const qwrQWAXInfo& info) {
    auto member = [&](const char* key, std::string_view text) {
        out.Put("\"");
        out.Put(key);
        out.Put("\":\"");
        out.PutText(text);
        out.Put("\",");
    };
    member("version", FixedText(info.version));
    member("scope_separator", FixedText(info.scope_separator));
    member("scale_unit", FixedText(info.scale_unit));
    member("simulation_date", FixedText(info.sim_date));
    member("simulator_version", FixedText(info.sim_version));
}

// The entries of the index program's "signals" array, built from the tree
// callback records: one entry per var with the names of the scopes that hold
// it (outermost first; the 50 outermost levels, each name cut to 255
// characters), its name and its idcode.
class IndexTreeWriter {
public:
    static constexpr int kMaxLevels = 50;
    static constexpr std::size_t kMaxNameLength = 255;

    explicit IndexTreeWriter(Sink& out) : out_(out) {}

    // Handles scope, var and upscope records (true); false for any other kind.
    char OnRecord(int type, const void* record) {
        switch (type) {
        case QWAX_TCB_SCOPE: {
            if (depth_ >= 0 && depth_ < kMaxLevels) {
                const char* name = record ? static_cast<const qwaxTreeCBDataScope*>(record)->name : nullptr;
                std::size_t length = name ? strnlen(name, kMaxNameLength) : 0;
                if (length) std::memcpy(scopes_[depth_], name, length);
                scopes_[depth_][length] = '\0';
            }
            if (depth_ < INT32_MAX) ++depth_;
            return 1;
        }
        case QWAX_TCB_VAR: {
            const auto* var = static_cast<const qwaxTreeCBDataVar*>(record);
            if (!first_) out_.Put(",");
            first_ = false;
            out_.Put("{\"scope\":[");
            for (int i = 0; i < depth_ && i < kMaxLevels; ++i) {
                out_.Put(i == 0 ? "\"" : ",\"");
                out_.PutText(scopes_[i]);
                out_.Put("\"");
            }
            out_.Put("],\"name\":\"");
            if (var && var->name) out_.PutText(var->name);
            out_.Put("\",\"index\":");
            out_.Put(std::to_string(var ? static_cast<uint32_t>(var->idcode) : 0u));
            out_.Put("}");
            return 1;
        }
        case QWAX_TCB_UPSCOPE:
            if (depth_ > 0) --depth_;
            return 1;
        default:
            return 0;
        }
    }

private:
    Sink& out_;
    char scopes_[kMaxLevels][kMaxNameLength + 2] = {};
    int32_t depth_ = 0;
    bool first_ = true;
};

// The times of a var's value changes, joined by commas: element i while i is
// below count(), asked again before every element. The handle walks with
// qwrGetXTag and qwrGotoNextVC; a null handle gives no element.
template <class Handle, class CountFn>
void WriteTimes(Sink& out, Handle* handle, CountFn count, TimeForm form = TimeForm::integer) {
    if (!handle) return;
    for (unsigned int i = 0; i < static_cast<unsigned int>(count()); ++i) {
        qwaxXTag tag{0, 0};
        handle->qwrGetXTag(&tag);
        if (i > 0) out.Put(",");
        out.Put(FormatTimeTag(tag, form));
        handle->qwrGotoNextVC();
    }
}

// The real of type Real (float or double) stored at value, as FormatReal
// prints it; "nan" when there is no value.
template <class Real>
void PutRealAt(Sink& out, const unsigned char* value) {
    if (!value) {
        out.Put("\"nan\"");
        return;
    }
    Real real;
    std::memcpy(&real, value, sizeof real);
    out.Put(FormatReal(real));
}

// The user data types (idcodes from 512 on) whose values are no reals,
// gathered from the data-type records of a hierarchy read: enumerations,
// integer ranges, physical types and integers of a high and a low word.
class UserDataTypes {
public:
    static constexpr int kFirstUserType = 512;

    // Takes the data-type records (true); false for any other kind.
    char OnRecord(int type, const void* record) {
        switch (type) {
        case QWAX_TCB_DT_ENUM:
        case QWAX_TCB_DT_INT:
        case QWAX_TCB_DT_PHYSICAL:
        case QWAX_TCB_DT_INT_HNL:
        case QWAX_TCB_DT_ENUM2:
        case QWAX_TCB_DT_ENUM3: {
            uint16_t idcode = 0;  // every such record begins with it
            if (record) std::memcpy(&idcode, record, sizeof idcode);
            if (record && idcode >= kFirstUserType) not_real_.push_back(idcode);
            return 1;
        }
        case QWAX_TCB_DT_FLOAT: return 1;
        default: return 0;
        }
    }
    bool IsReal(int data_type) const {
        return std::find(not_real_.begin(), not_real_.end(), data_type) == not_real_.end();
    }

private:
    std::vector<int> not_real_;
};

// Whether the 4-byte (bytes-per-bit code 2) or 8-byte (code 3) values of a
// var of the data type given are reals. Of the predefined data types, 2 and
// 32 to 47 but 42 keep integers in 4 bytes (41 is the VHDL integer), 2 and
// 45 keep integers in 8 bytes; the others keep a float or a double. A user
// data type (from 512 on) is a real unless users knows it as another kind.
inline bool ValuesAreReals(int data_type, int bytes_per_bit, const UserDataTypes* users = nullptr) {
    if (data_type >= UserDataTypes::kFirstUserType && users && !users->IsReal(data_type)) return false;
    if (bytes_per_bit == QWAX_BYTES_PER_BIT_4B)
        return !(data_type == 2 || (data_type >= 32 && data_type <= 47 && data_type != 42));
    if (bytes_per_bit == QWAX_BYTES_PER_BIT_8B) return !(data_type == 2 || data_type == 45);
    return false;
}

// Whether a 2.x handle's values are texts: those of a string var (type 63),
// and those of runs of string indexes (patterns 34 and 35) or raw strings
// (22). The handle gives each such value as the text, or as the address of
// its entry in the string table, whatever the var's bytes-per-bit code (a
// string var keeps code 2, that of 4-byte floats, for its 4-byte indexes).
constexpr int kVarTypeString = 63;
template <class Handle>
bool ValuesAreTexts(Handle* handle) {
    if (!handle) return false;
    if (static_cast<int>(handle->qwrGetVarType()) == kVarTypeString) return true;
    qwaxPatternStyle style{};
    if (handle->qwrGetFirstVCPatternStyle(style) != 0) return false;
    const int pattern = static_cast<int>(style);
    return pattern == 22 || pattern == 34 || pattern == 35;
}

// The values of a var's value changes, bounded like WriteTimes: a 4-byte
// float or 8-byte double value as a real (FormatReal); an integer, any logic
// or vector value, a text (texts: ValuesAreTexts) and a value that cannot be
// read, as the string "nan".
template <class Handle, class CountFn>
void WriteValues(Sink& out, Handle* handle, CountFn count, const UserDataTypes* users = nullptr, bool texts = false) {
    if (!handle) return;
    const int bytes_per_bit = handle->qwrGetBytesPerBit();
    const bool reals = !texts && ValuesAreReals(handle->qwrGetDataTypeIdcode(), bytes_per_bit, users);
    for (unsigned int i = 0; i < static_cast<unsigned int>(count()); ++i) {
        unsigned char* value = nullptr;
        handle->qwrGetVC(&value);
        if (i > 0) out.Put(",");
        if (reals && bytes_per_bit == QWAX_BYTES_PER_BIT_4B) {
            PutRealAt<float>(out, value);
        } else if (reals && bytes_per_bit == QWAX_BYTES_PER_BIT_8B) {
            PutRealAt<double>(out, value);
        } else {
            out.Put("\"nan\"");
        }
        handle->qwrGotoNextVC();
    }
}

// The number of value changes a handle walks from where it stands to the last
// one (the handle is left there): the count of a var whose file keeps no
// counts. A null handle, or one on no value change, gives 0.
template <class Handle>
unsigned int CountByWalk(Handle* handle) {
    if (!handle) return 0;
    qwaxXTag tag{0, 0};
    if (handle->qwrGetXTag(&tag) != 0) return 0;
    unsigned int n = 1;
    while (n < UINT32_MAX && handle->qwrGotoNextVC() == 0) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Steps shared by the programs.
// ---------------------------------------------------------------------------

// The requested file inside the data root (the setting QWAX_DATA_ROOT, by
// default the working directory) as the NUL-terminated path the library
// opens; false when the name is refused. The root is resolved once, and the
// library is confined to it, so that every file it opens for the request
// (the waveform, its companion and lock files, the sources of a virtual
// file) is opened below the root's directory descriptor: a directory of the
// path swapped for a symbolic link after the check leads nowhere.
inline bool DataFilePath(std::string_view name, std::vector<char>& path) {
    std::string root;
    if (!RealDataRoot(std::getenv("QWAX_DATA_ROOT"), root)) return false;
    if (qwrObject::qwrSetDataRoot(root.c_str()) != 0) return false;
    std::string resolved;
    if (!ResolveDataFile(root.c_str(), name, resolved)) return false;
    path.assign(resolved.begin(), resolved.end());
    path.push_back('\0');
    return true;
}

// Results of the 1.x reader that are no failure: a file that has no tree
// yet (its hierarchy is empty), and an idcode that names no var (the signal
// has no value changes).
constexpr qwaxRC kNoTree1x = 87;
constexpr qwaxRC kNoSuchVar1x = 21;

// Whether a reader object reads a file of the 1.x format.
inline bool IsFormat1x(qwrObject* object) {
    return static_cast<uint32_t>(object->GetMagicNum()) == QWAX_MAGIC_1X;
}

// Reads the hierarchy through the registered tree callback (none: the var
// records are only built); false when it could not be read to its end.
inline bool ReadHierarchy(qwrObject* object) {
    const qwaxRC rc = object->qwrReadScopeVarTree();
    return rc == 0 || (rc == kNoTree1x && IsFormat1x(object));
}

// Reads and prints the file's facts (empty texts when they cannot be read;
// the record is kept in facts when given), then opens the file, collecting
// what the library prints meanwhile into the member "garbage". Returns the
// reader object, null when the open failed.
inline qwrObject* ReadFactsAndOpen(CgiResponse& response, char* path, qwrQWAXInfo* facts = nullptr) {
    qwrQWAXInfo info{};
    qwrObject::qwrGetQWAXInfo(path, info);
    if (facts) *facts = info;
    WriteFacts(response, info);
    response.BeginGarbage();
    qwrObject* object = qwrObject::qwrOpen3(path);
    response.EndGarbage();
    return object;
}

}  // namespace qwaxcgi
