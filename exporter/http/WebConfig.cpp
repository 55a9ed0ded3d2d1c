// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/WebConfig.h"

#include "exporter/core/RegularFile.h"

#include <gnutls/gnutls.h>
#include <yaml.h>

#include <cctype>
#include <map>

namespace {

// Far above any real configuration or PEM file; a larger one is a mistake, not a certificate.
constexpr std::size_t kConfigLimit = 64 * 1024;
// The same limit that the size message in Pem calls 1 MiB.
constexpr std::size_t kPemLimit = 1024 * 1024;
// The same count that the message in BasicAuthUsers names.
constexpr std::size_t kUserLimit = 1000;
// The root is at depth 0, and a node nested deeper than this is refused. This bounds the recursion
// in TReader::Node.
constexpr int kDepthLimit = 8;

// Every check throws this, and only ParseWebConfig catches it, returning the message and clearing
// the config.
struct TRefusal {
  std::string message;
};

// A YAML node of the small kind this file needs: a scalar, a mapping or a sequence.
struct TNode {
  enum class TKind { Scalar, Mapping, Sequence } Kind = TKind::Scalar;
  std::string Text;
  std::string Key;             // in a mapping: the key this node is the value of
  std::vector<TNode> Entries;  // mapping, in file order
  std::vector<TNode> Items;    // sequence
  std::size_t Line = 0;        // 1-based: its key's line in a mapping, else where it starts
};

// Pulls libyaml events one at a time and builds a TNode tree from them. Event is the current
// event, and HaveEvent says whether it must be deleted before the next parse or at destruction.
class TReader {
 public:
  explicit TReader(const std::string& text) {
    yaml_parser_initialize(&Parser);
    yaml_parser_set_input_string(&Parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~TReader() {
    if (HaveEvent) yaml_event_delete(&Event);
    yaml_parser_delete(&Parser);
  }

  // The document's root, or an empty mapping for an empty file.
  TNode Document() {
    // An empty text parses as a stream start followed directly by a stream end, which gives the
    // empty mapping below.
    Expect(YAML_STREAM_START_EVENT);
    Next();
    if (Event.type == YAML_STREAM_END_EVENT) {
      TNode empty;
      empty.Kind = TNode::TKind::Mapping;
      empty.Line = 1;
      return empty;
    }
    if (Event.type != YAML_DOCUMENT_START_EVENT) Fail("expected a document");
    Next();
    // Node consumes events through the node's last one (its scalar, or its mapping or sequence
    // end), so the next event read is what follows the root.
    TNode root = Node(0);
    Next();
    if (Event.type != YAML_DOCUMENT_END_EVENT) Fail("expected the end of the document");
    Next();
    // A second document would appear here as a document start, so it is refused.
    if (Event.type != YAML_STREAM_END_EVENT) Fail("holds more than one document");
    return root;
  }

 private:
  void Next() {
    if (HaveEvent) yaml_event_delete(&Event);
    HaveEvent = false;
    // libyaml counts lines from 0, hence the + 1 here and in Fail.
    if (!yaml_parser_parse(&Parser, &Event))
      throw TRefusal{"line " + std::to_string(Parser.problem_mark.line + 1) +
                     ": not YAML: " + (Parser.problem ? Parser.problem : "unreadable")};
    HaveEvent = true;
  }
  void Expect(yaml_event_type_t type) {
    Next();
    if (Event.type != type) Fail("unexpected content");
  }
  [[noreturn]] void Fail(const std::string& why) const {
    throw TRefusal{"line " + std::to_string(Event.start_mark.line + 1) + ": " + why};
  }

  // The node whose first event is the current one.
  TNode Node(int depth) {
    // The check runs before the node is read, so a mapping at depth 9 fails at its own line.
    if (depth > kDepthLimit) Fail("nested too deeply");
    TNode node;
    node.Line = Event.start_mark.line + 1;
    switch (Event.type) {
      case YAML_SCALAR_EVENT:
        node.Text.assign(reinterpret_cast<const char*>(Event.data.scalar.value), Event.data.scalar.length);
        return node;
      case YAML_ALIAS_EVENT:
        // Fail never returns, so no case falls through.
        Fail("aliases are not accepted here");
      case YAML_MAPPING_START_EVENT:
        node.Kind = TNode::TKind::Mapping;
        for (Next(); Event.type != YAML_MAPPING_END_EVENT; Next()) {
          // A key must be a scalar. A mapping or sequence used as a key is refused.
          if (Event.type != YAML_SCALAR_EVENT) Fail("a key must be a plain name");
          std::string key(reinterpret_cast<const char*>(Event.data.scalar.value), Event.data.scalar.length);
          // Duplicates are found by a linear scan of the entries so far. The 64 KiB text cap in
          // ParseWebConfig bounds this quadratic cost.
          for (const TNode& entry : node.Entries)
            if (entry.Key == key) Fail("'" + key + "' is given twice");
          const std::size_t keyLine = Event.start_mark.line + 1;
          Next();
          // A fault in a value is reported at its key's line, where the reader looks for it.
          TNode value = Node(depth + 1);
          // This overwrites the line Node recorded with the key's line, which is what Refuse
          // reports.
          value.Line = keyLine;
          value.Key = std::move(key);
          node.Entries.push_back(std::move(value));
        }
        return node;
      case YAML_SEQUENCE_START_EVENT:
        node.Kind = TNode::TKind::Sequence;
        for (Next(); Event.type != YAML_SEQUENCE_END_EVENT; Next()) node.Items.push_back(Node(depth + 1));
        return node;
      default:
        Fail("unexpected content");
    }
  }

  yaml_parser_t Parser{};
  yaml_event_t Event{};
  bool HaveEvent = false;
};

// Faults found after parsing are reported at the node's recorded line.
[[noreturn]] void Refuse(const TNode& node, const std::string& why) {
  throw TRefusal{"line " + std::to_string(node.Line) + ": " + why};
}

const std::string& Scalar(const TNode& node, const std::string& name) {
  if (node.Kind != TNode::TKind::Scalar) Refuse(node, name + " must be a single value");
  return node.Text;
}

void RequireMapping(const TNode& node, const std::string& name) {
  // "key:" with nothing after it is an empty scalar: the same as an empty mapping.
  if (node.Kind == TNode::TKind::Scalar && node.Text.empty()) return;
  if (node.Kind != TNode::TKind::Mapping) Refuse(node, name + " must be a mapping of names to values");
}

// An empty or absolute path is kept as written, and so is any path when there is no folder. For
// example, "/etc/x" with "cert.pem" gives "/etc/x/cert.pem", while an empty folder leaves
// "cert.pem" relative to the working directory.
std::string Resolve(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

// A PEM file named by `key`: read in full, and holding what its name says it holds.
std::string Pem(const TNode& node, const std::string& key, const std::string& folder, const char* marker,
                const char* what) {
  const std::string& name = Scalar(node, key);
  if (name.empty()) Refuse(node, key + " is empty");
  const std::string path = Resolve(folder, name);
  std::string text;
  if (const std::string why = ReadRegularFile(path, kPemLimit, text); !why.empty())
    Refuse(node, key + ": cannot read " + path + ": " + why);
  // A text longer than kPemLimit is refused here with its own size message.
  if (text.size() > kPemLimit) Refuse(node, key + ": " + path + " is larger than 1 MiB");
  // Only a substring is searched for. The key marker "PRIVATE KEY-----" therefore matches the
  // header lines of "BEGIN PRIVATE KEY", "BEGIN RSA PRIVATE KEY" and "BEGIN EC PRIVATE KEY" alike.
  if (text.find(marker) == std::string::npos) Refuse(node, key + ": " + path + " holds no " + what + " in PEM form");
  return text;
}

// The TLS library's own reading of the pair, so that a key that does not belong to the
// certificate stops the start here rather than every handshake later.
void KeyPair(const TNode& node, const std::string& cert, const std::string& key) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS)
    Refuse(node, "cannot check the certificate");
  const gnutls_datum_t certData{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                                static_cast<unsigned>(cert.size())};
  const gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                               static_cast<unsigned>(key.size())};
  const int result = gnutls_certificate_set_x509_key_mem(credentials, &certData, &keyData, GNUTLS_X509_FMT_PEM);
  // The credentials are freed before the result is checked, because Refuse throws and would
  // otherwise skip the free.
  gnutls_certificate_free_credentials(credentials);
  if (result < 0)
    Refuse(node, std::string("the certificate and key are refused by the TLS library: ") + gnutls_strerror(result));
}

// The authorities the TLS library will trust: at least one certificate it can read.
void Authorities(const TNode& node, const std::string& pem) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS)
    Refuse(node, "cannot check the client CA file");
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                            static_cast<unsigned>(pem.size())};
  // The call returns the number of certificates taken, or a negative error code. Zero means the
  // PEM held none it could read, and the error text is added only when the code is negative.
  const int count = gnutls_certificate_set_x509_trust_mem(credentials, &data, GNUTLS_X509_FMT_PEM);
  gnutls_certificate_free_credentials(credentials);
  if (count <= 0)
    Refuse(node, std::string("client_ca_file holds no certificate the TLS library can read") +
                     (count < 0 ? std::string(": ") + gnutls_strerror(count) : std::string()));
}

TClientAuth ClientAuthNamed(const TNode& node) {
  // Built once on first use. Names must match exactly, including case.
  static const std::map<std::string, TClientAuth> kNames = {
      {"NoClientCert", TClientAuth::None},
      {"RequestClientCert", TClientAuth::Request},
      {"RequireAnyClientCert", TClientAuth::RequireAny},
      {"VerifyClientCertIfGiven", TClientAuth::VerifyIfGiven},
      {"RequireAndVerifyClientCert", TClientAuth::RequireAndVerify},
  };
  const std::string& name = Scalar(node, "client_auth_type");
  const auto found = kNames.find(name);
  if (found == kNames.end())
    Refuse(node, "client_auth_type '" + name +
                     "' is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                     "VerifyClientCertIfGiven, RequireAndVerifyClientCert");
  return found->second;
}

void TlsServerConfig(const TNode& node, const std::string& folder, TWebConfig& config) {
  RequireMapping(node, "tls_server_config");
  // Kept so that a missing client_ca_file is reported at the client_auth_type line when that key
  // was given.
  const TNode* clientAuth = nullptr;
  for (const TNode& value : node.Entries) {
    const std::string& key = value.Key;
    // The reader has already refused duplicate keys, so each field is set at most once and in file
    // order.
    if (key == "cert_file") {
      config.CertPem = Pem(value, key, folder, "-----BEGIN CERTIFICATE-----", "certificate");
    } else if (key == "key_file") {
      config.KeyPem = Pem(value, key, folder, "PRIVATE KEY-----", "private key");
    } else if (key == "client_ca_file") {
      config.ClientCaPem = Pem(value, key, folder, "-----BEGIN CERTIFICATE-----", "certificate");
    } else if (key == "client_auth_type") {
      config.ClientAuth = ClientAuthNamed(value);
      clientAuth = &value;
    } else {
      Refuse(value, "tls_server_config: '" + key +
                        "' is not understood here (cert_file, key_file, client_ca_file and client_auth_type are)");
    }
  }
  if (config.CertPem.empty() || config.KeyPem.empty())
    Refuse(node, "tls_server_config needs both cert_file and key_file");
  // The checks run only after every key has been read, because key order in the file is free. They
  // go in order: the pair, then the CA file's contents, then whether the CA file and
  // client_auth_type agree.
  KeyPair(node, config.CertPem, config.KeyPem);
  if (!config.ClientCaPem.empty()) Authorities(node, config.ClientCaPem);
  // For example, a client_ca_file with NoClientCert is refused here, and RequestClientCert without
  // a client_ca_file is refused just below.
  if (!config.ClientCaPem.empty() && config.ClientAuth == TClientAuth::None)
    Refuse(node, "client_ca_file is given but client_auth_type does not ask for client certificates");
  // The TLS library asks a client for a certificate only when it knows whom to trust.
  if (config.ClientCaPem.empty() && config.ClientAuth != TClientAuth::None)
    Refuse(clientAuth ? *clientAuth : node, "client_auth_type asks for client certificates: it needs client_ca_file");
}

// The bcrypt forms that htpasswd -B and the C library make: $2a$, $2b$ or $2y$, a cost, 53 characters.
bool IsBcrypt(const std::string& hash) {
  // The fixed layout is checked by position. Index 0 is '$', 1 is '2', 2 is the variant, 3 is '$',
  // 4–5 are the two-digit cost and 6 is '$'. Indexes 7 to 59 hold 53 characters, 60 in all, as in
  // "$2b$12$" followed by 53 characters.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (!std::isdigit(static_cast<unsigned char>(hash[4])) || !std::isdigit(static_cast<unsigned char>(hash[5])))
    return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  // Only costs 4 to 31 pass, so "$2y$03$…" is refused.
  if (cost < 4 || cost > 31) return false;
  for (std::size_t i = 7; i < hash.size(); ++i) {
    const char c = hash[i];
    // Only letters, digits, '.' and '/' are accepted after the third '$'.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/') return false;
  }
  return true;
}

void BasicAuthUsers(const TNode& node, TWebConfig& config) {
  RequireMapping(node, "basic_auth_users");
  // The count is checked before any entry, so a file with too many users fails on the count alone.
  if (node.Entries.size() > kUserLimit) Refuse(node, "basic_auth_users: more than 1000 users");
  for (const TNode& hash : node.Entries) {
    const std::string& user = hash.Key;
    // Basic authentication splits user from password at the first ':', so a name holding one could
    // never be matched.
    if (user.empty() || user.find(':') != std::string::npos)
      Refuse(hash, "basic_auth_users: a user name must be non-empty and hold no ':'");
    const std::string& text = Scalar(hash, "the hash of " + user);
    if (!IsBcrypt(text))
      Refuse(hash, "basic_auth_users: the password of '" + user +
                       "' is not a bcrypt hash (make one with htpasswd -nB " + user + ")");
    // Users keep file order. Duplicate names cannot occur, since the reader refuses repeated keys.
    config.Users.emplace_back(user, text);
  }
}

}  // namespace

std::string ParseWebConfig(const std::string& text, const std::string& folder, TWebConfig& config) {
  // The config is cleared on entry and again on refusal, so a failed parse never leaves values
  // from this file or an earlier one.
  config = TWebConfig{};
  try {
    // Checked before parsing, so the reader never sees more than 64 KiB.
    if (text.size() > kConfigLimit) throw TRefusal{"larger than 64 KiB"};
    const TNode root = TReader(text).Document();
    RequireMapping(root, "the file");
    for (const TNode& value : root.Entries) {
      const std::string& key = value.Key;
      if (key == "tls_server_config") {
        TlsServerConfig(value, folder, config);
      } else if (key == "basic_auth_users") {
        BasicAuthUsers(value, config);
      } else {
        Refuse(value, "'" + key + "' is not understood here (tls_server_config and basic_auth_users are)");
      }
    }
  } catch (const TRefusal& refusal) {
    config = TWebConfig{};
    return refusal.message;
  }
  return {};
}

std::string LoadWebConfig(const std::string& path, TWebConfig& config) {
  std::string text;
  if (const std::string why = ReadRegularFile(path, kConfigLimit, text); !why.empty())
    return "--web.config.file: cannot read " + path + ": " + why;
  const std::size_t slash = path.rfind('/');
  // The folder is everything before the last '/'. "/etc/x/web.yml" gives "/etc/x", "/web.yml"
  // keeps "/", and "web.yml" gives an empty folder, so the paths it names stay as written.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  const std::string why = ParseWebConfig(text, folder, config);
  // The file's path is put in front of the message only when there is a fault. Success stays
  // empty.
  return why.empty() ? why : "--web.config.file " + path + ": " + why;
}
