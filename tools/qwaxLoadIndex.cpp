// qwaxLoadIndex: answers a web request "filename=<name>" with one JSON
// document holding the file's facts and every signal (var) of its hierarchy:
// the scope names that hold it, its name and its idcode (as "index", the
// number qwaxLoadSignal takes).
//
//   {"filename":"...","version":"...","scope_separator":"...",
//    "scale_unit":"...","simulation_date":"...","simulator_version":"...",
//    "garbage":"<what the library printed while opening>",
//    "signals":[{"scope":["top","cpu"],"name":"x","index":12},...]}
//
// Exit status: 0 after a complete document; 1 after a refused request (the
// document is then {"error":"..."} alone); -6 when the file cannot be opened
// or its hierarchy cannot be read to the end (the document then ends with an
// "error" member after the entries listed so far).
#include <cstdlib>
#include <string>
#include <vector>

#include "cgi_common.h"
#include "qwrObject.h"

namespace {

qwaxcgi::IndexTreeWriter* tree_writer = nullptr;

char TreeCallback(qwaxTreeCBType type, void*, void* record) {
    return tree_writer ? tree_writer->OnRecord(type, record) : 0;
}

}  // namespace

int main() {
    qwaxcgi::CgiResponse response(qwaxcgi::CgiResponse::IsCgiRun());

    const char* query = std::getenv("QUERY_STRING");
    qwaxcgi::QueryCheck check = qwaxcgi::CheckQuery(query, qwaxcgi::kIndexMinQueryLength);
    if (check != qwaxcgi::QueryCheck::ok) return response.Whole(qwaxcgi::QueryErrorDocument(check), 1);

    std::string name = qwaxcgi::ParseIndexQuery(query);
    std::vector<char> path;
    if (!qwaxcgi::DataFilePath(name, path)) return response.Whole(qwaxcgi::kFileRefusedDocument, 1);

    response.Put("{\"filename\":\"");
    response.PutText(name);
    response.Put("\",");

    qwrObject* object = qwaxcgi::ReadFactsAndOpen(response, path.data());
    if (!object) return response.Fail(qwaxcgi::kOpenFailedMessage, -6);

    response.Put("\"signals\":[");
    response.SetCloser("],");
    qwaxcgi::IndexTreeWriter writer(response);
    tree_writer = &writer;
    object->qwrSetTreeCBFunc(&TreeCallback, nullptr);
    if (!qwaxcgi::ReadHierarchy(object)) return response.Fail(qwaxcgi::kTreeFailedMessage, -6);
    response.Put("]}");
    return response.Finish(0);
}
