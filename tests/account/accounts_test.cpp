/*
 * Tests the saved accounts file through its readers and writers. It covers: a round trip with
 * sealed tokens in compact, owner-only JSON; whole-file refusal of any malformed content; records
 * whose token cannot be opened, which are hidden yet kept; the order saves leave; exact uuid
 * matching; the copy kept of an unparsable file; a FIFO in the file's place; concurrent saves; and
 * error texts that name no token. The fixture's uuids() gives the saved uuids in the order
 * read_accounts returns them.
 */
#include "core/account/accounts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "account_test_util.hpp"
#include "core/platform/platform.hpp"

namespace qm::account {
namespace {

using test::read_text;
using test::write_text;

// The data folder is created up front so that every write has a folder to write into.
class AccountsTest : public test::DataDirTest {
protected:
    AccountsTest() { std::filesystem::create_directories(root()); }
    std::vector<std::string> uuids() {
        std::vector<std::string> out;
        for (const auto& a : read_accounts(root())) out.push_back(a.uuid);
        return out;
    }
    fs::path file() const { return accounts_path(root()); }
};

// Nothing is read before the first write. The file has no space or newline, its keys come in the
// order uuid, name, refresh_token, and it is mode 0600. Each token is sealed, so none of the test
// secrets appear in it, yet reading it back gives the plain tokens. Writing an empty list leaves
// "[]".
TEST_F(AccountsTest, WritesCompactOwnerOnlyWithSealedTokensAndReadsThemBack) {
    EXPECT_TRUE(read_accounts(root()).empty());
    write_accounts(root(), {{"u1", "Steve", test::saved_refresh}, {"u2", "Alex", test::new_refresh}});

    std::string text = read_text(file());
    test::expect_no_secret(text);
    auto doc = json::Document::parse(text);
    ASSERT_EQ(doc.value().size(), 2u);
    EXPECT_TRUE(platform::is_sealed(doc.value()[0]["refresh_token"].get<std::string>()));
    EXPECT_TRUE(text.starts_with(R"([{"uuid":"u1","name":"Steve","refresh_token":")")) << text;
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // Only the owner may read or write the file; group and other bits must all be clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back = read_accounts(root());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "Steve");
    EXPECT_EQ(back[0].refresh_token, test::saved_refresh);
    EXPECT_EQ(back[1].refresh_token, test::new_refresh);

    write_accounts(root(), {});
    EXPECT_EQ(read_text(file()), "[]");
}

// Any one fault makes the whole file read as empty, not just the faulty record.
TEST_F(AccountsTest, AnyFaultInTheFileReadsAsNoAccounts) {
    const std::string good = R"({"uuid":"u1","name":"n","refresh_token":"t"})";
    // The cases are: a missing token, a duplicate "uuid" key, a null token, a second record with a
    // numeric uuid (which also hides the good first one), an object instead of an array, trailing
    // text, a leading byte order mark, and an empty file.
    for (const std::string& bad : std::vector<std::string>{R"([{"uuid":"u1","name":"n"}])",
                            R"([{"uuid":"u1","name":"n","refresh_token":"t","uuid":"u2"}])",
                            R"([{"uuid":"u1","name":"n","refresh_token":null}])",
                            "[" + good + "," + R"({"uuid":1,"name":"n","refresh_token":"t"})" + "]",
                            "{\"accounts\":[" + good + "]}", "[" + good + "] x", "\xEF\xBB\xBF[" + good + "]", ""}) {
        write_text(file(), bad);
        EXPECT_TRUE(read_accounts(root()).empty()) << bad;
    }
}

// A plain token and an unknown "skin" key still read. The next save rewrites the whole file,
// sealing the old plain token too and dropping the extra key.
TEST_F(AccountsTest, PlainTokensAndExtraKeysReadAndAreRewrittenSealed) {
    write_text(file(), R"([{"uuid":"u1","name":"Steve","refresh_token":")" + test::saved_refresh +
                           R"(","skin":"x"}])");
    auto list = read_accounts(root());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].refresh_token, test::saved_refresh);

    save_account(root(), {"u2", "Alex", test::new_refresh});
    std::string text = read_text(file());
    test::expect_no_secret(text);
    EXPECT_EQ(text.find("skin"), std::string::npos);
    // The first record keeps its token through the rewrite, now stored sealed.
    EXPECT_EQ(read_accounts(root())[0].refresh_token, test::saved_refresh);
}

// Changing one character in the middle of a sealed token makes it unopenable. Reading skips that
// record but still returns the plain-token record u2.
TEST_F(AccountsTest, ARecordWhoseTokenCannotBeOpenedIsLeftOutButKeptInTheFile) {
    write_accounts(root(), {{"u1", "Steve", test::saved_refresh}});
    std::string sealed = json::Document::parse(read_text(file())).value()[0]["refresh_token"].get<std::string>();
    // Swapping between 'A' and 'B' guarantees the character really changes, whatever it was.
    char& c = sealed[sealed.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    const std::string closed = R"({"uuid":"u1","name":"Steve","refresh_token":")" + sealed + R"("})";
    write_text(file(), "[" + closed + R"(,{"uuid":"u2","name":"Alex","refresh_token":"plain"}])");
    EXPECT_EQ(uuids(), std::vector<std::string>{"u2"});

    // Writers keep it as it stands: with the right key it would open again.
    save_account(root(), {"u3", "Kai", "t3"});
    // After a save and a removal, the unopenable record still leads the file byte for byte, so
    // writers carry it over unread.
    update_accounts(root(), [](auto& list) { list = without_account(std::move(list), "u2"); });
    EXPECT_TRUE(read_text(file()).starts_with("[" + closed + ",")) << read_text(file());
    EXPECT_EQ(uuids(), std::vector<std::string>{"u3"});

    // A new sign-in of that account replaces it, and a removal drops it.
    save_account(root(), {"u1", "Steve", "t1"});
    // Saving u1 again puts it last, after u3, and the old sealed text is gone from the file.
    EXPECT_EQ(uuids(), (std::vector<std::string>{"u3", "u1"}));
    EXPECT_EQ(read_text(file()).find(sealed), std::string::npos);
    write_text(file(), "[" + closed + "]");
    // A removal by uuid drops even a record whose token cannot be opened, leaving "[]".
    remove_saved_account(root(), "u1");
    EXPECT_EQ(read_text(file()), "[]");
}

// Saving an existing uuid moves it to the end under its new name. Removing "U1" removes nothing,
// because uuids match case for case.
TEST_F(AccountsTest, SavingMovesTheAccountToTheEndAndUuidsCompareExactly) {
    save_account(root(), {"u1", "Steve", "t1"});
    save_account(root(), {"u2", "Alex", "t2"});
    save_account(root(), {"u1", "Steve2", "t3"});
    EXPECT_EQ(uuids(), (std::vector<std::string>{"u2", "u1"}));
    EXPECT_EQ(read_accounts(root())[1].name, "Steve2");

    update_accounts(root(), [](auto& list) { list = without_account(std::move(list), "U1"); });
    EXPECT_EQ(uuids(), (std::vector<std::string>{"u2", "u1"}));
}

// The trailing comma makes the file unparsable. Before the save replaces it, its exact text is
// copied to accounts.json.unreadable, and the new file holds only u2.
TEST_F(AccountsTest, AnUnreadableFileIsKeptBesideItBeforeItIsReplaced) {
    const std::string broken = R"([{"uuid":"u1","name":"Steve","refresh_token":"t1"},])";
    write_text(file(), broken);
    save_account(root(), {"u2", "Alex", "t2"});
    EXPECT_EQ(uuids(), std::vector<std::string>{"u2"});
    EXPECT_EQ(read_text(root() / "accounts.json.unreadable"), broken);
}

TEST_F(AccountsTest, AFileThatCannotBeReadIsNeverReplaced) {
    // Something that cannot be read as a file stands at its place (root reads
    // any file, so permissions would not show it).
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_TRUE(read_accounts(root()).empty());
    // The save fails with a text that starts with the file's name and holds no token. The FIFO is
    // left standing and no .unreadable copy is made.
    std::string text = test::error_of([&] { save_account(root(), {"u1", "Steve", test::new_refresh}); });
    EXPECT_TRUE(text.starts_with("accounts.json cannot be read: ")) << text;
    test::expect_no_secret(text);
    EXPECT_TRUE(std::filesystem::is_fifo(file()));
    EXPECT_FALSE(std::filesystem::exists(root() / "accounts.json.unreadable"));
}

// Eight threads each save a distinct uuid at once. All eight are found afterwards, so no save
// overwrote another's record.
TEST_F(AccountsTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { save_account(root(), {"u" + std::to_string(i), "n", "t"}); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_accounts(root()).size(), 8u);
}

// A write into a folder that does not exist must fail, and its text must not carry the token being
// written.
TEST_F(AccountsTest, AFailedWriteNamesNoToken) {
    std::string text = test::error_of([&] { write_accounts(root() / "missing", {{"u1", "S", test::new_refresh}}); });
    EXPECT_NE(text, "no error");
    test::expect_no_secret(text);
}

}  // namespace
}  // namespace qm::account
