// qwaxgen split value-change files of a main file being written.
#pragma once

#include "qwaxgen_vcfile.h"

namespace qwaxgen {

// EncodeSplitVcFile for a live main file: the session list goes to slist
// instead, as the image of the split file's ".slist" companion (with the
// birth-time prefix), and the header's list size is the companion's.
Bytes EncodeLiveSplitVcFile(const Header20& main, const File20& scratch, VcFileBuilder& builder, Bytes& slist);

}  // namespace qwaxgen
