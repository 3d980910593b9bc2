#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// Certificates for the local service, made with OpenSSL: a certificate
// authority and a server certificate it signs. Keys are EC P-256. Used by
// `solve-service init` and by tests that need their own chain.

// A certificate and its private key, both in PEM.
struct PemPair {
  std::string certificate;
  std::string private_key;
};

// A self-signed CA certificate with the given common name, valid from now +
// not_before_offset_seconds to now + not_after_offset_seconds. Returns
// nothing when OpenSSL fails.
std::optional<PemPair> make_certificate_authority(std::string_view common_name,
                                                  long not_before_offset_seconds,
                                                  long not_after_offset_seconds);

// A server certificate for ip_address (IPv4 or IPv6 text; it is the common
// name and an IP subject alternative name, with serverAuth usage), signed by
// ca, valid over the given offsets from now, for the private key in
// private_key_pem or, when that is empty, a new one (the pair holds it).
// Returns nothing when ca or the key cannot be read, the address is not an
// IP address, or OpenSSL fails.
std::optional<PemPair> make_server_certificate(const PemPair& ca,
                                               std::string_view ip_address,
                                               long not_before_offset_seconds,
                                               long not_after_offset_seconds,
                                               const std::string& private_key_pem = "");

}  // namespace service
