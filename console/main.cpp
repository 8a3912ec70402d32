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

}  // namespace

int main() {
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
