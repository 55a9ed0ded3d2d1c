// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/LoopPost.h"
#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/HomeAssistantDiscovery.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

// The pause before the next attempt: 1 s after a connection that worked and then broke, or after
// the first failure; doubled after each further failure in a row, up to `longest` (at least 1 s).
double NextPause(double previous, bool wasConnected, double longest);

struct TMqttEndpoint {
  std::string Host;
  int Port = 1883;
  bool Tls = false;
  std::string CaFile;        // empty with Tls: the system's certificate authorities
  std::string User;          // empty: no user name
  std::string PasswordFile;  // read again before every attempt, so a corrected file needs no restart
  double LongestPauseSeconds = 30;
};

// One connection to an MQTT broker through libmosquitto, kept up by a thread of its own: it
// connects, and after any failure (refused, TLS, lost, broker gone) says why on stderr and tries
// again after a pause that doubles from 1 s up to LongestPauseSeconds. libmosquitto's own loop
// thread gives up for good on TLS and name errors; this one never does.
//
// Each attempt uses a fresh libmosquitto handle, so nothing published before a loss is sent again
// after it: whoever owns the client republishes what is current once ConnectedChanged(true) comes.
// Publish refuses while not connected, so nothing queues while the broker is away.
class TMqttClient : public QObject {
  Q_OBJECT
 public:
  // `will` is what the broker publishes when the connection drops without a goodbye, `farewell` what
  // Stop publishes before it says goodbye; `subscription` (may be empty) is subscribed on every
  // connection and its messages come as Received.
  TMqttClient(TMqttEndpoint endpoint, TMqttMessage will, TMqttMessage farewell, std::string subscription,
              QObject* parent = nullptr);
  ~TMqttClient() override;

  // What arrives on topics that `filters` match is handed to `take` on the client's thread, its
  // payload cut after `maxBytes` + 1 bytes, with whether the broker kept it (retained). Set before
  // Start. Subscribed at QoS 0 on a clean session: nothing that came while the exporter was away
  // is delivered late, and nothing is delivered twice.
  using TTake = std::function<void(std::string topic, std::string payload, bool retained)>;
  void TakeMessages(std::vector<std::string> filters, std::size_t maxBytes, TTake take);

  // Reads the password file and checks the CA file as every attempt does; empty, or what is wrong.
  std::string CheckFiles() const;
  void Start();
  // Publishes the farewell if connected, disconnects, and returns once the thread has ended.
  void Stop();

  // Hands a message to libmosquitto; false when not connected. Safe from any thread.
  bool Publish(const TMqttMessage& message);
  bool Connected() const { return IsConnected; }
  // Published and not yet taken by the broker (sent, for QoS 0; acknowledged, for QoS 1).
  std::uint64_t Outstanding() const { return InFlight; }
  TMqttCounters Counters() const { return {IsConnected, Taken, Retries}; }
  std::string Where() const;

 signals:
  // Emitted on the thread the client lives in, in the order the client's thread saw them.
  void ConnectedChanged(bool connected);
  void Received(const QString& topic, const QByteArray& payload);

 private:
  void Run();
  std::string Connect();
  std::string Serve();
  std::string Reason(int result, int error) const;
  void SayGoodbye();
  void Close();

  static void OnConnect(mosquitto*, void* self, int result);
  static void OnDisconnect(mosquitto*, void* self, int result);
  void AnnounceLost();  // once per lost connection
  // The messages awaited when the broker has acknowledged none for the stall time-out; else 0.
  std::size_t Unacknowledged(std::chrono::steady_clock::time_point now);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  const TMqttEndpoint Endpoint;
  const TMqttMessage Will, Farewell;
  const std::string Subscription;
  std::vector<std::string> Filters;
  std::size_t MaxTakenBytes = 0;
  TTake Take;

  TLoopPost ToOwner;  // what the client's thread tells whoever owns the client
  std::thread Thread;
  std::thread::id LoopThread;  // set by the thread itself before it connects
  std::atomic<bool> Stopping{false};
  std::mutex HandleMutex;  // guards Handle against Publish from other threads
  mosquitto* Handle = nullptr;
  std::atomic<bool> IsConnected{false};
  bool ConnectedThisAttempt = false;
  std::atomic<std::uint64_t> InFlight{0}, Taken{0}, Retries{0};
  // QoS 1 messages not yet acknowledged, by number, and when the broker last acknowledged one (or
  // when one was published with none awaited).
  std::mutex AckMutex;
  std::set<int> AwaitingAck;
  std::chrono::steady_clock::time_point AckMovedAt;
  std::string Refusal;   // why the broker refused this attempt, from its answer
  std::string LogError;  // the library's last error line for this attempt (TLS details)
};
