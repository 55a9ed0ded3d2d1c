// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/ExporterOptions.h"

#include "alarms/LimitsFile.h"
#include "common/NumberOptions.h"
#include "net/Ipv4Address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <optional>

namespace {

// The helpers below throw this with the text meant for the user; ParseExporterOptions catches it
// and returns that text as the refusal.
struct TRefusal {
  std::string message;
};

// Dotted IPv4, as ParseDottedAddress accepts it.
bool IsIpv4(const std::string& text) { return ParseDottedAddress(QString::fromStdString(text)).has_value(); }

bool IsIpv6(const std::string& text) {
  in6_addr address{};
  // inet_pton returns 1 only for a well-formed IPv6 text; both 0 and -1 count as not IPv6.
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

int PortNumber(const std::string& text, const std::string& option) {
  // Ports run from 1 to 65535; "0", "65536" and "+80" are refused, with the option's name in the
  // message.
  const auto value = NumberInRange(text, kPortRange);
  if (!value)
    throw TRefusal{option + " needs a port from " + std::to_string(kPortRange.Minimum) + " to " +
                   std::to_string(kPortRange.Maximum) + ", not '" + text + "'"};
  return *value;
}

double Seconds(const std::string& text, const std::string& option, double lowest, const char* lowestText) {
  // strtod would follow the locale's decimal separator; from_chars never does.
  double value = 0;
  // With chars_format::fixed no exponent is read, so "1e3" stops after "1" and then fails the end
  // test.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // An empty text, trailing characters, a value that is not finite and anything outside lowest to
  // 86400 are all refused; for --every, 0.05 fails against its floor of 0.1.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value) ||
      value < lowest || value > 86400)
    throw TRefusal{option + " needs a number of seconds from " + lowestText + " to 86400, not '" + text + "'"};
  return value;
}

int Count(const std::string& text, const std::string& option, int highest) {
  // A whole number from 0 up to `highest`, read by the same rules as NumberInRange.
  const auto value = NumberInRange(text, {0, highest});
  if (!value)
    throw TRefusal{option + " needs a whole number from 0 to " + std::to_string(highest) + ", not '" + text + "'"};
  return *value;
}

// ADDRESS:PORT, with an IPv6 address in brackets. The first one given replaces the default; each
// further one adds an address.
void Listen(const std::string& text, const std::string& option, bool& defaultListen, TExporterOptions& options) {
  // The last colon splits off the port, so the colons inside a bracketed IPv6 address stay with
  // the host: [::1]:9100 gives host [::1] and port 9100.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos)
    throw TRefusal{option + " needs ADDRESS:PORT, such as 127.0.0.1:19333, not '" + text + "'"};
  std::string host = text.substr(0, colon);
  // Brackets are stripped only as a pair; an IPv6 address without brackets, such as ::1:9100,
  // leaves host ::1, which is not IPv4, and is refused.
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (!(bracketed ? IsIpv6(host) : IsIpv4(host)))
    throw TRefusal{option + " needs a numeric address (IPv6 in brackets), not '" + text + "'"};
  // The port is checked only after the address has passed.
  const TListenAddress address{host, PortNumber(text.substr(colon + 1), option)};
  // The first address given drops the default list, and each later one is added to the addresses
  // given before it.
  if (defaultListen) options.Listen.clear();
  defaultListen = false;
  // The same address and port given twice is refused.
  for (const TListenAddress& given : options.Listen)
    if (given == address) throw TRefusal{option + " " + text + " is given twice"};
  options.Listen.push_back(address);
}

}  // namespace

TParsedOptions ParseExporterOptions(const std::vector<std::string>& args) {
  TParsedOptions parsed;
  TExporterOptions& options = parsed.Options;
  // Stays true until a listen address is given, so Listen knows whether the list still holds the
  // default.
  bool defaultListen = true;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string name = args[i];
      std::optional<std::string> inlineValue;
      // Only a word that begins with -- is split, at its first '=': --every=5 gives the name
      // --every and the value 5, while -h stays whole.
      if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
        inlineValue = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      // Help and version end the reading at once, so the words after them are not checked; the
      // words before them have been checked already.
      if (name == "--help" || name == "-h") return {TExporterAction::Help, options, {}};
      if (name == "--version") return {TExporterAction::Version, options, {}};
      // The value comes from after the '=' or, failing that, from the next word, whatever it
      // holds; taking it moves i past that word, so the loop does not read it as an option.
      const auto value = [&]() -> std::string {
        if (inlineValue) return *inlineValue;
        if (i + 1 >= args.size()) throw TRefusal{name + " needs a value"};
        return args[++i];
      };
      // --listen is a second name for the same option, and the messages name whichever of the two
      // was typed.
      if (name == "--web.listen-address" || name == "--listen") {
        Listen(value(), name, defaultListen, options);
      } else if (name == "--web.config.file") {
        options.WebConfigFile = value();
        // --web.config.file= gives an empty name, which is refused here rather than read as no
        // file.
        if (options.WebConfigFile.empty()) throw TRefusal{"--web.config.file needs a file name"};
      } else if (name == "--web.max-requests") {
        // Up to 10000 requests at once; 0 is allowed.
        options.MaxRequests = Count(value(), name, 10000);
      } else if (name == "--local") {
        const std::string local = value();
        // Each valid --local adds to the list, in the order given.
        if (!IsIpv4(local)) throw TRefusal{"--local needs an IPv4 address such as 192.168.1.10, not '" + local + "'"};
        options.Locals.push_back(local);
      } else if (name == "--port") {
        options.HostPort = PortNumber(value(), "--port");
      } else if (name == "--every") {
        options.EverySeconds = Seconds(value(), "--every", 0.1, "0.1");
      } else if (name == "--rediscover") {
        // Zero is allowed for --rediscover and --forget-after, unlike for --every.
        options.RediscoverSeconds = Seconds(value(), "--rediscover", 0, "0");
      } else if (name == "--forget-after") {
        options.ForgetAfterSeconds = Seconds(value(), "--forget-after", 0, "0");
      } else if (name == "--max-devices") {
        const std::string text = value();
        // At least one device and at most a million.
        const auto count = NumberInRange(text, {1, 1000000});
        if (!count) throw TRefusal{"--max-devices needs a number from 1 to 1000000, not '" + text + "'"};
        options.MaxDevices = std::size_t(*count);
      } else if (name == "--no-http" && !inlineValue) {
        options.ServeHttp = false;
      } else if (name == "--web.enable-lifecycle" && !inlineValue) {
        options.EnableLifecycle = true;
      } else if (name == "--limits") {
        options.LimitsFile = value();
        if (options.LimitsFile.empty()) throw TRefusal{"--limits needs a file"};
      } else if (name == "--mqtt-control" && !inlineValue) {
        // --mqtt-control takes no value and only changes the MQTT options.
        TakeMqttControl(options.Mqtt);
      } else if (name == "--web.external-url") {
        if (std::string refused = TakeExternalUrl(value(), options.ExternalUrl); !refused.empty())
          throw TRefusal{std::move(refused)};
      } else if (IsMqttOption(name)) {
        if (std::string refused = TakeMqttOption(name, value(), options.Mqtt); !refused.empty())
          throw TRefusal{std::move(refused)};
      } else if (IsRecordOption(name)) {
        if (std::string refused = TakeRecordOption(name, value(), options.Record); !refused.empty())
          throw TRefusal{std::move(refused)};
      } else if (IsReachOption(QString::fromStdString(name))) {
        // The value is passed as a function, so a word is consumed only when the reach option asks
        // for one.
        TakeReachOption(
            QString::fromStdString(name), [&] { return QString::fromStdString(value()); }, options.Reach);
      } else {
        // The message quotes the word as it was typed, with any =value.
        throw TRefusal{"unknown option '" + args[i] + "' (see --help)"};
      }
    }
    // These checks run after every word has been read, so they see the final options whatever
    // their order: --no-http before or after --web.external-url is refused alike.
    if (std::string refused = CheckMqttOptions(options.Mqtt, options.ServeHttp); !refused.empty())
      throw TRefusal{std::move(refused)};
    if (std::string refused = CheckRecordOptions(options.Record); !refused.empty()) throw TRefusal{std::move(refused)};
    if (!options.ExternalUrl.empty() && !options.ServeHttp)
      throw TRefusal{"--web.external-url needs HTTP: it names the exporter's pages, which --no-http turns off"};
    // A TFleetError from the reach options is turned into a refusal below, carrying its text.
    CheckReachOptions(options.Reach);
  } catch (const TRefusal& refusal) {
    // The options read so far come back together with the refusal.
    return {TExporterAction::Refuse, options, refusal.message};
  } catch (const TFleetError& e) {
    return {TExporterAction::Refuse, options, e.Text().toStdString()};
  }
  return parsed;
}

// The defaults for the listen port, the requests at once and the host port are spliced in from
// their constants, and the reach, MQTT and record groups add their own lines.
std::string ExporterUsage() {
  return "Usage: velmora-exporter [options]\n"
         "Finds the Velmora devices on the network, polls them and serves their readings to Prometheus\n"
         "at http://ADDRESS:PORT/metrics, and publishes them over MQTT with --mqtt.\n"
         "\n"
         "  --web.listen-address ADDRESS:PORT\n"
         "                         where to serve HTTP (default 127.0.0.1:" +
         std::to_string(kDefaultListenPort) +
         "; IPv6 as [ADDRESS]:PORT);\n"
         "                         may be repeated to serve on several addresses\n"
         "  --listen ADDRESS:PORT  the same as --web.listen-address\n"
         "  --web.config.file FILE TLS and basic authentication, in the YAML format of Prometheus's\n"
         "                         exporters (tls_server_config, basic_auth_users)\n"
         "  --web.external-url URL where browsers reach the exporter (behind a proxy, or when it\n"
         "                         listens on 0.0.0.0): Home Assistant's link to each device's page\n"
         "  --web.max-requests N   scrapes answered at once; more are answered 503 (default " +
         std::to_string(kDefaultMaxRequests) +
         ", 0 for no limit)\n"
         "  --web.enable-lifecycle answer POST /-/reload (as SIGHUP does; 403 without this option)\n"
         "  --local ADDRESS        broadcast and poll from this local IPv4 address; may be repeated\n"
         "                         (default: every address of an interface that is up, loopback excluded)\n"
         "  --port PORT            the host port the devices answer to (default " +
         std::to_string(kDefaultHostPort) +
         ")\n"
         "  --every SECONDS        poll every device this often (default 10)\n"
         "  --rediscover SECONDS   find the fleet again this often, 0 for never (default 60)\n"
         "  --max-devices N        keep at most N devices; further MACs are refused and counted\n"
         "                         (default 65536, a whole /16)\n"
         "  --forget-after SECONDS drop a device that has been down this long, 0 for never (default 3600)\n"
         "  --limits FILE          judge every reading against limits per device and sensor (CSV: device,\n"
         "                         sensor,low,high,delay,deadband; default " +
         std::string(kPackagedLimits) + " when it exists)\n" +
         ReachOptionsHelp(25, QString::fromLatin1(kPackagedInventory)).toStdString() + MqttUsage() + RecordUsage() +
         "  --version              print the version and exit\n"
         "  --help                 show this text\n"
         "\n"
         "SIGHUP reads the inventory, the limits and the web configuration file again; a file that is\n"
         "refused leaves its last good version in force.\n"
         "Exit status: 0 after SIGTERM or SIGINT, 1 when it cannot serve or open its sockets (or\n"
         "read its MQTT password or CA file, or another exporter writes its record), 2 for bad\n"
         "arguments, a bad inventory, limits or web configuration file, or a record or key that\n"
         "cannot serve.\n"
         "An MQTT broker that is away or refuses it is tried again.\n";
}
