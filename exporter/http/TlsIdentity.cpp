// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/TlsIdentity.h"

#include <microhttpd.h>

#include <vector>

namespace {

// Pairs kept after they were replaced: a connection lives seconds, a reload comes far less often.
constexpr std::size_t kKept = 8;
// Certificates a chain may hold.
constexpr unsigned kLongestChain = 16;

// The datum borrows the string's bytes without copying them, so the string must outlive it. The
// const_cast only fits the field type.
gnutls_datum_t Datum(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), unsigned(text.size())};
}

}  // namespace

// A TPair owns the imported chain entries and the key, and its destructor deinitializes each of
// them. Whatever the vector holds when the pair dies is therefore freed.
struct TTlsIdentity::TPair {
  std::vector<gnutls_pcert_st> Chain;
  gnutls_privkey_t Key = nullptr;
  ~TPair() {
    for (gnutls_pcert_st& certificate : Chain) gnutls_pcert_deinit(&certificate);
    if (Key) gnutls_privkey_deinit(Key);
  }
};

TTlsIdentity::TTlsIdentity() = default;
TTlsIdentity::~TTlsIdentity() = default;

std::string TTlsIdentity::Set(const std::string& certPem, const std::string& keyPem) {
  auto pair = std::make_unique<TPair>();
  pair->Chain.resize(kLongestChain);
  // `length` goes in as the room in Chain (kLongestChain) and comes back as the count imported.
  // The vector is then cut to that count, so the destructor deinitializes only entries that were
  // filled.
  unsigned length = kLongestChain;
  const gnutls_datum_t cert = Datum(certPem), key = Datum(keyPem);
  int result = gnutls_pcert_list_import_x509_raw(pair->Chain.data(), &length, &cert, GNUTLS_X509_FMT_PEM, 0);
  if (result < 0) {
    // Cleared so the destructor deinitializes none of the entries after a failed import.
    pair->Chain.clear();
    return std::string("the certificate cannot be read: ") + gnutls_strerror(result);
  }
  pair->Chain.resize(length);
  if ((result = gnutls_privkey_init(&pair->Key)) >= 0)
    result = gnutls_privkey_import_x509_raw(pair->Key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
  // On failure the pair is dropped here and its destructor frees the chain and, if it was
  // initialized, the key. Nothing in force changes.
  if (result < 0) return std::string("the key cannot be read: ") + gnutls_strerror(result);
  const std::lock_guard lock(Mutex);
  Pairs.push_back(std::move(pair));
  // Retrieve hands out raw pointers into a pair, so a replaced pair is kept through the next kKept
  // - 1 Sets. The ninth pair pushed drops the oldest.
  if (Pairs.size() > kKept) Pairs.pop_front();
  return {};
}

int TTlsIdentity::Retrieve(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                           gnutls_pcert_st** chain, unsigned int* chainLength, gnutls_privkey_t* key) {
  // The session's pointer is the library's connection, and its socket context is the TTlsIdentity
  // set when the connection starts. A missing link at any step returns -1, which fails the
  // handshake.
  auto* connection = static_cast<MHD_Connection*>(gnutls_session_get_ptr(session));
  const MHD_ConnectionInfo* info =
      connection ? MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT) : nullptr;
  const auto* identity = info ? static_cast<const TTlsIdentity*>(info->socket_context) : nullptr;
  if (!identity) return -1;
  const std::lock_guard lock(identity->Mutex);
  if (identity->Pairs.empty()) return -1;
  // The newest pair is handed over as pointers it still owns. The lock only guards the deque while
  // the pointers are read.
  TPair& pair = *identity->Pairs.back();
  *chain = pair.Chain.data();
  *chainLength = unsigned(pair.Chain.size());
  *key = pair.Key;
  return 0;
}
