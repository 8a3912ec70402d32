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
// each with the permissions 0755 less the umask.  True when path is a
// directory afterwards.
bool makeDirectory(const std::string &path, bool parents);
// The names of the entries of directory dir, in no order; none when it
// can't be read.
std::vector<std::string> directoryEntries(const std::string &dir);

#endif // SERVER_FILES_H
