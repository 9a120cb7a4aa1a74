/*
 * Tests the strict JSON reader and writer. read<T> builds typed records through a Reader, whose
 * object() view offers req and opt lookups. Document::parse and Document::parse_streaming build a
 * tree of Value, and Error::chain() gives the message with a line and column. The failure texts
 * are compared whole, so any change of wording, or of where a position points, breaks these cases.
 */
#include <gtest/gtest.h>

#include "core/store/json.hpp"

namespace qm::json {
namespace {

struct Item {
    std::string id;
    std::uint32_t size = 0;
    std::optional<std::string> note;
    // A missing size takes 7 and a missing note takes no value. Reading note as an optional string
    // lets an explicit null count as absent, while a null for size is a type error, as a case
    // below shows.
    static Item from_json(const Reader& r) {
        auto o = r.object("struct Item");
        return Item{o.req<std::string>("id"), o.opt<std::uint32_t>("size", 7),
                    o.opt<std::optional<std::string>>("note", std::nullopt)};
    }
};

// Returns the error chain of reading text as an Item, or "no error" when it reads, so each case
// compares one string.
std::string error_of(std::string_view text) {
    try {
        read<Item>(text);
    } catch (const Error& e) {
        return e.chain();
    }
    return "no error";
}

TEST(StrictJson, ReadsRecordsWithDefaultsAndSkipsUnknownKeys) {
    // Whitespace around the value is allowed, including CR and tab. An unknown key is skipped
    // however deeply nested its value is.
    auto item = read<Item>(" {\"id\":\"a\",\"extra\":{\"deep\":[1,2,{\"x\":null}]},\"note\":null}\r\n\t");
    EXPECT_EQ(item.id, "a");
    EXPECT_EQ(item.size, 7u);
    EXPECT_FALSE(item.note);
    // A surrogate pair written as escapes must come out as one four-byte UTF-8 sequence, and the
    // largest u32 must still be accepted.
    EXPECT_EQ(read<std::vector<Item>>(R"([{"id":"\u00e4\ud83d\ude00","size":4294967295}])")[0].id,
              "\xC3\xA4\xF0\x9F\x98\x80");
}

TEST(StrictJson, FailuresNameTheFaultAndWhere) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Positions are 1-based and point at the offending token. In {"id":"a","size":"2"} the value
    // starts at column 18, after the 17 characters of {"id":"a","size":. A duplicate points at the
    // repeated key, a missing field at the object's opening brace, and trailing characters at the
    // first non-blank after the value. In {"id":01} the 0 is read as a whole number, so the 1 at
    // column 8 is where a separator was wanted.
    const Case cases[] = {
        {"\xEF\xBB\xBF{\"id\":\"a\"}", "byte-order mark is not allowed at line 1 column 1"},
        {"{\"id\":\"a\",\n \"id\":\"b\"}", "duplicate field `id` at line 2 column 2"},
        {"{\"size\":1}", "missing field `id` at line 1 column 1"},
        {"{\"id\":\"a\",\"size\":\"2\"}", "invalid type: string \"2\", expected u32 at line 1 column 18"},
        {"{\"id\":\"a\",\"size\":2.0}", "invalid type: floating point `2.0`, expected u32 at line 1 column 18"},
        {"{\"id\":\"a\",\"size\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
        {"{\"id\":\"a\",\"size\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        {"{\"id\":\"a\",\"size\":null}", "invalid type: null, expected u32 at line 1 column 18"},
        {"{\"id\":\"a\"} x", "trailing characters at line 1 column 12"},
        {"{\"id\":\"a\"}{}", "trailing characters at line 1 column 11"},
        {"[1]", "invalid type: sequence, expected struct Item at line 1 column 1"},
        {"{\"id\":\"a\",}", "key must be a string at line 1 column 11"},
        {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"{\"id\":\"\xC3\"}", "invalid UTF-8 in string at line 1 column 8"},
        {"{\"id\":01}", "expected `,` or `}` at line 1 column 8"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    // The text is streamed after a mismatch so that the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(StrictJson, NestingIsCapped) {
    // 200 levels must be refused and 100 accepted, so the cap lies somewhere between the two.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_THROW(Document::parse(deep), Error);
    std::string ok(100, '[');
    ok += std::string(100, ']');
    EXPECT_NO_THROW(Document::parse(ok));
}

TEST(StrictJson, LargeObjectsKeepOrderAndCatchDuplicates) {
    std::string text = "{";
    // Builds {"k0":0,...,"k999":999}. The first member must stay k0, so members keep their input
    // order.
    for (int i = 0; i < 1000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    auto doc = Document::parse(text + "}");
    EXPECT_EQ(doc.value().begin().key(), "k0");
    EXPECT_EQ(doc.value().size(), 1000u);
    // A second "k500" must be caught even after 1000 distinct keys.
    EXPECT_THROW(Document::parse(text + ",\"k500\":1}"), Error);

    // Keys too long for the string's own buffer, as in asset indexes.
    std::string names = "{";
    for (int i = 0; i < 1000; ++i) names += (i ? ",\"" : "\"") + std::string("minecraft/sounds/") + std::to_string(i) + "\":0";
    EXPECT_EQ(Document::parse(names + "}").value().size(), 1000u);
    // The duplicate check must also hold for keys of this length.
    EXPECT_THROW(Document::parse(names + ",\"minecraft/sounds/500\":1}"), Error);
}

// Formats from outside may repeat keys nobody reads; a record still refuses
// a repeat of a key it names, and a map keeps the later value.
TEST(StrictJson, RepeatedKeysWhereAllowed) {
    // With allow_duplicate_keys the parse accepts the repeated "other", but a record read still
    // throws on a repeat of a key it names.
    const ParseOptions allow{.allow_duplicate_keys = true};
    const std::string text = R"({"id":"a","other":1,"other":2,"map":{"k":"1","k":"2"}})";
    EXPECT_EQ(read<Item>(text, allow).id, "a");
    EXPECT_THROW(read<Item>(text), Error);
    auto doc = Document::parse(text, allow);
    // A map keeps the later of two repeated keys, so "k" maps to "2".
    EXPECT_EQ((doc.root().req<std::map<std::string, std::string>>("map")), (std::map<std::string, std::string>{{"k", "2"}}));
    auto twice = Document::parse("{\"id\":\"a\",\n\"id\":\"b\"}", allow);
    try {
        twice.root().as<Item>();
        ADD_FAILURE() << "a repeated record key was taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.chain(), "duplicate field `id` at line 2 column 6");
    }
}

TEST(StrictJson, StreamedMembersComeOneByOneWithTheirPositions) {
    std::vector<std::pair<std::string, Item>> got;
    // Each member arrives as its key, moved in, and a Reader over its value. The Item is read
    // inside the callback.
    auto collect = [&](std::string&& key, const Reader& r) { got.emplace_back(std::move(key), r.as<Item>()); };
    const std::string text = R"({"objects":{"a":{"id":"x"},"c":{"id":"y","size":3}},"after":true,"n":{"objects":{}}})";
    // Only members of the root's "objects" object go to the callback, in input order.
    auto doc = Document::parse_streaming(text, "objects", collect);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "a");
    EXPECT_EQ(got[1].second.size, 3u);
    // Streamed members are dropped from the tree, leaving an empty object in their place.
    EXPECT_EQ(doc.value()["objects"], Value::object()) << "members are not kept";
    EXPECT_EQ(doc.value()["after"], true);
    EXPECT_EQ(doc.value()["n"]["objects"], Value::object()) << "only the root's member streams";

    // A member that is not an object is kept and read as usual.
    got.clear();
    // A non-object "objects" is left in the tree and is not streamed, so the callback is never
    // called.
    EXPECT_EQ(Document::parse_streaming(R"({"objects":[1]})", "objects", collect).value()["objects"][0], 1);
    EXPECT_TRUE(got.empty());

    const struct {
        std::string text;
        std::string error;
    } faults[] = {
        {"{\"objects\":{\"a\":{\"id\":\"x\"},\n \"b\":{\"size\":1}}}", "missing field `id` at line 2 column 6"},
        {R"({"objects":{"a":{"id":"x"},"b":{"id":"y"},"b":{"id":"z"}}})", "duplicate field `b` at line 1 column 43"},
        {R"({"objects":{"b":{"id":"x"},"a":{"id":"y"},"b":{"id":"z"}}})", "duplicate field `b` at line 1 column 43"},
        {R"({"objects":{"a":{"id":"x"},"\u0061":{"id":"y"}}})", "duplicate field `a` at line 1 column 28"},
        {R"({"objects":{"a":{"id":"x"}},"objects":{}})", "duplicate field `objects` at line 1 column 29"},
        {R"({"objects":{"a":{"id":"x"} "b":{}}})", "expected `,` or `}` at line 1 column 28"},
    };
    // got is not cleared between faults; only the errors are checked here.
    for (const auto& f : faults) {
        try {
            Document::parse_streaming(f.text, "objects", collect);
            ADD_FAILURE() << "no error: " << f.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.chain(), f.error) << f.text;
        }
    }
}

TEST(StrictJson, PrettyWriterFormat) {
    // Members are set in the order a, m, l so the output can show that insertion order is kept
    // rather than sorted.
    Value v = Value::object();
    v["a"] = 1;
    v["m"] = Value::object();
    v["l"] = Value::array({true});
    // Pretty output indents two spaces per level and writes an empty object as {} on one line.
    EXPECT_EQ(dump_pretty(v), "{\n  \"a\": 1,\n  \"m\": {},\n  \"l\": [\n    true\n  ]\n}");
    // Compact output has no blanks at all.
    EXPECT_EQ(dump_compact(v), R"({"a":1,"m":{},"l":[true]})");
}

}  // namespace
}  // namespace qm::json
