#include "service/command/init.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/accounts/accounts.h"
#include "service/network/certs.h"
#include "service/network/tls.h"
#include "tests/service/support/raw_client.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

const char* const Files[] = {"ca.pem", "ca.key", "server.pem", "server.key", "address",
                             "accounts", "demo.key"};

constexpr long Hour = 3600;

class ServiceInit : public ::testing::Test {
 protected:
  bool init(std::vector<std::string>* report) {
    std::string error;
    bool ok = init_service_directory(service_dir, "127.0.0.1", report, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string read(const std::string& name) { return read_text_file(service_dir + "/" + name); }
  bool there(const std::string& name) {
    return std::filesystem::exists(service_dir + "/" + name);
  }
  // Whether server.pem and server.key there make a context whose certificate
  // names ip.
  bool serves(const std::string& ip) {
    std::string error;
    SslCtxPtr ctx = make_server_context_from_files(service_dir + "/server.pem",
                                                   service_dir + "/server.key", &error);
    return ctx && certificate_names_ip_address(ctx.get(), ip);
  }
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
  EXPECT_EQ(read("address"), "127.0.0.1\n");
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
  before[5] = read("accounts");

  std::vector<std::string> again;
  ASSERT_TRUE(init(&again));
  for (std::size_t i = 0; i < std::size(Files); ++i) {
    EXPECT_EQ(read(Files[i]), before[i]) << Files[i];
  }
  EXPECT_EQ(again, (std::vector<std::string>{
                       "kept server.pem, server.key, ca.pem and ca.key in " + service_dir +
                           " (server.pem names 127.0.0.1)",
                       "kept the address 127.0.0.1 in " + service_dir + "/address",
                       "kept the demo account (42 solves left); its API key is in " +
                           service_dir + "/demo.key"}));
}

// Each certificate or key that is there stays byte for byte; what is missing
// is made when it can be, and init stops otherwise, naming what is missing.
TEST_F(ServiceInit, MakesOnlyTheCertificatesAndKeysThatAreMissing) {
  struct Case {
    std::vector<std::string> removed;
    std::string want_error;  // "" when init makes the rest
  } cases[] = {
      {{"server.pem", "server.key"}, ""},
      {{"server.pem"}, ""},  // the key there gets a certificate
      {{"ca.pem", "ca.key", "server.pem"}, ""},
      {{"server.key"}, "/server.pem has no server.key beside it"},
      {{"ca.key", "server.pem", "server.key"},
       " has ca.pem but no ca.key, server.pem or server.key: init signs a server.pem only "
       "with ca.pem and ca.key, and replaces neither; add ca.key, or an own server.pem and "
       "server.key"},
      {{"ca.pem", "server.pem", "server.key"}, " has ca.key but no ca.pem, server.pem or "},
      {{"ca.key", "server.pem"}, " has ca.pem and server.key but no ca.key or server.pem"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(service_dir);
    std::vector<std::string> report;
    ASSERT_TRUE(init(&report));
    std::map<std::string, std::string> kept;
    for (const char* name : {"ca.pem", "ca.key", "server.pem", "server.key"}) {
      kept[name] = read(name);
    }
    for (const std::string& name : c.removed) {
      std::filesystem::remove(service_dir + "/" + name);
      kept.erase(name);
    }
    std::string error;
    report.clear();
    bool ok = init_service_directory(service_dir, "127.0.0.1", &report, &error);
    std::string name = c.removed[0] + (c.removed.size() > 1 ? " and more" : "") + " removed";
    EXPECT_EQ(ok, c.want_error.empty()) << name << ": " << error;
    EXPECT_NE(error.find(c.want_error), std::string::npos) << name << ": " << error;
    for (const auto& [file, text] : kept) EXPECT_EQ(read(file), text) << name << ", " << file;
    if (!ok) {
      for (const std::string& file : c.removed) EXPECT_FALSE(there(file)) << name << ", " << file;
      continue;
    }
    EXPECT_TRUE(serves("127.0.0.1")) << name;
    PemPair ca{read("ca.pem"), read("ca.key")};
    std::optional<PemPair> check = make_server_certificate(ca, "127.0.0.1", -Hour, Hour);
    EXPECT_TRUE(check) << name << ": ca.pem and ca.key are a pair";
  }
}

// An operator's own certificate and key, with their CA's certificate or
// without it, and no ca.key: kept as they are; the accounts are made.
TEST_F(ServiceInit, KeepsAnOperatorsOwnCertificateKeyAndCa) {
  std::optional<PemPair> ca = make_certificate_authority("an operator's CA", -Hour, Hour);
  ASSERT_TRUE(ca);
  std::optional<PemPair> server = make_server_certificate(*ca, "127.0.0.2", -Hour, Hour);
  ASSERT_TRUE(server);
  for (bool with_ca : {true, false}) {
    std::filesystem::remove_all(service_dir);
    std::filesystem::create_directory(service_dir);
    write_test_file(service_dir + "/server.pem", server->certificate);
    write_test_file(service_dir + "/server.key", server->private_key);
    if (with_ca) write_test_file(service_dir + "/ca.pem", ca->certificate);
    std::vector<std::string> report;
    std::string error;
    ASSERT_TRUE(init_service_directory(service_dir, "127.0.0.2", &report, &error))
        << with_ca << ": " << error;
    EXPECT_EQ(read("server.pem"), server->certificate) << with_ca;
    EXPECT_EQ(read("server.key"), server->private_key) << with_ca;
    EXPECT_EQ(there("ca.pem"), with_ca);
    if (with_ca) {
      EXPECT_EQ(read("ca.pem"), ca->certificate);
    }
    EXPECT_FALSE(there("ca.key")) << with_ca;
    EXPECT_EQ(read("address"), "127.0.0.2\n") << with_ca;
    EXPECT_EQ(read("accounts"), "sha256:" + test_sha256_hex(demo_key()) + " label=demo 100\n")
        << with_ca;
    ASSERT_GE(report.size(), 2u) << with_ca;
    EXPECT_EQ(report[1], std::string("kept server.pem") +
                             (with_ca ? ", server.key and ca.pem" : " and server.key") + " in " +
                             service_dir +
                             " (server.pem names 127.0.0.2)");
  }
}

// A kept certificate must name the address, and the address is the one
// recorded; either mistake stops init before it changes anything.
TEST_F(ServiceInit, RefusesAnAddressTheFolderIsNotFor) {
  std::vector<std::string> report;
  ASSERT_TRUE(init(&report));
  std::string error;
  EXPECT_FALSE(init_service_directory(service_dir, "127.0.0.3", &report, &error));
  EXPECT_EQ(error, "--address 127.0.0.3 differs from 127.0.0.1, the address " + service_dir +
                       "/address records; init changes no address (to make the folder for "
                       "another, remove address, server.pem and server.key from it first)");
  // A folder made before the record: its certificate decides.
  std::filesystem::remove(service_dir + "/address");
  EXPECT_FALSE(init_service_directory(service_dir, "127.0.0.3", &report, &error));
  EXPECT_EQ(error.rfind(service_dir + "/server.pem does not name 127.0.0.3 as an IP subject "
                                      "alternative name",
                        0),
            0u)
      << error;
  EXPECT_FALSE(there("address"));
  // Without --address it is recorded for the address its certificate names.
  EXPECT_TRUE(init_service_directory(service_dir, std::nullopt, &report, &error)) << error;
  EXPECT_EQ(read("address"), "127.0.0.1\n");
  // The recorded address is the one without --address.
  std::filesystem::remove_all(service_dir);
  ASSERT_TRUE(init_service_directory(service_dir, "127.0.0.2", &report, &error)) << error;
  ASSERT_TRUE(init_service_directory(service_dir, std::nullopt, &report, &error)) << error;
  EXPECT_TRUE(serves("127.0.0.2"));
  EXPECT_EQ(read("address"), "127.0.0.2\n");
}

TEST_F(ServiceInit, TakesOnlyAnAddressTheClientCanConnectTo) {
  struct Case {
    std::string address;
    bool usable;
  } cases[] = {
      {"127.0.0.1", true},       {"10.1.2.3", true},        {"192.168.0.255", true},
      {"223.255.255.254", true}, {"0.0.0.0", false},        {"255.255.255.255", false},
      {"224.0.0.1", false},      {"239.1.2.3", false},      {"::1", false},
      {"::ffff:127.0.0.1", false}, {"localhost", false},    {"solve.example.org", false},
      {"127.1", false},          {"127.0.0.01", false},     {"127.0.0.256", false},
      {"1.2.3.4.5", false},      {" 127.0.0.1", false},     {"127.0.0.1 ", false},
      {"", false},               {"0x7f.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(check_service_address(c.address, &error), c.usable) << "'" << c.address << "'";
    if (!c.usable) {
      EXPECT_EQ(error.rfind(c.address + " is not an address the client can use: ", 0), 0u)
          << error;
    }
  }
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
  EXPECT_EQ(again.size(), 3u) << "nothing to tighten or remove the second time";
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
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2], "converted 2 accounts in " + service_dir +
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
