#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "icindex.h"

namespace {

// DL_FUNC is R's generic routine pointer; the detour through void (*)() marks the cast as
// intended.
const R_FortranMethodDef fortran_methods[] = {
    {"icindex", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&icindex_)), 6, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" attribute_visible void R_init_VELNO(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, fortran_methods, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
