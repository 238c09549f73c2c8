// Process-wide switches and tables that the library sets up when it is
// loaded (reader/libinit.cpp), before any client call.
#pragma once

#include <set>

class qwrRealObject;

// 1 (the default) while the environment does not set
// QWR_ENV_NOT_FREE_FORMBUS_MEMBER: the members of formed buses are freed with
// the bus.
extern unsigned char qwrFreeFormBusMember;
// 1: the host is little-endian (the joined-file reader swaps only when it is
// not 1).
extern int qwrHostByteOrderFlag;
// The objects that have a pending load job.
std::set<qwrRealObject*>& qwrPendingLoadObjects();
