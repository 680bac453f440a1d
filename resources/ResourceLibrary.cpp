// The exported lookups of libQuentaCfgRes.so.
#include "resources/Embedded.h"
#include "resources/QuentaCfgRes.h"
#include "resources/Strings.h"

#include <cstring>

namespace {

// Returns null for an id the table lacks; the numbers have gaps, so an id cannot serve as an
// index.
const char* find(std::span<const qcfgres::StringEntry> table, int id) {
    for (const auto& entry : table)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

// Shared by the three lookups below. When it returns 0, the caller's data and size are left
// untouched.
int blob(qcfgres::BlobKind kind, int id, const char** data, size_t* size) {
    const qcfgres::Blob* b = qcfgres::findBlob(kind, id);
    if (!b || !data || !size)
        return 0;
    *data = reinterpret_cast<const char*>(b->data);
    *size = b->size;
    return 1;
}

} // namespace

extern "C" {

// The number is fixed when the library is built, so a program can compare it with the one in its
// own header.
__attribute__((visibility("default"))) int qcfgresAbiVersion(void) {
    return QUENTACFGRES_ABI_VERSION;
}

__attribute__((visibility("default"))) const char* qcfgresString(int id, const char* language) {
    // A null language means English. Names must match exactly: "de_DE" gets null, and an id
    // without a German text does not fall back to English.
    if (!language || std::strcmp(language, "en") == 0)
        return find(qcfgres::englishStrings(), id);
    if (std::strcmp(language, "de") == 0)
        return find(qcfgres::germanStrings(), id);
    return nullptr;
}

__attribute__((visibility("default"))) int qcfgresLayout(int id, const char** data, size_t* size) {
    return blob(qcfgres::BlobKind::layout, id, data, size);
}

__attribute__((visibility("default"))) int qcfgresIcon(int id, const char** data, size_t* size) {
    return blob(qcfgres::BlobKind::icon, id, data, size);
}

__attribute__((visibility("default"))) int qcfgresBitmap(int id, const char** data, size_t* size) {
    return blob(qcfgres::BlobKind::bitmap, id, data, size);
}

} // extern "C"
