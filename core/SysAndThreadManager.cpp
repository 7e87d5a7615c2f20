#include "SysAndThreadManager.h"

namespace korvel {

void GetSystemInfo() {}

}  // namespace korvel
