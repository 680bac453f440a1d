// Layouts and pictures compiled into the library from the files beside this one.
#pragma once

#include <cstddef>

namespace qcfgres {

enum class BlobKind { layout, icon, bitmap };

struct Blob {
    BlobKind kind;
    int id;
    const unsigned char* data;
    size_t size;
};

const Blob* findBlob(BlobKind kind, int id);

} // namespace qcfgres
