// stats.cpp - see stats.h.
#include "stats.h"

#include <atomic>

namespace {

std::atomic<time_t> startTime{time(nullptr)};
std::atomic<long long> statementsServed{0};
std::atomic<int> currentConnections{0};
// Runs one ahead of the connections opened, so statsTotalConnections subtracts one: after three
// opens it holds 4.
std::atomic<int> nextConnectionId{1};

} // namespace

void statsMarkStart() { startTime = time(nullptr); }

time_t statsStartTime() { return startTime; }

void statsStatementServed() { statementsServed++; }

long long statsStatementsServed() { return statementsServed; }

int statsConnectionOpened() {
  currentConnections++;
  // The atomic post-increment hands back the old value, so two connections opening at once get
  // different numbers.
  return nextConnectionId++;
}

void statsConnectionClosed() { currentConnections--; }

int statsCurrentConnections() { return currentConnections; }

long long statsTotalConnections() { return nextConnectionId - 1; }
