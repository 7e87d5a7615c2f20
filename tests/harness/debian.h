// What the tests know of the Debian release they run on: the facts of its row
// in the table of scripts/lib/debian.sh, which wine-run exports as
// KORVEL_DEBIAN_<FACT> before it starts a test program.
#pragma once

namespace harness {

// Whether the fact holds on the host's release, FACT as the variable names it
// ("WINE_CPU_CLOCK" for KORVEL_DEBIAN_WINE_CPU_CLOCK). A value other than yes
// or no fails the test that asks.
bool DebianFact(const char* fact);

}  // namespace harness
