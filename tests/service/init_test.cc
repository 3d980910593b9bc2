#include "service/command/init.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/accounts/accounts.h"
#include "service/network/tls.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

const char* const Files[] = {"ca.pem", "ca.key", "server.pem", "server.key", "accounts",
                             "demo.key"};

class ServiceInit : public ::testing::Test {
 protected:
  bool init(std::vector<std::string>* report) {
    std::string error;
    bool ok = init_service_directory(service_dir, "127.0.0.1", report, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string read(const char* name) { return read_text_file(service_dir + "/" + name); }
  std::string demo_key() {
    std::string text = read("demo.key");
    return text.substr(0, text.find('\n'));
  }
  TempDir dir;
  std::string service_dir = dir.file("service");
};

TEST_F(ServiceInit, MakesEveryFileWithPrivateKeysPrivate) {
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  for (const char* name : Files) {
    EXPECT_TRUE(std::filesystem::exists(service_dir + "/" + name)) << name;
  }
  for (const char* name : {"ca.key", "server.key", "accounts", "demo.key"}) {
    struct stat info {};
    ASSERT_EQ(::stat((service_dir + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  std::string key = demo_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(read("accounts"), "sha256:" + test_sha256_hex(key) + " label=demo 100\n");
  for (const std::string& line : report) {
    EXPECT_EQ(line.find(key.substr(0, 8)), std::string::npos) << line;
  }
  std::string error;
  EXPECT_TRUE(make_server_context_from_files(service_dir + "/server.pem",
                                             service_dir + "/server.key", &error))
      << error;
}

TEST_F(ServiceInit, RunningAgainKeepsWhatIsThere) {
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  std::vector<std::string> before;
  for (const char* name : Files) before.push_back(read(name));
  write_test_file(service_dir + "/accounts", "sha256:" + test_sha256_hex(demo_key()) + " 42\n");
  before[4] = read("accounts");

  std::vector<std::string> again;
  ASSERT_TRUE(init(&again));
  for (std::size_t i = 0; i < std::size(Files); ++i) {
    EXPECT_EQ(read(Files[i]), before[i]) << Files[i];
  }
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].rfind("kept the existing certificates", 0), 0u) << again[0];
  EXPECT_EQ(again[1].rfind("kept the demo account (42 solves left)", 0), 0u) << again[1];
}

TEST_F(ServiceInit, RepairsWhatIsMissing) {
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  std::string ca = read("ca.pem");
  std::string key = demo_key();
  std::filesystem::remove(service_dir + "/server.key");
  std::filesystem::remove(service_dir + "/accounts");

  ASSERT_TRUE(init(&report));
  // A lone certificate cannot be remade without the other half of its pair, so all four are new.
  EXPECT_NE(read("ca.pem"), ca);
  EXPECT_EQ(demo_key(), key);
  EXPECT_EQ(read("accounts"), "sha256:" + test_sha256_hex(key) + " label=demo 100\n");
}

TEST_F(ServiceInit, TightensAnExistingDirectoryAndRemovesCopiesLeftByAKilledWrite) {
  std::filesystem::create_directory(service_dir);
  std::filesystem::permissions(service_dir, std::filesystem::perms(0755));
  write_test_file(service_dir + "/.demo.key.Qw3rty", std::string(64, 'd') + "\n");
  write_test_file(service_dir + "/.accounts.Qw3rty", std::string(64, 'd') + " 100\n");
  write_test_file(service_dir + "/notes", "the operator's own file\n");
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  struct stat info {};
  ASSERT_EQ(::stat(service_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(service_dir + "/.demo.key.Qw3rty"));
  EXPECT_FALSE(std::filesystem::exists(service_dir + "/.accounts.Qw3rty"));
  EXPECT_TRUE(std::filesystem::exists(service_dir + "/notes"));
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[0], "tightened " + service_dir + " to mode 0700");
  EXPECT_EQ(report[1], "removed 1 temporary copies of " + service_dir +
                           "/accounts left by an interrupted write");
  EXPECT_EQ(report[2], "removed 1 temporary copies of " + service_dir +
                           "/demo.key left by an interrupted write");

  std::vector<std::string> again;
  ASSERT_TRUE(init(&again));
  EXPECT_EQ(again.size(), 2u) << "nothing to tighten or remove the second time";
}

TEST_F(ServiceInit, ConvertsAccountsHoldingKeysInClear) {
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  std::string other(64, 'e');
  write_test_file(service_dir + "/accounts", demo_key() + " 3\n" + other + " 1\n");
  std::vector<std::string> again;
  ASSERT_TRUE(init(&again));
  EXPECT_EQ(read("accounts"), "sha256:" + test_sha256_hex(demo_key()) + " 3\nsha256:" +
                                  test_sha256_hex(other) + " 1\n");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[1], "converted 2 accounts in " + service_dir +
                          "/accounts from keys in clear to SHA-256 hashes");
}

TEST_F(ServiceInit, ReportsMalformedAccounts) {
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  write_test_file(service_dir + "/accounts", "garbage\n");
  std::string error;
  EXPECT_FALSE(init_service_directory(service_dir, "127.0.0.1", &report, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

}  // namespace

}  // namespace service
