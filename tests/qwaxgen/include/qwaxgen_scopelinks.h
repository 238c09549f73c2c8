// qwaxgen scope links: the link fields of trees written for scope partial
// load (flush byte scope_partial_load set), so that a reader can list the
// trees without their scopes and read the scopes of one level at a time.
//
// What the links lead to (a "level" is the top of a tree or one scope; its
// child scopes are C1 .. Cn in stream order):
//  - the level's sub-scope offset is the position of Cn's upscope record;
//  - scope Ck leads back to C(k-1)'s upscope record; C1 has a zero link;
//  - Ck's upscope leads back to Ck itself (first link); its second link is 0;
//  - a tree's begin-tree record leads to the end-tree record of the tree
//    before it (the first tree: a zero link);
//  - a tree's end-tree record leads to its own begin-tree record (first
//    link) and gives the tree's sub-scope offset (second link);
//  - extend-close ext_off8 holds the last tree's end-tree position.
// A scope or upscope link is written as the distance back from its own
// record (the reader reads it right after jumping to that record); begin-
// and end-tree links are the positions themselves. A reader walking a level
// jumps from the sub-scope offset to Cn, then to C(n-1)'s upscope, to C(n-1)
// and so on back to C1: always strictly backward.
#pragma once

#include <cstdint>
#include <vector>

#include "qwaxgen_tree.h"

namespace qwaxgen {

struct PartialLoadTargets {
    uint64_t first_tree_link = 0;  // the value for extend-close ext_off8 (0: no tree)
    struct PerTree {
        uint64_t begin = 0, end = 0;  // its begin-tree and end-tree record positions
        uint64_t top = 0;             // sub-scope offset of its top scopes (0: none)
        std::vector<uint64_t> scope;  // by Tree::scopes index: sub-scope offset of its children (0: none)
    };
    std::vector<PerTree> trees;
};

// Sets the link fields of every scope, upscope, begin-tree and end-tree
// record of the trees as above (replacing any given) for a file of format
// fmt, and tells where the links lead. Trees without a scope stream are
// passed by. fmt must be the format the trees are then written in.
PartialLoadTargets LinkForPartialLoad(std::vector<Tree>& trees, const TreeFormat& fmt);

}  // namespace qwaxgen
