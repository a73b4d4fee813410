/*
 * Defines the one settings object that the run's code shares.
 */
#include "run/settings.h"

RunSettings settings;
