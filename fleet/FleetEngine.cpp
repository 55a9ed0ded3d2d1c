// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/FleetEngine.h"

#include "fleet/PacedSender.h"
#include "fleet/ReplySocket.h"
#include "net/LocalInterfaces.h"
#include "net/RouteSource.h"
#include "protocol/CurrentSettings.h"
#include "protocol/TemperatureDecoding.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Wall-clock milliseconds. The table stores these as device and round times.
qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The engine keeps addresses as host-order numbers, its map keys; they become addresses here.
sockaddr_in Endpoint(std::uint32_t hostOrder, std::uint16_t port) {
  return TUdpEndpoint{TIpv4Address::FromHostOrder(hostOrder), port}.SocketAddress();
}

// The command is encoded once, and its frame is shared by every send queued with it.
std::shared_ptr<const TFrame> SharedFrame(const TCommand& command) {
  return std::make_shared<const TFrame>(EncodeCommand(command));
}

}  // namespace

QString FleetAddressText(std::uint32_t address) { return TIpv4Address::FromHostOrder(address).Text(); }

std::vector<TLocalAddress> FleetLocalSubnets() {
  // Interfaces are de-duplicated by address. When two interfaces share an address, the first one
  // listed is kept.
  std::vector<TLocalAddress> subnets;
  for (const TLocalAddress& found : LocalIpv4Addresses(IsUpAndNotLoopback))
    if (std::none_of(subnets.begin(), subnets.end(),
                     [&](const TLocalAddress& s) { return s.Address == found.Address; }))
      subnets.push_back(found);
  return subnets;
}

QStringList FleetLocalAddresses() {
  QStringList addresses;
  for (const TLocalAddress& subnet : FleetLocalSubnets()) addresses << subnet.Address.Text();
  return addresses;
}

TFleetEngine::TFleetEngine(TOptions options, QObject* parent)
    : QObject(parent),
      Options(std::move(options)),
      Sender(std::make_unique<TPacedSender>(Options.SendsPerSecond)),
      Table({.MaxDevices = Options.MaxDevices,
             .ForgetAfterMs = Options.ForgetAfterMs,
             .Admit = Options.Admit,
             .KeepConfiguration = Options.KeepConfiguration}),
      DiscoveryTimer(new QTimer(this)),
      PollTimer(new QTimer(this)),
      RoundTimer(new QTimer(this)),
      SettleTimer(new QTimer(this)),
      PollFrame(SharedFrame(TReadTemperatures{})),
      FindFrame(SharedFrame(TFindDevice{})) {
  // Single-shot, because DiscoveryTimeUp either re-arms it with a new delay or finishes the
  // discovery.
  DiscoveryTimer->setSingleShot(true);
  connect(DiscoveryTimer, &QTimer::timeout, this, [this] { DiscoveryTimeUp(); });
  PollTimer->setTimerType(Qt::PreciseTimer);
  connect(PollTimer, &QTimer::timeout, this, [this] {
    // Whoever hears the round's end may stop the polling; then no new round begins.
    FinishRound();
    // If a RoundFinished handler called StopPolling, the timer is no longer active, so no new
    // round is started.
    if (PollTimer->isActive()) StartRound(PollTimeoutMs);
  });
  RoundTimer->setSingleShot(true);
  RoundTimer->setTimerType(Qt::PreciseTimer);
  connect(RoundTimer, &QTimer::timeout, this, [this] { FinishRound(); });
  SettleTimer->setSingleShot(true);
  connect(SettleTimer, &QTimer::timeout, this, [this] { SettleClaims(); });
  // The answer window of a round opens when its last poll has left.
  Sender->Drained = [this] {
    // The window starts when the queue drains, unless a timer is already running, for example a
    // zero delay from EndRoundWhenSent.
    if (Table.RoundOpen() && !RoundTimer->isActive()) RoundTimer->start(PollTimeoutMs);
  };
}

TFleetEngine::~TFleetEngine() = default;

QString TFleetEngine::Open() {
  Locals = Options.LocalAddresses.isEmpty() ? FleetLocalAddresses() : Options.LocalAddresses;
  if (Locals.isEmpty()) return QStringLiteral("this host has no IPv4 address on an interface that is up");
  for (const QString& local : Locals) {
    const std::optional<TIpv4Address> address = ParseDottedAddress(local);
    if (!address) return QStringLiteral("'%1' is not an IPv4 address").arg(local);
    // A socket's index in Sockets is what replies carry as Socket and what devices store. Send and
    // Queue use it to pick the socket.
    const int index = static_cast<int>(Sockets.size());
    QString error;
    auto socket = TReplySocket::Open(
        *address, Options.HostPort, Options.ReceiveBufferBytes, index,
        {[this](const TFleetReply& reply, std::span<const std::uint8_t> datagram) { Take(reply, datagram); }}, error);
    // On failure, the sockets already opened stay in Sockets.
    if (!socket) return error;
    // Only the buffer size granted to the last socket opened is kept.
    GrantedReceiveBuffer = socket->ReceiveBufferBytes();
    Sockets.push_back(std::move(socket));
  }
  return {};
}

void TFleetEngine::Discover(int timeoutMs) {
  const qint64 started = NowMs();
  Table.StartDiscovery(started);
  std::uint64_t sends = 0;
  if (Options.LocalBroadcast)
    for (int i = 0; i < static_cast<int>(Sockets.size()); ++i, ++sends)
      Queue(INADDR_BROADCAST, Options.DevicePort, i, FindFrame);
  for (const TDiscoveryTarget& target : Options.DiscoveryTargets) {
    // The whole run goes out on the socket chosen for its first address. If no sockets are open,
    // the index 0 is out of range and the target is skipped.
    const int socket = SocketTowards(target.First);
    if (socket >= static_cast<int>(Sockets.size())) continue;
    for (std::uint64_t address = target.First; address <= target.Last; ++address, ++sends)
      Sender->QueueBehind(Sockets[std::size_t(socket)]->Udp().Descriptor(),
                          Endpoint(std::uint32_t(address), Options.DevicePort), *FindFrame);
  }
  // A scan takes a while to leave at the engine's pace; the answer window follows its last request.
  const std::uint64_t pacingMs = sends * 1000 / std::uint64_t(std::max(1, Options.SendsPerSecond));
  const int windowMs = timeoutMs + int(std::min<std::uint64_t>(pacingMs, 600000));
  DiscoveryDeadlineMs = started + windowMs;
  DiscoveryTimer->start(windowMs);
}

int TFleetEngine::SocketTowards(std::uint32_t address) const {
  // The kernel's own choice of source address for that destination; a target may be the
  // broadcast address of a segment this host is on.
  const std::optional<TIpv4Address> source = RouteSource(TIpv4Address::FromHostOrder(address));
  // Socket 0 is used when no route source is known or when no socket's local address matches it.
  // If several sockets match, the last one wins.
  int chosen = 0;
  if (source)
    for (int i = 0; i < static_cast<int>(Sockets.size()); ++i)
      if (Sockets[std::size_t(i)]->Local() == source->Text()) chosen = i;
  return chosen;
}

void TFleetEngine::DiscoveryTimeUp() {
  const qint64 now = NowMs();
  const qint64 started = Table.DiscoveryStartedMs();
  const qint64 lastAnswer = Table.LastDiscovery().LastAnswerAfterMs;
  // Example: with a start at 10,000 ms and the last new answer 2,000 ms after it, the quiet period
  // runs until 12,000 + kDiscoveryQuietMs. With no answers, it is counted from the start.
  const qint64 quietUntil = (lastAnswer < 0 ? started : started + lastAnswer) + kDiscoveryQuietMs;
  if (quietUntil > now && now < DiscoveryDeadlineMs + kDiscoveryGraceMs) {
    // Answers of a large segment are still being taken; the ones still queued would otherwise
    // arrive after the discovery and be refused as unasked.
    DiscoveryTimer->start(int(std::min(quietUntil, DiscoveryDeadlineMs + kDiscoveryGraceMs) - now));
    return;
  }
  FinishDiscovery();
}

// This stays true through every extension DiscoveryTimeUp grants.
bool TFleetEngine::Discovering() const { return DiscoveryTimer->isActive(); }

void TFleetEngine::FinishDiscovery() {
  Table.FinishDiscovery(NowMs());
  emit DiscoveryFinished();
}

void TFleetEngine::Send(const TFleetDevice& device, const TCommand& command) {
  // A device without an address (AddressValue 0) is sent nothing, and no error is raised.
  if (device.HoldsAddress()) SendTo(device.AddressValue, device.ReplyPort, device.Socket, command);
}

void TFleetEngine::SendTo(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command) {
  // The table records the send before the frame is queued. Configuration questions are recorded
  // with Asked, and restarts with Restarting.
  NoteSent(address, command);
  Queue(address, port, socket, SharedFrame(command));
}

void TFleetEngine::NoteSent(std::uint32_t address, const TCommand& command) {
  if (address == INADDR_BROADCAST) return;  // a discovery's answers are its own
  if (std::holds_alternative<TFindDevice>(command))
    Table.Asked(address, NowMs(), Sender->FrontDelayMs());
  else if (std::holds_alternative<TApplyRestart>(command))
    Table.Restarting(address, NowMs());
}

void TFleetEngine::Queue(std::uint32_t address, std::uint16_t port, int socket,
                         const std::shared_ptr<const TFrame>& frame) {
  // A socket index out of range drops the send without any notice.
  if (socket < 0 || socket >= static_cast<int>(Sockets.size())) return;
  Sender->Queue(Sockets[std::size_t(socket)]->Udp().Descriptor(), Endpoint(address, port), frame);
}

void TFleetEngine::StartPolling(int everyMs, int timeoutMs) {
  // A round still open is finished first, so its results are emitted before polling is restarted.
  FinishRound();
  // The answer window is capped at the interval, so each round can end before the next tick.
  PollTimeoutMs = std::min(timeoutMs, everyMs);
  PollTimer->start(everyMs);
  StartRound(PollTimeoutMs);
}

void TFleetEngine::PollOnce(int timeoutMs) {
  FinishRound();
  StartRound(timeoutMs);
}

void TFleetEngine::StopPolling() {
  PollTimer->stop();
  FinishRound();
}

void TFleetEngine::StartRound(int timeoutMs) {
  PollTimeoutMs = timeoutMs;
  // Stops the answer window of a previous round.
  RoundTimer->stop();
  // Nothing leaves before the table has marked every device awaited: the first reply comes only
  // once this turn of the event loop is over.
  std::size_t queued = 0;
  const qint64 now = NowMs();
  Table.StartRound(now, [&](const TRoundSend& send) {
    // A configuration question is queued just ahead of the poll to the same destination, and each
    // counts as one send for pacing.
    if (send.AskConfiguration) {
      Table.Asked(send.Address, now, Sender->FrontDelayMs());
      Queue(send.Address, send.Port, send.Socket, FindFrame);
      ++queued;
    }
    Queue(send.Address, send.Port, send.Socket, PollFrame);
    ++queued;
  });
  if (Table.RoundAwaiting() == 0) {
    // With no device awaited, the round ends on the next turn of the event loop.
    RoundTimer->start(0);
    return;
  }
  PaceRound(queued);
}

void TFleetEngine::PaceRound(std::size_t sends) {
  // Every send of the round must have left a time-out before the next round begins.
  const int spreadMs = PollTimer->isActive() ? PollTimer->interval() - PollTimeoutMs : 0;
  RoundRate = Options.SendsPerSecond;
  if (spreadMs > 0) {
    // Aims at 80 % of the time there is, so that a late timer tick or a busy moment still fits.
    const double needed = double(sends) * 1000.0 / (0.8 * spreadMs);
    // The configured rate is only raised, never lowered. The cap at 1e9 keeps the conversion to
    // int in range.
    RoundRate = std::max(RoundRate, int(std::min(needed, 1e9)));
  }
  Sender->SetRate(RoundRate);
}

void TFleetEngine::FinishRound() {
  // Calling this when no round is open does nothing, so the poll timer, StopPolling and the answer
  // window can all call it.
  if (!Table.RoundOpen()) return;
  RoundTimer->stop();
  const TFleetRound round = Table.FinishRound(NowMs());
  emit RoundFinished(round);
}

void TFleetEngine::EndRoundWhenSent() {
  // If sends are still queued, Drained starts the answer window later instead.
  if (Sender->Idle()) RoundTimer->start(0);
}

void TFleetEngine::Take(const TFleetReply& reply, std::span<const std::uint8_t> datagram) {
  const qint64 now = NowMs();
  if (reply.CutShort) ++Malformed;
  const TTemperatureRecord* temperatures = nullptr;
  for (const TReplyRecord& record : reply.Records)
    if (const auto* t = std::get_if<TTemperatureRecord>(&record)) temperatures = t;
  // One datagram can carry both a configuration and a reading, and both paths below run for it.
  if (const auto mac = ConfigurationMac(reply.Records)) {
    const TReplyOrigin from{reply.Sender, reply.SenderPort, reply.Socket, Sockets[std::size_t(reply.Socket)]->Local()};
    const TConfigurationDecision decision = Table.TakeConfiguration(from, *mac, reply.Records, datagram, now);
    for (const TQuestion& question : decision.Ask)
      SendTo(question.Address, question.Port, question.Socket, TFindDevice{});
    if (decision.Verdict == TConfigurationVerdict::Checking) ArmSettle();
    if (decision.RoundComplete) EndRoundWhenSent();
    if (decision.Taken()) emit DeviceAnnounced(*mac);
  }
  if (temperatures) {
    std::vector<float> celsius;
    celsius.reserve(temperatures->Samples.size());
    for (const TRawSample& raw : temperatures->Samples) celsius.push_back(DecodeTemperature(raw[0], raw[1]));
    // Each raw sample's two bytes become one Celsius value, in sensor order.
    if (Table.TakeReading(reply.Sender, std::move(celsius), now).RoundComplete) EndRoundWhenSent();
  }
  // Every decoded reply is emitted, including ones the table turned away.
  emit ReplyReceived(reply);
}

void TFleetEngine::ArmSettle() {
  if (const std::optional<qint64> next = Table.NextSettleMs())
    SettleTimer->start(int(std::clamp<qint64>(*next - NowMs(), 0, 600000)));
}

void TFleetEngine::SettleClaims() {
  const TDeviceTable::TSettled settled = Table.Settle(NowMs());
  if (settled.RoundComplete) EndRoundWhenSent();
  for (const TMacBytes& mac : settled.Moved) emit DeviceAnnounced(mac);
  // Re-armed for the next pending claim, if the table reports one.
  ArmSettle();
}

TFleetStats TFleetEngine::Stats() const {
  TFleetStats stats = Table.Stats();
  // The engine counts malformed replies itself, so the value from the table is replaced. Kernel
  // drops and datagrams are summed over all sockets.
  stats.MalformedReplies = Malformed;
  for (const auto& socket : Sockets) {
    stats.KernelDrops += socket->KernelDrops();
    stats.Datagrams += socket->Datagrams();
  }
  stats.SendErrors = Sender->Errors();
  return stats;
}
