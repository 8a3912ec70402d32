// spinwait.cpp - see spinwait.h.
#include "spinwait.h"

std::atomic<int> requestsInProgress{0};
thread_local unsigned long requestsBegunHere = 0;
