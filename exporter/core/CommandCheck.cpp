// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/CommandCheck.h"

#include "exporter/core/DeviceSettings.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// An exact, case-sensitive linear search through kControlledSettings.
bool Controlled(std::string_view setting) {
  return std::find(kControlledSettings.begin(), kControlledSettings.end(), setting) != kControlledSettings.end();
}

// Why the payload is no value at all, or empty.
std::string PayloadFault(const std::string& payload, QString& text) {
  // Size is checked first, so an oversized payload is never decoded. On success this returns
  // empty, and text holds the decoded payload.
  if (payload.size() > kMaxCommandBytes) return "the value is over " + std::to_string(kMaxCommandBytes) + " bytes";
  // A stateless decoder takes the whole payload in one call, and hasError then reports any invalid
  // byte sequence in it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  text = utf8.decode(QByteArrayView(payload.data(), qsizetype(payload.size())));
  if (utf8.hasError()) return "the value is not UTF-8 text";
  // Other_Control covers the C0 and C1 control characters, tab and line feed included.
  if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
    return "the value holds a control character";
  return {};
}

std::string DeviceFault(const TDeviceFacts& device) {
  // The first failing fact wins. An unknown device gets a different reason when the inventory left
  // it alone. An empty result means the device can take the command.
  if (!device.Known && device.LeftAlone) return "the device is not in the inventory (--only-inventory)";
  if (!device.Known) return "no device with this MAC is known";
  if (!device.Unreachable.isEmpty()) return device.Unreachable.toStdString();
  if (!device.Answering) return "the device does not answer";
  return {};
}

// The value the row asks for, as text.
std::string Wanted(const TPlanRow& row, std::string_view setting) {
  // Fills only the setting that was named, and returns empty otherwise. A server is either a name,
  // read as Latin-1, or IPv4 bytes shown in dotted form.
  if (setting == "interval" && row.Interval) return std::to_string(*row.Interval);
  if (setting == "server_port" && row.ServerPort) return std::to_string(*row.ServerPort);
  if (setting == "server" && row.Server) {
    if (const auto* name = std::get_if<QByteArray>(&*row.Server)) return QString::fromLatin1(*name).toStdString();
    return DottedText(std::get<TIpv4Bytes>(*row.Server)).toStdString();
  }
  return {};
}

}  // namespace

// Each step stops at the first refusal, with Refusal non-empty and any fields filled so far kept.
// The order is: setting, payload, device, then either the apply check or planning the change.
TCheckedCommand CheckCommand(const TDeviceCommand& command, const TDeviceFacts& device) {
  TCheckedCommand checked;
  const bool apply = command.Setting == kApplyCommand;
  // The apply command is no setting, so it skips the Controlled check.
  if (!apply && !Controlled(command.Setting))
    return checked.Refusal = "'" + command.Setting + "' is no setting offered (interval, server, server_port)", checked;
  QString text;
  if (checked.Refusal = PayloadFault(command.Payload, text); !checked.Refusal.empty()) return checked;
  // New holds the requested text before the device check, so a device refusal can still show what
  // was asked.
  if (!apply) checked.New = text.toStdString();
  if (checked.Refusal = DeviceFault(device); !checked.Refusal.empty()) return checked;
  // Row.Mac is set before the apply branch, because Shows compares records against it.
  checked.Row.Mac = command.Mac;

  if (apply) {
    if (text != QLatin1String(kApplyPayload.data(), qsizetype(kApplyPayload.size())))
      checked.Refusal = "the button's value is " + std::string(kApplyPayload) + ", not '" + text.toStdString() + "'";
    // Restart is set even when the payload is wrong; Refusal is what tells the two cases apart.
    checked.Restart = true;
    return checked;
  }
  try {
    // A value that PlanRowFor rejects throws TFleetError, and the error's text becomes the
    // refusal.
    checked.Row = PlanRowFor(command.Mac, {QString::fromStdString(command.Setting)}, {text});
  } catch (const TFleetError& e) {
    checked.Refusal = e.Text().toStdString();
    return checked;
  }
  // New is replaced by the value as the planned row holds it, so it shows what will actually be
  // sent.
  checked.New = Wanted(checked.Row, command.Setting);
  const auto old = SettingText(SettingsFrom(CurrentSettings(device.Configuration)), command.Setting);
  // Without the device's own value there is nothing to keep beside the new one (a server's port
  // goes with its name), nor to compare with.
  if (!old) return checked.Refusal = "the device has not reported its " + command.Setting, checked;
  checked.Old = *old;
  const std::vector<TPlanChange> changes = PlanChanges(checked.Row, device.Configuration);
  // Only the first planned change's command is kept. With no changes, the device already holds the
  // value and Set keeps its default.
  if (!changes.empty()) checked.Set = changes.front().Command;
  return checked;
}

bool Shows(const TCheckedCommand& checked, const std::vector<TReplyRecord>& records) {
  // True only for records carrying a configuration from the command's own MAC. An apply counts
  // once that configuration arrives, and a setting once the planned change is no longer needed.
  const auto from = ConfigurationMac(records);
  if (!from || *from != checked.Row.Mac) return false;
  return checked.Restart || PlanChanges(checked.Row, records).empty();
}
