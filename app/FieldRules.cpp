// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FieldRules.h"

#include "protocol/Conversions.h"

#include <algorithm>

namespace {

constexpr std::array<const char*, 4> kDefaultDeviceIp{"192", "168", "0", "100"};
constexpr std::array<const char*, 4> kDefaultGateway{"192", "168", "0", "1"};
constexpr std::array<const char*, 4> kDefaultMask{"255", "255", "255", "0"};

// Each octet is made writable, then given its default; the defaults are all at most 255, so the
// range rule that SetText runs leaves them as they are.
void UnlockRow(IMainView& view, const TOctetRow& row, const std::array<const char*, 4>& defaults) {
  for (int i = 0; i < 4; ++i) {
    view.SetReadOnly(row[i], false);
    view.SetText(row[i], QLatin1String(defaults[i]));
  }
}

// Called after a radio became checked; the other radio is usually already cleared by its group,
// and then SetChecked leaves it alone.
void SetServerGroup(IMainView& view, bool byName) {
  view.SetEnabled(TControl::meServerName, byName);
  for (const TControl octet : kServerIpRow) view.SetEnabled(octet, !byName);
  view.SetChecked(byName ? TControl::rbServerIP : TControl::rbServerName, false);
}

}  // namespace

bool IsOctetKeyAllowed(QChar typed) {
  const char16_t c = typed.unicode();
  return (c >= '0' && c <= '9') || c == '.' || c == '\b' || c == '%' || c == '\'';
}

std::optional<QChar> TypedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete) return std::nullopt;
  // Ctrl counts only without Alt, so a press with both falls through to its text.
  const bool control = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
  // Key_A to Key_Z are consecutive, so Ctrl+C gives 'C' - 'A' + 1 = 3.
  if (control && key >= Qt::Key_A && key <= Qt::Key_Z) return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
  if (text.isEmpty()) return std::nullopt;
  // More than one character at once (an input method's word) is no single octet key.
  return text.size() == 1 ? text[0] : QChar(QChar::ReplacementCharacter);
}

void CheckOctetRange(IMainView& view, TControl octet) {
  // Example: "300" becomes "0", and the rule run by that change leaves "0"; "255" stays.
  if (StrToInt(view.Text(octet)) > 255) view.SetText(octet, QStringLiteral("0"));
}

void EnableFieldsClick(IMainView& view) {
  const bool unlock = view.Checked(TControl::cbEnableFields);
  for (const TControl button : kSettingButtons) view.SetEnabled(button, unlock);
  // Unlocking overwrites the three rows with their defaults; locking only makes them read-only and
  // keeps their texts. The server octets are never touched here.
  if (unlock) {
    UnlockRow(view, kDeviceIpRow, kDefaultDeviceIp);
    UnlockRow(view, kGatewayRow, kDefaultGateway);
    UnlockRow(view, kMaskRow, kDefaultMask);
  } else {
    for (const TOctetRow* row : {&kDeviceIpRow, &kGatewayRow, &kMaskRow})
      for (const TControl octet : *row) view.SetReadOnly(octet, true);
  }
}

void ServerIPClick(IMainView& view) {
  if (view.Checked(TControl::rbServerIP)) SetServerGroup(view, false);
}

void ServerNameClick(IMainView& view) {
  if (view.Checked(TControl::rbServerName)) SetServerGroup(view, true);
}
