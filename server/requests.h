// requests.h - what each request code does.
//
// Threading: on conn's thread; the caller holds no lock.
#ifndef SERVER_REQUESTS_H
#define SERVER_REQUESTS_H

#include <string>

struct ClientConn;

// Answers request code (2 to 15).  args is the text after the code's colon
// without the final newline.  Returns false when the connection must end.
bool handleRequest(ClientConn *conn, int code, const std::string &args);

#endif // SERVER_REQUESTS_H
