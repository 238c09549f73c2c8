// A small strict JSON reader for the CGI tests (RFC 8259): one value and
// nothing after it but white space, strings of well-formed UTF-8 without raw
// control characters, only the defined escapes, numbers in the JSON grammar.
// It keeps the members of an object in document order, so tests can check
// the order of the members too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cgitest {

// Reads JSON text by recursive descent into a tree of JsonValue nodes. JsonReader::Parse makes a
// reader with one cursor that only moves forward; Value picks a branch from the next byte, and
// Object and Array call Value again for what they hold. The first step that can't accept its input
// returns false, and that result passes straight up to Parse. Peek has no bounds check, so More
// must hold before it is called.
struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    // Numbers stay as written, so 18446744073709551615 can be compared digit by digit without
    // rounding through a double.
    std::string text;  // a string's decoded contents, a number's literal text, "true"/"false"
    std::vector<JsonValue> items;                             // array
    std::vector<std::pair<std::string, JsonValue>> members;   // object, in document order

    // Linear search. Object keeps repeated keys, and the first one wins here; the result is null
    // when the key is absent or the value is not an object. The pointer refers into members, so
    // changing that vector can invalidate it.
    const JsonValue* Find(std::string_view key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& m : members) keys.push_back(m.first);
        return keys;
    }
};

class JsonReader {
public:
    // Parses a whole document; false (with an error position) when it is not
    // one strict JSON value.
    static bool Parse(std::string_view text, JsonValue& out, std::size_t* error_at = nullptr) {
        JsonReader reader(text);
        // out is not cleared first, and strings, items and members are appended to it, so pass a
        // fresh JsonValue. After a failure it may be partly filled.
        bool ok = reader.Value(out, 0);
        if (ok) {
            reader.Space();
            // Anything left after the white space fails the parse: "1 2" stops at position 2.
            ok = reader.pos_ == text.size();
        }
        // This is where the cursor stopped, which can lie just past the offending byte: an
        // undefined escape letter is consumed before it is rejected.
        if (!ok && error_at) *error_at = reader.pos_;
        return ok;
    }

private:
    explicit JsonReader(std::string_view text) : s_(text) {}

    bool More() const { return pos_ < s_.size(); }
    // The cast makes bytes from 0x80 up compare as 128 to 255 even where char is signed.
    unsigned char Peek() const { return static_cast<unsigned char>(s_[pos_]); }
    void Space() {
        while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
    }
    bool Literal(std::string_view word) {
        // substr clips at the end of the text, so a truncated word compares unequal; the cursor
        // then stays put.
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool Value(JsonValue& v, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 201 nested arrays are accepted
        // and one more is refused.
        if (depth > 200) return false;
        Space();
        if (!More()) return false;
        switch (Peek()) {
        case '{': return Object(v, depth);
        case '[': return Array(v, depth);
        case '"': v.kind = JsonValue::Kind::string; return String(v.text);
        case 't': v.kind = JsonValue::Kind::boolean; v.text = "true"; return Literal("true");
        case 'f': v.kind = JsonValue::Kind::boolean; v.text = "false"; return Literal("false");
        case 'n': v.kind = JsonValue::Kind::null; return Literal("null");
        // Any other byte lands here, stray punctuation included; Number refuses whatever doesn't
        // start with a minus or a digit.
        default: v.kind = JsonValue::Kind::number; return Number(v.text);
        }
    }

    bool Object(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::object;
        ++pos_;
        Space();
        // An empty object is accepted only here. After a comma the loop insists on a quote, so
        // {"a":1,} fails.
        if (More() && Peek() == '}') { ++pos_; return true; }
        for (;;) {
            Space();
            if (!More() || Peek() != '"') return false;
            std::string key;
            if (!String(key)) return false;
            Space();
            if (!More() || Peek() != ':') return false;
            ++pos_;
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            v.members.emplace_back(std::move(key), std::move(member));
            Space();
            if (!More()) return false;
            if (Peek() == ',') { ++pos_; continue; }
            if (Peek() == '}') { ++pos_; return true; }
            return false;
        }
    }

    bool Array(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::array;
        ++pos_;
        Space();
        if (More() && Peek() == ']') { ++pos_; return true; }
        for (;;) {
            JsonValue item;
            // In [1,] the closing bracket reaches Value as if it began an item, and fails as a
            // number.
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Space();
            if (!More()) return false;
            if (Peek() == ',') { ++pos_; continue; }
            if (Peek() == ']') { ++pos_; return true; }
            return false;
        }
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate, which String ensures. For
    // example 0x20AC takes three bytes: E2 82 AC.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool Hex4(unsigned& cp) {
        if (s_.size() - pos_ < 4) return false;
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[pos_++];
            cp <<= 4;
            if (c >= '0' && c <= '9') cp |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') cp |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') cp |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // A well-formed UTF-8 sequence at pos_ (lead byte >= 0x80), appended.
    bool Utf8(std::string& out) {
        unsigned char lead = Peek();
        std::size_t n;
        // Limits for the second byte, narrowed for four leads: E0 and F0 would otherwise allow
        // overlong forms, ED surrogates, and F4 code points above 0x10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) n = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) { n = 3; if (lead == 0xE0) lo = 0xA0; if (lead == 0xED) hi = 0x9F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { n = 4; if (lead == 0xF0) lo = 0x90; if (lead == 0xF4) hi = 0x8F; }
        else return false;
        // Must come before b() is used, which reads ahead of the cursor unchecked.
        if (s_.size() - pos_ < n) return false;
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[pos_ + k]); };
        if (b(1) < lo || b(1) > hi) return false;
        for (std::size_t k = 2; k < n; ++k)
            if (b(k) < 0x80 || b(k) > 0xBF) return false;
        out.append(s_.substr(pos_, n));
        pos_ += n;
        return true;
    }

    bool String(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (!More()) return false;
            unsigned char c = Peek();
            if (c == '"') { ++pos_; return true; }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!Utf8(out)) return false;
                continue;
            }
            ++pos_;
            if (c != '\\') { out += static_cast<char>(c); continue; }
            if (!More()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!Hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low;
                    // A high surrogate counts only with a low one escaped directly after it.
                    if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                AppendUtf8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }

    bool Digits() {
        std::size_t start = pos_;
        while (More() && Peek() >= '0' && Peek() <= '9') ++pos_;
        // False when no digit was read, which rejects "1." and "1e".
        return pos_ > start;
    }

    bool Number(std::string& out) {
        std::size_t start = pos_;
        if (More() && Peek() == '-') ++pos_;
        if (!More()) return false;
        // A leading zero stands alone: "01" ends after the 0, and the caller then rejects the 1.
        if (Peek() == '0') {
            ++pos_;
        } else if (!Digits()) {
            return false;
        }
        if (More() && Peek() == '.') {
            ++pos_;
            if (!Digits()) return false;
        }
        if (More() && (Peek() == 'e' || Peek() == 'E')) {
            ++pos_;
            if (More() && (Peek() == '+' || Peek() == '-')) ++pos_;
            if (!Digits()) return false;
        }
        out = std::string(s_.substr(start, pos_ - start));
        return true;
    }

    // A view, so the text must outlive the reader; the parsed values hold copies of their own.
    std::string_view s_;
    // Never passes s_.size(), which keeps the subtractions in Hex4 and Utf8 from wrapping.
    std::size_t pos_ = 0;
};

}  // namespace cgitest
