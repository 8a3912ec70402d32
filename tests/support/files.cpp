// files.cpp - see files.h.
#include "files.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace testfiles {

namespace {

// Turns failures of the file calls into empty results instead of aborting. TempDir's destructor
// passes its path to removeTree, whose walk calls removeEntry for each entry; the 0 returned
// whatever remove() says keeps that walk going.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

}  // namespace

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string tempFile(const char *stem) {
  const char *dir = getenv("TMPDIR");
  std::string path =
      std::string(dir && *dir ? dir : P_tmpdir) + "/" + stem + "XXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return "";
  close(fd);
  return buf.data();
}

void removeTree(const std::string &dir) {
  // FTW_DEPTH reaches a folder after its contents, since remove() takes only empty ones. FTW_PHYS
  // keeps the walk from following links out of the tree.
  nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TempDir::TempDir(const std::string &prefix) {
  std::string templ = prefix + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) removeTree(path_);
}

}  // namespace testfiles
