// Link fields of trees written for scope partial load (qwaxgen_scopelinks.h).
//
// The links are written in forms whose size does not depend on their values
// (a lead-zero byte for a zero link, eight bytes for any other), so one
// encoding with placeholder values fixes every record's position, and the
// real values then go into the same places.
#include "qwaxgen_scopelinks.h"

#include <cstddef>

namespace qwaxgen {
namespace {

Link Zero() { return Link{0, LinkForm::LeadZero}; }
Link Eight(uint64_t v = 1) { return Link{v, LinkForm::Byte8}; }

// The child scopes of a level, in stream order.
std::vector<size_t> Children(const std::vector<Item>& items) {
    std::vector<size_t> out;
    for (const Item& it : items)
        if (it.kind == Item::Kind::Scope) out.push_back(it.index);
    return out;
}

// Gives the records of a level and of every level below it their link forms.
void Forms(Tree& t, const std::vector<Item>& items) {
    const std::vector<size_t> kids = Children(items);
    for (size_t k = 0; k < kids.size(); ++k) {
        Scope& s = t.scopes.at(kids[k]);
        s.link = k == 0 ? Zero() : Eight();
        TwoLinks up;
        up.first = Eight();
        up.second = Link{0, LinkForm::Inline};
        s.up_links = up;
        Forms(t, s.items);
    }
}

// Record positions of one tree, in the order the encoder marks them.
struct Positions {
    explicit Positions(const std::vector<RecordAt>& records, size_t scopes)
        : at(records), scope(scopes, 0), up(scopes, 0) {}
    const std::vector<RecordAt>& at;
    size_t next = 0;
    std::vector<uint64_t> scope, up;
    uint64_t take() { return at.at(next++).pos; }
    void level(const Tree& t, const std::vector<Item>& items) {
        for (size_t i : Children(items)) {
            scope.at(i) = take();
            level(t, t.scopes.at(i).items);
            up.at(i) = take();
        }
    }
};

// The values of a level's links; the level's sub-scope offset (0: none).
uint64_t Values(Tree& t, const std::vector<Item>& items, const Positions& p, PartialLoadTargets::PerTree& out) {
    const std::vector<size_t> kids = Children(items);
    for (size_t k = 0; k < kids.size(); ++k) {
        Scope& s = t.scopes.at(kids[k]);
        if (k != 0) s.link = LinkBack(p.scope.at(kids[k]), p.up.at(kids[k - 1]));
        s.up_links->first = LinkBack(p.up.at(kids[k]), p.scope.at(kids[k]));
        out.scope.at(kids[k]) = Values(t, s.items, p, out);
    }
    return kids.empty() ? 0 : p.up.at(kids.back());
}

}  // namespace

PartialLoadTargets LinkForPartialLoad(std::vector<Tree>& trees, const TreeFormat& fmt) {
    bool first = true;
    for (Tree& t : trees) {
        if (t.no_scope_stream) continue;
        t.begin_link = first ? Zero() : Eight();
        first = false;
        TwoLinks end;
        end.first = Eight();
        end.second = Eight(0);
        t.end_links = end;
        Forms(t, t.top);
    }

    const EncodedTrees enc = EncodeTrees(trees, fmt);
    PartialLoadTargets out;
    out.trees.resize(trees.size());
    uint64_t lastEnd = 0;
    for (size_t i = 0; i < trees.size(); ++i) {
        Tree& t = trees[i];
        PartialLoadTargets::PerTree& o = out.trees[i];
        o.scope.assign(t.scopes.size(), 0);
        if (t.no_scope_stream) continue;
        Positions p(enc.trees[i].scope_at, t.scopes.size());
        o.begin = p.take();
        p.level(t, t.top);
        o.end = p.take();
        o.top = Values(t, t.top, p, o);
        if (lastEnd != 0) t.begin_link = Eight(lastEnd);
        t.end_links->first = Eight(o.begin);
        t.end_links->second = Eight(o.top);
        lastEnd = o.end;
    }
    out.first_tree_link = lastEnd;
    return out;
}

}  // namespace qwaxgen
