/*
 * Defines the one settings object that the whole program shares.
 */
#include "base/settings.h"

RunSettings settings;
