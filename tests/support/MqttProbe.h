// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mosquitto.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// A client of the test's broker, as Home Assistant or anyone else would be one.
struct TReceived {
  QString topic;
  QByteArray payload;
  bool retained = false;
  // Wall-clock milliseconds when the message callback ran; Latest compares this with sinceMs.
  qint64 atMs = 0;
};

// A subscriber that records everything it receives, with the time it came.
class TProbe {
 public:
  TProbe() { mosquitto_lib_init(); }
  ~TProbe() { Close(); }

  bool Open(int port, const QString& caFile = {}, const QString& user = {}, const QString& password = {}) {
    Close();  // a probe may be opened again after a refused attempt
    // The probe itself is the userdata, so the static callbacks below can reach it; true asks for
    // a clean session.
    Handle = mosquitto_new(nullptr, true, this);
    if (!caFile.isEmpty() && mosquitto_tls_set(Handle, caFile.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr))
      return false;
    if (!user.isEmpty()) mosquitto_username_pw_set(Handle, user.toUtf8().constData(), password.toUtf8().constData());
    // Runs on mosquitto's network thread, which is why Accepted is atomic; rc 0 means the broker
    // accepted the connection.
    mosquitto_connect_callback_set(
        Handle, [](mosquitto*, void* self, int rc) { static_cast<TProbe*>(self)->Accepted = rc == 0; });
    mosquitto_message_callback_set(Handle, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto& probe = *static_cast<TProbe*>(self);
      // Also on the network thread, while Received and Clear run on the test's thread, so every
      // touch of Got takes the mutex.
      const std::lock_guard lock(probe.Mutex);
      probe.Got.push_back({QString::fromUtf8(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                           m->retain, QDateTime::currentMSecsSinceEpoch()});
    });
    if (mosquitto_connect(Handle, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    // Starts the background thread that does the network work and calls the callbacks; Open then
    // polls Accepted for up to 3 s with qWait, so the test's own events still run.
    mosquitto_loop_start(Handle);
    QElapsedTimer clock;
    clock.start();
    while (!Accepted && clock.elapsed() < 3000) QTest::qWait(10);
    return Accepted;
  }
  void Close() {
    if (!Handle) return;
    // Disconnect, then stop the thread, then destroy; Accepted is reset so a reopened probe waits
    // for a fresh acceptance.
    mosquitto_disconnect(Handle);
    mosquitto_loop_stop(Handle, false);
    mosquitto_destroy(Handle);
    Handle = nullptr;
    Accepted = false;
  }
  // QoS 1; like Publish, this assumes Open succeeded and Handle is not null.
  void Subscribe(const char* topic) { mosquitto_subscribe(Handle, nullptr, topic, 1); }
  void Publish(const char* topic, const QByteArray& payload, int qos = 1, bool retain = false) {
    mosquitto_publish(Handle, nullptr, topic, int(payload.size()), payload.constData(), qos, retain);
  }
  void Clear() {
    const std::lock_guard lock(Mutex);
    Got.clear();
  }
  std::vector<TReceived> Received() const {
    const std::lock_guard lock(Mutex);
    // A copy taken under the lock, so callers can scan it while the callback keeps appending.
    return Got;
  }
  // Waits until `done` holds for what was received; returns whether it did.
  bool WaitFor(const std::function<bool(const std::vector<TReceived>&)>& done, int timeoutMs) const {
    QElapsedTimer clock;
    clock.start();
    // The condition is checked before the clock, so one that already holds returns true even with
    // a timeout of 0.
    while (!done(Received())) {
      if (clock.elapsed() > timeoutMs) return false;
      QTest::qWait(20);
    }
    return true;
  }

 private:
  mosquitto* Handle = nullptr;
  std::atomic<bool> Accepted{false};
  mutable std::mutex Mutex;
  std::vector<TReceived> Got;
};

// The latest message of each topic, among those received after `sinceMs` (retained or not, as asked).
inline QMap<QString, TReceived> Latest(const std::vector<TReceived>& received, qint64 sinceMs = 0,
                                       bool retainedOnly = false) {
  QMap<QString, TReceived> latest;
  for (const TReceived& r : received)
    if (r.atMs >= sinceMs && (!retainedOnly || r.retained)) latest[r.topic] = r;
  return latest;
}

inline int CountMatching(const QMap<QString, TReceived>& latest, const QString& pattern,
                         const QByteArray& payload = {}) {
  // The pattern is a regular expression anchored at both ends, so "x/.+/state" matches "x/1/state"
  // but not "x/1/state/more"; an empty payload matches any payload.
  const QRegularExpression re("^" + pattern + "$");
  int n = 0;
  for (const TReceived& r : latest)
    if (re.match(r.topic).hasMatch() && (payload.isEmpty() || r.payload == payload)) ++n;
  return n;
}
