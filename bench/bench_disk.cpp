// quorlin-bench disk DEVICE [ROUNDS]: the disk engine's sequential read speed
// on a block device against fio reading the same device the same way
// (unbuffered, synchronous, 1 MiB reads, one at a time). Each round is one
// whole engine pass and one whole fio run, in turn in either order, so both
// see the same device state. The engine's speed is bytes over the wall time of
// a whole pass, from the start of one pass to the start of the next; the last
// line is the ratio of the medians over the rounds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engines/disk_tester.h"
#include "platform/clock.h"
#include "platform/volume.h"

namespace {

constexpr double kMB = 1048576.0;
constexpr int kMaxPasses = 64;

// Passes every call to the system's volume and stamps the start of each pass
// (the seek to byte 0). Written by the reader thread, read after Stop.
class PassClock final : public platform::VolumeProvider {
 public:
  std::unique_ptr<platform::Volume> Open(const std::wstring& drive) override {
    std::unique_ptr<platform::Volume> real = platform::OpenVolume(drive);
    if (!real) return nullptr;
    return std::unique_ptr<platform::Volume>(new (std::nothrow) Timed(this, std::move(real)));
  }
  int Starts() const { return starts_.load(std::memory_order_acquire); }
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
    bool QueryLength(std::int64_t* b) override { return real_->QueryLength(b); }
    bool QuerySectorSize(std::int32_t* b) override { return real_->QuerySectorSize(b); }
    bool AllowExtendedAccess() override { return real_->AllowExtendedAccess(); }
    bool Seek(std::int64_t offset) override {
      if (offset == 0) {
        int n = clock_->starts_.load(std::memory_order_relaxed);
        if (n < kMaxPasses) clock_->ticks_[n] = platform::PerformanceCounter();
        clock_->starts_.store(n + 1, std::memory_order_release);
      }
      return real_->Seek(offset);
    }
    bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
      const std::int64_t t0 = platform::PerformanceCounter();
      bool ok = real_->Read(buffer, length, done);
      const std::int64_t t1 = platform::PerformanceCounter();
      int pass = clock_->starts_.load(std::memory_order_relaxed) - 1;
      if (ok && *done == length && pass >= 0 && pass < kMaxPasses) {
        clock_->bytes_[pass] += *done;
        clock_->readTicks_[pass] += t1 - t0;
      } else if (pass >= 0 && pass < kMaxPasses) {
        ++clock_->errors_[pass];  // one per failed chunk, as the engine counts
      }
      return ok;
    }

   private:
    PassClock* clock_;
    std::unique_ptr<platform::Volume> real_;
  };

  std::atomic<int> starts_{0};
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
bool EnginePasses(const std::wstring& drive, int passes, Figure* whole, Figure* inReads,
                  std::int64_t* errors) {
  PassClock clock;
  CDiskTester tester;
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

// One whole fio read of the device; false when fio fails.
bool FioRun(const std::string& device, Figure* fio) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = ".";
  const std::string out =
      (dir / ("quorlin-bench-fio-" + std::to_string(platform::PerformanceCounter()) + ".json"))
          .string();
  const std::string command = "fio --name=quorlin-bench --filename=" + device +
                              " --readonly --direct=1 --rw=read --bs=1M --ioengine=sync"
                              " --iodepth=1 --output-format=json --output=" + out;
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The drive text the engine takes for a device path: the name after "/dev/"
// or after "\\.\"; any other text as it is.
std::wstring DriveOf(const std::string& device) {
  std::string name = device;
  for (const char* prefix : {"/dev/", "\\\\.\\"})
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::strlen(prefix));
  return std::wstring(name.begin(), name.end());
}

}  // namespace

int BenchDisk(int argc, char** argv) {
  if (argc < 1) {
    std::fprintf(stderr, "usage: quorlin-bench disk /dev/NAME [ROUNDS]\n");
    return 2;
  }
  const std::string device = argv[0];
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : 10;
  const std::wstring drive = DriveOf(device);
  if (rounds < 1) {
    std::fprintf(stderr, "disk: ROUNDS must be at least 1\n");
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
  std::printf("disk: %s, %lld bytes, %d-byte sectors, %d rounds of one engine pass and one fio run\n",
              device.c_str(), static_cast<long long>(length), sector, rounds);

  std::vector<double> engineRuns, fioRuns;
  Figure inReads;
  std::int64_t errors = 0;
  for (int r = 1; r <= rounds; ++r) {
    Figure e, ir, f;
    // Every other round runs fio first, so that neither side always follows
    // the other on the device.
    const bool engineFirst = r % 2 == 1;
    if (engineFirst && !EnginePasses(drive, 1, &e, &ir, &errors)) return 1;
    if (!FioRun(device, &f)) return 1;
    if (!engineFirst && !EnginePasses(drive, 1, &e, &ir, &errors)) return 1;
    std::printf("round %d: engine %.2f MB/s (inside reads %.2f MB/s), fio %.2f MB/s%s\n", r,
                e.MBps(), ir.MBps(), f.MBps(), engineFirst ? "" : " (fio first)");
    std::fflush(stdout);
    engineRuns.push_back(e.MBps());
    fioRuns.push_back(f.MBps());
    inReads.bytes += ir.bytes, inReads.seconds += ir.seconds;
  }
  // Medians: one disturbed run on a shared device moves neither figure much.
  const double engine = Median(engineRuns), fio = Median(fioRuns);
  std::printf("disk: median engine %.2f MB/s over %d whole passes (%lld read errors; inside reads "
              "%.2f MB/s), median fio %.2f MB/s\n",
              engine, rounds, static_cast<long long>(errors), inReads.MBps(), fio);
  std::printf("disk: %.2f of fio\n", fio > 0 ? engine / fio : 0.0);
  return 0;
}
