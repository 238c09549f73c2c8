// Random hierarchies of composite records read back through the reader
// object: var lists mixing plain vars with arrays, records, structs, buses,
// objects, SV vars and class methods with their return, this, argument and
// local vars (nested, with core var lists of every width), and data-type
// streams of packed structs, unions and arrays, composite structs and
// arrays, classes, partial classes, queues, associative and dynamic arrays;
// every stream cut into small blocks at random, in every byte order. A
// model built beside the file says what the whole walk, each scope's var
// block, the var facts of every idcode the core lists fill and the
// data-type read give. Damaged copies of the same files (bytes cut off the
// end or flipped) go through the same calls: each must end with its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxTreeCB.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_file.h"
#include "qwaxgen_scopelinks.h"
#include "qwaxgen_tree.h"
#include "qwrObject.h"
#include "qwrVarInfo.h"
#include "support/composite_generator.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/tree_records.h"

namespace {

using namespace qwaxgen;
using compositegen::CompositeFile, compositegen::Generator, compositegen::kFiles, compositegen::Layout;
using qwrtest::Difference;

struct Seen {
    qwrObject* object = nullptr;
    std::vector<std::string> records;
    std::vector<qwaxLogUOff> scope_pos;
};

char Record(qwaxTreeCBType type, void* client, void* record) {
    auto* w = static_cast<Seen*>(client);
    std::ostringstream o;
    o << static_cast<int>(type);
    switch (type) {
        case QWAX_TCB_BEGIN_TREE:
        case QWAX_TCB_UPSCOPE:
        case QWAX_TCB_END_TREE: break;
        case QWAX_TCB_SCOPE: {
            const auto* s = static_cast<const qwaxTreeCBDataScope*>(record);
            w->scope_pos.push_back(s->var_pos);
            o << " " << qwrtest::OrNull(s->name);
            break;
        }
        default: qwrtest::CompositeRecordText(o, type, record); break;
    }
    w->records.push_back(o.str());
    return 1;
}


// Writes the seed's file with the given tree (the generator's unless given);
// returns its path.
// The file is written for scope partial load; `at` is set to where the
// links of each level lead.
std::string WriteFile(Generator& g, uint32_t seed, const qwrtest::TempDir& dir, const Tree* tree = nullptr,
                      const std::string& name = "", PartialLoadTargets* at = nullptr) {
    const std::string path = dir.file((name.empty() ? "tree_composite" + std::to_string(seed) : name) + ".qwax");
    WriteBytes(path, CompositeFile(g, tree, at));
    return path;
}

// Damage to a record's bytes: a few bits flipped, its tail cut off, or
// bytes of the next record's start repeated (a record cut short in a
// stream that goes on).
Bytes Damage(Bytes b, std::mt19937& rng) {
    if (b.empty()) return b;
    std::uniform_int_distribution<size_t> at(0, b.size() - 1);
    switch (rng() % 3) {
        case 0: {
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f) b[at(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        }
        case 1: b.resize(at(rng)); break;
        default: b[at(rng)] = static_cast<uint8_t>(rng()); break;
    }
    return b;
}

qwrObject* Open(const std::string& path) {
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    return qwrObject::qwrOpen3(p.data());
}

void CheckSeed(uint32_t seed, const qwrtest::TempDir& dir) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed);
    PartialLoadTargets at;
    const std::string path = WriteFile(g, seed, dir, nullptr, "", &at);
    qwrObject* object = Open(path);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->qwrDoesQWAXSupportScopePartialLoad(), 1);

    // Each level read alone, before anything else was read: its children,
    // the last first, each with its var list and its upscope.
    for (size_t level = 0; level <= g.kids.size(); ++level) {
        const bool top = level == g.kids.size();
        const std::vector<size_t>& kids = top ? g.tops : g.kids[level];
        const uint64_t target = top ? at.trees[0].top : at.trees[0].scope[level];
        ASSERT_EQ(target != 0, !kids.empty()) << "level " << level;
        if (kids.empty()) continue;
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<std::string> want;
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
            want.push_back("1 " + g.tree.scopes[*k].name);
            want.insert(want.end(), g.lists[*k].begin(), g.lists[*k].end());
            want.push_back("3");
        }
        Seen r;
        object->qwrSetTreeCBFunc(Record, &r);
        qwaxLogUOff pos{{static_cast<uint32_t>(target), static_cast<uint32_t>(target >> 32)}};
        EXPECT_EQ(object->qwrReadScopeVarByLogUOff(&pos, 0), 0);
        EXPECT_TRUE(r.records == want) << Difference(want, r.records);
        if (testing::Test::HasFailure()) break;
    }

    Seen whole;
    whole.object = object;
    EXPECT_EQ(object->qwrReadScopeVarTree2(Record, &whole), 0);
    EXPECT_TRUE(whole.records == g.walk) << Difference(g.walk, whole.records);

    // Each scope's var block by its position.
    ASSERT_EQ(whole.scope_pos.size(), g.lists.size());
    for (size_t i = 0; i < g.lists.size(); ++i) {
        SCOPED_TRACE("var block of scope " + std::to_string(i));
        qwaxLUOff lu{};
        lu.log_u = whole.scope_pos[i];
        char empty = 2;
        ASSERT_EQ(object->qwrIsEmptyVarLogUOff(&lu, empty), 0);
        EXPECT_EQ(empty, g.lists[i].empty() ? 1 : 0);
        Seen r;
        object->qwrSetTreeCBFunc(Record, &r);
        EXPECT_EQ(object->qwrReadVarByLogUOff(&lu), 0);
        EXPECT_TRUE(r.records == g.lists[i]) << Difference(g.lists[i], r.records);
        if (testing::Test::HasFailure()) break;
    }

    // The var facts of every idcode a record or core list filled.
    for (const auto& [idcode, layout] : g.layouts) {
        SCOPED_TRACE("idcode " + std::to_string(idcode));
        qwrVarInfo* info = nullptr;
        ASSERT_EQ(object->qwrGetVarInfoByVarIdcode(idcode, info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->var_type, layout.type);
        if (layout.type != 63) {
            EXPECT_EQ(info->bytes_per_bit, layout.bpb);
            EXPECT_EQ(info->lbitnum, layout.l);
            EXPECT_EQ(info->rbitnum, layout.r);
        }
        if (testing::Test::HasFailure()) break;
    }

    // The data types, twice: a second read reports the same records.
    for (int pass = 0; pass < 2; ++pass) {
        Seen types;
        unsigned block = 0;
        EXPECT_EQ(object->qwrHasDataTypeDef(), g.types.empty() ? 0 : 1);
        object->qwrSetTreeCBFunc(Record, &types);
        EXPECT_EQ(object->qwrReadDataTypeDefByBlkIdx2(Record, &types, block), 0);
        EXPECT_TRUE(types.records == g.types) << Difference(g.types, types.records);
    }

    // The default printer shows every scope, composite record, var and type
    // by name.
    testing::internal::CaptureStderr();
    const qwaxRC walked = object->qwrReadScopeVarTree2(qwrObject::DftTreeCBFunc, object);
    unsigned block = 0;
    const qwaxRC typed = object->qwrReadDataTypeDefByBlkIdx2(qwrObject::DftTreeCBFunc, object, block);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(walked, 0);
    EXPECT_EQ(typed, 0);
    for (const std::vector<std::string>* list : {&g.names, &g.type_names})
        for (const std::string& name : *list) {
            EXPECT_NE(printed.find(name), std::string::npos) << name << " not printed";
            if (testing::Test::HasFailure()) break;
        }
    object->qwrClose();
}

// Reads a file through every call of the check above and the default
// printer; the results are not compared: each call must only end with its
// code.
void ReadAll(const std::string& path) {
    qwrObject* object = Open(path);
    if (object == nullptr) return;
    Seen whole;
    whole.object = object;
    const qwaxRC rc = object->qwrReadScopeVarTree2(Record, &whole);
    EXPECT_TRUE(rc == 0 || rc == -1) << rc;
    for (const qwaxLogUOff& pos : whole.scope_pos) {
        qwaxLUOff lu{};
        lu.log_u = pos;
        char empty = 2;
        (void)object->qwrIsEmptyVarLogUOff(&lu, empty);
        Seen r;
        object->qwrSetTreeCBFunc(Record, &r);
        (void)object->qwrReadVarByLogUOff(&lu);
    }
    const int32_t max = object->qwrGetMaxVarIdcode();
    for (int32_t id = 0; id <= max && id < 5000; ++id) {
        qwrVarInfo* info = nullptr;
        (void)object->qwrGetVarInfoByVarIdcode(id, info);
    }
    Seen types;
    unsigned block = 0;
    (void)object->qwrReadDataTypeDefByBlkIdx2(Record, &types, block);
    // The default printer over whatever the damaged records give.
    testing::internal::CaptureStderr();
    (void)object->qwrReadScopeVarTree2(qwrObject::DftTreeCBFunc, object);
    block = 0;
    (void)object->qwrReadDataTypeDefByBlkIdx2(qwrObject::DftTreeCBFunc, object, block);
    (void)testing::internal::GetCapturedStderr();
    object->qwrClose();
}

}  // namespace

// Every seed in one test: a failure names its seed (QWR_TREE_COMPOSITE_SEED=n
// runs that one alone, QWR_TREE_COMPOSITE_SEEDS=n that many from 1).
TEST(TreeCompositeRandom, RecordsVarFactsAndDataTypesReadAsWritten) {
    qwrtest::TempDir dir;
    const qwrtest::Seeds seeds = qwrtest::SeedsFromEnv("QWR_TREE_COMPOSITE_SEED", "QWR_TREE_COMPOSITE_SEEDS", 20);
    for (uint32_t seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        CheckSeed(seed, dir);
        if (HasFailure()) return;
    }
}

// The same hierarchies with damaged records: composite records of the var
// stream and data-type records with bits flipped, bytes changed or their
// tails cut off (what follows then reads from the wrong place), and the var
// and scope streams cut short. The blocks are compressed after the damage,
// so the reader decodes the damaged records themselves.
// QWR_TREE_COMPOSITE_DAMAGE_ROUNDS sets how many damaged copies each seed
// gets.
TEST(TreeCompositeRandom, DamagedRecordsEndWithTheirCodes) {
    qwrtest::TempDir dir;
    const qwrtest::Seeds seeds = qwrtest::SeedsFromEnv("QWR_TREE_COMPOSITE_SEED", "QWR_TREE_COMPOSITE_SEEDS", 8);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_TREE_COMPOSITE_DAMAGE_ROUNDS", 12);
    for (uint32_t seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        (void)WriteFile(g, seed, dir);
        std::mt19937 rng(seed * 7919u);
        for (uint64_t round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Tree bad = g.tree;
            const uint32_t kind = static_cast<uint32_t>(rng() % 4);
            if (kind <= 1 && !bad.raws.empty()) {
                const int records = 1 + static_cast<int>(rng() % 2);
                for (int r = 0; r < records; ++r) {
                    Bytes& raw = bad.raws[rng() % bad.raws.size()];
                    raw = Damage(raw, rng);
                }
            } else if (kind == 2 && !bad.data_types.empty()) {
                DataType& d = bad.data_types[rng() % bad.data_types.size()];
                const Emit good = d.emit;
                const uint32_t salt = static_cast<uint32_t>(rng());
                d.emit = [good, salt](ByteWriter& w, const TreeFormat& f) {
                    ByteWriter tmp(w.order());
                    good(tmp, f);
                    std::mt19937 r(salt);
                    w.bytes(Damage(tmp.take(), r));
                };
            } else {
                // The streams end early: records point past the data, a
                // list loses its end.
                bad.var_keep = 1 + rng() % 400;
                if (rng() % 2) bad.scope_keep = 1 + rng() % 200;
            }
            std::string path;
            try {
                path = WriteFile(g, seed, dir, &bad, "damaged");
            } catch (const std::exception&) {
                continue;  // a cut the writer cannot place (an empty stream kept whole)
            }
            ReadAll(path);
            if (HasFailure()) return;
        }
    }
}
