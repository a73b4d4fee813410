// The program's entry point, on a given host: banner, profile path, options,
// style, then one save cycle per directory argument. Returns the exit
// status: 0, or 1 after a fatal error or when a dump command failed.
#pragma once

class Host;

int DurvoMain(Host& h, int argc, char** argv);
