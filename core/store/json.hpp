#pragma once
// The strict JSON reader for the launcher's records and the formats it reads
// from outside. Parsing is our own (a byte-order mark fails, a duplicate key
// fails with the key named, trailing text fails, nesting is capped); values
// are nlohmann's ordered_json so writers keep key order. Every error carries
// the line and column of the offending text.
//
// Records are read through `Reader`:
//
//     Settings s;
//     auto obj = doc.root().object("struct Settings");
//     s.color = obj.opt<std::string>("color", s.color);
//     s.id    = obj.req<std::string>("id");
//
// A type becomes readable by specialising `qm::json::Decode<T>` or by giving it
// a static `T from_json(const qm::json::Reader&)`.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace qm::json {

using Value = nlohmann::ordered_json;

struct Pos {
    std::uint32_t line = 0;    // 1-based; 0 when unknown
    std::uint32_t column = 0;  // 1-based
};

struct ParseOptions {
    std::size_t max_depth = 128;
    // For formats where a repeated key is only an error in a record: objects
    // keep every member, a record's lookup of a key given twice fails with
    // "duplicate field `key`", and a map read member by member keeps the
    // later value. Keys nobody looks up may repeat.
    bool allow_duplicate_keys = false;
};

class Reader;

// A parsed text with the positions of its values.
class Document {
public:
    // Fails with "<what>: <fault> at line L column C".
    static Document parse(std::string_view text, const ParseOptions& options = {});
    // As parse, but the document only views `text`, which must outlive it
    // (a text parsed and read in one step needs no copy of its own).
    static Document parse_borrowing(std::string_view text, const ParseOptions& options = {});

    // For a document whose root object holds one large object of records (an
    // asset index's "objects"): when the root's member `key` is an object,
    // each of its members goes to `fn` as soon as it is read, as a key and a
    // reader of its value, and is then dropped, so the whole object is never
    // in memory at once; in the document that member is an empty object.
    // Keys are checked for repeats as usual; a member's reader names positions
    // in `text`, which, as with parse_borrowing, must outlive the document.
    using MemberFn = std::function<void(std::string&& key, const Reader& value)>;
    static Document parse_streaming(std::string_view text, std::string_view key, const MemberFn& fn,
                                    const ParseOptions& options = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    const Value& value() const { return *root_; }
    Reader root() const;
    Pos pos(const Value& v) const;

private:
    Document() = default;
    struct Positions;
    static Document parse_into(std::unique_ptr<Positions> positions, std::string_view text,
                               const ParseOptions& options, std::string_view key, const MemberFn* fn);
    std::unique_ptr<Value> root_;
    // Positions are worked out only when an error needs one: the happy path of
    // a large file (an asset index) pays for no map of every value.
    std::unique_ptr<Positions> positions_;
    bool duplicate_keys_ = false;
    friend class Reader;
};

template <class T, class = void>
struct Decode;  // specialise: static T read(const Reader&)

// A view of one value of a Document, with typed, positioned accessors.
class Reader {
public:
    Reader(const Document& doc, const Value& value) : doc_(&doc), value_(&value) {}

    const Value& value() const { return *value_; }
    const Document& document() const { return *doc_; }
    Pos pos() const { return doc_->pos(*value_); }
    bool is_null() const { return value_->is_null(); }

    // Checks that this is an object; `expected` names the record ("struct Settings").
    Reader object(std::string_view expected) const;

    // The member `key`, or nullopt when missing. Only for objects. In a
    // document that allows repeated keys, a key given twice fails here.
    std::optional<Reader> find(std::string_view key) const;

    // A required member: missing fails with "missing field `key`".
    template <class T>
    T req(std::string_view key) const {
        auto member = find(key);
        if (!member) fail_missing(key);
        return member->as<T>();
    }
    // An optional member: a missing one gives `fallback`; null is a type error
    // unless T is std::optional.
    template <class T>
    T opt(std::string_view key, T fallback) const {
        auto member = find(key);
        if (!member) return fallback;
        return member->as<T>();
    }

    template <class T>
    T as() const {
        if constexpr (requires(const Reader& r) { T::from_json(r); }) {
            return T::from_json(*this);
        } else {
            return Decode<T>::read(*this);
        }
    }

    // Iteration over arrays and objects, with a type check first.
    template <class F>
    void each_item(std::string_view expected, F&& fn) const {
        if (!value_->is_array()) fail_type(expected);
        for (const auto& item : *value_) fn(Reader(*doc_, item));
    }
    template <class F>
    void each_member(std::string_view expected, F&& fn) const {
        if (!value_->is_object()) fail_type(expected);
        for (auto it = value_->begin(); it != value_->end(); ++it) fn(it.key(), Reader(*doc_, it.value()));
    }

    // "invalid type: <what this is>, expected <expected> at line L column C"
    [[noreturn]] void fail_type(std::string_view expected) const;
    // "invalid value: <what this is>, expected <expected> at ..."
    [[noreturn]] void fail_value(std::string_view expected) const;
    // "<message> at line L column C"
    [[noreturn]] void fail(std::string_view message) const;
    [[noreturn]] void fail_missing(std::string_view key) const;

    // A short description of the value as the error texts show it.
    std::string describe() const;

private:
    const Document* doc_;
    const Value* value_;
};

template <>
struct Decode<bool> {
    static bool read(const Reader& r);
};
template <>
struct Decode<std::string> {
    static std::string read(const Reader& r);
};
template <>
struct Decode<double> {
    static double read(const Reader& r);
};
template <>
struct Decode<Value> {
    static Value read(const Reader& r) { return r.value(); }
};

// Integers: strict, no fraction, no exponent, within the type's range.
template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T read(const Reader& r) {
        const Value& v = r.value();
        const char* name = type_name();
        if (v.is_number_unsigned()) {
            auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) r.fail_value(name);
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                r.fail_value(name);
            } else {
                if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    r.fail_value(name);
            }
            return static_cast<T>(n);
        }
        r.fail_type(name);
    }
    static const char* type_name() {
        if constexpr (std::is_unsigned_v<T>) {
            switch (sizeof(T)) {
                case 1: return "u8";
                case 2: return "u16";
                case 4: return "u32";
                default: return "u64";
            }
        } else {
            switch (sizeof(T)) {
                case 1: return "i8";
                case 2: return "i16";
                case 4: return "i32";
                default: return "i64";
            }
        }
    }
};

template <class T>
struct Decode<std::optional<T>> {
    static std::optional<T> read(const Reader& r) {
        if (r.is_null()) return std::nullopt;
        return r.as<T>();
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static std::vector<T> read(const Reader& r) {
        std::vector<T> out;
        r.each_item("a sequence", [&](const Reader& item) { out.push_back(item.as<T>()); });
        return out;
    }
};

template <class T>
struct Decode<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Reader& r) {
        std::map<std::string, T> out;
        // Keys are often written in order, so each is first offered at the
        // end; a repeated key (where a document allows them) keeps the later value.
        r.each_member("a map", [&](const std::string& key, const Reader& item) {
            out.insert_or_assign(out.end(), key, item.as<T>());
        });
        return out;
    }
};

// Parses `text` and reads it as T in one step.
template <class T>
T read(std::string_view text, const ParseOptions& options = {}) {
    Document doc = Document::parse_borrowing(text, options);
    return doc.root().as<T>();
}

// An optional value as JSON: the value, or null when absent.
template <class T>
Value or_null(const std::optional<T>& value) {
    return value ? Value(*value) : Value(nullptr);
}

// A list of records as a JSON array, each through its `to_json()`.
template <class T>
Value array_of(const std::vector<T>& items) {
    Value out = Value::array();
    for (const auto& item : items) out.push_back(item.to_json());
    return out;
}

// Writing: pretty (two spaces, no final newline) or compact. Invalid UTF-8 in
// strings is replaced rather than thrown on.
std::string dump_pretty(const Value& v);
std::string dump_compact(const Value& v);

}  // namespace qm::json
