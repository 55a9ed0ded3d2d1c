// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet pages as compiled into the exporter: every file of web/ that a page loads is in the
// table, byte for byte, with the content type its kind needs (a browser refuses a module script
// or a style sheet of the wrong type once nosniff is sent), and request paths find their page.
#include "fleet/Csv.h"
#include "web/WebAssets.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Root of the source tree, fixed at build time; every manifest file path and the directory walk in
// everyPageFile_isListed are taken relative to it.
const QString kTop = QStringLiteral(VELMORA_SOURCE_DIR);

// One manifest row: Path is the request path matched against the table's paths, File the file
// below kTop whose bytes that entry must hold.
struct TListed {
  QString Path, File;
};

// An unreadable manifest gives an empty list rather than an error; the callers then fail on their
// own size checks of at least four entries, so a test cannot pass over no rows.
std::vector<TListed> Manifest() {
  QFile file(kTop + "/web/assets.csv");
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<TListed> listed;
  const std::vector<TCsvRow> rows = ReadCsv(QString::fromUtf8(file.readAll()), 1000);
  // Row 0 is skipped, so the first line of the CSV is taken as a header; value() turns a missing
  // cell into an empty string rather than failing.
  for (std::size_t i = 1; i < rows.size(); ++i) listed.push_back({rows[i].Cells.value(0), rows[i].Cells.value(1)});
  return listed;
}

// An unreadable file gives an empty array, which the callers refuse, so a missing file fails
// instead of matching an empty asset.
QByteArray Contents(const QString& relative) {
  QFile file(kTop + '/' + relative);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a browser needs for each kind of file, from the file's own name.
QString ContentTypeFor(const QString& file) {
  if (file.endsWith(".html")) return "text/html; charset=utf-8";
  if (file.endsWith(".css")) return "text/css; charset=utf-8";
  if (file.endsWith(".js")) return "text/javascript; charset=utf-8";
  if (file.endsWith(".svg")) return "image/svg+xml";
  // Any other kind gives an empty string, which listedFile_isInTheTableAsItIs refuses, so a listed
  // file of a new kind fails until it gets a line here.
  return {};
}

// The size is passed explicitly because a string_view need not end in a NUL; the bytes are read as
// UTF-8.
QString Text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

class TWebAssetsTest : public QObject {
  Q_OBJECT

 private slots:
  // One row per manifest entry, named by its request path, so a failure names the page that broke.
  void listedFile_isInTheTableAsItIs_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file");
    const std::vector<TListed> listed = Manifest();
    QVERIFY(listed.size() >= 4);
    for (const TListed& l : listed) QTest::newRow(qPrintable(l.Path)) << l.Path << l.File;
  }
  void listedFile_isInTheTableAsItIs() {
    QFETCH(QString, path);
    QFETCH(QString, file);
    const auto assets = WebAssets();
    // A linear search of the table by exact path; no two rows are told apart here, so the first
    // match is the one checked.
    const auto asset =
        std::find_if(assets.begin(), assets.end(), [&](const TWebAsset& a) { return Text(a.Path) == path; });
    QVERIFY2(asset != assets.end(), qPrintable(path + " is not in the table"));
    const QByteArray bytes = Contents(file);
    QVERIFY(!bytes.isEmpty());
    // Compared byte for byte, so an edit to the file without a rebuild of the table fails here.
    QCOMPARE(QByteArray(asset->Bytes.data(), qsizetype(asset->Bytes.size())), bytes);
    QVERIFY(!ContentTypeFor(file).isEmpty());
    QCOMPARE(Text(asset->ContentType), ContentTypeFor(file));
    // The ETag must be the SHA-256 of the file's bytes in lowercase hex, 64 digits between double
    // quotes, so any change to a file changes its tag.
    QCOMPARE(Text(asset->ETag), '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + '"');
  }

  // A page's file left out of the list would be a 404 in the exporter only: caught here instead.
  void everyPageFile_isListed() {
    QStringList files;
    for (const TListed& l : Manifest()) files << l.File;
    // Walks web/ and every folder below it for the four kinds ContentTypeFor knows.
    QDirIterator it(kTop + "/web", {"*.html", "*.css", "*.js", "*.svg"}, QDir::Files, QDirIterator::Subdirectories);
    int found = 0;
    while (it.hasNext()) {
      // The walk yields full paths; cutting kTop and one slash turns "<top>/web/js/fleet-page.js"
      // into "web/js/fleet-page.js", the form the manifest uses.
      const QString file = it.next().mid(kTop.size() + 1);
      // Files under web/tools/ are not served, so they need no manifest row.
      if (file.startsWith("web/tools/")) continue;
      ++found;
      QVERIFY2(files.contains(file), qPrintable(file + " is not in web/assets.csv"));
    }
    QVERIFY(found >= 4);
    // The table must have exactly as many entries as the manifest has rows.
    QCOMPARE(qsizetype(WebAssets().size()), qsizetype(Manifest().size()));
  }

  // The policy forbids inline script and style: a page that had any would break in the browser.
  void pages_holdNoInlineScriptOrStyle_data() {
    QTest::addColumn<QString>("file");
    for (const TListed& l : Manifest())
      if (l.File.endsWith(".html")) QTest::newRow(qPrintable(l.File)) << l.File;
  }
  void pages_holdNoInlineScriptOrStyle() {
    QFETCH(QString, file);
    const QString page = QString::fromUtf8(Contents(file));
    QVERIFY(!page.isEmpty());
    // Matches a <script tag with no " src=" before its closing >: "<script>" matches, "<script
    // type=module src=a.js>" does not; static, so each pattern is built once for all rows.
    static const QRegularExpression inlineScript(R"(<script(?![^>]*\ssrc=)[^>]*>)",
                                                 QRegularExpression::CaseInsensitiveOption);
    // Any attribute starting with "on" and then letters, such as onclick= or onload =, inside any
    // tag.
    static const QRegularExpression handler(R"(<[^>]*\son[a-z]+\s*=)", QRegularExpression::CaseInsensitiveOption);
    // Either a <style element or a style= attribute on any tag.
    static const QRegularExpression style(R"(<style[\s>]|<[^>]*\sstyle\s*=)",
                                          QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!inlineScript.match(page).hasMatch(), "a script without src");
    QVERIFY2(!handler.match(page).hasMatch(), "an event handler attribute");
    QVERIFY2(!style.match(page).hasMatch(), "a style element or attribute");
  }

  void requestPath_findsItsPage_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("asset");  // empty: none
    // A device path takes exactly twelve hex digits in either case with nothing after; every other
    // path must equal a table path as it is, so "..", a missing slash or the API prefix find
    // nothing.
    QTest::newRow("the fleet") << "/"
                               << "/index.html";
    QTest::newRow("a device") << "/device/0A1B2C3D4E5F"
                              << "/device.html";
    QTest::newRow("a device in lower case") << "/device/0a1b2c3d4e5f"
                                            << "/device.html";
    QTest::newRow("a file as it is") << "/js/fleet-page.js"
                                     << "/js/fleet-page.js";
    QTest::newRow("the icon") << "/favicon.svg"
                              << "/favicon.svg";
    QTest::newRow("a MAC one digit short") << "/device/0A1B2C3D4E5"
                                           << "";
    QTest::newRow("a MAC with colons") << "/device/0A:1B:2C:3D:4E:5F"
                                       << "";
    QTest::newRow("not hexadecimal") << "/device/0A1B2C3D4E5G"
                                     << "";
    QTest::newRow("more after the MAC") << "/device/0A1B2C3D4E5F/x"
                                        << "";
    QTest::newRow("no MAC") << "/device/"
                            << "";
    QTest::newRow("a way up") << "/js/../index.html"
                              << "";
    QTest::newRow("no leading slash") << "index.html"
                                      << "";
    QTest::newRow("the API") << "/api/v1/devices"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
  }
  void requestPath_findsItsPage() {
    QFETCH(QString, path);
    QFETCH(QString, asset);
    const QByteArray utf8 = path.toUtf8();
    // The UTF-8 bytes are handed over with their size; a null result stands for "no page" and is
    // compared as an empty string.
    const TWebAsset* found = WebAssetForPath(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    QCOMPARE(found ? Text(found->Path) : QString(), asset);
  }
};

QTEST_GUILESS_MAIN(TWebAssetsTest)
#include "tst_web_assets.moc"
