// settings.cpp - see settings.h.
#include "settings.h"

ServerSettings settings;
