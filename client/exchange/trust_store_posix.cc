/*
 * Points the context at OpenSSL's default certificate locations; true only when OpenSSL reports
 * success.
 */
#include "client/exchange/trust_store.h"

bool load_default_trust_store(SSL_CTX* context) {
  return SSL_CTX_set_default_verify_paths(context) == 1;
}
