// Fuzz target "query": the request parsing of both CGI programs on an
// arbitrary QUERY_STRING: the checks, the index program's file name, the
// signal program's name and index, the index number, and the JSON text of
// what was parsed (the names go into the document), and the confinement of
// each parsed name to the data root: a name that is accepted must resolve to
// a file strictly below the root.
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cgi_common.h"
#include "fuzz_common.h"

namespace {

// The data root is the scratch folder, which holds one regular file.
void CheckConfined(std::string_view name) {
    static const std::string root = [] {
        qwrfuzz::Scratch& s = qwrfuzz::Scratch::Get();
        const uint8_t byte = 0;
        s.Write(&byte, 1);
        char* real = realpath(s.dir().c_str(), nullptr);
        std::string r = real ? real : s.dir();
        std::free(real);
        return r;
    }();
    std::string resolved;
    if (!qwaxcgi::ResolveDataFile(root.c_str(), name, resolved)) return;
    if (resolved.size() <= root.size() + 1 || resolved.compare(0, root.size() + 1, root + "/") != 0)
        __builtin_trap();  // a name escaped the data root
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // QUERY_STRING is a C string: it ends at the first NUL.
    const std::string query(reinterpret_cast<const char*>(data), size);
    const char* text = query.c_str();

    qwaxcgi::QueryCheck index_check = qwaxcgi::CheckQuery(text, qwaxcgi::kIndexMinQueryLength);
    qwaxcgi::QueryCheck signal_check = qwaxcgi::CheckQuery(text, qwaxcgi::kSignalMinQueryLength);
    qwrfuzz::TouchText(qwaxcgi::QueryErrorDocument(index_check));
    qwrfuzz::TouchText(qwaxcgi::QueryErrorDocument(signal_check));

    const std::string_view view(text);
    const std::string name = qwaxcgi::ParseIndexQuery(view);
    qwrfuzz::TouchText(qwaxcgi::JsonText(name).c_str());

    const qwaxcgi::SignalQuery request = qwaxcgi::ParseSignalQuery(view);
    qwrfuzz::TouchText(qwaxcgi::JsonText(request.filename).c_str());
    qwrfuzz::TouchValue(qwaxcgi::ParseIndexNumber(request.index_text));
    // The whole query as a number too: the parser of the index sees any text.
    qwrfuzz::TouchValue(qwaxcgi::ParseIndexNumber(view));

    CheckConfined(name);
    CheckConfined(request.filename);
    return 0;
}
