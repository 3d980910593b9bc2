#include "service/accounts.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace service {

namespace {

const std::string KeyA(64, 'a');
const std::string KeyB = std::string(63, 'B') + "0";
const std::string KeyC(64, '7');

TEST(ServiceAccounts, ParsesWellFormedText) {
  std::string error;
  std::optional<std::vector<Account>> accounts =
      parse_accounts(KeyA + " 5\n\n" + KeyB + "\t0\r\n", &error);
  ASSERT_TRUE(accounts) << error;
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].key, KeyA);
  EXPECT_EQ((*accounts)[0].solves_left, 5);
  EXPECT_EQ((*accounts)[1].key, KeyB);
  EXPECT_EQ((*accounts)[1].solves_left, 0);
  EXPECT_EQ(format_accounts(*accounts), KeyA + " 5\n" + KeyB + " 0\n");
}

TEST(ServiceAccounts, ReportsMalformedLinesWithoutQuotingThem) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {KeyA + "\n", "line 1: expected a key and a count"},
      {KeyA + " 1\n" + KeyA.substr(1) + " 1\n", "line 2: the key is not 64 hexadecimal"},
      {std::string(64, 'g') + " 1\n", "line 1: the key is not 64 hexadecimal"},
      {KeyA + " -1\n", "line 1: the count is not a whole number"},
      {KeyA + " 3x\n", "line 1: the count is not a whole number"},
      {"\n" + KeyA + " 1\n" + KeyA + " 2\n", "line 3: the key appears on an earlier line"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_accounts(c.text, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
    EXPECT_EQ(error.find(KeyA.substr(0, 8)), std::string::npos) << error;
  }
}

class ServiceAccountBook : public ::testing::Test {
 protected:
  void SetUp() override {
    book.path = dir.file("accounts");
    write_test_file(book.path, KeyA + " 2\n" + KeyB + " 0\n");
  }
  long long left_in_file(const std::string& key) {
    std::string error;
    std::optional<std::vector<Account>> accounts = load_accounts(book.path, &error);
    EXPECT_TRUE(accounts) << error;
    for (const Account& account : accounts.value_or(std::vector<Account>{})) {
      if (account.key == key) return account.solves_left;
    }
    return -1;
  }
  TempDir dir;
  AccountBook book;
};

TEST_F(ServiceAccountBook, ChargesUntilExhaustedAndKeepsTheFileCurrent) {
  Charge first = charge_one_solve(book, KeyA);
  EXPECT_EQ(first.result, ChargeResult::Charged);
  EXPECT_EQ(first.remaining, 1);
  EXPECT_EQ(left_in_file(KeyA), 1);

  Charge second = charge_one_solve(book, KeyA);
  EXPECT_EQ(second.result, ChargeResult::Charged);
  EXPECT_EQ(second.remaining, 0);

  EXPECT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::NoSolvesLeft);
  EXPECT_EQ(charge_one_solve(book, KeyB).result, ChargeResult::NoSolvesLeft);
  EXPECT_EQ(charge_one_solve(book, KeyC).result, ChargeResult::UnknownKey);
  EXPECT_EQ(charge_one_solve(book, "").result, ChargeResult::UnknownKey);
  EXPECT_EQ(read_text_file(book.path), KeyA + " 0\n" + KeyB + " 0\n");
  // The rewrite leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ServiceAccountBook, ConcurrentChargesTakeEachSolveOnce) {
  constexpr int Solves = 40;
  write_test_file(book.path, KeyA + " " + std::to_string(Solves) + "\n");
  std::atomic<int> charged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (charge_one_solve(book, KeyA).result == ChargeResult::Charged) ++charged;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(charged.load(), Solves);
  EXPECT_EQ(left_in_file(KeyA), 0);
}

TEST_F(ServiceAccountBook, SeesEditsMadeWhileRunning) {
  write_test_file(book.path, KeyC + " 7\n");
  Charge charge = charge_one_solve(book, KeyC);
  EXPECT_EQ(charge.result, ChargeResult::Charged);
  EXPECT_EQ(charge.remaining, 6);
  EXPECT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::UnknownKey);
}

TEST_F(ServiceAccountBook, MissingOrMalformedFileFailsTheCharge) {
  write_test_file(book.path, "not an account\n");
  Charge malformed = charge_one_solve(book, KeyA);
  EXPECT_EQ(malformed.result, ChargeResult::StoreFailed);
  EXPECT_NE(malformed.error.find("line 1"), std::string::npos) << malformed.error;

  std::filesystem::remove(book.path);
  EXPECT_EQ(charge_one_solve(book, KeyA).result, ChargeResult::StoreFailed);
}

}  // namespace

}  // namespace service
