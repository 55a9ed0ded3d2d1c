// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttClient.h"

#include "exporter/core/RegularFile.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The broker drops a client it has not heard from for 1.5 times this; we ping within it.
constexpr int kKeepAliveSeconds = 30;
// An attempt that has no answer from the broker by then is given up and tried again; so is a
// connection whose broker has taken none of what was published for as long.
constexpr auto kConnectTimeout = 10s;
constexpr auto kStallTimeout = 10s;
// How long a goodbye may hold up the exporter's exit.
constexpr auto kGoodbyeTimeout = 500ms;
// MQTT's own limit on a password.
constexpr std::size_t kMaxPasswordBytes = 65535;
// Far above any bundle of certificate authorities.
constexpr std::size_t kMaxCaBytes = 16 << 20;
// Only a short word is expected on the subscribed topic; anything longer is not it.
constexpr int kMaxReceivedBytes = 64;
// Given to mosquitto_tls_set as the directory of certificate authorities, and only when no CA file
// is named.
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

// Makes mosquitto_lib_init run once per process, however many clients are constructed.
std::once_flag libraryReady;

// The first line of the file, without its line end.
std::string ReadPassword(const std::string& file, std::string& password) {
  std::string text;
  if (const std::string why = ReadRegularFile(file, kMaxPasswordBytes + 1, text); !why.empty())
    return "cannot read the password file " + file + ": " + why;
  // find gives npos when there is no line end, and substr(0, npos) keeps the whole text, so a file
  // without a newline is taken whole; "secret\r\n" becomes "secret\r" here and "secret" on the
  // next line.
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // Checked after the cut, so only the first line counts against the limit.
  if (text.size() > kMaxPasswordBytes) return "the password in " + file + " is longer than MQTT allows (65535 bytes)";
  // The out-parameter is written only on success; on any error it is left as it was.
  password = std::move(text);
  return {};
}

// The CA file, checked before libmosquitto opens it: a FIFO there would block the client's thread
// and with it the exporter's stop.
std::string ReadableCaFile(const std::string& file) {
  std::string text;
  // The text is read only to prove the file is a readable regular file; it is then discarded, and
  // libmosquitto opens the file itself.
  const std::string why = ReadRegularFile(file, kMaxCaBytes, text);
  return why.empty() ? why : "cannot read the CA file " + file + ": " + why;
}

// The codes are MQTT 3.1.1 CONNACK return codes, matching the protocol version Connect sets; any
// other code is reported by number.
std::string ConnackText(int code) {
  switch (code) {
    case 1:
      return "the broker refused the connection: unacceptable protocol version";
    case 2:
      return "the broker refused the connection: client identifier rejected";
    case 3:
      return "the broker refused the connection: server unavailable";
    case 4:
      return "the broker refused the connection: bad user name or password (see --mqtt-user and --mqtt-password-file)";
    case 5:
      return "the broker refused the connection: not authorised (wrong user name or password? see --mqtt-user and "
             "--mqtt-password-file)";
    default:
      return "the broker refused the connection (code " + std::to_string(code) + ")";
  }
}

// What a failed loop means. libmosquitto 2.0 calls several of its own codes "Unknown error", the
// broker's falling silent among them.
std::string LoopErrorText(int result) {
  switch (result) {
    case MOSQ_ERR_KEEPALIVE:
      return "the broker stopped answering: nothing came back within the keep-alive of " +
             std::to_string(kKeepAliveSeconds) + " s";
    case MOSQ_ERR_LOOKUP:
      return "the broker's name could not be looked up";
    case MOSQ_ERR_MALFORMED_PACKET:
      return "the broker sent a malformed packet";
    case MOSQ_ERR_TIMEOUT:
      return "the broker did not answer in time";
    default:
      break;
  }
  const std::string text = mosquitto_strerror(result);
  // rfind at position 0 is a prefix test, so any library text that starts with "Unknown error" is
  // replaced by "error N of the MQTT library", with the code's own number.
  return text.rfind("Unknown error", 0) == 0 ? "error " + std::to_string(result) + " of the MQTT library" : text;
}

}  // namespace

double NextPause(double previous, bool wasConnected, double longest) {
  // A connection that worked and then broke is tried again soon; failures in a row, ever more slowly.
  const double pause = wasConnected || previous <= 0 ? 1 : previous * 2;
  // A longest below 1 still allows 1 s, so the client never retries without any pause.
  return std::min(pause, std::max(1.0, longest));
}

TMqttClient::TMqttClient(TMqttEndpoint endpoint, TMqttMessage will, TMqttMessage farewell, std::string subscription,
                         QObject* parent)
    : QObject(parent),
      Endpoint(std::move(endpoint)),
      Will(std::move(will)),
      Farewell(std::move(farewell)),
      Subscription(std::move(subscription)) {
  // The library is set up before any handle is made, which Connect does only later, on the
  // client's thread.
  std::call_once(libraryReady, [] { mosquitto_lib_init(); });
}

// Stopping here joins the thread, whose callbacks use this object, before the members it reads are
// destroyed.
TMqttClient::~TMqttClient() { Stop(); }

std::string TMqttClient::Where() const {
  const bool v6 = Endpoint.Host.find(':') != std::string::npos;
  return std::string(Endpoint.Tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + Endpoint.Host + "]" : Endpoint.Host) + ":" +
         std::to_string(Endpoint.Port);
}

std::string TMqttClient::CheckFiles() const {
  std::string password;
  // The password error is reported before the CA file's; the password read here is discarded.
  if (std::string why = Endpoint.PasswordFile.empty() ? "" : ReadPassword(Endpoint.PasswordFile, password);
      !why.empty())
    return why;
  return Endpoint.CaFile.empty() ? std::string() : ReadableCaFile(Endpoint.CaFile);
}

void TMqttClient::TakeMessages(std::vector<std::string> filters, std::size_t maxBytes, TTake take) {
  // The client's thread reads these in OnConnect and OnMessage without a lock, hence the rule that
  // they are set before Start.
  Filters = std::move(filters);
  MaxTakenBytes = maxBytes;
  Take = std::move(take);
}

void TMqttClient::Start() {
  // A second Start while the thread runs does nothing.
  if (!Thread.joinable()) Thread = std::thread([this] { Run(); });
}

void TMqttClient::Stop() {
  // Run checks this between attempts, Serve on each loop turn and the retry pause every 50 ms, so
  // the join does not wait out a whole pause.
  Stopping = true;
  if (Thread.joinable()) Thread.join();
}

bool TMqttClient::Publish(const TMqttMessage& message) {
  const std::lock_guard lock(HandleMutex);
  // Holding HandleMutex keeps Close from destroying the handle during the call.
  if (!Handle || !IsConnected) return false;
  // Counted before the call: OnPublish never takes the count below zero, so an acknowledgement
  // that came before the increment would be lost and leave the count one too high.
  ++InFlight;
  int mid = 0;
  // Held across the call: with the client threaded, libmosquitto only queues the message, so
  // its acknowledgement comes on the loop thread, after the number is noted here.
  const std::lock_guard acks(AckMutex);
  const int result = mosquitto_publish(Handle, &mid, message.Topic.c_str(), int(message.Payload.size()),
                                       message.Payload.data(), message.Qos, message.Retain);
  if (result == MOSQ_ERR_SUCCESS) {
    // QoS 0 messages count in InFlight until OnPublish, but are not awaited for the stall check.
    if (message.Qos > 0) {
      // The stall clock starts at the first awaited message, not at an old acknowledgement, so a
      // quiet spell before it does not count as a stall.
      if (AwaitingAck.empty()) AckMovedAt = TClock::now();
      AwaitingAck.insert(mid);
    }
    return true;
  }
  --InFlight;
  return false;
}

void TMqttClient::Run() {
  LoopThread = std::this_thread::get_id();
  double pause = 0;
  for (bool first = true; !Stopping; first = false) {
    // Counts every attempt after the first, whether the previous one failed outright or worked and
    // then broke.
    if (!first) ++Retries;
    Refusal.clear();
    LogError.clear();
    // Reset per attempt, so a reason or a connection from an earlier attempt never colours this
    // one.
    ConnectedThisAttempt = false;
    std::string reason = Connect();
    if (reason.empty()) reason = Serve();
    // Runs even when Connect failed, since Connect may already have stored a handle.
    Close();
    // No retry line is printed when the ending was asked for.
    if (Stopping) break;
    pause = NextPause(pause, ConnectedThisAttempt, Endpoint.LongestPauseSeconds);
    std::fprintf(stderr, "velmora-exporter: MQTT broker %s: %s; trying again in %g s\n", Where().c_str(),
                 reason.c_str(), pause);
    const auto until = TClock::now() + std::chrono::duration<double>(pause);
    while (!Stopping && TClock::now() < until) std::this_thread::sleep_for(50ms);
  }
}

std::string TMqttClient::Connect() {
  // A null client id with a clean session lets libmosquitto pick a random id; `this` becomes the
  // `self` that every callback receives.
  mosquitto* handle = mosquitto_new(nullptr, true, this);
  if (!handle) return std::string("cannot make an MQTT client: ") + std::strerror(errno);
  {
    const std::lock_guard lock(HandleMutex);
    // Stored under the mutex so Publish on other threads sees it, though Publish still refuses
    // until OnConnect sets IsConnected.
    Handle = handle;
  }
  // Publish calls the library from the event loop's thread while this thread runs the loop.
  mosquitto_threaded_set(handle, true);
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(handle, &OnConnect);
  mosquitto_disconnect_callback_set(handle, &OnDisconnect);
  mosquitto_publish_callback_set(handle, &OnPublish);
  mosquitto_message_callback_set(handle, &OnMessage);
  mosquitto_log_callback_set(handle, &OnLog);
  // Set before connecting because the will travels in the CONNECT packet.
  mosquitto_will_set(handle, Will.Topic.c_str(), int(Will.Payload.size()), Will.Payload.data(), Will.Qos, Will.Retain);
  if (!Endpoint.User.empty()) {
    // A password file with no user name is checked by CheckFiles but never sent; a user with no
    // file connects with no password.
    std::string password;
    if (std::string why = Endpoint.PasswordFile.empty() ? "" : ReadPassword(Endpoint.PasswordFile, password);
        !why.empty())
      return why;
    mosquitto_username_pw_set(handle, Endpoint.User.c_str(),
                              Endpoint.PasswordFile.empty() ? nullptr : password.c_str());
  }
  if (Endpoint.Tls) {
    const bool ownCa = !Endpoint.CaFile.empty();
    if (std::string why = ownCa ? ReadableCaFile(Endpoint.CaFile) : ""; !why.empty()) return why;
    const int result = mosquitto_tls_set(handle, ownCa ? Endpoint.CaFile.c_str() : nullptr,
                                         ownCa ? nullptr : kSystemCertificates, nullptr, nullptr, nullptr);
    if (result != MOSQ_ERR_SUCCESS)
      return ownCa ? "cannot use the CA file " + Endpoint.CaFile + ": " + mosquitto_strerror(result)
                   : std::string("cannot use the system's certificate authorities: ") + mosquitto_strerror(result);
  }
  // Returns without waiting for the broker; its answer arrives in OnConnect while Serve runs the
  // loop.
  const int result = mosquitto_connect_async(handle, Endpoint.Host.c_str(), Endpoint.Port, kKeepAliveSeconds);
  // errno is passed along at once, before any other call can change it.
  return result == MOSQ_ERR_SUCCESS ? std::string() : Reason(result, errno);
}

std::string TMqttClient::Reason(int result, int error) const {
  // The order matters: system errors first, then the broker's CONNACK text, then TLS with the
  // library's last error line, and otherwise the general text.
  if (result == MOSQ_ERR_ERRNO) return std::strerror(error);
  if (result == MOSQ_ERR_CONN_REFUSED && !Refusal.empty()) return Refusal;
  if (result == MOSQ_ERR_TLS) return "TLS failed" + (LogError.empty() ? std::string() : ": " + LogError);
  std::string reason = LoopErrorText(result);
  // The trailing period is dropped because the text is embedded mid-sentence in the retry line.
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (!LogError.empty()) reason += " (" + LogError + ")";
  return reason;
}

std::string TMqttClient::Serve() {
  // The deadline applies only until the broker accepts; after that, only the stall check and loop
  // errors end the attempt.
  const auto deadline = TClock::now() + kConnectTimeout;
  while (!Stopping) {
    // The 100 ms timeout bounds how long Stopping can go unnoticed.
    const int result = mosquitto_loop(Handle, 100, 1);
    if (result != MOSQ_ERR_SUCCESS) return Reason(result, errno);
    const auto now = TClock::now();
    if (!ConnectedThisAttempt && now > deadline)
      return "no answer within " + std::to_string(kConnectTimeout.count()) + " s";
    // A broker that keeps the connection but no longer reads it acknowledges nothing: say so, and
    // start over.
    if (const std::size_t awaited = Unacknowledged(now); awaited > 0)
      return "the broker stopped taking messages: none of " + std::to_string(awaited) + " acknowledged in " +
             std::to_string(kStallTimeout.count()) + " s";
  }
  // Reached only when Stopping is set; a failed attempt ends without a DISCONNECT, so the broker
  // publishes the will.
  SayGoodbye();
  return {};
}

void TMqttClient::SayGoodbye() {
  // One deadline covers both phases, so the farewell and the disconnect together take at most 500
  // ms of looping.
  const auto deadline = TClock::now() + kGoodbyeTimeout;
  // Loops until InFlight reaches 0, which covers the farewell and anything published before it.
  if (IsConnected && Publish(Farewell))
    while (InFlight > 0 && TClock::now() < deadline && mosquitto_loop(Handle, 20, 1) == MOSQ_ERR_SUCCESS) {
    }
  // A clean DISCONNECT makes the broker discard the will, so only the farewell marks the bridge
  // offline.
  mosquitto_disconnect(Handle);
  // Waits for OnDisconnect to clear IsConnected, or for the deadline.
  while (IsConnected && TClock::now() < deadline && mosquitto_loop(Handle, 20, 1) == MOSQ_ERR_SUCCESS) {
  }
}

void TMqttClient::Close() {
  mosquitto* handle = nullptr;
  {
    const std::lock_guard lock(HandleMutex);
    // Swapped out under the mutex, so Publish sees a null handle before the old one is destroyed.
    std::swap(handle, Handle);
  }
  // Covers endings where OnDisconnect never ran; the exchange inside keeps it to one announcement.
  AnnounceLost();
  if (handle) mosquitto_destroy(handle);
}

void TMqttClient::OnConnect(mosquitto* handle, void* self, int result) {
  auto& client = *static_cast<TMqttClient*>(self);
  // A nonzero result is the broker's refusal; its text waits for Reason when the loop reports the
  // refusal.
  if (result != 0) {
    client.Refusal = ConnackText(result);
    return;
  }
  // The new handle will never acknowledge messages given to the old one, so the counts start from
  // zero.
  client.InFlight = 0;
  {
    const std::lock_guard acks(client.AckMutex);
    client.AwaitingAck.clear();
  }
  client.ConnectedThisAttempt = true;
  // Subscriptions are made on every connection because a clean session keeps none.
  if (!client.Subscription.empty()) mosquitto_subscribe(handle, nullptr, client.Subscription.c_str(), kRetainedQos);
  for (const std::string& filter : client.Filters) mosquitto_subscribe(handle, nullptr, filter.c_str(), 0);
  std::fprintf(stderr, "velmora-exporter: connected to the MQTT broker %s\n", client.Where().c_str());
  // Set only after the resets, so a concurrent Publish cannot be counted and then wiped out.
  client.IsConnected = true;
  client.ToOwner.Post([&client] { emit client.ConnectedChanged(true); });
}

void TMqttClient::OnDisconnect(mosquitto*, void* self, int) { static_cast<TMqttClient*>(self)->AnnounceLost(); }

void TMqttClient::AnnounceLost() {
  // The exchange sends one false per lost connection, whether OnDisconnect or Close sees it first,
  // and none if the attempt never connected.
  if (IsConnected.exchange(false)) ToOwner.Post([this] { emit ConnectedChanged(false); });
}

std::size_t TMqttClient::Unacknowledged(std::chrono::steady_clock::time_point now) {
  const std::lock_guard acks(AckMutex);
  // With three messages awaited and the last acknowledgement 11 s ago, this returns 3; at 9 s it
  // returns 0.
  return !AwaitingAck.empty() && now - AckMovedAt > kStallTimeout ? AwaitingAck.size() : 0;
}

void TMqttClient::OnPublish(mosquitto*, void* self, int mid) {
  auto& client = *static_cast<TMqttClient*>(self);
  ++client.Taken;
  const std::lock_guard acks(client.AckMutex);
  // Only awaited QoS 1 numbers move the stall clock; QoS 0 completions just count.
  if (client.AwaitingAck.erase(mid) > 0) client.AckMovedAt = TClock::now();
  // A message published just before a reconnect may be confirmed after the count was reset.
  std::uint64_t inFlight = client.InFlight;
  // The compare-exchange loop decrements unless the count is already 0.
  while (inFlight > 0 && !client.InFlight.compare_exchange_weak(inFlight, inFlight - 1)) {
  }
}

void TMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto& client = *static_cast<TMqttClient*>(self);
  if (!message->topic || message->payloadlen < 0) return;
  // Compared exactly and checked before the filters, so these messages never reach Take, even when
  // a filter would match.
  if (client.Subscription == message->topic) {
    // Longer payloads are dropped without a word.
    if (message->payloadlen <= kMaxReceivedBytes)
      client.ToOwner.Post([&client, topic = QString::fromUtf8(message->topic),
                           payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen)] {
        emit client.Received(topic, payload);
      });
    return;
  }
  if (!client.Take) return;
  // The first matching filter wins, so a message is taken once even when several filters match.
  for (const std::string& filter : client.Filters) {
    bool matches = false;
    if (mosquitto_topic_matches_sub(filter.c_str(), message->topic, &matches) != MOSQ_ERR_SUCCESS || !matches) continue;
    // Only enough to tell that it is too long is copied.
    const std::size_t kept = std::min(std::size_t(message->payloadlen), client.MaxTakenBytes + 1);
    client.Take(message->topic, std::string(static_cast<const char*>(message->payload), kept), message->retain);
    return;
  }
}

void TMqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  auto& client = *static_cast<TMqttClient*>(self);
  // Only the client's own thread reads and writes the attempt's error.
  if (level == MOSQ_LOG_ERR && text && std::this_thread::get_id() == client.LoopThread) client.LogError = text;
}
