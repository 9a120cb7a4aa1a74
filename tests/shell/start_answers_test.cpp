// The main page's start-up answers: given from any thread in any order, and
// written as a script that hands the page an object with each in the
// bridge's form, whatever text the answers carry.

#include "app/shell/ui/start_answers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::app::ui {
namespace {

// `answers_of` cuts these exact ends off the script to read the object between them as JSON.
constexpr std::string_view prefix = R"(Object.defineProperty(window, "__quillmarshStart", {value: )";
constexpr std::string_view suffix = "});\n";

// The script's object, read back as the JSON it is written in.
nlohmann::json answers_of(const std::string& script) {
    EXPECT_TRUE(script.starts_with(prefix)) << script;
    EXPECT_TRUE(script.ends_with(suffix)) << script;
    // Anything beyond ASCII must reach the script escaped, so no raw byte can be read other than
    // as the JSON meant.
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << "only ASCII: no character a script could read otherwise";
    return nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
}

TEST(StartAnswers, TheLastAnswerCompletesTheScriptWithEachInTheBridgeForm) {
    StartAnswers answers;
    EXPECT_EQ(answers_of(answers.script()), nlohmann::json::object()) << "nothing in yet: the page asks for all";
    // In the bridge form a failure is stored as "0" plus its text and a success as "1" plus its
    // text.
    EXPECT_FALSE(answers.give("player_info", false, "accounts file unreadable"));
    // A command outside the start set is not kept, and a repeated command keeps its first answer.
    EXPECT_FALSE(answers.give("running_instances", true, "[]")) << "not answered ahead";
    EXPECT_FALSE(answers.give("player_info", true, "null")) << "a second answer";
    EXPECT_EQ(answers_of(answers.script()), (nlohmann::json{{"player_info", "0accounts file unreadable"}}));
    // `give` returns true only for the answer that fills the last missing start command, here
    // get_settings.
    EXPECT_TRUE(answers.give("get_settings", true, R"({"language":"en"})"));
    EXPECT_EQ(answers_of(answers.script()), (nlohmann::json{{"get_settings", R"(1{"language":"en"})"},
                                                            {"player_info", "0accounts file unreadable"}}));
}

TEST(StartAnswers, AnyTextStaysInsideItsString) {
    // These texts try to close the string or the script tag, carry line separators, break UTF-8 or
    // go beyond ASCII.
    const std::string texts[] = {
        R"({"name":"\"};alert(1);//","path":"C:\\Spiele"})",
        "</script><script>alert(1)</script>",
        "line\u2028separator\u2029and\nnewline",
        "\xff\xfe not UTF-8",
        "Ümläute und 表情 😀",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        StartAnswers answers;
        for (auto command : start_commands) answers.give(command, false, text);
        const auto read = answers_of(answers.script());
        ASSERT_EQ(read.size(), std::size(start_commands));
        const auto& got = read["get_settings"].get_ref<const std::string&>();
        // Each invalid byte becomes U+FFFD, written as EF BF BD in UTF-8.
        if (text.starts_with("\xff"))
            EXPECT_EQ(got, "0\xef\xbf\xbd\xef\xbf\xbd not UTF-8") << "replaced";
        else
            EXPECT_EQ(got, "0" + text);
    }
}

TEST(StartAnswers, AnswersFromManyThreadsCompleteItOnce) {
    StartAnswers answers;
    std::vector<std::thread> threads;
    std::atomic<int> completed{0};
    // Four rounds of every start command race; exactly one `give` may report completing the set.
    for (int round = 0; round < 4; ++round)
        for (auto command : start_commands)
            threads.emplace_back([&, command] {
                if (answers.give(command, true, "null")) ++completed;
            });
    for (auto& t : threads) t.join();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(answers_of(answers.script()).size(), std::size(start_commands));
}

}  // namespace
}  // namespace qm::app::ui
