// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/FleetEngine.h"

#include "fleet/PacedSender.h"
#include "net/LocalInterfaces.h"
#include "net/UdpSocket.h"
#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/TemperatureDecoding.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

constexpr int kBatch = 64;  // datagrams taken per receive call

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The engine keeps addresses as host-order numbers, its map keys; they become addresses here.
sockaddr_in Endpoint(std::uint32_t hostOrder, std::uint16_t port) {
  return TUdpEndpoint{TIpv4Address::FromHostOrder(hostOrder), port}.SocketAddress();
}

}  // namespace

std::vector<TReplyRecord> TStoredRecords::Records() const { return DecodeWholeReply(Bytes).Records; }

QString FleetAddressText(std::uint32_t address) { return TIpv4Address::FromHostOrder(address).Text(); }

std::vector<TLocalAddress> FleetLocalSubnets() {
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

struct TFleetEngine::TSocket {
  TUdpSocket Udp;
  QString Local;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::uint32_t Drops = 0;  // the kernel's count for this socket, as last reported

  int Fd() const { return Udp.Descriptor(); }
  // The notifier goes before the descriptor it watches.
  ~TSocket() { Notifier.reset(); }
};

TFleetEngine::TFleetEngine(TOptions options, QObject* parent)
    : QObject(parent),
      Options(std::move(options)),
      Sender(std::make_unique<TPacedSender>(Options.SendsPerSecond)),
      DiscoveryTimer(new QTimer(this)),
      PollTimer(new QTimer(this)),
      RoundTimer(new QTimer(this)) {
  DiscoveryTimer->setSingleShot(true);
  connect(DiscoveryTimer, &QTimer::timeout, this, [this] { DiscoveryTimeUp(); });
  PollTimer->setTimerType(Qt::PreciseTimer);
  connect(PollTimer, &QTimer::timeout, this, [this] {
    // Whoever hears the round's end may stop the polling; then no new round begins.
    FinishRound();
    if (PollTimer->isActive()) StartRound(PollTimeoutMs);
  });
  RoundTimer->setSingleShot(true);
  RoundTimer->setTimerType(Qt::PreciseTimer);
  connect(RoundTimer, &QTimer::timeout, this, [this] { FinishRound(); });
  // The answer window of a round opens when its last poll has left.
  Sender->Drained = [this] {
    if (RoundOpen && !RoundTimer->isActive()) RoundTimer->start(PollTimeoutMs);
  };
}

TFleetEngine::~TFleetEngine() = default;

QString TFleetEngine::Open() {
  Locals = Options.LocalAddresses.isEmpty() ? FleetLocalAddresses() : Options.LocalAddresses;
  if (Locals.isEmpty()) return QStringLiteral("this host has no IPv4 address on an interface that is up");
  for (const QString& local : Locals) {
    const std::optional<TIpv4Address> address = ParseDottedAddress(local);
    if (!address) return QStringLiteral("'%1' is not an IPv4 address").arg(local);
    auto socket = std::make_unique<TSocket>();
    socket->Local = local;
    socket->Udp = TUdpSocket::Open(TUdpSocket::TMode::NonBlocking);
    if (!socket->Udp.Valid()) return QStringLiteral("cannot open a UDP socket: %1").arg(std::strerror(errno));
    socket->Udp.AllowBroadcast(true);
    socket->Udp.CountDrops();
    GrantedReceiveBuffer = socket->Udp.RequestReceiveBuffer(Options.ReceiveBufferBytes);
    // Bound to the address, never to 0.0.0.0: a broadcast then leaves by that address's interface.
    if (!socket->Udp.Bind({*address, Options.HostPort}))
      return QStringLiteral("cannot bind %1:%2: %3").arg(local).arg(Options.HostPort).arg(std::strerror(errno));
    const int index = static_cast<int>(Sockets.size());
    socket->Notifier = std::make_unique<QSocketNotifier>(socket->Fd(), QSocketNotifier::Read);
    connect(socket->Notifier.get(), &QSocketNotifier::activated, this, [this, index] { Receive(index); });
    Sockets.push_back(std::move(socket));
  }
  return {};
}

void TFleetEngine::Discover(int timeoutMs) {
  Discovery = {Discovery.Number + 1, 0, -1};
  DiscoveryStartedMs = NowMs();
  std::uint64_t sends = 0;
  if (Options.LocalBroadcast)
    for (int i = 0; i < static_cast<int>(Sockets.size()); ++i, ++sends)
      SendTo(INADDR_BROADCAST, Options.DevicePort, i, TFindDevice{});
  const TFrame request = EncodeCommand(TFindDevice{});
  for (const TDiscoveryTarget& target : Options.DiscoveryTargets) {
    const int socket = SocketTowards(target.First);
    if (socket >= static_cast<int>(Sockets.size())) continue;
    for (std::uint64_t address = target.First; address <= target.Last; ++address, ++sends)
      Sender->QueueBehind(Sockets[std::size_t(socket)]->Fd(), Endpoint(std::uint32_t(address), Options.DevicePort),
                          request);
  }
  // A scan takes a while to leave at the engine's pace; the answer window follows its last request.
  const std::uint64_t pacingMs = sends * 1000 / std::uint64_t(std::max(1, Options.SendsPerSecond));
  const int windowMs = timeoutMs + int(std::min<std::uint64_t>(pacingMs, 600000));
  DiscoveryDeadlineMs = DiscoveryStartedMs + windowMs;
  DiscoveryTimer->start(windowMs);
}

int TFleetEngine::SocketTowards(std::uint32_t address) const {
  // The kernel's own choice of source address for that destination: a connected UDP socket
  // sends nothing, but getsockname then names the local address its route leaves by.
  TUdpSocket probe = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
  if (!probe.Valid()) return 0;
  // A target may be the broadcast address of a segment this host is on.
  probe.AllowBroadcast(true);
  const sockaddr_in to = Endpoint(address, Options.DevicePort);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  int chosen = 0;
  if (::connect(probe.Descriptor(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(probe.Descriptor(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const QString text = Ipv4Text(local.sin_addr);
    for (int i = 0; i < static_cast<int>(Sockets.size()); ++i)
      if (Sockets[std::size_t(i)]->Local == text) chosen = i;
  }
  return chosen;
}

void TFleetEngine::DiscoveryTimeUp() {
  const qint64 now = NowMs();
  const qint64 quietSince =
      Discovery.LastAnswerAfterMs < 0 ? DiscoveryStartedMs : DiscoveryStartedMs + Discovery.LastAnswerAfterMs;
  const qint64 quietUntil = quietSince + kDiscoveryQuietMs;
  if (quietUntil > now && now < DiscoveryDeadlineMs + kDiscoveryGraceMs) {
    // Answers of a large segment are still being taken; the ones still queued would otherwise
    // arrive after the discovery and be refused as unasked.
    DiscoveryTimer->start(int(std::min(quietUntil, DiscoveryDeadlineMs + kDiscoveryGraceMs) - now));
    return;
  }
  FinishDiscovery();
}

bool TFleetEngine::Discovering() const { return DiscoveryTimer->isActive(); }

void TFleetEngine::FinishDiscovery() {
  // A MAC still holding an address that another MAC answered this discovery from, while it did
  // not answer at all, has left it: it went elsewhere unheard, or is gone.
  std::vector<TMacBytes> stale;
  for (const auto& [address, macs] : Holders) {
    if (macs.size() < 2) continue;
    for (const TMacBytes& mac : macs)
      if (Fleet.at(mac).AnsweredDiscovery != Discovery.Number) stale.push_back(mac);
  }
  for (const TMacBytes& mac : stale) {
    TFleetDevice& device = Fleet.at(mac);
    Release(device);
    GoDown(device);
  }
  ForgetLongDown();
  emit DiscoveryFinished();
}

void TFleetEngine::Send(const TFleetDevice& device, const TCommand& command) {
  if (device.HoldsAddress()) SendTo(device.AddressValue, device.ReplyPort, device.Socket, command);
}

void TFleetEngine::NoteAsked(std::uint32_t address, const TCommand& command) {
  // What comes back from an address asked for its configuration is an answer, not a claim.
  if (std::holds_alternative<TFindDevice>(command) && address != INADDR_BROADCAST) Asked[address] = NowMs();
}

void TFleetEngine::SendTo(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command) {
  if (socket < 0 || socket >= static_cast<int>(Sockets.size())) return;
  NoteAsked(address, command);
  Sender->Queue(Sockets[std::size_t(socket)]->Fd(), Endpoint(address, port), EncodeCommand(command));
}

std::int64_t TFleetEngine::SendNow(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command,
                                   bool allowBroadcast) {
  if (socket < 0 || socket >= static_cast<int>(Sockets.size())) return -1;
  NoteAsked(address, command);
  TUdpSocket& udp = Sockets[std::size_t(socket)]->Udp;
  // Discovery keeps broadcasts allowed on every socket; only this one send goes without.
  if (!allowBroadcast) udp.AllowBroadcast(false);
  const std::int64_t sent = udp.Send({TIpv4Address::FromHostOrder(address), port}, EncodeCommand(command));
  if (!allowBroadcast) udp.AllowBroadcast(true);
  return sent;
}

void TFleetEngine::StartPolling(int everyMs, int timeoutMs) {
  FinishRound();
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
  if (RoundOpen) FinishRound();
}

void TFleetEngine::StartRound(int timeoutMs) {
  PollTimeoutMs = timeoutMs;
  Round = TFleetRound{++RoundsStarted, NowMs(), 0, {}};
  RoundOpen = true;
  RoundAwaiting = 0;
  RoundTimer->stop();
  for (const auto& [address, macs] : Holders) {
    for (const TMacBytes& mac : macs) {
      TFleetDevice& device = Fleet.at(mac);
      device.AwaitingPoll = true;
      device.PolledRound = Round.Number;
      device.Pending.reset();
      ++device.Polls;
      ++RoundAwaiting;
    }
  }
  if (RoundAwaiting == 0) {
    RoundTimer->start(0);
    return;
  }
  // Queued after the flags are set: a reply may come while later polls still wait to go out.
  // One poll per address: every device that shares it hears that one.
  std::size_t sends = 0;
  for (const auto& [address, macs] : Holders) {
    const TFleetDevice& first = Fleet.at(macs.front());
    const bool unconfirmed =
        std::any_of(macs.begin(), macs.end(), [this](const TMacBytes& mac) { return !Fleet.at(mac).Verified; });
    if (unconfirmed) {
      Send(first, TFindDevice{});
      ++sends;
    }
    Send(first, TReadTemperatures{});
    ++sends;
  }
  PaceRound(sends);
}

void TFleetEngine::PaceRound(std::size_t sends) {
  // Every send of the round must have left a time-out before the next round begins.
  const int spreadMs = PollTimer->isActive() ? PollTimer->interval() - PollTimeoutMs : 0;
  RoundRate = Options.SendsPerSecond;
  if (spreadMs > 0) {
    // Aims at 80 % of the time there is, so that a late timer tick or a busy moment still fits.
    const double needed = double(sends) * 1000.0 / (0.8 * spreadMs);
    RoundRate = std::max(RoundRate, int(std::min(needed, 1e9)));
  }
  Sender->SetRate(RoundRate);
}

void TFleetEngine::FinishRound() {
  if (!RoundOpen) return;
  RoundOpen = false;
  RoundTimer->stop();
  Round.EndedMs = NowMs();
  Round.Results.reserve(Fleet.size());
  for (const auto& [address, macs] : Holders) {
    for (const TMacBytes& mac : macs) {
      TFleetDevice& device = Fleet.at(mac);
      // A device that first answered while the round ran was not polled in it.
      if (device.PolledRound != Round.Number) continue;
      TFleetPollResult result{mac};
      result.CameBack = CameBack.count(mac) > 0;
      result.Unattributed = Unattributed.count(mac) > 0;
      if (device.AwaitingPoll) {
        device.AwaitingPoll = false;
        device.Verified = false;
        if (device.Pending) ++Counts.UnattributedReplies;  // its address never named it again
        device.Pending.reset();
        ++device.Misses;
        ++device.MissesInARow;
        if (device.Online && device.MissesInARow >= kMissesUntilOffline) {
          GoDown(device);
          result.WentOffline = true;
        }
      } else {
        result.Answered = !result.Unattributed;
      }
      Round.Results.push_back(result);
    }
  }
  CameBack.clear();
  Unattributed.clear();
  const qint64 now = NowMs();
  std::erase_if(Asked, [now](const auto& asked) { return now - asked.second > kAnswerWindowMs; });
  ForgetLongDown();
  emit RoundFinished(Round);
}

void TFleetEngine::Receive(int index) {
  TSocket& socket = *Sockets[std::size_t(index)];
  std::array<std::array<std::uint8_t, kReplyBufferSize>, kBatch> buffers;
  std::array<sockaddr_in, kBatch> senders{};
  std::array<std::array<char, CMSG_SPACE(sizeof(std::uint32_t))>, kBatch> controls;
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> messages{};
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers[i].data(), buffers[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
    }
    const int count = ::recvmmsg(socket.Fd(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count <= 0) return;  // EAGAIN: all taken
    for (int i = 0; i < count; ++i) {
      msghdr& header = messages[i].msg_hdr;
      if (const auto drops = TUdpSocket::DropCount(header)) socket.Drops = *drops;
      ++Counts.Datagrams;
      // A datagram longer than the buffer is no reply of this protocol.
      if (header.msg_flags & MSG_TRUNC) continue;
      const TUdpEndpoint sender = TUdpEndpoint::FromSocketAddress(senders[i]);
      Take(index, buffers[i].data(), messages[i].msg_len, sender.Address.HostOrder(), sender.Port);
    }
    if (count < kBatch) return;
  }
}

void TFleetEngine::Take(int socket, const std::uint8_t* bytes, std::size_t size, std::uint32_t sender,
                        std::uint16_t port) {
  const std::span<const std::uint8_t> datagram(bytes, size);
  if (!HasReplyMagic(datagram)) {
    emit ForeignDatagram(sender, port, size);
    return;
  }
  TWholeReply whole = DecodeWholeReply(datagram);
  if (whole.CutShort) ++Counts.MalformedReplies;
  TFleetReply reply{sender, port, socket, std::move(whole.Records), whole.CutShort, size};
  const TTemperatureRecord* temperatures = nullptr;
  for (const TReplyRecord& record : reply.Records)
    if (const auto* t = std::get_if<TTemperatureRecord>(&record)) temperatures = t;
  if (const auto mac = ConfigurationMac(reply.Records))
    TakeConfiguration(socket, sender, port, *mac, reply.Records, datagram);
  if (temperatures) TakePollReply(sender, *temperatures);
  emit ReplyReceived(reply);
}

bool TFleetEngine::WasAsked(std::uint32_t sender) const {
  if (Discovering()) return true;
  const auto it = Asked.find(sender);
  return it != Asked.end() && NowMs() - it->second <= kAnswerWindowMs;
}

TFleetDevice* TFleetEngine::Admit(const TMacBytes& mac, bool asked) {
  if (const auto it = Fleet.find(mac); it != Fleet.end()) return &it->second;
  // Only an answer to a request of ours makes a device; anyone can send an unasked datagram.
  if (!asked) {
    ++Counts.UnsolicitedConfigurations;
    return nullptr;
  }
  if (Fleet.size() >= Options.MaxDevices) {
    ++Counts.RefusedDevices;
    return nullptr;
  }
  TFleetDevice& device = Fleet[mac];
  device.MacBytes = mac;
  return &device;
}

void TFleetEngine::TakeConfiguration(int socket, std::uint32_t sender, std::uint16_t port, const TMacBytes& mac,
                                     const std::vector<TReplyRecord>& records, std::span<const std::uint8_t> datagram) {
  if (Options.Admit && !Options.Admit(mac)) {
    // Bounded like any table fed from the wire: past this many, more strangers are not named.
    constexpr std::size_t kMaxRefused = 65536;
    if (RefusedMacs.size() < kMaxRefused || RefusedMacs.count(mac)) RefusedMacs[mac] = sender;
    return;
  }
  const bool asked = WasAsked(sender);
  TFleetDevice* found = Admit(mac, asked);
  if (!found) return;
  TFleetDevice& device = *found;
  const qint64 now = NowMs();
  const bool thisDiscovery = Discovering() && device.AnsweredDiscovery == Discovery.Number;
  if (device.AddressValue != sender) {
    if (thisDiscovery && device.HoldsAddress()) {
      // One discovery, one MAC, two addresses: two devices share a MAC. Neither address is
      // trusted with its readings until a discovery hears the MAC from one address only.
      device.DuplicateMac = true;
      device.Celsius.clear();  // no reading of its address can be known to be its own
      if (device.SeenAt.isEmpty()) device.SeenAt << device.Address;
      if (!device.SeenAt.contains(FleetAddressText(sender))) device.SeenAt << FleetAddressText(sender);
      device.LastReplyMs = now;
      return;
    }
    if (!asked) {
      // An unasked claim that a known device is elsewhere (its announcement after Save&Reboot,
      // or anybody's datagram): the claimed address is asked before the claim is believed, and
      // the old one with the device's next poll. One question per claimed address at a time,
      // and never more questions than claims.
      if (sender != device.MoveAskedAt || now - device.MoveAskedMs > kAnswerWindowMs) {
        device.MoveAskedAt = sender;
        device.MoveAskedMs = now;
        SendTo(sender, port, socket, TFindDevice{});
      }
      device.Verified = false;
      return;
    }
    // It moved: its old address is released at once, whoever else still holds it.
    if (device.HoldsAddress()) Release(device);
    Hold(device, sender);
  }
  if (Discovering() && !thisDiscovery) {
    device.AnsweredDiscovery = Discovery.Number;
    device.DuplicateMac = false;
    device.SeenAt.clear();  // a list per device would cost a /16 of them 3 MiB for nothing
    ++Discovery.Answered;
    Discovery.LastAnswerAfterMs = now - DiscoveryStartedMs;
  }
  device.ReplyPort = port;
  device.Socket = socket;
  device.LocalAddress = Sockets[std::size_t(socket)]->Local;
  if (Options.KeepConfiguration) device.Configuration = TStoredRecords(datagram);
  device.Firmware.clear();
  device.ConfiguredAddress.clear();
  for (const TReplyRecord& record : records) {
    if (const auto* firmware = std::get_if<TFirmwareRecord>(&record)) {
      device.Firmware = firmware->Version;
      ShareText(device.Firmware);
    }
    if (const auto* network = std::get_if<TNetworkRecord>(&record)) {
      device.ConfiguredAddress = DottedText(network->Address);
      // Most devices claim the address they answer from: one text serves both.
      if (device.ConfiguredAddress == device.Address) device.ConfiguredAddress = device.Address;
    }
  }
  device.LastReplyMs = now;
  device.Verified = true;
  if (device.Pending) CountAnswer(device, *std::exchange(device.Pending, std::nullopt));
  emit DeviceAnnounced(mac);
}

void TFleetEngine::ShareText(QString& text) {
  // Thousands of devices report the same firmware: one copy of each text, shared.
  if (const auto it = Texts.find(text); it != Texts.end())
    text = *it;
  else if (Texts.size() < kSharedTexts)
    Texts.insert(text);
}

void TFleetEngine::Hold(TFleetDevice& device, std::uint32_t address) {
  TMacList& macs = Holders[address];
  macs.push_back(device.MacBytes);
  device.AddressValue = address;
  device.Address = FleetAddressText(address);
  for (const TMacBytes& mac : macs) MarkShared(Fleet.at(mac), macs.size() > 1);
  if (!device.Online && device.MissesInARow < kMissesUntilOffline) {
    device.Online = true;  // it lost its address before, and has one again
    device.DownSinceMs = 0;
  }
}

void TFleetEngine::Release(TFleetDevice& device) {
  const auto at = Holders.find(device.AddressValue);
  if (at != Holders.end()) {
    TMacList& macs = at->second;
    macs.remove(device.MacBytes);
    for (const TMacBytes& mac : macs) MarkShared(Fleet.at(mac), macs.size() > 1);
    if (macs.empty()) Holders.erase(at);
  }
  if (RoundOpen && device.AwaitingPoll) {
    device.AwaitingPoll = false;
    --RoundAwaiting;
  }
  device.Pending.reset();
  device.AddressValue = 0;
  device.DuplicateAddress = false;
}

void TFleetEngine::MarkShared(TFleetDevice& device, bool shared) {
  // A reading taken before another MAC came to its address stays no longer than the doubt does.
  if (shared) device.Celsius.clear();
  device.DuplicateAddress = shared;
}

void TFleetEngine::GoDown(TFleetDevice& device) {
  device.Online = false;
  if (device.DownSinceMs == 0) device.DownSinceMs = NowMs();
}

void TFleetEngine::ForgetLongDown() {
  if (Options.ForgetAfterMs <= 0) return;
  const qint64 now = NowMs();
  std::vector<TMacBytes> gone;
  for (const auto& [mac, device] : Fleet)
    if (!device.Online && device.DownSinceMs > 0 && now - device.DownSinceMs > Options.ForgetAfterMs)
      gone.push_back(mac);
  for (const TMacBytes& mac : gone) Forget(mac);
  Counts.ForgottenDevices += gone.size();
}

void TFleetEngine::TakePollReply(std::uint32_t sender, const TTemperatureRecord& record) {
  // Polls carry no MAC: the reply is the one holder's of that address, or nobody's.
  const auto holders = Holders.find(sender);
  if (holders == Holders.end()) {
    ++Counts.UnmatchedReplies;
    return;
  }
  TFleetDevice& device = Fleet.at(holders->second.front());
  if (!device.Attributable()) {
    // Someone there answers, so its holders are reachable; whose reading it is cannot be known.
    ++Counts.UnattributedReplies;
    for (const TMacBytes& mac : holders->second) {
      TFleetDevice& holder = Fleet.at(mac);
      if (!RoundOpen || !holder.AwaitingPoll) continue;
      holder.AwaitingPoll = false;
      holder.MissesInARow = 0;
      Unattributed.insert(mac);
      if (--RoundAwaiting == 0 && Sender->Idle()) RoundTimer->start(0);
    }
    return;
  }
  if (!RoundOpen || !device.AwaitingPoll || device.Pending) {
    ++Counts.UnmatchedReplies;
    return;
  }
  std::vector<float> celsius;
  celsius.reserve(record.Samples.size());
  for (const TRawSample& raw : record.Samples) celsius.push_back(DecodeTemperature(raw[0], raw[1]));
  if (device.Verified)
    CountAnswer(device, std::move(celsius));
  else
    device.Pending = std::move(celsius);
}

void TFleetEngine::CountAnswer(TFleetDevice& device, std::vector<float> celsius) {
  if (!RoundOpen || !device.AwaitingPoll) return;
  device.AwaitingPoll = false;
  ++device.Replies;
  device.MissesInARow = 0;
  if (!device.Online) {
    device.Online = true;
    device.DownSinceMs = 0;
    CameBack.insert(device.MacBytes);
  }
  device.LastReplyMs = device.CelsiusAtMs = NowMs();
  device.Celsius = std::move(celsius);
  if (--RoundAwaiting == 0 && Sender->Idle()) RoundTimer->start(0);
}

std::vector<const TFleetDevice*> TFleetEngine::ByAddress() const {
  std::vector<const TFleetDevice*> devices;
  devices.reserve(Fleet.size());
  for (const auto& [mac, device] : Fleet) devices.push_back(&device);
  std::sort(devices.begin(), devices.end(), [](const TFleetDevice* a, const TFleetDevice* b) {
    return std::tie(a->AddressValue, a->MacBytes) < std::tie(b->AddressValue, b->MacBytes);
  });
  return devices;
}

const TFleetDevice* TFleetEngine::Find(const TMacBytes& mac) const {
  const auto it = Fleet.find(mac);
  return it == Fleet.end() ? nullptr : &it->second;
}

std::vector<TMacBytes> TFleetEngine::HoldersOf(std::uint32_t address) const {
  const auto it = Holders.find(address);
  return it == Holders.end() ? std::vector<TMacBytes>{} : it->second.ToVector();
}

void TFleetEngine::Forget(const TMacBytes& mac) {
  const auto it = Fleet.find(mac);
  if (it == Fleet.end()) return;
  Release(it->second);
  CameBack.erase(mac);
  Fleet.erase(it);
}

TFleetStats TFleetEngine::Stats() const {
  TFleetStats stats = Counts;
  stats.Devices = Fleet.size();
  for (const auto& [mac, device] : Fleet) {
    stats.Polls += device.Polls;
    stats.Replies += device.Replies;
    stats.Misses += device.Misses;
  }
  for (const auto& socket : Sockets) {
    // SO_RXQ_OVFL reports the count with each datagram taken; drops after the last one show here.
    std::uint32_t drops = socket->Drops;
    std::array<std::uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t length = sizeof memory;
    if (::getsockopt(socket->Fd(), SOL_SOCKET, SO_MEMINFO, memory.data(), &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof(std::uint32_t))
      drops = std::max(drops, memory[SK_MEMINFO_DROPS]);
    stats.KernelDrops += drops;
  }
  stats.SendErrors = Sender->Errors();
  return stats;
}
