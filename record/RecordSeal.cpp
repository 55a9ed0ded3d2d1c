// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordSeal.h"

#include "record/Sqlite.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Holds the libcrypto handles for one sealer. The destructor frees the MAC context before the MAC
// it was made from.
struct TSealer::TContexts {
  // The SHA-256 context is created even for a keyed sealer. If it cannot be created, the
  // constructor refuses both kinds of sealer.
  EVP_MD_CTX* Digest = EVP_MD_CTX_new();
  EVP_MAC* Mac = nullptr;
  EVP_MAC_CTX* MacContext = nullptr;
  // Records whether the key has already been handed to MacContext, so later EVP_MAC_init calls can
  // pass no key and reuse it.
  bool MacReady = false;

  ~TContexts() {
    EVP_MD_CTX_free(Digest);
    EVP_MAC_CTX_free(MacContext);
    EVP_MAC_free(Mac);
  }
};

// The HMAC implementation is fetched only when a key is given. An empty key leaves Mac and
// MacContext null, and Seal() then takes the SHA-256 path.
TSealer::TSealer(const QByteArray& key) : Key(key), Contexts(std::make_unique<TContexts>()) {
  if (!Contexts->Digest) throw ERecordError(QStringLiteral("libcrypto has no SHA-256 context to give"));
  if (Key.isEmpty()) return;
  Contexts->Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  Contexts->MacContext = Contexts->Mac ? EVP_MAC_CTX_new(Contexts->Mac) : nullptr;
  if (!Contexts->MacContext) throw ERecordError(QStringLiteral("libcrypto offers no HMAC"));
}

TSealer::~TSealer() = default;

// The result depends on the previous seal first and the canonical bytes second, which is what
// chains each minute to the one before it. Any libcrypto failure, or an output that is not 32
// bytes, throws instead of returning a partial seal.
TSeal TSealer::Seal(const TSeal& previous, const std::string& canonical) {
  TSeal out{};
  bool done;
  if (!Keyed()) {
    unsigned int size = 0;
    done = EVP_DigestInit_ex2(Contexts->Digest, EVP_sha256(), nullptr) &&
           EVP_DigestUpdate(Contexts->Digest, previous.data(), previous.size()) &&
           EVP_DigestUpdate(Contexts->Digest, canonical.data(), canonical.size()) &&
           EVP_DigestFinal_ex(Contexts->Digest, out.data(), &size) && size == out.size();
  } else {
    // This is a writable array because OSSL_PARAM_construct_utf8_string takes a non-const char
    // pointer.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // The key is handed over once; later minutes reuse it.
    const bool ready = Contexts->MacReady
                           ? EVP_MAC_init(Contexts->MacContext, nullptr, 0, nullptr)
                           : EVP_MAC_init(Contexts->MacContext, reinterpret_cast<const unsigned char*>(Key.constData()),
                                          static_cast<std::size_t>(Key.size()), params);
    // A failed init leaves MacReady false, so the next call hands the key over again.
    Contexts->MacReady = ready;
    std::size_t size = 0;
    done = ready && EVP_MAC_update(Contexts->MacContext, previous.data(), previous.size()) &&
           EVP_MAC_update(Contexts->MacContext, reinterpret_cast<const unsigned char*>(canonical.data()),
                          canonical.size()) &&
           EVP_MAC_final(Contexts->MacContext, out.data(), &size, out.size()) && size == out.size();
  }
  if (!done) throw ERecordError(QStringLiteral("libcrypto could not compute a seal"));
  return out;
}

// Starts from a value-initialized previous seal and a fixed text holding the record id in hex. A
// keyed sealer and an unkeyed one therefore begin different chains for the same record.
TSeal TSealer::Genesis(const QByteArray& recordId) {
  return Seal(TSeal{}, "velmora record " + recordId.toHex().toStdString());
}

// Uses a text different from Genesis's, so the stored check does not reveal the chain's starting
// seal. Another key yields other bytes for the same id.
QByteArray TSealer::KeyCheck(const QByteArray& recordId) {
  const TSeal check = Seal(TSeal{}, "velmora record key " + recordId.toHex().toStdString());
  return QByteArray(reinterpret_cast<const char*>(check.data()), static_cast<qsizetype>(check.size()));
}

QByteArray ReadRecordKey(const QString& path) {
  const auto refuse = [&](const QString& why) {
    throw ERecordError::ForCaller(QStringLiteral("the key file %1 %2").arg(path, why));
  };
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the fstat check then refuses as not
  // being a regular file.
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) refuse(QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  struct stat st {};
  QByteArray key;
  QString problem;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    problem = QStringLiteral("is not a regular file");
  else if (st.st_mode & (S_IROTH | S_IWOTH))
    problem = QStringLiteral(
        "may be read or written by any user: chmod o-rw it (or hand it over with systemd's "
        "LoadCredential=)");
  else if (st.st_size > kMaxRecordKeyBytes)
    problem = QStringLiteral("is larger than %1 bytes").arg(kMaxRecordKeyBytes);
  else {
    // Reads up to one byte more than the limit. A file that grew past the limit after fstat then
    // still reaches the length check below and is refused.
    key.resize(kMaxRecordKeyBytes + 1);
    const ssize_t got = ::read(fd, key.data(), static_cast<std::size_t>(key.size()));
    key.resize(got < 0 ? 0 : got);
    if (got < 0) problem = QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
  }
  ::close(fd);
  if (!problem.isEmpty()) refuse(problem);
  // Whitespace at both ends is dropped. For example, a 17-byte file holding a 16-byte key plus a
  // trailing newline gives a 16-byte key.
  key = key.trimmed();
  if (key.size() < kMinRecordKeyBytes || key.size() > kMaxRecordKeyBytes)
    refuse(QStringLiteral("holds %1 bytes; a key has %2 to %3")
               .arg(key.size())
               .arg(kMinRecordKeyBytes)
               .arg(kMaxRecordKeyBytes));
  return key;
}

// Produces 64 lower-case hexadecimal digits, because QByteArray::toHex writes lower case.
QString SealHex(const TSeal& seal) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(seal.data()), static_cast<qsizetype>(seal.size())).toHex());
}
