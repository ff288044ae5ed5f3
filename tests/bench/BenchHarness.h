#pragma once
// The benchmarks' one way to compare the kit with a reference (curl, unzip, a plain pass): the
// two run in interleaved pairs (kit first in one pair, the reference first in the next), so
// that a change in the machine's load falls on both; each side's median, minimum and maximum is
// printed with the ratio of each pair (kit / reference), next to steadier counts (CPU time,
// voluntary context switches, peak memory) and the machine's load before and after.
//
// A comparison with a target is "over" when the median of its pair ratios is above it: the
// gtest case then fails, so the bench program exits non-zero. Each comparison also prints one
// line "BENCH|<name>|<target>|<ratio median>|<ratio min>|<ratio max>|<kit median s>|<reference
// median s>|<load>|<ok or OVER>" that scripts/bench collects into its summary.
//
// A comparison runs at least VELANTRIX_BENCH_PAIRS (9) pairs, and more (up to five times as
// many) until each side has run for VELANTRIX_BENCH_SECONDS (1.5) in all: a run of a few
// milliseconds follows the machine's scheduling more than the code, and more pairs steady its
// median.
//
// Environment: VELANTRIX_BENCH_PAIRS, VELANTRIX_BENCH_SECONDS; VELANTRIX_BENCH_LABEL, put in
// front of every name (scripts/bench sets "h1" or "h2"); VELANTRIX_BENCH_KIT_ONLY=1 runs the
// kit's side alone, as many times, and compares nothing (for a profiler: perf record ...).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ArgumentVector.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// What one side spent on one run.
struct Sample {
  double seconds = -1;       // wall time; negative: the run failed
  double cpuSeconds = 0;     // user + system
  long contextSwitches = 0;  // voluntary ones: a thread waited (the involuntary ones follow the load)
  long peakKiB = -1;         // peak resident memory the run added (or the process's own peak); -1: not measured
};

// This process's resident memory now ("VmRSS:"), or at its peak since the last resetPeak()
// ("VmHWM:"), in KiB; -1 when it cannot be read.
inline long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// Resets the peak to the current size (Linux: "5" into clear_refs).
inline void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline int pairs() {
  const std::string text = environment("VELANTRIX_BENCH_PAIRS");
  return text.empty() ? 9 : std::max(1, std::atoi(text.c_str()));
}

// The one-minute load average, or -1.
inline double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = -1;
  file >> load;
  return load;
}

inline double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process, all threads.
inline rusage ownUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

// Times a run inside this process: wall time, and the CPU time and context switches of every
// thread of the process meanwhile. `run` answers whether it worked.
inline Sample measure(const std::function<bool()>& run) {
  const rusage before = ownUsage();
  const auto begun = Clock::now();
  const bool worked = run();
  Sample sample;
  sample.seconds = worked ? secondsSince(begun) : -1;
  const rusage after = ownUsage();
  sample.cpuSeconds = cpuSeconds(after) - cpuSeconds(before);
  sample.contextSwitches = after.ru_nvcsw - before.ru_nvcsw;
  return sample;
}

// GNU time, where there is one: a child's own peak memory can only be read from a small
// process that starts it (the kernel counts the memory of the process that forked it into the
// peak of the child, so this process's own size would show).
inline const char* gnuTime() {
  static const char* path = access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : nullptr;
  return path;
}

// Runs a program (found on PATH) with its standard output thrown away, and times it, with its
// CPU time and context switches. With `peak`, also its peak resident memory (through GNU
// time; -1 without it). Fails unless it exits with 0.
inline Sample runProgram(const std::vector<std::string>& arguments, bool peak = false) {
  std::vector<std::string> copies = arguments;
  char peakFile[] = "/tmp/velantrix-bench-peak-XXXXXX";
  bool measurePeak = false;
  if (peak && gnuTime()) {
    const int fd = mkstemp(peakFile);
    measurePeak = fd >= 0;
    if (measurePeak) close(fd);
  }
  if (measurePeak) copies.insert(copies.begin(), {gnuTime(), "--format=%M", "--output", peakFile});
  std::vector<char*> argv = testsupport::nullTerminated(copies);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Sample sample;
  const auto begun = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return sample;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return sample;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) sample.seconds = secondsSince(begun);
  sample.cpuSeconds = cpuSeconds(usage);
  sample.contextSwitches = usage.ru_nvcsw;
  if (measurePeak) {
    std::ifstream file(peakFile);
    file >> sample.peakKiB;
    unlink(peakFile);
  }
  return sample;
}

// The time each side of a comparison should have run for in all, at the least.
inline double secondsPerSide() {
  const std::string text = environment("VELANTRIX_BENCH_SECONDS");
  return text.empty() ? 1.5 : std::max(0.0, std::atof(text.c_str()));
}

inline bool programAvailable(const std::string& name) { return runProgram({name, "--version"}).seconds >= 0; }

inline double medianOf(std::vector<double> values);

// curl's own start-up (process, libraries, global set-up), the median of `count` runs of
// "curl --version". Taken off curl's times, so that both sides count from the first connection:
// its set-up (TCP, TLS, the CA file) counts on both, as the kit's session is a new one per run
// too.
inline Sample curlStartup(int count) {
  std::vector<double> seconds;
  std::vector<double> cpu;
  for (int i = 0; i < count; ++i) {
    const Sample run = runProgram({"curl", "--version"});
    if (run.seconds < 0) return run;
    seconds.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
  }
  Sample startup;
  startup.seconds = medianOf(seconds);
  startup.cpuSeconds = medianOf(cpu);
  return startup;
}

// A curl run with its start-up taken off.
inline Sample withoutStartup(Sample run, const Sample& startup) {
  if (run.seconds >= 0) run.seconds = std::max(1e-6, run.seconds - startup.seconds);
  run.cpuSeconds = std::max(0.0, run.cpuSeconds - startup.cpuSeconds);
  return run;
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

inline double medianOf(std::vector<double> values) { return spread(std::move(values)).median; }

struct Side {
  std::string name;
  std::function<Sample()> run;  // one run; a negative time fails the comparison
  std::function<void()> cleanUp = [] {};  // after each run, untimed (removing what it wrote)
};

struct Result {
  std::vector<Sample> kit;
  std::vector<Sample> reference;
  Spread ratio;
  bool met = true;
  bool failed = false;
};

inline std::string label(const std::string& name) {
  const std::string prefix = environment("VELANTRIX_BENCH_LABEL");
  return prefix.empty() ? name : "[" + prefix + "] " + name;
}

// Runs kit and reference in interleaved pairs (at least `count`, more for short runs, see
// above) and prints the comparison. target <= 0: printed, never over. The gtest case fails when
// a run fails or the median ratio is over.
inline Spread timeAlone(const std::string& name, const Side& side, int count);

inline Result compare(const std::string& name, double target, const Side& kit, const Side& reference,
                      int count = pairs()) {
  Result result;
  if (environment("VELANTRIX_BENCH_KIT_ONLY") == "1") {
    timeAlone(name, kit, count);
    return result;
  }
  const double loadBefore = loadAverage();
  std::vector<double> ratios;
  double kitTotal = 0;
  double referenceTotal = 0;
  const double wanted = secondsPerSide();
  int pair = 0;
  for (; !result.failed; ++pair) {
    // Past the minimum, it stops after a whole number of both orders.
    const bool enough =
        pair >= count && kitTotal >= wanted && referenceTotal >= wanted && (pair == count || pair % 2 == 0);
    if (enough || pair >= 5 * count) break;
    Sample ours;
    Sample theirs;
    if (pair % 2 == 0) {
      ours = kit.run();
      kit.cleanUp();
      theirs = reference.run();
      reference.cleanUp();
    } else {
      theirs = reference.run();
      reference.cleanUp();
      ours = kit.run();
      kit.cleanUp();
    }
    if (ours.seconds < 0 || theirs.seconds <= 0) {
      ADD_FAILURE() << name << ": a run failed (" << kit.name << " " << ours.seconds << " s, " << reference.name
                    << " " << theirs.seconds << " s)";
      result.failed = true;
      break;
    }
    result.kit.push_back(ours);
    result.reference.push_back(theirs);
    ratios.push_back(ours.seconds / theirs.seconds);
    kitTotal += ours.seconds;
    referenceTotal += theirs.seconds;
  }
  const double loadAfter = loadAverage();
  if (result.failed) return result;
  result.ratio = spread(ratios);
  result.met = target <= 0 || result.ratio.median <= target;

  auto field = [](const std::vector<Sample>& samples, auto get) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(static_cast<double>(get(sample)));
    return spread(values);
  };
  const Spread kitTime = field(result.kit, [](const Sample& s) { return s.seconds; });
  const Spread refTime = field(result.reference, [](const Sample& s) { return s.seconds; });
  const Spread kitCPU = field(result.kit, [](const Sample& s) { return s.cpuSeconds; });
  const Spread refCPU = field(result.reference, [](const Sample& s) { return s.cpuSeconds; });
  const Spread kitSwitches = field(result.kit, [](const Sample& s) { return s.contextSwitches; });
  const Spread refSwitches = field(result.reference, [](const Sample& s) { return s.contextSwitches; });
  const Spread kitPeak = field(result.kit, [](const Sample& s) { return s.peakKiB; });
  const Spread refPeak = field(result.reference, [](const Sample& s) { return s.peakKiB; });

  const std::string title = label(name);
  char targetText[32] = "-";
  if (target > 0) std::snprintf(targetText, sizeof targetText, "%.2f", target);
  std::printf("%s  (%d pairs, load %.2f -> %.2f)\n", title.c_str(), pair, loadBefore, loadAfter);
  std::printf("  %-22s %8.4f s  [%8.4f .. %8.4f]  cpu %8.4f s  switches %7.0f", kit.name.c_str(), kitTime.median,
              kitTime.min, kitTime.max, kitCPU.median, kitSwitches.median);
  if (kitPeak.median >= 0) std::printf("  peak %7.1f MiB", kitPeak.max / 1024);
  std::printf("\n  %-22s %8.4f s  [%8.4f .. %8.4f]  cpu %8.4f s  switches %7.0f", reference.name.c_str(),
              refTime.median, refTime.min, refTime.max, refCPU.median, refSwitches.median);
  if (refPeak.median >= 0) std::printf("  peak %7.1f MiB", refPeak.max / 1024);
  std::printf("\n  ratio %.2f  [%.2f .. %.2f]  target %s  %s\n", result.ratio.median, result.ratio.min,
              result.ratio.max, targetText, result.met ? "ok" : "OVER");
  std::printf("BENCH|%s|%s|%.3f|%.3f|%.3f|%.4f|%.4f|%.2f|%s\n", title.c_str(), targetText, result.ratio.median,
              result.ratio.min, result.ratio.max, kitTime.median, refTime.median, loadAfter,
              result.met ? "ok" : "OVER");
  std::fflush(stdout);
  EXPECT_TRUE(result.met) << title << ": median ratio " << result.ratio.median << " is over the target " << target;
  return result;
}

// Times one side alone (where a comparison's time goes): median, minimum and maximum of `count`
// runs, printed. No target.
inline Spread timeAlone(const std::string& name, const Side& side, int count = pairs()) {
  std::vector<double> seconds;
  std::vector<double> cpu;
  std::vector<double> switches;
  for (int i = 0; i < count; ++i) {
    const Sample sample = side.run();
    side.cleanUp();
    if (sample.seconds < 0) {
      ADD_FAILURE() << name << ": a run failed";
      return {};
    }
    seconds.push_back(sample.seconds);
    cpu.push_back(sample.cpuSeconds);
    switches.push_back(static_cast<double>(sample.contextSwitches));
  }
  const Spread time = spread(seconds);
  std::printf("%s  (%d runs, load %.2f)\n  %-22s %8.4f s  [%8.4f .. %8.4f]  cpu %8.4f s  switches %7.0f\n",
              label(name).c_str(), count, loadAverage(), side.name.c_str(), time.median, time.min, time.max,
              medianOf(cpu), medianOf(switches));
  std::fflush(stdout);
  return time;
}

}  // namespace bench
