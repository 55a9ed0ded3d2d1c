// SPDX-License-Identifier: GPL-3.0-or-later
// The web configuration file as an operator writes it, and as a careless one does: what is taken,
// what is refused and with which words; and the basic authentication it sets up.
#include "exporter/http/Authorization.h"
#include "exporter/http/BasicAuth.h"
#include "exporter/http/PasswordChecks.h"
#include "exporter/http/WebConfig.h"
#include "support/WebFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Builds the header value the client sends, e.g. "a:b" gives "Basic YTpi".
QByteArray Basic(const QByteArray& userColonPassword) { return "Basic " + userColonPassword.toBase64(); }

}  // namespace

class TWebConfigTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder;
  QString hash;  // htpasswd's bcrypt of "secret" for "prometheus"

  // web.yml is written into this folder, so relative names in it such as server.pem are resolved
  // beside the file.
  QString Path(const QString& name) const { return folder.filePath(name); }

  void Write(const QString& name, const QByteArray& text) const { QVERIFY(WriteFile(Path(name), text)); }

 private slots:
  // Runs once before every row: the rows expect server.pem, server.key, ca.pem and client.key in
  // the folder, and one bcrypt hash shared by all, since hashing is slow.
  void initTestCase() {
    QVERIFY(folder.isValid());
    QVERIFY(MakeTestCertificates(folder.path()));
    hash = QString::fromUtf8(BcryptHash("prometheus", "secret"));
    // The $2y$ prefix confirms a bcrypt hash was made before any row relies on it; the message
    // shows what came back otherwise.
    QVERIFY2(hash.startsWith("$2y$"), qPrintable(hash));
    // notes.txt holds no PEM block at all, and broken.pem has a certificate block whose body the
    // TLS library cannot read; the refused rows point at both.
    Write("notes.txt", "not a certificate\n");
    Write("broken.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  }

  // tls is whether TLS is on, trust whether a client CA was loaded, clientAuth the TClientAuth
  // value as an int and users the number of users taken.
  void accepted_data() {
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<int>("clientAuth");
    QTest::addColumn<int>("users");

    const QByteArray tls = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    // The second user is written with a double-quoted name and a single-quoted hash, so both
    // quoting styles must be taken.
    const QByteArray users =
        "basic_auth_users:\n  prometheus: " + hash.toUtf8() + "\n  \"grafana\": '" + hash.toUtf8() + "'\n";
    // An empty file is valid: plain HTTP, no client certificates, no users.
    QTest::newRow("empty file: plain HTTP") << QByteArray() << false << false << 0 << 0;
    QTest::newRow("comments only") << QByteArray("# nothing yet\n") << false << false << 0 << 0;
    QTest::newRow("TLS, paths beside the file") << tls << true << false << 0 << 0;
    QTest::newRow("TLS, absolute paths") << ("tls_server_config:\n  cert_file: " + Path("server.pem").toUtf8() +
                                             "\n  key_file: " + Path("server.key").toUtf8() + "\n")
                                         << true << false << 0 << 0;
    QTest::newRow("basic auth alone, two users, quoted") << users << false << false << 0 << 2;
    // RequireAndVerifyClientCert in the file maps to TClientAuth::RequireAndVerify, and
    // client_ca_file is then loaded.
    QTest::newRow("TLS with client certificates and users")
        << tls + "  client_ca_file: ca.pem\n  client_auth_type: RequireAndVerifyClientCert\n" + users << true << true
        << int(TClientAuth::RequireAndVerify) << 2;
    // The same settings in YAML flow style on one line.
    QTest::newRow("flow style") << QByteArray("{tls_server_config: {cert_file: server.pem, key_file: server.key}}")
                                << true << false << 0 << 0;
    // NoClientCert written out gives the same as leaving client_auth_type away: no trust and value
    // 0.
    QTest::newRow("NoClientCert spelt out") << tls + "  client_auth_type: NoClientCert\n" << true << false << 0 << 0;
  }
  void accepted() {
    QFETCH(QByteArray, yaml);
    // Every row overwrites the same web.yml, so no row sees another's file.
    Write("web.yml", yaml);
    TWebConfig config;
    const std::string error = LoadWebConfig(Path("web.yml").toStdString(), config);
    QVERIFY2(error.empty(), error.c_str());
    QTEST(config.Tls(), "tls");
    QTEST(!config.ClientCaPem.empty(), "trust");
    QTEST(int(config.ClientAuth), "clientAuth");
    QTEST(int(config.Users.size()), "users");
    // With TLS on, KeyPem holds the key file's PEM text, not its path.
    if (config.Tls()) QVERIFY(config.KeyPem.find("PRIVATE KEY") != std::string::npos);
  }

  void refused_data() {
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("says");  // words the message must hold

    const QByteArray cert = "  cert_file: server.pem\n";
    const QByteArray key = "  key_file: server.key\n";
    const QByteArray tls = "tls_server_config:\n" + cert + key;
    // Each expected phrase is part of the message; refused also checks that the message names the
    // file.
    QTest::newRow("not YAML") << QByteArray("tls_server_config: [\n") << "not YAML";
    // A tab in indentation is refused with the line it is on.
    QTest::newRow("tab indentation") << QByteArray("tls_server_config:\n\tcert_file: a\n") << "line 2";
    // Unknown keys are refused with their line and name rather than ignored, so a misspelt key
    // cannot silently turn TLS off.
    QTest::newRow("unknown top-level key") << QByteArray("tls_config:\n" + cert + key) << "line 1: 'tls_config'";
    QTest::newRow("misspelt TLS key") << tls + "  client_ca: ca.pem\n"
                                      << "'client_ca'";
    QTest::newRow("a list at the top") << QByteArray("- a\n- b\n") << "mapping";
    // A second document after "---" is refused, not read over the first.
    QTest::newRow("two documents") << tls + "---\n" + tls << "more than one document";
    QTest::newRow("key given twice") << tls + "  cert_file: server.pem\n"
                                     << "given twice";
    QTest::newRow("certificate without key") << QByteArray("tls_server_config:\n" + cert) << "key_file";
    QTest::newRow("key without certificate") << QByteArray("tls_server_config:\n" + key) << "cert_file";
    QTest::newRow("certificate file missing")
        << QByteArray("tls_server_config:\n  cert_file: nowhere.pem\n" + key) << "cannot read";
    // A path must be a regular file: a device such as /dev/zero or a folder such as /tmp is named
    // in the message as not a regular file.
    QTest::newRow("certificate file a device")
        << QByteArray("tls_server_config:\n  cert_file: /dev/zero\n" + key) << "/dev/zero: not a regular file";
    QTest::newRow("certificate file a folder")
        << QByteArray("tls_server_config:\n  cert_file: /tmp\n" + key) << "/tmp: not a regular file";
    QTest::newRow("certificate file of something else")
        << QByteArray("tls_server_config:\n  cert_file: notes.txt\n" + key) << "holds no certificate";
    QTest::newRow("key file of something else")
        << QByteArray("tls_server_config:\n" + cert + "  key_file: server.pem\n") << "holds no private key";
    // client.key belongs to another certificate, so the pair is refused by the TLS library, not by
    // the parser.
    QTest::newRow("key of another certificate")
        << QByteArray("tls_server_config:\n" + cert + "  key_file: client.key\n") << "refused by the TLS library";
    QTest::newRow("client CA file of a key")
        << tls + "  client_ca_file: notes.txt\n  client_auth_type: RequireAndVerifyClientCert\n"
        << "client_ca_file";
    // The CA file is parsed by the TLS library, so a PEM block that holds no certificate is
    // refused.
    QTest::newRow("client CA file with a broken certificate")
        << tls + "  client_ca_file: broken.pem\n  client_auth_type: RequireAndVerifyClientCert\n"
        << "client_ca_file holds no certificate the TLS library can read";
    QTest::newRow("unknown client_auth_type") << tls + "  client_ca_file: ca.pem\n  client_auth_type: Always\n"
                                              << "'Always'";
    // client_ca_file and client_auth_type must be given together: each one alone is refused.
    QTest::newRow("client CA without a policy") << tls + "  client_ca_file: ca.pem\n"
                                                << "client_auth_type";
    QTest::newRow("client certificates without a CA") << tls + "  client_auth_type: RequireAndVerifyClientCert\n"
                                                      << "needs client_ca_file";
    // Only bcrypt hashes are taken; a plain password or an $apr1$ hash is refused.
    QTest::newRow("plain password") << QByteArray("basic_auth_users:\n  prometheus: secret\n") << "not a bcrypt hash";
    QTest::newRow("MD5 hash") << QByteArray("basic_auth_users:\n  p: $apr1$O3n7Bd8W$uZg1HpT0P6tQTNnAE2gQe/\n")
                              << "not a bcrypt hash";
    // A hash cut to 40 characters is refused with the name of its user.
    QTest::newRow("hash cut short") << "basic_auth_users:\n  prometheus: " + hash.left(40).toUtf8() + "\n"
                                    << "'prometheus'";
    // A colon in a name is refused because Basic credentials split at the first colon, as the
    // "colon in the password" row shows: such a user could never log in.
    QTest::newRow("user name with a colon") << "basic_auth_users:\n  \"a:b\": " + hash.toUtf8() + "\n"
                                            << "':'";
    QTest::newRow("users as a list") << QByteArray("basic_auth_users:\n  - prometheus\n") << "mapping";
    // YAML aliases are refused, so one value cannot be repeated by reference.
    QTest::newRow("an alias") << "basic_auth_users:\n  a: &h " + hash.toUtf8() + "\n  b: *h\n"
                              << "aliases";
    // Twelve nested lists below one key are refused as too deep.
    QTest::newRow("nested too deeply") << QByteArray("a: [[[[[[[[[[[[1]]]]]]]]]]]]\n") << "deeply";
    // 70000 bytes exceed 64 KiB, 65536, and the message gives the limit.
    QTest::newRow("larger than 64 KiB") << QByteArray(70000, '#') << "64 KiB";
  }
  void refused() {
    QFETCH(QByteArray, yaml);
    QFETCH(QString, says);
    Write("web.yml", yaml);
    TWebConfig config;
    const std::string error = LoadWebConfig(Path("web.yml").toStdString(), config);
    QVERIFY(!error.empty());
    const QString message = QString::fromStdString(error);
    QVERIFY2(message.contains(says), qPrintable(message));
    // Every message names the file it came from.
    QVERIFY2(message.contains(Path("web.yml")), qPrintable(message));
    // A refused file leaves config with neither TLS nor users, so a file that was partly read
    // turns nothing on.
    QVERIFY(!config.Tls());
    QVERIFY(config.Users.empty());
  }

  void missingFile_isRefused() {
    TWebConfig config;
    const std::string error = LoadWebConfig(Path("absent.yml").toStdString(), config);
    QVERIFY2(QString::fromStdString(error).contains("cannot read"), error.c_str());
  }

  // The rows share one TBasicAuth and run in this order, so "right again" meets what "right" left
  // remembered.
  void basicAuth_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("right") << "prometheus" << QByteArray("secret") << true;
    QTest::newRow("right again, remembered") << "prometheus" << QByteArray("secret") << true;
    QTest::newRow("wrong password") << "prometheus" << QByteArray("secreT") << false;
    QTest::newRow("password with more after it") << "prometheus" << QByteArray("secret2") << false;
    // Eight bytes, "secret", a NUL and an x: refused, so the password is compared in full and not
    // cut at the NUL.
    QTest::newRow("right password after a NUL") << "prometheus" << QByteArray("secret\0x", 8) << false;
    QTest::newRow("empty password") << "prometheus" << QByteArray() << false;
    QTest::newRow("unknown user") << "grafana" << QByteArray("secret") << false;
    // User names are compared with their case.
    QTest::newRow("user in other case") << "Prometheus" << QByteArray("secret") << false;
  }
  void basicAuth() {
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    // Each row from a client of its own: a failure pauses only the client that failed.
    static TBasicAuth auth({{"prometheus", hash.toStdString()}});
    static int client = 0;
    QVERIFY(auth.Enabled());
    QTEST(auth.Allows(user.toStdString(), password.toStdString(), "10.0.0." + std::to_string(++client)), "allowed");
  }

  // Remembered credentials cost no check; after a failure the client gets no check for a second,
  // not even with the right password, while other clients are checked as before.
  void basicAuth_remembersAndPausesAfterAFailure() {
    // The clock is injected and starts at a zero time point; it moves only when the test adds to
    // now.
    std::chrono::steady_clock::time_point now{};
    TBasicAuth auth({{"prometheus", hash.toStdString()}}, [&] { return now; });
    // The first success costs one bcrypt check; the same credentials again, even from another
    // client, cost none, so Checks stays at 1.
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.1"));
    QCOMPARE(auth.Checks(), std::size_t(1));
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.1"));
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.2"));
    QCOMPARE(auth.Checks(), std::size_t(1));

    // A wrong password and an unknown user each cost a check: 1 + 2 = 3.
    QVERIFY(!auth.Allows("prometheus", "guess", "10.0.0.66"));
    QVERIFY(!auth.Allows("root", "guess", "10.0.0.67"));  // an unknown user costs a check too
    QCOMPARE(auth.Checks(), std::size_t(3));
    for (int i = 0; i < 100; ++i) QVERIFY(!auth.Allows("prometheus", "guess" + std::to_string(i), "10.0.0.66"));
    QCOMPARE(auth.Checks(), std::size_t(3));
    // The remembered right password still lets the paused client in, and an unknown user is
    // refused without a check: Checks stays at 3.
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.66"));  // remembered: no check needed
    QVERIFY(!auth.Allows("grafana", "secret", "10.0.0.66"));
    QCOMPARE(auth.Checks(), std::size_t(3));
    // After 1000 ms the pause has ended, so the next guess is checked again: 4.
    now += std::chrono::milliseconds(1000);
    QVERIFY(!auth.Allows("prometheus", "guess", "10.0.0.66"));
    QCOMPARE(auth.Checks(), std::size_t(4));
  }

  // The Authorization header is decoded here, so that nothing the client sent is cut off unseen.
  void basicCredentials_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("plain") << Basic("prometheus:secret") << true << QByteArray("prometheus") << QByteArray("secret");
    QTest::newRow("colon in the password")
        << Basic("prometheus:s3cret:x") << true << QByteArray("prometheus") << QByteArray("s3cret:x");
    QTest::newRow("empty password") << Basic("prometheus:") << true << QByteArray("prometheus") << QByteArray();
    // The scheme is matched in any case, and spaces before the token and after it are dropped.
    QTest::newRow("scheme in any case, spaces around")
        << ("bAsIc   " + QByteArray("prometheus:secret").toBase64() + "  ") << true << QByteArray("prometheus")
        << QByteArray("secret");
    // Bytes above 127 pass through as they are, not decoded to another encoding.
    QTest::newRow("eight-bit password") << Basic("prometheus:gr\xc3\xbc\xc3\x9f") << true << QByteArray("prometheus")
                                        << QByteArray("gr\xc3\xbc\xc3\x9f");
    // A NUL anywhere, in the password or in the user, refuses the header, so nothing after a NUL
    // can go unseen.
    QTest::newRow("NUL inside the password")
        << Basic(QByteArray("prometheus:secret\0junk", 23)) << false << QByteArray() << QByteArray();
    QTest::newRow("NUL at the password's end")
        << Basic(QByteArray("prometheus:secret\0", 18)) << false << QByteArray() << QByteArray();
    QTest::newRow("NUL in the user") << Basic(QByteArray("prome\0theus:secret", 18)) << false << QByteArray()
                                     << QByteArray();
    // Without a colon there is no user and password to split, so the header is refused.
    QTest::newRow("no colon") << Basic("prometheus") << false << QByteArray() << QByteArray();
    QTest::newRow("another scheme") << ("Bearer " + QByteArray("prometheus:secret").toBase64()) << false << QByteArray()
                                    << QByteArray();
    QTest::newRow("scheme alone") << QByteArray("Basic") << false << QByteArray() << QByteArray();
    // The scheme must be followed by a space before the token.
    QTest::newRow("scheme glued to the token")
        << ("Basic" + QByteArray("a:b").toBase64()) << false << QByteArray() << QByteArray();
    // A character outside the base64 alphabet refuses the whole header.
    QTest::newRow("not base64") << QByteArray("Basic cHJvbWV0aGV1czpz*WNyZXQ=") << false << QByteArray()
                                << QByteArray();
    // Six characters, not a multiple of four: a token without its padding is refused.
    QTest::newRow("padding missing") << QByteArray("Basic YTpiYw") << false << QByteArray() << QByteArray();
    QTest::newRow("padding inside") << QByteArray("Basic YQ==YTpi") << false << QByteArray() << QByteArray();
    // The last character before the padding sets bits a canonical encoder leaves zero, so the same
    // credentials cannot be sent in a second spelling.
    QTest::newRow("bits the encoder never sets")
        << QByteArray("Basic YTpiYx==") << false << QByteArray() << QByteArray();
    QTest::newRow("a space inside the token") << QByteArray("Basic YTpi YWJj") << false << QByteArray() << QByteArray();
    // 8192 characters of token are refused as too long before any use.
    QTest::newRow("far too long") << ("Basic " + QByteArray(8192, 'Q')) << false << QByteArray() << QByteArray();
  }
  void basicCredentials() {
    QFETCH(QByteArray, header);
    QFETCH(bool, taken);
    const std::optional<TCredentials> credentials = BasicCredentials(header.toStdString());
    QCOMPARE(credentials.has_value(), taken);
    if (!taken) return;
    QTEST(QByteArray::fromStdString(credentials->User), "user");
    QTEST(QByteArray::fromStdString(credentials->Password), "password");
  }

  // An unknown name costs what a known one does: its dummy hash has the configured cost, the
  // highest where users differ, whatever the first user's cost is.
  void unknownUser_isCheckedAtTheConfiguredCost_data() {
    QTest::addColumn<QList<int>>("costs");
    QTest::addColumn<QByteArray>("setting");
    QTest::newRow("cost 4") << QList<int>{4} << QByteArray("$2y$04$");
    QTest::newRow("cost 7") << QList<int>{7} << QByteArray("$2y$07$");
    QTest::newRow("cost 11, not the old fixed 10") << QList<int>{11} << QByteArray("$2y$11$");
    // With users of cost 5, 8 and 6 the dummy hash takes 8, the highest, in bcrypt's two-digit
    // form "$2y$08$".
    QTest::newRow("several users: the highest") << QList<int>{5, 8, 6} << QByteArray("$2y$08$");
  }
  void unknownUser_isCheckedAtTheConfiguredCost() {
    QFETCH(QList<int>, costs);
    QFETCH(QByteArray, setting);
    std::vector<std::pair<std::string, std::string>> users;
    for (int cost : costs) {
      // Names come from the vector's size so far: user0, user1, user2.
      const QString user = "user" + QString::number(users.size());
      users.emplace_back(user.toStdString(), BcryptHash(user, "secret", cost).toStdString());
    }
    const TBasicAuth auth(users);
    const std::string& dummy = auth.UnknownUserHash();
    QVERIFY2(QByteArray::fromStdString(dummy).startsWith(setting), dummy.c_str());
    // 60 characters, the length of a whole bcrypt hash.
    QCOMPARE(dummy.size(), std::size_t(60));
    // The dummy must differ from every configured hash, so an unknown name never checks against a
    // real user's hash.
    for (const auto& [user, hash] : users) QVERIFY(dummy != hash);
    // Checked in full, and never let in, whatever the password.
    QVERIFY(!TBasicAuth::Verify(auth.Check("nobody", "secret")));
    QCOMPARE(auth.Check("nobody", "secret").Hash, dummy);
  }

  // A right password is never refused for a failure before it: it waits out the client's pause
  // and is then checked; others are not paused.
  void rightPasswordAfterAWrongOne_isCheckedAfterThePause() {
    // Check, Record and Decide are used apart here: Check does the bcrypt work, Record notes its
    // outcome for a client, and Decide says whether a check is needed at all.
    std::chrono::steady_clock::time_point now{};
    TBasicAuth auth({{"prometheus", hash.toStdString()}}, [&] { return now; });
    const TBasicAuth::TCheck wrong = auth.Check("prometheus", "guess");
    QVERIFY(!TBasicAuth::Verify(wrong));
    auth.Record("prometheus", "guess", "10.0.0.66", false);
    // After the failure a right password is still given a Check, not refused outright.
    QCOMPARE(int(auth.Decide("prometheus", "secret")), int(TBasicAuth::TDecision::Check));
    // Only the client that failed is paused, until one second after now.
    QCOMPARE(auth.PausedUntil("10.0.0.66"), std::optional(now + 1s));
    QVERIFY(!auth.PausedUntil("10.0.0.67"));
    now += 1s;
    // At exactly now + 1 s the pause is over, so its end is not part of it.
    QVERIFY(!auth.PausedUntil("10.0.0.66"));
    QVERIFY(TBasicAuth::Verify(auth.Check("prometheus", "secret")));
    auth.Record("prometheus", "secret", "10.0.0.66", true);
    // Once the success is recorded, the same credentials are Allowed without a check.
    QCOMPARE(int(auth.Decide("prometheus", "secret")), int(TBasicAuth::TDecision::Allowed));
  }

  // Remembered credentials are bounded; the one used longest ago makes room, not all of them.
  void remembered_leastRecentlyUsedMakesRoom() {
    std::vector<std::pair<std::string, std::string>> users;
    // 65 users, one more than the 64 that fill the memory of credentials below.
    for (int i = 0; i < 65; ++i) users.emplace_back("user" + std::to_string(i), "");
    // Cost 4 keeps 65 bcrypt checks quick.
    const QByteArray cheap = BcryptHash("any", "secret", 4);
    QVERIFY(!cheap.isEmpty());
    for (auto& user : users) user.second = cheap.toStdString();
    TBasicAuth auth(users);
    // 64 distinct users, 64 checks; the memory is now full.
    for (int i = 0; i < 64; ++i) QVERIFY(auth.Allows("user" + std::to_string(i), "secret", "10.0.0.1"));
    QVERIFY(auth.Allows("user0", "secret", "10.0.0.1"));  // used again: now the newest
    QCOMPARE(auth.Checks(), std::size_t(64));
    QVERIFY(auth.Allows("user64", "secret", "10.0.0.1"));  // one more: user1 makes room
    QCOMPARE(auth.Checks(), std::size_t(65));
    // user0 was used again and user2 is newer than user1, so both stay remembered; only user1
    // needs a check.
    QCOMPARE(int(auth.Decide("user0", "secret")), int(TBasicAuth::TDecision::Allowed));
    QCOMPARE(int(auth.Decide("user2", "secret")), int(TBasicAuth::TDecision::Allowed));
    QCOMPARE(int(auth.Decide("user1", "secret")), int(TBasicAuth::TDecision::Check));
  }

  // Failed clients age out; a full table makes room from the oldest, and never forgets all at once.
  void failedClients_ageOutInsteadOfClearing_data() {
    QTest::addColumn<QStringList>("failures");  // "client@ms", in order
    QTest::addColumn<int>("at");                // ms
    QTest::addColumn<QStringList>("paused");    // clients still paused then
    QTest::addColumn<int>("size");
    // The table holds three; the pause is a second.
    QTest::newRow("within the pause: paused") << QStringList{"a@0"} << 999 << QStringList{"a"} << 1;
    // The pause is a second, so at 1000 ms a failure at 0 no longer pauses: the end is exclusive;
    // the entry is still counted.
    QTest::newRow("after the pause: free") << QStringList{"a@0"} << 1000 << QStringList{} << 1;
    // Four clients in a table of three: a, the oldest, makes room for d; at 500 b, c and d are all
    // still paused.
    QTest::newRow("full: the oldest makes room, the rest stay paused")
        << QStringList{"a@0", "b@100", "c@200", "d@300"} << 500 << QStringList{"b", "c", "d"} << 3;
    // The pauses of a and b end at 1000 and 1100, so by the end only c and d are held, paused
    // until 2050 and 2100.
    QTest::newRow("full: those past their pause go first")
        << QStringList{"a@0", "b@100", "c@1050", "d@1100"} << 1150 << QStringList{"c", "d"} << 2;
    // a failing again at 300 keeps one entry with its pause restarted, to 1300: at 1250 only a is
    // paused, while the table still holds a, b and c.
    QTest::newRow("a client failing again keeps one entry")
        << QStringList{"a@0", "b@100", "c@200", "a@300"} << 1250 << QStringList{"a"} << 3;
    QStringList flood;
    // Fifty addresses x0 to x49, failing at 400 to 449 ms.
    for (int i = 0; i < 50; ++i) flood << QString("x%1@%2").arg(i).arg(400 + i);
    // The three newest stay paused and a is pushed out; the table is never emptied to make room.
    QTest::newRow("a flood of addresses: the newest three paused, never none")
        << QStringList{"a@0"} + flood << 500 << QStringList{"x47", "x48", "x49"} << 3;
  }
  void failedClients_ageOutInsteadOfClearing() {
    QFETCH(QStringList, failures);
    QFETCH(int, at);
    QFETCH(QStringList, paused);
    // Times are offsets in ms from a zero time point; the pause is 1000 ms.
    const TFailedClients::TTime start{};
    TFailedClients table(3, 1000ms);
    QSet<QString> clients;
    for (const QString& failure : failures) {
      const QString client = failure.section('@', 0, 0);
      clients << client;
      // Each failure reads as "client@ms": "b@100" is client b failing at start + 100 ms.
      table.Failed(client.toStdString(), start + std::chrono::milliseconds(failure.section('@', 1).toInt()));
    }
    QStringList seen;
    for (const QString& client : clients)
      if (table.PausedUntil(client.toStdString(), start + std::chrono::milliseconds(at))) seen << client;
    // A QSet has no defined order, so the clients seen are sorted before the comparison.
    seen.sort();
    QCOMPARE(seen, paused);
    QTEST(int(table.Size()), "size");
  }

  // The order in which waiting checks run: per-client and overall bounds, pauses kept, the
  // others first come first served, and a check that waited too long given up.
  void checkQueue_data() {
    QTest::addColumn<QStringList>("steps");  // "add ID CLIENT @MS", "next @MS", "done ID", "pause CLIENT UNTILMS"
    QTest::addColumn<QStringList>("said");   // what each step said
    // next reports the id it runs, or when to wake, or the ids it gave up; done and pause report
    // nothing.
    QTest::newRow("first come, first served") << QStringList{"add 1 a @0", "add 2 b @0", "next @0", "done 1", "next @1"}
                                              << QStringList{"queued", "queued", "run 1", "", "run 2"};
    // Check 1 of the paused client a waits while b's check 2 runs first; at 30 nothing can run, so
    // the queue asks to be woken at a's pause end, 1000, and then runs 1.
    QTest::newRow("a paused client waits; the others go first")
        << QStringList{"pause a 1000", "add 1 a @0", "add 2 b @10", "next @20", "done 2", "next @30", "next @1000"}
        << QStringList{"", "queued", "queued", "run 2", "", "wake 1000", "run 1"};
    // While check 1 of a runs, check 2 of a waits; the only wake time left is 10000, ten seconds
    // after check 2 was added.
    QTest::newRow("one check at a time per client")
        << QStringList{"add 1 a @0", "add 2 a @0", "next @0", "next @1", "done 1", "next @2"}
        << QStringList{"queued", "queued", "run 1", "wake 10000", "", "run 2"};
    // A client may have two checks waiting; a's third is refused as "client full" while b's is
    // still queued.
    QTest::newRow("a client's share: two") << QStringList{"add 1 a @0", "add 2 a @0", "add 3 a @0", "add 4 b @0"}
                                           << QStringList{"queued", "queued", "client full", "queued"};
    QTest::newRow("a finished check frees its client's share")
        << QStringList{"add 1 a @0", "add 2 a @0", "next @0", "done 1", "add 3 a @5"}
        << QStringList{"queued", "queued", "run 1", "", "queued"};
    // The whole queue holds four; a fifth from a new client is refused as "full".
    QTest::newRow("the whole queue: four")
        << QStringList{"add 1 a @0", "add 2 b @0", "add 3 c @0", "add 4 d @0", "add 5 e @0"}
        << QStringList{"queued", "queued", "queued", "queued", "full"};
    // Both of a's checks have waited over 10000 ms at 10001 and are given up, freeing a's two
    // places so check 3 is queued.
    QTest::newRow("waited too long: given up, its share freed")
        << QStringList{"pause a 20000", "add 1 a @0", "add 2 a @0", "next @10001", "add 3 a @10002"}
        << QStringList{"", "queued", "queued", "given up 1 2", "queued"};
  }
  void checkQueue() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, said);
    const TCheckQueue::TTime start{};
    const auto at = [&](const QString& ms) { return start + std::chrono::milliseconds(ms.mid(1).toInt()); };
    // The whole queue's size, one client's share and the longest wait, as the rows above show.
    TCheckQueue queue({4, 2, 10000ms});
    std::map<std::string, TCheckQueue::TTime> pauses;
    // The queue is told each client's pause end through this lookup; a client never named in a
    // "pause" step has none.
    const auto paused = [&](const std::string& client) -> std::optional<TCheckQueue::TTime> {
      const auto found = pauses.find(client);
      return found == pauses.end() ? std::nullopt : std::optional(found->second);
    };
    QStringList saying;
    for (const QString& step : steps) {
      const QStringList word = step.split(' ');
      if (word[0] == "add") {
        const TCheckQueue::TAdd added = queue.Add(word[1].toULongLong(), word[2].toStdString(), at(word[3]));
        // Add's three outcomes are turned into the words the rows expect.
        saying << (added == TCheckQueue::TAdd::Queued ? "queued"
                   : added == TCheckQueue::TAdd::Full ? "full"
                                                      : "client full");
      } else if (word[0] == "next") {
        const TCheckQueue::TNext next = queue.Next(at(word[1]), paused);
        QStringList parts;
        if (!next.GivenUp.empty()) {
          QStringList ids;
          for (std::uint64_t id : next.GivenUp) ids << QString::number(id);
          parts << "given up " + ids.join(' ');
        }
        // A wake time is reported only when nothing ran and nothing was given up, as in the rows.
        if (next.Run)
          parts << "run " + QString::number(*next.Run);
        else if (next.WakeAt && next.GivenUp.empty())
          parts << "wake " + QString::number(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(*next.WakeAt - start).count());
        // Parts are joined by "; " so a step that both gives up and runs reports both.
        saying << parts.join("; ");
      } else if (word[0] == "done") {
        queue.Finished(word[1].toULongLong());
        saying << "";
      } else if (word[0] == "pause") {
        pauses[word[1].toStdString()] = start + std::chrono::milliseconds(word[2].toInt());
        saying << "";
      }
    }
    QCOMPARE(saying, said);
  }
};

QTEST_GUILESS_MAIN(TWebConfigTest)
#include "tst_web_config.moc"
