// What the benchmark driver knows of the baseline programs: their window
// class. They answer korvel's notice and Exit commands (facts.h) the same way.
#pragma once

namespace bench {

constexpr char kBaselineClass[] = "KorvelBaseline";

}  // namespace bench
