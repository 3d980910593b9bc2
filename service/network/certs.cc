/*
 * Builds P-256 keys and SHA-256-signed v3 certificates with OpenSSL and returns them as PEM text.
 * make_certificate_authority issues a self-signed CA; make_server_certificate reads that CA back
 * from PEM and uses it to sign a server certificate for one IP address. Both assemble a body
 * (serial, validity, subject, public key), add extensions against a signer, sign, then serialise.
 * Any OpenSSL failure along the way yields nullopt, and the owner types free everything on each
 * return path.
 */
#include "service/network/certs.h"

#include "service/network/openssl_owners.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace service {

namespace {

// Random serials of at most 127 bits stay non-negative and fit in 16 bytes.
constexpr int SerialBits = 127;

PkeyPtr make_p256_key() { return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// False when any of the three steps fails; the serial is written into the certificate's own serial
// field in place.
bool set_random_serial(X509* cert) {
  BnPtr serial(BN_new());
  return serial && BN_rand(serial.get(), SerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// A v3 certificate with serial, validity, subject CN and public key set; the
// signer and extensions are the caller's.
X509Ptr make_certificate_body(std::string_view common_name, EVP_PKEY* key,
                              long not_before_offset, long not_after_offset) {
  // Version value 2 means v3; the validity offsets are seconds relative to now.
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !set_random_serial(cert.get()) ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before_offset) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_offset) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  // The common name is copied to get a terminated string.
  X509_NAME* name = X509_get_subject_name(cert.get());
  std::string cn(common_name);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                 -1, 0) != 1) {
    return nullptr;
  }
  return cert;
}

// signer is the issuer the context reads, so the authority key identifier copies the signer's
// subject key identifier; with no config database, every value must be given inline.
bool add_extension(X509* cert, X509* signer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(
      X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::optional<PemPair> to_pem(X509* cert, EVP_PKEY* key) {
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  // The private key is written without encryption.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  // Copies each memory BIO's contents while the BIOs are still alive.
  auto text_of = [](BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
  };
  return PemPair{text_of(cert_bio.get()), text_of(key_bio.get())};
}

// Reads only the first certificate in pem; nullptr when there is none or it fails to parse.
X509Ptr read_certificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

PkeyPtr read_private_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace

std::optional<PemPair> make_certificate_authority(std::string_view common_name,
                                                  long not_before_offset_seconds,
                                                  long not_after_offset_seconds) {
  PkeyPtr key = make_p256_key();
  if (!key) return std::nullopt;
  X509Ptr cert = make_certificate_body(common_name, key.get(), not_before_offset_seconds,
                                       not_after_offset_seconds);
  // Self-issued: the certificate is its own signer, so its issuer equals its subject and it is
  // signed with its own key.
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
      !add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return std::nullopt;
  }
  return to_pem(cert.get(), key.get());
}

std::optional<PemPair> make_server_certificate(const PemPair& ca, std::string_view ip_address,
                                               long not_before_offset_seconds,
                                               long not_after_offset_seconds,
                                               const std::string& private_key_pem) {
  X509Ptr ca_cert = read_certificate(ca.certificate);
  PkeyPtr ca_key = read_private_key(ca.private_key);
  // An empty private_key_pem makes a fresh key; otherwise the given key is certified.
  PkeyPtr key = private_key_pem.empty() ? make_p256_key() : read_private_key(private_key_pem);
  if (!ca_cert || !ca_key || !key) return std::nullopt;
  X509Ptr cert = make_certificate_body(ip_address, key.get(), not_before_offset_seconds,
                                       not_after_offset_seconds);
  X509* signer = ca_cert.get();
  // ip_address becomes both the subject CN and an IP subject alternative name; text that is not an
  // IP address makes that extension fail, so the call returns nullopt.
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
      !add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") ||
      !add_extension(cert.get(), signer, NID_subject_alt_name,
                     "IP:" + std::string(ip_address)) ||
      !add_extension(cert.get(), signer, NID_subject_key_identifier, "hash") ||
      !add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    return std::nullopt;
  }
  return to_pem(cert.get(), key.get());
}

}  // namespace service
