// version.h - the server's version, as the greeting, the statistics and
// the start-up line name it.
#ifndef SERVER_VERSION_H
#define SERVER_VERSION_H

#define URLSTATD_VERSION "1.0"

#endif // SERVER_VERSION_H
