// quorlin-bench disk DEVICE [ROUNDS] [DEPTH[,DEPTH...]] [SPAN_MIB]: the disk
// engine's sequential read speed on a block device against fio reading the
// same device the same way: unbuffered 1 MiB reads, DEPTH of them in flight
// (default 1). At depth 1 both read synchronously, one read at a time (fio's
// psync: a pread at each offset); above it both keep DEPTH reads in flight
// through the same kind of engine (io_uring on Linux, overlapped reads on
// Windows; fio with --fixedbufs where the engine's ring is registered). Each
// round is, for every depth, one whole engine pass and one whole fio run, in
// turn in either order, so both see the same device state. The engine's
// speed is bytes over the wall time of a whole pass, from the start of one
// pass to the start of the next. The main figure is the ratio at equal depth,
// a median of the rounds' ratios with their range. Beside it, fio's best:
// the best median of fio's asynchronous engine at depths 1, 4, 16 and 32
// (with and without --fixedbufs), run in every round too, with the depth it
// had. The engine's reader runs at normal priority, as quorlin-cli's and as
// fio does (the dialog's reader runs at the lowest). SPAN_MIB reads only the first SPAN_MIB MiB of a large device (both
// sides). Every figure is a median over the rounds, with its range.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "engines/disk_tester.h"
#include "platform/clock.h"
#include "platform/volume.h"

namespace {

using bench::Median;

constexpr double kMB = 1048576.0;
constexpr int kMaxPasses = 64;

// Passes every call to the system's volume and stamps the start of each pass
// (the seek to byte 0, or with reads in flight the read of byte 0). Written by
// the reader thread, read after Stop.
class PassClock final : public platform::VolumeProvider {
 public:
  // `span`: bytes of the device a pass reads, from its start; 0: all of it.
  explicit PassClock(std::int64_t span) : span_(span) {}
  std::unique_ptr<platform::Volume> Open(const std::wstring& drive) override {
    std::unique_ptr<platform::Volume> real = platform::OpenVolume(drive);
    if (!real) return nullptr;
    return std::unique_ptr<platform::Volume>(new (std::nothrow) Timed(this, std::move(real)));
  }
  int Starts() const { return starts_.load(std::memory_order_acquire); }
  // Whether the engine's reads in flight went into buffers the system holds
  // once (registered buffers).
  bool HeldBuffers() const { return heldBuffers_.load(std::memory_order_relaxed); }
  std::int64_t StartTick(int pass) const { return ticks_[pass]; }
  std::int64_t PassBytes(int pass) const { return bytes_[pass]; }
  // Counter ticks spent inside the successful whole reads of a pass.
  std::int64_t PassReadTicks(int pass) const { return readTicks_[pass]; }
  std::int64_t PassErrors(int pass) const { return errors_[pass]; }

 private:
  class Timed final : public platform::Volume {
   public:
    Timed(PassClock* clock, std::unique_ptr<platform::Volume> real)
        : clock_(clock), real_(std::move(real)) {}
    bool QueryLength(std::int64_t* b) override {
      if (!real_->QueryLength(b)) return false;
      if (clock_->span_ > 0 && clock_->span_ < *b) *b = clock_->span_;
      return true;
    }
    bool QuerySectorSize(std::int32_t* b) override { return real_->QuerySectorSize(b); }
    bool AllowExtendedAccess() override { return real_->AllowExtendedAccess(); }
    bool Seek(std::int64_t offset) override {
      if (offset == 0) clock_->StampStart();
      return real_->Seek(offset);
    }
    bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
      const std::int64_t t0 = platform::PerformanceCounter();
      bool ok = real_->Read(buffer, length, done);
      const std::int64_t t1 = platform::PerformanceCounter();
      if (ok && *done == length)
        clock_->AddRead(*done, t1 - t0);
      else
        clock_->AddError();  // one per failed chunk, as the engine counts
      return ok;
    }
    std::unique_ptr<platform::VolumeReads> OpenReads(std::int32_t depth,
                                                     platform::Handle wake) override {
      std::unique_ptr<platform::VolumeReads> real = real_->OpenReads(depth, wake);
      if (!real) return nullptr;
      return std::unique_ptr<platform::VolumeReads>(new (std::nothrow)
                                                        TimedReads(clock_, std::move(real)));
    }

   private:
    PassClock* clock_;
    std::unique_ptr<platform::Volume> real_;
  };

  // The engine's reads in flight: a pass starts with the read of byte 0 and
  // ends when its last read is back, so each completion belongs to the pass
  // of the latest start. Tags are the engine's ring slots.
  class TimedReads final : public platform::VolumeReads {
   public:
    TimedReads(PassClock* clock, std::unique_ptr<platform::VolumeReads> real)
        : clock_(clock), real_(std::move(real)) {}
    std::int32_t Depth() const override { return real_->Depth(); }
    bool UseBuffers(void* base, std::size_t bytes) override {
      const bool held = real_->UseBuffers(base, bytes);
      clock_->heldBuffers_.store(held, std::memory_order_relaxed);
      return held;
    }
    bool Submit(void* buffer, std::uint32_t length, std::int64_t offset,
                std::uint64_t tag) override {
      if (offset == 0) clock_->StampStart();
      if (tag < kSlots) lengths_[tag] = length;
      return real_->Submit(buffer, length, offset, tag);
    }
    std::int32_t WaitCompletions(platform::ReadCompletion* out, std::int32_t max) override {
      const std::int32_t n = real_->WaitCompletions(out, max);
      if (n <= 0) return n;
      for (std::int32_t i = 0; i < n; ++i) {
        if (out[i].ok && out[i].tag < kSlots && out[i].done == lengths_[out[i].tag])
          clock_->AddRead(out[i].done, 0);
        else
          clock_->AddError();
      }
      // With reads in flight the time inside reads is the pass's time so far:
      // from its first submission to its latest completion.
      clock_->MarkInFlightUntil(platform::PerformanceCounter());
      return n;
    }
    std::int32_t CancelAll(platform::ReadCompletion* out) override { return real_->CancelAll(out); }

   private:
    static constexpr std::uint64_t kSlots = 64;
    PassClock* clock_;
    std::unique_ptr<platform::VolumeReads> real_;
    std::uint32_t lengths_[kSlots] = {};
  };

  void StampStart() {
    int n = starts_.load(std::memory_order_relaxed);
    if (n < kMaxPasses) ticks_[n] = platform::PerformanceCounter();
    starts_.store(n + 1, std::memory_order_release);
  }
  int Pass() const {
    const int pass = starts_.load(std::memory_order_relaxed) - 1;
    return pass >= 0 && pass < kMaxPasses ? pass : -1;
  }
  void AddRead(std::uint32_t done, std::int64_t ticks) {
    const int pass = Pass();
    if (pass < 0) return;
    bytes_[pass] += done;
    readTicks_[pass] += ticks;
  }
  void AddError() {
    const int pass = Pass();
    if (pass >= 0) ++errors_[pass];
  }
  void MarkInFlightUntil(std::int64_t now) {
    const int pass = Pass();
    if (pass >= 0) readTicks_[pass] = now - ticks_[pass];
  }

  const std::int64_t span_;
  std::atomic<int> starts_{0};
  std::atomic<bool> heldBuffers_{false};
  std::int64_t ticks_[kMaxPasses] = {};
  std::int64_t bytes_[kMaxPasses] = {};
  std::int64_t readTicks_[kMaxPasses] = {};
  std::int64_t errors_[kMaxPasses] = {};
};

struct Figure {
  double bytes = 0;
  double seconds = 0;
  double MBps() const { return seconds > 0 ? bytes / seconds / kMB : 0; }
};

// One engine run of `passes` whole passes; false when it cannot start.
bool EnginePasses(const std::wstring& drive, std::int64_t span, std::int32_t depth, int passes,
                  Figure* whole, Figure* inReads, std::int64_t* errors, bool* heldBuffers) {
  PassClock clock(span);
  CDiskTester tester;
  tester.SetReadDepth(depth);
  // As quorlin-cli reads, and as fio runs: at normal priority.
  tester.SetReaderPriority(THREAD_PRIORITY_NORMAL);
  DiskTesterHooks hooks;
  hooks.volumes = &clock;
  tester.SetHooksForTest(hooks);
  CString error;
  if (!tester.Start(CString(drive), nullptr, 0, error)) {
    std::fprintf(stderr, "disk: the engine cannot start: %s\n", error.ToUtf8().c_str());
    return false;
  }
  while (clock.Starts() <= passes) platform::SleepMs(50);  // seldom: the pass stamps time it
  tester.Stop();
  *heldBuffers = clock.HeldBuffers();
  const double frequency = static_cast<double>(platform::PerformanceFrequency());
  Figure f;
  for (int p = 0; p < passes; ++p) f.bytes += static_cast<double>(clock.PassBytes(p));
  f.seconds = static_cast<double>(clock.StartTick(passes) - clock.StartTick(0)) / frequency;
  whole->bytes += f.bytes;
  whole->seconds += f.seconds;
  // Time inside the reads and the failed reads, as the engine sums them,
  // taken per whole pass at the volume: the engine's published totals lag by
  // up to one publish interval (500 ms), longer than a pass on a fast device.
  for (int p = 0; p < passes; ++p) {
    inReads->bytes += static_cast<double>(clock.PassBytes(p));
    inReads->seconds += static_cast<double>(clock.PassReadTicks(p)) / frequency;
    *errors += clock.PassErrors(p);
  }
  return true;
}

// Number after `"key" :` in the text from `from` on, or -1.
double JsonNumber(const std::string& text, std::size_t from, const char* key) {
  std::size_t at = text.find(std::string("\"") + key + "\"", from);
  if (at == std::string::npos) return -1;
  at = text.find(':', at);
  if (at == std::string::npos) return -1;
  return std::strtod(text.c_str() + at + 1, nullptr);
}

// fio's engine for `depth` reads in flight: one synchronous read at a time
// at depth 1 (a pread at each offset); the system's asynchronous reads above.
std::string FioEngine(std::int32_t depth) {
  if (depth <= 1) return "psync";
#ifdef _WIN32
  return "windowsaio";
#else
  return "io_uring";
#endif
}

// The same engine with the buffers held once for the whole run, as the disk
// engine does where the system allows; empty where there is no such option.
std::string FioHeldBuffers(const std::string& engine) {
  return engine == "io_uring" ? engine + " --fixedbufs" : std::string();
}

// One whole fio read of the device with `engine` (and its options), `depth` reads in flight;
// false when fio fails.
bool FioRun(const std::string& device, std::int64_t span, const std::string& engine,
            std::int32_t depth, Figure* fio) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = ".";
  const std::string out =
      (dir / ("quorlin-bench-fio-" + std::to_string(platform::PerformanceCounter()) + ".json"))
          .string();
  const std::string command = "fio --name=quorlin-bench --filename=" + device +
                              " --readonly --direct=1 --rw=read --bs=1M --ioengine=" + engine +
                              " --iodepth=" + std::to_string(depth) +
                              (span > 0 ? " --size=" + std::to_string(span) : std::string()) +
                              " --output-format=json --output=" + out;
  const int rc = std::system(command.c_str());
  std::string text;
  if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  std::filesystem::remove(out, ec);
  const std::size_t read = text.find("\"read\"");
  const double bytes = read == std::string::npos ? -1 : JsonNumber(text, read, "io_bytes");
  const double ms = read == std::string::npos ? -1 : JsonNumber(text, read, "runtime");
  if (rc != 0 || bytes <= 0 || ms <= 0) {
    std::fprintf(stderr, "disk: fio failed (%d): %s\n", rc, command.c_str());
    return false;
  }
  fio->bytes += bytes;
  fio->seconds += ms / 1000.0;
  return true;
}

// Depths at which fio's asynchronous engine is run each round for the best the
// device gives.
constexpr std::int32_t kSweep[] = {1, 4, 16, 32};

// The drive text the engine takes for a device path: the name after "/dev/"
// or after "\\.\"; any other text as it is.
std::wstring DriveOf(const std::string& device) {
  std::string name = device;
  for (const char* prefix : {"/dev/", "\\\\.\\"})
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::strlen(prefix));
  return std::wstring(name.begin(), name.end());
}


// One depth's rounds: the engine's and fio's MB/s and their ratio.
struct DepthRuns {
  std::int32_t depth = 1;
  std::string fioKind;
  std::vector<double> engine, fio, ratio;
  Figure inReads;
  std::int64_t errors = 0;
};

// Depths from "1" or "1,4,16,32"; false for any other text.
bool ParseDepths(const char* text, std::vector<std::int32_t>* depths) {
  depths->clear();
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long d = std::strtol(p, &end, 10);
    if (end == p || d < 1 || d > CDiskTester::kMaxReadDepth) return false;
    depths->push_back(static_cast<std::int32_t>(d));
    p = end;
    if (*p == ',') ++p;
    else if (*p) return false;
  }
  return !depths->empty();
}

}  // namespace

int BenchDisk(int argc, char** argv) {
  if (argc < 1) {
    std::fprintf(stderr, "usage: quorlin-bench disk /dev/NAME [ROUNDS] [DEPTH[,DEPTH...]] [SPAN_MIB]\n");
    return 2;
  }
  const std::string device = argv[0];
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : 10;
  std::vector<std::int32_t> depths;
  const std::int64_t span = argc >= 4 ? std::atoll(argv[3]) * 1048576 : 0;
  const std::wstring drive = DriveOf(device);
  if (rounds < 1) {
    std::fprintf(stderr, "disk: ROUNDS must be at least 1\n");
    return 2;
  }
  if (!ParseDepths(argc >= 3 ? argv[2] : "1", &depths)) {
    std::fprintf(stderr, "disk: each DEPTH must be 1 to %d\n", CDiskTester::kMaxReadDepth);
    return 2;
  }
  if (span < 0) {
    std::fprintf(stderr, "disk: SPAN_MIB must be 0 (all) or more\n");
    return 2;
  }
  std::unique_ptr<platform::Volume> probe = platform::OpenVolume(drive);
  std::int64_t length = 0;
  std::int32_t sector = 0;
  if (!probe || !probe->QueryLength(&length) || !probe->QuerySectorSize(&sector)) {
    std::fprintf(stderr, "disk: cannot open %s as a block device\n", device.c_str());
    return 1;
  }
  probe.reset();
  const std::int64_t read = span > 0 && span < length ? span : length;
  std::printf("disk: %s, %lld bytes, %d-byte sectors, %lld bytes a pass, %d rounds; each round "
              "one engine pass and one fio run at each depth, then fio's sweep\n",
              device.c_str(), static_cast<long long>(length), sector, static_cast<long long>(read),
              rounds);

  std::vector<DepthRuns> runs(depths.size());
  for (std::size_t k = 0; k < depths.size(); ++k) {
    runs[k].depth = depths[k];
    runs[k].fioKind = FioEngine(depths[k]);
  }
  // fio's asynchronous engine as it comes, and with its buffers held once.
  const std::string sweepKinds[2] = {FioEngine(2), FioHeldBuffers(FioEngine(2))};
  std::vector<double> sweepRuns[2][std::size(kSweep)];
  bool heldKnown = false;
  for (int r = 1; r <= rounds; ++r) {
    for (std::size_t j = 0; j < runs.size(); ++j) {
      // Another depth first each round.
      DepthRuns& d = runs[(j + static_cast<std::size_t>(r) - 1) % runs.size()];
      Figure e, ir, f;
      bool held = false;
      // Every other round runs fio first, so that neither side always
      // follows the other on the device.
      const bool engineFirst = r % 2 == 1;
      // The engine's buffers registered (known from its first run above
      // depth 1): fio at that depth holds its own too.
      if (d.depth > 1 && !heldKnown) {
        Figure e0, ir0;
        std::int64_t ignored = 0;
        if (!EnginePasses(drive, span, d.depth, 1, &e0, &ir0, &ignored, &held)) return 1;
        heldKnown = true;
        if (held && !FioHeldBuffers(FioEngine(2)).empty()) {
          for (DepthRuns& other : runs)
            if (other.depth > 1) other.fioKind = FioHeldBuffers(FioEngine(other.depth));
          std::printf("disk: the engine's buffers are registered; fio runs --ioengine=%s above "
                      "depth 1\n", d.fioKind.c_str());
        }
      }
      if (engineFirst && !EnginePasses(drive, span, d.depth, 1, &e, &ir, &d.errors, &held)) return 1;
      if (!FioRun(device, span, d.fioKind, d.depth, &f)) return 1;
      if (!engineFirst && !EnginePasses(drive, span, d.depth, 1, &e, &ir, &d.errors, &held)) return 1;
      std::printf("round %d, depth %d: engine %.2f MB/s (inside reads %.2f MB/s), fio %.2f MB/s%s\n",
                  r, d.depth, e.MBps(), ir.MBps(), f.MBps(), engineFirst ? "" : " (fio first)");
      std::fflush(stdout);
      d.engine.push_back(e.MBps());
      d.fio.push_back(f.MBps());
      if (f.MBps() > 0) d.ratio.push_back(e.MBps() / f.MBps());
      d.inReads.bytes += ir.bytes, d.inReads.seconds += ir.seconds;
    }
    // The sweep, starting at another depth each round.
    for (std::size_t k = 0; k < std::size(kSweep); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % std::size(kSweep);
      for (int kind = 0; kind < 2; ++kind) {
        Figure s;
        if (sweepKinds[kind].empty()) continue;
        if (!FioRun(device, span, sweepKinds[kind], kSweep[i], &s)) return 1;
        sweepRuns[kind][i].push_back(s.MBps());
      }
    }
  }
  // What the device gives at all: the best median of fio's asynchronous
  // engine over the depths of the sweep, run in the same rounds.
  double best = 0;
  std::int32_t bestDepth = 0;
  std::string bestKind;
  const std::vector<double>* bestRuns = nullptr;
  for (int kind = 0; kind < 2; ++kind) {
    if (sweepKinds[kind].empty()) continue;
    for (std::size_t i = 0; i < std::size(kSweep); ++i) {
      const double m = Median(sweepRuns[kind][i]);
      std::printf("fio --ioengine=%s --iodepth=%d: %s MB/s\n", sweepKinds[kind].c_str(), kSweep[i],
                  bench::MedianRange(sweepRuns[kind][i], "%.2f").c_str());
      if (m > best) best = m, bestDepth = kSweep[i], bestKind = sweepKinds[kind],
                    bestRuns = &sweepRuns[kind][i];
    }
  }
  for (const DepthRuns& d : runs) {
    std::printf("disk: depth %d: engine %s MB/s over %zu whole passes (%lld read errors; inside "
                "reads %.2f MB/s), fio --ioengine=%s --iodepth=%d %s MB/s\n",
                d.depth, bench::MedianRange(d.engine, "%.2f").c_str(), d.engine.size(),
                static_cast<long long>(d.errors), d.inReads.MBps(), d.fioKind.c_str(), d.depth,
                bench::MedianRange(d.fio, "%.2f").c_str());
  }
  std::printf("disk: fio's best %s MB/s, --ioengine=%s at depth %d\n",
              bestRuns ? bench::MedianRange(*bestRuns, "%.2f").c_str() : "-", bestKind.c_str(), bestDepth);
  // The main figures: the engine against fio at the same depth, each round's
  // ratio, their median and range.
  for (const DepthRuns& d : runs)
    std::printf("disk: depth %d: %s of fio --ioengine=%s at equal depth\n", d.depth,
                bench::MedianRange(d.ratio, "%.2f").c_str(), d.fioKind.c_str());
  return 0;
}
