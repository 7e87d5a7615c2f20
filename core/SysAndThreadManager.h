// System and thread manager. Uses no platform declarations, so that it builds
// and is tested the same way on every target.
#pragma once

namespace korvel {

// The system's own operation; has no effect yet.
//
// <windows.h> declares a global GetSystemInfo(LPSYSTEM_INFO) that fills a
// record. This one lives in namespace korvel rather than overloading it, so
// that every call site in a unit seeing both says which it means:
// korvel::GetSystemInfo() for this one, ::GetSystemInfo(&info) for the
// platform's. The namespace also keeps the core's names, which will grow, clear
// of the platform's. Qualify the call: a block-scope
// `using korvel::GetSystemInfo;` would hide the platform's function there.
void GetSystemInfo();

}  // namespace korvel
