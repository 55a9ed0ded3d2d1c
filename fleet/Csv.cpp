// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/Csv.h"

namespace {

bool NeedsQuotes(const QString& text) {
  if (text.isEmpty()) return false;
  if (text.front().isSpace() || text.back().isSpace()) return true;
  for (const QChar c : text)
    if (c == ',' || c == '"' || c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  return false;
}

}  // namespace

QString CsvField(const QString& text) {
  if (!NeedsQuotes(text)) return text;
  return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}

QString CsvRecord(const QStringList& fields) {
  QString line;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line + '\n';
}

std::vector<TCsvRow> ReadCsv(const QString& text, int maxRows) {
  std::vector<TCsvRow> rows;
  const qsizetype size = text.size();
  qsizetype at = text.startsWith(QChar(0xFEFF)) ? 1 : 0;  // a spreadsheet's byte order mark
  int line = 1;
  while (at < size) {
    // A blank line is no record.
    if (text[at] == '\n' || (text[at] == '\r' && at + 1 < size && text[at + 1] == '\n')) {
      at += text[at] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    if (int(rows.size()) >= maxRows)
      throw TCsvError{line, QStringLiteral("more than %1 rows; split the file").arg(maxRows - 1)};
    TCsvRow row{line, {}};
    for (;;) {  // one field each turn
      QString field;
      if (at < size && text[at] == '"') {
        const int opened = line;
        ++at;
        for (;;) {
          if (at >= size) throw TCsvError{opened, QStringLiteral("a quoted field is never closed")};
          const QChar c = text[at++];
          if (c == '"') {
            if (at < size && text[at] == '"') {
              field += '"';
              ++at;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
        if (at < size && text[at] != ',' && text[at] != '\n' &&
            !(text[at] == '\r' && at + 1 < size && text[at + 1] == '\n'))
          throw TCsvError{line, QStringLiteral("text after the closing quote of a field")};
      } else {
        while (at < size && text[at] != ',' && text[at] != '\n') {
          if (text[at] == '\r' && at + 1 < size && text[at + 1] == '\n') break;
          if (text[at] == '"')
            throw TCsvError{
                line, QStringLiteral("a quote inside an unquoted field; quote the whole field and double the quote")};
          field += text[at++];
        }
      }
      row.Cells << field;
      if (at < size && text[at] == ',') {
        ++at;
        continue;
      }
      break;
    }
    if (at < size) {  // the record's end
      at += text[at] == '\r' ? 2 : 1;
      ++line;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}
