// assets.h - the page and its scripts and styles, built into the program
// from web/page/ (embed.cmake): a request names one of these paths or
// nothing, so no path from a request ever reaches the file system.
#ifndef WEB_ASSETS_H
#define WEB_ASSETS_H

#include <stddef.h>

#include <string_view>

namespace web {

struct Asset {
  const char *path;  // "/app.js"
  const char *type;  // its Content-Type
  const unsigned char *data;
  size_t size;
};

// Ended by an entry whose path is null.
extern const Asset kAssets[];

// The asset of exactly that path, or null.
inline const Asset *findAsset(std::string_view path) {
  for (const Asset *a = kAssets; a->path; a++)
    if (path == a->path) return a;
  return nullptr;
}

} // namespace web

#endif // WEB_ASSETS_H
