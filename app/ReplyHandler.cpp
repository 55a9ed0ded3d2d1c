// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReplyHandler.h"

#include "protocol/Commands.h"
#include "protocol/Conversions.h"
#include "protocol/ReplyDecoder.h"

#include <algorithm>
#include <span>

namespace {

constexpr int kMillisecondsPerMinute = 60000;

// Writes the four address bytes as decimal text, byte i going to control i of the row.
void SetOctets(IMainView& view, const TOctetRow& row, const TIpv4Bytes& address) {
  for (std::size_t i = 0; i < 4; ++i) view.SetText(row[i], IntToStr(address[i]));
}

// One overload per record type: what that record shows in the window.
struct TRecordApplier {
  IMainView& View;
  ITemperatureSink& Temperatures;

  void operator()(const TNetworkRecord& r) const {
    SetOctets(View, kDeviceIpRow, r.Address);
    SetOctets(View, kGatewayRow, r.Gateway);
    SetOctets(View, kMaskRow, r.Mask);
    View.SetText(TControl::meDNS, DottedText(r.Dns));
    View.SetChecked(TControl::cbDHCP, r.Dhcp);
  }
  void operator()(const THostPortRecord& r) const { View.SetText(TControl::mePort, IntToStr(r.Port)); }
  // The record's mode picks which radio button is checked; only that mode's field (the name or the
  // four IP octets) is filled, and the other keeps its text.
  void operator()(const TServerRecord& r) const {
    View.SetChecked(r.ByName ? TControl::rbServerName : TControl::rbServerIP, true);
    View.SetText(TControl::meServerPort, IntToStr(r.Port));
    if (r.ByName)
      View.SetText(TControl::meServerName, r.Name);
    else
      SetOctets(View, kServerIpRow, r.Address);
    // A server record also sets the poll interval box and the host port field.
    View.SetText(TControl::cbTime, IntToStr(r.IntervalMinutes));
    View.SetText(TControl::mePort, IntToStr(r.HostPort));
  }
  void operator()(const TMacRecord& r) const { View.SetText(TControl::meMAC, MacBytesToText(r.Mac)); }
  // Minutes become milliseconds, so 5 gives 300000. A value of 0 reaches the timer as 0, and the
  // poll timer then stays stopped.
  void operator()(const TIntervalRecord& r) const {
    View.SetTimerInterval(r.Minutes * kMillisecondsPerMinute);
    View.SetText(TControl::cbTime, IntToStr(r.Minutes));
  }
  void operator()(const TFirmwareRecord& r) const { View.SetPanelText(1, QStringLiteral("FW:") + r.Version); }
  // The sample's position is used as the sensor number; the cast to 8 bits wraps any position
  // above 255.
  void operator()(const TTemperatureRecord& r) const {
    for (std::size_t i = 0; i < r.Samples.size(); ++i)
      Temperatures.RecordTemperature(r.Samples[i], static_cast<std::uint8_t>(i));
  }
  void operator()(const TUnassignedRecord&) const {}
};

// A device that has answered can be set up: every record switches the setting buttons and the poll on.
void AfterRecord(IMainView& view) {
  // Runs after every decoded record, including unassigned ones.
  for (const TControl button : kSettingButtons) view.SetEnabled(button, true);
  view.SetTimerEnabled(true);
  view.SetEnabled(TControl::cbEnableFields, false);
}

// A SentCount of 0 means nothing was sent since the last report. A positive count logs the byte
// count and a negative one logs the error. Both fields are then cleared, so one send is reported
// only once.
void ReportSend(TLinkExchange& exchange, IMainView& view) {
  if (exchange.SentCount == 0) return;
  view.AppendLine(TControl::mLog, exchange.SentCount > 0
                                      ? IntToStr(exchange.SentCount) + QStringLiteral(" bytes have been sent to device")
                                      : QStringLiteral("Send bytes error"));
  exchange.CommandLength = 0;
  exchange.SentCount = 0;
}

}  // namespace

void ApplyRecord(const TReplyRecord& record, IMainView& view, ITemperatureSink& temperatures) {
  std::visit(TRecordApplier{view, temperatures}, record);
}

void ReplyHandler(TLinkExchange& exchange, IMainView& view, ITemperatureSink& temperatures) {
  if (exchange.ReplyLength > 0) {
    exchange.DeviceIpText = Ipv4Text(exchange.DeviceAddress.sin_addr);
    view.SetPanelText(0, QStringLiteral("Connected: ") + exchange.DeviceIpText);
    // The reported length is clamped to the buffer size, so decoding never reads past the buffer.
    const auto held = std::min<std::size_t>(std::size_t(exchange.ReplyLength), kReplyBufferSize);
    for (const TReplyRecord& record : DecodeReply(std::span(exchange.ReplyBuffer.data(), held))) {
      ApplyRecord(record, view, temperatures);
      AfterRecord(view);
    }
  }
  // Runs whether or not a reply came in, so a send with no answer is still logged.
  ReportSend(exchange, view);
}
