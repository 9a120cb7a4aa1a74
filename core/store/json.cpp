#include "core/store/json.hpp"

#include <array>
#include <charconv>
#include <deque>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "core/store/validators.hpp"

namespace qm::json {
namespace {

using ObjectBase = std::vector<std::pair<const std::string, Value>>;

// The bytes a string's text holds as they are: printable ASCII except the
// quote and the backslash.
constexpr auto plain_in_string = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

class Parser {
public:
    // Gets a streamed member: its key, its value and the index of the value's
    // first offset; the offsets from there on are dropped after the call.
    using MemberSink = std::function<void(std::string&& key, Value&& value, std::size_t first_offset)>;

    Parser(std::string_view text, const ParseOptions& options) : s_(text), options_(options) {}

    // Streams the members of the root's member `key` (when it is an object) to `sink`.
    void stream(std::string_view key, MemberSink sink) {
        stream_key_ = key;
        stream_sink_ = std::move(sink);
    }

    Value run(std::vector<std::size_t>& offsets) {
        offsets_ = &offsets;
        if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF &&
            static_cast<unsigned char>(s_[1]) == 0xBB && static_cast<unsigned char>(s_[2]) == 0xBF)
            fail_at(0, "byte-order mark is not allowed");
        skip_ws();
        Value v = parse_value(0);
        skip_ws();
        if (i_ != s_.size()) fail("trailing characters");
        return v;
    }

    [[noreturn]] void fail_at(std::size_t offset, std::string_view message) const {
        Pos p = position_of(s_, offset);
        throw Error(std::string(message) + " at line " + std::to_string(p.line) + " column " +
                    std::to_string(p.column));
    }

    static Pos position_of(std::string_view s, std::size_t offset) {
        Pos p{1, 1};
        for (std::size_t k = 0; k < offset && k < s.size(); ++k) {
            if (s[k] == '\n') {
                ++p.line;
                p.column = 1;
            } else if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) {
                ++p.column;
            }
        }
        return p;
    }

private:
    [[noreturn]] void fail(std::string_view message) const { fail_at(i_, message); }

    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++i_;
        }
    }

    Value parse_value(std::size_t depth) {
        if (i_ >= s_.size()) fail("EOF while parsing a value");
        offsets_->push_back(i_);
        switch (s_[i_]) {
            case '{': return parse_object(depth + 1);
            case '[': return parse_array(depth + 1);
            case '"': return Value(parse_string());
            case 't': return parse_literal("true", Value(true));
            case 'f': return parse_literal("false", Value(false));
            case 'n': return parse_literal("null", Value(nullptr));
            default:
                if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return parse_number();
                fail("expected value");
        }
    }

    Value parse_literal(std::string_view word, Value v) {
        if (s_.substr(i_, word.size()) != word) fail("expected value");
        i_ += word.size();
        return v;
    }

    void check_depth(std::size_t depth) const {
        if (depth > options_.max_depth) fail("recursion limit exceeded");
    }

    // Reads an object's members from its '{' to its '}': each key goes to
    // on_key(key, where it starts) right after it is read, then on_value(key)
    // reads the value, which the parser stands at.
    template <class OnKey, class OnValue>
    void read_members(std::size_t depth, OnKey&& on_key, OnValue&& on_value) {
        check_depth(depth);
        ++i_;  // '{'
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return;
        }
        for (;;) {
            skip_ws();
            if (i_ >= s_.size()) fail("EOF while parsing an object");
            if (s_[i_] != '"') fail("key must be a string");
            std::size_t key_at = i_;
            std::string key = parse_string();
            on_key(key, key_at);
            skip_ws();
            if (i_ >= s_.size()) fail("EOF while parsing an object");
            if (s_[i_] != ':') fail("expected `:`");
            ++i_;
            skip_ws();
            on_value(std::move(key));
            skip_ws();
            if (i_ >= s_.size()) fail("EOF while parsing an object");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return;
            }
            fail("expected `,` or `}`");
        }
    }

    Value parse_object(std::size_t depth) {
        // The members are gathered in pairs that move (a pair with a const key,
        // as the object keeps them, would be copied whole each time the list
        // grows) and go into the object once complete. The list of each depth
        // is kept for the next object there, so small objects cost no list.
        if (scratch_.size() < depth) scratch_.resize(depth);
        auto& items = scratch_[depth - 1];
        items.clear();
        // Views of the keys in `items`, once the object is large (asset
        // indexes); made anew whenever `items` moves its storage.
        std::unordered_set<std::string_view> seen;
        auto check_key = [&](const std::string& key, std::size_t key_at) {
            // Where repeats are allowed they are kept, and Reader::find judges them.
            if (options_.allow_duplicate_keys) return;
            // Small objects are checked by a scan; large ones by the set.
            bool duplicate = false;
            if (items.size() < 16) {
                for (const auto& m : items) duplicate = duplicate || m.first == key;
            } else {
                if (seen.empty())
                    for (const auto& m : items) seen.insert(m.first);
                duplicate = seen.count(key) != 0;
            }
            if (duplicate) fail_at(key_at, "duplicate field `" + key + "`");
        };
        auto read_value = [&](std::string&& key) {
            const bool streamed = stream_sink_ && depth == 1 && key == stream_key_ && i_ < s_.size() && s_[i_] == '{';
            Value v = streamed ? parse_streamed(depth + 1) : parse_value(depth);
            const auto* storage = items.data();
            items.emplace_back(std::move(key), std::move(v));
            if (!seen.empty()) {
                if (items.data() != storage) {
                    seen.clear();
                    for (const auto& m : items) seen.insert(m.first);
                } else {
                    seen.insert(items.back().first);
                }
            }
        };
        read_members(depth, check_key, read_value);
        Value obj = Value::object();
        auto& members = static_cast<ObjectBase&>(obj.get_ref<Value::object_t&>());
        members.reserve(items.size());
        for (auto& [k, value] : items) members.emplace_back(std::move(k), std::move(value));
        return obj;
    }

    // An object whose members go to the stream sink one by one. Its keys are
    // kept as views of the text (or of their unescaped form, for the few that
    // have escapes) for the repeat check; while they come in order, as they
    // do in the files this is for, a new key only needs comparing with the
    // last one.
    Value parse_streamed(std::size_t depth) {
        offsets_->push_back(i_);
        std::vector<std::string_view> keys;
        std::deque<std::string> unescaped;
        std::unordered_set<std::string_view> seen;  // all keys, once they came out of order
        auto check_key = [&](const std::string& key, std::size_t key_at) {
            if (options_.allow_duplicate_keys) return;
            // Escapes always make the text longer than what they stand for.
            std::string_view raw = s_.substr(key_at + 1, i_ - key_at - 2);
            std::string_view view = raw.size() == key.size() ? raw : std::string_view(unescaped.emplace_back(key));
            if (seen.empty() && !keys.empty() && !(keys.back() < view)) seen.insert(keys.begin(), keys.end());
            if (!seen.empty() && !seen.insert(view).second) fail_at(key_at, "duplicate field `" + key + "`");
            keys.push_back(view);
        };
        auto read_value = [&](std::string&& key) {
            const std::size_t first = offsets_->size();
            Value v = parse_value(depth);
            stream_sink_(std::move(key), std::move(v), first);
            offsets_->resize(first);
        };
        read_members(depth, check_key, read_value);
        return Value::object();
    }

    Value parse_array(std::size_t depth) {
        check_depth(depth);
        ++i_;  // '['
        Value arr = Value::array();
        auto& items = arr.get_ref<Value::array_t&>();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return arr;
        }
        for (;;) {
            skip_ws();
            items.push_back(parse_value(depth));
            skip_ws();
            if (i_ >= s_.size()) fail("EOF while parsing a list");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return arr;
            }
            fail("expected `,` or `]`");
        }
    }

    Value parse_number() {
        std::size_t start = i_;
        bool integral = true;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("invalid number");
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            integral = false;
            ++i_;
            if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("invalid number");
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("invalid number");
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (integral) {
            if (*first == '-') {
                std::int64_t n = 0;
                auto [p, ec] = std::from_chars(first, last, n);
                if (ec == std::errc() && p == last) return Value(n);
            } else {
                std::uint64_t n = 0;
                auto [p, ec] = std::from_chars(first, last, n);
                if (ec == std::errc() && p == last) return Value(n);
            }
            // Beyond 64 bits: kept as a floating point number.
        }
        double d = 0;
        auto [p, ec] = std::from_chars(first, last, d);
        if (ec != std::errc() || p != last) fail_at(start, "number out of range");
        return Value(d);
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    unsigned read_hex4() {
        if (i_ + 4 > s_.size()) fail("EOF while parsing a string");
        unsigned cp = 0;
        for (int k = 0; k < 4; ++k) {
            int d = hex_digit(s_[i_ + k]);
            if (d < 0) fail("invalid escape");
            cp = cp * 16 + static_cast<unsigned>(d);
        }
        i_ += 4;
        return cp;
    }

    // Length of the valid UTF-8 sequence starting at s_[i_], or 0.
    std::size_t utf8_length() const {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
        unsigned char c = b(0);
        std::size_t n;
        unsigned min;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return 0;
        }
        if (i_ + n > s_.size()) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b(k) & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return n;
    }

    std::string parse_string() {
        ++i_;  // opening quote
        std::string out;
        for (;;) {
            std::size_t run = i_;
            while (i_ < s_.size() && plain_in_string[static_cast<unsigned char>(s_[i_])]) ++i_;
            out.append(s_.data() + run, i_ - run);
            if (i_ >= s_.size()) fail("EOF while parsing a string");
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                std::size_t n = utf8_length();
                if (n == 0) fail("invalid UTF-8 in string");
                out.append(s_.data() + i_, n);
                i_ += n;
                continue;
            }
            // Escape.
            ++i_;
            if (i_ >= s_.size()) fail("EOF while parsing a string");
            char e = s_[i_++];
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
                    unsigned cp = read_hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                            fail("unexpected end of hex escape");
                        i_ += 2;
                        unsigned lo = read_hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("invalid unicode code point");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    store::append_utf8(out, cp);
                    break;
                }
                default: fail_at(i_ - 1, "invalid escape");
            }
        }
    }

    std::string_view s_;
    const ParseOptions& options_;
    std::string_view stream_key_;
    MemberSink stream_sink_;
    // The members of the object being read at each depth (from 1); a deque,
    // so that a deeper level added keeps the lists in use where they are.
    std::deque<std::vector<std::pair<std::string, Value>>> scratch_;
    std::size_t i_ = 0;
    std::vector<std::size_t>* offsets_ = nullptr;
};

// Numbers the values of a finished tree in document order, the order in
// which the parser recorded their offsets.
void number_values(const Value& v, std::size_t& index, std::unordered_map<const Value*, std::size_t>& out) {
    out.emplace(&v, index++);
    if (v.is_object()) {
        for (const auto& member : v.items()) number_values(member.value(), index, out);
    } else if (v.is_array()) {
        for (const auto& item : v) number_values(item, index, out);
    }
}

std::string position_suffix(Pos p) {
    if (p.line == 0) return {};
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

}  // namespace

struct Document::Positions {
    std::string copy;                  // the parsed text, unless the caller keeps it
    std::string_view text;             // the parsed text
    std::vector<std::size_t> offsets;  // where each value starts, in document order
    std::once_flag numbered;
    std::unordered_map<const Value*, std::size_t> index;
};

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse_into(std::unique_ptr<Positions> positions, std::string_view text,
                              const ParseOptions& options, std::string_view key, const MemberFn* fn) {
    Document doc;
    doc.positions_ = std::move(positions);
    Parser parser(text, options);
    doc.duplicate_keys_ = options.allow_duplicate_keys;
    std::vector<std::size_t>& offsets = doc.positions_->offsets;
    // Each streamed member is shown as a small document of its own, with the
    // offsets of its values; one such document serves every member in turn.
    Document member;
    if (fn) {
        parser.stream(key, [&](std::string&& name, Value&& value, std::size_t first) {
            // Positions once worked out (for an error the reader caught) belong to the last member.
            if (!member.positions_ || !member.positions_->index.empty()) {
                member.positions_ = std::make_unique<Positions>();
                member.positions_->text = text;
                member.duplicate_keys_ = options.allow_duplicate_keys;
            }
            if (!member.root_) member.root_ = std::make_unique<Value>();
            *member.root_ = std::move(value);
            member.positions_->offsets.assign(offsets.begin() + static_cast<std::ptrdiff_t>(first), offsets.end());
            (*fn)(std::move(name), member.root());
        });
    }
    doc.root_ = std::make_unique<Value>(parser.run(offsets));
    return doc;
}

Document Document::parse(std::string_view text, const ParseOptions& options) {
    auto positions = std::make_unique<Positions>();
    positions->copy.assign(text);
    positions->text = positions->copy;
    return parse_into(std::move(positions), text, options, {}, nullptr);
}

Document Document::parse_borrowing(std::string_view text, const ParseOptions& options) {
    auto positions = std::make_unique<Positions>();
    positions->text = text;
    return parse_into(std::move(positions), text, options, {}, nullptr);
}

Document Document::parse_streaming(std::string_view text, std::string_view key, const MemberFn& fn,
                                   const ParseOptions& options) {
    auto positions = std::make_unique<Positions>();
    positions->text = text;
    return parse_into(std::move(positions), text, options, key, &fn);
}

Reader Document::root() const { return Reader(*this, *root_); }

Pos Document::pos(const Value& v) const {
    Positions& p = *positions_;
    std::call_once(p.numbered, [&] {
        std::size_t index = 0;
        number_values(*root_, index, p.index);
    });
    auto it = p.index.find(&v);
    if (it == p.index.end()) return Pos{};
    return Parser::position_of(p.text, p.offsets[it->second]);
}

Reader Reader::object(std::string_view expected) const {
    if (!value_->is_object()) fail_type(expected);
    return *this;
}

std::optional<Reader> Reader::find(std::string_view key) const {
    if (!value_->is_object()) return std::nullopt;
    std::optional<Reader> found;
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        if (it.key() != key) continue;
        if (found) Reader(*doc_, it.value()).fail("duplicate field `" + std::string(key) + "`");
        found.emplace(*doc_, it.value());
        if (!doc_->duplicate_keys_) break;
    }
    return found;
}

std::string Reader::describe() const {
    const Value& v = *value_;
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Value::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (s.size() > 40) return "string";
            return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
        }
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "value";
    }
}

void Reader::fail_type(std::string_view expected) const {
    throw Error("invalid type: " + describe() + ", expected " + std::string(expected) + position_suffix(pos()));
}

void Reader::fail_value(std::string_view expected) const {
    throw Error("invalid value: " + describe() + ", expected " + std::string(expected) + position_suffix(pos()));
}

void Reader::fail(std::string_view message) const { throw Error(std::string(message) + position_suffix(pos())); }

void Reader::fail_missing(std::string_view key) const {
    throw Error("missing field `" + std::string(key) + "`" + position_suffix(pos()));
}

bool Decode<bool>::read(const Reader& r) {
    if (!r.value().is_boolean()) r.fail_type("a boolean");
    return r.value().get<bool>();
}

std::string Decode<std::string>::read(const Reader& r) {
    if (!r.value().is_string()) r.fail_type("a string");
    return r.value().get<std::string>();
}

double Decode<double>::read(const Reader& r) {
    if (!r.value().is_number()) r.fail_type("f64");
    return r.value().get<double>();
}

std::string dump_pretty(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

std::string dump_compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

}  // namespace qm::json
