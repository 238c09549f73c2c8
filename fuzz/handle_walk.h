// The traversal walk of the fuzz targets that load: a var's handle stepped
// to its last value change and back, reading each time and value on the
// way (each value over the byte count its handle gives), then jumps to the
// last, the first, times met on the way and times before and after all of
// them. Steps are bounded so that a large but sound file cannot make one
// input run for long.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "cgi_common.h"
#include "fuzz_common.h"
#include "qwrObject.h"
#include "qwrTransInfo.h"
#include "qwrVCIterOne.h"

namespace qwrfuzz {

// Reads a value of the var of handle h as such a handle gives it: the text of
// a string var or of a run of raw strings or string indexes (22, 34), the
// text behind a string entry's table pointer (35), one byte of a run of
// special-flag values (40: its style, which may be a text, is not asked of
// a handle), the transaction record of a stream's value (9, 28), else the
// handle's byte count.
inline void TouchValueOf(qwrVCIterOne* h, const unsigned char* value) {
    if (!value) return;
    qwaxPatternStyle style{};
    const int pattern = h->qwrGetFirstVCPatternStyle(style) == 0 ? static_cast<int>(style) : -1;
    if (pattern == 35) {
        const char* text = nullptr;
        std::memcpy(&text, value, sizeof text);
        TouchText(text);
    } else if (pattern == 40) {
        Touch(value, 1);
    } else if (pattern == 9 || pattern == 28) {
        // A transaction: its record, asked of the handle (the var's byte
        // count, from its declared range, is not the size of the value).
        qwrTransInfo* info = nullptr;
        if (h->qwrGetTransInfo(info) == 0 && info) TouchValue(*info);
    } else if (qwaxcgi::ValuesAreTexts(h)) {
        TouchText(reinterpret_cast<const char*>(value));
    } else {
        Touch(value, h->qwrGetByteCount());
    }
}

// Reads the time and the value where a handle stands.
inline void TouchPosition(qwrVCIterOne* h) {
    qwaxXTag xtag{};
    if (h->qwrGetXTag(&xtag) == 0) TouchValue(xtag);
    unsigned char* value = nullptr;
    if (h->qwrGetVC(&value) != 0 || !value) return;
    TouchValueOf(h, value);
}

inline void JumpTo(qwrVCIterOne* h, qwaxXTag xtag) {
    int glitch = 0;
    if (h->qwrGotoXTag(&xtag, &glitch) == 0) TouchPosition(h);
}

// Times met by a walk: the first, one in the middle, the last.
struct Met {
    qwaxXTag first{}, middle{}, last{};
};

// Steps one var's handle forward and back (steps each way), then jumps.
inline Met Walk(qwrObject* obj, int32_t idcode, unsigned steps) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (!h) return {};
    TouchValue(h->qwrGetBytesPerBit());
    TouchPosition(h);
    qwaxXTag first{}, middle{}, last{};
    h->qwrGetXTag(&first);
    unsigned forward = 0;
    for (; forward < steps && h->qwrGotoNextVC() == 0; ++forward) {
        TouchPosition(h);
        if (forward == steps / 2 || forward < 2) h->qwrGetXTag(&middle);
    }
    h->qwrGetXTag(&last);
    for (unsigned i = 0; i < steps && h->qwrGotoPrevVC() == 0; ++i) TouchPosition(h);
    if (h->qwrGotoTheLastVC() == 0) TouchPosition(h);
    if (h->qwrGotoTheFirstVC() == 0) TouchPosition(h);
    JumpTo(h, middle);
    JumpTo(h, last);
    JumpTo(h, first);
    JumpTo(h, qwaxXTag{0, 0});
    JumpTo(h, qwaxXTag{last.H, last.L + 1});
    JumpTo(h, qwaxXTag{0xffffffffu, 0xffffffffu});
    if (forward > 0 && h->qwrGotoPrevVC() == 0) TouchPosition(h);
    h->qwrFree();
    return Met{first, middle, last};
}

// A sink for the programs' documents that keeps only a fold of its bytes.
class TouchSink : public qwaxcgi::Sink {
public:
    void Put(std::string_view raw) override { Touch(raw.data(), raw.size()); }
};

// The tree callback of the signal road on a 1.x file: the data-type records
// go to the program's own gatherer.
inline char UserTypeRecord(qwaxTreeCBType type, void* client, void* record) {
    return static_cast<qwaxcgi::UserDataTypes*>(client)->OnRecord(type, record);
}

// qwaxLoadSignal's road for one var of an object just opened, as the
// program takes it: on a 1.x file the hierarchy read first for its data
// types, then navigation on demand, the var listed and loaded, its count
// (on a 1.x file by a walk), times (the real times of an analog 1.x file as
// reals) and values (texts, reals or "nan" as the program tells them); the
// object is closed. The count is bounded as the walk's steps are (the
// program asks it before every element).
inline void SignalProgramRoad(qwrObject* obj, int32_t idcode, unsigned maxSteps) {
    if (!obj) return;
    qwrQWAXInfo facts{};
    qwrObject::qwrGetQWAXInfo(Scratch::Get().Path(), facts);
    const bool format_1x = qwaxcgi::IsFormat1x(obj);
    qwaxcgi::UserDataTypes types;
    if (format_1x) {
        obj->qwrSetTreeCBFunc(&UserTypeRecord, &types);
        const bool read = qwaxcgi::ReadHierarchy(obj);
        obj->qwrSetTreeCBFunc(nullptr, nullptr);
        if (!read) {
            obj->qwrClose();
            return;
        }
    }
    obj->qwrEnableLoadNavOnDemand();
    const qwaxRC added = obj->qwrAddToSignalList(idcode, nullptr, nullptr);
    const bool listed = added == 0 || added == -1 || (format_1x && added == qwaxcgi::kNoSuchVar1x);
    if (listed && obj->qwrLoadSignals() == 0) {
        unsigned int count_1x = 0;
        if (format_1x && added == 0) {
            qwrVCIterOne* walk = obj->qwrCreateVCTrvsHdl(idcode);
            count_1x = qwaxcgi::CountByWalk(walk);
            if (walk) walk->qwrFree();
        }
        auto count = [obj, idcode, maxSteps, format_1x, count_1x] {
            const unsigned int n = format_1x ? count_1x : obj->qwrGetVCCount(idcode);
            return n < maxSteps ? n : maxSteps;
        };
        qwaxcgi::TimeForm form = qwaxcgi::TimeForm::integer;
        if (format_1x && facts.file_type == qwaxcgi::kAnalogFileType1x)
            form = obj->IsDTag() ? qwaxcgi::TimeForm::double64 : qwaxcgi::TimeForm::float32;
        TouchSink sink;
        qwrVCIterOne* times = obj->qwrCreateVCTrvsHdl(idcode);
        qwaxcgi::WriteTimes(sink, times, count, form);
        qwrVCIterOne* values = obj->qwrCreateVCTrvsHdl(idcode);
        const bool texts = !format_1x && qwaxcgi::ValuesAreTexts(values);
        qwaxcgi::WriteValues(sink, values, count, &types, texts);
        if (times) times->qwrFree();
        if (values) values->qwrFree();
    }
    obj->qwrClose();
}

}  // namespace qwrfuzz
