// qwaxLoadSignal: answers a web request "filename=<name>&index=<idcode>" with
// one JSON document holding the file's facts, the number of value changes of
// the signal (var) with that idcode and two parallel arrays: the times ("t",
// exact integers; the real times of an analog 1.x file as the shortest
// numbers that read back exactly) and the values ("y": reals as numbers,
// logic and vector values and non-finite reals as strings) of its value
// changes.
//
//   {"filename":"...","index":12,"version":"...","scope_separator":"...",
//    "scale_unit":"...","simulation_date":"...","simulator_version":"...",
//    "garbage":"<what the library printed while opening>",
//    "value_count": "3", "signal": {"t":[0,10,20], "y":["nan","nan","nan"]}}
//
// Exit status: 0 after a complete document; 1 after a refused request (the
// document is then {"error":"..."} alone); -6 when the file cannot be opened
// or the signal cannot be listed or loaded (the document then ends with an
// "error" member).
#include <cstdlib>
#include <string>
#include <vector>

#include "cgi_common.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"

namespace {

qwaxcgi::UserDataTypes* user_types = nullptr;

char TreeCallback(qwaxTreeCBType type, void*, void* record) {
    return user_types ? user_types->OnRecord(type, record) : 0;
}

}  // namespace

int main() {
    qwaxcgi::CgiResponse response(qwaxcgi::CgiResponse::IsCgiRun());

    const char* query = std::getenv("QUERY_STRING");
    qwaxcgi::QueryCheck check = qwaxcgi::CheckQuery(query, qwaxcgi::kSignalMinQueryLength);
    if (check != qwaxcgi::QueryCheck::ok) return response.Whole(qwaxcgi::QueryErrorDocument(check), 1);

    qwaxcgi::SignalQuery request = qwaxcgi::ParseSignalQuery(query);
    int index = qwaxcgi::ParseIndexNumber(request.index_text);
    std::vector<char> path;
    if (!qwaxcgi::DataFilePath(request.filename, path)) return response.Whole(qwaxcgi::kFileRefusedDocument, 1);

    response.Put("{\"filename\":\"");
    response.PutText(request.filename);
    response.Put("\",\"index\":");
    response.Put(std::to_string(index));
    response.Put(",");

    qwrQWAXInfo facts{};
    qwrObject* object = qwaxcgi::ReadFactsAndOpen(response, path.data(), &facts);
    if (!object) return response.Fail(qwaxcgi::kOpenFailedMessage, -6);

    // A 1.x file has var records only once its hierarchy has been read (of
    // its records only the data types are taken, to tell integer values from
    // reals), and it keeps no value-change counts: the count query answers 0
    // for every var of one.
    const bool format_1x = qwaxcgi::IsFormat1x(object);
    qwaxcgi::UserDataTypes types;
    if (format_1x) {
        user_types = &types;
        object->qwrSetTreeCBFunc(&TreeCallback, nullptr);
        if (!qwaxcgi::ReadHierarchy(object)) return response.Fail(qwaxcgi::kTreeFailedMessage, -6);
    }

    // One signal per request: read only that signal's navigation records,
    // not every var's (the answer is the same).
    object->qwrEnableLoadNavOnDemand();
    // An index the file does not have (-1, on a 1.x file 21) is no failure:
    // it has no value changes, and the document says so with a count of 0.
    const qwaxRC added = object->qwrAddToSignalList(index, nullptr, nullptr);
    if (added != 0 && added != -1 && !(format_1x && added == qwaxcgi::kNoSuchVar1x))
        return response.Fail(qwaxcgi::kAddFailedMessage, -6);
    if (object->qwrLoadSignals() != 0) return response.Fail(qwaxcgi::kLoadFailedMessage, -6);
    // The count of a 1.x var is that of a walk over its loaded value changes.
    unsigned int count_1x = 0;
    if (format_1x && added == 0) {
        qwrVCIterOne* walk = object->qwrCreateVCTrvsHdl(index);
        count_1x = qwaxcgi::CountByWalk(walk);
        if (walk) walk->qwrFree();
    }
    auto count = [object, index, format_1x, count_1x] {
        return format_1x ? count_1x : object->qwrGetVCCount(index);
    };
    // An analog 1.x file keeps real times: doubles or floats.
    qwaxcgi::TimeForm time_form = qwaxcgi::TimeForm::integer;
    if (format_1x && facts.file_type == qwaxcgi::kAnalogFileType1x)
        time_form = object->IsDTag() ? qwaxcgi::TimeForm::double64 : qwaxcgi::TimeForm::float32;

    response.Put("\"value_count\": \"");
    response.Put(std::to_string(count()));
    response.Put("\", \"signal\": {");
    response.SetCloser("},");

    qwrVCIterOne* times = object->qwrCreateVCTrvsHdl(index);
    response.Put("\"t\":[");
    response.SetCloser("]},");
    qwaxcgi::WriteTimes(response, times, count, time_form);
    response.Put("]");
    response.SetCloser("},");

    qwrVCIterOne* values = object->qwrCreateVCTrvsHdl(index);
    response.Put(", \"y\":[");
    response.SetCloser("]},");
    // (The string patterns are those of 2.x files.)
    const bool texts = !format_1x && qwaxcgi::ValuesAreTexts(values);
    qwaxcgi::WriteValues(response, values, count, &types, texts);
    response.Put("]}}");
    return response.Finish(0);
}
