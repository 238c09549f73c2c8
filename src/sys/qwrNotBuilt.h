// The one marker of reader operations whose work is not written yet.
//
// Every such operation calls qwrNotBuilt with its own name and then answers
// its failure value, so the operations still to be written are found with
// one search for the marker's name.
#pragma once

// Reports through the warning printer that the named operation is not
// available in this build.
void qwrNotBuilt(const char* operation);
