// Files a run writes under a temporary name and renames into place when they are complete. Until then
// the name is registered, so that an error (through the destructor) or SIGINT, SIGTERM, SIGHUP or SIGPIPE
// (through the handler) removes it: no half-made file is ever left under a real name, nor a stray
// temporary one.
#pragma once

#include <string>

namespace zarvo {

// Installs the handlers that remove the pending files, say "interrupted" (but for SIGPIPE) and then end
// the process by the same signal.
void remove_pending_files_on_signals();

class PendingFile {
 public:
  // Creates a new file beside final_name (in the directory dir_fd refers to, or AT_FDCWD) with
  // O_EXCL and the given mode. When it cannot, fd() is negative and error() tells why.
  PendingFile(int dir_fd, const std::string& final_name, unsigned mode);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  // Takes the descriptor (for a stream that closes it); the file stays registered.
  int release_fd();
  const std::string& temporary_name() const { return temporary_; }
  // Renames the file to final_name unless that exists already; returns errno on failure (0 on success),
  // the temporary file being removed then.
  int commit();

 private:
  void remove();
  void forget();  // the name is no longer ours to remove
  int dir_fd_;
  std::string final_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;
  int error_ = 0;
};

}  // namespace zarvo
