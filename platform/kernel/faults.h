// The kernel's fault switches, behind the w16Fail... calls.
#pragma once

#include "fault_switch.h"

namespace w16 {

extern FaultSwitch g_failAllocation;
extern FaultSwitch g_failReads;
extern FaultSwitch g_failWrites;
extern FaultSwitch g_shortWrites;
extern FaultSwitch g_failOpen;
extern FaultSwitch g_failFileSize;

} // namespace w16
