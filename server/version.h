// version.h - the server's version, as the greeting, the statistics, the
// start-up line and --version name it: the project's version, which the
// build takes from the client library's header.
#ifndef SERVER_VERSION_H
#define SERVER_VERSION_H

#ifndef URLSTATD_VERSION
#error "URLSTATD_VERSION comes from the build (server/CMakeLists.txt)"
#endif

#endif // SERVER_VERSION_H
