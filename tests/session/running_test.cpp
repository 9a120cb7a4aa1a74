/*
 * Tests the per-instance running record. write_running stores the pid, start time and last-save
 * time as compact JSON in the instance folder beside a lock file. read_running parses the record
 * strictly, and running_instance_ids keeps only valid ids whose record reads. Writes refuse bad
 * ids and do not create a missing instance folder.
 */
#include "core/session/running.hpp"

#include <gtest/gtest.h>

#include "core/store/paths.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

using test::error_of;

class Running : public test::DataDirTest {
protected:
    // Only the folder is made; writing the record needs it to exist, as the missing-folder test
    // shows.
    void make_instance(const std::string& id) { fs::create_directories(store::instance_dir(root(), id)); }
};

TEST_F(Running, RecordIsWrittenCompactlyAndReadsBack) {
    make_instance("pack");
    // The three values are pid, started and last_saved, in that order, as the JSON and RunState
    // comparisons show.
    write_running(root(), "pack", {4242, 1700000000, 1700000000});
    EXPECT_EQ(test::read_text(running_json_path(root(), "pack")),
              R"({"pid":4242,"started":1700000000,"last_saved":1700000000})");
    EXPECT_EQ(read_running(root(), "pack"), (RunState{4242, 1700000000, 1700000000}));
    // Rewriting replaces the record rather than adding a second one.
    write_running(root(), "pack", {4242, 1700000000, 1700000060});
    EXPECT_EQ(read_running(root(), "pack").last_saved, 1700000060u);
    // Only the record and its lock file are left in the folder.
    EXPECT_EQ(test::list_names(store::instance_dir(root(), "pack")),
              (std::vector<std::string>{"running.json", "running.json.lock"}));
}

TEST_F(Running, BadIdsAndMissingFoldersWriteNothing) {
    // An id containing # or a path step is refused, and no instance folder appears.
    EXPECT_EQ(error_of([&] { write_running(root(), "pack#1", {1, 2, 3}); }), "bad instance id");
    EXPECT_EQ(error_of([&] { write_running(root(), "../x", {1, 2, 3}); }), "bad instance id");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "pack")));
    // A valid id whose folder does not exist still fails.
    EXPECT_NE(error_of([&] { write_running(root(), "gone", {1, 2, 3}); }), "no error");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "gone")));  // the folder is not made
}

TEST_F(Running, StrictReading) {
    make_instance("pack");
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // Unknown fields are ignored. A missing field, a pid outside 0 to 4294967295, a string where a
    // number belongs, a repeated key, a leading byte-order mark or trailing text all fail. An
    // empty expected text only checks that some error occurs.
    for (const Case& c : {
             Case{R"({"pid":1,"started":2,"last_saved":3,"extra":true})", nullptr},
             Case{R"({"pid":1,"started":2})", "missing field `last_saved`"},
             Case{R"({"pid":-1,"started":2,"last_saved":3})", "expected u32"},
             Case{R"({"pid":4294967296,"started":2,"last_saved":3})", "expected u32"},
             Case{R"({"pid":1,"started":"2","last_saved":3})", "expected u64"},
             Case{R"({"pid":1,"pid":1,"started":2,"last_saved":3})", "duplicate"},
             Case{"\xEF\xBB\xBF{\"pid\":1,\"started\":2,\"last_saved\":3}", ""},
             Case{R"({"pid":1,"started":2,"last_saved":3} x)", ""},
         }) {
        test::write_text(running_json_path(root(), "pack"), c.text);
        auto error = error_of([&] { read_running(root(), "pack"); });
        if (!c.error) {
            EXPECT_EQ(error, "no error") << c.text;
        } else {
            EXPECT_NE(error, "no error") << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
        }
    }
}

TEST_F(Running, RunningIdsAreInstancesWithAReadableRecord) {
    for (const char* id : {"a", "b", "c"}) make_instance(id);
    write_running(root(), "a", {10, 1, 1});
    test::write_text(running_json_path(root(), "b"), R"({"pid":11,"started":1})");  // broken: skipped, kept
    // a has a readable record. a#1, a#2 and ../a are bad ids, b's record lacks last_saved, and c
    // has none.
    EXPECT_EQ(running_instance_ids(root(), {"a", "a#1", "a#2", "b", "c", "../a"}), std::vector<std::string>{"a"});
    // The broken record is skipped but left in place.
    EXPECT_TRUE(fs::exists(running_json_path(root(), "b")));
}

}  // namespace
}  // namespace qm::session
