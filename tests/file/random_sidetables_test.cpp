// Random finished files holding every side table and gate list a 2.x file
// keeps, against a plain model of what the writer recorded. Each round draws
// from a seed: the byte order, the block configuration (method, two stages,
// checksums), extended idcodes, 8-byte FRD entries, the newer property
// values, the property size prefix form, and the tables: property
// statistics, dynamic tags, queues and associative arrays (either section
// alone or both), object records, FRD pairs, TLM FIFOs (with fillers and
// FIFOs listed again), dealias pairs (with a pair count below the largest block), and the
// secondary, P2S and primary lists with the primary list in the mapping,
// grouped or batch layout. Idcodes and values are drawn across the width
// boundaries; duplicates are drawn on purpose. Entries are split into blocks
// at random points. Every table is asked through the disk's lookups and the
// reader object's public calls, each entry by its key twice (first and
// repeated use), and keys that are absent.
//
// The damaged rounds write the same files with the plain bytes of their
// blocks and tables harmed before compression (bytes changed, cut short or
// extended, so counts run past the data), or with bytes of the stored table
// area changed, or the file cut inside it, and make every call: each returns
// (success or failure), none reads outside a buffer (run under ASan).
//
// The live rounds grow a file still being written step by step (dealias,
// secondary, P2S and primary companions, each gate stream ending in a block
// or record the writer has only begun; FRD, TLM, object and property
// companions) and compare every lookup after each synchronisation.
//
// QWR_RANDOM_SIDETABLES_ROUNDS, QWR_RANDOM_SIDETABLES_DAMAGED_ROUNDS and
// QWR_RANDOM_SIDETABLES_LIVE_ROUNDS raise the rounds,
// QWR_RANDOM_SIDETABLES_SEED moves the first seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "load/qwrRealObject.h"
#include "open_test_util.h"
#include "qwaxgen_gate.h"
#include "qwaxgen_sidetables.h"
#include "qwrObject.h"
#include "qwrSideTables.h"
#include "support/quiet_warnings.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "sys/messages.h"

namespace {

using namespace opentest;
using namespace qwaxgen;
using qwrtest::EnvNumber;
using qwrtest::QuietWarnings;

using Triple = std::tuple<uint32_t, uint32_t, uint32_t>;  // ei, fn, cg

// Shapes the primary list can take. Mapping sets gate version 2 and the other two set 1; Batch
// also adds bit 0x10 to acc_data. WriteRound casts a draw of 0 to 2 to this type, so a new
// enumerator needs that modulus raised.
enum class PiLayout { Mapping, Groups, Batch };

// What the writer put in the file and what each lookup should answer.
struct Model {
    uint32_t order = kHostOrder;
    // Block configuration number, drawn from 1 to 33; the block layout of the side tables follows
    // from it through SideRow.
    unsigned config = 1;
    bool extended = false, eight = false, new_prop = false, prop_64 = false;
    PiLayout layout = PiLayout::Mapping;

    // Encoded tables (empty: none).
    Bytes prop, qlist, olist, frd, tlm, dealias, secondary, p2s, primary;

    std::map<int, PropStatRecord> props;  // the first record of an idcode
    std::map<int, std::vector<uint32_t>> queues;
    std::map<int, std::vector<std::pair<uint32_t, uint32_t>>> assocs;
    // The largest member or pair count seen for a type, taken over queues and arrays together.
    std::map<int, uint32_t> dt_max;  // data types from 511 on
    std::map<int, ObjectRecord> objects;
    Bytes dyna;
    // Two places however many tags are drawn, because the reader's calls fill two chars; a tag
    // that is not drawn stays 0.
    std::vector<char> dyna_present = std::vector<char>(2, 0);  // the tags the file carries
    // Index 0 is var 1. The list runs three vars past the stored bytes, and those are expected to
    // have no tags.
    std::vector<std::vector<char>> dyna_flags;  // per var from 1: the tags it has
    std::map<int, int> frds;
    bool frd_table = false;
    std::map<int, std::vector<uint32_t>> fifos;  // the last record of a FIFO
    std::map<int, int> masters;
    std::map<int, Triple> sec;
    std::map<int, bool> p2s_seq;
    std::map<int, Triple> p2s_triple;
    // Which var wins a repeated triple depends on the layout: the first one in Mapping and Batch,
    // the last one of the surviving group in Groups.
    std::map<Triple, int> by_triple;              // the var a triple answers
    // Lets the check from var to triple pick vars with exactly one triple, the case in which the
    // model knows a single answer.
    std::map<int, std::set<Triple>> primary_of;   // a var's triples among the primary answers
    // Absent() draws until it misses this set, so a writer that adds an idcode to a table must add
    // it here too, or a key that exists may be probed as missing.
    std::set<int> all_ids;                        // every idcode drawn (for absent probes)

    // Damaged rounds: the plain bytes of every block and table are harmed
    // before they are compressed or placed, so the damage reaches the parsers.
    // One table is harmed at a time (the others read, so the open can
    // succeed and the lookups run over what the harmed table left).
    enum Table { kProp, kQueues, kObjects, kFrd, kTlm, kDealias, kSecondary, kP2S, kPrimary, kDyna, kTables };
    // Not owned, and null in undamaged rounds. The damage draws from its own generator, so it does
    // not shift the draws that build the model.
    std::mt19937_64* harm = nullptr;
    // kTables is both the number of tables and the value for none.
    Table harmed = kTables;
    // Takes a copy and returns it, harmed only when t is the chosen table. It has to wrap the
    // plain encoding, inside the call that adds blocks, compression or a size prefix, so that the
    // outer layer stays well formed and the parser meets the damage. A table of several blocks
    // draws the kind of damage anew for each block.
    Bytes Raw(Table t, Bytes b) const {
        if (harm == nullptr || t != harmed) return b;
        std::mt19937_64& rng = *harm;
        switch (rng() % 4) {
            // One draw in four leaves the block whole, so harmed and good blocks can stand side by
            // side in one table.
            case 0: break;
            case 1:
                // The mask is 1 to 255, so one hit changes its byte; two hits on the same byte can
                // still cancel. The empty test also guards the modulus against zero.
                for (size_t n = 1 + rng() % 3; n > 0 && !b.empty(); --n) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            case 2:
                // The new length is 0 to size - 1, so at least one byte is lost.
                if (!b.empty()) b.resize(rng() % b.size());
                break;
            default:
                // Either one byte goes to its highest value or 1 to 8 random bytes follow the
                // data. An empty block can only grow.
                if (!b.empty() && rng() % 2) b[rng() % b.size()] = 0xFF;
                else for (size_t n = 1 + rng() % 8; n > 0; --n) b.push_back(static_cast<uint8_t>(rng()));
                break;
        }
        return b;
    }
};

// Idcodes spread over the width boundaries (1, 2, 4 bytes), positive.
int DrawId(std::mt19937_64& rng) {
    // The second range, 200 to 70199, crosses both 255/256 and 65535/65536. The third stops at
    // 0x7FFFFFFE, so the result is never negative and survives the casts between int and the
    // unsigned record fields.
    switch (rng() % 4) {
        case 0: return static_cast<int>(rng() % 256);
        case 1: return static_cast<int>(200 + rng() % 70000);
        case 2: return static_cast<int>(rng() % 0x7FFFFFFF);
        default: return static_cast<int>(1 + rng() % 40);  // dense: duplicates
    }
}

// Like DrawId but over the full 32 bits. The last range, 0 to 3, makes equal values frequent, so
// that triples drawn independently can collide as well.
uint32_t DrawValue(std::mt19937_64& rng) {
    switch (rng() % 4) {
        case 0: return static_cast<uint32_t>(rng() % 256);
        case 1: return static_cast<uint32_t>(rng() % 0x10000);
        case 2: return static_cast<uint32_t>(rng());
        default: return static_cast<uint32_t>(rng() % 4);
    }
}

// Cuts items into 1..k runs at random points (every run non-empty when
// items has any).
template <class T>
std::vector<std::vector<T>> Split(std::mt19937_64& rng, const std::vector<T>& items) {
    // Joining the runs gives back the items in their order, which the first-wins and last-wins
    // rules of the model rely on. No items give no runs, so a table may be encoded from an empty
    // list of blocks.
    std::vector<std::vector<T>> runs;
    for (const T& t : items) {
        // The first item has to open a run; after that one item in three opens a new one.
        if (runs.empty() || rng() % 3 == 0) runs.emplace_back();
        runs.back().push_back(t);
    }
    return runs;
}

// The block settings for side tables as the header states them. The block configuration must be
// set in the header before this is called, or the tables would be packed in another way than the
// header tells the reader.
BlockSpec SideRow(const Header20& h) { return BlockConfigSpec(EffectiveBlockConfig(h), kBufSide, HeaderBlockInfoOf(h)); }

void DrawProps(std::mt19937_64& rng, Model& m) {
    // Leaving m.prop empty means no table: WriteRound then appends nothing and sets no offset.
    if (rng() % 5 == 0) return;
    std::vector<PropStatRecord> recs(rng() % 30);
    for (PropStatRecord& r : recs) {
        r.idcode = static_cast<uint64_t>(DrawId(rng));
        // The comma operator fixes the order of these draws. As function arguments their order
        // would be open, and one seed could build different files with different compilers.
        r.success = DrawValue(rng), r.failure = DrawValue(rng), r.vacuous = DrawValue(rng), r.incomplete = DrawValue(rng);
        // Without the newer values these three stay at their defaults, and CheckDisk expects the
        // reader to answer 0 for them.
        if (m.new_prop) r.on = DrawValue(rng), r.off = DrawValue(rng), r.kill = DrawValue(rng);
        r.begin_hi = rng() % 2 ? DrawValue(rng) : 0, r.begin_lo = DrawValue(rng);
        r.end_hi = rng() % 2 ? DrawValue(rng) : 0, r.end_lo = DrawValue(rng);
        // Changes only how the record is encoded; the expected answers stay the same.
        r.wide_idcode = rng() % 4 == 0;
        // emplace keeps the record already there: if idcode 7 is written with success 1 and again
        // with success 9, the model answers 1. The reader must do the same.
        m.props.emplace(static_cast<int>(r.idcode), r);
        m.all_ids.insert(static_cast<int>(r.idcode));
    }
    // The second prefix form is used only when the header will carry tmp_size_is_8b. Half of those
    // rounds still use the plain word, so the flag alone does not tell which form is present.
    const XListSizeForm form = m.prop_64 && rng() % 2 ? XListSizeForm::ZeroThenUnit : XListSizeForm::Word;
    // The size prefix is added after the damage and fits the harmed bytes, so the mismatch lies
    // inside the records.
    m.prop = SizePrefixed(m.Raw(Model::kProp, EncodePropStatData(recs, m.order, m.extended, m.new_prop)), m.order, form);
}

void DrawQueues(std::mt19937_64& rng, Model& m) {
    const unsigned sections = rng() % 4;  // 0 none, 1 queues, 2 arrays, 3 both
    if (sections == 0) return;
    // Half of the types fall in 505 to 514, on both sides of 511 where counting begins; the rest
    // cover all 16 bits.
    auto dt = [&] { return static_cast<uint16_t>(rng() % 2 ? 505 + rng() % 10 : rng() % 0x10000); };
    // Keeps the maximum for a type across both sections: a queue of type 512 with 3 members and an
    // array of type 512 with 7 pairs give 7.
    auto note = [&](uint16_t t, uint32_t n) {
        if (t < 511) return;
        uint32_t& c = m.dt_max[t];
        c = std::max(c, n);
    };
    // An optional tells a section that is left out from one that is present with no entries; both
    // cases are drawn.
    std::optional<std::vector<QueueEntry>> qs;
    std::optional<std::vector<AssocEntry>> as;
    if (sections & 1) {
        qs.emplace(rng() % 12);
        for (QueueEntry& q : *qs) {
            q.idcode = static_cast<uint64_t>(DrawId(rng));
            q.dt = dt();
            q.members.resize(rng() % 4 == 0 ? 0 : rng() % 11);
            for (uint32_t& v : q.members) v = DrawValue(rng);
            // Runs for a repeated idcode too. The lookup keeps the first queue, yet the member
            // count of the later one still raises the maximum of its type.
            note(q.dt, static_cast<uint32_t>(q.members.size()));
            m.queues.emplace(static_cast<int>(q.idcode), q.members);
            m.all_ids.insert(static_cast<int>(q.idcode));
        }
    }
    if (sections & 2) {
        as.emplace(rng() % 12);
        for (AssocEntry& a : *as) {
            a.idcode = static_cast<uint64_t>(DrawId(rng));
            a.dt = dt();
            a.pairs.resize(rng() % 4 == 0 ? 0 : rng() % 9);
            for (auto& p : a.pairs) p = {DrawValue(rng), DrawValue(rng)};
            note(a.dt, static_cast<uint32_t>(a.pairs.size()));
            // Arrays and queues live in separate maps, so one idcode may be both, and the lookups
            // must then say yes to both questions.
            m.assocs.emplace(static_cast<int>(a.idcode), a.pairs);
            m.all_ids.insert(static_cast<int>(a.idcode));
        }
    }
    m.qlist = EncodeQueueList(m.Raw(Model::kQueues, EncodeQueueListData(qs, as, m.order, m.extended)), m.order);
}

void DrawObjects(std::mt19937_64& rng, Model& m) {
    if (rng() % 4 == 0) return;
    std::vector<ObjectRecord> recs(rng() % 20);
    // Objects and begin vars come from the same idcode range; only the object is a key, so only it
    // goes into all_ids.
    for (ObjectRecord& r : recs) {
        r.object = static_cast<uint64_t>(DrawId(rng));
        r.begin = static_cast<uint64_t>(DrawId(rng));
        r.class_dt = static_cast<uint16_t>(rng());
        m.objects.emplace(static_cast<int>(r.object), r);
        m.all_ids.insert(static_cast<int>(r.object));
    }
    m.olist = EncodeAppendList(m.Raw(Model::kObjects, EncodeObjectRecords(recs, m.order, m.extended)), m.order);
}

// Dynamic tags: 0-2 tags at distinct bits of 1-3 bytes per var (or not
// carried), tag bytes for the first vars cut into random pieces.
void DrawDynaTags(std::mt19937_64& rng, Model& m, const BlockSpec& row) {
    // With m.dyna left empty the file has no tag area, and CheckObject expects qwrHasDynaTag() to
    // say so.
    if (rng() % 4 == 0) return;
    const auto perVar = static_cast<uint16_t>(1 + rng() % 3);
    const auto tags = static_cast<int32_t>(rng() % 3);
    std::vector<std::pair<int16_t, int16_t>> locations;
    std::set<int> used;
    for (int32_t t = 0; t < tags; ++t) {
        // A taken bit moves on to the next free one, wrapping at the end. With at most 2 tags and
        // at least 8 bits, a free bit exists.
        int at = static_cast<int>(rng() % (8u * perVar));
        while (used.count(at)) at = (at + 1) % (8 * perVar);
        used.insert(at);
        // Location -1 marks a tag the file does not carry. It still takes an entry, so the tag
        // after it keeps its own index.
        if (rng() % 5 == 0) locations.emplace_back(int16_t{-1}, int16_t{0});
        else locations.emplace_back(static_cast<int16_t>(at / 8), static_cast<int16_t>(at % 8));
    }
    const size_t vars = rng() % 60;
    Bytes bytes(vars * perVar);
    // Two bytes in three are zero, so vars with no tag at all are common.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
    for (int32_t t = 0; t < tags; ++t) m.dyna_present[static_cast<size_t>(t)] = locations[static_cast<size_t>(t)].first >= 0 ? 1 : 0;
    // The last three turns lie past the stored bytes; the test v < vars below keeps them at no
    // tags and stops the read of bytes.
    for (size_t v = 0; v < vars + 3; ++v) {
        std::vector<char> has(2, 0);
        for (int32_t t = 0; t < tags; ++t) {
            const auto [loc, bit] = locations[static_cast<size_t>(t)];
            // Vars lie one after another, perVar bytes each. With 2 bytes per var, index 3 and
            // location 1 the byte is 3 * 2 + 1 = 7, and the tag is its given bit, counted from the
            // lowest.
            if (loc >= 0 && v < vars && (bytes[v * perVar + static_cast<size_t>(loc)] >> bit & 1) != 0) has[static_cast<size_t>(t)] = 1;
        }
        m.dyna_flags.push_back(has);
    }
    // A piece is 1 to all of the bytes long, so it may end inside the bytes of one var. It is
    // drawn from the unharmed length.
    const size_t piece = bytes.empty() ? 0 : 1 + rng() % bytes.size();
    m.dyna = EncodeDynaTagArea(tags, perVar, locations, m.Raw(Model::kDyna, bytes), row, m.order, piece);
}

void DrawFrdTlm(std::mt19937_64& rng, Model& m, const BlockSpec& row) {
    if (rng() % 4 != 0) {
        std::vector<std::pair<uint32_t, uint32_t>> pairs(rng() % 25);
        for (auto& p : pairs) {
            p = {static_cast<uint32_t>(DrawId(rng)), static_cast<uint32_t>(DrawId(rng))};
            // The first pair of an idcode stays, in contrast to the TLM records below, where the
            // last one does.
            m.frds.emplace(static_cast<int>(p.first), static_cast<int>(p.second));
            m.all_ids.insert(static_cast<int>(p.first));
        }
        std::vector<Bytes> blocks;
        for (const auto& run : Split(rng, pairs)) blocks.push_back(m.Raw(Model::kFrd, EncodeFrdEntries(run, m.order, m.eight)));
        m.frd_table = !blocks.empty();
        m.frd = EncodeSideBlocks(blocks, row, m.order);
    }
    if (rng() % 4 != 0) {
        std::vector<TlmRecord> recs(rng() % 15);
        for (TlmRecord& r : recs) {
            r.fifo = static_cast<uint64_t>(DrawId(rng));
            r.members.resize(rng() % 5 == 0 ? 0 : rng() % 14);
            for (uint64_t& v : r.members) v = static_cast<uint64_t>(DrawId(rng));
            r.filler_before = rng() % 5 == 0;
            // Plain assignment: a FIFO listed again takes the later members whole, even when the
            // later list is empty. Narrowing to 32 bits loses nothing, since DrawId stays below
            // 2^31.
            m.fifos[static_cast<int>(r.fifo)] = std::vector<uint32_t>(r.members.begin(), r.members.end());
            m.all_ids.insert(static_cast<int>(r.fifo));
        }
        std::vector<Bytes> blocks;
        for (const auto& run : Split(rng, recs)) {
            // The records of a run are joined into one block, so a record never crosses from one
            // block into the next.
            Bytes b;
            for (const TlmRecord& r : run) {
                const Bytes e = EncodeTlmRecord(r, m.order, m.extended);
                b.insert(b.end(), e.begin(), e.end());
            }
            blocks.push_back(m.Raw(Model::kTlm, b));
        }
        m.tlm = EncodeSideBlocks(blocks, row, m.order);
    }
}

// Draws one element, in one case of four derived from an element of the same list. That produces
// the conflicts the model must settle: one triple with two vars, or one var with two triples.
GateElem DrawGateElem(std::mt19937_64& rng, const std::vector<GateElem>& earlier) {
    GateElem e;
    if (!earlier.empty() && rng() % 4 == 0) {
        // A triple or a var again.
        e = earlier[rng() % earlier.size()];
        // Either the triple stays and the var is drawn anew, or the var stays and its ei changes.
        if (rng() % 2) e.idcode = static_cast<uint64_t>(DrawId(rng));
        else e.ei = DrawValue(rng);
        return e;
    }
    e.idcode = static_cast<uint64_t>(DrawId(rng));
    e.ei = DrawValue(rng), e.fn = DrawValue(rng);
    // kGateNoCg is stored and compared like any other cg value.
    e.cg = rng() % 4 == 0 ? kGateNoCg : DrawValue(rng);
    return e;
}

// The gate lists; returns the gate flags.
uint8_t DrawGate(std::mt19937_64& rng, Model& m, const BlockSpec& row) {
    // The bits added below follow what is drawn: 0x01 dealias, 0x04 secondary, 0x20 P2S.
    // WriteRound adds 0x10 for the batch layout. A bit may be set for a list that turns out to
    // have no elements.
    uint8_t flags = 0x02 | 0x08;  // primary list, gate-level file
    if (rng() % 4 != 0) {
        flags |= 0x01;
        std::vector<DealiasPair> pairs(rng() % 20);
        // A braced list is evaluated from left to right, so the slave is drawn before the master
        // on any compiler.
        for (auto& p : pairs) p = {static_cast<uint64_t>(DrawId(rng)), static_cast<uint64_t>(DrawId(rng))};
        const auto runs = Split(rng, pairs);
        size_t most = 0;
        // The count written in front of the list is normally the length of its longest block.
        for (const auto& r : runs) most = std::max(most, r.size());
        // A count below the longest block ends each block after that many pairs.
        const uint32_t count = most > 1 && rng() % 4 == 0 ? static_cast<uint32_t>(1 + rng() % most) : static_cast<uint32_t>(most);
        std::vector<Bytes> blocks;
        for (const auto& r : runs) {
            blocks.push_back(m.Raw(Model::kDealias, EncodeDealiasPairs(r, m.order, m.extended)));
            // Applies the count to each block on its own: blocks of 2 and 5 pairs with a count of
            // 3 give 2 and 3 pairs. The first master of a slave stays.
            for (size_t i = 0; i < r.size() && i < count; ++i) m.masters.emplace(static_cast<int>(r[i].slave), static_cast<int>(r[i].master));
            // Slaves behind the count are entered as well, so they are not drawn as absent keys;
            // they are not among the expected masters either.
            for (const auto& p : r) m.all_ids.insert(static_cast<int>(p.slave));
        }
        m.dealias = EncodeDealiasList(blocks, count, row, m.order);
    }
    if (rng() % 4 != 0) {
        flags |= 0x04;
        std::vector<GateElem> elems;
        for (size_t n = rng() % 20; n > 0; --n) elems.push_back(DrawGateElem(rng, elems));
        for (const GateElem& e : elems) {
            // A var listed again takes its later triple, while in the dealias list above the first
            // entry holds.
            m.sec[static_cast<int>(e.idcode)] = {e.ei, e.fn, e.cg};
            m.all_ids.insert(static_cast<int>(e.idcode));
        }
        std::vector<Bytes> blocks;
        for (const auto& r : Split(rng, elems)) blocks.push_back(m.Raw(Model::kSecondary, EncodeGateElems(r, m.order, m.extended)));
        m.secondary = EncodeSideBlocks(blocks, row, m.order);
    }
    // Declared outside the branch because the primary list below borrows idcodes from it.
    std::vector<P2SEntry> p2s;
    if (rng() % 3 != 0) {
        flags |= 0x20;
        p2s.resize(rng() % 12);
        for (P2SEntry& p : p2s) {
            p.idcode = static_cast<uint64_t>(DrawId(rng));
            p.seq = rng() % 2;
            // A new entry starts as false, so the flag can only go up: entries 0, 1, 0 for a var
            // leave it sequential.
            bool& seq = m.p2s_seq[static_cast<int>(p.idcode)];
            seq = seq || p.seq;  // once sequential, always
            // A P2S var answers all zeros until a primary element names it.
            m.p2s_triple.emplace(static_cast<int>(p.idcode), Triple{0, 0, 0});
            m.all_ids.insert(static_cast<int>(p.idcode));
        }
        std::vector<Bytes> blocks;
        for (const auto& r : Split(rng, p2s)) blocks.push_back(m.Raw(Model::kP2S, EncodeP2SElems(r, m.order, m.extended)));
        m.p2s = EncodeSideBlocks(blocks, row, m.order);
    }
    std::vector<GateElem> prim;
    for (size_t n = rng() % 20; n > 0; --n) {
        // The element is drawn first and its var replaced afterwards, so a borrowed P2S var still
        // gets a drawn triple.
        GateElem e = DrawGateElem(rng, prim);
        // Some P2S vars are primary too.
        if (!p2s.empty() && rng() % 4 == 0) e.idcode = p2s[rng() % p2s.size()].idcode;
        prim.push_back(e);
        m.all_ids.insert(static_cast<int>(e.idcode));
    }
    if (m.layout == PiLayout::Groups) {
        // Groups by ei; an ei listed again takes the later group whole.
        std::map<uint32_t, std::vector<GateElem>> groups;
        std::vector<std::pair<uint32_t, std::vector<Bytes>>> encoded;
        for (const auto& run : Split(rng, prim)) {
            // A group holds one ei for all its members, taken from the first element of the run. A
            // drawn 0xFFFF is written as 0xFFFE, so no group carries 0xFFFF.
            const uint32_t ei = run.front().ei == 0xFFFF ? 0xFFFE : run.front().ei;
            std::vector<GateElem> members = run;
            for (GateElem& e : members) e.ei = ei;
            groups[ei] = members;
            std::vector<Bytes> blocks;
            for (const auto& r : Split(rng, members)) blocks.push_back(m.Raw(Model::kPrimary, EncodeGroupMembers(r, m.order, m.extended)));
            // Groups that are replaced later are written to the file too; the reader has to drop
            // them itself.
            encoded.emplace_back(ei, blocks);
        }
        // The answers are taken only after all groups are known, so members of a replaced group
        // leave no trace. This branch does not touch p2s_triple: in the grouped layout P2S vars
        // are expected to keep their zeros.
        for (const auto& [ei, members] : groups) {
            std::map<std::pair<uint32_t, uint32_t>, int> last;  // (fn, cg): the later var stays
            for (const GateElem& e : members) last[{e.fn, e.cg}] = static_cast<int>(e.idcode);
            for (const auto& [fc, id] : last) {
                m.by_triple[{ei, fc.first, fc.second}] = id;
                m.primary_of[id].insert({ei, fc.first, fc.second});
            }
        }
        m.primary = EncodeEiGroups(encoded, row, m.order);
    } else {
        for (const GateElem& e : prim) {
            const Triple t{e.ei, e.fn, e.cg};
            // The first var of a triple owns it. A later var with the same triple gets no entry in
            // primary_of, since asking for the triple does not return it.
            if (m.by_triple.emplace(t, static_cast<int>(e.idcode)).second) m.primary_of[static_cast<int>(e.idcode)].insert(t);
            auto it = m.p2s_triple.find(static_cast<int>(e.idcode));
            // The P2S triple follows the last primary element of the var, even one whose triple
            // belongs to another var. Elements (1, 2, 3) and then (4, 2, 3) for var 9 leave (4, 2,
            // 3).
            if (it != m.p2s_triple.end()) it->second = t;
        }
        if (m.layout == PiLayout::Batch) {
            // Batch records are not put into blocks, so they are harmed as one piece, and their
            // encoding does not depend on extended idcodes.
            m.primary = m.Raw(Model::kPrimary, EncodeBatchRecords(prim, m.order));
        } else {
            std::vector<Bytes> blocks;
            for (const auto& r : Split(rng, prim)) blocks.push_back(m.Raw(Model::kPrimary, EncodeGateElems(r, m.order, m.extended)));
            m.primary = EncodeSideBlocks(blocks, row, m.order);
        }
    }
    return flags;
}

struct Built {
    std::string path;
    // A half-open range from the end of the session list to the end of the file; the damaged
    // rounds change bytes or cut only within it.
    uint64_t tables_start = 0, tables_end = 0;  // the table area of the file
};

// Draws a model and writes its file.
Built WriteRound(std::mt19937_64& rng, qwrtest::TempDir& dir, const std::string& name, Model& m) {
    // The draws from here on form one sequence for the seed. Adding, removing or moving one
    // changes the file that later draws build, and a seed noted from a failure no longer gives the
    // same case.
    static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
    m.order = orders[rng() % 3];
    m.config = static_cast<unsigned>(1 + rng() % 33);
    m.extended = rng() % 3 == 0;
    m.eight = rng() % 2;
    m.new_prop = rng() % 2;
    m.prop_64 = rng() % 2;
    m.layout = static_cast<PiLayout>(rng() % 3);

    File20 f{Header20(2, m.order)};
    Header20& h = f.header();
    h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::blk_config_num, m.config);
    h.fixed().set(hdr_fixed::tlist_value_is_8b, m.eight ? 1 : 0);
    // Version 1 covers both the grouped and the batch layout; bit 0x10 of acc_data, set further
    // down, tells them apart.
    h.fixed().set(hdr_fixed::khrn_gate_version, m.layout == PiLayout::Mapping ? 2 : 1);
    h.flush().set(hdr_flush::got_SVA_status, m.new_prop ? 1 : 0).set(hdr_flush::max_var_idcode, 80000);
    h.extend_close().set(hdr_xclose::extend_idcode_mask, m.extended ? 1 : 0).set(hdr_xclose::tmp_size_is_8b, m.prop_64 ? 1 : 0);
    Sessions sessions;
    const int session_count = 1 + static_cast<int>(rng() % 2);
    // The second session begins where the first ends: 100 to 500, then 500 to 900.
    for (int i = 0; i < session_count; ++i) AddSession(f, sessions, 100 + 400u * i, 500 + 400u * i);
    PutSessionList(f, sessions);

    // Taken once the header fields above are set, and shared by all blocked tables of the file.
    const BlockSpec row = SideRow(h);
    DrawProps(rng, m);
    DrawQueues(rng, m);
    DrawObjects(rng, m);
    DrawFrdTlm(rng, m, row);
    DrawDynaTags(rng, m, row);
    const uint8_t flags = DrawGate(rng, m, row);
    // The flags are known only after the gate lists are drawn, so acc_data is set here and not
    // with the other header fields.
    h.flush().set(hdr_flush::acc_data, flags | (m.layout == PiLayout::Batch ? 0x10 : 0));

    Built b;
    b.tables_start = f.end();
    // Appends a table and hands its offset to the setter. For an empty table neither happens,
    // which is how the file says it has none.
    auto put = [&](const Bytes& t, auto setter) {
        if (!t.empty()) setter(f.append(t));
    };
    put(m.prop, [&](uint64_t at) { h.close().set(hdr_close::prop_stat_tbl_uoff, at); });
    put(m.qlist, [&](uint64_t at) { h.close().set(hdr_close::qlist_uoff, at); });
    put(m.olist, [&](uint64_t at) { h.close().set(hdr_close::olist_file_uoff, at); });
    put(m.frd, [&](uint64_t at) { h.close().set(hdr_close::frd_list_uoff, at); });
    put(m.tlm, [&](uint64_t at) { h.close().set(hdr_close::tlm_list_uoff, at); });
    put(m.dyna, [&](uint64_t at) { h.close().set(hdr_close::dyna_tag_uoff, at); });
    put(m.dealias, [&](uint64_t at) { h.close().set(hdr_close::dealias_list_uoff, at); });
    // The primary list starts behind the secondary list, or behind the P2S
    // list when there is no secondary list.
    if (!m.secondary.empty()) {
        h.close().set(hdr_close::gate_list_base_uoff, f.append(m.secondary));
        // The offset is relative to the base of the list in front, so it equals the size of that
        // list. It holds only while the primary list is appended directly behind it.
        h.close().set(hdr_close::gate_pi_list_off, m.secondary.size());
        f.append(m.primary);
        put(m.p2s, [&](uint64_t at) { h.extend_close().set(hdr_xclose::gate_list_base_uoff2, at); });
    } else {
        // An empty P2S list is encoded here to give the primary list a base. It happens when
        // neither a secondary nor a P2S list was drawn, and flag 0x20 stays clear in that case.
        if (m.p2s.empty()) m.p2s = EncodeSideBlocks({}, row, m.order);  // the anchor of the primary list
        h.extend_close().set(hdr_xclose::gate_list_base_uoff2, f.append(m.p2s));
        h.close().set(hdr_close::gate_pi_list_off, m.p2s.size());
        f.append(m.primary);
    }
    // The batch layout also needs the length of the primary records in the header.
    if (m.layout == PiLayout::Batch) h.close().set(hdr_close::gate_network_off, m.primary.size());
    b.tables_end = f.end();
    b.path = dir.file(name);
    f.write(b.path);
    return b;
}

// Calls one of the triple lookups of the disk. The outputs start at 7, so a caller can tell that a
// failed lookup left them alone. The lookups take ei, cg, fn, while a Triple holds ei, fn, cg, and
// the result is put in that order.
Triple Ask(qwaxRC (qwrDisk::*call)(int, uint32_t*, uint32_t*, uint32_t*), qwrDisk& k, int id, qwaxRC* rc) {
    uint32_t ei = 7, cg = 7, fn = 7;
    *rc = (k.*call)(id, &ei, &cg, &fn);
    return {ei, fn, cg};
}

// Every lookup of the disk against the model.
void CheckDisk(qwrDisk& k, const Model& m, const std::vector<int>& absent) {
    // The second pass asks the same questions of a disk whose tables have been used already, so an
    // answer that changes after the first use is caught.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first use" : "repeated use");
        // Property statistics.
        for (const auto& [id, r] : m.props) {
            qwrPropVarStatInfo info{};
            // 107 is the answer for a var that is found and 108 for one that is not.
            ASSERT_EQ(k.GetPropVarStatInfo(id, info), 107) << id;
            const std::vector<uint32_t> got = {info.successCount, info.failureCount, info.vacuousCount, info.incompleteCount,
                                               info.onCount,      info.offCount,     info.killCount,    info.beginTimeH,
                                               info.beginTimeL,   info.endTimeH,     info.endTimeL};
            const std::vector<uint32_t> want = {r.success, r.failure, r.vacuous, r.incomplete, m.new_prop ? r.on : 0,
                                                m.new_prop ? r.off : 0, m.new_prop ? r.kill : 0, r.begin_hi, r.begin_lo,
                                                r.end_hi, r.end_lo};
            EXPECT_EQ(got, want) << id;
        }
        // Queues and associative arrays.
        for (const auto& [id, members] : m.queues) {
            // Starts at a value no drawn list can have, since queues hold at most 10 members and
            // arrays at most 8 pairs; a call that does not set the count fails the comparison.
            unsigned n = 99;
            const int* arr = k.GetQueueIdcodeArr(id, n);
            ASSERT_EQ(n, members.size()) << id;
            EXPECT_EQ(std::vector<uint32_t>(arr, arr + n), members) << id;
            EXPECT_TRUE(k.IsOneQueueVar(id));
            EXPECT_EQ(k.IsOneAssocArrayVar(id) != 0, m.assocs.count(id) != 0);
        }
        for (const auto& [id, pairs] : m.assocs) {
            unsigned n = 99;
            const qwaxIndexValue* arr = k.GetAssocArrayIdcodeArr(id, n);
            ASSERT_EQ(n, pairs.size()) << id;
            for (unsigned i = 0; i < n; ++i) {
                EXPECT_EQ(arr[i].index, pairs[i].first) << id << " " << i;
                EXPECT_EQ(arr[i].value, pairs[i].second) << id << " " << i;
            }
            EXPECT_TRUE(k.IsOneAssocArrayVar(id));
        }
        // The same ten types that DrawQueues favours. Those below 511 are never entered in the
        // model and must give 0.
        for (int dt = 505; dt < 515; ++dt) {
            unsigned n = 99;
            k.GetDynaDataElemCountByDTIdcode(dt, n);
            const auto it = m.dt_max.find(dt);
            EXPECT_EQ(n, it == m.dt_max.end() ? 0u : it->second) << dt;
        }
        // Object list.
        for (const auto& [id, r] : m.objects) {
            const qwrObjectVarElem* e = k.ProbeObjectVarElemInHT(id);
            ASSERT_NE(e, nullptr) << id;
            EXPECT_EQ(e->begin_idcode, static_cast<int>(r.begin)) << id;
            EXPECT_EQ(e->class_dt_idcode, r.class_dt) << id;
        }
        // FRD and TLM.
        for (const auto& [id, frd] : m.frds) {
            EXPECT_EQ(k.GetFDRIdcodeByVarId(id), frd) << id;
            EXPECT_EQ(k.DoesIdcodeHasFRD(id), 1) << id;
        }
        for (const auto& [id, members] : m.fifos) {
            const qwaxTLMFIFOData* e = k.GetTLMElem(id);
            ASSERT_NE(e, nullptr) << id;
            ASSERT_EQ(e->count, members.size()) << id;
            EXPECT_EQ(std::vector<uint32_t>(e->members, e->members + e->count), members) << id;
        }
        // Dealias.
        for (const auto& [slave, master] : m.masters) {
            EXPECT_EQ(k.GetMasterVarIdcode(slave), master) << slave;
            int got = -7;
            EXPECT_TRUE(k.IsSlaveVar(slave, &got)) << slave;
            EXPECT_EQ(got, master) << slave;
        }
        // Secondary, P2S, primary.
        qwaxRC rc = 0;
        for (const auto& [id, t] : m.sec) {
            // The status is read in a separate statement, after Ask has stored it.
            EXPECT_EQ(Ask(&qwrDisk::GetEicgfnByVarIdcode, k, id, &rc), t) << id;
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Ask(&qwrDisk::GetComputedVarEicgfnByIdcode, k, id, &rc), t) << id;
            EXPECT_TRUE(k.IsSecondaryVar(id)) << id;
            int first = -1;
            EXPECT_TRUE(k.IsSecondaryVarAccordingEicgfn(std::get<0>(t), std::get<2>(t), std::get<1>(t), &first)) << id;
            // Several vars may share a triple, and the model does not fix which one is returned:
            // any secondary var with exactly this triple is accepted.
            ASSERT_TRUE(m.sec.count(first)) << first;
            EXPECT_EQ(m.sec.at(first), t);
        }
        for (const auto& [id, seq] : m.p2s_seq) {
            EXPECT_TRUE(k.IsRTLComputeVar(id)) << id;
            EXPECT_EQ(k.IsRTLSeqVar(id), seq) << id;
            // A var of this list is either sequential or P2S, never both, so one flag decides both
            // answers.
            EXPECT_EQ(k.IsP2SVar(id), !seq) << id;
            EXPECT_EQ(Ask(&qwrDisk::GetEicgfnByP2SVarIdcode, k, id, &rc), m.p2s_triple.at(id)) << id;
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Ask(&qwrDisk::GetPrimaryVarEicgfnByIdcode, k, id, &rc), m.p2s_triple.at(id)) << id;
            // For a var in both lists the secondary triple wins in this lookup; that case was
            // checked in the loop above.
            if (!m.sec.count(id)) {
                EXPECT_EQ(Ask(&qwrDisk::GetComputedVarEicgfnByIdcode, k, id, &rc), m.p2s_triple.at(id)) << id;
            }
        }
        for (const auto& [t, id] : m.by_triple) {
            int got = -7;
            EXPECT_EQ(k.GetVarIdcodeByEicgfn(std::get<0>(t), std::get<2>(t), std::get<1>(t), &got), 0);
            EXPECT_EQ(got, id);
        }
        for (const auto& [id, triples] : m.primary_of) {
            // Skips vars with more than one possible answer: those with several triples, and those
            // a P2S or secondary entry also describes.
            if (triples.size() != 1 || m.p2s_seq.count(id) || m.sec.count(id)) continue;
            EXPECT_EQ(Ask(&qwrDisk::GetPrimaryVarEicgfnByIdcode, k, id, &rc), *triples.begin()) << id;
            EXPECT_EQ(rc, 0);
        }
        // Keys nobody wrote.
        for (int id : absent) {
            qwrPropVarStatInfo info{};
            EXPECT_EQ(k.GetPropVarStatInfo(id, info), 108) << id;
            unsigned n = 99;
            EXPECT_EQ(k.GetQueueIdcodeArr(id, n), nullptr);
            EXPECT_FALSE(k.IsOneQueueVar(id));
            EXPECT_FALSE(k.IsOneAssocArrayVar(id));
            EXPECT_EQ(k.ProbeObjectVarElemInHT(id), nullptr);
            EXPECT_EQ(k.GetFDRIdcodeByVarId(id), -1);
            EXPECT_EQ(k.GetTLMElem(id), nullptr);
            // A var without a dealias entry is its own master.
            EXPECT_EQ(k.GetMasterVarIdcode(id), id);
            // A miss returns -1 and leaves all three outputs as Ask set them.
            EXPECT_EQ(Ask(&qwrDisk::GetEicgfnByVarIdcode, k, id, &rc), (Triple{7, 7, 7}));
            EXPECT_EQ(rc, -1);
            EXPECT_FALSE(k.IsRTLComputeVar(id));
            Ask(&qwrDisk::GetPrimaryVarEicgfnByIdcode, k, id, &rc);
            EXPECT_EQ(rc, -1);
        }
    }
}

// The reader object's public calls against the model, and the dumps.
void CheckObject(qwrRealObject& o, const Model& m, const std::vector<int>& absent) {
    // Two fields are enough here: CheckDisk compares the full record, and this only shows that the
    // public call passes it on.
    for (const auto& [id, r] : m.props) {
        qwrPropVarStatInfo info{};
        ASSERT_EQ(o.qwrGetPropVarStatInfo(id, info), 107) << id;
        EXPECT_EQ(info.successCount, r.success);
        EXPECT_EQ(info.endTimeL, r.end_lo);
    }
    for (const auto& [id, members] : m.queues) {
        qwrQueueRec q{};
        // An empty queue fails here with -1 although it exists, while the disk lookup gives it a
        // count of 0. qwrIsQueueVar still says yes to it.
        ASSERT_EQ(o.qwrGetQueueSubIdcodeArray(id, &q), members.empty() ? -1 : 0) << id;
        if (!members.empty()) {
            EXPECT_EQ(std::vector<uint32_t>(q.idcodes, q.idcodes + q.count), members) << id;
        }
        EXPECT_EQ(o.qwrIsQueueVar(id), 1) << id;
    }
    for (const auto& [id, pairs] : m.assocs) {
        qwrAssocArrayRec a{};
        ASSERT_EQ(o.qwrGetAssocArrayIndexValueArr(id, &a), pairs.empty() ? -1 : 0) << id;
        if (!pairs.empty()) {
            ASSERT_EQ(a.count, pairs.size());
            // The last pair stands for the whole array, as an array read short or shifted would
            // miss it. The test for empty above keeps count - 1 from wrapping.
            EXPECT_EQ(a.pairs[a.count - 1].value, pairs.back().second);
        }
        EXPECT_EQ(o.qwrIsAssocArrayVar(id), 1) << id;
    }
    for (const auto& [id, frd] : m.frds) {
        EXPECT_EQ(o.qwrGetFDRIdcodeByVarId(id), frd) << id;
        EXPECT_EQ(o.qwrIdcodeHasFRD(id), 1) << id;
    }
    for (const auto& [id, members] : m.fifos) {
        const auto n = static_cast<unsigned>(members.size());
        // The answer is 1 when the FIFO holds at least the given number of members and that number
        // is not 0. A FIFO of 5 says yes to 5 and no to 6, and an empty one says no to 0 as well.
        EXPECT_EQ(o.qwrHasTLMFIFOAddNewData(id, n), n != 0 ? 1 : 0) << id;
        EXPECT_EQ(o.qwrHasTLMFIFOAddNewData(id, n + 1), 0) << id;
    }
    for (const auto& [id, t] : m.sec) EXPECT_EQ(o.qwrIsSecondaryVar(id), 1) << id;
    for (const auto& [id, seq] : m.p2s_seq) {
        EXPECT_EQ(o.qwrIsRTLComputeVar(id), 1) << id;
        EXPECT_EQ(o.qwrIsRTLSeqVar(id), seq ? 1 : 0) << id;
        uint32_t ei = 7, cg = 7, fn = 7;
        ASSERT_EQ(o.qwrGetPrimaryVarEicgfnByIdcode(id, &ei, &cg, &fn), 0) << id;
        EXPECT_EQ((Triple{ei, fn, cg}), m.p2s_triple.at(id)) << id;
    }
    for (int id : absent) {
        EXPECT_EQ(o.qwrIsQueueVar(id), 0);
        EXPECT_EQ(o.qwrGetFDRIdcodeByVarId(id), -1);
        EXPECT_EQ(o.qwrHasTLMFIFOAddNewData(id, 0), 0);
    }
    // Dynamic tags: the map, then the tag bytes loaded on demand.
    EXPECT_EQ(o.qwrHasDynaTag() != 0, !m.dyna.empty());
    if (!m.dyna.empty()) {
        for (int t = 0; t < 2; ++t) {
            // Starts at 9 so that a call which leaves it unset cannot pass for a 0 or a 1.
            char has = 9;
            ASSERT_EQ(o.qwrHasDynaTag(qwaxDynamicTag{t}, has), 0);
            EXPECT_EQ(has, m.dyna_present[static_cast<size_t>(t)]) << t;
        }
        ASSERT_EQ(o.qwrLoadDynaTag(), 0);
        for (size_t v = 0; v < m.dyna_flags.size(); ++v) {
            char tags[2] = {0, 0};
            // Vars count from 1 while the list counts from 0. A var past the stored bytes is not
            // an error: the call returns 0 and both tags stay clear.
            ASSERT_EQ(o.qwrGetDynaTag(static_cast<int>(v + 1), tags), 0) << v + 1;
            EXPECT_EQ(std::vector<char>(tags, tags + 2), m.dyna_flags[v]) << v + 1;
        }
        EXPECT_EQ(o.qwrUnloadDynaTag(), 0);
    }
    EXPECT_EQ(o.qwrFileHasKRDGate(), 1);
    // The dumps write to standard error. They are captured together, and Stop() comes before the
    // text is read.
    qwrtest::CaptureStd cap;
    o.PrintPropStatTbl();
    const std::vector<qwaxRC> dumps = {o.qwrDumpDealiasTable(), o.qwrDumpKrdGateP2SVarIdcode(),
                                       o.qwrDumpKrdGateVarIdcodeAndEifn(), o.DumpUnusedPrimaryVarList()};
    cap.Stop();
    EXPECT_EQ(dumps, std::vector<qwaxRC>(4, 0));
    const std::string& err = cap.err();
    if (!m.dealias.empty()) {
        // A dealias list with no pairs is still a table, so a total of 0 must be printed; the test
        // is therefore on the encoded bytes and not on the map.
        EXPECT_NE(err.find("Total dealias element count: " + std::to_string(m.masters.size()) + "\n"), std::string::npos) << err;
    }
    if (!m.p2s_seq.empty()) {
        EXPECT_NE(err.find("Total P2S/Seq element count: " + std::to_string(m.p2s_seq.size()) + "\n"), std::string::npos) << err;
    }
    if (!m.sec.empty()) {
        EXPECT_NE(err.find("Total secondary signal count: " + std::to_string(m.sec.size()) + "\n"), std::string::npos) << err;
    }
    // Every primary answer is counted once.
    if (!m.by_triple.empty()) {
        // Counts triples, not vars: a var that answers two triples counts twice.
        EXPECT_NE(err.find("Total primary signal count: " + std::to_string(m.by_triple.size()) + "\n"), std::string::npos)
            << err;
    }
    // After the dump every primary var is known as one.
    for (const auto& [t, id] : m.by_triple) EXPECT_EQ(o.qwrIsPrimaryVar(id), 1) << id;
}

// Eight idcodes that no table holds, from the same ranges as the written ones so that they lie
// close to real keys. Call it after the model is filled; a run of the loop ends quickly because a
// file holds few idcodes compared with the range.
std::vector<int> Absent(std::mt19937_64& rng, const Model& m) {
    std::vector<int> v;
    while (v.size() < 8) {
        const int id = DrawId(rng);
        if (!m.all_ids.count(id)) v.push_back(id);
    }
    return v;
}

TEST(RandomSideTables, EveryTableAgainstTheWritersModel) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SIDETABLES_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_SIDETABLES_SEED", 1);
    qwrtest::TempDir dir;
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // A new generator for each seed, so a failing round can be run alone by making its seed
        // the first one and asking for one round.
        std::mt19937_64 rng(seed);
        Model m;
        const Built b = WriteRound(rng, dir, "r" + std::to_string(seed) + ".qwax", m);
        SCOPED_TRACE(testing::Message() << "order " << std::hex << m.order << std::dec << " config " << m.config
                                        << " extended " << m.extended << " layout " << static_cast<int>(m.layout));
        const std::vector<int> absent = Absent(rng, m);
        QuietWarnings quiet;
        {
            // The inner scope lets go of this disk before the same file is opened through the
            // public interface.
            auto disk = Open(b.path);
            ASSERT_EQ(disk->openRC, 0);
            CheckDisk(*disk, m, absent);
        }
        qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(b.path.c_str())));
        ASSERT_NE(o, nullptr);
        CheckObject(*o, m, absent);
        // Closes the objects opened by this round before the next round begins.
        qwrObject::purgeAllWrap();
        if (HasFailure()) break;
    }
}

// Every call of the tables on a damaged file: each returns.
void AskEverything(qwrDisk& k, const Model& m, const std::vector<int>& absent) {
    // Holds both absent and written idcodes. Harm may have removed or altered either kind, so no
    // answer is compared; the calls only have to return.
    std::vector<int> ids(absent);
    ids.insert(ids.end(), m.all_ids.begin(), m.all_ids.end());
    uint32_t a = 0, b = 0, c = 0;
    for (int id : ids) {
        qwrPropVarStatInfo info{};
        k.GetPropVarStatInfo(id, info);
        unsigned n = 0;
        // Adds up the whole array so that its last element is really read. An array shorter than
        // its count then shows under the sanitizer.
        if (const int* q = k.GetQueueIdcodeArr(id, n)) for (unsigned i = 0; i < n; ++i) a += static_cast<uint32_t>(q[i]);
        if (const qwaxIndexValue* p = k.GetAssocArrayIdcodeArr(id, n)) for (unsigned i = 0; i < n; ++i) a += p[i].value;
        k.ProbeObjectVarElemInHT(id);
        k.GetFDRIdcodeByVarId(id);
        if (const qwaxTLMFIFOData* e = k.GetTLMElem(id)) for (unsigned i = 0; i < e->count; ++i) a += static_cast<uint32_t>(e->members[i]);
        k.GetMasterVarIdcode(id);
        k.GetEicgfnByVarIdcode(id, &a, &b, &c);
        k.GetEicgfnByP2SVarIdcode(id, &a, &b, &c);
        k.GetComputedVarEicgfnByIdcode(id, &a, &b, &c);
        k.GetPrimaryVarEicgfnByIdcode(id, &a, &b, &c);
        k.IsRTLSeqVar(id);
        k.IsDeferVar(id);
    }
    for (const auto& [t, id] : m.by_triple) {
        int got = 0;
        k.GetVarIdcodeByEicgfn(std::get<0>(t), std::get<2>(t), std::get<1>(t), &got);
        k.IsSecondaryVarAccordingEicgfn(std::get<0>(t), std::get<2>(t), std::get<1>(t), &got);
    }
    if (k.LoadDynaTagTable() == 0) {
        // Goes past both ends: var 0 comes before the first var, and at most 59 vars are stored.
        for (int v = 0; v < 70; ++v) {
            char tags[2] = {0, 0};
            k.GetDynaTagOfVar(v, tags);
        }
    }
    k.PrintPropStatTbl();
    k.DumpDealiasTable();
    k.DumpKrdGateP2SVarIdcode();
    k.DumpKrdgateVarIdcodeAndEifn();
    k.DumpUnusedPrimaryVarList();
}

TEST(RandomSideTables, DamagedTablesNeverReadOutsideABuffer) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SIDETABLES_DAMAGED_ROUNDS", 60);
    const uint64_t first = EnvNumber("QWR_RANDOM_SIDETABLES_SEED", 1);
    qwrtest::TempDir dir;
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Differs from the seed of the damage generator below, so the two do not draw the same
        // sequence.
        std::mt19937_64 rng(seed ^ 0x5eed5eedull);
        std::mt19937_64 harm(seed);
        Model m;
        // One round in two harms the plain bytes; the others the stored file.
        const bool plain = seed % 2 == 0;
        // Must be set before WriteRound, which harms the tables while it encodes them. The chosen
        // table may not be drawn in this round, and then the file is a good one.
        if (plain) {
            m.harm = &harm;
            m.harmed = static_cast<Model::Table>(harm() % Model::kTables);
        }
        const Built b = WriteRound(rng, dir, "d" + std::to_string(seed) + ".qwax", m);
        const std::vector<int> absent = Absent(rng, m);
        Bytes bytes = ReadBytes(b.path);
        const uint64_t span = b.tables_end - b.tables_start;
        // A span of 0 would also make the modulus below divide by zero.
        if (plain || span == 0) {
            // as written
        } else if (rng() % 3 == 0) {
            // Keeps 0 to span - 1 bytes of the table area, so at least its last byte is gone,
            // while the header still points at all tables.
            bytes.resize(b.tables_start + rng() % span);  // cut inside the tables
        } else {
            for (size_t n = 1 + rng() % 6; n > 0; --n) {
                const uint64_t at = b.tables_start + rng() % span;
                // Either a random byte, which may equal the old one, or one flipped bit. Both
                // strike the stored form, so they can hit block headers and compressed data.
                bytes[at] = rng() % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(bytes[at] ^ (1u << (rng() % 8)));
            }
        }
        WriteBytes(b.path, bytes);
        QuietWarnings quiet;
        qwrtest::CaptureStd silence;  // scan-buffer messages go straight to standard error
        auto disk = Open(b.path);
        // A refused open is a valid result too; the lookups need a disk that opened.
        if (disk->openRC == 0) AskEverything(*disk, m, absent);
        silence.Stop();
    }
}

// ---- a file still being written ------------------------------------------------------------------

// What the writer of a live file has written so far, as each list's
// companion holds it, and the model the reader's reads in their order
// (dealias whole, secondary, P2S and primary from where the last read
// ended) make of it.
struct LiveWriter {
    uint32_t order = kHostOrder;
    // Without the mapping the primary companion holds batch records; the grouped layout does not
    // occur in live rounds.
    bool extended = false, mapping = true;
    BlockSpec row;
    std::vector<std::vector<DealiasPair>> alias_runs;  // the dealias list, a block per run
    // These only grow. A tail that has been begun is added by Write to its own copy and is never
    // kept here.
    Bytes po, p2s, pi;                          // the whole blocks or records written
    std::vector<std::pair<uint32_t, uint32_t>> frd;
    std::vector<TlmRecord> tlm;
    std::vector<ObjectRecord> objects;
    std::vector<PropStatRecord> props;          // one record per idcode, values updated
    uint32_t prop_stamp = 0;
    Model m;

    // Adds one step to the lists and brings the model to what a reader should answer after it. The
    // model takes secondary, P2S and primary in the order the reader does; another order would
    // give other P2S triples.
    void Step(std::mt19937_64& rng) {
        // Dealias: more pairs; the list is read whole each time.
        std::vector<DealiasPair> pairs(rng() % 6);
        for (auto& p : pairs) p = {static_cast<uint64_t>(DrawId(rng)), static_cast<uint64_t>(DrawId(rng))};
        // A step without pairs adds no block, so the list never holds an empty one.
        if (!pairs.empty()) alias_runs.push_back(pairs);
        // Secondary elements, then P2S, then primary, as the reader takes them.
        std::vector<GateElem> sec;
        for (size_t n = rng() % 6; n > 0; --n) sec.push_back(DrawGateElem(rng, sec));
        std::vector<P2SEntry> p2sNew(rng() % 4);
        for (P2SEntry& e : p2sNew) e = {static_cast<uint64_t>(DrawId(rng)), rng() % 2 == 0};
        std::vector<GateElem> prim;
        for (size_t n = rng() % 6; n > 0; --n) {
            GateElem e = DrawGateElem(rng, prim);
            // Borrows a P2S var of an earlier step; the entries of this step join the model
            // further down.
            if (!m.p2s_seq.empty() && rng() % 3 == 0) e.idcode = static_cast<uint64_t>(std::next(m.p2s_seq.begin(), rng() % m.p2s_seq.size())->first);
            prim.push_back(e);
        }
        // Each run becomes one more whole block at the end of the stream; bytes already written do
        // not change, so a reader can go on from where it stopped.
        for (const auto& r : Split(rng, sec)) Append(po, EncodeOpenSideStream({EncodeGateElems(r, order, extended)}, row, order));
        for (const auto& r : Split(rng, p2sNew)) Append(p2s, EncodeOpenSideStream({EncodeP2SElems(r, order, extended)}, row, order));
        if (mapping) {
            for (const auto& r : Split(rng, prim)) Append(pi, EncodeOpenSideStream({EncodeGateElems(r, order, extended)}, row, order));
        } else {
            Append(pi, EncodeBatchRecords(prim, order));
        }
        for (const GateElem& e : sec) {
            m.sec[static_cast<int>(e.idcode)] = {e.ei, e.fn, e.cg};
            m.all_ids.insert(static_cast<int>(e.idcode));
        }
        for (const P2SEntry& e : p2sNew) {
            bool& seq = m.p2s_seq[static_cast<int>(e.idcode)];
            seq = seq || e.seq;
            m.p2s_triple.emplace(static_cast<int>(e.idcode), Triple{0, 0, 0});
            m.all_ids.insert(static_cast<int>(e.idcode));
        }
        // Runs after the P2S entries of this step, so a var that is new in both lists gets its
        // triple. A primary element of an earlier step is not looked at again: if var 9 was
        // primary in step 1 and joins P2S in step 2, it answers zeros until a later element names
        // it.
        for (const GateElem& e : prim) {
            const Triple t{e.ei, e.fn, e.cg};
            if (m.by_triple.emplace(t, static_cast<int>(e.idcode)).second) m.primary_of[static_cast<int>(e.idcode)].insert(t);
            if (auto it = m.p2s_triple.find(static_cast<int>(e.idcode)); it != m.p2s_triple.end()) it->second = t;
            m.all_ids.insert(static_cast<int>(e.idcode));
        }
        // Built again from all runs, as the reader does with this list; the first master of a
        // slave still wins.
        m.masters.clear();
        for (const auto& run : alias_runs)
            for (const DealiasPair& p : run) {
                m.masters.emplace(static_cast<int>(p.slave), static_cast<int>(p.master));
                m.all_ids.insert(static_cast<int>(p.slave));
            }
        // FRD pairs (first FRD var stays), TLM records (the last record of
        // a FIFO stays), object records (the first stays), property records
        // (the table is rewritten with a new stamp).
        for (size_t n = rng() % 5; n > 0; --n) {
            const std::pair<uint32_t, uint32_t> p{static_cast<uint32_t>(DrawId(rng)), static_cast<uint32_t>(DrawId(rng))};
            frd.push_back(p);
            m.frds.emplace(static_cast<int>(p.first), static_cast<int>(p.second));
            m.all_ids.insert(static_cast<int>(p.first));
        }
        for (size_t n = rng() % 4; n > 0; --n) {
            TlmRecord r;
            // Once there are records, half of the new ones name a known FIFO, so its members are
            // replaced between two synchronisations.
            r.fifo = !tlm.empty() && rng() % 2 ? tlm[rng() % tlm.size()].fifo : static_cast<uint64_t>(DrawId(rng));
            // Up to 129 members, far above the 13 of the finished files.
            r.members.resize(rng() % 5 == 0 ? 0 : rng() % 130);
            for (uint64_t& v : r.members) v = static_cast<uint64_t>(DrawId(rng));
            r.filler_before = rng() % 5 == 0;
            tlm.push_back(r);
            m.fifos[static_cast<int>(r.fifo)] = std::vector<uint32_t>(r.members.begin(), r.members.end());
            m.all_ids.insert(static_cast<int>(r.fifo));
        }
        for (size_t n = rng() % 4; n > 0; --n) {
            const ObjectRecord r{static_cast<uint64_t>(DrawId(rng)), static_cast<uint64_t>(DrawId(rng)), static_cast<uint16_t>(rng())};
            objects.push_back(r);
            m.objects.emplace(static_cast<int>(r.object), r);
            m.all_ids.insert(static_cast<int>(r.object));
        }
        // Changes values of records the reader may already hold, so a reader that keeps its old
        // copy gives wrong answers.
        for (PropStatRecord& r : props)
            if (rng() % 2) r.success = DrawValue(rng), r.end_lo = DrawValue(rng);
        for (size_t n = rng() % 4; n > 0; --n) {
            PropStatRecord r;
            r.idcode = static_cast<uint64_t>(DrawId(rng));
            // A repeated idcode is dropped to keep one record for each, so a step may add fewer
            // records than drawn.
            if (std::any_of(props.begin(), props.end(), [&](const PropStatRecord& q) { return q.idcode == r.idcode; })) continue;
            r.success = DrawValue(rng), r.failure = DrawValue(rng), r.begin_lo = DrawValue(rng), r.end_lo = DrawValue(rng);
            props.push_back(r);
            m.all_ids.insert(static_cast<int>(r.idcode));
        }
        // emplace does not replace, so the map is emptied first to take over the updated values.
        m.props.clear();
        for (const PropStatRecord& r : props) m.props.emplace(static_cast<int>(r.idcode), r);
        ++prop_stamp;
    }

    static void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

    // The companions, each gate stream followed by a block the writer has
    // only begun (tail: a cut of a block or record not yet written).
    void Write(const std::string& path, const Header20& h, std::mt19937_64& rng) const {
        std::vector<Bytes> blocks;
        for (const auto& run : alias_runs) blocks.push_back(EncodeDealiasPairs(run, order, extended));
        // Always the longest run here, so no pair is cut off by the count.
        size_t most = 0;
        for (const auto& run : alias_runs) most = std::max(most, run.size());
        WriteCompanion(path, ".alias", h, alias_runs.empty() ? Bytes{} : EncodeDealiasList(blocks, static_cast<uint32_t>(most), row, order));
        // In half of the calls appends 1 to size - 1 bytes of a further block, never the whole
        // block. The reader must leave such a tail alone and read from its start again next time,
        // because the next write puts other bytes there.
        auto begun = [&](Bytes whole) {
            const Bytes next = EncodeOpenSideStream({EncodeGateElems({{70000, 1, 2, 3}}, order, extended)}, row, order);
            if (rng() % 2) whole.insert(whole.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(1 + rng() % (next.size() - 1)));
            return whole;
        };
        WriteCompanion(path, ".podat", h, begun(po));
        WriteCompanion(path, ".p2s", h, begun(p2s));
        if (mapping) {
            WriteCompanion(path, ".pidat", h, begun(pi));
        } else {
            Bytes b = pi;
            const Bytes rec = EncodeBatchRecords({{70000, 1, 2, 3}}, order);
            // The same kind of tail for batch records, cut within a single record.
            if (rng() % 2) b.insert(b.end(), rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(1 + rng() % (rec.size() - 1)));
            WriteCompanion(path, ".pidat", h, b);
        }
        // These lists have no begun tail. The entries take the form that is not 8 bytes wide, as
        // the live header does not set the flag for it.
        WriteCompanion(path, ".frdlist", h, EncodeFrdEntries(frd, order, false));
        Bytes t;
        for (const TlmRecord& r : tlm) Append(t, EncodeTlmRecord(r, order, extended));
        WriteCompanion(path, ".tlmlist", h, t);
        WriteCompanion(path, ".olist", h, EncodeObjectRecords(objects, order, extended));
        WriteCompanion(path, ".prop_stat", h,
                       EncodePropStatCompanion(EncodePropStatData(props, order, extended, false), prop_stamp, order,
                                               XListSizeForm::Word));
    }
};

TEST(RandomSideTables, LiveTablesGrowWhileTheReaderSynchronises) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SIDETABLES_LIVE_ROUNDS", 6);
    const uint64_t first = EnvNumber("QWR_RANDOM_SIDETABLES_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937_64 rng(seed ^ 0x11feull);
        qwrtest::TempDir dir;
        const std::string path = dir.file("live.qwax");
        static const uint32_t orders[] = {kHostOrder, kReversedOrder, kHalfSwapOrder};
        LiveWriter w;
        w.order = orders[rng() % 3];
        w.extended = rng() % 3 == 0;
        w.mapping = rng() % 2;
        File20 file{LiveHeader(2, w.order)};
        Header20& h = file.header();
        h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::blk_config_num, 1 + rng() % 33);
        h.fixed().set(hdr_fixed::khrn_gate_version, w.mapping ? 2 : 1);
        h.extend_close().set(hdr_xclose::extend_idcode_mask, w.extended ? 1 : 0);
        h.set_time_range(0, 0, 0, 100);
        h.flush().set(hdr_flush::tree_count, 1);
        // 0x2F joins the flags 0x01, 0x02, 0x04, 0x08 and 0x20 of DrawGate, so all gate lists are
        // announced from the start, even while a companion is still empty.
        h.flush().set(hdr_flush::max_var_idcode, 80000).set(hdr_flush::acc_data, 0x2F);
        h.close().set(hdr_close::olist_file_uoff, 1);
        h.flush().set(hdr_flush::has_prop_stat, 1).set(hdr_flush::has_force, 1).set(hdr_flush::tlm_list_in_companion, 1);
        Sessions sessions;
        AddSession(file, sessions, 0, 100);
        w.row = SideRow(h);
        // The first step is written before the open, so the reader starts with content and not
        // with empty companions.
        w.Step(rng);
        WriteLiveFile(path, file, sessions);
        w.Write(path, h, rng);
        QuietWarnings quiet;
        auto disk = Open(path);
        ASSERT_EQ(disk->openRC, 0);
        const size_t steps = 2 + rng() % 4;
        // Checks first and grows afterwards: with n steps there are n growths and n + 1 checks,
        // the last one after the final growth.
        for (size_t step = 0;; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            CheckDisk(*disk, w.m, Absent(rng, w.m));
            if (HasFailure() || step == steps) break;
            w.Step(rng);
            // A new tree list: the object list is read with it.
            h.flush().set(hdr_flush::tree_count, step + 2);
            // The writer has finished this step when the reader looks.
            GrowLiveFile(path, file, sessions);
            WriteEmptyLiveTrees(path, h);
            // All companions are in place before Synchronize runs, so the model and the files
            // agree when the next check begins.
            w.Write(path, h, rng);
            // The four outputs are not looked at; the next CheckDisk shows whether the new data
            // was taken in.
            char a = 0, b = 0, c = 0, d = 0;
            disk->Synchronize(&a, &b, &c, &d);
        }
        if (HasFailure()) break;
    }
}

}  // namespace
