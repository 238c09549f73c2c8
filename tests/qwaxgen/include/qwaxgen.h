// qwaxgen: the test-only writer of qwax files. It is written from the byte
// layouts of the format, field by field, and shares no code with the reader
// (it never includes anything of the library), so that a misreading of a
// layout cannot pass both in the writer and in the reader.
//
//   qwaxgen_bytes.h   byte orders, conversions, ByteWriter, file helpers
//   qwaxgen_part.h    Field and Part: fixed-layout areas built from named fields
//   qwaxgen_fields.h  the field catalogues (hdr_fixed, hdr_close, hdr_flush,
//                     hdr_xclose, sup_info, vc_split, v1_hdr, v1_old)
//   qwaxgen_header.h  Header20 (2.x header region), Header1x, VcSplitHeader
//   qwaxgen_blocks.h  compression by method id, block configurations, layouts
//   qwaxgen_file.h    File20 assembler, companion and lock files, small makers
//   qwaxgen_vc.h      value model and record encoders of value-change runs
//   qwaxgen_records.h transaction, coverage, list and instance runs
//   qwaxgen_chain.h   chain records, max-start chain log, value-change counts
//   qwaxgen_session.h session list, string area, redundant list, x-list
//   qwaxgen_vcfile.h  VcFileBuilder: value changes laid into a File20
//   qwaxgen_tree.h    trees of scopes and vars, WriteTrees
//   qwaxgen_vcd.h     value change dumps: ParseVcd, ConvertVcd, FromVcd
//   qwaxgen_bulk.h    generated files for benchmarks: WriteBulk
//   qwaxgen_file1x.h  1.x files: trees, tree blocks, block-map chains
#pragma once

#include <string>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bulk.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_fields.h"
#include "qwaxgen_file.h"
#include "qwaxgen_file1x.h"
#include "qwaxgen_header.h"
#include "qwaxgen_ninestate.h"
#include "qwaxgen_part.h"
#include "qwaxgen_records.h"
#include "qwaxgen_vc.h"
#include "qwaxgen_vcd.h"
#include "qwaxgen_vcfile.h"

namespace qwaxgen {

// The qwaxgen command: args without the program name. Writes usage and
// errors to err. Returns the process exit status (0 done, 2 usage error,
// 1 failure).
//   qwaxgen minimal OUT.qwax [--order 0x01020304|0x02010403|0x04030201] [--n 0..4]
//   qwaxgen live OUT.qwax (a file still being written, with companions and lock file)
//   qwaxgen from-vcd IN.vcd OUT.qwax [block options] [--vectors auto|planes|bytes]
//                    [--session-changes N] [--inline 0..14]
//   qwaxgen bulk OUT.qwax --signals N --changes M [block options] [--seed S]
//                [--sessions K] [--start-time T] [--span T]
//   block options: [--order WORD] [--method 0..5] [--config 0..33] [--block-size S]
int RunCommand(const std::vector<std::string>& args, std::string& err);

}  // namespace qwaxgen
#include "qwaxgen_tree.h"
