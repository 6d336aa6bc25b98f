// sleeping.h - for tests that must know a thread has reached a blocking
// system call before they act (close it, unlock, abort): the kernel shows
// each thread's current call in /proc/<pid>/task/<tid>/syscall, its number
// then its arguments in hex.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace sleeping {

// Whether a thread of process pid sleeps in a call that match(number,
// first argument, second argument) accepts.
template <class Match>
bool aThreadSleepsIn(pid_t pid, Match match) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(tasks.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(tasks + "/" + e->d_name + "/syscall");
    long nr = -1;
    std::string a0, a1;
    if (f >> nr) {
      f >> a0 >> a1;
      if (match(nr, a0.empty() ? 0 : std::stoul(a0, nullptr, 16),
                a1.empty() ? 0 : std::stoul(a1, nullptr, 16)))
        found = true;
    }
  }
  closedir(d);
  return found;
}

// Asks every millisecond until a thread of pid sleeps in such a call, at
// most boundMs: whether one did.
template <class Match>
bool untilAThreadSleepsIn(pid_t pid, Match match, int boundMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!aThreadSleepsIn(pid, match)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace sleeping
