// The program's entry point, on a given host: banner, profile path, options,
// style, then one save cycle per directory argument. Returns the exit
// status: 0, or 1 after a fatal error or when a dump command failed.
#pragma once

class Host;
struct OptionsResult;

int DurvoMain(Host& h, int argc, char** argv);

// Reads the style's "Override" bits into the run settings when the options
// named the style with /s; the default style's are never read.
void ReadOverride(const OptionsResult& options);
