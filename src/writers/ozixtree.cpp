// The OZIX tree writer: one ".index" line per analog or logic signal, with
// its full hierarchical name, its idcode and its kind, and one ".big" line
// per bus, written into the OZIX output while the hierarchy is walked. The
// full names come from the scope names the walk saves (the client turns
// qwrSetIsSaveCurrHier on before the walk).
#include <cstring>

#include "sys/messages.h"
#include "writers/vcd_internal.h"

namespace {

using namespace qwrvcd;

constexpr size_t kNameRoom = 1024;

const char* KindOf(unsigned type) {
    switch (type) {
        case 0: return "l";
        case 73: return "I";
        case 100: return "di/dt";
        case 105: return "i";
        case 109: return "m";
        case 112: return "Pc";
        case 118: return "v";
        default: return nullptr;
    }
}

// Appends text to the composed name: false when it does not fit.
bool Put(char* out, size_t& k, const char* text, size_t n) {
    if (n >= kNameRoom - k) return false;
    std::memcpy(out + k, text, n);
    k += n;
    out[k] = '\0';
    return true;
}

void WriteVarInOzixOutFmt(qwrRealObject* o, const qwaxTreeCBDataVar* var) {
    if (var == nullptr || var->name == nullptr) return;
    if (EndsWithSuffix(OzixSuffix(), o, var->name)) return;
    const uint64_t size = BitSize(var);
    if (size > kMaxBitSize) {
        sysWarn("The bit_size(%llu) of this var is greater than QWAX_MAX_BIT_SIZE.\n", static_cast<unsigned long long>(size));
        sysWarn("This var is not dumped into ozix file.\n");
        return;
    }
    const char* name = var->name;
    const char* kind = KindOf(var->type);
    const bool di = std::strncmp(name, "di^dt", 5) == 0, dm = std::strncmp(name, "dm^dt", 5) == 0;
    if (di) kind = "di/dt";
    if (dm) kind = "dm/dt";
    const char* open = std::strchr(name, '(');
    if (open != nullptr && std::strchr(name, ')') == nullptr) {
        sysWarn("Invalid var name(%s). Ignored.\n", name);
        return;
    }
    char full[kNameRoom];
    size_t k = 0;
    full[0] = '\0';
    bool fits = true;
    const char* tail = name;
    if (open != nullptr) {
        fits = Put(full, k, name, static_cast<size_t>(open - name + 1));
        tail = open + 1;
    }
    const int level = o->GetScopeLevel();
    if (level > 0) {
        char** paths = o->qwrGetScopePathArr();
        const char* sep = o->qwrGetScopeSeparator();
        if (sep == nullptr) sep = ".";
        for (int i = 0; i < level; ++i) {
            if (paths == nullptr || paths[i] == nullptr) {
                // The walk did not save the scope names.
                sysCnlAssert(__FILE__, __LINE__);
                return;
            }
            fits = fits && Put(full, k, paths[i], std::strlen(paths[i])) && Put(full, k, sep, std::strlen(sep));
        }
    }
    // Where the name's own first characters land in the composed name.
    const size_t start = open != nullptr ? 0 : k;
    fits = fits && Put(full, k, tail, std::strlen(tail));
    if (!fits) {
        sysWarn("The full name of the var %s is too long. Ignored.\n", name);
        return;
    }
    if (di || dm) full[start + 2] = '/';
    if (kind == nullptr) {
        sysWarn("Non Ozix var, %s, has been ignored.\n", full);
        return;
    }
    o->ReformatCharsToOzixBuf(".index %s %d %s\n", full, var->idcode, kind);
}

}  // namespace

char qwrObject::WriteTreeInOzixOutFmt(qwaxTreeCBType type, void* client_data, void* record) {
    if (client_data == nullptr) return 1;
    qwrRealObject* o = ObjectOf(client_data);
    switch (type) {
        case QWAX_TCB_BEGIN_TREE: ResetSuffix(OzixSuffix()); break;
        case QWAX_TCB_VAR: WriteVarInOzixOutFmt(o, static_cast<const qwaxTreeCBDataVar*>(record)); break;
        case QWAX_TCB_END_TREE:
            while (o->GetScopeLevel() > 0) o->PopScopeLevel();
            break;
        case QWAX_TCB_BUS_BEGIN:
            if (const auto* b = static_cast<const qwaxTreeCBDataBusBegin*>(record))
                o->ReformatCharsToOzixBuf(".big %s", b->name ? b->name : "");
            break;
        case QWAX_TCB_BUS_ELEMENT:
            if (const auto* e = static_cast<const qwaxTreeCBDataBusElement*>(record))
                o->ReformatCharsToOzixBuf(" %s", e->name ? e->name : "");
            break;
        case QWAX_TCB_BUS_END: o->qwrDisk::WriteCharsToOzixBuf("\n"); break;
        default: break;
    }
    return 1;
}
