/*
 * Turns an environment variable into a yes or no answer, failing the calling test on anything
 * else.
 */
#include "debian.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace harness {

bool DebianFact(const char* fact) {
    std::string name = std::string("KORVEL_DEBIAN_") + fact;
    char value[16] = {};
    DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
    // An unset variable gives 0; one too long gives the size needed, at least 16, so both become
    // empty.
    std::string said = n < sizeof value ? std::string(value, n) : std::string();
    if (said != "yes" && said != "no") {
        ADD_FAILURE() << name << " is \"" << said << "\", not yes or no: scripts/lib/wine-run "
                      << "sets it from the host's row of the table in scripts/lib/debian.sh";
    }
    return said == "yes";
}

}  // namespace harness
