/*
 * Checks the certificate helpers against OpenSSL's own verifier. Each test makes a CA and server
 * pairs with make_certificate_authority and make_server_certificate. verify_for_ip then runs the
 * chain and IP checks a TLS client would, so each case is judged by a single X509_V_ code. The
 * last two tests cover inputs the helpers refuse, and show that make_server_context_from_pem
 * rejects a certificate paired with another key.
 */
#include "service/network/certs.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "service/network/openssl_owners.h"
#include "service/network/tls.h"

namespace service {

namespace {

// Validity bounds are offsets in seconds from now. For example, -Hour, Hour makes a certificate
// valid from an hour ago to an hour ahead.
constexpr long Hour = 3600;

// Parses the first PEM certificate in the text, giving null when none parses. The BIO is freed at
// once because the returned X509 is a separate object.
X509Ptr read_pem_certificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

// What a TLS client checks: the chain to the CA and the IP address. Returns
// the X509_V_ code (X509_V_OK on success).
int verify_for_ip(const PemPair& server, const PemPair& ca, const char* ip) {
  X509Ptr leaf = read_pem_certificate(server.certificate);
  X509Ptr root = read_pem_certificate(ca.certificate);
  // -1 is no X509_V_ code, so a PEM that does not parse fails every case instead of matching one.
  if (!leaf || !root) return -1;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                 X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  // Only the chosen CA is trusted and no intermediates are given, so a leaf from any other issuer
  // ends with X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY.
  X509_STORE_add_cert(store.get(), root.get());
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set1_ip_asc(param, ip);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (X509_verify_cert(ctx.get()) == 1) return X509_V_OK;
  return X509_STORE_CTX_get_error(ctx.get());
}

TEST(ServiceCertificates, ServerCertificateVerifiesOnlyWhereItShould) {
  std::optional<PemPair> ca = make_certificate_authority("test CA", -Hour, Hour);
  std::optional<PemPair> other_ca = make_certificate_authority("other CA", -Hour, Hour);
  ASSERT_TRUE(ca && other_ca);
  std::optional<PemPair> valid = make_server_certificate(*ca, "127.0.0.1", -Hour, Hour);
  std::optional<PemPair> expired = make_server_certificate(*ca, "127.0.0.1", -2 * Hour, -Hour);
  std::optional<PemPair> not_yet = make_server_certificate(*ca, "127.0.0.1", Hour, 2 * Hour);
  ASSERT_TRUE(valid && expired && not_yet);

  struct Case {
    const char* name;
    const PemPair& server;
    const PemPair& trusted;
    const char* ip;
    int want;
  } cases[] = {
      {"valid", *valid, *ca, "127.0.0.1", X509_V_OK},
      {"other address", *valid, *ca, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"expired", *expired, *ca, "127.0.0.1", X509_V_ERR_CERT_HAS_EXPIRED},
      {"not yet valid", *not_yet, *ca, "127.0.0.1", X509_V_ERR_CERT_NOT_YET_VALID},
      {"untrusted CA", *valid, *other_ca, "127.0.0.1",
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_for_ip(c.server, c.trusted, c.ip), c.want) << c.name;
  }
}

TEST(ServiceCertificates, ServerCertificateForIpv6Loopback) {
  std::optional<PemPair> ca = make_certificate_authority("test CA", -Hour, Hour);
  ASSERT_TRUE(ca);
  std::optional<PemPair> server = make_server_certificate(*ca, "::1", -Hour, Hour);
  ASSERT_TRUE(server);
  EXPECT_EQ(verify_for_ip(*server, *ca, "::1"), X509_V_OK);
}

TEST(ServiceCertificates, RejectsWhatIsNotAnIpAddressOrNotACa) {
  std::optional<PemPair> ca = make_certificate_authority("test CA", -Hour, Hour);
  ASSERT_TRUE(ca);
  // A host name is not an IP address, and a CA pair that does not parse cannot sign, so both calls
  // yield no certificate.
  EXPECT_FALSE(make_server_certificate(*ca, "localhost", -Hour, Hour));
  EXPECT_FALSE(make_server_certificate(PemPair{"junk", "junk"}, "127.0.0.1", -Hour, Hour));
}

TEST(ServiceCertificates, ServerContextNeedsTheMatchingKey) {
  std::optional<PemPair> ca = make_certificate_authority("test CA", -Hour, Hour);
  ASSERT_TRUE(ca);
  std::optional<PemPair> server = make_server_certificate(*ca, "127.0.0.1", -Hour, Hour);
  ASSERT_TRUE(server);
  std::string error;
  EXPECT_TRUE(make_server_context_from_pem(*server, &error)) << error;
  // This pairs the server's certificate with the CA's private key, so the context must be refused
  // with an error that says mismatch.
  PemPair mismatched{server->certificate, ca->private_key};
  EXPECT_FALSE(make_server_context_from_pem(mismatched, &error));
  EXPECT_NE(error.find("mismatch"), std::string::npos) << error;
}

}  // namespace

}  // namespace service
