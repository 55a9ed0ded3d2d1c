// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The exporter's MQTT output, as its command line sets it.
struct TMqttOptions {
  bool Enabled = false;  // --mqtt was given
  std::string Host;
  int Port = 0;
  bool Tls = false;  // mqtts://
  std::string CaFile;
  std::string User;
  std::string PasswordFile;
  std::string Prefix = "velmora";
  std::string HaPrefix = "homeassistant";  // empty: no Home Assistant discovery
  std::string GivenWithoutUrl;             // an MQTT option that means nothing without --mqtt
  bool Control = false;                    // --mqtt-control: devices' settings may be changed over MQTT
};

// True when `name` is one of the MQTT options that take a value.
bool IsMqttOption(const std::string& name);
// --mqtt-control, which takes none.
void TakeMqttControl(TMqttOptions& mqtt);
// Takes one MQTT option's value; empty, or why it was refused.
std::string TakeMqttOption(const std::string& name, const std::string& value, TMqttOptions& mqtt);
// What the MQTT options say together, once all are read (with --no-http or not); empty when they agree.
std::string CheckMqttOptions(const TMqttOptions& mqtt, bool serveHttp);

std::string MqttUsage();
