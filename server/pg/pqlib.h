// pqlib.h - libpq, loaded when the postgresql backend first needs it.
//
// urlstatd on SQLite never loads libpq: its libraries (TLS, Kerberos,
// LDAP) would add megabytes to every server's memory for an engine that
// it does not use.  The PostgreSQL engine calls libpq through these
// pointers, pq::PQexec(...) for PQexec(...), once load() has succeeded.
//
// Threading: load() may be called from any thread at once; it loads the
// library once, and the pointers never change afterwards.
//
// Errors: load() answers by result, with dlopen's reason.
#ifndef SERVER_PQLIB_H
#define SERVER_PQLIB_H

#include <libpq-fe.h>

#include <string>

// The functions of libpq that the engine calls.
#define URLSTATD_PQ_FUNCTIONS(X)                                               \
  X(PQcancel) X(PQclear) X(PQcmdTuples) X(PQconnectdb) X(PQconnectdbParams) \
  X(PQconninfoFree) X(PQconninfoParse) X(PQconsumeInput)                     \
  X(PQenterPipelineMode) X(PQerrorMessage) X(PQexec)                         \
  X(PQexecParams) X(PQexecPrepared) X(PQnotifies) X(PQprepare)               \
  X(PQsendPrepare) X(PQsendQueryPrepared) X(PQexitPipelineMode) X(PQfinish) X(PQfreeCancel)          \
  X(PQfreemem) X(PQgetCancel) X(PQgetResult) X(PQgetisnull) X(PQgetlength)   \
  X(PQgetvalue) X(PQisBusy) X(PQnfields) X(PQntuples) X(PQparameterStatus)               \
  X(PQpipelineSync) X(PQresultErrorField) X(PQresultErrorMessage)            \
  X(PQresultStatus) X(PQsendQuery) X(PQsendQueryParams)                      \
  X(PQsetNoticeReceiver) X(PQsetSingleRowMode) X(PQsocket) X(PQstatus)       \
  X(PQtransactionStatus)

namespace pq {

#define URLSTATD_PQ_POINTER(name) extern decltype(&::name) name;
URLSTATD_PQ_FUNCTIONS(URLSTATD_PQ_POINTER)
#undef URLSTATD_PQ_POINTER

// Loads libpq (libpq.so.5) and sets every pointer.  False, with the
// reason, when it can't be loaded or lacks a function (a libpq older than
// 14, without pipelines).
bool load(std::string *why);

} // namespace pq

#endif // SERVER_PQLIB_H
