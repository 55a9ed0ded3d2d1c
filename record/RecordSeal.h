// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The seal of a minute: SHA-256 over the previous minute's seal and the minute's canonical
// bytes, or HMAC-SHA-256 under the record's key, so that whoever can write the file but holds no
// key cannot seal an edit again. libcrypto computes both.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

using TSeal = std::array<std::uint8_t, 32>;

// A key file is read only when it is a regular file of 16 to 4,096 bytes that others can neither
// read nor write; blanks at its ends are not part of the key.
inline constexpr int kMinRecordKeyBytes = 16;
inline constexpr int kMaxRecordKeyBytes = 4096;

class TSealer {
 public:
  // An empty key seals with SHA-256, any other with HMAC-SHA-256.
  explicit TSealer(const QByteArray& key = {});
  ~TSealer();
  TSealer(const TSealer&) = delete;
  TSealer& operator=(const TSealer&) = delete;

  bool Keyed() const { return !Key.isEmpty(); }
  TSeal Seal(const TSeal& previous, const std::string& canonical);
  // What the first minute of a record follows.
  TSeal Genesis(const QByteArray& recordId);
  // Lets a writer or a verifier tell at once that it holds another key than the record's.
  QByteArray KeyCheck(const QByteArray& recordId);

 private:
  struct TContexts;
  QByteArray Key;
  std::unique_ptr<TContexts> Contexts;
};

// Throws ERecordError naming the file and what is wrong with it.
QByteArray ReadRecordKey(const QString& path);

QString SealHex(const TSeal& seal);
