/* Stand-in for R.dll: offers the two R functions the package's library imports and records how
   they are called, so that a test program can load the library without R. */
#include "rstub.h"

#include <string.h>

#define RSTUB_EXPORT __declspec(dllexport)

static rstub_record record;

static rstub_call *next_call(rstub_call_kind kind, DllInfo *info) {
  rstub_call *call = record.count < RSTUB_MAX_CALLS ? &record.calls[record.count] : NULL;
  ++record.count;
  if (call != NULL) {
    memset(call, 0, sizeof *call);
    call->kind = kind;
    call->info = info;
  }
  return call;
}

RSTUB_EXPORT int R_registerRoutines(DllInfo *info, const R_CMethodDef *const croutines,
                                    const R_CallMethodDef *const callRoutines,
                                    const R_FortranMethodDef *const fortranRoutines,
                                    const R_ExternalMethodDef *const externalRoutines) {
  rstub_call *call = next_call(RSTUB_REGISTER_ROUTINES, info);
  if (call == NULL) return 1;
  call->c_routines = croutines;
  call->call_routines = callRoutines;
  call->fortran_routines = fortranRoutines;
  call->external_routines = externalRoutines;
  /* R reads a table up to the first row without a name; the copy keeps that row too. */
  if (fortranRoutines != NULL) {
    while (call->fortran_rows < RSTUB_MAX_ROWS) {
      const R_FortranMethodDef *row = &fortranRoutines[call->fortran_rows];
      call->fortran[call->fortran_rows++] = *row;
      if (row->name == NULL) break;
    }
  }
  return 1;
}

RSTUB_EXPORT Rboolean R_useDynamicSymbols(DllInfo *info, Rboolean value) {
  rstub_call *call = next_call(RSTUB_USE_DYNAMIC_SYMBOLS, info);
  if (call != NULL) call->value = value;
  /* R answers with the previous setting, which is on for a fresh library. */
  return TRUE;
}

RSTUB_EXPORT const rstub_record *rstub_get_record(void) { return &record; }
