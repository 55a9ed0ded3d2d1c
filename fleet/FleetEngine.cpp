// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/FleetEngine.h"

#include "fleet/PacedSender.h"
#include "protocol/Conversions.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/TemperatureDecoding.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kBatch = 64;  // datagrams taken per receive call

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

sockaddr_in Endpoint(std::uint32_t address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address);
  return endpoint;
}

}  // namespace

QString FleetAddressText(std::uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  return Ipv4Text(a);
}

QStringList FleetLocalAddresses() {
  QStringList addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const QString text = Ipv4Text(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
    if (!addresses.contains(text)) addresses << text;
  }
  ::freeifaddrs(list);
  return addresses;
}

struct TFleetEngine::TSocket {
  int Fd = -1;
  QString Local;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::uint32_t Drops = 0;  // the kernel's count for this socket, as last reported

  ~TSocket() {
    Notifier.reset();
    if (Fd >= 0) ::close(Fd);
  }
};

TFleetEngine::TFleetEngine(TOptions options, QObject* parent)
    : QObject(parent),
      Options(std::move(options)),
      Sender(std::make_unique<TPacedSender>(Options.SendsPerSecond)),
      DiscoveryTimer(new QTimer(this)),
      PollTimer(new QTimer(this)),
      RoundTimer(new QTimer(this)) {
  DiscoveryTimer->setSingleShot(true);
  connect(DiscoveryTimer, &QTimer::timeout, this, [this] { emit DiscoveryFinished(); });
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
    in_addr address{};
    if (::inet_pton(AF_INET, local.toLatin1().constData(), &address) != 1)
      return QStringLiteral("'%1' is not an IPv4 address").arg(local);
    auto socket = std::make_unique<TSocket>();
    socket->Local = local;
    socket->Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket->Fd < 0) return QStringLiteral("cannot open a UDP socket: %1").arg(std::strerror(errno));
    const int on = 1;
    ::setsockopt(socket->Fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(socket->Fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    const int asked = Options.ReceiveBufferBytes;
    if (asked > 0) ::setsockopt(socket->Fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    int granted = 0;
    socklen_t length = sizeof granted;
    ::getsockopt(socket->Fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    // Where rmem_max is low, a process with CAP_NET_ADMIN may pass it; others keep what they got.
    if (granted < asked && ::setsockopt(socket->Fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) == 0)
      ::getsockopt(socket->Fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    GrantedReceiveBuffer = granted;
    // Bound to the address, never to 0.0.0.0: a broadcast then leaves by that address's interface.
    sockaddr_in endpoint = Endpoint(ntohl(address.s_addr), Options.HostPort);
    if (::bind(socket->Fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0)
      return QStringLiteral("cannot bind %1:%2: %3").arg(local).arg(Options.HostPort).arg(std::strerror(errno));
    const int index = static_cast<int>(Sockets.size());
    socket->Notifier = std::make_unique<QSocketNotifier>(socket->Fd, QSocketNotifier::Read);
    connect(socket->Notifier.get(), &QSocketNotifier::activated, this, [this, index] { Receive(index); });
    Sockets.push_back(std::move(socket));
  }
  return {};
}

void TFleetEngine::Discover(int timeoutMs) {
  Discovery = {Discovery.Number + 1, 0, -1};
  DiscoveryStartedMs = NowMs();
  for (int i = 0; i < static_cast<int>(Sockets.size()); ++i)
    SendTo(INADDR_BROADCAST, Options.DevicePort, i, TFindDevice{});
  DiscoveryTimer->start(timeoutMs);
}

bool TFleetEngine::Discovering() const { return DiscoveryTimer->isActive(); }

void TFleetEngine::Send(const TFleetDevice& device, const TCommand& command) {
  SendTo(device.Key.Address, device.ReplyPort, device.Socket, command);
}

void TFleetEngine::SendTo(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command) {
  if (socket < 0 || socket >= static_cast<int>(Sockets.size())) return;
  Sender->Queue(Sockets[std::size_t(socket)]->Fd, Endpoint(address, port), EncodeCommand(command));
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
  for (auto& [key, device] : Fleet) {
    device.AwaitingPoll = true;
    device.PolledRound = Round.Number;
    ++device.Polls;
    ++RoundAwaiting;
  }
  if (Fleet.empty()) {
    RoundTimer->start(0);
    return;
  }
  // Queued after the flags are set: a reply may come while later polls still wait to go out.
  // One poll per address: every device that shares it hears that one and answers it.
  std::uint32_t previous = 0;
  bool first = true;
  for (const auto& [key, device] : Fleet) {
    if (!first && key.Address == previous) continue;
    first = false;
    previous = key.Address;
    Send(device, TReadTemperatures{});
  }
}

void TFleetEngine::FinishRound() {
  if (!RoundOpen) return;
  RoundOpen = false;
  RoundTimer->stop();
  Round.EndedMs = NowMs();
  Round.Results.reserve(Fleet.size());
  for (auto& [key, device] : Fleet) {
    // A device that first answered while the round ran was not polled in it.
    if (device.PolledRound != Round.Number) continue;
    TFleetPollResult result{key};
    result.CameBack = CameBack.count(key) > 0;
    if (device.AwaitingPoll) {
      device.AwaitingPoll = false;
      ++device.Misses;
      ++device.MissesInARow;
      if (device.Online && device.MissesInARow >= kMissesUntilOffline) {
        device.Online = false;
        result.WentOffline = true;
      }
    } else {
      result.Answered = true;
    }
    Round.Results.push_back(result);
  }
  CameBack.clear();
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
    const int count = ::recvmmsg(socket.Fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count <= 0) return;  // EAGAIN: all taken
    for (int i = 0; i < count; ++i) {
      msghdr& header = messages[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
          std::memcpy(&socket.Drops, CMSG_DATA(c), sizeof socket.Drops);
      ++Datagrams;
      // A datagram longer than the buffer is no reply of this protocol.
      if (header.msg_flags & MSG_TRUNC) continue;
      Take(index, buffers[i].data(), messages[i].msg_len, ntohl(senders[i].sin_addr.s_addr),
           ntohs(senders[i].sin_port));
    }
    if (count < kBatch) return;
  }
}

void TFleetEngine::Take(int socket, const std::uint8_t* bytes, std::size_t size, std::uint32_t sender,
                        std::uint16_t port) {
  const std::span<const std::uint8_t> datagram(bytes, size);
  if (!HasReplyMagic(datagram)) return;
  TFleetReply reply{sender, port, socket, DecodeReply(datagram)};
  bool network = false;
  const TMacRecord* mac = nullptr;
  const TTemperatureRecord* temperatures = nullptr;
  for (const TReplyRecord& record : reply.Records) {
    network = network || std::holds_alternative<TNetworkRecord>(record);
    if (const auto* m = std::get_if<TMacRecord>(&record)) mac = m;
    if (const auto* t = std::get_if<TTemperatureRecord>(&record)) temperatures = t;
  }
  if (network && mac) TakeConfiguration(socket, sender, port, mac->Mac, reply.Records);
  if (temperatures) TakePollReply(sender, *temperatures);
  emit ReplyReceived(reply);
}

void TFleetEngine::TakeConfiguration(int socket, std::uint32_t sender, std::uint16_t port, const TMacBytes& mac,
                                     const std::vector<TReplyRecord>& records) {
  const TFleetDeviceKey key{sender, mac};
  auto [at, added] = Fleet.try_emplace(key);
  TFleetDevice& device = at->second;
  if (added) {
    device.Key = key;
    device.Address = FleetAddressText(sender);
    device.Mac = MacBytesToText(mac);
  }
  device.ReplyPort = port;
  device.Socket = socket;
  device.LocalAddress = Sockets[std::size_t(socket)]->Local;
  device.Configuration = records;
  device.Firmware.clear();
  for (const TReplyRecord& record : records)
    if (const auto* firmware = std::get_if<TFirmwareRecord>(&record)) device.Firmware = firmware->Version;
  const qint64 now = NowMs();
  device.LastReplyMs = now;
  if (DiscoveryTimer->isActive() && device.AnsweredDiscovery != Discovery.Number) {
    device.AnsweredDiscovery = Discovery.Number;
    ++Discovery.Answered;
    Discovery.LastAnswerAfterMs = now - DiscoveryStartedMs;
  }
  if (added) MarkDuplicates(sender);
  emit DeviceAnnounced(key);
}

void TFleetEngine::MarkDuplicates(std::uint32_t address) {
  const auto first = Fleet.lower_bound({address, {}});
  auto last = first;
  std::size_t count = 0;
  while (last != Fleet.end() && last->first.Address == address) ++last, ++count;
  for (auto it = first; it != last; ++it) it->second.DuplicateAddress = count > 1;
}

void TFleetEngine::TakePollReply(std::uint32_t sender, const TTemperatureRecord& record) {
  // Polls carry no MAC: the reply goes to the first device at that address still waiting for one.
  for (auto it = Fleet.lower_bound({sender, {}}); it != Fleet.end() && it->first.Address == sender; ++it) {
    TFleetDevice& device = it->second;
    if (!RoundOpen || !device.AwaitingPoll) continue;
    device.AwaitingPoll = false;
    ++device.Replies;
    device.MissesInARow = 0;
    if (!device.Online) {
      device.Online = true;
      CameBack.insert(it->first);
    }
    device.LastReplyMs = device.CelsiusAtMs = NowMs();
    device.Celsius.clear();
    for (const TRawSample& raw : record.Samples) device.Celsius.push_back(DecodeTemperature(raw[0], raw[1]));
    if (--RoundAwaiting == 0 && Sender->Idle()) RoundTimer->start(0);
    return;
  }
  ++Unmatched;
}

const TFleetDevice* TFleetEngine::Find(const TFleetDeviceKey& key) const {
  const auto it = Fleet.find(key);
  return it == Fleet.end() ? nullptr : &it->second;
}

const TFleetDevice* TFleetEngine::FindByMac(const TMacBytes& mac) const {
  for (const auto& [key, device] : Fleet)
    if (key.Mac == mac) return &device;
  return nullptr;
}

void TFleetEngine::Forget(const TFleetDeviceKey& key) {
  const auto it = Fleet.find(key);
  if (it == Fleet.end()) return;
  if (RoundOpen && it->second.AwaitingPoll) --RoundAwaiting;
  Fleet.erase(it);
  MarkDuplicates(key.Address);
}

TFleetStats TFleetEngine::Stats() const {
  TFleetStats stats;
  stats.Devices = Fleet.size();
  for (const auto& [key, device] : Fleet) {
    stats.Polls += device.Polls;
    stats.Replies += device.Replies;
    stats.Misses += device.Misses;
  }
  for (const auto& socket : Sockets) {
    // SO_RXQ_OVFL reports the count with each datagram taken; drops after the last one show here.
    std::uint32_t drops = socket->Drops;
    std::array<std::uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t length = sizeof memory;
    if (::getsockopt(socket->Fd, SOL_SOCKET, SO_MEMINFO, memory.data(), &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof(std::uint32_t))
      drops = std::max(drops, memory[SK_MEMINFO_DROPS]);
    stats.KernelDrops += drops;
  }
  stats.UnmatchedReplies = Unmatched;
  stats.SendErrors = Sender->Errors();
  stats.Datagrams = Datagrams;
  return stats;
}
