#pragma once
// What the benchmarks that time whole processes share: running this program
// again as a child, reading what it printed, medians, and putting the
// machine's free memory in a known state before each timed child.
//
// Why the memory state matters: on a virtual machine whose host takes back
// the memory the guest frees (free page reporting), a page freed a few
// seconds ago costs the host a fault of its own at its next first touch, on
// top of the kernel's zeroing. Two gigabytes of such pages took 3 to 10 s
// here, against 0.3 s for pages freed a moment before. A child started just
// after another one exited gets the memory that one freed, still backed, so
// comparing two children is only fair when both start in the same state:
//  - Warm: just before the child, this process touches and frees more memory
//    than the child takes, so every page the child gets is backed (what a
//    machine that does not take memory back always gives);
//  - Cold: the child starts after a pause long enough for the host to have
//    taken back everything freed before it.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace benchprocess {

enum class TMemory { Warm, Cold };

inline const char* Name(TMemory memory) { return memory == TMemory::Warm ? "warm" : "cold"; }

inline double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Free memory in the given state for a child that takes up to bytes.
inline void Settle(TMemory memory, uint64_t bytes) {
  if (memory == TMemory::Cold) {
    // The host takes freed pages back after about two seconds, in batches;
    // after ten, nothing was left backed in every try here.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    return;
  }
  const size_t size = static_cast<size_t>(bytes + bytes / 2);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) std::abort();
  madvise(p, size, MADV_HUGEPAGE);
  std::memset(p, 1, size);
  munmap(p, size);
}

// This program, to run again as a child.
inline std::string Self() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

// Runs program (found on the PATH when it names no folder) with args, its
// standard output into *output when given, else thrown away; returns its
// wall time in ms, its peak resident set in *peakKilobytes and the processor
// time of all its threads (user and system) in *cpuMilliseconds when given.
// Aborts when it fails, so a figure is never taken from a run that did not
// do the work.
inline double RunChild(const std::string& program, const std::vector<std::string>& args,
                       std::string* output = nullptr, long* peakKilobytes = nullptr,
                       double* cpuMilliseconds = nullptr) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", program.c_str());
    std::abort();
  }
  const double elapsed = Now() - start;
  if (output) *output = text;
  if (peakKilobytes) *peakKilobytes = usage.ru_maxrss;
  if (cpuMilliseconds) {
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    *cpuMilliseconds = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return elapsed;
}

// "key value" pairs printed by a child, in order.
inline std::vector<std::pair<std::string, double>> Pairs(const std::string& text) {
  std::vector<std::pair<std::string, double>> out;
  char key[32];
  double value;
  int used = 0;
  const char* p = text.c_str();
  while (std::sscanf(p, "%31s %lf%n", key, &value, &used) == 2) {
    out.emplace_back(key, value);
    p += used;
  }
  return out;
}

// The machine's load average over the last minute, to print beside figures.
inline double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

}  // namespace benchprocess
