// access.h - who may read and write which database, and who may
// administer the server (the rules are described in access.cpp).
//
// Threading: the rules in force are shared by every connection's thread.
// A check takes a reference to the rules under a lock of this module's
// own, released before the check runs; a reload builds new rules and puts
// them in force at once, so a check sees either the old rules or the new,
// never a mixture.  Callers hold no lock of this module; the database
// registry's lock may be held or not.
//
// Errors: the checks answer by result; a refusal is logged here and its
// reason, naming the rule, goes to *reason for the client.
#ifndef SERVER_ACCESS_H
#define SERVER_ACCESS_H

#include <string>

struct ClientConn;

// Reads settings.accessFile and puts its rules in force.  Without a file
// the built-in rules hold.  On failure the rules in force stay and *error
// names the line at fault.
bool loadAccessRules(std::string *error);
// Parses text as the contents of an access file, as loadAccessRules does,
// without putting the rules in force.  False with *error naming the line
// at fault.
bool checkAccessText(const std::string &text, std::string *error);
// True when conn may read (write false) or write database db.  Otherwise
// logs the refusal and puts the reason, naming the rule, in *reason.
bool mayUse(const ClientConn *conn, const std::string &db, bool write,
            std::string *reason);
// The same question without a log line, for filtering lists.
bool mayRead(const ClientConn *conn, const std::string &db);
// True when conn is the administrator (admin_user on the UNIX socket).
// Otherwise logs the refusal and puts the reason, naming what (as in "may
// not <what>"), in *reason.
bool mayAdminister(const ClientConn *conn, const char *what,
                   std::string *reason);

#endif // SERVER_ACCESS_H
