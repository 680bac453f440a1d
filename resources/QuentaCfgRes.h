/* The resource library's interface: every text, layout and picture of the configurator by
   numeric id. The program loads libQuentaCfgRes.so at start and looks these up by name. */
#pragma once

#include <stddef.h>

#define QUENTACFGRES_ABI_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

/* QUENTACFGRES_ABI_VERSION of the library. */
int qcfgresAbiVersion(void);

/* The UTF-8 text of a string id in a language ("en", "de"), or null when that language has
   none. The text lives as long as the library is loaded. */
const char* qcfgresString(int id, const char* language);

/* A Qt Designer layout (.ui document) by dialog template id; 1 when found. */
int qcfgresLayout(int id, const char** data, size_t* size);

/* An SVG icon by icon id; 1 when found. */
int qcfgresIcon(int id, const char** data, size_t* size);

/* An SVG bitmap (animation frame) by bitmap id; 1 when found. */
int qcfgresBitmap(int id, const char** data, size_t* size);

#ifdef __cplusplus
}
#endif
