// rc files: the sectioned configuration text that carries virtual-file
// descriptors.
//
//   @QWAX rc file Version 1.0        first line: must hold "rc file Version"
//   # comment   ! comment   ; comment
//   // note /                         kept with the next key line
//   [SECTION]                         keys before any header go to "*"
//   key = value                       value: the rest of the line
//   bare_key                          a key without a value
//   long = first \                    a final backslash continues the line
//          second
//
// Values may refer to environment variables and to keys of the section
// RC_MACRO as $NAME or ${NAME}; substitution adds at most 16 MiB to a value
// (and to the macros of a file together), references beyond that stay as
// written. In the section "Library" (also written "VHDL_libraries") "name
// path" means "name = path", and INCLUDE, UNINCLUDE, UNDEFINE and others*
// lines become numbered command entries.
//
// Names of sections and keys compare without regard to letter case. The
// text and arrays that GetValue and GetSectionKeys return live in
// process-wide buffers that the next call replaces: use or copy them first.
// Single-threaded.
#pragma once

#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sys/vrtlfileinfo.h"

// The model of one rc file: its sections in order, each with its key
// entries in order, and its comment lines.
class rcData {
    // Names compare without regard to letter case.
    struct NoCaseHash {
        size_t operator()(const std::string& s) const;
    };
    struct NoCaseEq {
        bool operator()(const std::string& a, const std::string& b) const;
    };

public:
    struct Entry {
        std::string name;
        std::optional<std::string> value;  // empty: no value (a bare key)
        bool valueSet = false;             // some line has assigned the key
        const char* command = nullptr;     // command word of a Library command entry
        std::optional<std::string> note;   // the note line kept with the key
    };
    struct Section {
        std::string name;
        std::list<Entry> entries;
        // The entries by name, so that a file of many keys is read in time
        // that grows with its length, not with its square.
        std::unordered_map<std::string, std::list<Entry>::iterator, NoCaseHash, NoCaseEq> index;
    };

    rcData() = default;
    rcData(const rcData&) = delete;
    rcData& operator=(const rcData&) = delete;

    // The section of that name, or null.
    Section* FindSection(const char* name);
    // The names of the section's keys in order (for "Library" in any letter
    // case, without its command entries); the array ends with a null entry.
    // False, count 0 and keys null when there is no such section.
    bool GetSectionKeys(const char* section, unsigned* count, char*** keys);

    // Adds an empty section unless one of that name exists.
    Section* AddSection(const char* name);
    // The key entry (section "VHDL_libraries" is taken as "Library"); with
    // create, a missing section and a missing key (with no value) are added.
    Entry* FindKey(const char* section, const char* key, bool create);
    // Assigns a value (null: no value) to the key; returns the entry set, or
    // null when a Library command repeats an earlier one.
    Entry* SetKey(const char* section, const char* key, const char* value);
    void AddComment(const char* line);

    const std::vector<std::string>& Comments() const { return comments_; }

private:
    std::list<Section> sections_;
    std::unordered_map<std::string, Section*, NoCaseHash, NoCaseEq> index_;
    int commandCounter_ = 0;
    // The Library command entries that carry a command word, by that word
    // and their value as set when they were made (see CommandKey).
    std::unordered_multimap<std::string, const Entry*> commandIndex_;
    std::vector<std::string> comments_;
};

class rcFile {
public:
    // Opens and parses the file; a file that cannot be opened leaves an
    // empty model (with a warning).
    explicit rcFile(const char* path);
    ~rcFile() = default;
    rcFile(const rcFile&) = delete;
    rcFile& operator=(const rcFile&) = delete;

    // The file was read and its first line holds the marker.
    bool IsRcFile() const { return isRcFile_; }
    // The key's value after substitution, or null when it is missing. The
    // key is looked for in the section, then in the section with its last
    // ".part" cut off (repeatedly), then in "*" (a null section: "*" only).
    // The value is also split into *count values (blanks, tabs, line breaks
    // and commas separate; double quotes group); *values ends with a null
    // entry. Either out pointer may be null.
    char* GetValue(const char* section, const char* key, unsigned* count, char*** values);
    // "Version" of [VRTL_FILE_HEADER], when it is exactly one number, into
    // info->version; false otherwise (info untouched).
    bool GetVrtlFileVersion(qwrVrtlFileInfo* info);

    rcData& GetRcData() { return model_; }
    const std::string& Path() const { return path_; }

private:
    struct Macro {
        std::string name;
        std::optional<std::string> value;
    };

    void Parse(std::FILE* f);
    bool ReadLogicalLine(std::FILE* f);
    void ParseLine();
    void ParseSectionHeader(const std::string& text);
    void ParseKeyLine(std::string text);
    void BuildMacros();
    const rcData::Entry* FindValue(const char* section, const char* key);
    const char* FindMacro(const std::string& name) const;
    void Expand(const std::string& value, std::string* out, size_t* budget) const;

    std::string path_;
    rcData model_;
    std::string currentSection_ = "*";
    std::string line_;
    bool isRcFile_ = false;
    bool libraryMode_ = false;
    std::optional<std::string> pendingNote_;
    std::vector<Macro> macros_;
    bool macrosBuilt_ = false;
};

// Writes a virtual-file descriptor for the listing: the whole file is
// written beside the target and then renamed over it, so a failure leaves
// any earlier file as it was. 0 on success, -1 on failure (with a warning).
int qwaxWriteVrtlFile(const char* path, const qwaxVrtlFileInfo* info);
