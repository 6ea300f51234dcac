/*
 * Tests keptHostToken against a real Store on a scratch file, opening a new Store for each call as
 * a restart would. A counting Maker lets each test check which token came back and how many times
 * `make` ran.
 */
#include "host/store/host_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/testing/scratch_folder.h"

namespace host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Makes "aaaa…", "bbbb…", …: a new token each call, so that a test sees which one it got.
class Maker {
 public:
  // Calls give 'a'×64, then 'b'×64, and so on; the first six (a to f) are valid hex tokens.
  Result<std::string> operator()() { return std::string(64, static_cast<char>('a' + made_++)); }
  int made() const { return made_; }

 private:
  int made_ = 0;
};

class HostTokenTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> open(const std::string& file) {
    auto store = Store::open({file});
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
  }
  // The Store lives only for this call, so each call sees just what earlier calls left on disk.
  Result<std::string> token(const std::string& file, bool renew = false) {
    return keptHostToken(*open(file), renew, [this] { return maker_(); });
  }

  testing::ScratchFolder folder_;
  // Declared after folder_, so folder_ is constructed first.
  const std::string file_ = folder_.file("state.db");
  Maker maker_;
};

TEST_F(HostTokenTest, AFileKeepsItsTokenUntilANewOneIsAskedFor) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  EXPECT_EQ(*token(file_), a);
  EXPECT_EQ(*token(file_), a) << "the next start with the same state";
  EXPECT_EQ(*token(file_, true), b);
  EXPECT_EQ(*token(file_), b) << "the new one is kept";
  // The two plain reads in between reused the kept tokens, so `make` ran only twice.
  EXPECT_EQ(maker_.made(), 2);
  // Another file is another device, with a token of its own.
  EXPECT_EQ(*token(folder_.file("other.db")), std::string(64, 'c'));
}

TEST_F(HostTokenTest, DeletingTheAppKeepsTheToken) {
  {
    auto store = open(file_);
    ASSERT_TRUE(keptHostToken(*store, false, [this] { return maker_(); }));
    ASSERT_TRUE(store->forget(Keeper::device));
    ASSERT_TRUE(store->forget(Keeper::server));
  }
  EXPECT_EQ(*token(file_), std::string(64, 'a'));
}

TEST_F(HostTokenTest, InMemoryEachRunHasAFreshOne) {
  auto store = Store::open({std::string(Store::kInMemory)});
  ASSERT_TRUE(store);
  EXPECT_EQ(*keptHostToken(**store, false, [this] { return maker_(); }), std::string(64, 'a'));
  EXPECT_EQ(*keptHostToken(**store, false, [this] { return maker_(); }), std::string(64, 'b'));
  EXPECT_EQ(*(*store)->readHostValue(kHostTokenKey), std::nullopt);
}

TEST_F(HostTokenTest, AKeptValueThatIsNotSixtyFourHexDigitsMakesTheFileDamaged) {
  // The cases are empty, one short, one long, a non-hex letter and a trailing space.
  const std::string cases[] = {"", std::string(63, 'a'), std::string(65, 'a'),
                               std::string(63, 'a') + "g", std::string(63, 'a') + " "};
  for (const std::string& kept : cases) {
    ASSERT_TRUE(open(file_)->writeHostValue(kHostTokenKey, kept));
    const Result<std::string> read = token(file_);
    ASSERT_FALSE(read) << '"' << kept << '"';
    EXPECT_THAT(read.error().message, HasSubstr(file_ + " is damaged: the kept bridge token"));
    // An empty value is a substring of any message, so this check only means something for
    // non-empty values.
    if (!kept.empty()) {
      EXPECT_THAT(read.error().message, Not(HasSubstr(kept)));
    }
  }
  // Each case fails before `make` runs, so no token replaced the damaged value.
  EXPECT_EQ(maker_.made(), 0) << "a damaged file is left as it is";
  // 32 + 16 + 16 gives 64 digits with mixed case, which is accepted.
  ASSERT_TRUE(open(file_)->writeHostValue(kHostTokenKey, std::string(32, 'A') +
                                                             "0123456789abcdef"
                                                             "0123456789ABCDEF"));
  EXPECT_TRUE(token(file_));
}

TEST_F(HostTokenTest, ATokenThatCannotBeMadeIsAnErrorAndNothingIsKept) {
  auto store = open(file_);
  const Result<std::string> made =
      keptHostToken(*store, false, [] { return Result<std::string>(fail("no random bytes")); });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "no random bytes");
  EXPECT_EQ(*store->readHostValue(kHostTokenKey), std::nullopt);
}

}  // namespace
}  // namespace host
