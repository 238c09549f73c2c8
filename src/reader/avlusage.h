// The memory that the value-change containers of a file's loaded vars take:
// 64 bytes per container node. Kept apart from the interface headers, whose
// public types the container's own headers define differently.
#pragma once

#include <cstdint>

class qwrDisk;

// The bytes of every container node of the vars with idcodes 0 .. the
// header's maximum that have a container; 0 without reader data.
uint64_t qwrAVLNodeBytes(qwrDisk* disk);
