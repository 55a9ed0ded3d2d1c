// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The broker drops a client it has not heard from for 1.5 times this; we ping within it.
constexpr int kKeepAliveSeconds = 30;
// An attempt that has no answer from the broker by then is given up and tried again.
constexpr auto kConnectTimeout = 10s;
// How long a goodbye may hold up the exporter's exit.
constexpr auto kGoodbyeTimeout = 500ms;
// MQTT's own limit on a password.
constexpr std::size_t kMaxPasswordBytes = 65535;
// Only a short word is expected on the subscribed topic; anything longer is not it.
constexpr int kMaxReceivedBytes = 64;
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

std::once_flag libraryReady;

// The first line of the file, without its line end.
bool ReadPassword(const std::string& file, std::string& password, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return error = "cannot read the password file " + file + ": " + std::strerror(errno), false;
  std::string text;
  text.resize(kMaxPasswordBytes + 2);
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  if (in.bad()) return error = "cannot read the password file " + file, false;
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > kMaxPasswordBytes)
    return error = "the password in " + file + " is longer than MQTT allows (65535 bytes)", false;
  password = std::move(text);
  return true;
}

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

}  // namespace

double NextPause(double previous, bool wasConnected, double longest) {
  // A connection that worked and then broke is tried again soon; failures in a row, ever more slowly.
  const double pause = wasConnected || previous <= 0 ? 1 : previous * 2;
  return std::min(pause, std::max(1.0, longest));
}

TMqttClient::TMqttClient(TMqttEndpoint endpoint, TMqttMessage will, TMqttMessage farewell, std::string subscription,
                         QObject* parent)
    : QObject(parent),
      Endpoint(std::move(endpoint)),
      Will(std::move(will)),
      Farewell(std::move(farewell)),
      Subscription(std::move(subscription)) {
  std::call_once(libraryReady, [] { mosquitto_lib_init(); });
}

TMqttClient::~TMqttClient() { Stop(); }

std::string TMqttClient::Where() const {
  const bool v6 = Endpoint.Host.find(':') != std::string::npos;
  return std::string(Endpoint.Tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + Endpoint.Host + "]" : Endpoint.Host) + ":" +
         std::to_string(Endpoint.Port);
}

void TMqttClient::Start() {
  if (!Thread.joinable()) Thread = std::thread([this] { Run(); });
}

void TMqttClient::Stop() {
  Stopping = true;
  if (Thread.joinable()) Thread.join();
}

bool TMqttClient::Publish(const TMqttMessage& message) {
  const std::lock_guard lock(HandleMutex);
  if (!Handle || !IsConnected) return false;
  ++InFlight;
  const int result = mosquitto_publish(Handle, nullptr, message.Topic.c_str(), int(message.Payload.size()),
                                       message.Payload.data(), message.Qos, message.Retain);
  if (result == MOSQ_ERR_SUCCESS) return true;
  --InFlight;
  return false;
}

void TMqttClient::Run() {
  LoopThread = std::this_thread::get_id();
  double pause = 0;
  for (bool first = true; !Stopping; first = false) {
    if (!first) ++Retries;
    Refusal.clear();
    LogError.clear();
    ConnectedThisAttempt = false;
    std::string reason = Connect();
    if (reason.empty()) reason = Serve();
    Close();
    if (Stopping) break;
    pause = NextPause(pause, ConnectedThisAttempt, Endpoint.LongestPauseSeconds);
    std::fprintf(stderr, "velmora-exporter: MQTT broker %s: %s; trying again in %g s\n", Where().c_str(),
                 reason.c_str(), pause);
    const auto until = TClock::now() + std::chrono::duration<double>(pause);
    while (!Stopping && TClock::now() < until) std::this_thread::sleep_for(50ms);
  }
}

std::string TMqttClient::Connect() {
  mosquitto* handle = mosquitto_new(nullptr, true, this);
  if (!handle) return std::string("cannot make an MQTT client: ") + std::strerror(errno);
  {
    const std::lock_guard lock(HandleMutex);
    Handle = handle;
  }
  mosquitto_threaded_set(handle, true);
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(handle, &OnConnect);
  mosquitto_disconnect_callback_set(handle, &OnDisconnect);
  mosquitto_publish_callback_set(handle, &OnPublish);
  mosquitto_message_callback_set(handle, &OnMessage);
  mosquitto_log_callback_set(handle, &OnLog);
  mosquitto_will_set(handle, Will.Topic.c_str(), int(Will.Payload.size()), Will.Payload.data(), Will.Qos, Will.Retain);
  if (!Endpoint.User.empty()) {
    std::string password, error;
    if (!Endpoint.PasswordFile.empty() && !ReadPassword(Endpoint.PasswordFile, password, error)) return error;
    mosquitto_username_pw_set(handle, Endpoint.User.c_str(),
                              Endpoint.PasswordFile.empty() ? nullptr : password.c_str());
  }
  if (Endpoint.Tls) {
    const bool ownCa = !Endpoint.CaFile.empty();
    const int result = mosquitto_tls_set(handle, ownCa ? Endpoint.CaFile.c_str() : nullptr,
                                         ownCa ? nullptr : kSystemCertificates, nullptr, nullptr, nullptr);
    if (result != MOSQ_ERR_SUCCESS)
      return ownCa ? "cannot use the CA file " + Endpoint.CaFile + ": " + mosquitto_strerror(result)
                   : std::string("cannot use the system's certificate authorities: ") + mosquitto_strerror(result);
  }
  const int result = mosquitto_connect_async(handle, Endpoint.Host.c_str(), Endpoint.Port, kKeepAliveSeconds);
  return result == MOSQ_ERR_SUCCESS ? std::string() : Reason(result, errno);
}

std::string TMqttClient::Reason(int result, int error) const {
  if (result == MOSQ_ERR_ERRNO) return std::strerror(error);
  if (result == MOSQ_ERR_CONN_REFUSED && !Refusal.empty()) return Refusal;
  if (result == MOSQ_ERR_TLS) return "TLS failed" + (LogError.empty() ? std::string() : ": " + LogError);
  std::string reason = mosquitto_strerror(result);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (!LogError.empty()) reason += " (" + LogError + ")";
  return reason;
}

std::string TMqttClient::Serve() {
  const auto deadline = TClock::now() + kConnectTimeout;
  while (!Stopping) {
    const int result = mosquitto_loop(Handle, 100, 1);
    if (result != MOSQ_ERR_SUCCESS) return Reason(result, errno);
    if (!ConnectedThisAttempt && TClock::now() > deadline)
      return "no answer within " + std::to_string(kConnectTimeout.count()) + " s";
  }
  SayGoodbye();
  return {};
}

void TMqttClient::SayGoodbye() {
  const auto deadline = TClock::now() + kGoodbyeTimeout;
  if (IsConnected && Publish(Farewell))
    while (InFlight > 0 && TClock::now() < deadline && mosquitto_loop(Handle, 20, 1) == MOSQ_ERR_SUCCESS) {
    }
  mosquitto_disconnect(Handle);
  while (IsConnected && TClock::now() < deadline && mosquitto_loop(Handle, 20, 1) == MOSQ_ERR_SUCCESS) {
  }
}

void TMqttClient::Close() {
  mosquitto* handle = nullptr;
  {
    const std::lock_guard lock(HandleMutex);
    std::swap(handle, Handle);
  }
  AnnounceLost();
  if (handle) mosquitto_destroy(handle);
}

void TMqttClient::OnConnect(mosquitto* handle, void* self, int result) {
  auto& client = *static_cast<TMqttClient*>(self);
  if (result != 0) {
    client.Refusal = ConnackText(result);
    return;
  }
  client.InFlight = 0;
  client.ConnectedThisAttempt = true;
  if (!client.Subscription.empty()) mosquitto_subscribe(handle, nullptr, client.Subscription.c_str(), kRetainedQos);
  std::fprintf(stderr, "velmora-exporter: connected to the MQTT broker %s\n", client.Where().c_str());
  client.IsConnected = true;
  emit client.ConnectedChanged(true);
}

void TMqttClient::OnDisconnect(mosquitto*, void* self, int) { static_cast<TMqttClient*>(self)->AnnounceLost(); }

void TMqttClient::AnnounceLost() {
  if (IsConnected.exchange(false)) emit ConnectedChanged(false);
}

void TMqttClient::OnPublish(mosquitto*, void* self, int) {
  auto& client = *static_cast<TMqttClient*>(self);
  ++client.Taken;
  // A message published just before a reconnect may be confirmed after the count was reset.
  std::uint64_t inFlight = client.InFlight;
  while (inFlight > 0 && !client.InFlight.compare_exchange_weak(inFlight, inFlight - 1)) {
  }
}

void TMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto& client = *static_cast<TMqttClient*>(self);
  if (!message->topic || client.Subscription != message->topic || message->payloadlen > kMaxReceivedBytes) return;
  emit client.Received(QString::fromUtf8(message->topic),
                       QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
}

void TMqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  auto& client = *static_cast<TMqttClient*>(self);
  // Only the client's own thread reads and writes the attempt's error.
  if (level == MOSQ_LOG_ERR && text && std::this_thread::get_id() == client.LoopThread) client.LogError = text;
}
