// The receive path: a reply of many small row packets read with readPkt,
// against one raw large-read loop over the same bytes on the same kind of
// socket.  The ratio of the two is what the read-ahead is held to.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "dbclient.h"

namespace {

constexpr int kPackets = 10000;
constexpr size_t kPayload = 92;

std::string framedReply() {
  std::string payload(kPayload, 'v');
  payload.replace(0, 3, "90:");
  std::string out;
  for (int i = 0; i < kPackets; i++) {
    char prefix[4];
    intToBuf(prefix, (int)payload.size());
    out.append(prefix, 4);
    out += payload;
  }
  return out;
}

const std::string &reply() {
  static const std::string r = framedReply();
  return r;
}

// Runs one iteration: a writer thread sends the reply on a fresh
// socketpair while consume() reads it.
template <typename Consume>
void oneReply(benchmark::State &state, Consume consume) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread writer([&] {
    const std::string &r = reply();
    size_t off = 0;
    while (off < r.size()) {
      ssize_t w = write(sv[1], r.data() + off, r.size() - off);
      if (w <= 0) break;
      off += (size_t)w;
    }
  });
  consume(sv[0]);
  writer.join();
  close(sv[1]);
  close(sv[0]);
}

void BM_ReadPktRows(benchmark::State &state) {
  initNet();
  for (auto _ : state) {
    oneReply(state, [&](int fd) {
      for (int i = 0; i < kPackets; i++) {
        if (readPkt(fd) != (int)kPayload) {
          state.SkipWithError("readPkt failed");
          break;
        }
        benchmark::DoNotOptimize(packet[0]);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * (int64_t)reply().size());
}

void BM_RawLargeReads(benchmark::State &state) {
  static char buf[65536];
  for (auto _ : state) {
    oneReply(state, [&](int fd) {
      size_t want = reply().size();
      size_t got = 0;
      while (got < want) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) {
          state.SkipWithError("read failed");
          break;
        }
        got += (size_t)r;
        benchmark::DoNotOptimize(buf[0]);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.SetBytesProcessed(state.iterations() * (int64_t)reply().size());
}

BENCHMARK(BM_ReadPktRows)->UseRealTime();
BENCHMARK(BM_RawLargeReads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
