// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-fleet-bench: the fleet engine against the simulated fleet of the test bed (its size in
// VELMORA_FLEET_SIZE), beside a minimal raw C poller with one socket and the same pacing (the
// physical limit). Runs in the test bed (tools/bench-fleet.sh) and prints one table.
// BENCH_FLEET_SECONDS (60) and BENCH_FLEET_EVERY (1) set the sustained polling: a round every
// BENCH_FLEET_EVERY seconds for BENCH_FLEET_SECONDS.
#include "fleet/FleetEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int kSendsPerSecond = 5000;
constexpr int kTimeoutMs = 1000;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in KiB, e.g. VmRSS or VmHWM.
long StatusKib(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qsizetype(std::strlen(key)) + 1).trimmed().split(' ').first().toLong();
  return -1;
}

// Runs a nested event loop until `sender` emits `signal`; with `ms` of zero or more, a single-shot
// timer also ends it after that many milliseconds, and the default of -1 waits for the signal
// alone.
void Wait(TFleetEngine* sender, auto signal, int ms = -1) {
  QEventLoop loop;
  QObject::connect(sender, signal, &loop, &QEventLoop::quit);
  if (ms >= 0) QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Holds the figures of one side of the table; RunEngine fills them from the engine and RunRaw from
// the raw poller's output. Rate starts at kSendsPerSecond, and the engine run replaces it with the
// rate it reports.
struct TFigures {
  double Devices = 0, DiscoveryMs = 0, DiscoveryDrops = 0, RoundReplies = 0, RoundMs = 0;
  double Polls = 0, Replies = 0, CpuShare = 0, RssMib = 0, Drops = 0, Rate = kSendsPerSecond;
  double BufferBytes = 0;
};

TFigures RunEngine(const QString& local, int seconds, int every) {
  TFigures f;
  // Each run opens its own host port: 2222 here, 2223 for the raw poller and 2224 and 2225 for the
  // contrast runs.
  TFleetEngine engine({.LocalAddresses = {local}, .HostPort = 2222, .SendsPerSecond = kSendsPerSecond});
  if (const QString error = engine.Open(); !error.isEmpty()) {
    std::fprintf(stderr, "velmora-fleet-bench: %s\n", qPrintable(error));
    std::exit(1);
  }
  // One clock serves all three phases and is restarted before each, so every time below counts
  // from that phase's own start.
  QElapsedTimer clock;
  qint64 lastAnswerNs = 0;
  const auto announced =
      QObject::connect(&engine, &TFleetEngine::DeviceAnnounced, [&] { lastAnswerNs = clock.nsecsElapsed(); });
  clock.start();
  engine.Discover(kTimeoutMs);
  Wait(&engine, &TFleetEngine::DiscoveryFinished);
  QObject::disconnect(announced);
  f.Devices = double(engine.Devices().size());
  // Discovery time is taken from the last DeviceAnnounced, not from DiscoveryFinished, so the
  // timeout waited after the last answer does not count.
  f.DiscoveryMs = double(lastAnswerNs) / 1e6;
  // This reads the kernel drop count from Stats() right after discovery, so it covers discovery
  // alone.
  f.DiscoveryDrops = double(engine.Stats().KernelDrops);
  f.BufferBytes = engine.ReceiveBufferBytes();

  // One round, timed from the first send to the last reply.
  qint64 lastReplyNs = 0;
  const auto timing =
      QObject::connect(&engine, &TFleetEngine::ReplyReceived, [&] { lastReplyNs = clock.nsecsElapsed(); });
  TFleetRound round;
  // Copies the finished round out of the signal so that its Results can be counted after the wait
  // returns.
  const auto taking = QObject::connect(&engine, &TFleetEngine::RoundFinished, [&](const TFleetRound& r) { round = r; });
  clock.restart();
  engine.PollOnce(kTimeoutMs);
  Wait(&engine, &TFleetEngine::RoundFinished);
  QObject::disconnect(timing);
  QObject::disconnect(taking);
  f.RoundMs = double(lastReplyNs) / 1e6;
  // Counts only the results marked Answered, so a device that timed out in the round is left out
  // of RoundReplies.
  f.RoundReplies =
      double(std::count_if(round.Results.begin(), round.Results.end(), [](auto& r) { return r.Answered; }));

  // Polls and replies are taken as the difference from this snapshot, so discovery and the single
  // timed round above are left out of the sustained figures.
  const TFleetStats before = engine.Stats();
  const double cpu0 = CpuSeconds();
  clock.restart();
  // A round every `every` seconds for `seconds`, as the raw poller does.
  int rounds = 0;
  QEventLoop loop;
  QObject::connect(&engine, &TFleetEngine::RoundFinished, &loop, [&] {
    // Stops after seconds / every rounds, using integer division: 60 s every 1 s gives 60 rounds,
    // and 60 s every 7 s gives 8.
    if (++rounds == seconds / every) {
      engine.StopPolling();
      loop.quit();
    }
  });
  engine.StartPolling(every * 1000, kTimeoutMs);
  // The engine's pacing rate is read here and later handed to the raw poller, so both sides send
  // at the same rate.
  f.Rate = engine.PollRate();
  loop.exec();
  // After the last round, the same loop waits out whatever is left of `seconds`, so the wall time
  // covers the whole span. The max with 0 keeps the delay from going negative when the rounds ran
  // over.
  QTimer::singleShot(std::max<qint64>(0, seconds * 1000 - clock.elapsed()), &loop, &QEventLoop::quit);
  loop.exec();
  const double wall = double(clock.nsecsElapsed()) / 1e9;
  const TFleetStats after = engine.Stats();
  // This is CPU seconds per wall second. For example, 0.6 s of CPU over 60 s gives 0.01, which the
  // table prints as 1.00 %.
  f.CpuShare = (CpuSeconds() - cpu0) / wall;
  f.Polls = double(after.Polls - before.Polls);
  f.Replies = double(after.Replies - before.Replies);
  // Unlike Polls and Replies, Drops is the engine's whole count since Open, so it includes any
  // drops during discovery and the single round.
  f.Drops = double(after.KernelDrops);
  // VmHWM is the process's peak resident size in KiB; dividing by 1024 gives MiB.
  f.RssMib = double(StatusKib("VmHWM")) / 1024.0;
  return f;
}

// What pacing and the sized buffer buy: discovery with smaller receive buffers (the system's
// default, then 1, 4 and 16 MiB asked, which the kernel doubles), and one round sent as fast as
// the socket takes it.
struct TBufferRun {
  double Asked = 0, Granted = 0, Devices = 0, Drops = 0;
};

struct TContrast {
  std::vector<TBufferRun> Buffers;
  double UnpacedReplies = 0, UnpacedDrops = 0, UnpacedMs = 0;
};

TContrast RunContrast(const QString& local) {
  TContrast c;
  // An asked size of 0 leaves the system default in place; the others are 1, 4 and 16 MiB in
  // bytes.
  for (const int asked : {0, 1 << 20, 4 << 20, 16 << 20}) {
    TFleetEngine engine({.LocalAddresses = {local}, .HostPort = 2224, .ReceiveBufferBytes = asked});
    // If an engine fails to open, the function returns whatever contrast runs are already done,
    // and the table then shows fewer rows.
    if (!engine.Open().isEmpty()) return c;
    engine.Discover(kTimeoutMs);
    Wait(&engine, &TFleetEngine::DiscoveryFinished);
    c.Buffers.push_back({double(asked), double(engine.ReceiveBufferBytes()), double(engine.Devices().size()),
                         double(engine.Stats().KernelDrops)});
  }
  // A send rate of a billion per second turns pacing off for this engine.
  TFleetEngine engine({.LocalAddresses = {local}, .HostPort = 2225, .SendsPerSecond = 1'000'000'000});
  if (!engine.Open().isEmpty()) return c;
  engine.Discover(kTimeoutMs);
  Wait(&engine, &TFleetEngine::DiscoveryFinished);
  QElapsedTimer clock;
  qint64 lastReplyNs = 0;
  QObject::connect(&engine, &TFleetEngine::ReplyReceived, [&] { lastReplyNs = clock.nsecsElapsed(); });
  TFleetRound round;
  QObject::connect(&engine, &TFleetEngine::RoundFinished, [&](const TFleetRound& r) { round = r; });
  // Only the drops of the unpaced round are reported, so the discovery drops before it are
  // subtracted.
  const double dropsBefore = double(engine.Stats().KernelDrops);
  clock.start();
  engine.PollOnce(kTimeoutMs);
  Wait(&engine, &TFleetEngine::RoundFinished);
  c.UnpacedReplies =
      double(std::count_if(round.Results.begin(), round.Results.end(), [](auto& r) { return r.Answered; }));
  c.UnpacedDrops = double(engine.Stats().KernelDrops) - dropsBefore;
  c.UnpacedMs = double(lastReplyNs) / 1e6;
  return c;
}

TFigures RunRaw(const QString& program, const QString& local, int seconds, int every, double rate) {
  QProcess raw;
  // The raw poller's arguments are, in order: local address, host port, send rate rounded to a
  // whole number, timeout in ms, seconds and every.
  raw.start(program, {local, "2223", QString::number(rate, 'f', 0), QString::number(kTimeoutMs),
                      QString::number(seconds), QString::number(every)});
  // This gives the raw poller its sustained run plus a minute for discovery and the single round.
  raw.waitForFinished((seconds + 60) * 1000);
  std::map<QString, double> v;
  // Each output line of the form key=value sets one figure. Lines without exactly one '=' are
  // skipped, and a key that never appears reads as 0, because operator[] inserts it.
  for (const QByteArray& line : raw.readAllStandardOutput().split('\n')) {
    const auto parts = line.split('=');
    if (parts.size() == 2) v[QString::fromLatin1(parts[0])] = parts[1].toDouble();
  }
  TFigures f;
  f.Devices = v["discovery_devices"];
  f.DiscoveryMs = v["discovery_last_ms"];
  f.RoundReplies = v["round_replies"];
  f.RoundMs = v["round_ms"];
  f.Polls = v["sustained_polls"];
  f.Replies = v["sustained_replies"];
  f.CpuShare = v["cpu_share"];
  f.RssMib = v["rss_kib"] / 1024.0;
  f.Drops = v["kernel_drops"];
  f.DiscoveryDrops = v["discovery_drops"];
  f.Rate = rate;
  return f;
}

// Prints one table row; the widths match the header printed in main.
void Row(const char* measure, const QString& engine, const QString& raw, const QString& ratio, const char* target) {
  std::printf("| %-44s | %16s | %16s | %7s | %-30s |\n", measure, qPrintable(engine), qPrintable(raw),
              qPrintable(ratio), target);
}

QString N(double v, int decimals = 0) { return QString::number(v, 'f', decimals); }
// Gives "-" when the divisor is zero or negative. For example, Ratio(3, 2) gives "1.50".
QString Ratio(double a, double b) { return b > 0 ? N(a / b, 2) : QStringLiteral("-"); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // If --raw is absent, indexOf returns -1, so this picks argument 0, the program's own name. That
  // is why the check below also tests indexOf.
  const QString raw = args.value(args.indexOf("--raw") + 1);
  const QString local = qEnvironmentVariable("VELMORA_PC_IP", "192.168.77.2");
  const int seconds =
      qEnvironmentVariableIsSet("BENCH_FLEET_SECONDS") ? qEnvironmentVariableIntValue("BENCH_FLEET_SECONDS") : 60;
  // Forced to at least 1, so the round count seconds / every and the period every * 1000 never use
  // zero.
  const int every = std::max(
      1, qEnvironmentVariableIsSet("BENCH_FLEET_EVERY") ? qEnvironmentVariableIntValue("BENCH_FLEET_EVERY") : 1);
  const double size =
      qEnvironmentVariableIsSet("VELMORA_FLEET_SIZE") ? qEnvironmentVariableIntValue("VELMORA_FLEET_SIZE") : 1000;
  // English grouping makes the size read, for example, "1,000" in the row labels.
  const QByteArray sizeText = QLocale(QLocale::English).toString(qlonglong(size)).toUtf8();
  if (raw.isEmpty() || args.indexOf("--raw") < 0) {
    std::fprintf(stderr, "usage: velmora-fleet-bench --raw PATH-TO-velmora-raw-poller\n");
    return 2;
  }

  const TFigures e = RunEngine(local, seconds, every);
  // The raw poller runs after the engine because it needs the rate the engine reported.
  const TFigures r = RunRaw(raw, local, seconds, every, e.Rate);
  const TContrast c = RunContrast(local);
  // This is replies as a percentage of polls, guarded against no polls. For example, 59940 of
  // 60000 gives 99.9.
  const double share = e.Polls > 0 ? 100.0 * e.Replies / e.Polls : 0;
  const double rawShare = r.Polls > 0 ? 100.0 * r.Replies / r.Polls : 0;

  std::printf("| %-44s | %16s | %16s | %7s | %-30s |\n", "measure", "fleet engine", "raw C poller", "ratio", "target");
  // Each dash run is its column's width plus 2, for the spaces around the cell in the format:
  // 44+2, 16+2, 7+2 and 30+2.
  std::printf("|%s|%s|%s|%s|%s|\n", QByteArray(46, '-').constData(), QByteArray(18, '-').constData(),
              QByteArray(18, '-').constData(), QByteArray(9, '-').constData(), QByteArray(32, '-').constData());
  const QByteArray listedRow = "discovery: devices listed of " + sizeText;
  const QByteArray listedTarget = sizeText + " of " + sizeText;
  Row(listedRow.constData(), N(e.Devices), N(r.Devices), Ratio(e.Devices, r.Devices), listedTarget.constData());
  Row("discovery: time to the last one", N(e.DiscoveryMs, 1) + " ms", N(r.DiscoveryMs, 1) + " ms",
      Ratio(e.DiscoveryMs, r.DiscoveryMs), "");
  Row("discovery: kernel drops", N(e.DiscoveryDrops), N(r.DiscoveryDrops), "",
      qPrintable("0 (" + N(e.BufferBytes / 1048576.0, 1) + " MiB buffer granted)"));
  Row("polls sent per second", N(e.Rate), N(r.Rate), "", "");
  Row("one poll round: time to the last reply", N(e.RoundMs, 1) + " ms", N(r.RoundMs, 1) + " ms",
      Ratio(e.RoundMs, r.RoundMs), "");
  Row("one poll round: replies taken", N(e.RoundReplies), N(r.RoundReplies), Ratio(e.RoundReplies, r.RoundReplies), "");
  const QByteArray sustained = QStringLiteral("every %1 s for %2 s: replies / polls").arg(every).arg(seconds).toUtf8();
  Row(sustained.constData(), N(e.Replies) + " / " + N(e.Polls), N(r.Replies) + " / " + N(r.Polls), "", "");
  Row("  share of poll replies taken", N(share, 3) + " %", N(rawShare, 3) + " %", "", ">= 99.9 %, no kernel drop");
  Row("  CPU, share of one core", N(100 * e.CpuShare, 2) + " %", N(100 * r.CpuShare, 2) + " %",
      Ratio(e.CpuShare, r.CpuShare), "<= 1.5 x raw");
  Row("  resident memory (peak)", N(e.RssMib, 1) + " MiB", N(r.RssMib, 1) + " MiB", "", "< 64 MiB");
  Row("  kernel drops", N(e.Drops), N(r.Drops), "", "0");

  for (const TBufferRun& b : c.Buffers) {
    const QByteArray measure = b.Asked == 0 ? QByteArray("contrast: discovery, system default buffer")
                                            : "contrast: discovery, " + N(b.Asked / 1048576.0).toUtf8() + " MiB asked";
    Row(measure.constData(), N(b.Devices) + " listed", "-", "",
        qPrintable(N(b.Drops) + " kernel drops (" + N(b.Granted / 1024) + " KiB buffer)"));
  }
  Row("contrast: one poll round unpaced", N(c.UnpacedReplies) + " in " + N(c.UnpacedMs, 1) + " ms", "-", "",
      qPrintable(N(c.UnpacedDrops) + " kernel drops"));

  // To count as listed, the engine must find at least the fleet size and discovery must show no
  // kernel drop.
  const bool listed = e.Devices >= size && e.DiscoveryDrops == 0;
  const bool taken = share >= 99.9 && e.Drops == 0;
  // If the raw poller used no CPU at all, this target is met only when the engine used none as
  // well.
  const bool cpu = e.CpuShare <= 1.5 * r.CpuShare;
  const bool memory = e.RssMib < 64;
  std::printf("\ntargets: listed %s; replies %s; CPU %s (%.2f x raw); memory %s\n", listed ? "met" : "MISSED",
              taken ? "met" : "MISSED", cpu ? "met" : "MISSED", r.CpuShare > 0 ? e.CpuShare / r.CpuShare : 0.0,
              memory ? "met" : "MISSED");
  return 0;
}
