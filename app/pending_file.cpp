#include "app/pending_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zarvo {
namespace {

// Signals that end the process by default: SIGPIPE too, for a pack whose output goes to a pipe that
// closed (`zarvo a.zrv dir | head`).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Fixed slots that a signal handler may read: no allocation and no locks there. Extraction of a plain
// archive keeps up to 9 files pending at once.
constexpr int kSlots = 16;
constexpr std::size_t kPathLimit = 4096;
struct Slot {
  std::atomic<bool> taken{false};  // claimed by a thread, which fills it in before it sets used
  std::atomic<bool> used{false};
  int dir_fd = AT_FDCWD;
  char path[kPathLimit];
};
Slot slots[kSlots];

bool stderr_terminal = false;  // a progress line may be on it

void say(const char* text, std::size_t length) {
  // Nothing is left to do in a handler when standard error is gone.
  if (::write(STDERR_FILENO, text, length) < 0) return;
}

extern "C" void remove_and_reraise(int signal_number) {
  for (Slot& s : slots) {
    if (s.used.load()) unlinkat(s.dir_fd, s.path, 0);
  }
  // Said as xz and tar say it, the status telling the signal (128 + N in the shell). A reader that went
  // away needs no message.
  if (signal_number != SIGPIPE) {
    static constexpr char kWipe[] = "\r                                        \r";
    static constexpr char kMessage[] = "interrupted\n";
    if (stderr_terminal) say(kWipe, sizeof kWipe - 1);
    say(kMessage, sizeof kMessage - 1);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

int claim(int dir_fd, const std::string& path) {
  if (path.size() >= kPathLimit) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots[i];
    if (s.taken.exchange(true)) continue;
    s.dir_fd = dir_fd;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.used.store(true);
    return i;
  }
  return -1;
}

std::string temporary_beside(const std::string& name, unsigned attempt) {
  const auto slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  return dir + ".zarvo-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

}  // namespace

void remove_pending_files_on_signals() {
  stderr_terminal = ::isatty(STDERR_FILENO) == 1;
  struct sigaction action {};
  action.sa_handler = remove_and_reraise;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kEndingSignals) sigaction(s, &action, nullptr);
  // Past a file size limit the write fails and is reported like a full disk, instead of the signal
  // killing the process with the temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

PendingFile::PendingFile(int dir_fd, const std::string& final_name, unsigned mode)
    : dir_fd_(dir_fd), final_(final_name) {
  // Signals wait while the name is taken and registered, so that none is left unregistered.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kEndingSignals) sigaddset(&block, s);
  for (unsigned attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = temporary_beside(final_name, attempt);
    sigprocmask(SIG_BLOCK, &block, &old);
    fd_ = openat(dir_fd_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    if (fd_ >= 0) slot_ = claim(dir_fd_, temporary_);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0 && (error != EEXIST || attempt > 100)) {
      error_ = error;
      temporary_.clear();
      return;
    }
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) remove();
}

int PendingFile::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void PendingFile::remove() {
  unlinkat(dir_fd_, temporary_.c_str(), 0);
  forget();
}

int PendingFile::commit() {
  int error = 0;
  if (renameat2(dir_fd_, temporary_.c_str(), dir_fd_, final_.c_str(), RENAME_NOREPLACE) == 0) {
    forget();
    return 0;
  }
  error = errno;
  // A file system without the flag: a link fails as well when the name is taken.
  if (error == EINVAL)
    error = linkat(dir_fd_, temporary_.c_str(), dir_fd_, final_.c_str(), 0) == 0 ? 0 : errno;
  remove();
  return error;
}

void PendingFile::forget() {
  if (slot_ >= 0) {
    slots[slot_].used.store(false);
    slots[slot_].taken.store(false);
  }
  slot_ = -1;
  temporary_.clear();
}

}  // namespace zarvo
