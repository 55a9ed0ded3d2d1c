// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SetSubjects.h"

#include "protocol/Conversions.h"
#include "protocol/FieldValues.h"

namespace {

TCommand Network(const QStringList& v, bool) {
  return TSetParams{AddressValue(v[0], "device address"), AddressValue(v[1], "gateway"), AddressValue(v[2], "mask")};
}

TCommand HostPort(const QStringList& v, bool) { return TSetHostPort{PortValue(v[0])}; }

TCommand Server(const QStringList& v, bool byName) {
  TSetServer server;
  if (byName || !IsDottedAddress(v[0]))
    server.Server = ServerNameBytes(v[0]);
  else
    server.Server = AddressValue(v[0], "server address");
  server.Port = PortValue(v[1]);
  return server;
}

TCommand Mac(const QStringList& v, bool) { return TSetMac{MacValue(v[0])}; }

TCommand Interval(const QStringList& v, bool) { return TSetInterval{ByteValue(v[0])}; }

}  // namespace

const std::array<TSetSubject, 5> kSetSubjects{{
    {"network", 3, "  set network ADDRESS GATEWAY MASK   (\"Set Network\")\n", Network},
    {"host-port", 1, "  set host-port PORT                 (\"Set Host Port\")\n", HostPort},
    {"server", 2, "  set server NAME|ADDRESS PORT       (\"Set Server\"; a dotted address unless --name)\n", Server},
    {"mac", 1, "  set mac MAC                        (\"Set MAC\"; twelve hexadecimal digits)\n", Mac},
    {"interval", 1, "  set interval MINUTES               (\"Set Time\")\n", Interval},
}};

const TSetSubject* FindSetSubject(const QString& name) {
  for (const TSetSubject& subject : kSetSubjects)
    if (name == QLatin1String(subject.Name)) return &subject;
  return nullptr;
}

QString SetSubjectList(const QString& lastJoin) {
  QString list;
  for (std::size_t i = 0; i < kSetSubjects.size(); ++i) {
    if (i > 0) list += i + 1 == kSetSubjects.size() ? lastJoin : QStringLiteral(", ");
    list += QLatin1String(kSetSubjects[i].Name);
  }
  return list;
}
