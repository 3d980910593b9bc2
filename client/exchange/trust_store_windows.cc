/*
 * Copies each certificate of the Windows ROOT system store into the context's OpenSSL store,
 * parsing each from DER and skipping any that fail to parse or add.
 */
#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

#include "client/exchange/trust_store.h"

bool load_default_trust_store(SSL_CTX* context) {
  HCERTSTORE system_store = CertOpenSystemStoreW(0, L"ROOT");
  if (system_store == nullptr) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int loaded = 0;
  const CERT_CONTEXT* entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(system_store, entry)) != nullptr) {
    const unsigned char* der = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
    if (certificate == nullptr) continue;
    if (X509_STORE_add_cert(store, certificate) == 1) ++loaded;
    X509_free(certificate);
  }
  CertCloseStore(system_store, 0);
  // Success needs at least one added certificate, so an empty store counts as failure.
  return loaded > 0;
}
