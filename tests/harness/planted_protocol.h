// What korvel_planted.dll (planted.cpp) and the tests that plant it agree on:
// its file and the record it leaves beside a copy once that copy is loaded.
#pragma once

namespace planted {

// The built library, beside the test programs.
constexpr char kLibrary[] = "korvel_planted.dll";
// Appended to the path of the copy that was loaded.
constexpr char kRecordSuffix[] = ".loaded";

}  // namespace planted
