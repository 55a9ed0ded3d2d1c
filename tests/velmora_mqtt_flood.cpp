// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-mqtt-flood: publishes commands to the exporter's command topics as fast as asked, for a
// test or a benchmark of what a flood costs the exporter. A mix, in turn: a changed interval to a
// real MAC, an interval out of range, a MAC nobody has, a topic level that is no MAC, a server
// name over 256 bytes, a button with the wrong value. Prints how many it published.
//
//   velmora-mqtt-flood --port PORT [--user NAME --password TEXT] [--prefix P] --rate N --seconds S MAC...
#include <mosquitto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  int port = 1883;
  double rate = 1000, seconds = 5;
  std::string user, password, prefix = "velmora";
  std::vector<std::string> macs;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmora-mqtt-flood: %s needs a value\n", word.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (word == "--port")
      port = std::atoi(value().c_str());
    else if (word == "--user")
      user = value();
    else if (word == "--password")
      password = value();
    else if (word == "--prefix")
      prefix = value();
    else if (word == "--rate")
      rate = std::atof(value().c_str());
    else if (word == "--seconds")
      seconds = std::atof(value().c_str());
    else
      macs.push_back(word);
  }
  if (macs.empty() || rate <= 0) {
    std::fprintf(stderr, "usage: velmora-mqtt-flood --port PORT [--user U --password P] --rate N --seconds S MAC...\n");
    return 2;
  }
  mosquitto_lib_init();
  mosquitto* client = mosquitto_new(nullptr, true, nullptr);
  if (!user.empty()) mosquitto_username_pw_set(client, user.c_str(), password.c_str());
  if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "velmora-mqtt-flood: cannot connect to port %d\n", port);
    return 1;
  }
  mosquitto_loop_start(client);

  const std::string longName(300, 'a');
  long sent = 0;
  const auto publish = [&](const std::string& topic, const std::string& payload) {
    if (mosquitto_publish(client, nullptr, topic.c_str(), int(payload.size()), payload.data(), 0, false) ==
        MOSQ_ERR_SUCCESS)
      ++sent;
  };
  using TClock = std::chrono::steady_clock;
  const auto start = TClock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long n = 0;
  // In slices of 10 ms, as many as the rate asks by then.
  while (TClock::now() < end) {
    const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    while (n < long(elapsed * rate)) {
      const std::string& mac = macs[std::size_t(n / 6) % macs.size()];
      const std::string device = prefix + "/" + mac;
      switch (n % 6) {
        case 0:
          publish(device + "/set/interval", long(elapsed) % 2 ? "2" : "3");  // a new value each second
          break;
        case 1:
          publish(device + "/set/interval", "300");
          break;
        case 2: {
          char unknown[32];
          std::snprintf(unknown, sizeof unknown, "02ff%08lx", static_cast<unsigned long>(n) & 0xFFFFFFFFul);
          publish(prefix + "/" + unknown + "/set/interval", "5");
          break;
        }
        case 3:
          publish(prefix + "/not-a-mac/set/interval", "5");
          break;
        case 4:
          publish(device + "/set/server", longName);
          break;
        default:
          publish(device + "/apply", "nope");
          break;
      }
      ++n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Let the library's thread send what it holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  std::printf("%ld\n", sent);
  return 0;
}
