#pragma once

// The platform's default trust store (trust_store_posix.cc,
// trust_store_windows.cc), used when no trust anchors are built in.

#include <openssl/ssl.h>

// Makes the context trust the platform's default certificate authorities:
// OpenSSL's default paths (SSL_CERT_FILE, SSL_CERT_DIR) on POSIX, the system
// ROOT store on Windows. False when none could be loaded.
bool load_default_trust_store(SSL_CTX* context);
