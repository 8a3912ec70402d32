/*
 * main.cpp - the URL statistics console: connects to the local database
 * server, selects urlDB, shows the main menu and serves the operator's
 * choices until the operator leaves or standard input ends.
 */
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

#include "dbclient.h"
#include "urlstat.h"

namespace {

/* Reads one menu choice.  Returns false at the end of input.  A line that
 * holds no whole number is discarded and reported, and reading goes on with
 * the next line, so bad input can never make the loop spin. */
bool readChoice(int *choice) {
  for (;;) {
    std::cout.flush();
    fflush(stdout);
    if (std::cin >> *choice) return true;
    if (std::cin.eof()) return false;
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::cout << "Indtast 1, 2 eller 3 \n";
  }
}

const char kUsage[] =
    "Usage: urlstat [--help | --version]\n"
    "\n"
    "The URL statistics console: connects to the local database server\n"
    "through its UNIX socket, selects urlDB and shows the menu (in Danish):\n"
    "1 shows the most visited URLs, 2 and 3 leave.\n"
    "\n"
    "  --help      print this text\n"
    "  --version   print the version\n"
    "\n"
    "The client's configuration file names the server's socket: msql.conf\n"
    "in the installation directory, or else the file named by\n"
    "MSQL_CONF_FILE.  MSQL_DEBUG=msql_api:msql_query traces the requests.\n";

}  // namespace

int main(int argc, char **argv) {
  // Without arguments the console starts; the options only inform.
  if (argc > 1) {
    const std::string arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::cout << "urlstat (urlstat) " << DBCLIENT_VERSION << "\n";
      return 0;
    }
    std::cerr << "urlstat: unknown argument '" << arg << "'\n"
              << "Usage: urlstat [--help | --version]\n";
    return 2;
  }

  std::cin.tie(&std::cout);

  int sock = msqlConnect(nullptr);
  myDBconnect(sock);

  std::cout << std::string(30, ' ') << "Hovedmenu\n\n"
            << "1)  Vis statistik\n"
            << "2)  Afslut hovedmenu\n"
            << "3)  Luk system\n\n"
            << "Indtast menuvalg: ";

  int choice = 0;
  while (readChoice(&choice)) {
    switch (choice) {
      case 1:
        printStat(sock);
        std::cout << "\nIndtast menuvalg: ";
        break;
      case 2:
      case 3:
        std::cout << "Farvel...";
        return 0;
      default:
        std::cout << "Indtast 1, 2 eller 3 \n";
        break;
    }
  }
  // End of input ends the program as choice 2 does.
  std::cout << "Farvel...";
  return 0;
}
