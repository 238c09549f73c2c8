// qwaxgen from VCD: the reader of value change dumps.
#include <charconv>
#include <map>
#include <string>
#include <system_error>

#include "qwaxgen_vcd.h"
#include "vcd_stream.h"

namespace qwaxgen {

// Reads the text of a value change dump in one pass into a VcdDump, with helpers that widen a
// value, build a scope's path and test for x and z. ParseVcdTo drives a Parser: declarations()
// fills the scopes, vars and signals up to $enddefinitions, and simulation() then turns the rest
// into changes, looked up by identifier code. Changes land in their signal or go to a sink. An
// error is thrown as a Failure from deep inside and comes out of run() as a message with the line
// number.
bool VcdSignal::four_state() const {
    for (const VcdChange& c : changes)
        if (c.bits.find_first_of("xz") != std::string::npos) return true;
    return false;
}

// A short value is widened on the left: a leading 0 or 1 pads with 0, while another character
// repeats itself. With width 4, "10" becomes "0010" and "x1" becomes "xxx1"; an empty value
// becomes all zeros.
std::string VcdBits(const std::string& bits, uint32_t width) {
    if (bits.size() >= width) return bits;
    const char pad = !bits.empty() && bits[0] != '0' && bits[0] != '1' ? bits[0] : '0';
    return std::string(width - bits.size(), pad) + bits;
}

std::string VcdScopePath(const std::vector<VcdScope>& scopes, size_t scope) {
    std::string path;
    // Walks from the inner scope outwards and ends at the first index outside the list, so kVcdTop
    // must not be a valid index. A parsed scope's parent has a lower index than the scope itself,
    // so the walk cannot loop.
    for (size_t at = scope; at < scopes.size(); at = scopes[at].parent)
        path = path.empty() ? scopes[at].name : scopes[at].name + "." + path;
    return path;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace-separated tokens with the line each starts on.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // The next token, or false at the end of the text.
    bool next(std::string_view& tok) {
        while (at_ < text_.size() && IsBlank(text_[at_])) {
            if (text_[at_] == '\n') ++line_;
            ++at_;
        }
        if (at_ >= text_.size()) return false;
        const size_t start = at_;
        while (at_ < text_.size() && !IsBlank(text_[at_])) ++at_;
        tok = text_.substr(start, at_ - start);
        // line_ moves on only when the blanks before a token are skipped, so the saved value is
        // the line of the token handed out last, and an error message names that one.
        tok_line_ = line_;
        tok_at_ = start;
        return true;
    }
    size_t line() const { return tok_line_; }
    // Offset of the last token's first character.
    size_t at() const { return tok_at_; }

private:
    // Tokens are views into this text and not copies; they stay valid while the caller's text
    // does, however many more are read.
    std::string_view text_;
    size_t at_ = 0, tok_at_ = 0;
    size_t line_ = 1, tok_line_ = 1;
};

// Thrown by fail() and caught in run(), so the parsing methods need no error returns.
struct Failure {
    std::string message;
};

class Parser {
public:
    Parser(std::string_view text, VcdDump& out, VcdChangeSink* sink) : toks_(text), out_(out), sink_(sink) {}

    // Returns an empty string on success, else the message.
    std::string run();

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw Failure{"line " + std::to_string(toks_.line()) + ": " + what};
    }
    std::string_view need(const char* inside) {
        std::string_view t;
        if (!toks_.next(t)) fail(std::string("the dump ends inside ") + inside);
        return t;
    }
    // The tokens up to $end (joined by blanks).
    std::string until_end(const char* inside) {
        std::string text;
        // Only a token that is exactly "$end" stops the loop. Line breaks and runs of blanks
        // inside the text come out as one blank.
        for (std::string_view t = need(inside); t != "$end"; t = need(inside)) {
            if (!text.empty()) text += ' ';
            text.append(t);
        }
        return text;
    }
    void declarations();
    void timescale(const std::string& text);
    void scope();
    void var();
    void simulation();
    void change(std::string_view tok);
    size_t signal_of(std::string_view code) const;
    void check_name(std::string_view name, const char* what) const;
    [[noreturn]] void mixed(size_t signal) const {
        fail("the signal '" + out_.signals[signal].code + "' has both binary and real values");
    }

    // Keeps a value change: in its signal, or hands it to the sink.
    void keep(size_t signal, VcdChange&& ch) {
        if (sink_) sink_->change(signal, std::move(ch));
        else out_.signals[signal].changes.push_back(std::move(ch));
    }

    Tokens toks_;
    VcdDump& out_;
    VcdChangeSink* sink_;
    // The innermost scope is at the back.
    std::vector<size_t> open_;  // indexes of the open scopes
    // The transparent std::less<> lets signal_of() search with a string_view, without building a
    // string for each value change.
    std::map<std::string, size_t, std::less<>> codes_;
    // One entry per signal, at the same index as in out_.signals; var() grows the three together.
    // They record which kind of value has arrived, so that change() can refuse a mix.
    std::vector<bool> got_bits_, got_real_;
    // Changes before the first #time get time 0.
    uint64_t now_ = 0;
};

std::string Parser::run() {
    try {
        declarations();
        simulation();
        // Up to this point a signal's real flag holds its declared kind, which var() and change()
        // test. A signal declared binary that received real values becomes real here, after the
        // last change, and not when the parse fails.
        for (size_t i = 0; i < out_.signals.size(); ++i)
            if (got_real_[i]) out_.signals[i].real = true;
        return std::string();
    } catch (const Failure& f) {
        return f.message;
    }
}

// The cast to unsigned lets bytes from 0x80 up pass, as in UTF-8 names; as a signed char they
// would be negative and count as control characters.
void Parser::check_name(std::string_view name, const char* what) const {
    if (name.empty()) fail(std::string("empty ") + what);
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fail(std::string("control character in ") + what);
}

void Parser::declarations() {
    std::string_view t;
    while (true) {
        if (!toks_.next(t)) fail("the dump ends before $enddefinitions");
        if (t == "$enddefinitions") {
            until_end("$enddefinitions");
            if (!open_.empty()) fail("scope '" + out_.scopes[open_.back()].name + "' is not closed by $upscope");
            return;
        }
        if (t == "$scope") {
            scope();
        } else if (t == "$upscope") {
            if (open_.empty()) fail("$upscope without an open scope");
            // The scope leaves the stack but stays in out_.scopes, as vars and inner scopes refer
            // to it by index.
            open_.pop_back();
            until_end("$upscope");
        } else if (t == "$var") {
            var();
        } else if (t == "$timescale") {
            timescale(until_end("$timescale"));
        } else if (t == "$date") {
            out_.date = until_end("$date");
        } else if (t == "$version") {
            out_.version = until_end("$version");
        } else if (!t.empty() && t[0] == '$' && t != "$end") {
            until_end("a declaration");  // $comment and the keywords of other writers
        } else {
            // A stray $end lands here too, because until_end() takes the one that belongs to a
            // declaration.
            fail("unexpected '" + std::string(t) + "' in the declarations");
        }
    }
}

// "1ns", "10 ps", "100fs": time unit 3 - (power of ten), "100s" = 1 .. "1fs" = 18.
void Parser::timescale(const std::string& text) {
    std::string s;
    for (char c : text)
        if (!IsBlank(c)) s += c;
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    const std::string num = s.substr(0, digits), unit = s.substr(digits);
    int exp10;
    // The number is compared as text, so "010" or a missing number fails just as "5" does.
    if (num == "1") exp10 = 0;
    else if (num == "10") exp10 = 1;
    else if (num == "100") exp10 = 2;
    else fail("bad $timescale '" + text + "'");
    static const char* const kUnits[] = {"s", "ms", "us", "ns", "ps", "fs"};
    int u = -1;
    for (int i = 0; i < 6; ++i)
        if (unit == kUnits[i]) u = i;
    if (u < 0) fail("bad $timescale '" + text + "'");
    // For "10 ps", exp10 is 1 and u is 4, which gives 1 - 12 = -11, and the time unit is 3 + 11 =
    // 14.
    exp10 -= 3 * u;
    out_.time_unit = static_cast<uint8_t>(3 - exp10);
    out_.timescale = num + unit;
}

void Parser::scope() {
    VcdScope s;
    s.type = std::string(need("$scope"));
    if (s.type == "$end") fail("$scope without a type and name");
    const std::string_view name = need("$scope");
    if (name == "$end") fail("$scope without a name");
    check_name(name, "scope name");
    s.name = std::string(name);
    if (need("$scope") != "$end") fail("$scope has more than a type and a name");
    if (open_.size() >= kVcdMaxDepth) fail("scopes nested deeper than " + std::to_string(kVcdMaxDepth));
    // Taken before this scope goes on the stack, else it would be its own parent.
    s.parent = open_.empty() ? kVcdTop : open_.back();
    // Scopes and vars are kept in separate lists; the number of vars seen so far preserves where
    // the scope stood among them.
    s.vars_before = out_.vars.size();
    // The size before the push_back below is the index the scope is about to get.
    open_.push_back(out_.scopes.size());
    out_.scopes.push_back(std::move(s));
}

bool ParseInt(std::string_view s, int32_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "7a" fails, as does a number outside int32_t. A minus sign
    // is accepted, a plus sign is not.
    return ec == std::errc() && p == s.data() + s.size();
}

// "7:0" or "3".
bool ParseRange(std::string_view s, int32_t& msb, int32_t& lsb, bool& single) {
    const size_t colon = s.find(':');
    single = colon == std::string_view::npos;
    if (single) {
        if (!ParseInt(s, msb)) return false;
        // A single index is a range of one bit, so var() computes a span of 1 for it.
        lsb = msb;
        return true;
    }
    return ParseInt(s.substr(0, colon), msb) && ParseInt(s.substr(colon + 1), lsb);
}

void Parser::var() {
    std::vector<std::string_view> t;
    // An $end must close the tokens, and their number is open because a reference may be split by
    // blanks.
    for (std::string_view tok = need("$var"); tok != "$end"; tok = need("$var")) t.push_back(tok);
    if (t.size() < 4) fail("$var needs a kind, a size, a code and a name");
    VcdVar v;
    v.kind = std::string(t[0]);
    uint64_t width = 0;
    auto [p, ec] = std::from_chars(t[1].data(), t[1].data() + t[1].size(), width);
    if (ec != std::errc() || p != t[1].data() + t[1].size() || width == 0)
        fail("bad var size '" + std::string(t[1]) + "'");
    // Checked while the width is still 64 bits wide, so the narrowing below cannot drop high bits.
    if (width > kVcdMaxWidth) fail("var size " + std::string(t[1]) + " above " + std::to_string(kVcdMaxWidth));
    v.width = static_cast<uint32_t>(width);
    check_name(t[2], "identifier code");
    v.code = std::string(t[2]);

    // The reference: an escaped name is one token; a plain name may carry
    // its range attached or in the tokens after it.
    std::string ref, range;
    if (t[3][0] == '\\') {
        ref = std::string(t[3]);
        for (size_t i = 4; i < t.size(); ++i) range.append(t[i]);
    } else {
        // Joining the tokens makes "data [7:0]" and "data [7 : 0]" the same as "data[7:0]".
        for (size_t i = 3; i < t.size(); ++i) ref.append(t[i]);
        // The last bracket is the one that counts: "mem[3][7:0]" splits into the name "mem[3]" and
        // the range "[7:0]". A bracket at the very start stays in the name, which would otherwise
        // be empty.
        const size_t open = ref.rfind('[');
        if (open != std::string::npos && open > 0 && ref.back() == ']') {
            range = ref.substr(open);
            ref.resize(open);
        }
    }
    if (!range.empty()) {
        bool single = false;
        if (range.size() < 3 || range.front() != '[' || range.back() != ']' ||
            !ParseRange(std::string_view(range).substr(1, range.size() - 2), v.msb, v.lsb, single))
            fail("bad bit range '" + range + "'");
        // Both directions count the same, so 7:0 and 0:7 give 8. The subtraction is done in 64
        // bits because the distance between two int32_t values may not fit in 32.
        const uint64_t span = static_cast<uint64_t>(v.msb > v.lsb ? int64_t{v.msb} - v.lsb : int64_t{v.lsb} - v.msb) + 1;
        // "mem[3]" with size 8 keeps its index in the name and gets no range. With size 1 the same
        // text is a bit select: its span of 1 matches and the range becomes 3:3.
        if (single && v.width != 1) {
            ref += range;  // an element of an array of vectors: part of the name
        } else if (span != v.width) {
            fail("bit range " + range + " does not match size " + std::to_string(v.width));
        } else {
            v.has_range = true;
        }
    }
    check_name(ref, "var name");
    v.name = std::move(ref);
    v.scope = open_.empty() ? kVcdTop : open_.back();

    const bool real_kind = v.kind == "real" || v.kind == "realtime" || v.kind == "shortreal";
    // Several vars may share one identifier code. They are then names for one signal, and the
    // first declaration creates it; later ones must agree in size and in being real or binary.
    auto it = codes_.find(v.code);
    if (it == codes_.end()) {
        VcdSignal s;
        s.code = v.code;
        s.width = v.width;
        s.real = real_kind;
        // signals.size() is the index of the signal pushed next, so the map entry has to be made
        // before the push.
        it = codes_.emplace(v.code, out_.signals.size()).first;
        out_.signals.push_back(std::move(s));
        got_bits_.push_back(false);
        got_real_.push_back(false);
    } else {
        const VcdSignal& s = out_.signals[it->second];
        if (s.width != v.width)
            fail("code '" + v.code + "' declared with sizes " + std::to_string(s.width) + " and " + std::to_string(v.width));
        if (s.real != real_kind) fail("code '" + v.code + "' declared both as a real and as a binary var");
    }
    v.signal = it->second;
    out_.vars.push_back(std::move(v));
}

size_t Parser::signal_of(std::string_view code) const {
    auto it = codes_.find(code);
    if (it == codes_.end()) fail("unknown identifier code '" + std::string(code) + "'");
    return it->second;
}

void Parser::simulation() {
    std::string_view t;
    const char* block = nullptr;  // the $dump... block open
    while (toks_.next(t)) {
        // Tokens are never empty, so looking at the first character needs no length check.
        if (t[0] == '#') {
            if (block) fail(std::string("#time inside ") + block);
            uint64_t v = 0;
            auto [p, ec] = std::from_chars(t.data() + 1, t.data() + t.size(), v);
            if (t.size() == 1 || ec != std::errc() || p != t.data() + t.size()) fail("bad time '" + std::string(t) + "'");
            // Repeating the current time is allowed, going back is not.
            if (out_.has_time && v < now_) fail("time " + std::to_string(v) + " is before " + std::to_string(now_));
            if (!out_.has_time) out_.first_time = v;
            out_.has_time = true;
            now_ = out_.last_time = v;
            // The offset is that of the '#', so a sink may let go of the text before it, whose
            // changes have already been delivered.
            if (sink_) sink_->consumed(toks_.at());
        } else if (t == "$dumpvars" || t == "$dumpall" || t == "$dumpon" || t == "$dumpoff") {
            if (block) fail(std::string(t) + " inside " + block);
            // block outlives this token and is used as a C string, so it points at a literal and
            // not into the text, where nothing ends the token.
            block = t == "$dumpvars" ? "$dumpvars" : t == "$dumpall" ? "$dumpall" : t == "$dumpon" ? "$dumpon" : "$dumpoff";
        } else if (t == "$end") {
            if (!block) fail("$end without a block to close");
            block = nullptr;
        } else if (t == "$comment") {
            // This takes the comment's own $end, so a comment inside a $dump block does not close
            // the block.
            until_end("$comment");
        } else if (t[0] == '$') {
            fail("unexpected '" + std::string(t) + "' after $enddefinitions");
        } else {
            change(t);
        }
    }
    if (block) fail(std::string("the dump ends inside ") + block);
}

void Parser::change(std::string_view tok) {
    const char c = tok[0];
    VcdChange ch;
    ch.time = now_;
    if (c == 'r' || c == 'R') {
        std::string_view num = tok.substr(1);
        // std::from_chars does not accept a leading plus sign.
        if (!num.empty() && num[0] == '+') num.remove_prefix(1);
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), ch.real);
        if (num.empty() || ec != std::errc() || p != num.data() + num.size()) fail("bad real value '" + std::string(tok) + "'");
        // A real value's identifier code is a token of its own, as in "r1.5 !".
        const size_t index = signal_of(need("a real value change"));
        if (got_bits_[index]) mixed(index);
        got_real_[index] = true;
        keep(index, std::move(ch));
    } else {
        std::string_view value, code;
        if (c == 'b' || c == 'B') {
            // A vector has its code in the next token, as in "b101 !", while a scalar such as "1!"
            // carries both in one.
            value = tok.substr(1);
            code = need("a vector value change");
        } else {
            value = tok.substr(0, 1);
            code = tok.substr(1);
            if (code.empty()) fail("value change '" + std::string(tok) + "' has no identifier code");
        }
        const size_t index = signal_of(code);
        VcdSignal& s = out_.signals[index];
        if (s.real) fail("binary value for the real signal '" + s.code + "'");
        if (got_real_[index]) mixed(index);
        if (value.empty()) fail("empty vector value for '" + s.code + "'");
        // A shorter value is fine and is stored as written; VcdBits() can widen it later.
        if (value.size() > s.width)
            fail("value of " + std::to_string(value.size()) + " bits for '" + s.code + "' of size " + std::to_string(s.width));
        std::string bits;
        bits.reserve(value.size());
        // Letters are stored in lower case, which four_state() and NineStateCode() rely on.
        for (char v : value) {
            switch (v) {
                case '0': case '1': bits += v; break;
                case 'x': case 'X': bits += 'x'; break;
                case 'z': case 'Z': bits += 'z'; break;
                // The other states of VHDL's std_logic (qwaxgen_ninestate.h).
                case 'u': case 'U': bits += 'u'; break;
                case 'w': case 'W': bits += 'w'; break;
                case 'l': case 'L': bits += 'l'; break;
                case 'h': case 'H': bits += 'h'; break;
                case '-': bits += '-'; break;
                default: fail("bad value character '" + std::string(1, v) + "' in '" + std::string(tok) + "'");
            }
        }
        ch.bits = std::move(bits);
        got_bits_[index] = true;
        keep(index, std::move(ch));
    }
    // Counts changes given to a sink as well as those kept.
    ++out_.change_count;
}

}  // namespace

bool ParseVcdTo(std::string_view text, VcdDump& out, std::string& error, VcdChangeSink* sink) {
    // Clears results of an earlier parse. After an error, out holds what was read up to that
    // point.
    out = VcdDump();
    Parser p(text, out, sink);
    error = p.run();
    return error.empty();
}

bool ParseVcd(std::string_view text, VcdDump& out, std::string& error) { return ParseVcdTo(text, out, error, nullptr); }

}  // namespace qwaxgen
