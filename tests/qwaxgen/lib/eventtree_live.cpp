// qwaxgen event trees of files still being written: the ".event_tree"
// companion and the event part of ".tlist" after some steps of the writer.
#include <algorithm>

#include "qwaxgen_blocks.h"
#include "qwaxgen_eventtree.h"

namespace qwaxgen {

LiveEventTreeParts LiveEventTree(const Header20& header, const EventTree& tree, size_t steps) {
    const TreeFormat fmt = TreeFormat::Of(header);
    const EncodedEventTree enc = EncodeEventTree(tree, fmt);
    // steps counts from 1, so 1 selects the segment before the first cut and 0 is not valid. A
    // number beyond the last segment selects the last one.
    const size_t last = std::min(steps, enc.scope_blocks_at.size()) - 1;
    const unsigned config = EffectiveBlockConfig(header);
    const HeaderBlockInfo info = HeaderBlockInfoOf(header);
    const uint64_t prefix = CompanionPrefix(header).size();
    LiveEventTreeParts out;
    std::vector<BlockLayout> scope, var;
    auto put = [&](unsigned type, const Bytes& raw, std::vector<BlockLayout>& layouts) {
        const Bytes stored = MakeBlock(config, type, raw, info);
        BlockLayout l;
        // companion holds the blocks without the prefix, so the prefix size is added to make the
        // offset count from the start of the whole companion.
        l.offset = prefix + out.companion.size();
        l.length = static_cast<uint32_t>(stored.size());
        layouts.push_back(l);
        out.companion.insert(out.companion.end(), stored.begin(), stored.end());
    };
    // scope_blocks_at and var_blocks_at are running totals, so this writes the blocks of all steps
    // up to the chosen one, all scope blocks before the var blocks.
    for (size_t i = 0; i < enc.scope_blocks_at[last]; ++i) put(kBufScope, enc.scope_blocks[i], scope);
    for (size_t i = 0; i < enc.var_blocks_at[last]; ++i) put(kBufVar, enc.var_blocks[i], var);
    out.scope_blocks = static_cast<uint32_t>(scope.size());
    out.var_blocks = static_cast<uint32_t>(var.size());
    out.tlist_part = EncodeEventTreeListPart(0xFF, enc.var_records_at[last], scope, var, fmt);
    return out;
}

}  // namespace qwaxgen
