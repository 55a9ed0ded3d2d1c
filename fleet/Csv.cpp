// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/Csv.h"

namespace {

[[noreturn]] void Refuse(int line, const QString& message) {
  throw TFleetError{QStringLiteral("line %1: %2").arg(line).arg(message)};
}

// Empty text goes bare; blanks at either end, a comma, a quote, any character below 0x20 (tab, CR
// and LF among them) or DEL force quotes, so ' a' is quoted.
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
  // A field say "hi" comes out as "say ""hi""".
  return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}

QString CsvRecord(const QStringList& fields) {
  QString line;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(fields[i]);
  }
  // Lines end in LF alone; no fields gives a bare line feed.
  return line + '\n';
}

// Each field is decoded alone, so a bad byte is known by its cell; a byte order mark inside a
// field is text, not a mark to drop.
TCsvReader::TCsvReader(QByteArrayView utf8, TCsvLimits limits)
    : Text(utf8),
      Limits(limits),
      Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom) {
  if (Text.startsWith("\xEF\xBB\xBF")) At = 3;  // a spreadsheet's byte order mark
}

bool TCsvReader::EndsLine(qsizetype at) const {
  // A lone CR ends nothing and stays in the field; `at` must be within the text.
  return Text[at] == '\n' || (Text[at] == '\r' && at + 1 < Text.size() && Text[at + 1] == '\n');
}

void TCsvReader::AddCell(QByteArrayView bytes, TCsvRow& row) {
  row.Cells << Utf8.decode(bytes);
  // On a bad sequence the cell's index is kept and the decoder reset, so the next cell's error
  // flag starts clear.
  if (Utf8.hasError()) {
    row.NotUtf8.push_back(int(row.Cells.size() - 1));
    Utf8.resetState();
  }
}

bool TCsvReader::Next(TCsvRow& row) {
  row.Cells.clear();
  row.NotUtf8.clear();
  const qsizetype size = Text.size();
  while (At < size && EndsLine(At)) {  // a blank line is no record
    At += Text[At] == '\r' ? 2 : 1;
    ++Line;
  }
  if (At >= size) return false;
  // At most MaxRows records are taken, the header among them, which is why the message says one
  // fewer: with 1001, the 1002nd record is refused as more than 1000 rows.
  if (Rows >= Limits.MaxRows) Refuse(Line, QStringLiteral("more than %1 rows; split the file").arg(Limits.MaxRows - 1));
  ++Rows;
  row.Line = Line;
  for (;;) {  // one field each turn
    if (row.Cells.size() >= Limits.MaxCells)
      Refuse(Line, QStringLiteral("more than %1 fields in one row").arg(Limits.MaxCells));
    if (At < size && Text[At] == '"') {
      const int opened = Line;
      Quoted.clear();
      ++At;
      for (;;) {
        // The error names the line where the quote opened, not the end of the text.
        if (At >= size) Refuse(opened, QStringLiteral("a quoted field is never closed"));
        const char c = Text[At++];
        if (c == '"') {
          if (At < size && Text[At] == '"') {
            Quoted += '"';
            ++At;
            continue;
          }
          break;
        }
        // Only LF advances Line; a CR inside quotes is kept as text.
        if (c == '\n') ++Line;
        Quoted += c;
      }
      if (At < size && Text[At] != ',' && !EndsLine(At))
        Refuse(Line, QStringLiteral("text after the closing quote of a field"));
      AddCell(Quoted, row);
    } else {
      const qsizetype start = At;
      while (At < size && Text[At] != ',' && !EndsLine(At)) {
        if (Text[At] == '"')
          Refuse(Line, QStringLiteral("a quote inside an unquoted field; quote the whole field and double the quote"));
        ++At;
      }
      AddCell(Text.sliced(start, At - start), row);
    }
    // A trailing comma leads to one more turn, so 'a,' gives two cells, the second empty.
    if (At < size && Text[At] == ',') {
      ++At;
      continue;
    }
    break;
  }
  if (At < size) {  // the record's end
    // Here At stands on a line end, as both field loops stop only at a comma, a line end or the
    // text's end.
    At += Text[At] == '\r' ? 2 : 1;
    ++Line;
  }
  return true;
}

std::vector<TCsvRow> ReadCsv(const QString& text, int maxRows, int maxCells) {
  // The bytes live in this local for the reader's whole life, as the reader does not copy them.
  const QByteArray utf8 = text.toUtf8();
  TCsvReader reader(utf8, {maxRows, maxCells});
  std::vector<TCsvRow> rows;
  for (TCsvRow row; reader.Next(row);) rows.push_back(row);
  return rows;
}
