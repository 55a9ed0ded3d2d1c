// SPDX-License-Identifier: GPL-3.0-or-later
// The web configuration file as an operator writes it, and as a careless one does: what is taken,
// what is refused and with which words; and the basic authentication it sets up.
#include "exporter/http/BasicAuth.h"
#include "exporter/http/WebConfig.h"
#include "support/WebFiles.h"

#include <QTemporaryDir>
#include <QtTest>

class TWebConfigTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder;
  QString hash;  // htpasswd's bcrypt of "secret" for "prometheus"

  QString Path(const QString& name) const { return folder.filePath(name); }

  void Write(const QString& name, const QByteArray& text) const { QVERIFY(WriteFile(Path(name), text)); }

 private slots:
  void initTestCase() {
    QVERIFY(folder.isValid());
    QVERIFY(MakeTestCertificates(folder.path()));
    hash = QString::fromUtf8(BcryptHash("prometheus", "secret"));
    QVERIFY2(hash.startsWith("$2y$"), qPrintable(hash));
    Write("notes.txt", "not a certificate\n");
    Write("broken.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  }

  void accepted_data() {
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<int>("clientAuth");
    QTest::addColumn<int>("users");

    const QByteArray tls = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    const QByteArray users =
        "basic_auth_users:\n  prometheus: " + hash.toUtf8() + "\n  \"grafana\": '" + hash.toUtf8() + "'\n";
    QTest::newRow("empty file: plain HTTP") << QByteArray() << false << false << 0 << 0;
    QTest::newRow("comments only") << QByteArray("# nothing yet\n") << false << false << 0 << 0;
    QTest::newRow("TLS, paths beside the file") << tls << true << false << 0 << 0;
    QTest::newRow("TLS, absolute paths") << ("tls_server_config:\n  cert_file: " + Path("server.pem").toUtf8() +
                                             "\n  key_file: " + Path("server.key").toUtf8() + "\n")
                                         << true << false << 0 << 0;
    QTest::newRow("basic auth alone, two users, quoted") << users << false << false << 0 << 2;
    QTest::newRow("TLS with client certificates and users")
        << tls + "  client_ca_file: ca.pem\n  client_auth_type: RequireAndVerifyClientCert\n" + users << true << true
        << int(TClientAuth::RequireAndVerify) << 2;
    QTest::newRow("flow style") << QByteArray("{tls_server_config: {cert_file: server.pem, key_file: server.key}}")
                                << true << false << 0 << 0;
    QTest::newRow("NoClientCert spelt out") << tls + "  client_auth_type: NoClientCert\n" << true << false << 0 << 0;
  }
  void accepted() {
    QFETCH(QByteArray, yaml);
    Write("web.yml", yaml);
    TWebConfig config;
    std::string error;
    QVERIFY2(LoadWebConfig(Path("web.yml").toStdString(), config, error), error.c_str());
    QTEST(config.Tls(), "tls");
    QTEST(!config.ClientCaPem.empty(), "trust");
    QTEST(int(config.ClientAuth), "clientAuth");
    QTEST(int(config.Users.size()), "users");
    if (config.Tls()) QVERIFY(config.KeyPem.find("PRIVATE KEY") != std::string::npos);
  }

  void refused_data() {
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("says");  // words the message must hold

    const QByteArray cert = "  cert_file: server.pem\n";
    const QByteArray key = "  key_file: server.key\n";
    const QByteArray tls = "tls_server_config:\n" + cert + key;
    QTest::newRow("not YAML") << QByteArray("tls_server_config: [\n") << "not YAML";
    QTest::newRow("tab indentation") << QByteArray("tls_server_config:\n\tcert_file: a\n") << "line 2";
    QTest::newRow("unknown top-level key") << QByteArray("tls_config:\n" + cert + key) << "line 1: 'tls_config'";
    QTest::newRow("misspelt TLS key") << tls + "  client_ca: ca.pem\n"
                                      << "'client_ca'";
    QTest::newRow("a list at the top") << QByteArray("- a\n- b\n") << "mapping";
    QTest::newRow("two documents") << tls + "---\n" + tls << "more than one document";
    QTest::newRow("key given twice") << tls + "  cert_file: server.pem\n"
                                     << "given twice";
    QTest::newRow("certificate without key") << QByteArray("tls_server_config:\n" + cert) << "key_file";
    QTest::newRow("key without certificate") << QByteArray("tls_server_config:\n" + key) << "cert_file";
    QTest::newRow("certificate file missing")
        << QByteArray("tls_server_config:\n  cert_file: nowhere.pem\n" + key) << "cannot read";
    QTest::newRow("certificate file a device")
        << QByteArray("tls_server_config:\n  cert_file: /dev/zero\n" + key) << "/dev/zero: not a regular file";
    QTest::newRow("certificate file a folder")
        << QByteArray("tls_server_config:\n  cert_file: /tmp\n" + key) << "/tmp: not a regular file";
    QTest::newRow("certificate file of something else")
        << QByteArray("tls_server_config:\n  cert_file: notes.txt\n" + key) << "holds no certificate";
    QTest::newRow("key file of something else")
        << QByteArray("tls_server_config:\n" + cert + "  key_file: server.pem\n") << "holds no private key";
    QTest::newRow("key of another certificate")
        << QByteArray("tls_server_config:\n" + cert + "  key_file: client.key\n") << "refused by the TLS library";
    QTest::newRow("client CA file of a key")
        << tls + "  client_ca_file: notes.txt\n  client_auth_type: RequireAndVerifyClientCert\n"
        << "client_ca_file";
    QTest::newRow("client CA file with a broken certificate")
        << tls + "  client_ca_file: broken.pem\n  client_auth_type: RequireAndVerifyClientCert\n"
        << "client_ca_file holds no certificate the TLS library can read";
    QTest::newRow("unknown client_auth_type") << tls + "  client_ca_file: ca.pem\n  client_auth_type: Always\n"
                                              << "'Always'";
    QTest::newRow("client CA without a policy") << tls + "  client_ca_file: ca.pem\n"
                                                << "client_auth_type";
    QTest::newRow("client certificates without a CA") << tls + "  client_auth_type: RequireAndVerifyClientCert\n"
                                                      << "needs client_ca_file";
    QTest::newRow("plain password") << QByteArray("basic_auth_users:\n  prometheus: secret\n") << "not a bcrypt hash";
    QTest::newRow("MD5 hash") << QByteArray("basic_auth_users:\n  p: $apr1$O3n7Bd8W$uZg1HpT0P6tQTNnAE2gQe/\n")
                              << "not a bcrypt hash";
    QTest::newRow("hash cut short") << "basic_auth_users:\n  prometheus: " + hash.left(40).toUtf8() + "\n"
                                    << "'prometheus'";
    QTest::newRow("user name with a colon") << "basic_auth_users:\n  \"a:b\": " + hash.toUtf8() + "\n"
                                            << "':'";
    QTest::newRow("users as a list") << QByteArray("basic_auth_users:\n  - prometheus\n") << "mapping";
    QTest::newRow("an alias") << "basic_auth_users:\n  a: &h " + hash.toUtf8() + "\n  b: *h\n"
                              << "aliases";
    QTest::newRow("nested too deeply") << QByteArray("a: [[[[[[[[[[[[1]]]]]]]]]]]]\n") << "deeply";
    QTest::newRow("larger than 64 KiB") << QByteArray(70000, '#') << "64 KiB";
  }
  void refused() {
    QFETCH(QByteArray, yaml);
    QFETCH(QString, says);
    Write("web.yml", yaml);
    TWebConfig config;
    std::string error;
    QVERIFY(!LoadWebConfig(Path("web.yml").toStdString(), config, error));
    const QString message = QString::fromStdString(error);
    QVERIFY2(message.contains(says), qPrintable(message));
    QVERIFY2(message.contains(Path("web.yml")), qPrintable(message));
    QVERIFY(!config.Tls());
    QVERIFY(config.Users.empty());
  }

  void missingFile_isRefused() {
    TWebConfig config;
    std::string error;
    QVERIFY(!LoadWebConfig(Path("absent.yml").toStdString(), config, error));
    QVERIFY2(QString::fromStdString(error).contains("cannot read"), error.c_str());
  }

  void basicAuth_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("right") << "prometheus" << QByteArray("secret") << true;
    QTest::newRow("right again, remembered") << "prometheus" << QByteArray("secret") << true;
    QTest::newRow("wrong password") << "prometheus" << QByteArray("secreT") << false;
    QTest::newRow("password with more after it") << "prometheus" << QByteArray("secret2") << false;
    QTest::newRow("right password after a NUL") << "prometheus" << QByteArray("secret\0x", 8) << false;
    QTest::newRow("empty password") << "prometheus" << QByteArray() << false;
    QTest::newRow("unknown user") << "grafana" << QByteArray("secret") << false;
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
    std::chrono::steady_clock::time_point now{};
    TBasicAuth auth({{"prometheus", hash.toStdString()}}, [&] { return now; });
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.1"));
    QCOMPARE(auth.Checks(), std::size_t(1));
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.1"));
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.2"));
    QCOMPARE(auth.Checks(), std::size_t(1));

    QVERIFY(!auth.Allows("prometheus", "guess", "10.0.0.66"));
    QVERIFY(!auth.Allows("root", "guess", "10.0.0.67"));  // an unknown user costs a check too
    QCOMPARE(auth.Checks(), std::size_t(3));
    for (int i = 0; i < 100; ++i) QVERIFY(!auth.Allows("prometheus", "guess" + std::to_string(i), "10.0.0.66"));
    QCOMPARE(auth.Checks(), std::size_t(3));
    QVERIFY(auth.Allows("prometheus", "secret", "10.0.0.66"));  // remembered: no check needed
    QVERIFY(!auth.Allows("grafana", "secret", "10.0.0.66"));
    QCOMPARE(auth.Checks(), std::size_t(3));
    now += std::chrono::milliseconds(1000);
    QVERIFY(!auth.Allows("prometheus", "guess", "10.0.0.66"));
    QCOMPARE(auth.Checks(), std::size_t(4));
  }
};

QTEST_GUILESS_MAIN(TWebConfigTest)
#include "tst_web_config.moc"
