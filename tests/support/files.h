// files.h - files for the tests: a whole file read or written in one call,
// a fresh temporary file, and a temporary folder that goes with everything
// in it.
//
// What a caller may count on: reading never fails (a file that can't be
// opened reads as ""), writing replaces what the file held, and a TempDir
// is a new empty folder of its own that is removed, contents and all, when
// the TempDir goes.  None of them aborts the test; a caller that must know
// checks the result (TempDir::ok, an empty tempFile path).
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>

namespace testfiles {

// The bytes of the file at path, all of them; "" when it can't be opened.
std::string readFile(const std::string &path);

// Makes the file at path hold text, byte for byte (created when missing).
void writeFile(const std::string &path, const std::string &text);

// A new empty file stem + six random characters in $TMPDIR (P_tmpdir when
// that is unset or empty), closed; the caller removes it.  "" when none
// could be made.
std::string tempFile(const char *stem);

// Removes dir and everything below it, symbolic links as links; what can't
// be removed stays and the rest still goes.
void removeTree(const std::string &dir);

// A new folder prefix + six random characters (prefix is a whole path,
// such as "/tmp/urlstat-run"), removed with removeTree when the TempDir
// goes.  path() is "" when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testfiles

#endif  // TESTS_SUPPORT_FILES_H
