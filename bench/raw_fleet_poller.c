// SPDX-License-Identifier: GPL-3.0-or-later
/* velmora-raw-poller: the physical limit for the fleet benchmark. One socket, no framework, no
 * decoding beyond counting: discovery, one poll round, then a round every EVERY seconds (1 by
 * default), paced as the fleet engine paces (sends per second), printing key=value lines. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxDevices = 65536 };

static int fd;
static uint32_t drops;
static struct sockaddr_in devices[kMaxDevices];
static int device_count;
/* The senders seen by discovery, by address and port: open addressing, twice the devices' room. */
enum { kSeenSlots = 2 * kMaxDevices };
static uint64_t seen[kSeenSlots];

/* Whether the sender is new; remembers it. */
static int first_seen(const struct sockaddr_in* from) {
  const uint64_t key = ((uint64_t)from->sin_addr.s_addr << 16 | from->sin_port) + 1; /* 0 marks a free slot */
  size_t slot = (size_t)(key * 0x9E3779B97F4A7C15ull >> 47) % kSeenSlots;
  while (seen[slot] != 0) {
    if (seen[slot] == key) return 0;
    slot = (slot + 1) % kSeenSlots;
  }
  seen[slot] = key;
  return 1;
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static double cpu_s(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

/* The peak resident set of this program (VmHWM); getrusage's maxrss would carry the parent's across exec. */
static long peak_rss_kib(void) {
  char line[256];
  long kib = -1;
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  fclose(status);
  return kib;
}

/* One datagram if one is waiting; its sender in *from. Returns its length or -1. */
static int take(struct sockaddr_in* from) {
  unsigned char buffer[1024];
  char control[CMSG_SPACE(sizeof(uint32_t))];
  struct iovec io = {buffer, sizeof buffer};
  struct msghdr msg = {from, sizeof *from, &io, 1, control, sizeof control, 0};
  const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return -1;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) memcpy(&drops, CMSG_DATA(c), sizeof drops);
  return n >= 2 && buffer[0] == 0xAA && buffer[1] == 0x55 ? (int)n : -1;
}

static void wait_readable(int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, ms);
}

/* Polls every device, paced; returns the replies taken until all came or timeout_ms after the
 * last send; *last gets the time of the last reply from the first send. */
static int round_of_polls(double rate, int timeout_ms, double* last) {
  static const unsigned char poll_frame[] = {0xEE, 0xBB, 0x09};
  const double start = now_s();
  int sent = 0, replies = 0;
  double deadline = 0;
  *last = 0;
  while (replies < device_count) {
    if (sent < device_count) {
      const int allowed = 1 + (int)((now_s() - start) * rate);
      while (sent < device_count && sent < allowed) {
        sendto(fd, poll_frame, sizeof poll_frame, 0, (struct sockaddr*)&devices[sent], sizeof devices[sent]);
        ++sent;
      }
      if (sent == device_count) deadline = now_s() + timeout_ms / 1000.0;
    } else if (now_s() >= deadline) {
      break;
    }
    wait_readable(1);
    struct sockaddr_in from;
    while (take(&from) >= 0) {
      ++replies;
      *last = now_s() - start;
    }
  }
  return replies;
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: velmora-raw-poller LOCAL HOSTPORT SENDS_PER_SECOND TIMEOUT_MS SECONDS [EVERY]\n");
    return 2;
  }
  const int every = argc == 7 && atoi(argv[6]) > 0 ? atoi(argv[6]) : 1;
  const double rate = atof(argv[3]);
  const int timeout_ms = atoi(argv[4]);
  const int seconds = atoi(argv[5]);
  fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1, buffer = 32 * 1024 * 1024; /* as the fleet engine asks */
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  struct sockaddr_in local = {0};
  local.sin_family = AF_INET;
  local.sin_port = htons((uint16_t)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 || bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
    perror("velmora-raw-poller: bind");
    return 1;
  }

  /* Discovery: every distinct sender until the time-out. */
  static const unsigned char find_frame[] = {0xEE, 0xBB, 0x08};
  struct sockaddr_in everyone = {0};
  everyone.sin_family = AF_INET;
  everyone.sin_port = htons(3333);
  everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const double start = now_s();
  double last = 0;
  sendto(fd, find_frame, sizeof find_frame, 0, (struct sockaddr*)&everyone, sizeof everyone);
  while (now_s() - start < timeout_ms / 1000.0) {
    wait_readable(5);
    struct sockaddr_in from;
    while (take(&from) >= 0) {
      if (device_count < kMaxDevices && first_seen(&from)) {
        devices[device_count++] = from;
        last = now_s() - start;
      }
    }
  }
  printf("discovery_devices=%d\ndiscovery_last_ms=%.1f\ndiscovery_drops=%u\n", device_count, last * 1000, drops);

  const int one = round_of_polls(rate, timeout_ms, &last);
  printf("round_replies=%d\nround_ms=%.1f\n", one, last * 1000);

  const double cpu0 = cpu_s(), wall0 = now_s();
  long polls = 0, replies = 0;
  const int round_timeout_ms = timeout_ms < every * 1000 ? timeout_ms : every * 1000 - 100;
  for (int s = 0; s + every <= seconds; s += every) {
    const double round_start = now_s();
    replies += round_of_polls(rate, round_timeout_ms, &last);
    polls += device_count;
    const double left = every - (now_s() - round_start);
    if (left > 0) {
      struct timespec pause = {(time_t)left, (long)((left - (time_t)left) * 1e9)};
      nanosleep(&pause, NULL);
    }
  }
  const double cpu = cpu_s() - cpu0, wall = now_s() - wall0;
  printf("sustained_polls=%ld\nsustained_replies=%ld\ncpu_share=%.4f\nrss_kib=%ld\nkernel_drops=%u\n", polls, replies,
         cpu / wall, peak_rss_kib(), drops);
  return 0;
}
