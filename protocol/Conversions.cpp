// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Conversions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Gives 0 to 15, or -1 for anything that is not a hexadecimal digit; callers treat a negative
// result as a refusal.
int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

int DecimalDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') ? u - '0' : -1;
}

}  // namespace

// Only spaces are skipped, and only in front: "12 " is refused at its trailing blank. For example
// "-$80000000" reads as negative and base 16, and its magnitude 2147483648 equals the limit, so it
// gives INT32_MIN.
std::optional<std::int32_t> TryStrToInt(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == u' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  // A lone "0" fails the i + 1 < n test and stays decimal, giving 0; "0x" alone takes the prefix
  // and then finds no digits.
  int base = 10;
  if (i < n && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }

  if (i == n) return std::nullopt;  // no digits at all
  // The magnitude may reach 2^31 for a negative value; anything larger is out of range.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    const int d = base == 16 ? HexDigit(text[i]) : DecimalDigit(text[i]);
    if (d < 0) return std::nullopt;
    magnitude = magnitude * base + d;
    // Checking after every digit keeps the magnitude below limit × 16 + 16, well inside 64 bits.
    if (magnitude > limit) return std::nullopt;
  }
  // Negating 2^31 in 64 bits gives -2^31, which fits the 32-bit result.
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t StrToInt(const QString& text) {
  if (const auto value = TryStrToInt(text)) return *value;
  throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

QString IntToStr(std::int64_t value) { return QString::number(value); }

QString IntToHex(std::uint32_t value, int digits) {
  // `digits` is a minimum width: IntToHex(0x1A, 4) gives "001A", and a longer value keeps all of
  // its digits.
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

std::optional<std::array<std::uint8_t, 6>> MacTextToBytes(const QString& text) {
  // Pairs run together, or joined by one separator throughout: aabbccddeeff, aa:bb:..., aa-bb-...
  const bool joined = text.size() == 17;
  if (text.size() != 12 && !joined) return std::nullopt;
  const QChar separator = joined ? text[2] : QChar();
  if (joined && separator != u':' && separator != u'-') return std::nullopt;
  const int step = joined ? 3 : 2;
  std::array<std::uint8_t, 6> bytes{};
  for (int i = 0; i < 6; ++i) {
    const int at = i * step;
    if (joined && i > 0 && text[at - 1] != separator) return std::nullopt;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair is the high half: "3F" gives 0x3F.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

QString MacBytesToText(const std::array<std::uint8_t, 6>& bytes) {
  QString text;
  // No separators are written; MacTextToBytes accepts the twelve-digit form back.
  for (const auto b : bytes) text += IntToHex(b, 2);
  return text;
}

QString FixedText(double value, const QLocale& locale) {
  constexpr int kPrecision = 6;
  constexpr int kDigits = 4;
  const double magnitude = std::fabs(value);
  // Decimals left once the integer part has taken its share of the six significant digits.
  int integerDigits = magnitude < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  int decimals = std::clamp(kPrecision - integerDigits, 0, kDigits);
  double scaled = std::round(magnitude * std::pow(10.0, decimals));  // halves away from zero
  // Rounding may carry into a new integer digit (999.9995 -> 1000.00): one decimal fewer then.
  if (decimals > 0 && scaled >= std::pow(10.0, kPrecision)) {
    --decimals;
    scaled = std::round(magnitude * std::pow(10.0, decimals));
  }
  const double rounded = scaled / std::pow(10.0, decimals);
  // Four places are always printed, so 1234567.8, rounded with no decimals, prints as
  // 1234568.0000.
  QString digits = QString::number(rounded, 'f', kDigits);
  digits.replace(QLatin1Char('.'), locale.decimalPoint());
  // A value such as -0.00004 scales to 0 and prints as "0.0000", with no sign.
  return (value < 0 && scaled != 0) ? QStringLiteral("-") + digits : digits;
}

QString TimeText(const QTime& time, const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  // Qt's long format ends in a time-zone field; the log wants the clock time alone.
  format.remove(QLatin1Char('t'));
  // Trimming drops the blank that the removed zone field leaves behind.
  return locale.toString(time, format.trimmed());
}

QString DateText(const QDate& date, const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // A two-digit year is widened, so "dd/MM/yy" becomes "dd/MM/yyyy".
  if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return locale.toString(date, format);
}
