// Registration with R: one .C routine, and no lookup of other symbols.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "dbc2dbf.h"

namespace {

// Both arguments must be character vectors: R refuses any other type before
// dbc2dbf runs, so no number can reach code that reads it as a file name.
R_NativePrimitiveArgType dbc2dbf_types[] = {STRSXP, STRSXP};

const R_CMethodDef c_methods[] = {
    {"dbc2dbf", reinterpret_cast<DL_FUNC>(&dbc2dbf), 2, dbc2dbf_types},
    {NULL, NULL, 0, NULL}};

}  // namespace

extern "C" VELTRANO_EXPORT void R_init_veltrano_mirok(DllInfo *dll) {
  R_registerRoutines(dll, c_methods, NULL, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
