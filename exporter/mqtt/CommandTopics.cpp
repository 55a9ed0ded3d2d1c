// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/CommandTopics.h"

#include "exporter/mqtt/DiscoveryBlocks.h"

std::vector<std::string> CommandFilters(const TMqttLayout& layout) {
  // Each "+" matches exactly one level, so PREFIX/aabb/set/interval matches the first filter and
  // PREFIX/aabb/apply the second.
  return {layout.Prefix + "/+/set/+", layout.Prefix + "/+/" + std::string(kApplyCommand)};
}

std::optional<TCommandTopic> ParseCommandTopic(const TMqttLayout& layout, const std::string& topic) {
  const std::string start = layout.Prefix + "/";
  // rfind at position 0 is a prefix test: a topic under another prefix yields nothing.
  if (topic.rfind(start, 0) != 0) return std::nullopt;
  const std::string rest = topic.substr(start.size());
  const auto slash = rest.find('/');
  // A topic with an empty MAC level, such as PREFIX//apply, is refused.
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  TCommandTopic parts{rest.substr(0, slash), {}};
  const std::string tail = rest.substr(slash + 1);
  if (tail == kApplyCommand) {
    parts.Setting = std::string(kApplyCommand);
  } else if (tail.rfind("set/", 0) == 0 && tail.size() > 4 && tail.find('/', 4) == std::string::npos) {
    parts.Setting = tail.substr(4);
  } else {
    return std::nullopt;
  }
  return parts;
}

std::string ResultTopic(const std::string& commandTopic) { return commandTopic + "/result"; }

std::string ResultPayload(const TCommandOutcome& outcome) {
  // Only Applied gets the fixed text; any other result carries its reason.
  if (outcome.Result == TCommandResult::Applied) return R"({"ok":true})";
  return Json(QJsonObject{{"ok", false}, {"reason", Text(outcome.Reason)}});
}
