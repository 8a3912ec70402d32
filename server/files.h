// files.h - plain file work: what is at a path, removing, renaming,
// creating directories and listing one, through std::filesystem without
// exceptions.
//
// Threading: no state; any thread.  The caller serializes work on the
// same files (the database registry's lock does for db_dir).
//
// Errors: by result; where a caller tells a client or the log why, the
// reason is the system's text for the failure ("Permission denied").
#ifndef SERVER_FILES_H
#define SERVER_FILES_H

#include <string>
#include <vector>

// Something is at path, a symbolic link (even a dangling one) included.
bool pathExists(const std::string &path);
// path leads to something: a symbolic link is followed.
bool targetExists(const std::string &path);
// path itself is a regular file; a symbolic link is not followed.
bool isRegularFile(const std::string &path);
// path is a regular file, or a symbolic link to one.
bool leadsToRegularFile(const std::string &path);
// path is a directory, or a symbolic link to one.
bool isDirectory(const std::string &path);
// path itself is a socket.
bool isSocket(const std::string &path);
// The size of the file path leads to; 0 when it has none.
long long fileSize(const std::string &path);

// Removes the file (never a directory) at path.  False, with the reason in
// *why when why is not null, when nothing was removed.
bool removeFile(const std::string &path, std::string *why = nullptr);
// Renames from to to, replacing a file at to.  False with the reason.
bool renameFile(const std::string &from, const std::string &to,
                std::string *why = nullptr);
// Lets everyone read, write and search path (a socket that every local user
// may connect to).
void allowEveryone(const std::string &path);

// Creates directory path (with its missing parents when parents is set),
// each with the permissions 0755 less the umask (main's umask makes that
// 0700).  True when path is a directory afterwards.
bool makeDirectory(const std::string &path, bool parents);
// Opens a file the server writes (flags: O_RDWR or O_WRONLY, with
// O_APPEND or O_CREAT as wanted) without following a symbolic link and
// without waiting on a FIFO, created 0600 (less the umask), and keeps it
// only when it is a regular file of this process's user with no second
// link.  The descriptor (close-on-exec), or -1 with *why saying why ("is
// a symbolic link", "is not a regular file", "belongs to uid 7, not to
// uid 0", "has 2 links": then *refused is set when refused is not null;
// or the system's text).
int openOwnFile(const std::string &path, int flags, std::string *why,
                bool *refused = nullptr);
// The mode bits of what path leads to (0 when it can't be looked at).
unsigned pathMode(const std::string &path);

// The names of the entries of directory dir, in no order; none when it
// can't be read.
std::vector<std::string> directoryEntries(const std::string &dir);

#endif // SERVER_FILES_H
