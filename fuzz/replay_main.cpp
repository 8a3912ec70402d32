// Replays files through a fuzz target's entry point, without libFuzzer: each
// argument is a file or a folder of files (taken in name order).  The corpus
// test runs every seed of a target this way in the ordinary builds, so that
// a regression on a known input fails `make test` (and, under the
// sanitizers, `make test-asan`).
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

std::vector<std::string> filesOf(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> out;
  if (DIR *d = opendir(path.c_str())) {
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::vector<std::string> inner = filesOf(path + "/" + name);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  size_t replayed = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<std::string> files = filesOf(argv[i]);
    if (files.empty()) {
      fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    for (const std::string &f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      // A copy of exactly the input's size, so a read past it is caught.
      std::vector<uint8_t> copy(bytes);
      LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
      replayed++;
    }
  }
  fprintf(stderr, "replayed %zu inputs\n", replayed);
  return 0;
}
