// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandFrames.h"

#include "protocol/Conversions.h"
#include "protocol/FieldValues.h"

#include <algorithm>

namespace {

// Reads the row's four edits in order, row[0] giving address[0], each text converted by ByteValue;
// kDeviceIpRow holding 192, 168, 0 and 100 gives 192.168.0.100.
TIpv4Bytes OctetRow(const IMainView& view, const TOctetRow& row) {
  TIpv4Bytes address{};
  for (std::size_t i = 0; i < 4; ++i) address[i] = ByteValue(view.Text(row[i]));
  return address;
}

void Log(IMainView& view, const QString& line) { view.AppendLine(TControl::mLog, line); }

// Writes the command's frame into the window's slot and queues a copy for the worker. Raises
// EVelmoraError, and queues nothing, when the link is not running or its queue is full.
void SubmitCommand(TLinkExchange& exchange, const TCommand& command) {
  // The frame is encoded before the link is checked. CommandBuffer and CommandLength are written
  // before the push, so when the queue is full they still hold this refused frame.
  const TFrame frame = EncodeCommand(command);
  if (!exchange.WakeEvent) throw EVelmoraError(QStringLiteral("The device link is not running; nothing was sent"));
  std::copy(frame.begin(), frame.end(), exchange.CommandBuffer.begin());
  exchange.CommandLength = static_cast<std::uint8_t>(frame.size());
  // The wake event goes with the frame to Push; a false return means the queue took nothing.
  if (!exchange.PendingFrames.Push(frame, *exchange.WakeEvent))
    throw EVelmoraError(QStringLiteral("Too many commands are waiting for the device; this one was not sent"));
}

}  // namespace

// Logs before reading any field, so the log line stays even when a field's conversion raises and
// nothing is sent.
void BuildSetParams(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Setting Params..."));
  TSetParams command;
  command.Address = OctetRow(view, kDeviceIpRow);
  command.Gateway = OctetRow(view, kGatewayRow);
  command.Mask = OctetRow(view, kMaskRow);
  SubmitCommand(exchange, command);
}

void BuildSetHostPort(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Setting Port..."));
  SubmitCommand(exchange, TSetHostPort{PortValue(view.Text(TControl::mePort))});
}

void BuildSetServer(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Setting Server..."));
  TSetServer command;
  // The checked radio decides which form of address is sent; the port is read either way.
  if (view.Checked(TControl::rbServerName))
    command.Server = ServerNameBytes(view.Text(TControl::meServerName));
  else
    command.Server = OctetRow(view, kServerIpRow);
  command.Port = PortValue(view.Text(TControl::meServerPort));
  SubmitCommand(exchange, command);
}

void BuildSetMac(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Setting MAC..."));
  SubmitCommand(exchange, TSetMac{MacValue(view.Text(TControl::meMAC))});
}

// cbTime's text, as picked or typed ("1" to "60" among the items), is the byte sent.
void BuildSetInterval(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Setting Timeout..."));
  SubmitCommand(exchange, TSetInterval{ByteValue(view.Text(TControl::cbTime))});
}

void BuildApplyRestart(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Apply and Restart"));
  SubmitCommand(exchange, TApplyRestart{});
}

void BuildFindDevice(TLinkExchange& exchange, IMainView& view) {
  Log(view, QStringLiteral("Found device"));
  SubmitCommand(exchange, TFindDevice{});
}

// Takes no view: polls come from the timer and write no log line.
void BuildReadTemperatures(TLinkExchange& exchange) { SubmitCommand(exchange, TReadTemperatures{}); }
