/* Uses the installed client library: prints the version it was built
 * against and exercises a call that needs no server. */
#include <stdio.h>
#include <string.h>

#include <dbclient.h>

int main(void) {
  if (strcmp(msqlTypeName(INT_TYPE), "INT") != 0) return 1;
  if (msqlGetProtoInfo() != 0) return 1;
  printf("dbclient %s, protocol %d\n", DBCLIENT_VERSION, PROTOCOL_VERSION);
  return 0;
}
