// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

// The server's certificate chain and key as the TLS library takes them in each handshake, so that
// a reload can replace them while serving: a connection gets the pair in force when it begins.
// Pairs replaced are kept a while, since the library may still read them for a connection that
// began with one: the newest few, the oldest let go first.
class TTlsIdentity {
 public:
  TTlsIdentity();
  TTlsIdentity(const TTlsIdentity&) = delete;
  TTlsIdentity& operator=(const TTlsIdentity&) = delete;
  ~TTlsIdentity();

  // A PEM chain and its key, from the next handshake on; empty, or why they cannot be read (the
  // web configuration's loader has checked that they belong together).
  std::string Set(const std::string& certPem, const std::string& keyPem);

  // The library's certificate callback (MHD_OPTION_HTTPS_CERT_CALLBACK): the identity is the one
  // the connection's socket context names (set when the connection starts).
  static int Retrieve(gnutls_session_t session, const gnutls_datum_t* authorities, int authorityCount,
                      const gnutls_pk_algorithm_t* algorithms, int algorithmCount, gnutls_pcert_st** chain,
                      unsigned int* chainLength, gnutls_privkey_t* key);

 private:
  struct TPair;
  mutable std::mutex Mutex;
  std::deque<std::unique_ptr<TPair>> Pairs;  // the one in force last
};
