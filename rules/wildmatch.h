// Wildcard matching of one bare name against one pattern: `*` (a run of
// characters, but only while some of the name is left), `?` (any one
// character), `[set]` and `[^set]` with ranges compared as signed 8-bit
// characters. Anchored at both ends, exact bytes, no case folding, no escape.
// A malformed pattern simply does not match. Both texts are zero-terminated;
// neither is read past its terminator. Runs in time polynomial in the
// lengths, whatever the pattern.
#pragma once

bool WildMatch(const char* name, const char* pattern);
