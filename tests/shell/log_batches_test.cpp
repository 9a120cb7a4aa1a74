/*
 * Tests a per-id store of waiting log batches, where each batch is a JSON pair of an id and an
 * array of lines. `add` reports whether the id had no waiting delivery, joined one or was refused.
 * `take` hands back the joined batch once and clears it.
 */
#include "app/shell/ui/log_batches.hpp"

#include <gtest/gtest.h>

namespace qm::app::ui {
namespace {

using json = nlohmann::ordered_json;

json batch(const std::string& id, std::initializer_list<const char*> lines) {
    json out = json::array();
    for (const char* l : lines) out.push_back(l);
    return json::array({id, out});
}

TEST(LogBatches, BatchesJoinTheWaitingDeliveryAndKeepTheNewestLines) {
    LogBatches waiting(3);
    EXPECT_EQ(waiting.add(batch("a", {"1", "2"})), LogBatches::Added::first);
    EXPECT_EQ(waiting.add(batch("b", {"x"})), LogBatches::Added::first);
    EXPECT_EQ(waiting.add(batch("a", {"3", "4"})), LogBatches::Added::joined);
    EXPECT_EQ(waiting.add(json::array({"a", "not lines"})), LogBatches::Added::refused);
    EXPECT_EQ(waiting.add(json("a")), LogBatches::Added::refused);

    EXPECT_EQ(waiting.take("a").dump(), R"(["a",["2","3","4"]])");
    EXPECT_TRUE(waiting.take("a").is_null());
    EXPECT_EQ(waiting.take("b").dump(), R"(["b",["x"]])");
    // Once taken, the next batch needs a delivery of its own.
    EXPECT_EQ(waiting.add(batch("a", {"5"})), LogBatches::Added::first);
    EXPECT_EQ(waiting.take("a").dump(), R"(["a",["5"]])");
}

}  // namespace
}  // namespace qm::app::ui
