// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttOptions.h"

#include "common/NumberOptions.h"

#include <arpa/inet.h>

namespace {

constexpr int kMqttPort = 1883;
constexpr int kMqttsPort = 8883;
// MQTT's own limit on a user name; prefixes are kept far below the topic limit.
constexpr std::size_t kMaxUserBytes = 65535;
// TakePrefix refuses a prefix longer than this many bytes.
constexpr std::size_t kMaxPrefixBytes = 128;

// Only the characters, the total length and the first byte are judged: "a..b" and "host-" pass,
// while "-host" and "h_st" do not.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], with an IPv6 address in brackets.
std::string TakeUrl(const std::string& url, TMqttOptions& mqtt) {
  // Built up front so that each refusal below returns one message naming the whole URL.
  const std::string refused = "--mqtt needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'";
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
    mqtt.Tls = false;
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    mqtt.Tls = true;
  } else {
    return refused;
  }
  // Any '@' after the scheme is refused, so credentials come only from their own options.
  if (rest.find('@') != std::string::npos)
    return "--mqtt takes no user or password in the URL: use --mqtt-user and --mqtt-password-file";
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest, port;
  // Bracketed IPv6: "[::1]:8884" gives close 4, host "::1" (checked by inet_pton) and port "8884".
  // Anything after ']' other than ":PORT" is refused.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return refused;
    host = rest.substr(1, close - 1);
    in6_addr address{};
    if (inet_pton(AF_INET6, host.c_str(), &address) != 1) return refused;
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return refused;
      port = rest.substr(close + 2);
      if (port.empty()) return refused;
    }
  } else {
    // Without brackets the first ':' splits host from port, so an unbracketed "::1" leaves an
    // empty host, which IsHostName refuses.
    const auto colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return refused;
    }
    if (!IsHostName(host)) return refused;
  }
  // The default port follows the scheme and is overwritten only when a port was written.
  mqtt.Port = mqtt.Tls ? kMqttsPort : kMqttPort;
  if (!port.empty()) {
    // The port text goes through NumberInRange with kPortRange; a refused value gets a message
    // naming the port.
    const auto value = NumberInRange(port, kPortRange);
    if (!value) return "--mqtt needs a port from 1 to 65535, not '" + port + "'";
    mqtt.Port = *value;
  }
  // Host and Enabled are set only once everything has passed; CheckMqttOptions reads Enabled to
  // know that --mqtt was accepted.
  mqtt.Host = host;
  mqtt.Enabled = true;
  return {};
}

// Levels of plain characters: no wildcard, no empty level, nothing a subscriber's filter would trip on.
std::string TakePrefix(const std::string& name, const std::string& value, bool mayBeEmpty, std::string& prefix) {
  // The message adds "(or nothing)" only for the option that may be empty.
  const std::string refused = name + " needs topic levels of letters, digits, '_', '-' and '.' joined by '/'" +
                              (mayBeEmpty ? " (or nothing)" : "") + ", not '" + value + "'";
  if (value.empty()) {
    if (!mayBeEmpty) return refused;
    prefix.clear();
    return {};
  }
  // A leading, trailing or doubled '/' would make an empty topic level.
  if (value.size() > kMaxPrefixBytes || value.front() == '/' || value.back() == '/' ||
      value.find("//") != std::string::npos)
    return refused;
  // Only these characters pass, so the MQTT wildcards '+' and '#' never reach a topic.
  for (const char c : value)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '/'))
      return refused;
  prefix = value;
  return {};
}

}  // namespace

// --mqtt-control is left out because it takes no value; it goes through TakeMqttControl.
bool IsMqttOption(const std::string& name) {
  return name == "--mqtt" || name == "--mqtt-cafile" || name == "--mqtt-user" || name == "--mqtt-password-file" ||
         name == "--mqtt-prefix" || name == "--ha-prefix";
}

void TakeMqttControl(TMqttOptions& mqtt) {
  // Only the first such option is remembered, so CheckMqttOptions names the first one given.
  if (mqtt.GivenWithoutUrl.empty()) mqtt.GivenWithoutUrl = "--mqtt-control";
  mqtt.Control = true;
}

std::string TakeMqttOption(const std::string& name, const std::string& value, TMqttOptions& mqtt) {
  // --mqtt returns before GivenWithoutUrl is set, so it never counts as an option that needs
  // --mqtt.
  if (name == "--mqtt") return TakeUrl(value, mqtt);
  if (mqtt.GivenWithoutUrl.empty()) mqtt.GivenWithoutUrl = name;
  // The prefixes are checked before the empty-value test below. So --ha-prefix may be empty, which
  // turns off discovery, while TakePrefix refuses an empty --mqtt-prefix.
  if (name == "--mqtt-prefix") return TakePrefix(name, value, false, mqtt.Prefix);
  if (name == "--ha-prefix") return TakePrefix(name, value, true, mqtt.HaPrefix);
  if (value.empty()) return name + " needs a value";
  if (name == "--mqtt-cafile") {
    mqtt.CaFile = value;
  } else if (name == "--mqtt-user") {
    // A NUL byte is refused, as is anything over kMaxUserBytes.
    if (value.size() > kMaxUserBytes || value.find('\0') != std::string::npos)
      return "--mqtt-user needs a user name of at most 65535 bytes";
    mqtt.User = value;
  } else if (name == "--mqtt-password-file") {
    mqtt.PasswordFile = value;
  }
  return {};
}

// The checks run in order and only the first failure is returned, so an option given without
// --mqtt is reported before the --no-http problem.
std::string CheckMqttOptions(const TMqttOptions& mqtt, bool serveHttp) {
  if (!mqtt.Enabled && !mqtt.GivenWithoutUrl.empty()) return mqtt.GivenWithoutUrl + " needs --mqtt";
  if (!mqtt.Enabled && !serveHttp) return "--no-http needs --mqtt: the exporter would have no output";
  if (!mqtt.CaFile.empty() && !mqtt.Tls) return "--mqtt-cafile needs an mqtts:// broker";
  if (!mqtt.PasswordFile.empty() && mqtt.User.empty()) return "--mqtt-password-file needs --mqtt-user";
  return {};
}

std::string MqttUsage() {
  return "  --mqtt URL             also publish to this MQTT broker: mqtt://HOST[:PORT] (port 1883) or\n"
         "                         mqtts://HOST[:PORT] (TLS, port 8883)\n"
         "  --mqtt-cafile FILE     trust the broker's certificate when this CA signed it (default: the\n"
         "                         system's certificate authorities)\n"
         "  --mqtt-user NAME       the user name to give the broker\n"
         "  --mqtt-password-file FILE  the password, the file's first line (read at every connection)\n"
         "  --mqtt-prefix PREFIX   the first level of the exporter's topics (default velmora)\n"
         "  --ha-prefix PREFIX     Home Assistant's discovery prefix (default homeassistant; empty: no\n"
         "                         discovery)\n"
         "  --mqtt-control         let whoever may publish to PREFIX/+/set/+ and PREFIX/+/apply change\n"
         "                         the devices' interval and server, and store and reboot them, and offer\n"
         "                         these in Home Assistant (see the manual page before you do)\n"
         "  --no-http              publish to MQTT only; serve no HTTP\n";
}
