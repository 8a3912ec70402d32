// files.cpp - see files.h.
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Failure text leaves through here in removeFile and renameFile, whose callers may pass a null
// why; openOwnFile writes its *why directly, so there it must not be null.
void tell(std::string *why, const std::error_code &ec) {
  if (why) *why = ec.message();
}

// A directory just created had 0777 less the umask; take away what
// mkdir(path, 0755) would not have given.
void createdDirectory(const fs::path &dir) {
  std::error_code ec;
  // Clears just these two bits: umask 002 leaves 0775, which becomes 0755, while 0700 stays 0700.
  // A failure goes unreported.
  fs::permissions(dir, fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ec);
}

} // namespace

bool pathExists(const std::string &path) {
  std::error_code ec;
  // On an error the status is of type none, so a path that can't be examined counts as absent. The
  // other predicates answer false in the same way.
  return fs::exists(fs::symlink_status(path, ec));
}

bool targetExists(const std::string &path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

bool isRegularFile(const std::string &path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool leadsToRegularFile(const std::string &path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool isDirectory(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

bool isSocket(const std::string &path) {
  std::error_code ec;
  return fs::is_socket(fs::symlink_status(path, ec));
}

long long fileSize(const std::string &path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t, which the cast would turn into -1.
  return ec ? 0 : (long long)size;
}

bool removeFile(const std::string &path, std::string *why) {
  std::error_code ec;
  // Needed because fs::remove would also delete an empty directory. A link to a directory passes,
  // and the link itself is removed.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    tell(why, std::make_error_code(std::errc::is_a_directory));
    return false;
  }
  if (fs::remove(path, ec)) return true;
  // remove() reports a missing file as nothing removed, without an error.
  tell(why, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  return false;
}

bool renameFile(const std::string &from, const std::string &to,
                std::string *why) {
  std::error_code ec;
  // Works within one file system; across two it fails and copies nothing.
  fs::rename(from, to, ec);
  if (!ec) return true;
  tell(why, ec);
  return false;
}

void allowEveryone(const std::string &path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::all, fs::perm_options::replace, ec);
}

bool makeDirectory(const std::string &path, bool parents) {
  std::error_code ec;
  if (parents) {
    fs::path built;
    // For "/a/b" built becomes "/", "/a", then "/a/b". Existing directories return false and keep
    // their permissions; errors are left to the final isDirectory.
    for (const fs::path &part : fs::path(path)) {
      built /= part;
      if (fs::create_directory(built, ec)) createdDirectory(built);
    }
  } else if (fs::create_directory(path, ec)) {
    createdDirectory(path);
  }
  return isDirectory(path);
}

std::vector<std::string> directoryEntries(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // increment(ec) reports a failure where ++ would throw; names gathered before it are kept.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

int openOwnFile(const std::string &path, int flags, std::string *why,
                bool *refused) {
  bool dummy;
  if (!refused) refused = &dummy;
  *refused = false;
  // O_NONBLOCK keeps the open from waiting for a FIFO's other end.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // O_NOFOLLOW refuses a link as the last part with ELOOP.
    *refused = errno == ELOOP;
    *why = *refused ? "is a symbolic link" : strerror(errno);
    return -1;
  }
  struct stat st;
  *refused = true;
  // The checks look at the descriptor, not the path, so they hold for the very file returned even
  // if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    *refused = false;
    *why = strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
  } else if (st.st_uid != geteuid()) {
    *why = "belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
           std::to_string(geteuid());
  } else if (st.st_nlink > 1) {
    // (0 links: removed since the open, by a server that stopped; the
    // lock's caller looks again.)
    *why = "has " + std::to_string(st.st_nlink) + " links";
  } else {
    *refused = false;
    // Reads and writes should block again; the other flags, such as O_APPEND, are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  close(fd);
  return -1;
}

unsigned pathMode(const std::string &path) {
  struct stat st;
  // The mask drops the file type: 0100644 gives 0644.
  return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0;
}
