#include "files/temporary_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

namespace quorrel {
namespace {

constexpr char kMarker[] = ".quorrel-";
constexpr char kSuffix[] = ".tmp";
constexpr size_t kHexDigits = 8;
// A long target name must not make the temporary name too long for the
// file system (255 bytes).
constexpr size_t kMaxBaseLength = 200;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kTablePlaces = 256;

// The handler reads only this table: each place holds a path made by
// strdup or nullptr. A place is emptied before its path is freed.
std::atomic<char*> g_registered[kTablePlaces];
struct sigaction g_previous[kSignalCount];
std::once_flag g_install_once;

void RemoveRegisteredFiles(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (std::atomic<char*>& place : g_registered) {
    if (char* path = place.load(std::memory_order_acquire)) unlink(path);
  }
  int index = 0;
  while (index < kSignalCount && kSignals[index] != signal_number) ++index;
  if (index == kSignalCount) return;
  const struct sigaction& previous = g_previous[index];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // End the program as the signal would have; it is blocked while this
    // handler runs, so it arrives once the handler returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  }
  errno = saved_errno;
}

void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction previous;
    if (sigaction(kSignals[i], nullptr, &previous) != 0) continue;
    g_previous[i] = previous;
    // A signal that is ignored (nohup) stays ignored.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = RemoveRegisteredFiles;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, nullptr);
  }
}

std::string Hex(uint32_t value) {
  char digits[kHexDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", value);
  return digits;
}

}  // namespace

std::string TemporaryNameFor(const std::string& folder, const std::string& target_base_name) {
  thread_local std::mt19937 random(std::random_device{}());
  std::string base = target_base_name.substr(0, kMaxBaseLength);
  return folder + "/." + base + kMarker + Hex(static_cast<uint32_t>(random())) + kSuffix;
}

bool IsTemporaryName(const std::string& name) {
  const size_t tail = std::strlen(kMarker) + kHexDigits + std::strlen(kSuffix);
  // A dot, at least one character of the target's name, then the tail.
  if (name.size() < tail + 2 || name[0] != '.') return false;
  const std::string end = name.substr(name.size() - tail);
  if (end.compare(0, std::strlen(kMarker), kMarker) != 0) return false;
  if (end.compare(end.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0) return false;
  const std::string digits = end.substr(std::strlen(kMarker), kHexDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RegisterTemporaryName(const std::string& path) {
  std::call_once(g_install_once, InstallHandlers);
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return;
  for (std::atomic<char*>& place : g_registered) {
    char* expected = nullptr;
    if (place.compare_exchange_strong(expected, copy, std::memory_order_release)) return;
  }
  std::free(copy);  // the table is full: the sweep finds the file later
}

void UnregisterTemporaryName(const std::string& path) {
  for (std::atomic<char*>& place : g_registered) {
    char* held = place.load(std::memory_order_acquire);
    if (held == nullptr || path != held) continue;
    if (place.compare_exchange_strong(held, nullptr)) {
      std::free(held);
      return;
    }
  }
}

void SweepStaleTemporaryFiles(const std::string& folder, int64_t minimum_age_seconds) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = std::time(nullptr);
  const uid_t user = geteuid();
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    struct stat info;
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != user) continue;
    // The time of the last write: a file still being written is younger.
    if (now - info.st_mtime < minimum_age_seconds) continue;
    unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

}  // namespace quorrel
