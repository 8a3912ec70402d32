// spinwait.cpp - see spinwait.h.
#include "spinwait.h"

std::atomic<int> requestsInProgress{0};
